/*
 * Checks the layout of the journal database: what a first opening creates, which rules and
 * triggers then hold, and when a later opening repeats the work. Tests on the fixture start from a
 * freshly opened database, drive it with plain SQL and read it back through scalar() and
 * counter(). The others make their own profile, since they must fill life.db or set the clock
 * before openDatabase runs. Calling migrateDatabase repeats the layout work on an open connection,
 * while closeDatabase followed by openDatabase shows whether the stamp lets that work be skipped.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/store/database.h"
#include "core/store/schema.h"
#include "support/profile.h"

namespace heye::store {
namespace {

// Takes the first column of the first row, so the query should select a single integer column.
// With no rows, at(0) throws and the test fails there instead of comparing a made-up value.
int64_t scalar(DatabasePort& db, const std::string& sql, const Json& params = Json::array()) {
  return db.select(sql, params).at(0).begin().value().get<int64_t>();
}

int64_t counter(DatabasePort& db) {
  return scalar(db, "SELECT value FROM change_counter WHERE id = 1");
}

// The profile is declared before db because members are built in order: the temporary profile must
// be in place when openDatabase runs. Destruction goes the other way, so this handle is released
// before the profile goes.
class SchemaTest : public ::testing::Test {
 protected:
  testing::TempProfile profile;
  std::shared_ptr<DatabasePort> db = openDatabase();

  // Leaves title and content unset. A null deletedAt makes the row live, which is what the
  // one-per-day rule for diaries looks at.
  void insertEntry(const std::string& id, const std::string& kind, const std::string& day,
                   const Json& deletedAt = nullptr) {
    db->run(
        "INSERT INTO entries (id, kind, occurred_at, day_key, created_at, updated_at, deleted_at) "
        "VALUES (?, ?, 0, ?, 0, 0, ?)",
        Json::array({id, kind, day, deletedAt}));
  }
};

TEST_F(SchemaTest, FreshDatabaseHasTheWholeLayout) {
  // The full-text tables bring shadow tables of their own, and SQLite adds its internal ones; the
  // name filters leave both out, so only the layout's ordinary tables are counted. A table added
  // to the layout must raise this number.
  const int64_t tables = scalar(*db,
                                "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                "'entries_fts%' AND name NOT LIKE '%_trigram%' AND name NOT LIKE 'sqlite_%'");
  // The eighteen of the layout and the five of merge sync (outbox, clock, what arrived, what merges made,
  // the flag of a merge under way).
  EXPECT_EQ(tables, 23);
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'trg_%'"),
            45);
  EXPECT_EQ(
      scalar(*db, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'entries_fts_%'"),
      3);
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM sqlite_master WHERE name = 'entries_fts'"), 1);
  EXPECT_TRUE(db->hasFts());
  auto meta =
      db->select("SELECT key, value FROM meta WHERE key IN ('schema_version','search_mode') ORDER BY key");
  ASSERT_EQ(meta.size(), 2u);
  // Values in meta are text, hence the comparison with a string. Ordering by key puts
  // schema_version before search_mode.
  EXPECT_EQ(meta[0]["value"], "6");
  EXPECT_EQ(meta[1]["value"], "fts5");
  // Building the layout must not look like a user's change, so the counter still stands at zero.
  EXPECT_EQ(counter(*db), 0);
}

TEST_F(SchemaTest, CounterCountsRowChangesInSyncedTablesOnly) {
  insertEntry("e1", "moment", "2024-03-05");
  db->run("UPDATE entries SET title = 'x' WHERE id = 'e1'");
  db->run("DELETE FROM entries WHERE id = 'e1'");
  // One each for the insert, the update and the delete.
  EXPECT_EQ(counter(*db), 3);

  db->run("INSERT INTO meta (key, value, updated_at) VALUES ('theme', 'dark', 0)");
  db->run("INSERT INTO sync_log (id, kind, created_at) VALUES ('s1', 'push', 0)");
  EXPECT_EQ(counter(*db), 3);

  // One statement touching ten rows counts ten.
  for (int i = 0; i < 10; ++i)
    db->run("INSERT INTO tags (id, name, created_at, updated_at) VALUES (?, ?, 0, 0)",
            Json::array({"t" + std::to_string(i), "n" + std::to_string(i)}));
  db->run("UPDATE tags SET color = 'red'");
  // The 3 from before, 10 single inserts and 10 rows touched by the one update make 23.
  EXPECT_EQ(counter(*db), 23);
}

TEST_F(SchemaTest, OneLiveDiaryPerDayAndOneLiveTagPerName) {
  insertEntry("d1", "diary", "2024-03-05");
  EXPECT_THROW(insertEntry("d2", "diary", "2024-03-05"), SqlError);
  insertEntry("m1", "moment", "2024-03-05");  // other kinds are unconstrained
  // Marking d1 deleted keeps its row but takes it out of the uniqueness rule, so d3 may use the
  // same day.
  db->run("UPDATE entries SET deleted_at = 1 WHERE id = 'd1'");
  EXPECT_NO_THROW(insertEntry("d3", "diary", "2024-03-05"));

  db->run("INSERT INTO tags (id, name, created_at, updated_at) VALUES ('t1', '读书', 0, 0)");
  EXPECT_THROW(db->run("INSERT INTO tags (id, name, created_at, updated_at) VALUES ('t2', '读书', 0, 0)"),
               SqlError);
  db->run("UPDATE tags SET deleted_at = 1 WHERE id = 't1'");
  EXPECT_NO_THROW(db->run("INSERT INTO tags (id, name, created_at, updated_at) VALUES ('t3', '读书', 0, 0)"));
}

TEST_F(SchemaTest, CheckRulesRefuseUnknownValues) {
  EXPECT_THROW(insertEntry("x", "poem", "2024-03-05"), SqlError);
  // A known kind goes in, so the two refusals below come from status and source alone.
  insertEntry("e", "schedule", "2024-03-05");
  EXPECT_THROW(db->run("UPDATE entries SET status = 'later' WHERE id = 'e'"), SqlError);
  EXPECT_THROW(db->run("UPDATE entries SET source = 'robot' WHERE id = 'e'"), SqlError);
}

TEST_F(SchemaTest, FullTextIndexFollowsEntries) {
  insertEntry("e1", "note", "2024-03-05");
  db->run("UPDATE entries SET title = 'alpha beta' WHERE id = 'e1'");
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM entries_fts WHERE entries_fts MATCH 'beta'"), 1);
  // The update has to remove the old words from the index as well as add the new ones; otherwise
  // 'beta' would still match.
  db->run("UPDATE entries SET title = 'gamma' WHERE id = 'e1'");
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM entries_fts WHERE entries_fts MATCH 'beta'"), 0);
  db->run("DELETE FROM entries WHERE id = 'e1'");
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM entries_fts WHERE entries_fts MATCH 'gamma'"), 0);
}

TEST_F(SchemaTest, SecondOpeningChangesOnlyMeta) {
  insertEntry("e1", "moment", "2024-03-05");
  db->run("UPDATE entries SET title = '标题', content = '正文' WHERE id = 'e1'");
  const int64_t before = counter(*db);
  const Json rows = db->select("SELECT * FROM entries");
  // Includes the SQL text of each object, so a trigger or index recreated with different wording
  // shows up as well as one added or lost.
  const Json schema = db->select("SELECT type, name, sql FROM sqlite_master ORDER BY name");

  migrateDatabase(*db);
  EXPECT_EQ(counter(*db), before);
  EXPECT_EQ(db->select("SELECT * FROM entries"), rows);
  EXPECT_EQ(db->select("SELECT type, name, sql FROM sqlite_master ORDER BY name"), schema);
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM entries_fts WHERE entries_fts MATCH '标题'"), 1);
}

// Opening again leaves the search indexes as they are while they are in step with the entries; one that fell
// out of step (rows written while its triggers were missing) is rebuilt at the next opening.
TEST_F(SchemaTest, OpeningRebuildsSearchIndexesOnlyWhenOutOfStep) {
  const auto add = [&](const std::string& id, const std::string& content) {
    db->run(
        "INSERT INTO entries (id, kind, content, occurred_at, day_key, created_at, updated_at) "
        "VALUES (?, 'moment', ?, 0, '2024-03-05', 0, 0)",
        Json::array({id, content}));
  };
  add("e1", "我今天跑步");
  // Compares the stored index blocks themselves, because a needless rebuild would still give the
  // same search results.
  const Json words = db->select("SELECT * FROM entries_fts_data ORDER BY id");
  const Json runs = db->select("SELECT * FROM entries_content_trigram_data ORDER BY id");
  migrateDatabase(*db);
  EXPECT_EQ(db->select("SELECT * FROM entries_fts_data ORDER BY id"), words);
  EXPECT_EQ(db->select("SELECT * FROM entries_content_trigram_data ORDER BY id"), runs);

  // Without its insert triggers, e2 reaches entries but neither index, which is the out-of-step
  // state the next call must notice.
  db->exec("DROP TRIGGER entries_fts_ai; DROP TRIGGER entries_content_trigram_ai;");
  add("e2", "晚上散步");
  migrateDatabase(*db);
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM entries_fts WHERE entries_fts MATCH '晚上散步'"), 1);
  // A trigram index matches runs of three or more characters, so the search uses exactly three
  // from inside the text: '上散步' out of '晚上散步'. The double quotes make it one phrase.
  EXPECT_EQ(
      scalar(*db,
             "SELECT count(*) FROM entries_content_trigram WHERE entries_content_trigram MATCH '\"上散步\"'"),
      1);
  // The rebuild must cover the rows indexed earlier too, so e1 is still found.
  EXPECT_EQ(
      scalar(*db,
             "SELECT count(*) FROM entries_content_trigram WHERE entries_content_trigram MATCH '\"今天跑\"'"),
      1);
  // The triggers are back, so later rows are indexed as they come.
  add("e3", "周末爬山");
  EXPECT_EQ(
      scalar(*db,
             "SELECT count(*) FROM entries_content_trigram WHERE entries_content_trigram MATCH '\"末爬山\"'"),
      1);
}

// The lookups behind topping up a series, at every start, go through an index rather than every entry.
TEST_F(SchemaTest, SeriesLookupsUseAnIndex) {
  for (const char* sql :
       {"SELECT MAX(occurred_at) AS last FROM entries WHERE deleted_at IS NULL AND (series_id = ? OR id = ?)",
        "SELECT occurred_at FROM entries WHERE deleted_at IS NULL AND (series_id = ? OR id = ?)",
        "SELECT * FROM entries WHERE deleted_at IS NULL AND rrule IS NOT NULL AND kind = 'schedule'"}) {
    // The queries have either no placeholder or two; one with another number needs this line
    // changed.
    const int parameters = std::string(sql).find('?') == std::string::npos ? 0 : 2;
    const Json plan = db->select(std::string("EXPLAIN QUERY PLAN ") + sql,
                                 parameters ? Json::array({"m", "m"}) : Json::array());
    // SQLite reports a walk over the whole table as "SCAN entries" and an index lookup as
    // "SEARCH", so no step may contain the former.
    for (const Json& step : plan)
      EXPECT_EQ(step["detail"].get<std::string>().find("SCAN entries"), std::string::npos)
          << sql << ": " << plan;
  }
}

TEST(SchemaMigration, OldEntriesTableGainsSeriesColumns) {
  testing::TempProfile profile;
  {
    // Writes the old table straight into the file before openDatabase sees it. The block closes
    // this connection before the real opening.
    DatabasePort old(profile.dir() / "life.db");
    old.exec(
        "CREATE TABLE entries (id TEXT PRIMARY KEY, kind TEXT NOT NULL, title TEXT, content TEXT, "
        "content_json "
        "TEXT, occurred_at INTEGER NOT NULL, end_at INTEGER, all_day INTEGER NOT NULL DEFAULT 0, day_key "
        "TEXT NOT "
        "NULL, status TEXT NOT NULL DEFAULT 'none', mood INTEGER, energy INTEGER, weather TEXT, location "
        "TEXT, "
        "is_private INTEGER NOT NULL DEFAULT 0, book_id TEXT, source TEXT NOT NULL DEFAULT 'manual', "
        "created_at "
        "INTEGER NOT NULL, updated_at INTEGER NOT NULL, deleted_at INTEGER, device_id TEXT);"
        "INSERT INTO entries (id, kind, title, occurred_at, day_key, created_at, updated_at) "
        "VALUES ('old', 'note', '旧笔记', 0, '2023-01-01', 0, 0);");
  }
  auto db = openDatabase();
  std::vector<std::string> columns;
  for (const auto& c : db->select("PRAGMA table_info(entries)")) columns.push_back(c["name"]);
  // Guards the subtractions below, which would wrap round on a shorter list.
  ASSERT_GE(columns.size(), 3u);
  // Columns added to an existing table go to its end, so the three new ones come last, in the
  // order they were added.
  EXPECT_EQ(columns[columns.size() - 3], "rrule");
  EXPECT_EQ(columns[columns.size() - 2], "series_id");
  EXPECT_EQ(columns.back(), "conflict_of");
  // The old row was written before any index existed, so finding it proves that the migration
  // indexed existing rows.
  EXPECT_EQ(scalar(*db, "SELECT count(*) FROM entries_fts WHERE entries_fts MATCH '旧笔记'"), 1);
}

// An opening leaves the layout alone while it is the one the runner stamped; any change of the layout by
// any program, or a stamp of another version, sends the next opening through the whole runner again.
TEST(SchemaOpening, RunsTheRunnerOnlyWhenTheStampedLayoutChanged) {
  // One change made between two openings, and whether the second opening must run the whole runner
  // because of it.
  struct Case {
    const char* what;
    std::function<void(DatabasePort&)> between;
    bool runs;
  };
  // Rows alone leave the stamp valid. VACUUM changes no table, index or trigger definition, yet it
  // counts as a layout change here.
  const std::vector<Case> cases = {
      {"nothing", [](DatabasePort&) {}, false},
      {"rows written",
       [](DatabasePort& db) {
         db.run("INSERT INTO meta (key, value, updated_at) VALUES ('theme', 'dark', 0)");
       },
       false},
      {"a trigger dropped", [](DatabasePort& db) { db.exec("DROP TRIGGER trg_tags_ins"); }, true},
      {"an index of another program", [](DatabasePort& db) { db.exec("CREATE INDEX other ON tags(color)"); },
       true},
      {"the file vacuumed", [](DatabasePort& db) { db.exec("VACUUM"); }, true},
      {"a stamp of another version",
       [](DatabasePort& db) {
         // Swaps only the first two characters of the stamp and keeps the rest, so a stamp such as
         // '6/abc' would become '3/abc'. Only the version differs then.
         db.run("UPDATE meta SET value = '3/' || substr(value, 3) WHERE key = ?",
                Json::array({kLayoutStampKey}));
       },
       true},
      {"no stamp",
       [](DatabasePort& db) { db.run("DELETE FROM meta WHERE key = ?", Json::array({kLayoutStampKey})); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new profile for each case keeps one case's damage out of the next.
    testing::TempProfile profile;
    testing::setNow(1'000);
    c.between(*openDatabase());
    // Without closing, the next openDatabase would not be a new opening of the file.
    closeDatabase();

    testing::setNow(2'000);
    auto db = openDatabase();
    // The runner writes schema_version with the current time, so its updated_at tells which
    // opening wrote it last: 2000 if the second one ran the runner, 1000 if it skipped it.
    EXPECT_EQ(scalar(*db, "SELECT updated_at FROM meta WHERE key = 'schema_version'"),
              c.runs ? 2'000 : 1'000);
    EXPECT_TRUE(db->hasFts());
    EXPECT_TRUE(db->hasSubstringIndex());
    // Holds for every case, including the one that dropped trg_tags_ins: the count is back at 45
    // only if the runner restored it.
    EXPECT_EQ(scalar(*db, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'trg_%'"),
              45);
    EXPECT_TRUE(layoutCurrent(*db));
  }
}

TEST(SchemaFullText, WithoutAWorkingIndexSearchFallsBackAndWritesStillWork) {
  testing::TempProfile profile;
  {
    // A table of that name that is not a full-text index makes the index step fail, as a missing FTS5 would.
    DatabasePort plain(profile.dir() / "life.db");
    plain.exec("CREATE TABLE entries_fts (x)");
  }
  auto db = openDatabase();
  EXPECT_FALSE(db->hasFts());
  EXPECT_EQ(db->select("SELECT value FROM meta WHERE key = 'search_mode'")[0]["value"], "like");
  // No index trigger may remain, since it would fire on each write to entries and fail against the
  // plain table. The insert below confirms that writes go through.
  EXPECT_EQ(
      scalar(*db, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'entries_fts_%'"),
      0);
  EXPECT_NO_THROW(
      db->run("INSERT INTO entries (id, kind, occurred_at, day_key, created_at, updated_at) "
              "VALUES ('e', 'moment', 0, '2024-01-01', 0, 0)"));
  // Nothing stamped: the next opening tries the index again.
  EXPECT_FALSE(layoutCurrent(*db));
}

}  // namespace
}  // namespace heye::store
