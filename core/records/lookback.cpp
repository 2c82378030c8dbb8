/*
 * Builds the list of past days that correspond to a given day, fetches their records in one query
 * and shapes them into labelled groups. onThisDay decides the days and labels, and recordsOn turns
 * them into groups in that same order. If no earlier year yields a group, the same path runs again
 * for a month and a week ago.
 */
#include "core/records/lookback.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "core/common/civil_date.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "core/text/text.h"

namespace heye::records {
namespace {

constexpr int kPerGroup = 5;
constexpr size_t kSnippet = 60;

// Zero padding matters: the keys are matched as text against day_key, and MIN(day_key) finds the
// earliest date only because such text sorts by date.
std::string keyOf(int year, int month, int day) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return buf;
}

struct Group {
  std::string label;
  std::string dayKey;
  Json entries = Json::array();
};

Json itemOf(const Json& row) {
  const std::string title = row["title"].is_string() ? row["title"].get<std::string>() : "";
  const std::string body = row["content"].is_string() ? row["content"].get<std::string>() : "";
  return Json{{"id", row["id"]},
              {"kind", row["kind"]},
              {"title", title},
              {"snippet", text::snippet(body, kSnippet)},
              {"day_key", row["day_key"]},
              {"occurred_at", row["occurred_at"]},
              {"mood", row["mood"]},
              {"is_private", row["is_private"]}};
}

// The records of the given days, grouped by day in the order of `days`; days without records are left out.
std::vector<Group> recordsOn(const std::vector<std::pair<std::string, std::string>>& days) {
  std::vector<Group> out;
  if (days.empty()) return out;
  std::string marks;
  Json keys = Json::array();
  for (const auto& [key, label] : days) {
    marks += marks.empty() ? "?" : ", ?";
    keys.push_back(key);
  }
  const Json rows = store::openDatabase()->select(
      "SELECT id, kind, title, content, day_key, occurred_at, mood, is_private FROM entries"
      " WHERE deleted_at IS NULL AND day_key IN (" +
          marks +
          ") AND NOT (kind = 'schedule' AND series_id IS NOT NULL)"
          " ORDER BY day_key, occurred_at, created_at, id",
      keys);
  std::map<std::string, Json> byDay;
  for (const Json& row : rows) {
    Json& list = byDay[row["day_key"].get<std::string>()];
    if (!list.is_array()) list = Json::array();
    // Rows come sorted by time within a day, so the cap keeps the day's oldest records.
    if (static_cast<int>(list.size()) < kPerGroup) list.push_back(itemOf(row));
  }
  // Walks `days` rather than the map, whose ascending keys would put the farthest year first.
  for (const auto& [key, label] : days) {
    auto it = byDay.find(key);
    if (it != byDay.end()) out.push_back({label, key, it->second});
  }
  return out;
}

}  // namespace

Json onThisDay(const std::string& dayKey) {
  // The parts are read at fixed positions, so the key must have the form YYYY-MM-DD; one that is
  // too short throws.
  const int year = std::stoi(dayKey.substr(0, 4));
  const int month = std::stoi(dayKey.substr(5, 2));
  const int day = std::stoi(dayKey.substr(8, 2));

  auto db = store::openDatabase();
  const Json first = db->select("SELECT MIN(day_key) AS k FROM entries WHERE deleted_at IS NULL");
  int firstYear = year;
  // stoi stops at the first dash, so "2019-03-05" gives 2019. With no live entries MIN is null,
  // firstYear stays at `year` and the loop below does not run.
  if (!first.empty() && first[0]["k"].is_string()) firstYear = std::stoi(first[0]["k"].get<std::string>());

  std::vector<std::pair<std::string, std::string>> earlier;
  // The 200-year bound keeps the number of bound keys small even if one entry carries a very early
  // date.
  for (int y = year - 1; y >= firstYear && y >= year - 200; --y) {
    const std::string label = y == year - 1 ? "去年今天" : std::to_string(year - y) + " 年前";
    if (month == 2 && day == 29 && !civil::isLeapYear(y)) continue;
    earlier.push_back({keyOf(y, month, day), label});
    // For 2023-02-28, the year 2020 adds both 2020-02-28 and 2020-02-29 under one label, the 28th
    // first so that the merged group stays oldest first.
    if (month == 2 && day == 28 && !civil::isLeapYear(year) && civil::isLeapYear(y))
      earlier.push_back({keyOf(y, 2, 29), label});
  }
  std::vector<Group> groups = recordsOn(earlier);
  // A leap day and the 28th of the same year are one group.
  for (size_t i = 1; i < groups.size(); ++i)
    if (groups[i].label == groups[i - 1].label) {
      // The merged group keeps the 28th's dayKey and the same cap: four records on the 28th leave
      // room for one from the 29th.
      for (Json& e : groups[i].entries)
        if (groups[i - 1].entries.size() < kPerGroup) groups[i - 1].entries.push_back(std::move(e));
      // Stepping i back offsets the loop's increment, so the group that slides into this place is
      // examined too.
      groups.erase(groups.begin() + static_cast<long>(i--));
    }

  if (groups.empty()) {
    const int py = month == 1 ? year - 1 : year;
    const int pm = month == 1 ? 12 : month - 1;
    // Clamps to the shorter month: 31 March 2023 looks back to 28 February.
    const int pd = std::min(day, civil::daysInMonth(py, pm));
    groups = recordsOn({{keyOf(py, pm, pd), "一个月前"}, {store::shiftDayKey(dayKey, -7), "一周前"}});
  }

  Json out = Json::array();
  for (Group& g : groups)
    out.push_back(Json{{"label", g.label}, {"dayKey", g.dayKey}, {"entries", std::move(g.entries)}});
  return Json{{"day", dayKey}, {"groups", std::move(out)}};
}

}  // namespace heye::records
