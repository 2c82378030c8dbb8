#include "core/store/page_sql.h"

#include <sqlite3.h>
#include <strings.h>

#include <chrono>
#include <cstring>
#include <mutex>

namespace heye::store {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The progress handler runs every this many virtual-machine steps: often enough to stop within
// milliseconds, rarely enough to cost nothing measurable on the core's own statements.
constexpr int kStepsPerCheck = 1000;

enum class Stop { none, budget, cancelled };

struct PageState {
  int scopes = 0;
  SteadyClock::time_point deadline;
  int64_t checksLeft = 0;
  const std::atomic<bool>* cancelled = nullptr;
  Stop stop = Stop::none;
};

thread_local PageState page;

std::mutex budgetMutex;
PageSqlBudget budget;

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

// The search indexes, which take commands such as 'delete-all' through an INSERT. Their shadow tables
// and SQLite's own schema are kept read-only by defensive mode, which alone tells the engine's and the
// indexes' own inner statements apart from the page's.
bool protectedTable(const char* table) {
  if (!table) return false;
  for (const char* name : {"entries_fts", "entries_title_trigram", "entries_content_trigram"})
    if (strcasecmp(table, name) == 0) return true;
  return false;
}

int rules(void*, int action, const char* first, const char* second, const char*, const char* trigger) {
  if (page.scopes == 0) return SQLITE_OK;
  switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_CREATE_VIEW:
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_INDEX:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_TEMP_TRIGGER:
    case SQLITE_DROP_TEMP_VIEW:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_DROP_VIEW:
    case SQLITE_DROP_VTABLE:
    case SQLITE_ALTER_TABLE:
      return SQLITE_DENY;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
      // first: the table. The core's own triggers (a non-null `trigger`) keep the indexes in step.
      return trigger == nullptr && protectedTable(first) ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_PRAGMA:
      // first: the pragma's name; second: its argument, null when it only reads.
      return second == nullptr || describes(first) ? SQLITE_OK : SQLITE_DENY;
    case SQLITE_FUNCTION:
      // second: the function's name.
      return second &&
                     (strcasecmp(second, "load_extension") == 0 || strcasecmp(second, "fts3_tokenizer") == 0)
                 ? SQLITE_DENY
                 : SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

int progress(void*) {
  if (page.scopes == 0) return 0;
  if (page.cancelled && page.cancelled->load()) {
    page.stop = Stop::cancelled;
    return 1;
  }
  if (--page.checksLeft < 0 || SteadyClock::now() >= page.deadline) {
    page.stop = Stop::budget;
    return 1;
  }
  return 0;
}

}  // namespace

void setPageSqlBudget(const PageSqlBudget& given) {
  std::lock_guard lock(budgetMutex);
  budget = given;
}

PageSqlBudget pageSqlBudget() {
  std::lock_guard lock(budgetMutex);
  return budget;
}

PageSqlScope::PageSqlScope(const std::atomic<bool>* cancelled) {
  // Scopes do not nest in practice; an inner one keeps the outer budget.
  if (page.scopes++ > 0) return;
  const PageSqlBudget b = pageSqlBudget();
  page.deadline = SteadyClock::now() + std::chrono::milliseconds(b.timeMs);
  page.checksLeft = b.steps / kStepsPerCheck;
  page.cancelled = cancelled;
  page.stop = Stop::none;
}

PageSqlScope::~PageSqlScope() {
  if (--page.scopes == 0) {
    page.cancelled = nullptr;
    page.stop = Stop::none;
  }
}

void PageSqlScope::explainStop() const {
  switch (page.stop) {
    case Stop::cancelled:
      throw PageSqlStopped("查询已取消", "cancelled");
    case Stop::budget:
      throw PageSqlStopped(
          "查询运行过久，已停止（每条语句最多 " + std::to_string(pageSqlBudget().timeMs / 1000) + " 秒）",
          "timeout");
    case Stop::none:
      return;
  }
}

bool inPageSql() {
  return page.scopes > 0;
}

void installPageSqlRules(sqlite3* db) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_set_authorizer(db, rules, nullptr);
  sqlite3_progress_handler(db, kStepsPerCheck, progress, nullptr);
}

}  // namespace heye::store
