// The assistant's own cost per question on a life's worth of records (100 000 entries, seeded once per
// run): the context and each tool as the model would call it, without the network, each beside the bare
// SQLite statements it runs on a second connection to the same file (for the tools built on search: beside
// the search operation). The difference is what the agent adds: the settings read (read scope), JSON
// rows, privacy filtering, masking, the figures and the compact result text.
//
// Also the stop, while an answer streams from the fake provider on 127.0.0.1: from raising the stop signal
// to chatComplete returning, and from the page's cancelRequest to its runAgent call answering "aborted".
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "bench/bare_sql.h"
#include "core/ai/client.h"
#include "core/ai/context.h"
#include "core/ai/settings.h"
#include "core/ai/tools.h"
#include "core/api/command_table.h"
#include "core/api/requests.h"
#include "core/goals/goals.h"
#include "core/records/entries.h"
#include "core/records/search.h"
#include "core/records/seed.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "core/store/paths.h"
#include "support/fake_provider.h"

namespace {

using heye::Json;
namespace ai = heye::ai;
namespace bench = heye::bench;
namespace goals = heye::goals;
namespace records = heye::records;
namespace store = heye::store;
using bench::bindText;
using bench::Raw;

#define COLUMNS HEYE_BENCH_COLUMNS
// A macro and not a constant, so that the list joins the neighbouring string literals into one
// statement at compile time.
#define GOAL_COLUMNS                                                                                      \
  "id, title, why, category, start_at, target_at, metric, target_value, current_value, cadence, status, " \
  "created_at, updated_at, deleted_at, device_id"

constexpr const char* kWord = "读书";  // the full-text index answers it

// The fixture shared by the benchmarks here: a seeded profile in a temporary directory, the
// store's own connection to it, a bare second connection (`raw`) and a local provider that plays
// scripted answers. Building it is the expensive part, which is why there is one per process.
struct Life {
  std::filesystem::path dir;
  std::unique_ptr<Raw> raw;
  std::unique_ptr<heye::testing::FakeProvider> provider;
  // Taken once while seeding, so the tools and their bare counterparts ask for the same days and
  // the same diary.
  std::string today, monthAgo, yearAgo, diaryId;
  std::vector<std::string> goalIds, monthDiaries;

