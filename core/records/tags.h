// Tags: names written in text as "#" and the tag, kept in `tags` and assigned through `entry_tags`.
// A tag is {id, name, color}; names are stored without the leading "#" and are unique among live tags.
#pragma once

#include <string>
#include <vector>

#include "core/common/json.h"

namespace heye::records {

// The live tag named `name` (blanks around it and one leading "#" dropped), created when missing. A name
// that is empty after that is refused (std::invalid_argument).
Json ensureTag(const std::string& name);
// The entry's live tags become exactly `names` (blank ones skipped), in one transaction. Every call rewrites
// the entry's tag rows, even when the set is unchanged.
void setEntryTags(const std::string& entryId, const std::vector<std::string>& names);
// {id, name, color} of the entry's live tags.
Json listEntryTags(const std::string& entryId);
// The distinct tags of a text in order of first appearance: "#" then a run of characters other than white
// space, "#", "，", "。", "、", ",", ";" and "；".
std::vector<std::string> extractTags(const std::string& text);

}  // namespace heye::records
