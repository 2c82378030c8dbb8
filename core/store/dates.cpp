#include "core/store/dates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>

#include "core/common/civil_date.h"
#include "core/store/clock.h"

namespace heye::store {
namespace {

struct DateParts {
  int year = 1970, month = 1, day = 1;
};

// "YYYY-MM-DD"; a missing or unreadable month or day counts as 1.
DateParts splitKey(std::string_view key) {
  DateParts parts;
  // Fallbacks for pieces that fail the check below: "2024-xx-05" gives 2024, 1, 5 and an empty key
  // gives 1970, 1, 1.
  int values[3] = {1970, 1, 1};
  size_t field = 0, i = 0;
  while (field < 3 && i <= key.size()) {
    size_t end = key.find('-', i == 0 ? 1 : i);  // a leading '-' belongs to a negative year
    if (end == std::string_view::npos) end = key.size();
    std::string_view piece = key.substr(i, end - i);
    bool negative = !piece.empty() && piece[0] == '-';
    if (negative) piece.remove_prefix(1);
    // At most nine digits, so v cannot overflow an int: 999999999 fits, ten digits may not.
    if (!piece.empty() && piece.size() <= 9 &&
        piece.find_first_not_of("0123456789") == std::string_view::npos) {
      int v = 0;
      for (char c : piece) v = v * 10 + (c - '0');
      values[field] = negative ? -v : v;
    }
    ++field;
    i = end + 1;
    if (end == key.size()) break;
  }
  parts.year = values[0];
  parts.month = values[1];
  parts.day = values[2];
  return parts;
}

std::string formatKey(const LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
  return buf;
}

std::string todayOr(std::string_view today) {
  return today.empty() ? todayKey() : std::string(today);
}

}  // namespace

std::string dayKeyOf(int64_t instant) {
  return formatKey(toLocal(instant));
}

std::string todayKey() {
  return dayKeyOf(nowMs());
}

int64_t parseDayKey(std::string_view key) {
  const DateParts p = splitKey(key);
  return fromLocal(p.year, p.month, p.day);
}

int64_t startOfDay(int64_t instant) {
  const LocalTime t = toLocal(instant);
  return fromLocal(t.year, t.month, t.day);
}

DayRange dayRange(std::string_view key) {
  const DateParts p = splitKey(key);
  return {fromLocal(p.year, p.month, p.day), fromLocal(p.year, p.month, p.day + 1)};
}

int64_t addDays(int64_t instant, int n) {
  const LocalTime t = toLocal(instant);
  return fromLocal(t.year, t.month, t.day + n, t.hour, t.minute, t.second, t.millisecond);
}

// With fromLocal carrying the excess, "2024-02-28" shifted by 2 asks for 30 February and comes out
// as "2024-03-01".
std::string shiftDayKey(std::string_view key, int n) {
  const DateParts p = splitKey(key);
  // Noon keeps the date clear of any daylight-saving gap around midnight.
  return dayKeyOf(fromLocal(p.year, p.month, p.day + n, 12));
}

const char* weekdayNameOf(int weekday) {
  static const char* names[] = {"周日", "周一", "周二", "周三", "周四", "周五", "周六"};
  // C++ remainders keep the sign, so 7 is added before the second one: -1 becomes 6, Saturday.
  return names[((weekday % 7) + 7) % 7];
}

std::string weekdayName(int64_t instant) {
  return weekdayNameOf(toLocal(instant).weekday);
}

// The first three cases compare text, so the key must be zero-padded like those formatKey writes.
std::string relativeDayLabel(std::string_view key, std::string_view todayArg) {
  const std::string today = todayOr(todayArg);
  if (key == today) return "今天";
  if (key == shiftDayKey(today, -1)) return "昨天";
  if (key == shiftDayKey(today, 1)) return "明天";
  // Rounding absorbs daylight-saving days: three days that include a 23-hour one are 71 hours, or
  // 2.96 days, and still count as 3.
  const double n = std::round(static_cast<double>(parseDayKey(today) - parseDayKey(key)) / DAY_MS);
  // Seven days back or more shows as a date, and so does a day after tomorrow or later, where n is
  // negative.
  if (n > 0 && n < 7) return std::to_string(static_cast<int>(n)) + " 天前";
  const DateParts p = splitKey(key);
  const DateParts t = splitKey(today);
  const std::string monthDay = std::to_string(p.month) + "月" + std::to_string(p.day) + "日";
  if (p.year == t.year) return monthDay;
  return std::to_string(p.year) + "年" + monthDay;
}

std::string clockText(int64_t instant) {
  const LocalTime t = toLocal(instant);
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", t.hour, t.minute);
  return buf;
}

std::string dateTimeText(int64_t instant) {
  const LocalTime t = toLocal(instant);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%d/%d/%d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

std::string dayHeading(std::string_view key) {
  const DateParts p = splitKey(key);
  return std::to_string(p.month) + "月" + std::to_string(p.day) + "日 " +
         weekdayName(fromLocal(p.year, p.month, p.day, 12));
}

namespace {

// The day number of a key written the way dayKeyOf writes it (YYYY-MM-DD, a real date); anything else has
// none, as no record day written by the store can equal it.
std::optional<int64_t> canonicalDayNumber(std::string_view key) {
  if (key.size() != 10 || key[4] != '-' || key[7] != '-') return std::nullopt;
  int64_t fields[3] = {0, 0, 0};
  const size_t starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
  for (int f = 0; f < 3; ++f)
    for (size_t i = starts[f]; i < starts[f] + lengths[f]; ++i) {
      if (key[i] < '0' || key[i] > '9') return std::nullopt;
      fields[f] = fields[f] * 10 + (key[i] - '0');
    }
  const int64_t year = fields[0];
  const int month = static_cast<int>(fields[1]), day = static_cast<int>(fields[2]);
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > civil::daysInMonth(year, month))
    return std::nullopt;
  return civil::dayNumber(year, month, day);
}

}  // namespace

int countStreak(const std::vector<std::string>& keys, std::string_view todayArg) {
  // Calendar days follow one another whatever the zone does to the clock, so consecutive days are found
  // by their numbers alone, without a local-time conversion per day.
  const std::string today = todayOr(todayArg);
  std::optional<int64_t> todayNumber = canonicalDayNumber(today);
  if (!todayNumber) todayNumber = canonicalDayNumber(shiftDayKey(today, 0));
  if (!todayNumber) return 0;
  std::vector<int64_t> days;
  days.reserve(keys.size());
  for (const std::string& key : keys)
    if (auto n = canonicalDayNumber(key); n && *n <= *todayNumber) days.push_back(*n);
  std::sort(days.begin(), days.end(), std::greater<>());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  if (days.empty() || days.front() < *todayNumber - 1) return 0;
  int count = 1;
  while (static_cast<size_t>(count) < days.size() && days[count] == days.front() - count) ++count;
  return count;
}

bool isSupportedInstant(int64_t instant) {
  // A day on either side of the UTC bounds covers every zone; the local year then decides exactly.
  constexpr int64_t kFirst = -62'135'596'800'000 - 2 * DAY_MS;  // 0001-01-01T00:00Z, less two days
  constexpr int64_t kLast = 253'402'300'800'000 + 2 * DAY_MS;   // 10000-01-01T00:00Z, plus two days
  // Checked before toLocal, so that it is never asked to break up an instant far outside the
  // four-digit years.
  if (instant < kFirst || instant > kLast) return false;
  const int year = toLocal(instant).year;
  return year >= 1 && year <= 9999;
}

}  // namespace heye::store
