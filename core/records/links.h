// Double links: a record's title written between "[[" and "]]" in another record's text makes a directed
// edge in `entry_links` from the writing entry to the titled one.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/common/json.h"

namespace heye::records {

// The distinct link titles of a text in order of first appearance: "[[", 1 to 80 characters (UTF-16 units)
// none of which is "]" or a line break, "]]"; trimmed, empty ones dropped.
std::vector<std::string> extractLinkTitles(const std::string& text);
// The entry's live outgoing links become those of `text`, in one transaction. A title resolves to the live
// entry other than the entry itself with exactly that title, a note before a diary before other kinds,
// then the most recently updated; a title that resolves to nothing makes no link.
void syncLinks(const std::string& entryId, const std::string& text);
// The Entry that a link title written in `fromId` resolves to (as syncLinks resolves it), or null. The title
// is trimmed first; a blank one resolves to nothing.
Json findLinkTarget(const std::string& title, const std::string& fromId);
// The targets of every title at once, for resolving many links in one go (an export): for each title a
// live entry bears, the ids of its first two candidates in findLinkTarget's order (the second serves a
// record that links its own title). findLinkTarget(title, from) is the first of these that is not `from`.
std::unordered_map<std::string, std::vector<std::string>> linkTargetsByTitle();

// {id, alias, title, kind, day_key} of live entries linking to the entry, most recently updated first, at
// most 50.
Json listBacklinks(const std::string& entryId);
// Titled live entries whose title contains `fragment` literally (every one when it is blank), most recently
// updated first.
Json searchLinkTargets(const std::string& fragment, int64_t limit = 12);

}  // namespace heye::records
