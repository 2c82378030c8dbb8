// Registers the note-document conversions ("docToMarkdown", "docToPlainText") in the command table.
#pragma once

#include "core/api/command_table.h"

namespace heye::text {

void registerCommands(api::CommandTable& table);

}  // namespace heye::text
