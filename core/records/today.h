// The Today figures, the daily summary line and the greeting.
#pragma once

#include <optional>
#include <string>

#include "core/common/json.h"

namespace heye::records {

struct SummaryInput {
  int64_t todaySchedules = 0;
  int64_t doneSchedules = 0;
  int64_t overdue = 0;
  int64_t streak = 0;
  bool hasDiaryToday = false;
  std::optional<std::string> nextAt;  // clock text of the next unfinished schedule of today
  int hour = 0;                       // local hour, 0 to 23
};

// {text, source: "local"}.
Json summaryLine(const SummaryInput& input);
// "夜深了", "早上好", "中午好", "下午好" or "晚上好" by the local hour.
std::string greeting(int hour);

// Everything the Today view shows, read in one go: {day, schedules, overdue, recent, diary, streak, total,
// recordDays, brief}. `brief` is the summary line of those figures at the current local hour.
Json todayFigures();

}  // namespace heye::records
