// 那年今日: what the user wrote on this calendar day in earlier years.
//
// onThisDay(day) answers {day, groups: [{label, dayKey, entries: [{id, kind, title, snippet, day_key,
// occurred_at, mood, is_private}]}]}: one group per earlier year that has records on the same month and
// day, the nearest year first ("去年今天", "2 年前", …), each with at most 5 records, oldest first. On
// 28 February of a common year the 29ths of leap years count as that day too. When no earlier year has
// anything, the groups are "一个月前" (the same day of the previous month, or its last day) and "一周前",
// those that have records. Repeating schedules' occurrences are left out: they repeat, so they recall
// nothing. Private records are included (this is the user's own screen); callers that send text
// elsewhere drop them. Two queries on the day index, whatever the journal's size.
#pragma once

#include <string>

#include "core/common/json.h"

namespace heye::records {

Json onThisDay(const std::string& dayKey);

}  // namespace heye::records
