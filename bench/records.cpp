// The records layer on a life's worth of records (100 000 entries, seeded once per run), each operation
// beside the bare SQLite statement(s) it runs on a second connection to the same file, so the difference
// is what the layer adds (argument checks, JSON rows, the port's lock and statement cache).
//
// HEYE_BENCH_PROFILE=DIR runs on a copy of that profile instead of seeding one (e.g. one made with
// `heye-cli --profile DIR seed --entries 300000`).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bare_sql.h"
#include "core/records/entries.h"
#include "core/records/search.h"
#include "core/records/seed.h"
#include "core/records/today.h"
#include "core/schedule/series.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "core/store/paths.h"
#include "core/store/schema.h"

namespace {

using heye::Json;
namespace records = heye::records;
namespace store = heye::store;
namespace bench = heye::bench;

using bench::bindText;
using bench::makeTempDir;
using bench::Raw;

#define COLUMNS HEYE_BENCH_COLUMNS

struct Life {
  std::filesystem::path dir;
  std::unique_ptr<Raw> raw;
  std::string today, monthFirst, monthLast, diaryId;
  Json seeded;

  Life() {
    dir = makeTempDir();
    if (const char* given = std::getenv("HEYE_BENCH_PROFILE"); given && *given) {
      std::filesystem::copy_file(std::filesystem::path(given) / "life.db", dir / "life.db");
      store::usePaths(store::profilePaths(dir));
    } else {
      store::usePaths(store::profilePaths(dir));
      records::SeedOptions options;
      options.entries = 100000;
      seeded = records::seedLife(options);
    }
    raw = std::make_unique<Raw>(dir / "life.db");
    today = store::todayKey();
    monthFirst = today.substr(0, 8) + "01";
    monthLast = today.substr(0, 8) + "31";
    diaryId = records::getDiary(today)["id"];
  }
  ~Life() {
    raw.reset();
    store::closeDatabase();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Life& life() {
  static Life instance;
  return instance;
}

// ---- Today figures: six statements behind seven figures.

void BM_TodayFigures(benchmark::State& state) {
  life();
  for (auto _ : state) benchmark::DoNotOptimize(records::todayFigures());
}
BENCHMARK(BM_TodayFigures)->Unit(benchmark::kMillisecond);

void BM_TodayFigures_BareSql(benchmark::State& state) {
  Life& l = life();
  const int64_t now = store::nowMs();
  for (auto _ : state) benchmark::DoNotOptimize(bench::todayFiguresBare(*l.raw, l.today, now));
}
BENCHMARK(BM_TodayFigures_BareSql)->Unit(benchmark::kMillisecond);

// ---- One timeline page (40 entries), from the top.

void BM_Timeline(benchmark::State& state) {
  life();
  for (auto _ : state) benchmark::DoNotOptimize(records::listTimeline());
}
BENCHMARK(BM_Timeline)->Unit(benchmark::kMicrosecond);

void BM_Timeline_BareSql(benchmark::State& state) {
  Raw& r = *life().raw;
  for (auto _ : state) {
    sqlite3_stmt* s = r.prepare("SELECT " COLUMNS
                                " FROM entries WHERE deleted_at IS NULL AND occurred_at < ?"
                                " AND (? IS NULL OR kind IN (SELECT value FROM json_each(?)))"
                                " ORDER BY occurred_at DESC, created_at DESC LIMIT ?");
    sqlite3_bind_int64(s, 1, INT64_MAX);
    sqlite3_bind_int64(s, 4, 40);
    benchmark::DoNotOptimize(r.drain(s));
  }
}
BENCHMARK(BM_Timeline_BareSql)->Unit(benchmark::kMicrosecond);

// ---- Search: every entry holding the text, full-text hits first. The seeded prose repeats a few dozen
// sentences, so most texts are common (a run through the newest entries answers them); texts that occur
// nowhere show the cost of asking the indexes alone.

void BM_Search(benchmark::State& state, const char* text) {
  life();
  size_t found = 0;
  for (auto _ : state) found = records::searchEntries(text).size();
  state.counters["rows"] = static_cast<double>(found);
}
BENCHMARK_CAPTURE(BM_Search, chars1_common, "天")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, chars1, "桂")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, chars1_rare, "薯")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, chars1_absent, "鲸")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, chars2_word_start, "今天")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, chars2, "桂花")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, chars2_rare, "红薯")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, chars2_absent, "鲸鱼")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, chars4, "桂花开了")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, chars4_rare, "路上买了")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, chars4_absent, "鲸鱼跃起")->Unit(benchmark::kMillisecond);

