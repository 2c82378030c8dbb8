// Bridge commands of backup that need no file of the user's:
//   exportFileName {}        the suggested file name, "heye-life-{day}.zip"
//   buildExportData {}, buildEntriesMarkdown {}
// Writing and reading archives takes a file that the platform chooses, not the page: those commands are
// registered by host/bridge/archive_commands.h.
#pragma once

#include "core/api/command_table.h"

namespace heye::backup {
void registerCommands(api::CommandTable& table);
}
