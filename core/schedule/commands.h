// Bridge commands of the schedule subsystem.
#pragma once

#include "core/api/command_table.h"

namespace heye::schedule {
void registerCommands(api::CommandTable& table);
}
