// The schema runner: the one home of the database layout.
//
// migrateDatabase creates every table and index that is missing, the change-counter triggers, runs the
// column migrations, (re)builds the full-text index and records `schema_version` and `search_mode` in meta.
// It runs on every opening and on every loaded image. It never bumps the change counter.
#pragma once

#include "core/store/database.h"

namespace heye::store {

inline constexpr int kSchemaVersion = 4;

// Runs the whole layout step; sets db.hasFts(). Throws when a step without local handling fails.
void migrateDatabase(DatabasePort& db);

// The fifteen synced tables, in the order the layout lists them.
const std::vector<std::string>& syncedTables();

}  // namespace heye::store
