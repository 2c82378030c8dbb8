/*
 * Turns a lunar month and day into rule text and back, and works out the days it falls on.
 * lunarRepeatDay places the repeat in one lunar year and applies the fallbacks for a missing day
 * or leap month; the range search and the next-day search both call it year by year and filter by
 * date. The series functions at the end go through readRule, which itself calls readLunarRepeat.
 */
#include "core/schedule/lunar_rule.h"

#include <algorithm>

#include "core/schedule/lunar.h"
#include "core/schedule/recurrence.h"
#include "core/schedule/series.h"

namespace heye::schedule {
namespace {

constexpr int kLunarWindowDays = 3 * 366 + 30;
constexpr int kLunarRunwayDays = 2 * 366;

// Takes one or two ASCII digits and nothing else, so signs, blanks and a second dash are refused:
// "8-15-2" leaves "15-2" for the day, which is too long.
std::optional<int> smallNumber(std::string_view text) {
  if (text.empty() || text.size() > 2) return std::nullopt;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::optional<LunarRepeat> readLunarRepeat(std::string_view value) {
  LunarRepeat r;
  if (!value.empty() && (value[0] == 'L' || value[0] == 'l')) {
    r.leap = true;
    value.remove_prefix(1);
  }
  const size_t dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto month = smallNumber(value.substr(0, dash));
  const auto day = smallNumber(value.substr(dash + 1));
  // Day 30 passes for every month, because a month's length depends on the year; lunarRepeatDay
  // shortens it there.
  if (!month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 30) return std::nullopt;
  r.month = *month;
  r.day = *day;
  return r;
}

std::string lunarYearlyRule(const LunarRepeat& r) {
  return "FREQ=YEARLY;X-LUNAR=" + std::string(r.leap ? "L" : "") + std::to_string(r.month) + "-" +
         std::to_string(r.day);
}

std::string holidayWorkdayRule() {
  return workdayRule() + ";X-HOLIDAYS=CN";
}

std::optional<int64_t> lunarRepeatDay(const LunarRepeat& r, int year) {
  if (year < lunar::kFirstYear || year > lunar::kLastYear) return std::nullopt;
  // The leap month is settled before the length is asked for, since the two months of one number
  // can differ in length; day 30 of a 29-day month then becomes min(30, 29) = 29.
  const bool leap = r.leap && lunar::leapMonthOf(year) == r.month;
  const int length = lunar::monthLength(year, r.month, leap);
  return lunar::dayOf(lunar::Date{year, r.month, std::min(r.day, length), leap});
}

std::vector<int64_t> lunarRepeatDays(const LunarRepeat& r, int64_t firstDay, int64_t lastDay) {
  std::vector<int64_t> out;
  if (lastDay < firstDay) return out;
  // A lunar year begins between 21 January and 20 February, so the Gregorian year of a day bounds it.
  const auto yearOf = [](int64_t day) {
    if (lunar::convertible(day)) return lunar::lunarOf(day).year;
    return day < 0 ? lunar::kFirstYear : lunar::kLastYear;
  };
  const int first = std::max(yearOf(firstDay) - 1, lunar::kFirstYear);
  const int last = std::min(yearOf(lastDay) + 1, lunar::kLastYear);
  for (int y = first; y <= last; ++y)
    if (auto d = lunarRepeatDay(r, y); d && *d >= firstDay && *d <= lastDay) out.push_back(*d);
  return out;
}

std::optional<int64_t> nextLunarRepeatDay(const LunarRepeat& r, int64_t fromDay) {
  const int start = lunar::convertible(fromDay) ? lunar::lunarOf(fromDay).year - 1 : lunar::kFirstYear;
  // A later lunar year gives a later day, so the first hit is the earliest.
  for (int y = std::max(start, lunar::kFirstYear); y <= lunar::kLastYear; ++y)
    if (auto d = lunarRepeatDay(r, y); d && *d >= fromDay) return d;
  return std::nullopt;
}

std::string describeLunarRepeat(const LunarRepeat& r) {
  return "每年农历" + lunar::monthName(r.month, r.leap) + lunar::dayName(r.day);
}

std::optional<std::string> lunarRepeatNote(const LunarRepeat& r) {
  std::string note;
  if (r.leap)
    note = "没有" + lunar::monthName(r.month, true) + "的年份在" + lunar::monthName(r.month, false) +
           lunar::dayName(r.day);
  if (r.day == 30) note += std::string(note.empty() ? "" : "，") + "小月的年份在廿九";
  if (note.empty()) return std::nullopt;
  return note;
}

int seriesWindowDays(std::string_view ruleText) {
  const auto rule = readRule(ruleText);
  return rule && rule->lunar ? kLunarWindowDays : kWindowDays;
}

int seriesRunwayDays(std::string_view ruleText) {
  const auto rule = readRule(ruleText);
  return rule && rule->lunar ? kLunarRunwayDays : kRunwayDays;
}

}  // namespace heye::schedule
