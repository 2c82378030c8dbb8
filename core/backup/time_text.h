// The two time texts of an export: ISO 8601 UTC and the local date-time that the archive's texts show.
#pragma once

#include <cstdint>
#include <string>

namespace heye::backup {

// "2025-01-05T01:03:07.123Z".
std::string isoUtc(int64_t instant);
// Local "2025/1/5 09:03:07": date parts without leading zeros, the time two digits each.
std::string localDateTime(int64_t instant);

}  // namespace heye::backup
