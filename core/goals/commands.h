// Bridge commands of the goals subsystem.
#pragma once

#include "core/api/command_table.h"

namespace heye::goals {
void registerCommands(api::CommandTable& table);
}
