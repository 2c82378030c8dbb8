#include "core/store/outbox.h"

#include <map>

#include "core/crypto/crypto.h"
#include "core/store/schema.h"

namespace heye::store {
namespace {

constexpr const char* kTablesScript =
    "CREATE TABLE IF NOT EXISTS sync_outbox (\n"
    "  seq INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  tbl TEXT NOT NULL,\n"
    "  key TEXT NOT NULL,\n"
    "  UNIQUE (tbl, key)\n"
    ");\n"
    // One row: the floor of local `updated_at` values.
    "CREATE TABLE IF NOT EXISTS sync_clock (\n"
    "  id INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "  floor INTEGER NOT NULL DEFAULT 0,\n"
    // The outbox position collected last: changes up to it may be on their way.
    "  collected INTEGER NOT NULL DEFAULT 0\n"
    ");\n"
    // The version of each row as it last arrived from elsewhere: a local change made over it names it as
    // its base, so the receiving side can tell an edit made with its own version in view from one made
    // without.
    "CREATE TABLE IF NOT EXISTS sync_received (\n"
    "  tbl TEXT NOT NULL,\n"
    "  key TEXT NOT NULL,\n"
    "  updated_at INTEGER NOT NULL,\n"
    "  device_id TEXT,\n"
    "  digest TEXT,\n"
    "  PRIMARY KEY (tbl, key)\n"
    ") WITHOUT ROWID;\n"
    // Versions a merge on this device made (a joined diary, a retired one): this device stands for them as
    // for its own changes.
    "CREATE TABLE IF NOT EXISTS sync_merged (\n"
    "  tbl TEXT NOT NULL,\n"
    "  key TEXT NOT NULL,\n"
    "  updated_at INTEGER NOT NULL,\n"
    "  device_id TEXT,\n"
    "  PRIMARY KEY (tbl, key)\n"
    ") WITHOUT ROWID;\n"
    // Holds a row only inside a merge's transaction (so no other connection ever sees one).
    "CREATE TABLE IF NOT EXISTS sync_applying (flag INTEGER);\n";

const std::vector<std::string> kIdKey = {"id"};
const std::map<std::string, std::vector<std::string>> kPairKeys = {
    {"entry_tags", {"entry_id", "tag_id"}},
    {"entry_links", {"from_id", "to_id"}},
    {"entry_entities", {"entry_id", "entity_id"}},
};

std::string keyExpression(const std::string& table, const char* row) {
  const auto& columns = keyColumns(table);
  if (columns.size() == 1) return std::string(row) + "." + columns[0];
  std::string out = "json_array(";
  for (size_t i = 0; i < columns.size(); ++i) out += (i ? ", " : "") + std::string(row) + "." + columns[i];
  return out + ")";
}

std::string triggerScript() {
  // The installation's id; a database without one (never opened through openDatabase) keeps the row's. A
  // row written without any device keeps none.
  const std::string me = "coalesce((SELECT value FROM meta WHERE key = 'device_id'), new.device_id)";
  const std::string floor = "coalesce((SELECT floor FROM sync_clock WHERE id = 1), 0)";
  std::string script;
  for (const auto& table : syncedTables()) {
    const std::string key = keyExpression(table, "new");
    // A row written again after its version may have left (collected for sending) is stamped later than
    // that version, even within one millisecond or under a clock that stands still: two versions of a row
    // from one device never share a stamp, so every device orders them alike. Until then only the newest
    // version will ever leave, and the stamp may stay.
    const std::string lowest =
        "max(" + floor +
        ", CASE WHEN new.updated_at <= old.updated_at AND NOT EXISTS (SELECT 1 FROM sync_outbox WHERE tbl = "
        "'" +
        table + "' AND key = " + keyExpression(table, "new") +
        " AND seq > (SELECT collected FROM sync_clock WHERE id = 1)) THEN old.updated_at + 1 ELSE 0 END)";
    const std::string written = "(SELECT updated_at FROM " + table + " WHERE rowid = new.rowid)";
    const std::string tail = "  UPDATE sync_clock SET floor = " + written + " WHERE id = 1 AND floor < " +
                             written +
                             ";\n"
                             // Delete, then insert: the row moves to the end. (An OR REPLACE here would yield
                             // to the outer statement's conflict rule, such as an upsert's.)
                             "  DELETE FROM sync_outbox WHERE tbl = '" +
                             table + "' AND key = " + key +
                             ";\n"
                             "  INSERT INTO sync_outbox (tbl, key) VALUES ('" +
                             table + "', " + key + ");\nEND;\n";
    const std::string when = " WHEN NOT EXISTS (SELECT 1 FROM sync_applying) BEGIN\n";
    script += "CREATE TRIGGER IF NOT EXISTS sync_" + table + "_ai AFTER INSERT ON " + table + when;
    script += "  UPDATE " + table + " SET updated_at = " + floor +
              " WHERE rowid = new.rowid AND new.updated_at < " + floor + ";\n" + tail;
    script += "CREATE TRIGGER IF NOT EXISTS sync_" + table + "_au AFTER UPDATE ON " + table + when;
    script += "  UPDATE " + table + " SET updated_at = max(new.updated_at, " + lowest +
              "), device_id = " + me + " WHERE rowid = new.rowid AND (new.updated_at < " + lowest +
              " OR (new.device_id IS NOT NULL AND new.device_id != " + me + "));\n" + tail;
  }
  return script;
}

}  // namespace

const std::vector<std::string>& keyColumns(const std::string& table) {
  const auto it = kPairKeys.find(table);
  return it == kPairKeys.end() ? kIdKey : it->second;
}

std::string outboxKey(const std::string& table, const Json& row) {
  const auto& columns = keyColumns(table);
  if (columns.size() == 1) return row.at(columns[0]).get<std::string>();
  Json pair = Json::array();
  for (const auto& c : columns) pair.push_back(row.at(c));
  return pair.dump();
}

bool isDeviceLocalColumn(const std::string& table, const std::string& column) {
  return table == "attachments" && column == "local_path";
}

bool isLocalSyncTable(const std::string& table) {
  return table == "sync_outbox" || table == "sync_clock" || table == "sync_received" ||
         table == "sync_merged" || table == "sync_applying";
}

void prepareOutbox(DatabasePort& db, bool recountClock) {
  db.exec(kTablesScript);
  const bool fresh = db.select("SELECT 1 FROM sync_clock WHERE id = 1").empty();
  bool hasCollected = false;
  for (const auto& c : db.select("SELECT name FROM pragma_table_info('sync_clock')"))
    hasCollected = hasCollected || c["name"] == "collected";
  if (!hasCollected) db.exec("ALTER TABLE sync_clock ADD COLUMN collected INTEGER NOT NULL DEFAULT 0");
  db.run("INSERT OR IGNORE INTO sync_clock (id, floor) VALUES (1, 0)");
  bool hasDigest = false;
  for (const auto& c : db.select("SELECT name FROM pragma_table_info('sync_received')"))
    hasDigest = hasDigest || c["name"] == "digest";
  if (!hasDigest) db.exec("ALTER TABLE sync_received ADD COLUMN digest TEXT");
  // Writes made before the outbox existed count as seen.
  if (fresh || recountClock) {
    std::string highest = "SELECT max(0";
    for (const auto& table : syncedTables())
      highest += ", coalesce((SELECT max(updated_at) FROM " + table + "), 0)";
    db.run("UPDATE sync_clock SET floor = max(floor, (" + highest + "))) WHERE id = 1");
  }
  db.run("DELETE FROM sync_applying");
  // Triggers made by an earlier build are replaced when their text changes.
  const std::string script = triggerScript();
  const std::string version = crypto::sha256Hex(script).substr(0, 16);
  const Json stored = db.select("SELECT value FROM meta WHERE key = 'sync_triggers'");
  if (stored.empty() || stored[0]["value"] != version) {
    for (const auto& t : db.select(
             "SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'sync\\_%' ESCAPE '\\'"))
      db.exec("DROP TRIGGER \"" + t["name"].get<std::string>() + "\"");
    db.run(
        "INSERT INTO meta (key, value, updated_at) VALUES ('sync_triggers', ?, 0) "
        "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
        Json::array({version}));
  }
  db.exec(script);
}

int64_t clockFloor(DatabasePort& db) {
  const Json rows = db.select("SELECT floor FROM sync_clock WHERE id = 1");
  return rows.empty() ? 0 : rows[0]["floor"].get<int64_t>();
}

void raiseClockAbove(DatabasePort& db, int64_t seen) {
  db.run("UPDATE sync_clock SET floor = ? WHERE id = 1 AND floor < ?", Json::array({seen + 1, seen + 1}));
}

void markCollected(DatabasePort& db, int64_t upToSeq) {
  db.run("UPDATE sync_clock SET collected = ? WHERE id = 1 AND collected < ?",
         Json::array({upToSeq, upToSeq}));
}

void beginApplying(DatabasePort& db) {
  db.run("INSERT INTO sync_applying (flag) VALUES (1)");
}

void endApplying(DatabasePort& db) {
  db.run("DELETE FROM sync_applying");
}

}  // namespace heye::store
