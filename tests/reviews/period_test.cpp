// Review periods: weeks from Monday, months, years, in local calendar days under zones with and without
// daylight saving.
#include "core/reviews/period.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/store/dates.h"
#include "core/store/local_time.h"
#include "support/profile.h"

namespace heye::reviews {
namespace {

struct Case {
  const char* zone;
  const char* type;
  int year, month, day, hour, minute;  // the reference, local
  const char* from;
  const char* to;
  int days;
  int hours;  // real hours from the first day's midnight to the midnight after the last day
};

const Case kCases[] = {
    // Weeks run Monday to Sunday; a Sunday closes the week that began six days before.
    {"Asia/Shanghai", "week", 2024, 3, 6, 12, 0, "2024-03-04", "2024-03-10", 7, 168},
    {"Asia/Shanghai", "week", 2024, 3, 4, 0, 0, "2024-03-04", "2024-03-10", 7, 168},     // Monday midnight
    {"Asia/Shanghai", "week", 2024, 3, 10, 23, 59, "2024-03-04", "2024-03-10", 7, 168},  // Sunday night
    {"Asia/Shanghai", "week", 2024, 3, 11, 0, 0, "2024-03-11", "2024-03-17", 7, 168},
    // Across a year end, from either side.
    {"Asia/Shanghai", "week", 2024, 12, 31, 8, 0, "2024-12-30", "2025-01-05", 7, 168},
    {"Asia/Shanghai", "week", 2026, 1, 1, 8, 0, "2025-12-29", "2026-01-04", 7, 168},
    {"Asia/Shanghai", "week", 2027, 1, 3, 8, 0, "2026-12-28", "2027-01-03", 7, 168},  // a Sunday
    // Months, leap Februaries included.
    {"Asia/Shanghai", "month", 2024, 2, 15, 12, 0, "2024-02-01", "2024-02-29", 29, 29 * 24},
    {"Asia/Shanghai", "month", 2023, 2, 28, 23, 0, "2023-02-01", "2023-02-28", 28, 28 * 24},
    {"Asia/Shanghai", "month", 2000, 2, 1, 0, 0, "2000-02-01", "2000-02-29", 29, 29 * 24},
    {"Asia/Shanghai", "month", 2100, 2, 10, 0, 0, "2100-02-01", "2100-02-28", 28, 28 * 24},
    {"Asia/Shanghai", "month", 2024, 12, 31, 23, 59, "2024-12-01", "2024-12-31", 31, 31 * 24},
    {"Asia/Shanghai", "year", 2024, 7, 1, 12, 0, "2024-01-01", "2024-12-31", 366, 366 * 24},
    {"Asia/Shanghai", "year", 2023, 1, 1, 0, 0, "2023-01-01", "2023-12-31", 365, 365 * 24},
    // Daylight saving: the week and month holding a change have a 23- or 25-hour day, never a lost one.
    {"America/New_York", "week", 2024, 3, 10, 12, 0, "2024-03-04", "2024-03-10", 7, 167},
    {"America/New_York", "week", 2024, 3, 11, 0, 30, "2024-03-11", "2024-03-17", 7, 168},
    {"America/New_York", "week", 2024, 11, 3, 1, 30, "2024-10-28", "2024-11-03", 7, 169},
    {"America/New_York", "month", 2024, 3, 31, 23, 0, "2024-03-01", "2024-03-31", 31, 31 * 24 - 1},
    {"America/New_York", "year", 2024, 6, 1, 0, 0, "2024-01-01", "2024-12-31", 366, 366 * 24},
    {"Europe/London", "month", 2024, 10, 27, 1, 30, "2024-10-01", "2024-10-31", 31, 31 * 24 + 1},
    // Clocks that skip midnight itself: the day still begins at its first instant.
    {"America/Santiago", "week", 2024, 9, 8, 12, 0, "2024-09-02", "2024-09-08", 7, 167},
    {"America/Santiago", "week", 2024, 9, 9, 12, 0, "2024-09-09", "2024-09-15", 7, 168},
};

TEST(ReviewPeriod, WeeksMonthsAndYearsInLocalDays) {
  for (const Case& c : kCases) {
    testing::ZoneGuard zone(c.zone);
    SCOPED_TRACE(std::string(c.zone) + " " + c.type + " " + std::to_string(c.year) + "-" +
                 std::to_string(c.month) + "-" + std::to_string(c.day));
    const ReviewPeriod p = reviewPeriod(c.type, store::fromLocal(c.year, c.month, c.day, c.hour, c.minute));
    EXPECT_EQ(p.type, c.type);
    EXPECT_EQ(p.from, c.from);
    EXPECT_EQ(p.to, c.to);
    EXPECT_EQ(p.days, c.days);
    // Start and end are the first instants of their days, and the period ends where the next day begins.
    EXPECT_EQ(p.start, store::dayRange(c.from).from);
    EXPECT_EQ(p.end, store::dayRange(c.to).from);
    EXPECT_EQ(p.until, store::dayRange(c.to).to);
    EXPECT_EQ(store::dayKeyOf(p.start - 1), store::shiftDayKey(c.from, -1));
    EXPECT_EQ(p.until - p.start, int64_t{c.hours} * 3'600'000);
  }
}

TEST(ReviewPeriod, TypesAndLabels) {
  EXPECT_STREQ(typeLabel("week"), "周报");
  EXPECT_STREQ(typeLabel("month"), "月报");
  EXPECT_STREQ(typeLabel("year"), "年报");
  EXPECT_THROW(typeLabel("day"), std::invalid_argument);
  EXPECT_THROW(reviewPeriod("Week", 0), std::invalid_argument);
}

}  // namespace
}  // namespace heye::reviews
