/*
 * Fetches the whole range with one query and splits the rows into days in memory. The day
 * boundaries come first, as they give both the query's limits and the table in which each row's
 * start is looked up.
 */
#include "core/schedule/calendar.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "core/records/entries.h"
#include "core/store/database.h"
#include "core/store/dates.h"

namespace heye::schedule {

Json listSchedulesInRange(const std::string& first, const std::string& last) {
  if (!records::isDayKey(first) || !records::isDayKey(last))
    throw std::invalid_argument("a range must run between two day keys YYYY-MM-DD");
  if (last < first) throw std::invalid_argument("a range must not end before it begins");

  // Midnights of every day of the range and of the day after it; day i is [starts[i], starts[i + 1]).
  std::vector<std::string> days;
  std::vector<int64_t> starts;
  // Comparing the keys as text works because fixed-width YYYY-MM-DD sorts in date order.
  for (std::string day = first; day <= last; day = store::shiftDayKey(day, 1)) {
    days.push_back(day);
    starts.push_back(store::dayRange(day).from);
  }
  starts.push_back(store::dayRange(last).to);

  static const std::string kSql =
      std::string("SELECT ") + records::kEntryColumns +
      " FROM entries WHERE kind = 'schedule' AND occurred_at >= ? AND occurred_at < ?"
      " AND deleted_at IS NULL ORDER BY occurred_at ASC";
  Json rows = store::openDatabase()->select(kSql, Json::array({starts.front(), starts.back()}));

  // One array per day up front, so a day without schedules still appears, as an empty list.
  std::vector<Json> byDay(days.size(), Json::array());
  for (Json& row : rows) {
    const int64_t at = row["occurred_at"].get<int64_t>();
    // The last midnight at or before the start: with midnights at 0, 24 and 48 h, a start at
    // exactly 24 h finds 48 (index 2) and lands in day 1.
    const size_t i = std::upper_bound(starts.begin(), starts.end(), at) - starts.begin() - 1;
    byDay[std::min(i, days.size() - 1)].push_back(std::move(row));
  }
  Json out = Json::object();
  for (size_t i = 0; i < days.size(); ++i) {
    // All-day ones first; the start order stays within each group.
    std::stable_partition(byDay[i].begin(), byDay[i].end(), [](const Json& e) {
      return e["all_day"].is_number() && e["all_day"].get<int64_t>() != 0;
    });
    out[days[i]] = std::move(byDay[i]);
  }
  return out;
}

}  // namespace heye::schedule
