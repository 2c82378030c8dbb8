// The page's commands for other programs' formats. Files are picked by the platform (a dialog) or uploaded
// (serve: POST /archive/upload answers the same {fileId, name, size}); the page only holds their ids.
//   chooseImportFile {kind}  kind "dayone", "flomo", "markdown", "markdown-folder" or "ics"; answers
//        {fileId, name, size} or null when declined.
//   previewImport {kind, fileId}  what the file holds ({summary, …, skipped}), writing nothing.
//   importFrom {kind, fileId, requestId?}  imports it; answers the report {summary, imported, …, skipped,
//        notes}. Emits "progress" {done, total, label} while photos are stored.
//   exportVault {requestId?}  the journal as an Obsidian vault zip, written where the platform places it;
//        answers {fileName, summary, files, photos} plus what placed() adds, or {fileName, cancelled}.
//   exportCalendar {}  the schedules as an .ics file, the same way; answers {fileName, summary, events}.
#pragma once

#include <memory>

namespace heye::bridge {

class Bridge;
class ArchivePlaces;

void registerImportCommands(Bridge& bridge, std::shared_ptr<ArchivePlaces> places);

}  // namespace heye::bridge
