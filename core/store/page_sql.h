// The rules for SQL that the page composes and sends through the SQL service ("plugin:sql|…").
//
// The page may read and write the tables of life.db as the service's shapes allow, but it may not reach
// outside the file or weaken it: inside a PageSqlScope, every statement prepared on that thread — on
// whichever connection of the Database port it runs — is refused when it would
//   - ATTACH or DETACH a database (VACUUM, which works through an attached copy, included: VACUUM INTO
//     would write the whole journal to any path),
//   - run a pragma with an argument, except the ones that only describe a table or an index
//     (table_info(x), index_list(x), …): durability, journaling, the schema and the engine's settings
//     stay as the core set them,
//   - load an extension,
//   - begin, commit or roll back a transaction or savepoint: each command of the service stands alone,
//     and a transaction left open would block every later write of the core.
// Outside a scope the rules do nothing, so the core's own statements are never affected.
#pragma once

struct sqlite3;

namespace heye::store {

class PageSqlScope {
 public:
  PageSqlScope();
  ~PageSqlScope();
  PageSqlScope(const PageSqlScope&) = delete;
  PageSqlScope& operator=(const PageSqlScope&) = delete;
};

// True while a PageSqlScope lives on this thread. The port keeps statements prepared under the rules
// apart from its own, so a cached statement never crosses from one side to the other.
bool inPageSql();

// Puts the rules on a connection; the Database port calls it for every connection it opens.
void installPageSqlRules(sqlite3* db);

}  // namespace heye::store
