#include "core/backup/time_text.h"

#include <cstdio>

#include "core/common/civil_date.h"

namespace heye::backup {

std::string isoUtc(int64_t instant) {
  // Calendar arithmetic on the UTC day, so no C library zone state is involved.
  const int64_t ms = instant - civil::floorDiv(instant, 1000) * 1000;
  const int64_t secs = civil::floorDiv(instant, 1000);
  const int64_t days = civil::floorDiv(secs, 86400);
  const int64_t rem = secs - days * 86400;
  const civil::Date date = civil::dateOf(days);
  char text[80];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02lld:%02lld:%02lld.%03lldZ",
                static_cast<long long>(date.year), date.month, date.day, static_cast<long long>(rem / 3600),
                static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60),
                static_cast<long long>(ms));
  return text;
}

}  // namespace heye::backup
