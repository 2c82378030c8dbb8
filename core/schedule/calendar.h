// What the schedule calendar reads: the schedules of a run of days in one query.
#pragma once

#include <string>

#include "core/common/json.h"

namespace heye::schedule {

// The live schedules of every local day from `first` to `last` (day keys, both included), grouped by day:
// an object with one member per day of the range, in date order, each holding that day's schedules exactly
// as records::listScheduleByDay lists them (all-day ones first, then by start). A day is the span from its
// local midnight to the next, so a schedule belongs to the day of its start whatever its day_key says.
// A key that is not a day key, or a `last` before `first`, is refused with std::invalid_argument.
Json listSchedulesInRange(const std::string& first, const std::string& last);

}  // namespace heye::schedule
