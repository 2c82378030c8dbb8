#include "core/store/sqlite_setup.h"

#include <sqlite3.h>

#include <mutex>

namespace heye::store {
namespace {

// Slots of the largest size SQLite hands out from lookaside; the core's statements (two dozen columns,
// a sort or a DISTINCT) keep a few dozen of them busy while they step.
constexpr int kLookasideSlotBytes = 1200;
constexpr int kLookasideSlots = 128;

}  // namespace

void configureSqlite() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Both fail (harmlessly) when SQLite was already started by someone else in the process.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_config(SQLITE_CONFIG_LOOKASIDE, kLookasideSlotBytes, kLookasideSlots);
    sqlite3_initialize();
  });
}

}  // namespace heye::store
