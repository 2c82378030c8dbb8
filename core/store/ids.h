// Row ids: random version-4 UUIDs in their 36-character lower-case form.
#pragma once

#include <string>
#include <string_view>

namespace heye::store {

std::string newId();

// True for the 8-4-4-4-12 lower-case form with version 4 and variant 8, 9, a or b.
bool isUuidV4(const std::string& text);

// True for a row id that can safely name a file or a member of an archive: 1 to 128 ASCII letters, digits,
// '-' or '_' (every id this program makes, and those of other tools' UUIDs and slugs).
bool isPlainId(std::string_view text);

}  // namespace heye::store
