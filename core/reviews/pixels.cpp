/*
 * Lets SQLite average the moods per day, then folds the day-ordered rows into one JSON object per
 * year in a single walk.
 */
#include "core/reviews/pixels.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/store/database.h"
#include "core/store/dates.h"
#include "core/store/local_time.h"

namespace heye::reviews {

Json moodYears(int64_t reference, int years) {
  if (years < 1 || years > 20) throw std::invalid_argument("argument \"years\" must be 1 to 20");
  const int last = store::toLocal(reference).year;
  // Half-open span: a reference in 2025 with 3 years runs from 1 January 2023 up to, not
  // including, 1 January 2026.
  const int64_t from = store::fromLocal(last - years + 1, 1, 1), until = store::fromLocal(last + 1, 1, 1);
  const Json rows = store::openDatabase()->select(
      "SELECT day_key, AVG(mood) AS mood FROM entries WHERE deleted_at IS NULL AND is_private = 0 AND mood "
      "IS NOT NULL AND occurred_at >= ? AND occurred_at < ? GROUP BY day_key ORDER BY day_key",
      Json::array({from, until}));
  Json out = Json::array();
  for (const Json& row : rows) {
    const std::string day = row["day_key"].get<std::string>();
    const int year = std::stoi(day.substr(0, 4));
    // Comparing with the last group is enough because the query sorts by day key; unsorted rows
    // would split a year.
    if (out.empty() || out.back()["year"] != year)
      out.push_back(Json{{"year", year}, {"days", Json::array()}});
    const double mood = std::round(row["mood"].get<double>() * 100) / 100;
    // A mean of 3.6667 goes out as 3.67, a whole one as the integer 4, not 4.0.
    out.back()["days"].push_back(Json{
        {"day", day}, {"mood", mood == std::floor(mood) ? Json(static_cast<int64_t>(mood)) : Json(mood)}});
  }
  std::reverse(out.begin(), out.end());  // newest year first
  return out;
}

}  // namespace heye::reviews
