/*
 * Turns an instant in milliseconds into calendar fields in a named zone through libical, and
 * formats those fields as a day key or a clock text.
 */
#include "core/backup/zone_time.h"

#include <libical/ical.h>

#include <cstdio>

namespace heye::backup {

std::string ZoneTime::dayKey() const {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

std::string ZoneTime::clock() const {
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", hour, minute);
  return text;
}

std::optional<ZoneTime> inZone(int64_t instant, const std::string& zone) {
  icaltimezone* tz =
      zone == "UTC" ? icaltimezone_get_utc_timezone() : icaltimezone_get_builtin_timezone(zone.c_str());
  if (!tz) return std::nullopt;
  // Rounds down, so instants before 1970 keep the right second: -1500 ms gives -1 - 1 = -2, not
  // -1.
  const time_t seconds = static_cast<time_t>(instant / 1000 - (instant % 1000 < 0 ? 1 : 0));
  const icaltimetype t = icaltime_from_timet_with_zone(seconds, 0, tz);
  return ZoneTime{t.year, t.month, t.day, t.hour, t.minute, t.second};
}

}  // namespace heye::backup
