// Review statistics on a life's worth of records: 100 000 entries seeded once per run, spread over the
// seed's default span (about 5 000 a year), and the same 100 000 packed into a single year — the worst a
// yearly review meets. Each figure is one whole reviewStats call: the period's entries, the tags of its
// first 200, the goals, and every statistic built from them.
//
// Beside each yearly figure, the same SQL statements on a bare connection (bench/bare_sql.h), every row
// stepped and every column read: what the statistics cost beyond SQLite's own work. Ten years of 100 000
// entries give the year in pixels across years: one yearly call per year.
//
// HEYE_BENCH_PROFILE=DIR runs the spread figures on a copy of that profile instead of seeding one (e.g. one
// made with `heye-cli --profile DIR seed --entries 100000`).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bare_sql.h"
#include "core/records/seed.h"
#include "core/reviews/pixels.h"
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
  const std::filesystem::path& dir() const { return dir_; }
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
const Life& use(int years) {
  static int current = -1;
  static std::unique_ptr<Life> life;
  if (current == years) return *life;
  life.reset();
  life = std::make_unique<Life>(years);
  current = years;
  return *life;
}

// The statements one reviewStats call makes, as it makes them.
#define BARE_ENTRIES \
  " FROM entries WHERE deleted_at IS NULL AND is_private = 0 AND occurred_at >= ?1 AND occurred_at < ?2"
#define BARE_OLDEST " ORDER BY occurred_at, created_at, id"
const char* const kBareStatements[] = {
    "SELECT kind, COUNT(*) AS n, SUM(status = 'done') AS done" BARE_ENTRIES " GROUP BY kind",
    "SELECT day_key, COUNT(*) AS n, TOTAL(mood) AS moods, COUNT(mood) AS rated" BARE_ENTRIES
    " GROUP BY day_key",
    "SELECT title, content" BARE_ENTRIES " AND kind = 'diary'" BARE_OLDEST,
    "WITH period AS (SELECT id, kind, title, content, day_key, occurred_at, created_at, mood" BARE_ENTRIES
    ") SELECT kind, title, content, day_key, occurred_at, (CASE WHEN kind = 'diary' THEN MIN(4, "
    "length(trim(coalesce(content, ''))) / 250) ELSE 0 END + CASE WHEN mood IS NOT NULL AND (SELECT "
    "MAX(mood) "
    "> MIN(mood) FROM period) AND (mood = (SELECT MAX(mood) FROM period) OR mood = (SELECT MIN(mood) FROM "
    "period)) THEN 3 ELSE 0 END + CASE WHEN EXISTS (SELECT 1 FROM attachments a WHERE a.entry_id = period.id "
    "AND a.deleted_at IS NULL) THEN 3 ELSE 0 END + CASE WHEN kind = 'note' AND EXISTS (SELECT 1 FROM "
    "entry_links l WHERE l.from_id = period.id AND l.deleted_at IS NULL) THEN 2 ELSE 0 END + CASE WHEN kind "
    "= "
    "'diary' OR trim(coalesce(title, ''), ' ') <> '' THEN 1 ELSE 0 END) AS points FROM period WHERE points > "
    "0 "
    "ORDER BY points DESC, occurred_at, created_at, id LIMIT 8",
    "SELECT title, updated_at FROM goals WHERE deleted_at IS NULL AND status = 'done' AND updated_at >= ?1 "
    "AND "
    "updated_at < ?2 ORDER BY updated_at, id",
    "WITH first AS (SELECT id, ROW_NUMBER() OVER (" BARE_OLDEST ") AS place" BARE_ENTRIES BARE_OLDEST
    " LIMIT 200) SELECT t.name FROM first JOIN entry_tags et ON et.entry_id = first.id JOIN tags t ON t.id = "
    "et.tag_id WHERE et.deleted_at IS NULL AND t.deleted_at IS NULL ORDER BY first.place, et.rowid",
    "SELECT * FROM goals WHERE deleted_at IS NULL ORDER BY created_at DESC",
};

