// Turns one short Chinese phrase ("明天下午三点和张总开会一小时", "每周一 9:00 晨会") into a schedule draft:
// title, start, optional end, optional repeat rule, the recognised fragments and a confidence score.
//
// A repeating phrase starts on the first day its rule allows (每月15号 on the next 15th, 工作日 on the next
// workday); 每月31号 and 每月最后一天 repeat on each month's last day. A 「」-quoted part is never read, and
// a reminder phrase (提前半小时提醒) sets the reminder instead of a duration, while a bare 提醒我 stays in
// the title.
//
// A pure function of the phrase and a reference time, run on every keystroke of the capture sheet. It never
// fails: a phrase in which nothing is recognised still yields a draft with a default time, and invalid UTF-8
// is read with U+FFFD in place of each bad byte. All dates and clock times are local (TZ).
//
// Thread-safe; the patterns are compiled once per process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"

namespace heye::schedule {

// One recognised piece of the phrase, for the form to highlight: what it set and where it stands in the
// phrase as typed (UTF-16 code units, `to` exclusive).
struct ParsedPiece {
  std::string kind;  // "repeat", "date", "time", "offset", "duration", "range" or "reminder"
  std::string text;
  int64_t from = 0;
  int64_t to = 0;
};

// A reminder the phrase asked for: minutes before the start, or none (不用提醒).
struct ParsedReminder {
  std::optional<int64_t> minutes;
};

struct ParsedSchedule {
  std::string title;                       // "未命名日程" when nothing is left of the phrase
  int64_t start = 0;                       // ms since the epoch
  std::optional<int64_t> end;              // none without a range or usable duration
  bool allDay = false;                     // always false
  std::optional<std::string> rrule;        // ends in ";DTSTART=YYYYMMDDTHHMMSS" when present
  bool assumedTime = false;                // neither a clock hour nor a relative offset was named
  std::vector<std::string> matched;        // recognised fragments, in the order recognised
  double confidence = 0.45;                // 0.45 … 1
  std::vector<ParsedPiece> pieces;         // the recognised pieces in the order recognised
  std::optional<ParsedReminder> reminder;  // none when the phrase says nothing about reminding
  std::optional<std::string> hint;  // what the form should tell about the phrase (每月31号, 每月32号)
  bool refused = false;             // the phrase names something that cannot be saved (每月32号)
  // Why a lunar date said cannot be had ("农历 2026 年没有闰一月"); the form refuses to save then.
  std::optional<std::string> problem;
};

inline constexpr const char* kUntitledSchedule = "未命名日程";
// The instants the interface can represent (±100 000 000 days around the epoch). The reference time must
// lie within them; a duration whose end would fall outside gives no end.
inline constexpr int64_t kMaxInstantMs = 8'640'000'000'000'000;

ParsedSchedule parseSchedulePhrase(std::string_view phrase, int64_t nowMs);
// Same, at the current time (store::nowMs()).
ParsedSchedule parseSchedulePhrase(std::string_view phrase);

// The draft as the bridge answers it: title, start, end, allDay, rrule, assumedTime, matched, confidence,
// then pieces [{kind, text, from, to}], reminder (null or {minutes}), hint (null or text) and refused, and
// problem when there is one.
Json toJson(const ParsedSchedule& parsed);

}  // namespace heye::schedule
