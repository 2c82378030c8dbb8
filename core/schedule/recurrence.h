// Repeat rules: reading, describing and building the rule text, and expanding a rule into start times.
//
// A rule text is a small subset of an RFC 5545 RRULE value: NAME=VALUE parts separated by ";" with the
// names FREQ (DAILY, WEEKLY, MONTHLY), BYDAY (MO…SU), BYMONTHDAY (1…31, -1 the last day), INTERVAL (at
// least 1), DTSTART and UNTIL (local YYYYMMDDTHHMMSS; UNTIL ends a series that was cut short). Reading never
// fails: unknown names and unreadable values fall back to the defaults, so any text is a rule or no rule.
//
// Expansion walks local calendar days (never fixed 24-hour steps), so a day with a clock change still
// yields exactly one occurrence at the anchor's wall-clock time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"
#include "core/schedule/lunar_rule.h"

namespace heye::schedule {

struct Rule {
  std::string freq = "DAILY";      // "DAILY", "WEEKLY" or "MONTHLY"
  std::vector<int> byday;          // weekday numbers, Monday = 1 … Sunday = 7, in the order written
  std::vector<int> bymonthday;     // 1 … 31, or -1 for the month's last day, in the order written
  std::optional<int64_t> dtstart;  // ms since the epoch of the local DTSTART time
  int64_t interval = 1;
  std::optional<int64_t> until;  // ms of the local UNTIL time: the last moment an occurrence may start
  std::optional<LunarRepeat> lunar;  // X-LUNAR: repeats every lunar year, whatever FREQ says
  bool holidays = false;             // X-HOLIDAYS=CN: a weekly rule keeps to the State Council's working days
};

// {freq, byday, bymonthday, dtstart, interval}, and lunar {month, day, leap} or holidays: true when set.
Json ruleToJson(const Rule& rule);

// No rule for an empty text.
std::optional<Rule> readRule(std::string_view text);

// "不重复", "每天", "每 3 天", "每个工作日", "每周一、三", "每 2 周三", "每周", "每月 15 号",
// "每年农历八月十五", "每年农历腊月三十（小月的年份在廿九）", "每个工作日（按法定节假日）".
std::string describeRule(std::string_view text);

std::string dailyRule();    // "FREQ=DAILY"
std::string workdayRule();  // "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR"
// "FREQ=WEEKLY;BYDAY=" and the codes of the given weekdays (1 = MO … 7 = SU); numbers outside 1…7 are left
// out.
std::string weeklyRule(const std::vector<int>& weekdays);

// The upper bound on the number of times one expansion returns; it keeps an absurd window (from the epoch
// to the year 9999) from running away. The application's windows hold at most a few dozen.
inline constexpr size_t kMaxExpansion = 10'000;

// Start times of the rule's occurrences that are at or after both `from` and the anchor (DTSTART, else
// `fallbackStart`) and no later than the end of `to`'s local day. No rule: just `fallbackStart`.
// INTERVAL steps days, weeks (counted Monday to Sunday from the anchor's week) or months.
// DAILY and WEEKLY come out ascending; MONTHLY by month, and within a month in the order the days are
// listed. A time never appears twice.
std::vector<int64_t> expandRule(std::string_view text, int64_t from, int64_t to, int64_t fallbackStart);

}  // namespace heye::schedule
