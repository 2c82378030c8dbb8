// Merge sync's rows, each beside a baseline measured in the same run:
//
//   BM_CollectOneEdit            collectOutgoing (and acknowledgeSent) of one edited entry in a 100 000-entry
//                                journal; its _BareSql reads that row on a bare connection
//   BM_ApplyBatch                applyBatch of 5 000 entry rows into a fresh profile; its _BareSql inserts
//                                the same rows with one prepared statement in one transaction
//   BM_CreateEntry, BM_SaveDiary the writes with the outbox's triggers, beside _NoOutbox: the same writes on
//   a
//                                profile whose sync triggers were dropped
//
// HEYE_BENCH_PROFILE=DIR takes the journal from a copy of that profile instead of seeding one.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "bench/bare_sql.h"
#include "core/records/entries.h"
#include "core/records/seed.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/paths.h"
#include "core/sync/changeset.h"

namespace {

namespace fs = std::filesystem;
using heye::Json;
namespace records = heye::records;
namespace store = heye::store;
namespace sync = heye::sync;

std::shared_ptr<store::DatabasePort> useProfile(const fs::path& dir) {
  store::closeDatabase();
  store::usePaths(store::profilePaths(dir));
  return store::openDatabase();
}

// The seeded journal, everything in it already sent.
struct Journal {
  fs::path dir = heye::bench::makeTempDir();
  std::string entryId;
  std::string batch;  // 5 000 of its entry rows

  Journal() {
    if (const char* given = std::getenv("HEYE_BENCH_PROFILE"); given && *given) {
      fs::copy_file(fs::path(given) / "life.db", dir / "life.db");
      useProfile(dir);
    } else {
      useProfile(dir);
      records::SeedOptions options;
      options.entries = 100000;
      records::seedLife(options);
    }
    auto db = store::openDatabase();
    sync::acknowledgeSent(*db, INT64_MAX);
    entryId = db->select("SELECT id FROM entries WHERE kind = 'note' LIMIT 1")[0]["id"];
    sync::collectAll(
        *db,
        [&](sync::OutgoingBatch b) {
          if (batch.empty()) batch = std::move(b.json);
        },
        5000);
  }
};

Journal& journal() {
  static Journal j;
  return j;
}

void BM_CollectOneEdit(benchmark::State& state) {
  auto db = useProfile(journal().dir);
  int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    records::updateEntry(journal().entryId, Json{{"content", "改了第 " + std::to_string(++n) + " 次"}});
    state.ResumeTiming();
    const sync::OutgoingBatch out = sync::collectOutgoing(*db);
    if (out.rows != 1) state.SkipWithError("not one row");
    sync::acknowledgeSent(*db, out.upToSeq);
    benchmark::DoNotOptimize(out.json.size());
  }
}
BENCHMARK(BM_CollectOneEdit)->Unit(benchmark::kMicrosecond);

void BM_CollectOneEdit_BareSql(benchmark::State& state) {
  heye::bench::Raw raw(journal().dir / "life.db");
  sqlite3_stmt* s = raw.prepare("SELECT * FROM entries WHERE id = ?");
  for (auto _ : state) {
    heye::bench::bindText(s, 1, journal().entryId);
    benchmark::DoNotOptimize(raw.drain(s));
  }
}
BENCHMARK(BM_CollectOneEdit_BareSql)->Unit(benchmark::kMicrosecond);

void BM_ApplyBatch(benchmark::State& state) {
  // The journal is seeded before the clock runs: run alone, this is its first user.
  const std::string& batch = journal().batch;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = heye::bench::makeTempDir();
    auto db = useProfile(dir);
    state.ResumeTiming();
    const sync::ApplyResult r = sync::applyBatch(*db, batch);
    state.PauseTiming();
    if (r.applied != 5000) state.SkipWithError("not 5 000 rows");
    db.reset();
    store::closeDatabase();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_ApplyBatch)->Unit(benchmark::kMillisecond);

void BM_ApplyBatch_BareSql(benchmark::State& state) {
  const Json rows = Json::parse(journal().batch)["rows"];
  std::string names, marks;
  for (const auto& [column, value] : rows[0]["r"].items()) {
    names += (names.empty() ? "" : ", ") + column;
    marks += marks.empty() ? "?" : ", ?";
  }
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = heye::bench::makeTempDir();
    useProfile(dir);
    store::closeDatabase();
    {
      heye::bench::Raw raw(dir / "life.db");
      state.ResumeTiming();
      sqlite3_exec(raw.db(), "BEGIN", nullptr, nullptr, nullptr);
      sqlite3_stmt* s = raw.prepare("INSERT INTO entries (" + names + ") VALUES (" + marks + ")");
      for (const auto& row : rows) {
        int i = 1;
        for (const auto& [column, value] : row["r"].items()) {
          if (value.is_string())
            heye::bench::bindText(s, i, value.get<std::string>());
          else if (value.is_number_integer())
            sqlite3_bind_int64(s, i, value.get<int64_t>());
          else if (value.is_number())
            sqlite3_bind_double(s, i, value.get<double>());
          else
            sqlite3_bind_null(s, i);
          ++i;
        }
        sqlite3_step(s);
        sqlite3_reset(s);
      }
      sqlite3_exec(raw.db(), "COMMIT", nullptr, nullptr, nullptr);
      state.PauseTiming();
    }
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 5000);
}
BENCHMARK(BM_ApplyBatch_BareSql)->Unit(benchmark::kMillisecond);

// A fresh profile, with or without the outbox's triggers.
fs::path writesProfile(bool outbox) {
  const fs::path dir = heye::bench::makeTempDir();
  auto db = useProfile(dir);
  if (!outbox)
    for (const auto& t : db->select(
             "SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'sync!_%' ESCAPE '!'"))
      db->exec("DROP TRIGGER \"" + t["name"].get<std::string>() + "\"");
  return dir;
}

void createEntries(benchmark::State& state, bool outbox) {
  const fs::path dir = writesProfile(outbox);
  int64_t n = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        records::createEntry(Json{{"kind", "moment"}, {"content", "随手记 " + std::to_string(++n)}}));
  store::closeDatabase();
  fs::remove_all(dir);
}
void BM_CreateEntry(benchmark::State& state) {
  createEntries(state, true);
}
void BM_CreateEntry_NoOutbox(benchmark::State& state) {
  createEntries(state, false);
}
BENCHMARK(BM_CreateEntry)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateEntry_NoOutbox)->Unit(benchmark::kMicrosecond);

void saveDiaries(benchmark::State& state, bool outbox) {
  const fs::path dir = writesProfile(outbox);
  int64_t n = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(
        records::saveDiary("2026-05-29", Json{{"content", "今天写到第 " + std::to_string(++n) + " 句"}}));
  store::closeDatabase();
  fs::remove_all(dir);
}
void BM_SaveDiary(benchmark::State& state) {
  saveDiaries(state, true);
}
void BM_SaveDiary_NoOutbox(benchmark::State& state) {
  saveDiaries(state, false);
}
BENCHMARK(BM_SaveDiary)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveDiary_NoOutbox)->Unit(benchmark::kMicrosecond);

}  // namespace
