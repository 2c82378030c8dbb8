// The capture parser's lunar step: lunar dates ("农历八月十五", "正月初一", "腊月廿三", "闰四月初八"), the
// traditional festivals ("除夕", "中秋节", "端午"), lunar-yearly repeats ("每年农历八月十五", "每年除夕",
// "农历生日 三月初三"), and the reading of phrases written in traditional characters (明天下午三點開會).
//
// The step runs before the parser's own steps, on the same working text: what it recognises is taken out
// of the text as they take theirs, so their patterns never see it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace heye::schedule {

struct ParsedSchedule;

// The parser's working text as the step needs it: the text patterns run on, and the taking of a fragment
// (which blanks it and records it as matched).
class PhraseText {
 public:
  virtual const std::string& working() const = 0;
  virtual void takeSpan(size_t pos, size_t length) = 0;

 protected:
  ~PhraseText() = default;
};

struct LunarPhrase {
  std::optional<int64_t> day;          // the day named (a civil_date day number), the next such day
  std::optional<std::string> rule;     // a lunar-yearly rule without DTSTART
  std::optional<std::string> problem;  // why the lunar date cannot be had ("农历 2026 年没有闰一月")
};

// The text with the traditional characters the parser's patterns use replaced by their simplified forms
// (點 点, 週 周, 後 后, 個 个, 鐘 钟, 農曆 农历, 臘 腊, 閏 闰, 節 节 …). A character and its replacement take
// the same number of UTF-8 bytes, so a position in the result is the same position in the text as typed, and
// the title can be cut from what the user wrote.
std::string simplifiedForParsing(std::string_view text);

// Recognises and takes the lunar forms; `nowMs` decides which day is next.
LunarPhrase takeLunarPhrase(PhraseText& text, int64_t nowMs);

// A start of a holiday-aware workday rule that falls on a day off moves to the next working day at the same
// time, and the rule's DTSTART with it.
void keepToWorkingDays(ParsedSchedule& parsed);

}  // namespace heye::schedule
