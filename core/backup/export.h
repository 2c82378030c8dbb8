// The export archive: everything the user keeps, as one zip that any program can read.
//
// Members, in this order: data.json (the export data object, indented two spaces), db.sqlite (the
// whole-database image), entries.md (every live record as day-grouped Markdown), README.txt, the directory
// entry attachments/, each DEFLATE-compressed; then attachments/{id}.jpg for every live attachment row whose
// image the image store holds, bytes unchanged and stored without compression (they are JPEG already).
//
// Memory stays bounded whatever the journal weighs: rows are read a page at a time and data.json, entries.md
// and the database image are written to scratch files (mode 0600, removed on every way out) that the zip
// writer then reads; photos are read from the image store one at a time as the writer reaches them. Nothing
// changes in the database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "core/common/json.h"

namespace heye::store {
class DatabasePort;
}

namespace heye::backup {

// The value of `app` in data.json, which an import checks.
inline constexpr const char* kAppName = "heye-life";

// The keys of data.json that hold table rows, in their order. The first eight are the original archive's;
// the rest make a JSON-only archive carry links, check-ins, reminders and AI history too.
const std::vector<std::string>& exportedTables();

// The export data object: app, schema (3), exportedAt (ISO 8601 UTC with milliseconds), counts (entries,
// books, tags, attachments), then one list of live rows per exported table, each row every column in table
// order. Entries are ordered by occurred_at; other tables keep storage order.
Json buildExportData();

// The text of entries.md: live entries grouped by day (newest day first, ascending time inside a day), a
// heading per entry with its kind label, quote lines for private and done records, the body (a note's
// rich-text document converted to Markdown where it has one) and one image line per live attachment.
std::string buildEntriesMarkdown();

// The Markdown body of one entry row as entries.md writes it: a note's rich-text document converted where it
// has one that converts to something, else `content`.
std::string entryBody(const Json& entry);

// "heye-life-{today's day key}.zip".
std::string exportFileName();

struct ExportResult {
  std::string fileName;  // the suggested name, exportFileName()
  std::string summary;   // "{entries} 条记录 / {images} 张图"
  int64_t entries = 0;
  int64_t images = 0;  // image files actually written
};

// Called while photos are added: how many of the attachment rows are done, out of how many.
using ExportProgress = std::function<void(int64_t done, int64_t total)>;

// Writes the archive to `file` (replaced when it exists; on failure the file is left as it was and the
// error is thrown). A database image that cannot be taken is logged and the archive goes on without it.
ExportResult exportArchive(const std::filesystem::path& file, const ExportProgress& progress = {});
// The same archive of another database than the open one (a cloud version kept as a file); photos come
// from this device's image store where it holds them.
ExportResult exportArchiveOf(store::DatabasePort& db, const std::filesystem::path& file,
                             const ExportProgress& progress = {});

}  // namespace heye::backup
