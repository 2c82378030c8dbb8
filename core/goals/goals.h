// The goals repository: goals, their daily check-ins and the figures drawn from them.
//
// A Goal is a JSON object with the columns of `goals` in order: id, title, why, category, start_at,
// target_at, metric, target_value, current_value, cadence, status, created_at, updated_at, deleted_at,
// device_id. A Check-in holds id, goal_id, date, value, note, created_at. Reads return live rows only
// (deleted_at IS NULL). Each operation opens the shared Database port; database errors reach the caller as
// store::SqlError, a value of the wrong type or outside its column's set as std::invalid_argument before
// anything is written, and a refusal meant for the user as heye::Error with its Chinese text.
//
// `current_value` is always the sum of the goal's live check-in values: checkinGoal writes the check-in
// and the new sum in one transaction, so concurrent check-ins never leave a stale sum behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/common/json.h"

namespace heye::goals {

// A goal whose last check-in is this many days old or older has stalled.
inline constexpr int64_t kStalledDays = 7;

// Live goals, only those with `status` when one is given; "active" first, then "paused", then "done",
// then any other status, and within a status the newest created first.
Json listGoals(const std::optional<std::string>& status = std::nullopt);

// The live goal or null.
Json getGoal(const std::string& id);

struct NewGoal {
  std::string title;  // trimmed before it is stored; blank is refused with "先写个目标"
  std::optional<std::string> why;
  std::optional<std::string> category;
  std::optional<int64_t> targetAt;
  std::optional<std::string> metric;   // "count" (default), "duration" or "boolean"
  std::optional<double> targetValue;   // finite and not negative ("目标次数不能是负数")
  std::optional<std::string> cadence;  // "total" (default), "weekly" or "daily"
};

// Stores a new active goal with current_value 0 and returns it as read back ("写入后读取失败" when it
// cannot be).
Json createGoal(const NewGoal& input);

// Writes the members of `patch` among title, why, status, target_value and current_value (a present null
// writes NULL, except for title, status and current_value, which cannot be empty), together with
// updated_at. An empty patch writes nothing. Returns the live goal afterwards, or null when there is none.
Json updateGoal(const std::string& id, const Json& patch);

// Checks the goal in on `date` (default today's day key) with `value`: the day's live check-in takes the
// value (its note cleared), or a new one is written; then current_value becomes the sum of the goal's
// live check-ins. Returns the goal afterwards. A goal that is not there is refused with "找不到这个目标".
Json checkinGoal(const std::string& goalId, double value = 1, const std::optional<std::string>& date = {});

// The goal's live check-ins, latest date first, at most `limit`.
Json listCheckins(const std::string& goalId, int64_t limit = 60);

// The latest date among the goal's live check-ins.
std::optional<std::string> lastCheckinDate(const std::string& goalId);

// Progress in percent: current ÷ target × 100 when the target is set and not zero, otherwise 100 when
// current is above 0, else 0. Not clamped; use shownProgress for what a ring or a line displays.
double goalProgress(std::optional<double> targetValue, double currentValue);
double goalProgress(const Json& goal);
// The progress clamped to 0 … 100.
double shownProgress(double progress);

// Whole days from local midnight of `dayKey` to local midnight of `today` (default today), rounded, so a
// daylight-saving day counts as one.
int64_t daysSince(const std::string& dayKey, const std::string& today = {});

// A goal value as people write it: "2", "2.5", "-1" (no trailing zeros, at most two decimals).
std::string valueText(double value);

// "2 / 3" for a goal with a target that is not zero, else "2": the current value against the target.
std::string progressText(const Json& goal);

// The goals panel's cards, in listGoals order: {goal, progress (shownProgress), figures (progressText, " · "
// and the cadence label), lastCheckin (date or null), idleDays (daysSince the last check-in, or null),
// stalled (idleDays at least kStalledDays)}; one read for the whole panel.
Json listGoalCards();

// The cadence label: "每天", "每周", "累计" (any other text as it stands).
std::string cadenceLabel(const std::string& cadence);

}  // namespace heye::goals
