// Which database versions a push removes from the channel. Versions are named by the local time of the
// device that pushed them (YYYYMMDD-HHMMSS), so the rule works on their calendar days:
//   the last 7 days (today included)  every version
//   the 23 days before                the newest of each day
//   anything older                    the newest of each month
// The newest version overall is never removed, nor any id in `keep` (the one this device restored or
// pushed last), nor a version dated after today (another device's clock runs ahead). Ids that are not
// version ids are left alone.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace heye::sync {

// The rule as the sync screen states it.
inline constexpr const char* kRetentionText =
    "最近 7 天的版本都留着，再往前 30 天内每天留最后一个，更早的每月留最后一个；最新的版本永远不删。";

// The ids to remove, in the order given. `today` is a day key "YYYY-MM-DD".
std::vector<std::string> versionsToPrune(const std::vector<std::string>& ids, const std::string& today,
                                         const std::set<std::string>& keep = {});

}  // namespace heye::sync
