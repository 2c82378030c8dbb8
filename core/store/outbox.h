// The sync outbox and the hybrid clock: what merge sync needs from every write to a synced table.
//
// Triggers on each synced table (store::syncedTables()) do three things in the writer's own transaction,
// so that no code path can forget them:
//  - the outbox (`sync_outbox`) records the row's table and key; a row written again moves to the end, so
//    the outbox holds each changed row once, oldest change first, and a change is found by the outbox,
//    never by comparing timestamps (a clock set back loses nothing);
//  - the row's `updated_at` is raised to the clock's floor when it is below it: the floor is the highest
//    `updated_at` this device has written, and one above the highest it has merged from elsewhere, so a
//    device whose clock runs slow still writes a later version than any it has seen;
//  - the row's `device_id` becomes this installation's, so a version names the device that wrote it.
// `created_at` and `occurred_at` are left as written: they keep meaning wall time.
//
// While a merge applies rows (inside beginApplying/endApplying, one transaction) the triggers stand aside:
// rows that came from elsewhere do not go out again and keep their own versions.
//
// A database that existed before the outbox starts with an empty one; its first sync sends everything
// (sync::collectAll). Loaded images bring none of these tables along (isLocalSyncTable).
#pragma once

#include <string>
#include <vector>

#include "core/store/database.h"

namespace heye::store {

// Creates the outbox, clock and merge tables and the triggers when missing. With `recountClock`, raises
// the floor to the highest `updated_at` of every synced table (rows arrived without the triggers).
void prepareOutbox(DatabasePort& db, bool recountClock);

// The columns naming a row of a synced table: {"id"}, or the pair of a link table.
const std::vector<std::string>& keyColumns(const std::string& table);

// The outbox key of a row (JSON with the key columns): the id, or the JSON array of the pair.
std::string outboxKey(const std::string& table, const Json& row);

// Columns only meaningful on this installation (the path of a photo's bytes): they never travel and an
// applied row never overwrites them.
bool isDeviceLocalColumn(const std::string& table, const std::string& column);

// Tables of this installation's sync state, which no database image carries.
bool isLocalSyncTable(const std::string& table);

// The clock floor: the lowest `updated_at` a local write may have.
int64_t clockFloor(DatabasePort& db);
// Raises the floor above `seen` (the highest `updated_at` merged from elsewhere).
void raiseClockAbove(DatabasePort& db, int64_t seen);

// Changes up to the outbox position `upToSeq` have been collected for sending and may be on their way.
void markCollected(DatabasePort& db, int64_t upToSeq);

// Between these two (inside one transaction of the caller), writes bypass the triggers.
void beginApplying(DatabasePort& db);
void endApplying(DatabasePort& db);

}  // namespace heye::store
