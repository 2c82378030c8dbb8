// SQL that a hostile page sends through the SQL service: it may read and write rows, never reach native
// code, change the layout, damage the search indexes or hold the database for ever.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/api/command_table.h"
#include "core/api/requests.h"
#include "core/records/entries.h"
#include "core/store/page_sql.h"
#include "support/profile.h"

namespace heye::store {
namespace {

Json page(const char* command, const std::string& query) {
  return api::commands().dispatch(
      std::string("plugin:sql|") + command,
      Json{{"db", "sqlite:life.db"}, {"query", query}, {"values", Json::array()}});
}

int64_t liveEntries() {
  return openDatabase()->select("SELECT count(*) AS n FROM entries WHERE deleted_at IS NULL")[0]["n"];
}

// Lowers the budget for one test, so that an endless statement stops after a fixed number of steps
// whatever the machine's speed.
struct Budget {
  explicit Budget(PageSqlBudget b) : saved(pageSqlBudget()) { setPageSqlBudget(b); }
  ~Budget() { setPageSqlBudget(saved); }
  PageSqlBudget saved;
};

constexpr const char* kEndless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) ";

TEST(PageSql, HostileStatementsAreRefusedAndTheJournalKeepsWorking) {
  testing::TempProfile profile;
  for (int i = 0; i < 3; ++i)
    records::createEntry({{"kind", "moment"}, {"content", "第" + std::to_string(i) + "条"}});
  struct Case {
    const char* command;
    const char* query;
  };
  const Case cases[] = {
      // native addresses in and out of the FTS3 tokenizer registry
      {"select", "SELECT fts3_tokenizer('simple')"},
      {"select", "SELECT fts3_tokenizer('mine', X'4141414141414141')"},
      {"execute", "CREATE VIRTUAL TABLE t USING fts3(tokenize=simple)"},
      // the search indexes, their shadow tables and SQLite's own tables
      {"execute", "UPDATE entries_fts_data SET block = X'00'"},
      {"execute", "DELETE FROM entries_fts_idx"},
      {"execute", "INSERT INTO entries_fts(entries_fts) VALUES ('delete-all')"},
      {"execute", "INSERT INTO entries_fts(rowid, title, content) VALUES (999, 'x', 'y')"},
      {"execute", "DELETE FROM entries_content_trigram_data"},
      {"execute", "INSERT INTO entries_title_trigram(entries_title_trigram) VALUES ('delete-all')"},
      {"execute", "UPDATE sqlite_master SET sql = '' WHERE name = 'entries'"},
      // the layout
      {"execute",
       "CREATE TRIGGER keep_one AFTER INSERT ON entries BEGIN DELETE FROM entries WHERE id != new.id; END"},
      {"execute", "CREATE TEMP TRIGGER keep_one AFTER INSERT ON main.entries BEGIN DELETE FROM entries; END"},
      {"execute", "CREATE VIEW v AS SELECT * FROM entries"},
      {"execute", "CREATE TABLE scratch (x)"},
      {"execute", "CREATE TEMP TABLE scratch (x)"},
      {"execute", "CREATE INDEX slow ON entries(content)"},
      {"execute", "DROP TRIGGER entries_live_count_ai"},
      {"execute", "DROP INDEX uniq_diary_per_day"},
      {"execute", "DROP TABLE entries_fts"},
      {"execute", "ALTER TABLE entries RENAME TO gone"},
      {"execute", "ALTER TABLE entries ADD COLUMN extra TEXT"},
      {"execute", "PRAGMA writable_schema = ON"},
      {"select", "SELECT load_extension('/tmp/x.so')"},
  };
  for (const Case& c : cases) {
    const Json answer = page(c.command, c.query);
    EXPECT_EQ(answer["ok"], false) << c.query << " -> " << answer.dump();
  }

  // The journal is as it was and keeps taking writes, in this process and the next opening.
  const Json objects =
      page("select",
           "SELECT count(*) AS n FROM sqlite_master WHERE name IN ('keep_one','v','scratch','slow','gone')");
  EXPECT_EQ(objects["result"][0]["n"], 0);
  records::createEntry({{"kind", "moment"}, {"content", "之后写的"}});
  EXPECT_EQ(liveEntries(), 4);
  EXPECT_EQ(records::countEntries(), 4);
  closeDatabase();
  records::createEntry({{"kind", "moment"}, {"content", "重新打开后写的"}});
  EXPECT_EQ(liveEntries(), 5);
  EXPECT_EQ(page("select", "PRAGMA integrity_check")["result"], Json::parse(R"([{"integrity_check":"ok"}])"));
}

TEST(PageSql, RowsStayThePagesToReadAndWrite) {
  testing::TempProfile profile;
  records::createEntry({{"kind", "moment"}, {"content", "原来的话"}});
  // A write of entries reaches the search indexes through the layout's own triggers.
  EXPECT_EQ(page("execute", "UPDATE entries SET content = '改过的话'")["ok"], true);
  const Json found =
      page("select", "SELECT count(*) AS n FROM entries_fts WHERE entries_fts MATCH '改过的话'");
  EXPECT_EQ(found["result"][0]["n"], 1) << found.dump();
  // A script of several statements, with a semicolon inside a text.
  const Json script = page("execute",
                           "INSERT INTO meta(key, value, updated_at) VALUES ('a', 'x;y', 1); "
                           "INSERT INTO meta(key, value, updated_at) VALUES ('b', 'z', 1);");
  ASSERT_EQ(script["ok"], true) << script.dump();
  EXPECT_EQ(page("select", "SELECT value FROM meta WHERE key IN ('a','b') ORDER BY key")["result"],
            Json::parse(R"([{"value":"x;y"},{"value":"z"}])"));
  EXPECT_EQ(page("select", "PRAGMA table_info(entries)")["ok"], true);
}

TEST(PageSql, AnEndlessStatementStopsAtItsBudgetAndFreesTheWriter) {
  testing::TempProfile profile;
  Budget budget({.timeMs = 600'000, .steps = 2'000'000});
  const struct {
    const char* command;
    std::string query;
  } cases[] = {
      {"select", std::string(kEndless) + "SELECT count(*) FROM c"},
      {"execute",
       std::string(kEndless) + "INSERT INTO meta(key, value, updated_at) SELECT 'k' || x, x, 1 FROM c"},
  };
  for (const auto& c : cases) {
    const Json answer = page(c.command, c.query);
    ASSERT_EQ(answer["ok"], false) << c.query;
    EXPECT_EQ(answer["error"]["kind"], "timeout") << answer.dump();
  }
  // Nothing of the stopped write stays, and the core writes at once.
  EXPECT_TRUE(openDatabase()->select("SELECT 1 FROM meta WHERE key = 'k1'").empty());
  records::createEntry({{"kind", "moment"}, {"content", "之后"}});
  EXPECT_EQ(liveEntries(), 1);
}

TEST(PageSql, CancelRequestStopsARunningStatement) {
  testing::TempProfile profile;
  Budget budget({.timeMs = 600'000, .steps = int64_t{1} << 60});
  Json answer;
  std::atomic<bool> done = false;
  std::thread running([&] {
    answer = api::dispatchRequest(api::commands(), "plugin:sql|select",
                                  Json{{"db", "sqlite:life.db"},
                                       {"query", std::string(kEndless) + "SELECT count(*) FROM c"},
                                       {"values", Json::array()},
                                       {"requestId", "endless"}}
                                      .dump(),
                                  nullptr);
    done = true;
  });
  bool stopped = false;
  while (!done && !stopped) {
    stopped = api::cancelRequest("endless");
    std::this_thread::yield();
  }
  running.join();
  ASSERT_EQ(answer["ok"], false) << answer.dump();
  EXPECT_EQ(answer["error"]["kind"], "cancelled") << answer.dump();
}

}  // namespace
}  // namespace heye::store
