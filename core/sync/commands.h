// Bridge commands of sync: the Snapshot file format (bytes travel as Base64 in "base64"), the settings, the
// channels and the engine (engine.h). Secrets stay in the core: the config answers hasToken instead of the
// token, syncPasswordSet whether a sync password is stored, and cloudAuth stores the token it gets and
// answers only {email}. Whether a WebDAV password is stored comes back through davPasswordSet; its text never
// does. pushSnapshot, pullSnapshot, fetchSnapshotImage and the attachment loops emit "progress" events and
// stop on cancelRequest when called with a requestId.
#pragma once

#include "core/api/command_table.h"

namespace heye::sync {
void registerCommands(api::CommandTable& table);
}
