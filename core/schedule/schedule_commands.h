// Bridge commands of recurrence, series and reminders.
#pragma once

#include "core/api/command_table.h"

namespace heye::schedule {

void registerScheduleCommands(api::CommandTable& table);

}  // namespace heye::schedule