  // The order matters: the paths must point at the temporary directory before anything is seeded,
  // the provider must exist before its address goes into the settings, and `raw` comes last
  // because it opens the file without the create flag, so life.db has to be there already.
  Life() {
    dir = bench::makeTempDir();
    store::usePaths(store::profilePaths(dir));
    records::SeedOptions options;
    options.entries = 100000;
    records::seedLife(options);
    today = store::todayKey();
    monthAgo = store::shiftDayKey(today, -30);
    yearAgo = store::shiftDayKey(today, -365);
    diaryId = records::getDiary(today)["id"];

    // A few goals with check-ins, and one person linked to thirty records.
    for (const char* title : {"每周跑三次", "读完二十本书", "早睡", "学日语", "存钱"}) {
      goals::NewGoal goal;
      goal.title = title;
      goal.targetValue = 20;
      const std::string id = goals::createGoal(goal)["id"];
      // d runs 3, 6, ... 39, so each goal gets 13 check-ins of 1, the latest three days ago.
      for (int d = 3; d < 40; d += 3) goals::checkinGoal(id, 1, store::shiftDayKey(today, -d));
      goalIds.push_back(id);
    }
    auto db = store::openDatabase();
    // Written straight to the table with a fixed id, so the links below can name 'p1'. The name
    // contains 读书会, the word that recall_about and its bare counterpart look for.
    db->run(
        "INSERT INTO entities (id, type, name, created_at, updated_at, device_id)"
        " VALUES ('p1', 'person', '读书会的老张', 0, 0, 'bench')");
    const Json some = records::listTimeline({std::nullopt, {}, 30});
    for (const Json& e : some)
      db->run(
          "INSERT INTO entry_entities (entry_id, entity_id, created_at, updated_at, device_id)"
          " VALUES (?, 'p1', 0, 0, 'bench')",
          Json::array({e["id"]}));

    // The diaries with text of the last month, oldest first (draft_review reads their tags).
    for (const Json& e : records::listInRange(store::parseDayKey(monthAgo), store::nowMs() + store::DAY_MS))
      if (e["kind"] == "diary" && e["is_private"] == 0 && e["content"].is_string() &&
          !e["content"].get<std::string>().empty() && monthDiaries.size() < 60)
        monthDiaries.push_back(e["id"]);

    // The saved key and base URL send chatComplete to this provider, so the streaming benchmarks
    // need no outside network.
    provider = std::make_unique<heye::testing::FakeProvider>();
    ai::AiSettingsUpdate update;
    update.apiKey = std::optional<std::string>("sk-bench");
    update.baseUrl = std::optional<std::string>(provider->baseUrl());
    ai::saveAiSettings(update);
    raw = std::make_unique<Raw>(dir / "life.db");
  }
  // Closes things in reverse: `raw` finalizes its cached statements and lets go of the file, then
  // the provider goes, then the store's connection, and only then is the directory deleted. The
  // error_code overload keeps a failed delete from throwing out of a destructor.
  ~Life() {
    raw.reset();
    provider.reset();
    store::closeDatabase();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Seeds on the first call, not at program start, so listing the benchmarks costs nothing. Each
// benchmark calls it before its timed loop, which keeps the seeding out of the figures.
Life& life() {
  static Life instance;
  return instance;
}

// ---- The statements the agent runs, bare.

void settingsRead(Raw& r) {
  // Raw caches statements by their text, so only the first call compiles this one; later calls
  // bind, step and reset it.
  sqlite3_stmt* s = r.prepare("SELECT value FROM meta WHERE key = ?");
  bindText(s, 1, "ai_config_v1");
  r.drain(s);
}

// Both ends are inclusive, so callers pass the last millisecond they want. The kinds filter
// (parameters 3 and 4) is never bound: unbound parameters are NULL, `? IS NULL` holds, and every
// kind passes. A limit of -1 means no limit in SQLite.
void rangeRows(Raw& r, int64_t from, int64_t to, bool newestFirst, int64_t limit) {
  sqlite3_stmt* s =
      r.prepare(newestFirst ? "SELECT " COLUMNS
                              " FROM entries WHERE deleted_at IS NULL AND occurred_at >= ?"
                              " AND occurred_at <= ? AND (? IS NULL OR kind IN (SELECT value FROM"
                              " json_each(?))) ORDER BY occurred_at DESC, created_at DESC LIMIT ?"
                            : "SELECT " COLUMNS
                              " FROM entries WHERE deleted_at IS NULL AND occurred_at >= ?"
                              " AND occurred_at <= ? AND (? IS NULL OR kind IN (SELECT value FROM"
                              " json_each(?))) ORDER BY occurred_at, created_at LIMIT ?");
  sqlite3_bind_int64(s, 1, from);
  sqlite3_bind_int64(s, 2, to);
  // Index 5, because the two unbound kind parameters take up 3 and 4.
  sqlite3_bind_int64(s, 5, limit);
  r.drain(s);
}

// Unlike rangeRows, the upper end is exclusive here, so range.to itself belongs to the next day.
// Schedules come with the all-day ones first, the whole day in order of time.
void day(Raw& r, const std::string& key, bool schedulesOnly) {
  const auto range = store::dayRange(key);
  sqlite3_stmt* s =
      r.prepare(schedulesOnly ? "SELECT " COLUMNS
                                " FROM entries WHERE occurred_at >= ? AND occurred_at < ? AND kind ="
                                " 'schedule' AND deleted_at IS NULL ORDER BY all_day DESC, occurred_at"
                              : "SELECT " COLUMNS
                                " FROM entries WHERE occurred_at >= ? AND occurred_at < ? AND"
                                " deleted_at IS NULL ORDER BY occurred_at, created_at");
  sqlite3_bind_int64(s, 1, range.from);
  sqlite3_bind_int64(s, 2, range.to);
  r.drain(s);
}

// A tag counts only if neither the link nor the tag itself is marked deleted; rowid order gives
// the links as they were inserted.
void entryTags(Raw& r, const std::string& id) {
  sqlite3_stmt* s = r.prepare(
      "SELECT t.id, t.name, t.color FROM entry_tags et JOIN tags t ON t.id = et.tag_id"
      " WHERE et.entry_id = ? AND et.deleted_at IS NULL AND t.deleted_at IS NULL ORDER BY et.rowid");
  bindText(s, 1, id);
  r.drain(s);
}

// One statement for the goals, then one per goal for its latest check-in. Without activeOnly both
// status parameters stay NULL and goals of every status are read.
void goalsWithLastCheckin(Raw& r, const Life& l, bool activeOnly) {
  sqlite3_stmt* s =
      r.prepare("SELECT " GOAL_COLUMNS
                " FROM goals WHERE deleted_at IS NULL AND (? IS NULL OR status = ?) ORDER BY CASE"
                " status WHEN 'active' THEN 0 WHEN 'paused' THEN 1 WHEN 'done' THEN 2 ELSE 3 END,"
                " created_at DESC, rowid DESC");
  if (activeOnly) {
    bindText(s, 1, "active");
    bindText(s, 2, "active");
  }
  r.drain(s);
  // Walks the ids kept by Life, because drain returns only a sum and not the rows it stepped over.
  // With five goals that makes six statements a call.
  for (const auto& id : l.goalIds) {
    s = r.prepare("SELECT MAX(date) AS last FROM goal_checkins WHERE goal_id = ? AND deleted_at IS NULL");
    bindText(s, 1, id);
    r.drain(s);
  }
}

int64_t startOf(const std::string& key) {
  return store::parseDayKey(key);
}
// One millisecond before the next day begins, to suit the inclusive upper end of rangeRows. Going
// through the next day's key avoids assuming that a day lasts 24 hours, which fails when the
// clocks change.
int64_t endOf(const std::string& key) {
  return store::parseDayKey(store::shiftDayKey(key, 1)) - 1;
}

// ---- The context.

void BM_Context(benchmark::State& state) {
  life();
  size_t size = 0;
  for (auto _ : state) size = ai::buildContext().size();
  // The length of the last context built, reported beside the time so that a change in speed can
  // be told from a change in output.
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_Context)->Unit(benchmark::kMillisecond);

// Runs the reads one after another on the second connection: settings, today's schedules, today's
// diary, the recent day keys, the newest entries, the active goals and the total count. The rows
// are stepped and dropped; no text is built from them.
void BM_Context_BareSql(benchmark::State& state) {
  Life& l = life();
  Raw& r = *l.raw;
  for (auto _ : state) {
    settingsRead(r);
    day(r, l.today, true);
    sqlite3_stmt* s =
        r.prepare("SELECT " COLUMNS
                  " FROM entries WHERE kind = 'diary' AND day_key = ? AND deleted_at IS NULL LIMIT 1");
    bindText(s, 1, l.today);
    r.drain(s);
    s = r.prepare(
        "SELECT DISTINCT day_key FROM entries WHERE deleted_at IS NULL ORDER BY day_key DESC LIMIT ?");
    sqlite3_bind_int64(s, 1, 400);
    r.drain(s);
    // Leaves out today's diary, which was already read above. The first parameter only switches
    // the filter on, so any non-NULL text would do there; the second is the day compared. Three
    // rows are read.
    s = r.prepare(
        "SELECT " COLUMNS
        " FROM entries WHERE deleted_at IS NULL AND (? IS NULL OR NOT (kind = 'diary' AND day_key = ?))"
        " ORDER BY created_at DESC LIMIT ?");
    bindText(s, 1, l.today);
    bindText(s, 2, l.today);
    sqlite3_bind_int64(s, 3, 3);
    r.drain(s);
    goalsWithLastCheckin(r, l, true);
    s = r.prepare("SELECT COUNT(*) AS n FROM entries WHERE deleted_at IS NULL");
    benchmark::DoNotOptimize(r.drain(s));
  }
}
BENCHMARK(BM_Context_BareSql)->Unit(benchmark::kMillisecond);

// ---- Each tool, through runTool as the model calls it.

void BM_Tool(benchmark::State& state, const char* name, std::function<Json(const Life&)> args) {
  // The arguments are built and serialized once, outside the loop; runTool gets them as text each
  // time, so handling that text is part of the measured cost.
  const std::string text = args(life()).dump();
  size_t size = 0;
  for (auto _ : state) size = ai::runTool(name, text).size();
  state.counters["bytes"] = static_cast<double>(size);
}

// `args` is pasted into a lambda body, so it is evaluated when the benchmark runs and may use `l`;
// nothing is seeded at registration. Arguments with commas need their own parentheses, since
// braces do not stop the preprocessor from splitting at a comma.
#define TOOL_BENCH(label, tool, args)                                                  \
  BENCHMARK_CAPTURE(BM_Tool, label, tool, []([[maybe_unused]] const Life& l) -> Json { \
    return args;                                                                       \
  })->Unit(benchmark::kMicrosecond)

TOOL_BENCH(search_entries_keyword, "search_entries", (Json{{"query", kWord}}));
TOOL_BENCH(search_entries_no_keyword, "search_entries", Json::object());
TOOL_BENCH(get_day, "get_day", (Json{{"date", l.today}}));
TOOL_BENCH(get_entry, "get_entry", (Json{{"id", l.diaryId}}));
TOOL_BENCH(query_goals, "query_goals", Json::object());
TOOL_BENCH(summarize_period_month, "summarize_period", (Json{{"from", l.monthAgo}, {"to", l.today}}));
TOOL_BENCH(summarize_period_year, "summarize_period", (Json{{"from", l.yearAgo}, {"to", l.today}}));
TOOL_BENCH(find_patterns_frequency, "find_patterns", (Json{{"metric", "frequency"}}));
TOOL_BENCH(find_patterns_mood_180, "find_patterns", (Json{{"metric", "mood"}, {"period", 180}}));
TOOL_BENCH(find_patterns_keywords_180, "find_patterns", (Json{{"metric", "keywords"}, {"period", 180}}));
TOOL_BENCH(find_patterns_goals, "find_patterns", (Json{{"metric", "goals"}}));
TOOL_BENCH(recall_about, "recall_about", (Json{{"entity", "读书会"}}));
TOOL_BENCH(draft_review_month, "draft_review",
           (Json{{"type", "month"}, {"from", l.monthAgo}, {"to", l.today}}));

// The same statements, bare.

// Search has several statements and picks among them by the text; for the two tools built on it the floor
// is the search operation itself (bench_records sets that beside bare SQL).
void BM_Bare_search_entries_keyword(benchmark::State& state) {
  Life& l = life();
  // The tool is called with the word alone; here the window (30 days back through the end of
  // today) and the 20 hits are spelled out.
  records::SearchOptions options;
  options.from = startOf(l.monthAgo);
  options.to = endOf(l.today);
  options.limit = 20;
  for (auto _ : state) {
    settingsRead(*l.raw);
    // This goes through the store's own connection; only the settings read before it uses `raw`.
    benchmark::DoNotOptimize(records::searchEntries(kWord, options));
  }
}
void BM_Bare_search_entries_no_keyword(benchmark::State& state) {
  Life& l = life();
  for (auto _ : state) {
    settingsRead(*l.raw);
    rangeRows(*l.raw, startOf(l.monthAgo), endOf(l.today), true, 20);
  }
}
void BM_Bare_get_day(benchmark::State& state) {
  Life& l = life();
  for (auto _ : state) {
    settingsRead(*l.raw);
    // Two passes over the same day: first all its entries by time, then its schedules again in
    // their own order.
    day(*l.raw, l.today, false);
    day(*l.raw, l.today, true);
  }
}
void BM_Bare_get_entry(benchmark::State& state) {
  Life& l = life();
  Raw& r = *l.raw;
  for (auto _ : state) {
    settingsRead(r);
    sqlite3_stmt* s = r.prepare("SELECT " COLUMNS " FROM entries WHERE id = ? AND deleted_at IS NULL");
    bindText(s, 1, l.diaryId);
    r.drain(s);
    entryTags(r, l.diaryId);
  }
}
void BM_Bare_query_goals(benchmark::State& state) {
  Life& l = life();
  for (auto _ : state) goalsWithLastCheckin(*l.raw, l, false);
}
// From the key 30 days back through today, both included, so 31 days, oldest first and without a
// limit.
void BM_Bare_summarize_period_month(benchmark::State& state) {
  Life& l = life();
  for (auto _ : state) rangeRows(*l.raw, startOf(l.monthAgo), endOf(l.today), false, -1);
}
void BM_Bare_summarize_period_year(benchmark::State& state) {
  Life& l = life();
  for (auto _ : state) rangeRows(*l.raw, startOf(l.yearAgo), endOf(l.today), false, -1);
}
void BM_Bare_find_patterns_frequency(benchmark::State& state) {
  Life& l = life();
  // Read once before the loop, so that every iteration covers exactly the same range.
  const int64_t now = store::nowMs();
  for (auto _ : state)
    rangeRows(*l.raw, store::startOfDay(store::addDays(now, -13)), now + store::DAY_MS, false, -1);
}
// The floor for both 180-day rows, mood and keywords: -179 days plus today makes 180. In the same
// way the -13 of the frequency floor makes 14.
void BM_Bare_find_patterns_180(benchmark::State& state) {
  Life& l = life();
  const int64_t now = store::nowMs();
  for (auto _ : state) {
    settingsRead(*l.raw);
    rangeRows(*l.raw, store::startOfDay(store::addDays(now, -179)), now + store::DAY_MS, false, -1);
  }
}
void BM_Bare_find_patterns_goals(benchmark::State& state) {
  Life& l = life();
  for (auto _ : state) goalsWithLastCheckin(*l.raw, l, true);
}
void BM_Bare_recall_about(benchmark::State& state) {
  Life& l = life();
  Raw& r = *l.raw;
  for (auto _ : state) {
    // First half: entries linked to a matching entity. instr looks for the word literally, with no
    // wildcards, so 读书会 finds 读书会的老张. Of the thirty linked entries the private ones are dropped,
    // and at most 20 are returned.
    sqlite3_stmt* s = r.prepare(
        "SELECT id, kind, title, content, occurred_at, day_key, status, is_private FROM entries"
        " WHERE deleted_at IS NULL AND is_private = 0 AND id IN ("
        "   SELECT ee.entry_id FROM entry_entities ee JOIN entities en ON en.id = ee.entity_id"
        "   WHERE ee.deleted_at IS NULL AND en.deleted_at IS NULL AND instr(lower(en.name), lower(?)) > 0)"
        " ORDER BY occurred_at DESC LIMIT ?");
    bindText(s, 1, "读书会");
    sqlite3_bind_int64(s, 2, 20);
    r.drain(s);
    // Second half: an ordinary search for the same word, which also reaches entries that have no
    // link.
    records::SearchOptions options;
    options.limit = 30;
    benchmark::DoNotOptimize(records::searchEntries("读书会", options));
    settingsRead(r);
  }
}
void BM_Bare_draft_review_month(benchmark::State& state) {
  Life& l = life();
  for (auto _ : state) {
    rangeRows(*l.raw, startOf(l.monthAgo), endOf(l.today), false, -1);
    // One tag statement per diary; the list is capped at 60, so an iteration runs at most 62
    // statements.
    for (const auto& id : l.monthDiaries) entryTags(*l.raw, id);
    settingsRead(*l.raw);
  }
}
BENCHMARK(BM_Bare_search_entries_keyword)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bare_search_entries_no_keyword)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bare_get_day)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bare_get_entry)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bare_query_goals)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bare_summarize_period_month)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bare_summarize_period_year)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bare_find_patterns_frequency)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bare_find_patterns_180)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bare_find_patterns_goals)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bare_recall_about)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bare_draft_review_month)->Unit(benchmark::kMicrosecond);

