#include "core/store/image_check.h"

#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/common/error.h"
#include "core/store/database.h"
#include "core/store/outbox.h"
#include "core/store/schema.h"

namespace heye::store {
namespace {

[[noreturn]] void refuse(const std::string& why) {
  throw Error("数据库镜像无效：" + why);
}

std::string quoted(const std::string& name) {
  std::string out = "\"";
  for (const char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::vector<std::string> columnsOf(DatabasePort& db, const std::string& schema, const std::string& table) {
  std::vector<std::string> names;
  for (const auto& column :
       db.select("SELECT name FROM pragma_table_info(?, ?)", Json::array({table, schema})))
    names.push_back(column["name"]);
  return names;
}

// The ordinary tables of the layout that hold rows: neither virtual tables nor their shadow tables nor
// SQLite's own.
std::vector<std::string> rowTables(DatabasePort& fresh) {
  const Json objects = fresh.select("SELECT name, sql FROM main.sqlite_master WHERE type = 'table'");
  std::vector<std::string> virtuals;
  for (const auto& o : objects)
    if (o["sql"].is_string() && o["sql"].get<std::string>().rfind("CREATE VIRTUAL", 0) == 0)
      virtuals.push_back(o["name"]);
  std::vector<std::string> tables;
  for (const auto& o : objects) {
    const std::string name = o["name"];
    if (name.rfind("sqlite_", 0) == 0) continue;
    // Another installation's sync state means nothing here.
    if (isLocalSyncTable(name)) continue;
    const bool derived = std::any_of(virtuals.begin(), virtuals.end(), [&](const std::string& v) {
      return name == v || name.rfind(v + "_", 0) == 0;
    });
    if (!derived) tables.push_back(name);
  }
  return tables;
}

void checkIntegrity(const std::filesystem::path& image) {
  DatabasePort port(image, 1);
  const Json verdict = port.select("PRAGMA integrity_check(20)");
  if (verdict.size() != 1 || verdict[0].begin().value() != "ok")
    refuse(verdict.empty() ? std::string("integrity_check") : verdict[0].begin().value().dump());
  if (port.select("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'entries'").empty())
    refuse("缺少 entries 表");
}

}  // namespace

void rebuildImage(const std::filesystem::path& image, const std::filesystem::path& out) {
  checkIntegrity(image);

  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    std::filesystem::remove(out.string() + suffix, ec);
  DatabasePort fresh(out, 1);
  migrateDatabase(fresh);
  // The rows arrive without the layout's triggers; the schema runner makes them again, with the search
  // indexes and the live count, once the rows are in.
  for (const auto& trigger : fresh.select("SELECT name FROM sqlite_master WHERE type = 'trigger'"))
    fresh.exec("DROP TRIGGER " + quoted(trigger["name"]));
  // Expressions stored in the image (a generated column, a default) may call only harmless functions.
  fresh.exec("PRAGMA trusted_schema = OFF");
  fresh.run("ATTACH ? AS image", Json::array({image.string()}));
  try {
    fresh.transaction([&] {
      for (const std::string& table : rowTables(fresh)) {
        const Json kind = fresh.select(
            "SELECT sql FROM image.sqlite_master WHERE name = ? AND type = 'table'", Json::array({table}));
        if (kind.empty()) continue;  // an older layout without it
        if (kind[0]["sql"].is_string() && kind[0]["sql"].get<std::string>().rfind("CREATE VIRTUAL", 0) == 0)
          refuse(table + " 不是普通的表");
        const std::vector<std::string> ours = columnsOf(fresh, "main", table);
        const std::vector<std::string> theirs = columnsOf(fresh, "image", table);
        // A column of the layout that no migration adds is missing only from a file this program never made.
        for (const std::string& column : ours)
          if (std::find(theirs.begin(), theirs.end(), column) == theirs.end() &&
              !addedByMigration(table, column))
            refuse(table + " 缺少 " + column + " 列");
        std::string names;
        for (const std::string& column : theirs) {
          if (std::find(ours.begin(), ours.end(), column) == ours.end()) continue;
          names += (names.empty() ? "" : ",") + quoted(column);
        }
        if (names.empty()) continue;
        fresh.exec("DELETE FROM main." + quoted(table));
        try {
          fresh.exec("INSERT INTO main." + quoted(table) + " (" + names + ") SELECT " + names +
                     " FROM image." + quoted(table));
        } catch (const SqlError& e) {
          refuse(table + " 里有不合规则的行（" + e.what() + "）");
        }
        // Rows are named by a text id in every table but the counter's single row.
        if (fresh
                .select("SELECT 1 FROM pragma_table_info(?) WHERE name = 'id' AND type = 'TEXT'",
                        Json::array({table}))
                .empty())
          continue;
        // The rule of isPlainId, over every row at once.
        for (const auto& row :
             fresh.select("SELECT id FROM main." + quoted(table) +
                          " WHERE id IS NULL OR typeof(id) != 'text' "
                          "OR length(id) > 128 OR id GLOB '*[^A-Za-z0-9_-]*' OR id = '' LIMIT 1")) {
          refuse(table + " 里有一行的 id 无效：" + row["id"].dump());
        }
      }
    });
  } catch (...) {
    fresh.exec("DETACH image");
    throw;
  }
  fresh.exec("DETACH image");
  fresh.exec("PRAGMA trusted_schema = ON");
}

}  // namespace heye::store
