// Bridge commands of backup. Archives travel as files, never as Base64 over the bridge, except that
// importArchive also takes small archives as "base64":
//   exportArchive {path, requestId?}  writes the archive to path; answers {fileName, summary, entries,
//   images}
//                                     and emits "progress" {done, total, label} while photos are added
//   exportFileName {}                 the suggested file name, "heye-life-{day}.zip"
//   importArchive {path} | {base64}   answers the ImportResult {mode, entries, attachments, warnings}
//   buildExportData {}, buildEntriesMarkdown {}
#pragma once

#include "core/api/command_table.h"

namespace heye::backup {
void registerCommands(api::CommandTable& table);
}
