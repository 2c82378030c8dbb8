#include "core/store/local_time.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/profile.h"

namespace heye::store {
namespace {

constexpr int64_t kHour = 3'600'000;

std::string localText(int64_t instant) {
  const LocalTime t = toLocal(instant);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
  return buf;
}

struct Wall {
  int year, month, day, hour, minute;
  int64_t fromLocal() const { return store::fromLocal(year, month, day, hour, minute); }
};

// Local times around both changes of the clock, and the one instant each must give. A repeated time gives
// its earlier instant; a skipped one is read with the offset from before the change.
struct Transition {
  const char* zone;
  Wall wall;
  int64_t instant;
  const char* shown;  // the clock at that instant
};

const Transition kTransitions[] = {
    {"America/New_York", {2024, 3, 10, 1, 30}, 1710052200000, "2024-03-10 01:30"},
    {"America/New_York", {2024, 3, 10, 2, 30}, 1710055800000, "2024-03-10 03:30"},  // skipped
    {"America/New_York", {2024, 3, 10, 3, 30}, 1710055800000, "2024-03-10 03:30"},
    {"America/New_York", {2024, 11, 3, 0, 30}, 1730608200000, "2024-11-03 00:30"},
    {"America/New_York", {2024, 11, 3, 1, 30}, 1730611800000, "2024-11-03 01:30"},  // repeated
    {"America/New_York", {2024, 11, 3, 2, 30}, 1730619000000, "2024-11-03 02:30"},
    {"Europe/London", {2024, 3, 31, 0, 30}, 1711845000000, "2024-03-31 00:30"},
    {"Europe/London", {2024, 3, 31, 1, 30}, 1711848600000, "2024-03-31 02:30"},  // skipped
    {"Europe/London", {2024, 10, 27, 0, 30}, 1729989000000 - kHour, "2024-10-27 00:30"},
    {"Europe/London", {2024, 10, 27, 1, 30}, 1729989000000, "2024-10-27 01:30"},  // repeated
    {"Europe/London", {2024, 10, 27, 2, 30}, 1729996200000, "2024-10-27 02:30"},
    {"Asia/Shanghai", {2024, 3, 5, 9, 7}, 1709600820000, "2024-03-05 09:07"},
};

TEST(LocalTime, ChangesOfTheClockGiveOneInstantWhateverCameBefore) {
  for (const Transition& t : kTransitions) {
    testing::ZoneGuard zone(t.zone);
    SCOPED_TRACE(std::string(t.zone) + " " + t.shown);
    // A summer and a winter conversion first: the answer must not depend on what the process did before.
    for (const Wall& before : {Wall{2024, 7, 1, 12, 0}, Wall{2024, 12, 1, 12, 0}, Wall{2024, 7, 1, 12, 0}}) {
      before.fromLocal();
      EXPECT_EQ(t.wall.fromLocal(), t.instant);
    }
    EXPECT_EQ(localText(t.instant), t.shown);
  }
}

TEST(LocalTime, BothInstantsOfTheRepeatedHourShowTheSameClock) {
  testing::ZoneGuard zone("America/New_York");
  const int64_t first = 1730611800000;  // 01:30 daylight time
  EXPECT_EQ(localText(first), "2024-11-03 01:30");
  EXPECT_EQ(localText(first + kHour), "2024-11-03 01:30");
  EXPECT_EQ(utcOffsetAt(first), -4 * kHour);
  EXPECT_EQ(utcOffsetAt(first + kHour), -5 * kHour);
}

// Zone files end their tables; later years follow the rule the file carries at its end, and TZ may hold
// such a rule itself.
TEST(LocalTime, RulesBeyondTheTableAndInTz) {
  struct Row {
    const char* tz;
    Wall wall;
    int64_t offset;
  } const rows[] = {
      {"America/New_York", {2100, 7, 1, 12, 0}, -4 * kHour},
      {"America/New_York", {2100, 1, 1, 12, 0}, -5 * kHour},
      {"Australia/Sydney", {2100, 1, 1, 12, 0}, 11 * kHour},
      {"Australia/Sydney", {2100, 7, 1, 12, 0}, 10 * kHour},
      {"EST5EDT,M3.2.0,M11.1.0", {2024, 7, 1, 12, 0}, -4 * kHour},
      {"EST5EDT,M3.2.0,M11.1.0", {2024, 12, 1, 12, 0}, -5 * kHour},
      {"CST-8", {2024, 7, 1, 12, 0}, 8 * kHour},
      {"<+0530>-5:30", {2024, 7, 1, 12, 0}, 5 * kHour + 30 * 60'000},
      {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", {2024, 7, 1, 12, 0}, -2 * kHour},
      {"", {2024, 7, 1, 12, 0}, 0},
      {"Nowhere/Land", {2024, 7, 1, 12, 0}, 0},
  };
  for (const Row& row : rows) {
    testing::ZoneGuard zone(row.tz);
    SCOPED_TRACE(row.tz);
    const int64_t t = row.wall.fromLocal();
    EXPECT_EQ(utcOffsetAt(t), row.offset);
    EXPECT_EQ(toLocal(t).hour, row.wall.hour);
  }
}

TEST(LocalTime, FieldsRollOverLikeTheCalendar) {
  testing::ZoneGuard zone("Asia/Shanghai");
  EXPECT_EQ(localText(fromLocal(2024, 1, 32, 25, 0)), "2024-02-02 01:00");
  EXPECT_EQ(localText(fromLocal(2024, 13, 1)), "2025-01-01 00:00");
  EXPECT_EQ(localText(fromLocal(2024, 0, 1)), "2023-12-01 00:00");
  EXPECT_EQ(localText(fromLocal(2024, 3, 1, 0, -1)), "2024-02-29 23:59");
  EXPECT_EQ(localText(fromLocal(2024, 3, 0)), "2024-02-29 00:00");
  EXPECT_EQ(fromLocal(2024, 3, 5, 9, 7, 30, 250) - fromLocal(2024, 3, 5, 9, 7), 30'250);
  const LocalTime t = toLocal(-1);  // one millisecond before 1970 in UTC
  EXPECT_EQ(t.year, 1970);
  EXPECT_EQ(t.hour, 7);
  EXPECT_EQ(t.millisecond, 999);
  EXPECT_EQ(t.weekday, 4);
}

}  // namespace
}  // namespace heye::store
