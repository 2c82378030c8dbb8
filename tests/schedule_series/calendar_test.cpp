#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api/command_table.h"
#include "core/records/entries.h"
#include "core/schedule/calendar.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "support/profile.h"

namespace heye::schedule {
namespace {

using store::fromLocal;

std::vector<std::string> ids(const Json& rows) {
  std::vector<std::string> out;
  for (const Json& r : rows) out.push_back(r["id"]);
  return out;
}

class CalendarRangeTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::setNow(fromLocal(2024, 3, 1, 8, 0)); }

  static std::string schedule(int64_t at, Json more = Json::object()) {
    Json input = {{"kind", "schedule"}, {"title", "日程"}, {"occurred_at", at}};
    if (more.is_object()) input.update(more);
    return records::createEntry(input)["id"];
  }

  // The clock changes on 10 March and 3 November 2024 here, so some days of the range are 23 or 25 hours.
  testing::ZoneGuard zone{"America/New_York"};
  testing::TempProfile profile;
};

TEST_F(CalendarRangeTest, EveryDayOfTheRangeMatchesTheDayListing) {
  // 9 March to 11 March crosses the spring change; 2 to 4 November the autumn one.
  const struct {
    int month, day, hour, minute;
    Json more;
  } made[] = {
      {3, 9, 23, 30, {}},
      {3, 10, 0, 0, {}},
      {3, 10, 5, 30, {}},  // before the week grid's axis, still the day's
      {3, 10, 9, 0, {{"end_at", fromLocal(2024, 3, 10, 10, 30)}}},
      {3, 10, 9, 0, {{"all_day", 1}}},  // listed first on its day
      {3, 10, 23, 59, {}},
      {3, 11, 7, 0, {{"status", "done"}}},
      {3, 11, 8, 0, {{"day_key", "2024-03-20"}}},  // misfiled: it still happened on the 11th
      {11, 3, 1, 30, {}},                          // the hour that repeats
      {11, 3, 23, 0, {}},
      {11, 4, 0, 15, {}},
  };
  for (const auto& m : made) schedule(fromLocal(2024, m.month, m.day, m.hour, m.minute), m.more);
  // Neither other kinds nor deleted schedules belong in a calendar.
  records::createEntry({{"kind", "moment"}, {"occurred_at", fromLocal(2024, 3, 10, 12, 0)}});
  const std::string gone = schedule(fromLocal(2024, 3, 10, 12, 0));
  store::openDatabase()->run("UPDATE entries SET deleted_at = 1 WHERE id = ?", Json::array({gone}));

  for (const auto& [first, last, days] :
       std::vector<std::tuple<std::string, std::string, size_t>>{{"2024-03-08", "2024-03-12", 5},
                                                                 {"2024-11-02", "2024-11-04", 3},
                                                                 {"2024-03-10", "2024-03-10", 1}}) {
    const Json range = listSchedulesInRange(first, last);
    ASSERT_EQ(range.size(), days);
    std::string day = first;
    for (const auto& [key, list] : range.items()) {
      EXPECT_EQ(key, day);
      EXPECT_EQ(ids(list), ids(records::listScheduleByDay(day))) << day;
      day = store::shiftDayKey(day, 1);
    }
  }
  const Json spring = listSchedulesInRange("2024-03-10", "2024-03-10")["2024-03-10"];
  ASSERT_EQ(spring.size(), 5u);
  EXPECT_EQ(spring[0]["all_day"], 1);
  EXPECT_EQ(store::clockText(spring[1]["occurred_at"]), "00:00");
  EXPECT_EQ(store::clockText(spring[4]["occurred_at"]), "23:59");
  EXPECT_EQ(listSchedulesInRange("2024-11-03", "2024-11-03")["2024-11-03"].size(), 2u);
}

TEST_F(CalendarRangeTest, AMonthGridIsOneReadWithEmptyDaysPresent) {
  testing::ZoneGuard shanghai{"Asia/Shanghai"};
  // A busy day keeps every schedule, in start order.
  std::vector<std::string> busy;
  for (int i = 0; i < 40; ++i) busy.push_back(schedule(fromLocal(2025, 12, 17, 6, 0) + i * 15 * 60'000));
  schedule(fromLocal(2025, 12, 1, 9, 0));
  schedule(fromLocal(2026, 1, 11, 9, 0));  // the last cell of December's grid
  schedule(fromLocal(2026, 1, 12, 9, 0));  // the day after it

  // December 2025 begins on a Monday: its grid runs from 1 December to 11 January.
  const Json grid = listSchedulesInRange("2025-12-01", "2026-01-11");
  ASSERT_EQ(grid.size(), 42u);
  EXPECT_EQ(grid.begin().key(), "2025-12-01");
  EXPECT_EQ((--grid.end()).key(), "2026-01-11");
  EXPECT_EQ(ids(grid["2025-12-17"]), busy);
  EXPECT_EQ(grid["2025-12-01"].size(), 1u);
  EXPECT_EQ(grid["2026-01-11"].size(), 1u);
  EXPECT_TRUE(grid["2025-12-02"].empty());
}

TEST_F(CalendarRangeTest, BadRangesAreRefused) {
  const struct {
    const char* first;
    const char* last;
  } bad[] = {{"2024-03-12", "2024-03-11"},
             {"2024-3-1", "2024-03-11"},
             {"2024-03-01", "下周"},
             {"2024-02-30", "2024-03-01"},
             {"", ""}};
  for (const auto& b : bad) {
    EXPECT_THROW(listSchedulesInRange(b.first, b.last), std::invalid_argument) << b.first << " " << b.last;
    const Json answer =
        api::commands().dispatch("listSchedulesInRange", {{"first", b.first}, {"last", b.last}});
    EXPECT_FALSE(answer["ok"].get<bool>());
  }
  EXPECT_FALSE(api::commands().dispatch("listSchedulesInRange", {{"first", "2024-03-01"}})["ok"].get<bool>());
  EXPECT_EQ(api::commands()
                .dispatch("listSchedulesInRange", {{"first", "2024-03-01"}, {"last", "2024-03-02"}})["result"]
                .size(),
            2u);
}

}  // namespace
}  // namespace heye::schedule
