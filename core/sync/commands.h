// Bridge commands of sync: the Snapshot file format (bytes travel as Base64 in "base64").
#pragma once

#include "core/api/command_table.h"

namespace heye::sync {
void registerCommands(api::CommandTable& table);
}
