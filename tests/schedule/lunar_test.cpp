// The lunar calendar, the solar terms, the festivals and the holiday table, and their commands. The check
// of every day 1901–2099 against an independent library runs as schedule.lunar_check.
#include "core/schedule/lunar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api/command_table.h"
#include "core/common/civil_date.h"
#include "core/common/error.h"
#include "core/schedule/holidays.h"
#include "core/schedule/solar_terms.h"

namespace heye::schedule {
namespace {

using civil::dayNumber;

Json call(const char* name, const Json& args) {
  return api::commands().dispatch(name, args);
}

TEST(Lunar, EveryDayOfTheRangeConvertsBackToItself) {
  for (int64_t n = dayNumber(lunar::kFirstYear, 1, 1); n <= dayNumber(lunar::kLastYear, 12, 31); ++n) {
    const lunar::Date d = lunar::lunarOf(n);
    const auto back = lunar::dayOf(d);
    // The first weeks of 1901 belong to lunar 1900, whose dates are not taken.
    if (d.year < lunar::kFirstYear) {
      ASSERT_FALSE(back.has_value()) << n;
      continue;
    }
    ASSERT_TRUE(back.has_value()) << n;
    ASSERT_EQ(*back, n);
  }
}

// What the year sums cannot see: a leap month moved within its year. A leap month is one that holds no
// major solar term (中气: 大寒, 雨水, 春分 … the odd-numbered terms), by the sun, not by our table.
TEST(Lunar, NoLeapMonthHoldsAMajorSolarTerm) {
  int leapYears = 0;
  for (int y = lunar::kFirstYear; y <= lunar::kLastYear; ++y) {
    const int m = lunar::leapMonthOf(y);
    if (m == 0) continue;
    ++leapYears;
    const int64_t first = *lunar::dayOf(lunar::Date{y, m, 1, true});
    const int64_t last = first + lunar::monthLength(y, m, true) - 1;
    for (int64_t n = first; n <= last; ++n) {
      const int gregorianYear = static_cast<int>(civil::dateOf(n).year);
      for (int i = 1; i < 24; i += 2) ASSERT_NE(lunar::solarTermDay(gregorianYear, i), n) << y << " 闰" << m;
    }
  }
  EXPECT_GT(leapYears, 70);  // about seven in every nineteen years
}

TEST(Lunar, DatesNamesLabelsAndTerms) {
  struct Row {
    int y, m, d;
    const char* json;
  };
  const std::vector<Row> rows = {
      {1901, 1, 1,
       R"({"year":1900,"month":11,"day":11,"leap":false,"monthName":"冬月","dayName":"十一","label":"十一"})"},
      {2023, 3, 22,
       R"({"year":2023,"month":2,"day":1,"leap":true,"monthName":"闰二月","dayName":"初一","label":"闰二月"})"},
      {2025, 1, 28,
       R"({"year":2024,"month":12,"day":29,"leap":false,"monthName":"腊月","dayName":"廿九","label":"除夕","festival":"除夕"})"},
      {2025, 4, 4,
       R"({"year":2025,"month":3,"day":7,"leap":false,"monthName":"三月","dayName":"初七","label":"清明","term":"清明","festival":"清明"})"},
      {2025, 12, 21,
       R"({"year":2025,"month":11,"day":2,"leap":false,"monthName":"冬月","dayName":"初二","label":"冬至","term":"冬至"})"},
      {2026, 2, 17,
       R"({"year":2026,"month":1,"day":1,"leap":false,"monthName":"正月","dayName":"初一","label":"春节","festival":"春节"})"},
      {2099, 12, 31,
       R"({"year":2099,"month":11,"day":20,"leap":false,"monthName":"冬月","dayName":"二十","label":"二十"})"},
  };
  for (const Row& r : rows) {
    char key[16];
    std::snprintf(key, sizeof key, "%04d-%02d-%02d", r.y, r.m, r.d);
    EXPECT_EQ(call("lunarOfDay", {{"dayKey", key}})["result"].dump(), r.json) << key;
  }
  // A festival never falls in a leap month of its number: 2025's 闰六月 has no 六月 festival, 2020's 闰四月
  // none either, and 2023's 闰二月初二 is no 龙抬头.
  EXPECT_FALSE(lunar::festivalOf(dayNumber(2023, 3, 23)).has_value());
  EXPECT_EQ(lunar::dayName(20), "二十");
  EXPECT_EQ(lunar::dayName(21), "廿一");
  EXPECT_EQ(lunar::dayName(30), "三十");
  EXPECT_EQ(lunar::monthName(1, true), "闰正月");
  EXPECT_EQ(lunar::solarTermDay(2025, 2), dayNumber(2025, 2, 3));  // 立春
  // A term whose moment lies at Beijing midnight: 惊蛰 2014 began at 00:02 on 6 March.
  EXPECT_EQ(lunar::solarTermDay(2014, 4), dayNumber(2014, 3, 6));
}

TEST(Lunar, RefusalsAndTheEdgesOfTheRange) {
  struct Row {
    Json args;
    std::string answer;  // the day key, or the error message
  };
  const std::vector<Row> rows = {
      {{{"year", 2025}, {"month", 8}, {"day", 15}}, "2025-10-06"},
      {{{"year", 2025}, {"month", 6}, {"day", 1}, {"leap", true}}, "2025-07-25"},
      {{{"year", 2099}, {"month", 12}, {"day", 1}}, "2100-01-10"},
      {{{"year", 2025}, {"month", 2}, {"day", 30}}, "农历 2025 年的二月只有二十九天，没有三十"},
      {{{"year", 2025}, {"month", 1}, {"day", 1}, {"leap", true}}, "农历 2025 年没有闰正月"},
      {{{"year", 2025}, {"month", 13}, {"day", 1}}, "农历 2025 年没有这个月"},
      {{{"year", 2025}, {"month", 1}, {"day", 0}}, "农历 2025 年的正月只有三十天，没有 0 日"},
      {{{"year", 1900}, {"month", 1}, {"day", 1}}, "农历只支持 1901 年到 2099 年"},
      {{{"year", 2100}, {"month", 1}, {"day", 1}}, "农历只支持 1901 年到 2099 年"},
  };
  for (const Row& r : rows) {
    const Json answer = call("dayOfLunar", r.args);
    EXPECT_EQ(answer["ok"] ? answer["result"] : answer["error"]["message"], r.answer) << r.args.dump();
  }
  for (const char* key : {"1900-12-31", "2100-01-01"})
    EXPECT_EQ(call("lunarOfDay", {{"dayKey", key}})["error"]["message"], "农历只支持 1901 年到 2099 年");
  EXPECT_FALSE(call("lunarOfDay", {{"dayKey", "2025-02-30"}})["ok"]);
  EXPECT_THROW(lunar::lunarOf(dayNumber(1900, 12, 31)), Error);
}

TEST(Holidays, DaysOfTheTableAndBeyondIt) {
  struct Row {
    const char* key;
    const char* json;
    bool working;
  };
  const std::vector<Row> rows = {
      {"2025-10-01", R"({"kind":"holiday","name":"国庆、中秋"})", false},
      {"2025-10-08", R"({"kind":"holiday","name":"国庆、中秋"})", false},
      {"2025-10-09", R"({"kind":null,"name":null})", true},
      {"2025-09-28", R"({"kind":"workday","name":"国庆、中秋"})", true},  // a Sunday
      {"2025-10-11", R"({"kind":"workday","name":"国庆、中秋"})", true},  // a Saturday
      {"2025-10-12", R"({"kind":null,"name":null})", false},              // an ordinary Sunday
      {"2023-12-31", R"({"kind":"holiday","name":"元旦"})", false},       // the next year's break
      {"2020-02-01", R"({"kind":"holiday","name":"春节"})", false},       // lengthened; no longer worked
      {"2026-02-28", R"({"kind":"workday","name":"春节"})", true},
      {"2017-10-02", R"({"kind":null,"name":null,"note":"2017 年的放假安排还没公布，先按周一到周五算"})",
       true},
      {"2027-10-01", R"({"kind":null,"name":null,"note":"2027 年的放假安排还没公布，先按周一到周五算"})",
       true},
      {"2027-10-02", R"({"kind":null,"name":null,"note":"2027 年的放假安排还没公布，先按周一到周五算"})",
       false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(call("holidayOfDay", {{"dayKey", r.key}})["result"].dump(), r.json) << r.key;
    const int y = std::stoi(std::string(r.key).substr(0, 4));
    const int m = std::stoi(std::string(r.key).substr(5, 2));
    const int d = std::stoi(std::string(r.key).substr(8, 2));
    EXPECT_EQ(holidays::isWorkingDay(dayNumber(y, m, d)), r.working) << r.key;
  }
  EXPECT_FALSE(call("holidayOfDay", {{"dayKey", "2025-13-01"}})["ok"]);
}

TEST(Holidays, CalendarDaysCarriesLabelsMarksAndOneNotePerUnknownYear) {
  const Json r = call("calendarDays", {{"first", "2026-12-30"}, {"last", "2027-01-02"}})["result"];
  ASSERT_EQ(r["days"].size(), 4u);
  EXPECT_EQ(r["days"][0]["dayKey"], "2026-12-30");
  EXPECT_EQ(r["days"][0]["lunar"]["label"], "廿二");
  EXPECT_EQ(r["days"][3]["holiday"].dump(), R"({"kind":null,"name":null})");
  EXPECT_EQ(r["notes"].dump(), R"(["2027 年的放假安排还没公布，先按周一到周五算"])");

  const Json edge = call("calendarDays", {{"first", "2099-12-31"}, {"last", "2100-01-01"}})["result"];
  EXPECT_TRUE(edge["days"][1]["lunar"].is_null());
  EXPECT_FALSE(call("calendarDays", {{"first", "2025-01-02"}, {"last", "2025-01-01"}})["ok"]);
  EXPECT_FALSE(call("calendarDays", {{"first", "2025-01-01"}, {"last", "2026-03-01"}})["ok"]);
}

}  // namespace
}  // namespace heye::schedule
