// The lunar calendar's costs, each beside a baseline measured in the same run:
// - converting one Gregorian day to its lunar date (with its label, term and festival, what a calendar cell
//   needs) beside the Gregorian arithmetic of the same day (civil::dateOf);
// - the calendarDays command of a month grid (42 days) beside the grid's Gregorian dates alone;
// - expanding ten years of a lunar-yearly rule beside ten years of a monthly rule (120 times) and of a
//   daily rule (3 653 times), all through expandRule.
#include <benchmark/benchmark.h>

#include "core/api/command_table.h"
#include "core/common/civil_date.h"
#include "core/schedule/lunar.h"
#include "core/schedule/recurrence.h"
#include "core/store/dates.h"

namespace {

using namespace heye;

constexpr int64_t kFirst = -25202;  // 1901-01-01
constexpr int64_t kDays = 72684;    // through 2099-12-31

void BM_GregorianDate(benchmark::State& state) {
  int64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(civil::dateOf(kFirst + n));
    n = (n + 7919) % kDays;
  }
}
BENCHMARK(BM_GregorianDate);

void BM_LunarDate(benchmark::State& state) {
  int64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(schedule::lunar::lunarOf(kFirst + n));
    n = (n + 7919) % kDays;
  }
}
BENCHMARK(BM_LunarDate);

void BM_LunarCellLabel(benchmark::State& state) {
  int64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(schedule::lunar::labelOf(kFirst + n));
    n = (n + 7919) % kDays;
  }
}
BENCHMARK(BM_LunarCellLabel);

void BM_MonthGridGregorianOnly(benchmark::State& state) {
  for (auto _ : state) {
    Json days = Json::array();
    for (int64_t n = 20514; n < 20514 + 42; ++n) {  // from 2026-03-02
      const civil::Date d = civil::dateOf(n);
      days.push_back(Json{{"year", d.year}, {"month", d.month}, {"day", d.day}});
    }
    benchmark::DoNotOptimize(days);
  }
}
BENCHMARK(BM_MonthGridGregorianOnly);

void BM_MonthGridCalendarDays(benchmark::State& state) {
  const Json args{{"first", "2026-03-02"}, {"last", "2026-04-12"}};
  for (auto _ : state) benchmark::DoNotOptimize(api::commands().dispatch("calendarDays", args));
}
BENCHMARK(BM_MonthGridCalendarDays);

void expandTenYears(benchmark::State& state, const char* rule) {
  const int64_t from = store::fromLocal(2026, 1, 1);
  const int64_t to = store::fromLocal(2035, 12, 31);
  size_t count = 0;
  for (auto _ : state) {
    const auto times = schedule::expandRule(rule, from, to, from);
    count = times.size();
    benchmark::DoNotOptimize(times);
  }
  state.counters["times"] = static_cast<double>(count);
}

void BM_TenYearsDaily(benchmark::State& state) {
  expandTenYears(state, "FREQ=DAILY;DTSTART=20260101T090000");
}
BENCHMARK(BM_TenYearsDaily);

void BM_TenYearsMonthly(benchmark::State& state) {
  expandTenYears(state, "FREQ=MONTHLY;BYMONTHDAY=15;DTSTART=20260101T090000");
}
BENCHMARK(BM_TenYearsMonthly);

void BM_TenYearsLunarYearly(benchmark::State& state) {
  expandTenYears(state, "FREQ=YEARLY;X-LUNAR=8-15;DTSTART=20260101T090000");
}
BENCHMARK(BM_TenYearsLunarYearly);

void BM_TenYearsHolidayWorkdays(benchmark::State& state) {
  expandTenYears(state, "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;X-HOLIDAYS=CN;DTSTART=20260101T090000");
}
BENCHMARK(BM_TenYearsHolidayWorkdays);

void BM_TenYearsPlainWorkdays(benchmark::State& state) {
  expandTenYears(state, "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;DTSTART=20260101T090000");
}
BENCHMARK(BM_TenYearsPlainWorkdays);

}  // namespace
