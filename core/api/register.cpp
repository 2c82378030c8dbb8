// Builds the command table from every subsystem's registration function.
#include "core/ai/commands.h"
#include "core/api/command_table.h"
#include "core/api/requests.h"
#include "core/backup/commands.h"
#include "core/goals/commands.h"
#include "core/records/attachment_commands.h"
#include "core/records/commands.h"
#include "core/reviews/commands.h"
#include "core/schedule/commands.h"
#include "core/schedule/lunar_commands.h"
#include "core/schedule/schedule_commands.h"
#include "core/store/commands.h"
#include "core/sync/commands.h"
#include "core/text/commands.h"

namespace heye::api {

// Builds the table on the first call and returns that same one afterwards. Concurrent first
// callers wait for the initialisation, and a registration that throws leaves the static unset, so
// the next call starts again from an empty table.
const CommandTable& commands() {
  static const CommandTable table = [] {
    CommandTable t;
    // No registration function may call commands() itself: re-entering a static's initialisation
    // is undefined behaviour.
    store::registerCommands(t);
    schedule::registerCommands(t);
    schedule::registerScheduleCommands(t);
    ai::registerCommands(t);
    sync::registerCommands(t);
    records::registerCommands(t);
    records::registerAttachmentCommands(t);
    text::registerCommands(t);
    goals::registerCommands(t);
    reviews::registerCommands(t);
    registerRequestCommands(t);
    backup::registerCommands(t);
    schedule::registerLunarCommands(t);
    return t;
  }();
  return table;
}

}  // namespace heye::api
