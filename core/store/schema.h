// The schema runner: the one home of the database layout.
//
// migrateDatabase creates every table, index and trigger that is missing, runs the column migrations,
// prepares the search indexes (store/search_index.h: built when new, rebuilt only when asked or out of
// step), keeps the count of live entries, and records `schema_version` and `search_mode` in meta — all in
// one transaction. It runs on every loaded image, and at an opening unless the layout is still the one it
// left (openLayout). It never bumps the change counter.
//
// What it left is stamped in meta (kLayoutStampKey): this version's kSchemaVersion and SQLite's schema
// cookie, which any change of tables, indexes or triggers by any program moves on. An opening that finds
// the stamp matching reads no more than that row: no commit, no check of the search indexes.
#pragma once

#include "core/store/database.h"

namespace heye::store {

inline constexpr int kSchemaVersion = 6;

// The meta key holding the number of live entries, which triggers keep as entries come and go.
inline constexpr const char* kLiveEntriesKey = "live_entries";

// The meta key of the stamp of the layout the runner left: "<schema version>/<schema cookie>".
inline constexpr const char* kLayoutStampKey = "layout_stamp";

struct MigrateOptions {
  bool rebuildSearch = false;  // rebuild the search indexes and recount (a database image was loaded)
};

// Runs the whole layout step; sets db.hasFts() and db.hasSubstringIndex(). Throws when a step without local
// handling fails.
void migrateDatabase(DatabasePort& db, const MigrateOptions& options = {});

// True when the stamp matches the file's layout: nothing changed it since the runner last completed.
bool layoutCurrent(DatabasePort& db);
// What an opening runs: migrateDatabase unless layoutCurrent; either way sets hasFts and
// hasSubstringIndex.
void openLayout(DatabasePort& db);

// Counts the live entries afresh (after rows arrived in a way the counting triggers cannot follow, such as
// an INSERT OR REPLACE of an existing id).
void recountLiveEntries(DatabasePort& db);

// True for a column that the schema runner adds to older layouts (an image may lack it).
bool addedByMigration(const std::string& table, const std::string& column);

// The fifteen synced tables, in the order the layout lists them.
const std::vector<std::string>& syncedTables();

}  // namespace heye::store
