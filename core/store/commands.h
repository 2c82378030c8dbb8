// Bridge commands of the local store: meta, ids, the device id, and the SQL service of the Host
// ("plugin:sql|load", "plugin:sql|execute", "plugin:sql|select", "plugin:sql|close").
#pragma once

#include "core/api/command_table.h"

namespace heye::store {
void registerCommands(api::CommandTable& table);
}
