// Changing a long series on a life's worth of records (100 000 entries, seeded once per run): a daily series
// begun a year ago (about 395 rows) is moved to a new time from today on ("following"), beside the moves it
// is measured against in the same run: one row moved alone (rescheduleEntry) and the whole series written
// afresh (createSchedule of the same rule from a year ago).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/records/entries.h"
#include "core/records/seed.h"
#include "core/schedule/series.h"
#include "core/schedule/series_edit.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "core/store/paths.h"

namespace {

using heye::Json;
namespace store = heye::store;
namespace schedule = heye::schedule;

struct Life {
  std::filesystem::path dir;
  Life() {
    std::string pattern = (std::filesystem::temp_directory_path() / "heye-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    store::usePaths(store::profilePaths(dir));
    heye::records::SeedOptions options;
    options.entries = 100000;
    heye::records::seedLife(options);
  }
  ~Life() {
    store::closeDatabase();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Life& life() {
  static Life instance;
  return instance;
}

// A daily 07:00 series from a year ago through the window; returns the id of today's row.
std::string yearLongSeries() {
  const int64_t today = store::parseDayKey(store::todayKey());
  schedule::ScheduleInput in;
  in.title = "晨跑";
  in.start = store::addDays(today, -365) + 7 * 3'600'000;
  in.end = in.start + 30 * 60'000;
  in.rrule = "FREQ=DAILY";
  in.reminderMinutes = 15;
  const std::string master = schedule::createSchedule(in).master["id"].get<std::string>();
  const Json rows = store::openDatabase()->select(
      "SELECT id FROM entries WHERE deleted_at IS NULL AND series_id = ? AND occurred_at >= ? ORDER BY "
      "occurred_at LIMIT 1",
      Json::array({master, today}));
  return rows[0]["id"].get<std::string>();
}

void BM_EditFollowing(benchmark::State& state) {
  life();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string row = yearLongSeries();
    const int64_t start = heye::records::getEntry(row)["occurred_at"].get<int64_t>();
    state.ResumeTiming();
    schedule::updateSeries(row, schedule::EditScope::Following, Json{{"start", start + 3'600'000}});
  }
}
BENCHMARK(BM_EditFollowing)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MoveOneRow(benchmark::State& state) {
  life();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string row = yearLongSeries();
    const int64_t start = heye::records::getEntry(row)["occurred_at"].get<int64_t>();
    state.ResumeTiming();
    schedule::rescheduleEntry(row, start + 3'600'000, start + 5'400'000, 15);
  }
}
BENCHMARK(BM_MoveOneRow)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteYearLongSeries(benchmark::State& state) {
  life();
  for (auto _ : state) benchmark::DoNotOptimize(yearLongSeries());
}
BENCHMARK(BM_WriteYearLongSeries)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
