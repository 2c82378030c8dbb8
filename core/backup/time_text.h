// The UTC time text of an export (the local one is store::dateTimeText).
#pragma once

#include <cstdint>
#include <string>

namespace heye::backup {

// "2025-01-05T01:03:07.123Z".
std::string isoUtc(int64_t instant);

}  // namespace heye::backup
