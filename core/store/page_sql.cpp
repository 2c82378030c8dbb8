/*
 * Limits what SQL may do while a scope object lives on the current thread. The scope only moves a
 * per-thread counter; SQLite calls `rules` as it compiles a statement, and a denial there makes
 * the preparation fail.
 */
#include "core/store/page_sql.h"

#include <sqlite3.h>
#include <strings.h>

namespace heye::store {
namespace {

// A count rather than a flag, so that leaving an inner scope does not lift the rules of the outer
// one.
thread_local int pageScopes = 0;

// Pragmas whose argument only names what they describe.
constexpr const char* kDescribingPragmas[] = {
    "table_info",  "table_xinfo",      "table_list",        "index_list",      "index_info",
    "index_xinfo", "foreign_key_list", "foreign_key_check", "integrity_check", "quick_check",
};

bool describes(const char* pragma) {
  if (!pragma) return false;
  for (const char* name : kDescribingPragmas)
    if (strcasecmp(pragma, name) == 0) return true;
  return false;
}

int rules(void*, int action, const char* first, const char* second, const char*, const char*) {
  if (pageScopes == 0) return SQLITE_OK;
  switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
      return SQLITE_DENY;
    case SQLITE_PRAGMA:
      // first: the pragma's name; second: its argument, null when it only reads.
      return second == nullptr || describes(first) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_FUNCTION:
      // second: the function's name.
      return second && strcasecmp(second, "load_extension") == 0 ? SQLITE_DENY : SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

}  // namespace

PageSqlScope::PageSqlScope() {
  ++pageScopes;
}
PageSqlScope::~PageSqlScope() {
  --pageScopes;
}

bool inPageSql() {
  return pageScopes > 0;
}

// SQLite holds one authorizer per connection, so setting another on the same connection would
// replace these rules.
void installPageSqlRules(sqlite3* db) {
  sqlite3_set_authorizer(db, rules, nullptr);
}

}  // namespace heye::store
