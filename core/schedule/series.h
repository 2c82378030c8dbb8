// Schedules and repeating series.
//
// A series is ordinary schedule rows: a master that carries the rule (series_id = its own id) and one row
// per later occurrence (series_id = the master's id, rrule null), materialised through the 30th calendar day
// after today so that every list works on plain rows. Each operation here writes all its rows in one
// transaction: a failure part-way leaves no master without occurrences and no occurrence without reminder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/common/json.h"

namespace heye::schedule {

// The window ends with this calendar day after today.
inline constexpr int kWindowDays = 30;
// extendSeries tops up a series whose last occurrence lies before the start of this day after today.
inline constexpr int kRunwayDays = 7;
// A new series arms reminders for this many of its first occurrences.
inline constexpr size_t kArmedOccurrences = 7;

struct ScheduleInput {
  std::optional<std::string> title;
  std::optional<std::string> content;
  int64_t start = 0;
  std::optional<int64_t> end;
  std::optional<std::string> rrule;  // null or empty: a single schedule
  bool isPrivate = false;
  std::optional<int64_t> reminderMinutes;  // null: no reminder
  std::string source = "manual";
};

struct CreatedSchedule {
  Json master;          // the first row written, as read back
  int64_t created = 0;  // schedule rows written, the master included
};

// Reads {title, content, start, end, rrule, isPrivate, reminderMinutes, source}; a field of the wrong type
// is refused with std::invalid_argument.
ScheduleInput scheduleInputFromJson(const Json& input);

CreatedSchedule createSchedule(const ScheduleInput& input);
// The same with the first row under `id` (an import's, derived from where the schedule came from); the
// caller has made sure no row carries it.
CreatedSchedule createSchedule(const ScheduleInput& input, const std::optional<std::string>& id);

// Tops up every live series that is running short; returns the number of occurrence rows written.
int64_t extendSeries();

// Moves one schedule row to a new start and end, clears its reminders and arms a new one. Only this row
// moves; the rest of its series stays. Returns the row as read back; fails with "日程不存在" when there is no
// live row with that id.
Json rescheduleEntry(const std::string& entryId, int64_t start, std::optional<int64_t> end,
                     std::optional<int64_t> reminderMinutes);

// Arms a reminder `reminderMinutes` before `start`; returns the reminder row, or null when the minutes are
// null or the reminder time is not later than now.
Json armReminder(const std::string& entryId, int64_t start, std::optional<int64_t> reminderMinutes);

}  // namespace heye::schedule
