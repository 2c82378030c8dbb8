/*
 * Registers three backup commands that ignore their arguments and return what the export functions
 * build: a JSON text for the file name and the Markdown, an object for the data.
 */
#include "core/backup/commands.h"

#include "core/backup/export.h"
#include "core/backup/import.h"

namespace heye::backup {

void registerCommands(api::CommandTable& t) {
  t.add("exportFileName", [](const api::Args&, const api::CallContext&) -> Json { return exportFileName(); });
  t.add("buildExportData",
        [](const api::Args&, const api::CallContext&) -> Json { return buildExportData(); });
  t.add("buildEntriesMarkdown",
        [](const api::Args&, const api::CallContext&) -> Json { return buildEntriesMarkdown(); });
}

}  // namespace heye::backup
