// Series of the lunar-yearly rule and of the holiday-aware workday rule. Expected days were read off
// lunar-javascript's calendar and the State Council's notices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/schedule/recurrence.h"
#include "core/schedule/series.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "support/profile.h"

namespace heye::schedule {
namespace {

using store::fromLocal;
using testing::setNow;

std::vector<std::string> dayKeys(const std::vector<int64_t>& times) {
  std::vector<std::string> out;
  for (int64_t t : times) out.push_back(store::dayKeyOf(t));
  return out;
}

class LunarSeriesTest : public ::testing::Test {
 protected:
  testing::ZoneGuard zone{"Asia/Shanghai"};
  testing::TempProfile profile;
};

TEST_F(LunarSeriesTest, ExpansionTakesTheFallbacksAndTheHolidayTable) {
  struct Row {
    const char* rule;
    const char* from;
    const char* to;
    std::vector<std::string> days;
  };
  const std::vector<Row> rows = {
      {"FREQ=YEARLY;X-LUNAR=8-15;DTSTART=20260925T090000",
       "2025-01-01",
       "2030-12-31",
       {"2026-09-25", "2027-09-15", "2028-10-03", "2029-09-22", "2030-09-12"}},
      // 除夕 written as 腊月三十: on 廿九 in the years whose 腊月 is short.
      {"FREQ=YEARLY;X-LUNAR=12-30;DTSTART=20250101T190000",
       "2025-06-01",
       "2030-03-01",
       {"2026-02-16", "2027-02-05", "2028-01-25", "2029-02-12", "2030-02-02"}},
      {"FREQ=YEARLY;X-LUNAR=3-30;DTSTART=20250101T090000",
       "2025-01-01",
       "2028-12-31",
       {"2025-04-27", "2026-05-16", "2027-05-05", "2028-04-24"}},
      // The leap month where the year has it, the ordinary month elsewhere.
      {"FREQ=YEARLY;X-LUNAR=L6-8;DTSTART=20250101T090000",
       "2025-01-01",
       "2028-12-31",
       {"2025-08-01", "2026-07-21", "2027-07-11", "2028-07-29"}},
      // Working days around 国庆 2025: the break skipped, its make-up Sunday and Saturday kept.
      {"FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;X-HOLIDAYS=CN;DTSTART=20250925T090000",
       "2025-09-25",
       "2025-10-13",
       {"2025-09-25", "2025-09-26", "2025-09-28", "2025-09-29", "2025-09-30", "2025-10-09", "2025-10-10",
        "2025-10-11", "2025-10-13"}},
      // 周一到周五 stays plain weekdays.
      {"FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;DTSTART=20250925T090000",
       "2025-09-29",
       "2025-10-06",
       {"2025-09-29", "2025-09-30", "2025-10-01", "2025-10-02", "2025-10-03", "2025-10-06"}},
      // Beyond the table: Monday to Friday.
      {"FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;X-HOLIDAYS=CN;DTSTART=20250925T090000",
       "2027-09-30",
       "2027-10-05",
       {"2027-09-30", "2027-10-01", "2027-10-04", "2027-10-05"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.rule);
    const int64_t from = store::parseDayKey(r.from), to = store::parseDayKey(r.to);
    EXPECT_EQ(dayKeys(expandRule(r.rule, from, to, from)), r.days);
  }
  const auto times = expandRule("FREQ=YEARLY;X-LUNAR=8-15;DTSTART=20260925T093000",
                                store::parseDayKey("2026-01-01"), store::parseDayKey("2026-12-31"), 0);
  ASSERT_EQ(times.size(), 1u);
  EXPECT_EQ(store::clockText(times[0]), "09:30");
}

TEST_F(LunarSeriesTest, RulesReadAndDescribeThemselves) {
  const auto lunar = readRule("FREQ=YEARLY;X-LUNAR=L4-8;DTSTART=20250101T090000");
  ASSERT_TRUE(lunar && lunar->lunar);
  EXPECT_EQ(ruleToJson(*lunar)["lunar"].dump(), R"({"month":4,"day":8,"leap":true})");
  // An unreadable lunar part leaves the rule as the plain reader has it.
  EXPECT_FALSE(readRule("FREQ=YEARLY;X-LUNAR=13-1")->lunar.has_value());
  EXPECT_FALSE(readRule("FREQ=YEARLY;X-LUNAR=8-31")->lunar.has_value());
  struct Row {
    const char* rule;
    const char* text;
  };
  for (const Row& r : std::vector<Row>{
           {"FREQ=YEARLY;X-LUNAR=8-15", "每年农历八月十五"},
           {"FREQ=YEARLY;X-LUNAR=12-30", "每年农历腊月三十（小月的年份在廿九）"},
           {"FREQ=YEARLY;X-LUNAR=L4-8", "每年农历闰四月初八（没有闰四月的年份在四月初八）"},
           {"FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;X-HOLIDAYS=CN", "每个工作日（按法定节假日）"},
           {"FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR", "每个工作日"},
       })
    EXPECT_EQ(describeRule(r.rule), r.text) << r.rule;
}

TEST_F(LunarSeriesTest, ALunarSeriesShowsItsNextYearsAndIsToppedUp) {
  setNow(fromLocal(2025, 12, 17, 16, 20));
  ScheduleInput in;
  in.title = "给妈妈打电话";
  in.start = fromLocal(2026, 9, 25, 9, 0);
  in.rrule = "FREQ=YEARLY;X-LUNAR=8-15;DTSTART=20260925T090000";
  const CreatedSchedule made = createSchedule(in);
  EXPECT_EQ(made.created, 3);
  const auto days = [] {
    std::vector<std::string> out;
    for (const Json& r : store::openDatabase()->select(
             "SELECT day_key FROM entries WHERE deleted_at IS NULL ORDER BY occurred_at"))
      out.push_back(r["day_key"].get<std::string>());
    return out;
  };
  EXPECT_EQ(days(), (std::vector<std::string>{"2026-09-25", "2027-09-15", "2028-10-03"}));
  EXPECT_EQ(extendSeries(), 0);  // years of runway left

  setNow(fromLocal(2027, 10, 1, 8, 0));
  // Less than two years ahead: topped up to about three.
  EXPECT_EQ(extendSeries(), 2);
  EXPECT_EQ(days(),
            (std::vector<std::string>{"2026-09-25", "2027-09-15", "2028-10-03", "2029-09-22", "2030-09-12"}));
}

}  // namespace
}  // namespace heye::schedule
