// Review statistics on a life's worth of records: 100 000 entries seeded once per run, spread over the
// seed's default span (about 5 000 a year), and the same 100 000 packed into a single year — the worst a
// yearly review meets. Each figure is one whole reviewStats call: the period's entries, the tags of its
// first 200, the goals, and every statistic built from them.
//
// HEYE_BENCH_PROFILE=DIR runs the spread figures on a copy of that profile instead of seeding one (e.g. one
// made with `heye-cli --profile DIR seed --entries 100000`).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/bare_sql.h"
#include "core/records/seed.h"
#include "core/reviews/stats.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/local_time.h"
#include "core/store/paths.h"

namespace {

using heye::Json;
namespace records = heye::records;
namespace reviews = heye::reviews;
namespace store = heye::store;

class Life {
 public:
  explicit Life(int years) {
    dir_ = heye::bench::makeTempDir();
    const char* given = std::getenv("HEYE_BENCH_PROFILE");
    if (years == 0 && given && *given) {
      std::filesystem::copy_file(std::filesystem::path(given) / "life.db", dir_ / "life.db");
      store::usePaths(store::profilePaths(dir_));
    } else {
      store::usePaths(store::profilePaths(dir_));
      records::SeedOptions options;
      options.entries = 100000;
      options.years = years;
      seeded_ = records::seedLife(options);
    }
  }
  ~Life() {
    store::closeDatabase();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::filesystem::path dir_;
  Json seeded_;
};

// One profile at a time: switching closes the other.
void use(int years) {
  static int current = -1;
  static std::unique_ptr<Life> life;
  if (current == years) return;
  life.reset();
  life = std::make_unique<Life>(years);
  current = years;
}

void run(benchmark::State& state, const char* type, int64_t reference) {
  int64_t total = 0;
  for (auto _ : state) {
    const Json stats = reviews::reviewStats(type, reference);
    total = stats["total"].get<int64_t>();
    benchmark::DoNotOptimize(stats);
  }
  state.counters["entries"] = static_cast<double>(total);
}

// The period holding today, the last day of the seeded history.
void BM_ReviewStats_Week(benchmark::State& state) {
  use(0);
  run(state, "week", store::nowMs());
}
BENCHMARK(BM_ReviewStats_Week)->Unit(benchmark::kMillisecond);

void BM_ReviewStats_Month(benchmark::State& state) {
  use(0);
  run(state, "month", store::nowMs());
}
BENCHMARK(BM_ReviewStats_Month)->Unit(benchmark::kMillisecond);

// Last year: a whole year of history.
void BM_ReviewStats_Year(benchmark::State& state) {
  use(0);
  run(state, "year", store::fromLocal(store::toLocal(store::nowMs()).year - 1, 6, 1));
}
BENCHMARK(BM_ReviewStats_Year)->Unit(benchmark::kMillisecond);

// All 100 000 entries within the last twelve months: this year's and last year's reviews between them
// hold every one; the denser of the two is measured.
void BM_ReviewStats_YearOf100k(benchmark::State& state) {
  use(1);
  const int year = store::toLocal(store::nowMs()).year;
  const int64_t thisYear = store::fromLocal(year, 6, 1), lastYear = store::fromLocal(year - 1, 6, 1);
  const int64_t inThis = reviews::reviewStats("year", thisYear)["total"].get<int64_t>();
  const int64_t inLast = reviews::reviewStats("year", lastYear)["total"].get<int64_t>();
  run(state, "year", inThis >= inLast ? thisYear : lastYear);
}
BENCHMARK(BM_ReviewStats_YearOf100k)->Unit(benchmark::kMillisecond);

}  // namespace
