// Wall-clock time of an instant in a named time zone ("Asia/Shanghai"), for records made in another zone
// than this machine's. The zones are libical's built-in copy of the tz database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace heye::backup {

struct ZoneTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::string dayKey() const;  // "YYYY-MM-DD"
  std::string clock() const;   // "HH:MM"
};

// nullopt when the zone is not known.
std::optional<ZoneTime> inZone(int64_t instant, const std::string& zone);

}  // namespace heye::backup