int64_t bareYear(heye::bench::Raw& raw, int year) {
  const int64_t from = store::fromLocal(year, 1, 1), until = store::fromLocal(year + 1, 1, 1);
  int64_t sum = 0;
  for (const char* sql : kBareStatements) {
    sqlite3_stmt* stmt = raw.prepare(sql);
    if (sqlite3_bind_parameter_count(stmt) >= 2) {
      sqlite3_bind_int64(stmt, 1, from);
      sqlite3_bind_int64(stmt, 2, until);
    }
    sum += raw.drain(stmt);
  }
  return sum;
}

void runBare(benchmark::State& state, const Life& life, const std::vector<int>& years) {
  heye::bench::Raw raw(life.dir() / "life.db");
  for (auto _ : state)
    for (int year : years) benchmark::DoNotOptimize(bareYear(raw, year));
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

int denserYear() {
  const int year = store::toLocal(store::nowMs()).year;
  return reviews::reviewStats("year", store::fromLocal(year, 6, 1))["total"].get<int64_t>() >=
                 reviews::reviewStats("year", store::fromLocal(year - 1, 6, 1))["total"].get<int64_t>()
             ? year
             : year - 1;
}

void BM_Bare_ReviewStats_YearOf100k(benchmark::State& state) {
  const Life& life = use(1);
  runBare(state, life, {denserYear()});
}
BENCHMARK(BM_Bare_ReviewStats_YearOf100k)->Unit(benchmark::kMillisecond);

// Ten years of 100 000 entries, a yearly review for each: the year in pixels across the decade.
void BM_ReviewStats_TenYears(benchmark::State& state) {
  use(10);
  const int year = store::toLocal(store::nowMs()).year;
  for (auto _ : state)
    for (int y = year - 9; y <= year; ++y)
      benchmark::DoNotOptimize(reviews::reviewStats("year", store::fromLocal(y, 6, 1)));
}
BENCHMARK(BM_ReviewStats_TenYears)->Unit(benchmark::kMillisecond);

void BM_Bare_ReviewStats_TenYears(benchmark::State& state) {
  const Life& life = use(10);
  const int year = store::toLocal(store::nowMs()).year;
  std::vector<int> years;
  for (int y = year - 9; y <= year; ++y) years.push_back(y);
  runBare(state, life, years);
}
BENCHMARK(BM_Bare_ReviewStats_TenYears)->Unit(benchmark::kMillisecond);

// The year in pixels across the decade as the panel reads it: one grouped query for all ten years.
void BM_MoodYears_TenYears(benchmark::State& state) {
  use(10);
  for (auto _ : state) benchmark::DoNotOptimize(reviews::moodYears(store::nowMs(), 10));
}
BENCHMARK(BM_MoodYears_TenYears)->Unit(benchmark::kMillisecond);

void BM_Bare_MoodYears_TenYears(benchmark::State& state) {
  const Life& life = use(10);
  heye::bench::Raw raw(life.dir() / "life.db");
  const int year = store::toLocal(store::nowMs()).year;
  sqlite3_stmt* stmt = raw.prepare(
      "SELECT day_key, AVG(mood) AS mood FROM entries WHERE deleted_at IS NULL AND is_private = 0 AND mood "
      "IS NOT NULL AND occurred_at >= ? AND occurred_at < ? GROUP BY day_key ORDER BY day_key");
  for (auto _ : state) {
    sqlite3_bind_int64(stmt, 1, store::fromLocal(year - 9, 1, 1));
    sqlite3_bind_int64(stmt, 2, store::fromLocal(year + 1, 1, 1));
    benchmark::DoNotOptimize(raw.drain(stmt));
  }
}
BENCHMARK(BM_Bare_MoodYears_TenYears)->Unit(benchmark::kMillisecond);

}  // namespace
