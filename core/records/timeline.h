// The opening of the timeline: what has happened, up to the end of today, comes first; what lies ahead
// (occurrences of repeating schedules above all) is only counted there and read on demand, so the first
// page is never a month of upcoming repeats.
//
// "Today" is the local day of `now` (the core's clock when absent); its end is the next local midnight,
// which also holds on a clock-change night.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/common/json.h"

namespace heye::records {

// The instant the local day of `now` ends (the next day's local midnight).
int64_t endOfToday(std::optional<int64_t> now = std::nullopt);

// {"entries": up to `limit` live entries of `kinds` (all when empty) occurring before the end of today,
// newest first as listTimeline orders them; "ahead": how many live entries of those kinds occur from then
// on; "before": that end instant}. Further pages are listTimeline with `before` = the last entry's time.
Json openTimeline(const std::vector<std::string>& kinds, int64_t limit,
                  std::optional<int64_t> now = std::nullopt);

// The live entries of `kinds` occurring from the end of today on, the nearest first, at most `limit`.
Json listAhead(const std::vector<std::string>& kinds, int64_t limit,
               std::optional<int64_t> now = std::nullopt);

}  // namespace heye::records
