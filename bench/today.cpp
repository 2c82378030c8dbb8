// The Today figures on three lengths of history (10 000, 100 000 and 300 000 entries), each beside the same
// statements stepped on a bare connection to the same file. The figures should cost the same on any
// history: the 300k line against the 10k one shows whether they grow with it.
//
// HEYE_BENCH_PROFILES=DIR takes copies of DIR/p10000, DIR/p100000 and DIR/p300000 (profiles made with
// `heye-cli --profile DIR/pN seed --entries N`) instead of seeding them, which takes a minute or two.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bench/bare_sql.h"
#include "core/records/seed.h"
#include "core/records/today.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "core/store/paths.h"

namespace {

namespace records = heye::records;
namespace store = heye::store;
namespace bench = heye::bench;

struct History {
  std::filesystem::path dir;
  std::unique_ptr<bench::Raw> raw;

  explicit History(int64_t entries) : dir(bench::makeTempDir()) {
    const char* given = std::getenv("HEYE_BENCH_PROFILES");
    const auto seeded = given && *given ? std::filesystem::path(given) / ("p" + std::to_string(entries))
                                        : std::filesystem::path();
    if (!seeded.empty() && std::filesystem::exists(seeded / "life.db")) {
      std::filesystem::copy_file(seeded / "life.db", dir / "life.db");
      store::usePaths(store::profilePaths(dir));
    } else {
      store::usePaths(store::profilePaths(dir));
      records::SeedOptions options;
      options.entries = entries;
      records::seedLife(options);
    }
    store::openDatabase();
    raw = std::make_unique<bench::Raw>(dir / "life.db");
  }
  ~History() {
    raw.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Every history stays on disk for the run; the core's port follows the one being measured.
History& use(int64_t entries) {
  static std::map<int64_t, std::unique_ptr<History>> made;
  static int64_t current = -1;
  auto& h = made[entries];
  if (!h) h = std::make_unique<History>(entries);
  if (current != entries) {
    store::closeDatabase();
    store::usePaths(store::profilePaths(h->dir));
    store::openDatabase();
    current = entries;
  }
  return *h;
}

void BM_TodayFigures(benchmark::State& state) {
  use(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(records::todayFigures());
}

void BM_TodayFigures_BareSql(benchmark::State& state) {
  History& h = use(state.range(0));
  const int64_t now = store::nowMs();
  const std::string today = store::dayKeyOf(now);
  for (auto _ : state) benchmark::DoNotOptimize(bench::todayFiguresBare(*h.raw, today, now));
}

// Core and bare side by side at each size.
BENCHMARK(BM_TodayFigures)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TodayFigures_BareSql)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TodayFigures)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TodayFigures_BareSql)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TodayFigures)->Arg(300000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TodayFigures_BareSql)->Arg(300000)->Unit(benchmark::kMicrosecond);

}  // namespace
