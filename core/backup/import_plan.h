// What an import from another program brings, before anything is written, and writing it.
//
// Each importer (Day One, flomo, Markdown) reads its file into an ImportPlan: the records it would make and
// what it had to leave out, with the reason. previewPlan tells the user what the plan holds; applyPlan
// writes it.
//
// A record remembers where it came from through its id: an imported record's id is derived from its source
// key ("dayone:<uuid>", "md:<path>", …), so a second import of the same file finds every id taken and adds
// nothing (a record deleted since is not brought back either). The rows of one import are written in one
// transaction: a failure writes none of them. Photos are compressed and stored before that transaction
// (the slow part must not hold the writer) and dropped again when it fails.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/common/json.h"

namespace heye::backup {

struct PlannedPhoto {
  std::string name;                   // shown in the report ("photos/ab.jpeg")
  std::function<std::string()> read;  // the file's bytes; throws heye::Error when they cannot be read
};

struct PlannedRecord {
  std::string key;                // the source key the id is derived from
  std::optional<std::string> id;  // an id to keep instead (an entry this program exported), when not taken
  std::string kind;               // "diary", "note" or "moment"
  std::string title;
  std::string content;
  int64_t occurredAt = 0;
  std::string dayKey;  // empty: the local day of occurredAt
  std::vector<std::string> tags;
  std::optional<std::string> location, weather;
  std::optional<int64_t> mood, energy;
  std::vector<PlannedPhoto> photos;
  std::string label;  // how the report names it ("2024-03-01 的日记", "读书.md")
};

struct ImportPlan {
  std::string source;  // "dayone", "flomo", "markdown"
  std::vector<PlannedRecord> records;
  std::vector<std::pair<std::string, std::string>> skipped;  // what, why
  std::vector<std::string> notes;  // imported, but not as it stood ("开头的属性不是 YAML，原样留在正文里")
  // When set, the [[links]] of the written notes and diaries are rebuilt once every record is in.
  bool links = false;
};

// The entry id of a source key: "imp-" and 32 hex digits of its SHA-256.
std::string importedId(const std::string& key);

// True for an id this program gives an entry (a random UUID, or an importedId): only such an id, found in
// a file this program wrote, is kept on import. Any other program's "id: 1" could name a different record
// in every file and must not make one import skip another's records.
bool isOwnEntryId(const std::string& id);

// What the plan holds: {summary, diaries, notes, moments, photos, first, last, skipped: [{item, reason}],
// notes}; summary reads like "1 234 条日记、56 张照片，2016-03-01 至 2024-12-30".
Json previewPlan(const ImportPlan& plan);

// Called while photos are stored: done out of total.
using ImportProgress = std::function<void(int64_t done, int64_t total, const std::string& label)>;

// Writes the plan. Answers {summary, imported: {diaries, notes, moments}, photos, skipped: [{item, reason}],
// notes},
// records already imported being skipped with "之前已导入". A photo that cannot be read or decoded is
// skipped with its reason; its record is imported without it.
Json applyPlan(ImportPlan& plan, const ImportProgress& progress = {});

// "1 234": groups of three digits separated by a blank.
std::string groupedNumber(int64_t n);

}  // namespace heye::backup
