/*
 * Splits entries at one instant, the end of the local day: openTimeline lists what lies before it
 * and counts the rest, and listAhead reads that rest. Both take the instant from endOfToday and
 * compare with >=, so an entry exactly at midnight counts as ahead.
 */
#include "core/records/timeline.h"

#include "core/records/detail.h"
#include "core/records/entries.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/dates.h"

namespace heye::records {

using namespace detail;

int64_t endOfToday(std::optional<int64_t> now) {
  return store::dayRange(store::dayKeyOf(now.value_or(store::nowMs()))).to;
}

Json openTimeline(const std::vector<std::string>& kinds, int64_t limit, std::optional<int64_t> now) {
  // Read once and shared by the list, the count and "before", so midnight passing during the call
  // cannot make them disagree.
  const int64_t end = endOfToday(now);
  TimelineOptions page;
  page.before = end;
  page.kinds = kinds;
  page.limit = limit;
  const Json filter = kindsFilter(kinds);
  // The filter is bound twice: when null, the first test lets all kinds through; otherwise
  // json_each unpacks it into the allowed kinds.
  const Json counted = store::openDatabase()->select(
      "SELECT COUNT(*) AS n FROM entries WHERE deleted_at IS NULL AND occurred_at >= ?"
      " AND (? IS NULL OR kind IN (SELECT value FROM json_each(?)))",
      Json::array({end, filter, filter}));
  Json out = Json::object();
  out["entries"] = listTimeline(page);
  out["ahead"] = counted.empty() ? 0 : counted[0]["n"].get<int64_t>();
  out["before"] = end;
  return out;
}

Json listAhead(const std::vector<std::string>& kinds, int64_t limit, std::optional<int64_t> now) {
  const Json filter = kindsFilter(kinds);
  return store::openDatabase()->select("SELECT " HEYE_ENTRY_READ
                                       " FROM entries WHERE deleted_at IS NULL AND occurred_at >= ?"
                                       " AND (? IS NULL OR kind IN (SELECT value FROM json_each(?)))"
                                       " ORDER BY occurred_at ASC, created_at ASC LIMIT ?",
                                       Json::array({endOfToday(now), filter, filter, limit}));
}

}  // namespace heye::records
