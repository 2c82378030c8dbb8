// The capture parser's lunar step: lunar dates ("农历八月十五", "正月初一", "腊月廿三", "闰四月初八"), the
// traditional festivals ("除夕", "中秋节", "端午"), lunar-yearly repeats ("每年农历八月十五", "每年除夕",
// "农历生日 三月初三"), and the reading of phrases written in traditional characters (明天下午三點開會).
//
// The step runs before the parser's own steps, on the phrase with traditional characters simplified: what it
// recognises is blanked out as they blank theirs, and they read what is left.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schedule/capture_parser.h"

namespace heye::schedule {

struct ParsedSchedule;

struct LunarPhrase {
  // The phrase, simplified, with what the step recognised blanked out: one blank per UTF-16 unit, so a
  // position the parser finds in it is the same position in the phrase as typed.
  std::string rest;
  std::vector<std::string> matched;    // what it recognised, in order (as simplified)
  std::vector<ParsedPiece> pieces;     // the same, with where each stands in the phrase
  std::optional<int64_t> day;          // the day named (a civil_date day number), the next such day
  std::optional<std::string> rule;     // a lunar-yearly rule without DTSTART
  std::optional<std::string> problem;  // why the lunar date cannot be had ("农历 2026 年没有闰一月")
};

// The text with the traditional characters the parser's patterns use replaced by their simplified forms
// (點 点, 週 周, 後 后, 個 个, 鐘 钟, 農曆 农历, 臘 腊, 閏 闰, 節 节 …), and bytes that are not UTF-8 by
// U+FFFD. A character and its replacement take the same number of UTF-8 bytes, so in valid text a position in
// the result is the same position in the text as typed.
std::string simplifiedForParsing(std::string_view text);

// Recognises and takes the lunar forms of the phrase; `nowMs` decides which day is next.
LunarPhrase takeLunarPhrase(std::string_view phrase, int64_t nowMs);

// The parse read the simplified phrase: its title and fragments go back to the characters as typed.
void restoreTypedText(ParsedSchedule& parsed, std::string_view typed);

// A start of a holiday-aware workday rule that falls on a day off moves to the next working day at the same
// time, and the rule's DTSTART with it.
void keepToWorkingDays(ParsedSchedule& parsed);

}  // namespace heye::schedule
