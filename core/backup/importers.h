// Reading other programs' exports into import plans (see import_plan.h). Each reads only; nothing is
// written until applyPlan. A file that is not what the importer reads fails with a heye::Error saying so.
//
// Day One (its JSON export, a zip): the journal JSON's entries[] with uuid, creationDate, timeZone, text,
// tags, starred, location, weather and photos[] (identifier, md5, type); photos/<md5>.<type>. The entries of
// one day (in their own time zone) become that day's diary, in time order, each opened by its time and place;
// "dayone-moment://" picture references become the diary's photos; a starred entry adds the tag 星标.
//
// flomo (its HTML export, the page alone or a zip with its file/ folder): every memo block (class "memo"
// with "time", "content" and "files") becomes a moment, its #tags tags and its images photos.
//
// Markdown (a folder or a zip, an Obsidian vault among them): every .md file becomes a note, one named
// YYYY-MM-DD that day's diary. Front matter gives title, tags, created (or date), kind, mood and energy;
// [[links]] and [[file|alias]] are rewritten to the title of the file they name, so they resolve here;
// ![[picture]] and ![](picture) embeds of the vault's images become the record's photos (the embed leaves
// the text); front matter that is not YAML stays in the text as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/backup/import_plan.h"
#include "core/backup/import_source.h"

namespace heye::backup {

ImportPlan planDayOne(ImportSource& source);
ImportPlan planFlomo(ImportSource& source);
ImportPlan planMarkdown(ImportSource& source);

// "2024-01-02", "2024-01-02 10:00", "2024-01-02T10:00:05", with an optional "Z" or "+08:00" (without one
// the time is local), as ms since the epoch; nullopt for anything else.
std::optional<int64_t> parseDateTime(std::string_view text);

// True for the file types a photo is read from.
bool isPictureName(const std::string& name);

}  // namespace heye::backup
