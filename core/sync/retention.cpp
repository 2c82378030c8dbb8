/*
 * Groups version ids by calendar day or month through plain text comparison and returns those that
 * are not the latest of their group, in the order given, without touching the channel.
 */
#include "core/sync/retention.h"

#include <algorithm>
#include <map>

#include "core/store/dates.h"
#include "core/sync/channels.h"

namespace heye::sync {

std::vector<std::string> versionsToPrune(const std::vector<std::string>& ids, const std::string& today,
                                         const std::set<std::string>& keep) {
  std::vector<std::string> versions;
  for (const std::string& id : ids)
    if (isVersionId(id)) versions.push_back(id);
  if (versions.empty()) return {};
  const std::string newest = *std::max_element(versions.begin(), versions.end());
  const std::string weekStart = store::shiftDayKey(today, -6);
  const std::string monthStart = store::shiftDayKey(today, -29);

  // The one version each day or month keeps: the latest id of its group.
  std::map<std::string, std::string> latest;
  auto groupOf = [&](const std::string& id) -> std::string {
    // "20240305-101500" gives "2024-03-05", the form of a day key, so comparing text compares
    // dates.
    const std::string day = id.substr(0, 4) + "-" + id.substr(4, 2) + "-" + id.substr(6, 2);
    if (day >= weekStart) return "";  // kept, whatever else there is that day
    // With today 2024-03-31, weekStart is 2024-03-25 and monthStart 2024-03-02: an id of 03-10
    // falls in group "2024-03-10", one of 03-01 in "2024-03". The differing lengths keep day and
    // month groups apart.
    return day >= monthStart ? day : day.substr(0, 7);
  };
  for (const std::string& id : versions) {
    const std::string group = groupOf(id);
    if (group.empty()) continue;
    std::string& best = latest[group];
    if (id > best) best = id;
  }
  std::vector<std::string> out;
  for (const std::string& id : versions) {
    const std::string group = groupOf(id);
    if (group.empty() || id == newest || keep.count(id) || latest[group] == id) continue;
    out.push_back(id);
  }
  return out;
}

}  // namespace heye::sync
