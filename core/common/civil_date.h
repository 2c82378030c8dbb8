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
int64_t floorDiv(int64_t a, int64_t b);

/** The day number of a calendar date; the month and day must be valid. */
int64_t dayNumber(int64_t year, int64_t month, int64_t day);

/** The calendar date of a day number. */
Date dateOf(int64_t dayNumber);

bool isLeapYear(int64_t year);

/** Days in the month (1–12) of the year. */
int daysInMonth(int64_t year, int month);

/** Monday = 1 … Sunday = 7. */
int weekdayOf(int64_t dayNumber);

}  // namespace heye::civil