// The floor of a plain substring scan: every live entry's title and content compared with the text.
void BM_SearchScan_BareSql(benchmark::State& state, const char* text) {
  Raw& r = *life().raw;
  const std::string pattern = std::string("%") + text + "%";
  for (auto _ : state) {
    sqlite3_stmt* s =
        r.prepare("SELECT " COLUMNS
                  " FROM entries WHERE deleted_at IS NULL"
                  " AND (? IS NULL OR kind IN (SELECT value FROM json_each(?)))"
                  " AND occurred_at >= ? AND occurred_at <= ?"
                  " AND (title LIKE ? ESCAPE '\\' OR content LIKE ? ESCAPE '\\')"
                  " ORDER BY CASE WHEN title LIKE ? ESCAPE '\\' THEN 0 ELSE 1 END, occurred_at DESC LIMIT ?");
    sqlite3_bind_int64(s, 3, INT64_MIN);
    sqlite3_bind_int64(s, 4, INT64_MAX);
    for (int i = 5; i <= 7; ++i) bindText(s, i, pattern);
    sqlite3_bind_int64(s, 8, 60);
    benchmark::DoNotOptimize(r.drain(s));
  }
}
BENCHMARK_CAPTURE(BM_SearchScan_BareSql, chars2_rare, "红薯")->Unit(benchmark::kMillisecond);

// ---- Counts per day over one month (the calendar's dots).

void BM_CountByDayMonth(benchmark::State& state) {
  Life& l = life();
  for (auto _ : state) benchmark::DoNotOptimize(records::countByDay(l.monthFirst, l.monthLast));
}
BENCHMARK(BM_CountByDayMonth)->Unit(benchmark::kMicrosecond);

void BM_CountByDayMonth_BareSql(benchmark::State& state) {
  Life& l = life();
  Raw& r = *l.raw;
  for (auto _ : state) {
    sqlite3_stmt* s = r.prepare(
        "SELECT day_key, COUNT(*) AS n FROM entries WHERE day_key >= ? AND day_key <= ? AND deleted_at IS "
        "NULL"
        " GROUP BY day_key");
    bindText(s, 1, l.monthFirst);
    bindText(s, 2, l.monthLast);
    benchmark::DoNotOptimize(r.drain(s));
  }
}
BENCHMARK(BM_CountByDayMonth_BareSql)->Unit(benchmark::kMicrosecond);

// ---- Writes. Each one is a durable commit (synchronous=FULL), on both sides.

void BM_CreateEntry(benchmark::State& state) {
  life();
  const Json input = {{"kind", "moment"}, {"content", "基准测试写入的一条瞬间 #测试"}};
  std::vector<std::string> made;
  for (auto _ : state) made.push_back(records::createEntry(input)["id"]);
  // The rows would otherwise skew every read measured after this one.
  store::openDatabase()->run("DELETE FROM entries WHERE id IN (SELECT value FROM json_each(?))",
                             Json::array({Json(made).dump()}));
}
BENCHMARK(BM_CreateEntry)->Unit(benchmark::kMillisecond);

void BM_CreateEntry_BareSql(benchmark::State& state) {
  Raw& r = *life().raw;
  int64_t n = 0;
  for (auto _ : state) {
    sqlite3_stmt* s =
        r.prepare("INSERT INTO entries (" COLUMNS
                  ") VALUES (?,'moment',NULL,?,NULL,?,NULL,0,?,'none',NULL,NULL,NULL,NULL,0,NULL,"
                  "'manual',NULL,NULL,?,?,NULL,'bench')");
    const int64_t now = store::nowMs();
    bindText(s, 1, "bare-" + std::to_string(++n));
    bindText(s, 2, "基准测试写入的一条瞬间 #测试");
    sqlite3_bind_int64(s, 3, now);
    bindText(s, 4, store::dayKeyOf(now));
    sqlite3_bind_int64(s, 5, now);
    sqlite3_bind_int64(s, 6, now);
    if (sqlite3_step(s) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(r.db()));
    sqlite3_reset(s);
    // The new row is read back, as createEntry answers it.
    s = r.prepare("SELECT " COLUMNS " FROM entries WHERE id = ? AND deleted_at IS NULL");
    bindText(s, 1, "bare-" + std::to_string(n));
    benchmark::DoNotOptimize(r.drain(s));
  }
  sqlite3_exec(r.db(), "DELETE FROM entries WHERE device_id = 'bench'", nullptr, nullptr, nullptr);
}
BENCHMARK(BM_CreateEntry_BareSql)->Unit(benchmark::kMillisecond);

