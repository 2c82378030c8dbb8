// The rules for SQL that the page composes and sends through the SQL service ("plugin:sql|…").
//
// The page may read and write the rows of life.db's own tables as the service's shapes allow, but it may
// not reach outside the file, weaken it, change its layout or run for ever: inside a PageSqlScope, every
// statement prepared on that thread — on whichever connection of the Database port it runs — is refused
// when it would
//   - ATTACH or DETACH a database (VACUUM, which works through an attached copy, included: VACUUM INTO
//     would write the whole journal to any path),
//   - run a pragma with an argument, except the ones that only describe a table or an index
//     (table_info(x), index_list(x), …): durability, journaling, the schema and the engine's settings
//     stay as the core set them,
//   - load an extension or call fts3_tokenizer (which hands out and takes native addresses),
//   - begin, commit or roll back a transaction or savepoint: each command of the service stands alone,
//     and a transaction left open would block every later write of the core,
//   - create, drop or alter a table, index, view or trigger (temporary ones included: they would stay on
//     a pooled connection and act on the core's own writes),
//   - write the search indexes from top-level SQL; the core's triggers keep writing them when the page
//     writes `entries`.
// Each scope also has a budget: a statement that runs past its time or its steps, or whose request is
// cancelled, is interrupted and fails with PageSqlStopped. The write connection is therefore held by a
// page statement for at most the time budget.
//
// Every connection of the port is also opened in SQLite's defensive mode with the two-argument
// fts3_tokenizer off, so no SQL at all, the core's included, can write the indexes' shadow tables or the
// schema directly.
// Outside a scope the rules do nothing, so the core's own statements are never affected.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/common/error.h"

struct sqlite3;

namespace heye::store {

struct PageSqlBudget {
  int64_t timeMs = 5'000;       // wall time of one command of the service
  int64_t steps = 200'000'000;  // SQLite virtual-machine steps of one command (counted in thousands)
};

// The budget of scopes opened from now on (tests lower it; it is the same for every thread).
void setPageSqlBudget(const PageSqlBudget& budget);
PageSqlBudget pageSqlBudget();

// Thrown in place of SQLite's "interrupted" when the budget ran out or the request was cancelled; what()
// is the message the page shows, kind() "timeout" or "cancelled".
class PageSqlStopped : public Error {
 public:
  using Error::Error;
};

class PageSqlScope {
 public:
  // `cancelled`, when given, stops the running statement as soon as it is raised; it must outlive the scope.
  explicit PageSqlScope(const std::atomic<bool>* cancelled = nullptr);
  ~PageSqlScope();
  PageSqlScope(const PageSqlScope&) = delete;
  PageSqlScope& operator=(const PageSqlScope&) = delete;

  // After a statement failed: rethrows its error as PageSqlStopped when the budget or a cancel ended it.
  void explainStop() const;
};

// True while a PageSqlScope lives on this thread. The port keeps statements prepared under the rules
// apart from its own, so a cached statement never crosses from one side to the other.
bool inPageSql();

// Puts the rules on a connection; the Database port calls it for every connection it opens.
void installPageSqlRules(sqlite3* db);

}  // namespace heye::store
