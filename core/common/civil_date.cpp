/*
 * Inverts dayNumber() with integer arithmetic alone.
 */
#include "core/common/civil_date.h"

namespace heye::civil {

Date dateOf(int64_t z) {
  // Counts from 0000-03-01 instead, so day 0 becomes 719468 and comes out as 1970-01-01.
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February end the March-based year, hence the added 1.
  return {yoe + era * 400 + (m <= 2), m, d};
}

}  // namespace heye::civil
