// A year in pixels across years: each day's mood over several calendar years, for the mood squares of the
// yearly review.
#pragma once

#include <cstdint>

#include "core/common/json.h"

namespace heye::reviews {

// The `years` calendar years up to and including the one of `reference` (1 to 20; outside that range is
// refused with std::invalid_argument), newest first, each {year, days: [{day, mood}]} with the days that
// have a mood: the mean of that day's non-null moods of live, non-private entries, two decimals. Years
// without any mood are left out. One grouped query over the whole span, so ten years cost one pass.
Json moodYears(int64_t reference, int years);

}  // namespace heye::reviews
