// Imports from other programs by kind, from the file the user picked: the one entry point of the window's
// commands and of heye-cli. Kinds: "dayone", "flomo", "markdown" (a zip or a folder) and "ics".
// One such import runs at a time; a second one started meanwhile is refused.
#pragma once

#include <filesystem>
#include <string>

#include "core/backup/import_plan.h"
#include "core/common/json.h"

namespace heye::backup {

// True for the kinds above.
bool isImportKind(const std::string& kind);

// What the file holds (previewPlan's or previewCalendar's answer), writing nothing.
Json previewImport(const std::string& kind, const std::filesystem::path& file);

// Imports the file: applyPlan's or importCalendar's answer.
Json importFrom(const std::string& kind, const std::filesystem::path& file,
                const ImportProgress& progress = {});

}  // namespace heye::backup