// ---- Stop while an answer streams: from raising the signal to chatComplete returning "aborted".

void BM_StopWhileStreaming(benchmark::State& state) {
  Life& l = life();
  using Clock = std::chrono::steady_clock;
  for (auto _ : state) {
    // Queued before the call starts, one reply per iteration. Its 4000 slow pieces keep the answer
    // going well past the moment of the stop.
    l.provider->push(heye::testing::FakeReply::text(std::vector<std::string>(4000, "字")).slow(5));
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> streaming{false};
    // `ended` and `kind` need no lock: the calling thread writes them, and they are read only
    // after join.
    Clock::time_point ended;
    std::string kind;
    std::thread call([&] {
      ai::ChatOptions options;
      options.messages = Json::array({Json{{"role", "user"}, {"content", "慢慢说"}}});
      options.signal = stop;
      // The first piece proves that the answer is under way; the main thread waits for it before
      // raising the stop.
      options.onDelta = [&](const std::string&) { streaming = true; };
      try {
        ai::chatComplete(options);
      } catch (const ai::AiError& e) {
        // Stamped first thing in the handler, so the figure covers the unwinding out of
        // chatComplete but not the join. A call that finishes normally leaves `kind` empty and is
        // reported as an error below.
        ended = Clock::now();
        kind = e.kind();
      }
    });
    while (!streaming) std::this_thread::yield();
    // Taken before the signal is stored, so the whole reaction falls inside the interval.
    const auto raised = Clock::now();
    stop->store(true);
    call.join();
    if (kind != "aborted") state.SkipWithError("the call did not end as aborted");
    state.SetIterationTime(std::chrono::duration<double>(ended - raised).count());
  }
}
// Manual time counts only the interval from stop to return, leaving out thread start and the wait
// for the first piece. The iteration count is fixed because the library would otherwise pick it
// from those short intervals, while each round really takes much longer.
BENCHMARK(BM_StopWhileStreaming)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