void BM_SaveDiary(benchmark::State& state) {
  Life& l = life();
  int n = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        records::saveDiary(l.today, {{"content", "今天的日记，第 " + std::to_string(++n) + " 次保存"}}));
}
BENCHMARK(BM_SaveDiary)->Unit(benchmark::kMillisecond);

// Pages one diary save adds to the write-ahead log: its frames are counted before and after each save (a
// reader elsewhere may keep the log from being emptied, so the count is the difference).
void BM_SaveDiaryWalPages(benchmark::State& state) {
  Life& l = life();
  Raw& r = *l.raw;
  int n = 0;
  double frames = 0;
  const auto logFrames = [&r] {
    int log = 0, copied = 0;
    sqlite3_wal_checkpoint_v2(r.db(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
    return log;
  };
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3_wal_checkpoint_v2(r.db(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    const int before = logFrames();
    state.ResumeTiming();
    records::saveDiary(l.today, {{"content", "今天的日记，第 " + std::to_string(++n) + " 次保存"}});
    state.PauseTiming();
    const int after = logFrames();
    frames += after >= before ? after - before : after;
    state.ResumeTiming();
  }
  state.counters["wal_pages"] = frames / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SaveDiaryWalPages)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SaveDiary_BareSql(benchmark::State& state) {
  Life& l = life();
  Raw& r = *l.raw;
  int n = 0;
  for (auto _ : state) {
    sqlite3_stmt* s =
        r.prepare("UPDATE entries SET content = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL");
    bindText(s, 1, "今天的日记，第 " + std::to_string(++n) + " 次保存");
    sqlite3_bind_int64(s, 2, store::nowMs());
    bindText(s, 3, l.diaryId);
    if (sqlite3_step(s) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(r.db()));
    sqlite3_reset(s);
  }
}
BENCHMARK(BM_SaveDiary_BareSql)->Unit(benchmark::kMillisecond);

// ---- Opening: the schema runner runs at every opening, full-text rebuild included.

void BM_OpenFreshProfile(benchmark::State& state) {
  Life& l = life();
  for (auto _ : state) {
    state.PauseTiming();
    const auto dir = makeTempDir();
    store::usePaths(store::profilePaths(dir));
    state.ResumeTiming();
    benchmark::DoNotOptimize(store::openDatabase());
    state.PauseTiming();
    store::closeDatabase();
    std::filesystem::remove_all(dir);
    state.ResumeTiming();
  }
  store::usePaths(store::profilePaths(l.dir));
}
BENCHMARK(BM_OpenFreshProfile)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Open100kProfile(benchmark::State& state) {
  life();
  for (auto _ : state) {
    store::closeDatabase();
    benchmark::DoNotOptimize(store::openDatabase());
  }
}
BENCHMARK(BM_Open100kProfile)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: a bare connection to the same file, schema read, no runner.
void BM_Open100kProfile_BareSql(benchmark::State& state) {
  Life& l = life();
  for (auto _ : state) {
    Raw raw(l.dir / "life.db");
    benchmark::DoNotOptimize(raw.drain(raw.prepare("SELECT COUNT(*) FROM sqlite_master")));
  }
}
BENCHMARK(BM_Open100kProfile_BareSql)->Unit(benchmark::kMillisecond)->Iterations(5);

// Only the full-text rebuild of the opening, on its own.
void BM_FullTextRebuild100k(benchmark::State& state) {
  life();
  auto db = store::openDatabase();
  for (auto _ : state) db->exec("INSERT INTO entries_fts(entries_fts) VALUES ('rebuild');");
}
BENCHMARK(BM_FullTextRebuild100k)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- Topping up repeating series, as every start does: five weekly series on the long history. Last, as it
// leaves its series behind.

void BM_ExtendSeries(benchmark::State& state) {
  life();
  static const bool made = [] {
    for (int i = 0; i < 5; ++i) {
      heye::schedule::ScheduleInput in;
      in.title = "每周例会 " + std::to_string(i);
      in.start = store::nowMs() - 90 * store::DAY_MS + i * 3'600'000;
      in.rrule = "FREQ=WEEKLY";
      heye::schedule::createSchedule(in);
    }
    return true;
  }();
  benchmark::DoNotOptimize(made);
  for (auto _ : state) benchmark::DoNotOptimize(heye::schedule::extendSeries());
}
BENCHMARK(BM_ExtendSeries)->Unit(benchmark::kMillisecond);

}  // namespace
