#include "core/store/outbox.h"

#include <map>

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
    "  floor INTEGER NOT NULL DEFAULT 0\n"
    ");\n"
    // The version of each row as it last arrived from elsewhere: a local change made over it names it as
    // its base, so the receiving side can tell an edit made with its own version in view from one made
    // without.
    "CREATE TABLE IF NOT EXISTS sync_received (\n"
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
  const std::string floor = "(SELECT floor FROM sync_clock WHERE id = 1)";
  std::string script;
  for (const auto& table : syncedTables()) {
    for (auto [suffix, event] : {std::pair{"ai", "INSERT"}, {"au", "UPDATE"}}) {
      const std::string written = "(SELECT updated_at FROM " + table + " WHERE rowid = new.rowid)";
      script += "CREATE TRIGGER IF NOT EXISTS sync_" + table + "_" + suffix + " AFTER " + event + " ON " +
                table + " WHEN NOT EXISTS (SELECT 1 FROM sync_applying) BEGIN\n";
      script += "  UPDATE " + table + " SET updated_at = max(updated_at, coalesce(" + floor +
                ", 0)), device_id = " + me + " WHERE rowid = new.rowid AND (new.updated_at < coalesce(" +
                floor + ", 0) OR (new.device_id IS NOT NULL AND new.device_id != " + me + "));\n";
      script += "  UPDATE sync_clock SET floor = " + written + " WHERE id = 1 AND floor < " + written + ";\n";
      // Delete, then insert: the row moves to the end. (An OR REPLACE here would yield to the outer
      // statement's conflict rule, such as an upsert's.)
      script += "  DELETE FROM sync_outbox WHERE tbl = '" + table +
                "' AND key = " + keyExpression(table, "new") + ";\n";
      script += "  INSERT INTO sync_outbox (tbl, key) VALUES ('" + table + "', " +
                keyExpression(table, "new") + ");\n";
      script += "END;\n";
    }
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
         table == "sync_applying";
}

void prepareOutbox(DatabasePort& db, bool recountClock) {
  db.exec(kTablesScript);
  const bool fresh = db.select("SELECT 1 FROM sync_clock WHERE id = 1").empty();
  db.run("INSERT OR IGNORE INTO sync_clock (id, floor) VALUES (1, 0)");
  // Writes made before the outbox existed count as seen.
  if (fresh || recountClock) {
    std::string highest = "SELECT max(0";
    for (const auto& table : syncedTables())
      highest += ", coalesce((SELECT max(updated_at) FROM " + table + "), 0)";
    db.run("UPDATE sync_clock SET floor = max(floor, (" + highest + "))) WHERE id = 1");
  }
  db.run("DELETE FROM sync_applying");
  db.exec(triggerScript());
}

int64_t clockFloor(DatabasePort& db) {
  const Json rows = db.select("SELECT floor FROM sync_clock WHERE id = 1");
  return rows.empty() ? 0 : rows[0]["floor"].get<int64_t>();
}

void raiseClockAbove(DatabasePort& db, int64_t seen) {
  db.run("UPDATE sync_clock SET floor = ? WHERE id = 1 AND floor < ?", Json::array({seen + 1, seen + 1}));
}

void beginApplying(DatabasePort& db) {
  db.run("INSERT INTO sync_applying (flag) VALUES (1)");
}

void endApplying(DatabasePort& db) {
  db.run("DELETE FROM sync_applying");
}

}  // namespace heye::store
