// Restoring an export archive, replacing the current records.
//
// "sqlite" mode when the archive holds a top-level db.sqlite: the whole database is replaced through the
// Database port's checked loadBinary. Otherwise "json" mode: the tables that data.json carries are emptied
// and refilled row by row, all inside one transaction, so a failure that stops the rebuild leaves the
// database as it was (a single row that cannot be inserted only adds a warning). In both modes every
// attachments/{id}.jpg member is written back into the image store under {id}.
//
// Member names are keys, never paths: nothing is ever written to the file system. Before anything changes
// every member that will be used is read once in full: a member whose size is implausible (larger than
// any export makes, or compressed beyond what honest data allows — a zip bomb), whose CRC does not match or
// that cannot be read is refused with a message naming it, and so is an archive whose used members add up
// to far more than its compressed size allows. Image members whose id is not a plain id (store/ids.h) are
// left out with a warning; in json mode a row whose id is missing or not plain fails, and more than a few
// failed rows of one table refuse the whole import. Before a json-mode import changes anything, the current
// database is kept beside it (DatabasePort::keepCopy), as a loaded image keeps it. A repeated id in an
// archive ends as one row. One import runs at a time; a second one started meanwhile is refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"

namespace heye::backup {

struct ImportResult {
  std::string mode;         // "sqlite" or "json"
  int64_t entries = 0;      // live entries after the import
  int64_t attachments = 0;  // images written back
  std::vector<std::string> warnings;

  Json toJson() const;
};

// The largest data.json or db.sqlite, and the largest photo, an import accepts.
inline constexpr uint64_t kMaxDataMember = 1ull << 30;
inline constexpr uint64_t kMaxImageMember = 64ull << 20;

// What all the members an import reads may add up to, uncompressed: at most `totalRatio` times their
// compressed size, or `totalFloor` bytes when that is more. Photos barely compress and the rest compresses
// well, so an honest archive stays far below it; many members that each pass their own limit do not.
struct ImportLimits {
  uint64_t totalFloor = 256ull << 20;
  uint64_t totalRatio = 20;
};

ImportResult importArchive(const std::filesystem::path& file, const ImportLimits& limits = {});
// The same from the archive's bytes in memory.
ImportResult importArchiveBytes(std::string_view bytes, const ImportLimits& limits = {});

// Empties each table whose key `data` carries as a list (in the clearing order), refills the tables from
// those lists (in the refill order; columns the table lacks are dropped), rebuilds the search indexes and
// answers the number of live entries. Row and clearing failures become warnings. Runs in the caller's
// transaction when there is one (importArchive opens one).
int64_t rebuildFromJson(const Json& data, std::vector<std::string>& warnings);

}  // namespace heye::backup
