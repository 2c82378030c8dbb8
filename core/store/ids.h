// Row ids: random version-4 UUIDs in their 36-character lower-case form.
#pragma once

#include <string>

namespace heye::store {

std::string newId();

// True for the 8-4-4-4-12 lower-case form with version 4 and variant 8, 9, a or b.
bool isUuidV4(const std::string& text);

}  // namespace heye::store
