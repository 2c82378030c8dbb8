// Builds the command table from every subsystem's registration function.
#include "core/api/command_table.h"
#include "core/schedule/schedule_commands.h"
#include "core/store/commands.h"

namespace heye::api {

const CommandTable& commands() {
  static const CommandTable table = [] {
    CommandTable t;
    store::registerCommands(t);
    schedule::registerScheduleCommands(t);
    return t;
  }();
  return table;
}

}  // namespace heye::api
