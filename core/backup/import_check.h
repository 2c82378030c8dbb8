// What an export archive holds, found out before anything is done with it: the Me page shows it on the
// import sheet, and the pre-import backup is only made once the archive has passed.
//
// The archive must open as a zip (its directory consistent), hold db.sqlite or data.json, and be this
// program's: data.json's "app" is "heye-life" (only its opening is read, up to the counts), or, without
// data.json, db.sqlite is a SQLite database with an entries table (copied to a 0600 scratch file to be
// counted). Members are not inflated beyond that; the import reads them in full and checks each again.
// Anything else fails with a heye::Error in plain Chinese; no library's words reach it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/common/json.h"

namespace heye::backup {

struct ArchiveCheck {
  std::string mode;        // "sqlite" or "json": how the import will restore it
  int64_t entries = 0;     // live entries the archive holds
  int64_t photos = 0;      // attachments/{id}.jpg members
  std::string exportedAt;  // data.json's exportedAt, "" when unknown
  std::string summary;     // "3 000 条记录、56 张图，2025/1/5 09:03:07 导出，整库还原"

  Json toJson() const;  // {mode, entries, photos, exportedAt, summary}
};

ArchiveCheck checkArchive(const std::filesystem::path& file);

}  // namespace heye::backup
