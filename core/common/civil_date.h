// Proleptic Gregorian calendar arithmetic on day numbers (0 = 1970-01-01), exact for any year the records can
// hold. Day distances, weekdays and month lengths need no clock or time zone: the zone only decides which
// local day an instant falls on (core/store/local_time).
#pragma once

#include <cstdint>

namespace heye::civil {

struct Date {
  int64_t year;
  int month;  // 1–12
  int day;    // 1–31
};

/** Floor division, so negative day numbers (before 1970) fall on the right day. */
constexpr int64_t floorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

/** The day number of a calendar date; the month and day must be valid. */
// Shifting the year to begin in March puts the leap day last, so each era of 400 years is one formula.
// Constant-evaluable, so that calendar tables compiled into the program can be checked as they are built.
constexpr int64_t dayNumber(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

/** The calendar date of a day number. */
Date dateOf(int64_t dayNumber);

constexpr bool isLeapYear(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

/** Days in the month (1–12) of the year. */
constexpr int daysInMonth(int64_t y, int m) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[m - 1] + (m == 2 && isLeapYear(y) ? 1 : 0);
}

/** Monday = 1 … Sunday = 7. */
constexpr int weekdayOf(int64_t z) {
  // Day 0 was a Thursday.
  return static_cast<int>((z + 3) - 7 * floorDiv(z + 3, 7)) + 1;
}

}  // namespace heye::civil
