// The schema runner: the one home of the database layout.
//
// migrateDatabase creates every table, index and trigger that is missing, runs the column migrations,
// prepares the search indexes (store/search_index.h: built when new, rebuilt only when asked or out of
// step), keeps the count of live entries, and records `schema_version` and `search_mode` in meta — all in
// one transaction. It runs on every opening and on every loaded image. It never bumps the change counter.
#pragma once

#include "core/store/database.h"

namespace heye::store {

inline constexpr int kSchemaVersion = 5;

// The meta key holding the number of live entries, which triggers keep as entries come and go.
inline constexpr const char* kLiveEntriesKey = "live_entries";

struct MigrateOptions {
  bool rebuildSearch = false;  // rebuild the search indexes and recount (a database image was loaded)
};

// Runs the whole layout step; sets db.hasFts() and db.hasSubstringIndex(). Throws when a step without local
// handling fails.
void migrateDatabase(DatabasePort& db, const MigrateOptions& options = {});

// Counts the live entries afresh (after rows arrived in a way the counting triggers cannot follow, such as
// an INSERT OR REPLACE of an existing id).
void recountLiveEntries(DatabasePort& db);

// True for a column that the schema runner adds to older layouts (an image may lack it).
bool addedByMigration(const std::string& table, const std::string& column);

// The fifteen synced tables, in the order the layout lists them.
const std::vector<std::string>& syncedTables();

}  // namespace heye::store
