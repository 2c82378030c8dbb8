// Bridge commands of sync: the Snapshot file format (bytes travel as Base64 in "base64"), the settings, the
// channels and the engine (engine.h). Secrets stay in the core: the config answers hasToken instead of the
// token, syncPasswordSet whether a sync password is stored, and cloudAuth stores the token it gets and
// answers only {email}. Whether a WebDAV password is stored comes back through davPasswordSet; its text never
// does. pushSnapshot, pullSnapshot, fetchSnapshotImage and the attachment loops emit "progress" events and
// stop on cancelRequest when called with a requestId.
//
// Merge sync: syncNow {} runs a round (merge_round.h) and answers {sent, received, conflicts, requests,
// photosSent, photosReceived}, emitting "refresh" when it applied rows and "sync" with the new state;
// syncState {} answers the status line (sync_state.h); setAutoSync {on} turns the automatic sync on or off
// (it is on unless turned off). The automatic sync is started by the transports
// (startAutoSync, auto_sync.h).
#pragma once

#include "core/api/command_table.h"

namespace heye::sync {
void registerCommands(api::CommandTable& table);
}
