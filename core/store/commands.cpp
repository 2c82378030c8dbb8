/*
 * Registers the store's bridge commands as thin adapters from named arguments to store functions,
 * with results returned as Json. The SQL commands first check the database name; execute and
 * select then fetch the shared port and work inside a PageSqlScope, which keeps the page's
 * prepared statements apart from the core's.
 */
#include "core/store/commands.h"

#include "core/common/error.h"
#include "core/store/autostart.h"
#include "core/store/database.h"
#include "core/store/ids.h"
#include "core/store/meta.h"
#include "core/store/page_sql.h"
#include "core/store/paths.h"

namespace heye::store {
namespace {

constexpr const char* kLifeDb = "sqlite:life.db";

// The SQL service knows one database; any other connection text is refused rather than silently mapped.
void checkDb(const api::Args& args) {
  const std::string db = args.str("db");
  if (db != kLifeDb) throw Error("unknown database: " + db + " (only " + kLifeDb + ")");
}

// Null becomes an empty list, which sends execute down its script path; any other value that is
// not a list throws.
Json paramsOf(const api::Args& args) {
  const Json& values = args.any("values");
  if (values.is_null()) return Json::array();
  if (!values.is_array()) throw std::invalid_argument("argument \"values\" must be a list");
  return values;
}

}  // namespace

void registerCommands(api::CommandTable& t) {
  t.add("getMeta", [](const api::Args& a, const api::CallContext&) -> Json {
    auto value = getMeta(a.str("key"));
    return value ? Json(*value) : Json(nullptr);
  });
  t.add("setMeta", [](const api::Args& a, const api::CallContext&) -> Json {
    setMeta(a.str("key"), a.str("value"));
    return nullptr;
  });
  t.add("getJson", [](const api::Args& a, const api::CallContext&) -> Json {
    return getJson(a.str("key"), a.any("fallback"));
  });
  t.add("setJson", [](const api::Args& a, const api::CallContext&) -> Json {
    setJson(a.str("key"), a.any("value"));
    return nullptr;
  });
  t.add("getDeviceId", [](const api::Args&, const api::CallContext&) -> Json { return getDeviceId(); });
  t.add("newId", [](const api::Args&, const api::CallContext&) -> Json { return newId(); });
  // The Me page names the file, so a user knows what to back up or where a restore put the old copy.
  t.add("getAutostart", [](const api::Args&, const api::CallContext&) -> Json { return autostartEnabled(); });
  t.add("setAutostart", [](const api::Args& a, const api::CallContext&) -> Json {
    setAutostart(a.flag("enabled"));
    // Reads the entry back instead of echoing the argument, so the caller sees the state on disk.
    return autostartEnabled();
  });
  t.add("getDatabaseFile", [](const api::Args&, const api::CallContext&) -> Json {
    return currentPaths().databaseFile().string();
  });

  t.add("plugin:sql|load", [](const api::Args& a, const api::CallContext&) -> Json {
    checkDb(a);
    // The first open also brings the layout up to date, so a failure there reaches the page at
    // load; later calls reuse the port.
    openDatabase();
    return kLifeDb;
  });
  t.add("plugin:sql|execute", [](const api::Args& a, const api::CallContext&) -> Json {
    checkDb(a);
    auto db = openDatabase();
    const Json params = paramsOf(a);
    const std::string query = a.str("query");
    PageSqlScope pageRules;
    // Even a single statement without values comes this way, because run prepares exactly one
    // statement and refuses text that holds more.
    if (params.empty()) {
      // A script: several statements, trigger bodies included.
      db->exec(query);
      auto last = db->select("SELECT changes() AS c, last_insert_rowid() AS id");
      return Json::array({last[0]["c"], last[0]["id"]});
    }
    auto result = db->run(query, params);
    // An UPDATE of three rows answers [3, n], where n is the rowid of the connection's latest
    // insert, not of a row just updated.
    return Json::array({result.changes, result.lastInsertId ? Json(*result.lastInsertId) : Json(nullptr)});
  });
  t.add("plugin:sql|select", [](const api::Args& a, const api::CallContext&) -> Json {
    checkDb(a);
    auto db = openDatabase();
    PageSqlScope pageRules;
    // A statement that writes yet returns rows, if the page rules admit it, is moved by the port
    // from a read connection to the write connection.
    return db->select(a.str("query"), paramsOf(a));
  });
  t.add("plugin:sql|close", [](const api::Args& a, const api::CallContext&) -> Json {
    // The port lives for the whole launch; closing is accepted and changes nothing.
    checkDb(a);
    return nullptr;
  });
}

}  // namespace heye::store
