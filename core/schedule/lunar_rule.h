// The rule extensions of the lunar calendar and the holiday table, read and expanded beside the plain
// repeat rules (recurrence.h):
//
//   X-LUNAR=M-D or X-LUNAR=LM-D  (with FREQ=YEARLY)  every lunar year on month M, day D (L: the leap month M)
//   X-HOLIDAYS=CN                (with the workday rule)  the State Council's working days: public holidays
//                                skipped, make-up working weekends included
//
// A lunar date that a year lacks falls on the nearest day that year has: 三十 of a 29-day month on its 廿九,
// a leap month the year does not have on the ordinary month of that number. Such a rule repeats rarely, so
// its series is materialised years ahead, not a month.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace heye::schedule {

struct LunarRepeat {
  int month = 1;  // 1–12
  int day = 1;    // 1–30
  bool leap = false;
};

// "8-15" or "L4-8"; nothing for any other text.
std::optional<LunarRepeat> readLunarRepeat(std::string_view value);
// The rule text of a lunar-yearly repeat, without DTSTART: "FREQ=YEARLY;X-LUNAR=8-15".
std::string lunarYearlyRule(const LunarRepeat& repeat);
// The holiday-aware workday rule, without DTSTART.
std::string holidayWorkdayRule();

// The day on which the repeat falls in the lunar year, with the fallbacks above; nothing outside 1901–2099.
std::optional<int64_t> lunarRepeatDay(const LunarRepeat& repeat, int lunarYear);
// The days of the repeat from `firstDay` to `lastDay` (day numbers, both included), ascending.
std::vector<int64_t> lunarRepeatDays(const LunarRepeat& repeat, int64_t firstDay, int64_t lastDay);
// The first day of the repeat on or after `fromDay`, or nothing past 2099.
std::optional<int64_t> nextLunarRepeatDay(const LunarRepeat& repeat, int64_t fromDay);

// "每年农历八月十五", "每年农历闰四月初八".
std::string describeLunarRepeat(const LunarRepeat& repeat);
// What the fallbacks do for this repeat, or nothing when every year has the date: "小月的年份在廿九",
// "没有闰四月的年份在四月初八".
std::optional<std::string> lunarRepeatNote(const LunarRepeat& repeat);

// The materialisation window and runway of a series with this rule text, in calendar days after today:
// the plain 30 and 7 for ordinary rules, about three years and two for a lunar-yearly one, so that the
// calendar shows its next occurrences.
int seriesWindowDays(std::string_view ruleText);
int seriesRunwayDays(std::string_view ruleText);

}  // namespace heye::schedule
