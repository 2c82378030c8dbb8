// Registers the records operations (entries, search, notebooks, tags, links, Today) in the command table.
#pragma once

#include "core/api/command_table.h"

namespace heye::records {

void registerCommands(api::CommandTable& table);

}  // namespace heye::records