// The same stop as the page makes it: runAgent with a requestId through the bridge's dispatcher, streaming
// ai.delta events; cancelRequest once the first piece has arrived.
void BM_CancelRequestWhileStreaming(benchmark::State& state) {
  Life& l = life();
  using Clock = std::chrono::steady_clock;
  // The flag is atomic because emit is called while the main thread is polling it. Events other
  // than ai.delta are ignored.
  struct Sink : heye::api::EventSink {
    std::atomic<bool> streaming{false};
    void emit(const std::string& name, const Json&) override {
      if (name == "ai.delta") streaming = true;
    }
  };
  int n = 0;
  for (auto _ : state) {
    l.provider->push(heye::testing::FakeReply::text(std::vector<std::string>(4000, "字")).slow(5));
    // A fresh id each round ("stop-1", "stop-2", ...), so a cancel can only mean the request of
    // its own iteration.
    const std::string id = "stop-" + std::to_string(++n);
    Sink sink;
    Json answer;
    Clock::time_point ended;
    std::thread call([&] {
      // The outcome comes back as data in the answer and not as an exception, so the clock is read
      // right after the return and the kind is checked after the join.
      answer = heye::api::dispatchRequest(heye::api::commands(), "runAgent",
                                          Json{{"userText", "慢慢说"}, {"requestId", id}}.dump(), &sink);
      ended = Clock::now();
    });
    while (!sink.streaming) std::this_thread::yield();
    const auto raised = Clock::now();
    // Sent from the main thread while runAgent is still inside the dispatcher on the other one.
    // The interval began just before, so it includes dispatching the cancel itself.
    heye::api::dispatchRequest(heye::api::commands(), "cancelRequest", Json{{"requestId", id}}.dump(),
                               nullptr);
    call.join();
    if (answer["ok"] != false || answer["error"]["kind"] != "aborted")
      state.SkipWithError("the answer did not end as aborted");
    state.SetIterationTime(std::chrono::duration<double>(ended - raised).count());
  }
}
BENCHMARK(BM_CancelRequestWhileStreaming)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
