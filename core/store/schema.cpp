/*
 * Builds the SQLite layout or brings it up to date, and records in meta what it left. openLayout
 * compares the stored stamp with the file's present state: a match only sets the two search flags,
 * a mismatch runs migrateDatabase. That creates tables and change-counter triggers, adds absent
 * columns, builds the indexes needing them, prepares the outbox, search indexes and live count,
 * and deals with the stamp last. The order matters, because a layout change after the stamp would
 * make its schema cookie stale.
 */
#include "core/store/schema.h"

#include <iostream>

#include "core/store/clock.h"
#include "core/store/outbox.h"
#include "core/store/search_index.h"

namespace heye::store {
namespace {

// Synced tables carry these four bookkeeping columns.
#define BOOKKEEPING                  \
  "  created_at INTEGER NOT NULL,\n" \
  "  updated_at INTEGER NOT NULL,\n" \
  "  deleted_at INTEGER,\n"          \
  "  device_id TEXT"

// Each CREATE is guarded by IF NOT EXISTS, so running the script again leaves existing tables and
// rows alone. The same guard means a column added here does not reach a table that already exists;
// older files need an entry in kMigrations too. INSERT OR IGNORE keeps a counter value already
// there. The unique indexes on diary days and tag names cover only rows whose deleted_at is NULL,
// so a soft-deleted diary does not block a new one for the same day.
constexpr const char* kSchemaScript =
    "CREATE TABLE IF NOT EXISTS meta (\n"
    "  key TEXT PRIMARY KEY,\n"
    "  value TEXT,\n"
    "  updated_at INTEGER\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS change_counter (\n"
    "  id INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "  value INTEGER NOT NULL DEFAULT 0\n"
    ");\n"
    "INSERT OR IGNORE INTO change_counter (id, value) VALUES (1, 0);\n"
    "CREATE TABLE IF NOT EXISTS entries (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  kind TEXT NOT NULL CHECK (kind IN ('diary','schedule','note','moment')),\n"
    "  title TEXT,\n"
    "  content TEXT,\n"
    "  content_json TEXT,\n"
    "  occurred_at INTEGER NOT NULL,\n"
    "  end_at INTEGER,\n"
    "  all_day INTEGER NOT NULL DEFAULT 0,\n"
    "  day_key TEXT NOT NULL,\n"
    "  status TEXT NOT NULL DEFAULT 'none' CHECK (status IN ('none','todo','done','canceled')),\n"
    "  mood INTEGER,\n"
    "  energy INTEGER,\n"
    "  weather TEXT,\n"
    "  location TEXT,\n"
    "  is_private INTEGER NOT NULL DEFAULT 0,\n"
    "  book_id TEXT,\n"
    "  source TEXT NOT NULL DEFAULT 'manual' CHECK (source IN ('manual','ai','import','quick')),\n"
    "  rrule TEXT,\n"
    "  series_id TEXT,\n" BOOKKEEPING
    "\n);\n"
    "CREATE INDEX IF NOT EXISTS idx_entries_occurred ON entries(occurred_at DESC);\n"
    "CREATE INDEX IF NOT EXISTS idx_entries_day ON entries(day_key, occurred_at);\n"
    "CREATE INDEX IF NOT EXISTS idx_entries_kind ON entries(kind, occurred_at DESC);\n"
    "CREATE INDEX IF NOT EXISTS idx_entries_updated ON entries(updated_at);\n"
    "CREATE INDEX IF NOT EXISTS idx_entries_book ON entries(book_id);\n"
    // The Today figures read the newest created entries, the live count and the live day keys; without
    // these two each of those reads scans every row of a long history.
    "CREATE INDEX IF NOT EXISTS idx_entries_created ON entries(created_at);\n"
    "CREATE INDEX IF NOT EXISTS idx_entries_live_day ON entries(day_key) WHERE deleted_at IS NULL;\n"
    // Every save of a note resolves its [[titles]] to records by exact title; without this each save scans
    // every row.
    "CREATE INDEX IF NOT EXISTS idx_entries_live_title ON entries(title) WHERE deleted_at IS NULL;\n"
    "CREATE UNIQUE INDEX IF NOT EXISTS uniq_diary_per_day ON entries(day_key)"
    " WHERE kind = 'diary' AND deleted_at IS NULL;\n"
    "CREATE TABLE IF NOT EXISTS books (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  name TEXT NOT NULL,\n"
    "  kind TEXT NOT NULL DEFAULT 'mixed' CHECK (kind IN ('diary','note','mixed')),\n"
    "  color TEXT,\n"
    "  icon TEXT,\n"
    "  sort INTEGER NOT NULL DEFAULT 0,\n"
    "  archived INTEGER NOT NULL DEFAULT 0,\n" BOOKKEEPING
    "\n);\n"
    "CREATE TABLE IF NOT EXISTS tags (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  name TEXT NOT NULL,\n"
    "  color TEXT,\n" BOOKKEEPING
    "\n);\n"
    "CREATE UNIQUE INDEX IF NOT EXISTS uniq_tag_name ON tags(name) WHERE deleted_at IS NULL;\n"
    "CREATE TABLE IF NOT EXISTS entry_tags (\n"
    "  entry_id TEXT NOT NULL,\n"
    "  tag_id TEXT NOT NULL,\n" BOOKKEEPING
    ",\n  PRIMARY KEY (entry_id, tag_id)\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_entry_tags_tag ON entry_tags(tag_id);\n"
    "CREATE TABLE IF NOT EXISTS entry_links (\n"
    "  from_id TEXT NOT NULL,\n"
    "  to_id TEXT NOT NULL,\n"
    "  alias TEXT,\n" BOOKKEEPING
    ",\n  PRIMARY KEY (from_id, to_id)\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_links_to ON entry_links(to_id);\n"
    "CREATE TABLE IF NOT EXISTS entities (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  type TEXT NOT NULL CHECK (type IN ('person','place','project','thing')),\n"
    "  name TEXT NOT NULL,\n"
    "  aliases TEXT,\n"
    "  note TEXT,\n"
    "  meta_json TEXT,\n" BOOKKEEPING
    "\n);\n"
    "CREATE INDEX IF NOT EXISTS idx_entities_type ON entities(type, name);\n"
    "CREATE TABLE IF NOT EXISTS entry_entities (\n"
    "  entry_id TEXT NOT NULL,\n"
    "  entity_id TEXT NOT NULL,\n"
    "  role TEXT,\n" BOOKKEEPING
    ",\n  PRIMARY KEY (entry_id, entity_id)\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_entry_entities_entity ON entry_entities(entity_id);\n"
    "CREATE TABLE IF NOT EXISTS attachments (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  entry_id TEXT NOT NULL,\n"
    "  file_name TEXT NOT NULL,\n"
    "  mime TEXT,\n"
    "  size INTEGER,\n"
    "  local_path TEXT,\n"
    "  remote_key TEXT,\n"
    "  width INTEGER,\n"
    "  height INTEGER,\n" BOOKKEEPING
    "\n);\n"
    "CREATE INDEX IF NOT EXISTS idx_attachments_entry ON attachments(entry_id);\n"
    "CREATE TABLE IF NOT EXISTS goals (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  title TEXT NOT NULL,\n"
    "  why TEXT,\n"
    "  category TEXT,\n"
    "  start_at INTEGER,\n"
    "  target_at INTEGER,\n"
    "  metric TEXT NOT NULL DEFAULT 'count' CHECK (metric IN ('count','duration','boolean')),\n"
    "  target_value REAL,\n"
    "  current_value REAL NOT NULL DEFAULT 0,\n"
    "  cadence TEXT NOT NULL DEFAULT 'total' CHECK (cadence IN ('daily','weekly','total')),\n"
    "  status TEXT NOT NULL DEFAULT 'active' CHECK (status IN "
    "('active','paused','done','dropped')),\n" BOOKKEEPING
    "\n);\n"
    "CREATE INDEX IF NOT EXISTS idx_goals_status ON goals(status);\n"
    "CREATE TABLE IF NOT EXISTS goal_checkins (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  goal_id TEXT NOT NULL,\n"
    "  date TEXT NOT NULL,\n"
    "  value REAL NOT NULL DEFAULT 1,\n"
    "  note TEXT,\n" BOOKKEEPING
    "\n);\n"
    "CREATE INDEX IF NOT EXISTS idx_checkins_goal ON goal_checkins(goal_id, date);\n"
    "CREATE TABLE IF NOT EXISTS reviews (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  type TEXT NOT NULL CHECK (type IN ('week','month','year')),\n"
    "  period_start INTEGER NOT NULL,\n"
    "  period_end INTEGER NOT NULL,\n"
    "  content_md TEXT,\n"
    "  stats_json TEXT,\n" BOOKKEEPING
    "\n);\n"
    "CREATE INDEX IF NOT EXISTS idx_reviews_period ON reviews(type, period_start DESC);\n"
    "CREATE TABLE IF NOT EXISTS ai_conversations (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  title TEXT,\n" BOOKKEEPING
    "\n);\n"
    "CREATE TABLE IF NOT EXISTS ai_messages (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  conversation_id TEXT NOT NULL,\n"
    "  role TEXT NOT NULL CHECK (role IN ('system','user','assistant','tool')),\n"
    "  content TEXT,\n"
    "  tool_calls TEXT,\n" BOOKKEEPING
    "\n);\n"
    "CREATE INDEX IF NOT EXISTS idx_messages_conv ON ai_messages(conversation_id, created_at);\n"
    "CREATE TABLE IF NOT EXISTS ai_insights (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  kind TEXT NOT NULL CHECK (kind IN ('pattern','reminder','celebration')),\n"
    "  content TEXT NOT NULL,\n"
    "  evidence_json TEXT,\n"
    "  period TEXT,\n"
    "  dismissed INTEGER NOT NULL DEFAULT 0,\n" BOOKKEEPING
    "\n);\n"
    "CREATE TABLE IF NOT EXISTS sync_log (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  kind TEXT NOT NULL,\n"
    "  target TEXT,\n"
    "  detail TEXT,\n"
    "  created_at INTEGER NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_synclog_at ON sync_log(created_at DESC);\n"
    "CREATE TABLE IF NOT EXISTS reminders (\n"
    "  id TEXT PRIMARY KEY,\n"
    "  entry_id TEXT,\n"
    "  remind_at INTEGER NOT NULL,\n"
    "  repeat_rule TEXT,\n"
    "  fired INTEGER NOT NULL DEFAULT 0,\n"
    "  channel TEXT NOT NULL DEFAULT 'local' CHECK (channel IN ('local','push')),\n" BOOKKEEPING
    "\n);\n"
    "CREATE INDEX IF NOT EXISTS idx_reminders_at ON reminders(remind_at) WHERE fired = 0;\n";

#undef BOOKKEEPING

// Topping up a series reads its occurrences at every start of the window.
constexpr const char* kIndexesOnMigratedColumns =
    "CREATE INDEX IF NOT EXISTS idx_entries_series ON entries(series_id);\n"
    // The masters alone (rows that carry a rule), so finding them reads no ordinary schedule.
    "CREATE INDEX IF NOT EXISTS idx_entries_series_rules ON entries(kind) WHERE rrule IS NOT NULL;\n"
    // The live conflict copies alone: the sync status counts them after every round, which must not read
    // every entry of a long history.
    "CREATE INDEX IF NOT EXISTS idx_entries_conflicts ON entries(created_at) "
    "WHERE conflict_of IS NOT NULL AND deleted_at IS NULL;\n";

// The number of live entries, kept by triggers so that the Today figures need not count a long history at
// every refresh. Stored in meta under kLiveEntriesKey; counted afresh when missing and after a load.
constexpr const char* kLiveCountScript =
    "CREATE TRIGGER IF NOT EXISTS entries_live_count_ai AFTER INSERT ON entries WHEN new.deleted_at IS NULL\n"
    "BEGIN UPDATE meta SET value = CAST(value AS INTEGER) + 1 WHERE key = 'live_entries'; END;\n"
    "CREATE TRIGGER IF NOT EXISTS entries_live_count_ad AFTER DELETE ON entries WHEN old.deleted_at IS NULL\n"
    "BEGIN UPDATE meta SET value = CAST(value AS INTEGER) - 1 WHERE key = 'live_entries'; END;\n"
    "CREATE TRIGGER IF NOT EXISTS entries_live_count_au AFTER UPDATE OF deleted_at ON entries\n"
    "WHEN (old.deleted_at IS NULL) != (new.deleted_at IS NULL)\n"
    "BEGIN UPDATE meta SET value = CAST(value AS INTEGER) + CASE WHEN new.deleted_at IS NULL THEN 1 ELSE -1 "
    "END\n"
    "  WHERE key = 'live_entries'; END;\n";

// One column that older tables may lack. Whether the statement runs is decided by looking for the
// column in the table, not by comparing version, which serves only the failure message.
struct Migration {
  int version;
  const char* table;
  const char* column;
  const char* statement;
};

// rrule and series_id also stand in kSchemaScript, so on a new file both are found and skipped.
// conflict_of does not, so a new file gets it from here as well; dropping that row would leave new
// databases without the column.
constexpr Migration kMigrations[] = {
    {3, "entries", "rrule", "ALTER TABLE entries ADD COLUMN rrule TEXT"},
    {3, "entries", "series_id", "ALTER TABLE entries ADD COLUMN series_id TEXT"},
    // A conflict copy names the record it lost to.
    {5, "entries", "conflict_of", "ALTER TABLE entries ADD COLUMN conflict_of TEXT"},
};

// Fifteen tables with three events give 45 triggers, named like trg_entries_ins. SQLite runs a
// trigger once per affected row, so an UPDATE touching 10 entries adds 10 to the counter.
std::string triggerScript() {
  std::string script;
  for (const auto& table : syncedTables()) {
    for (auto [suffix, event] : {std::pair{"ins", "INSERT"}, {"upd", "UPDATE"}, {"del", "DELETE"}}) {
      script += "CREATE TRIGGER IF NOT EXISTS trg_" + table + "_" + suffix + " AFTER " + event + " ON " +
                table + " BEGIN UPDATE change_counter SET value = value + 1 WHERE id = 1; END;\n";
    }
  }
  return script;
}

void upsertMeta(DatabasePort& db, const char* key, const std::string& value) {
  db.run(
      "INSERT INTO meta(key, value, updated_at) VALUES(?,?,?) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      Json::array({key, value, nowMs()}));
}

// SQLite's own count of layout changes in the file, which every CREATE, DROP and ALTER moves on,
// whichever program runs it (a VACUUM and a copied-in image move it too).
int64_t cookieOf(DatabasePort& db) {
  const Json rows = db.select("PRAGMA schema_version");
  return rows.at(0).at("schema_version").get<int64_t>();
}

// With kSchemaVersion 6 and cookie 57 this gives "6/57". A change in either number breaks the
// match in layoutCurrent, so raising kSchemaVersion sends a file stamped earlier through
// migrateDatabase again.
std::string layoutStamp(int64_t cookie) {
  return std::to_string(kSchemaVersion) + "/" + std::to_string(cookie);
}

// Installs the counting triggers, then makes sure the row they update exists. Their UPDATE touches
// nothing while that row is missing, so the starting number has to come from a full count.
void prepareLiveCount(DatabasePort& db, bool recount) {
  db.exec(kLiveCountScript);
  // An existing number is trusted unless recount is set, which spares an ordinary run the count
  // over entries.
  if (!recount && !db.select("SELECT 1 FROM meta WHERE key = ?", Json::array({kLiveEntriesKey})).empty())
    return;
  // The value column has TEXT affinity, so the number is stored as text, which is why the triggers
  // cast it before adding or subtracting 1.
  db.run(
      "INSERT INTO meta(key, value, updated_at) "
      "VALUES(?, (SELECT count(*) FROM entries WHERE deleted_at IS NULL), ?) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      Json::array({kLiveEntriesKey, nowMs()}));
}

}  // namespace

// The list is built at the first call and lives until the program ends, so the returned reference
// stays valid. A table added here must also be created in kSchemaScript, or creating its triggers
// fails. meta, change_counter and sync_log are left out, so writing them does not move the
// counter.
const std::vector<std::string>& syncedTables() {
  static const std::vector<std::string> tables = {
      "entries",        "books",       "tags",     "entry_tags",    "entry_links", "entities",
      "entry_entities", "attachments", "goals",    "goal_checkins", "reviews",     "ai_conversations",
      "ai_messages",    "ai_insights", "reminders"};
  return tables;
}

bool addedByMigration(const std::string& table, const std::string& column) {
  for (const auto& m : kMigrations)
    if (table == m.table && column == m.column) return true;
  return false;
}

void recountLiveEntries(DatabasePort& db) {
  prepareLiveCount(db, true);
}

// rebuildSearch reaches the outbox, the search indexes and the live count. An exception that the
// body does not catch ends it before the stamp is written.
void migrateDatabase(DatabasePort& db, const MigrateOptions& options) {
  // One transaction: an opening costs one commit, and a second process never sees half a layout.
  db.transaction([&] {
    db.exec(kSchemaScript);
    db.exec(triggerScript());

    for (const auto& m : kMigrations) {
      // The catch sits inside the loop, so one failed column is logged and the remaining ones are
      // still tried.
      try {
        bool present = false;
        // SQLite's ALTER TABLE has no IF NOT EXISTS for columns, and adding one twice is an error,
        // so table_info, which lists one row per column, is searched first.
        for (const auto& column : db.select(std::string("PRAGMA table_info(") + m.table + ")"))
          if (column.value("name", "") == m.column) present = true;
        if (!present) db.exec(m.statement);
      } catch (const std::exception& e) {
        std::cerr << "[db] 迁移失败 v" << m.version << " " << m.table << "." << m.column << " " << e.what()
                  << "\n";
      }
    }
    // Indexes on migrated columns come after the columns.
    try {
      // Two of these need series_id and conflict_of; if adding one failed above, building its
      // index fails too. That is only logged, since a missing index costs speed and not data.
      db.exec(kIndexesOnMigratedColumns);
    } catch (const std::exception& e) {
      std::cerr << "[db] 索引未建 " << e.what() << "\n";
    }

    prepareOutbox(db, options.rebuildSearch);

    // Full text and trigrams are each attempted on their own and report through a flag, so either
    // can be unusable while the other works.
    const SearchIndexes indexes = prepareSearchIndexes(db, options.rebuildSearch);
    db.setHasFts(indexes.fullText);
    db.setHasSubstringIndex(indexes.substrings);
    prepareLiveCount(db, options.rebuildSearch);

    // Tables, triggers and indexes have all been dealt with by now, and writing rows to meta does
    // not move the schema cookie, so the cookie read for the stamp is the final one.
    upsertMeta(db, "schema_version", std::to_string(kSchemaVersion));
    upsertMeta(db, "search_mode", db.hasFts() ? "fts5" : "like");
    // A layout with an index left unusable is looked at again at the next opening.
    if (indexes.fullText && indexes.substrings)
      upsertMeta(db, kLayoutStampKey, layoutStamp(cookieOf(db)));
    else
      db.run("DELETE FROM meta WHERE key = ?", Json::array({kLayoutStampKey}));
  });
}

// Compares the stored stamp with one made from the file's present cookie, reading both in one
// SELECT. After a stamp of "6/57", an index created by another program moves the cookie on and the
// answer turns false, which leads openLayout to a full run.
bool layoutCurrent(DatabasePort& db) {
  Json rows;
  try {
    rows = db.select(
        "SELECT (SELECT value FROM meta WHERE key = ?) AS stamp, schema_version AS cookie "
        "FROM pragma_schema_version",
        Json::array({kLayoutStampKey}));
  } catch (const SqlError&) {
    return false;  // a new file, or one without our tables
  }
  if (rows.empty() || !rows[0]["stamp"].is_string() || !rows[0]["cookie"].is_number_integer()) return false;
  return rows[0]["stamp"].get_ref<const std::string&>() == layoutStamp(rows[0]["cookie"].get<int64_t>());
}

void openLayout(DatabasePort& db) {
  if (!layoutCurrent(db)) {
    // The default options leave rebuildSearch false, so an opening rebuilds a search index only
    // when it is new or out of step.
    migrateDatabase(db);
    return;
  }
  // The stamp is written only when both search indexes were ready.
  db.setHasFts(true);
  // migrateDatabase, which otherwise sets both flags, did not run on this path, so they have to be
  // set here.
  db.setHasSubstringIndex(true);
}

}  // namespace heye::store
