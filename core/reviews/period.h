// Review periods: the calendar week, month or year that a review looks back on.
//
// Weeks run Monday to Sunday (a Sunday belongs to the week that began six days earlier), months from the
// 1st to their last day, years from 1 January to 31 December. Everything is in local calendar days
// (store/local_time.h), so a period holding a daylight-saving change still has whole days: its start is
// the local midnight of its first day, not a multiple of 24 hours away from anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace heye::reviews {

struct ReviewPeriod {
  std::string type;      // "week", "month" or "year"
  int64_t start = 0;     // local midnight that begins the first day
  int64_t end = 0;       // local midnight that begins the last day
  int64_t until = 0;     // local midnight after the last day (exclusive end of the period's instants)
  std::string from, to;  // day keys of the first and last day
  int days = 0;
};

// True for "week", "month" and "year".
bool isReviewType(std::string_view type);
// "周报", "月报", "年报"; throws std::invalid_argument for any other type.
const char* typeLabel(std::string_view type);

// The period of `type` that holds the local day of `reference` (milliseconds). Throws std::invalid_argument
// for an unknown type.
ReviewPeriod reviewPeriod(std::string_view type, int64_t reference);

}  // namespace heye::reviews
