// The public holidays (法定节假日) and make-up working days (调休上班) of mainland China, as the State
// Council's yearly notices fix them, for the years the table carries. Shipped inside the program: nothing
// is looked up on the network.
//
// The table is compiled in and checked while it is compiled (dates that exist, ranges in order and apart,
// make-up days on weekends only, every carried year complete), so a damaged row fails the build instead of
// giving a wrong day at run time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/json.h"

namespace heye::schedule::holidays {

enum class Kind { None, Holiday, Workday };

struct DayInfo {
  Kind kind = Kind::None;
  std::string name;  // the holiday the day belongs to ("春节", "国庆、中秋"); empty for an ordinary day
  bool known = true;  // false when the day's year is not in the table: weekdays work, weekends rest
};

// The first and last years whose notices the table carries.
int firstKnownYear();
int lastKnownYear();
bool yearKnown(int year);

// The day (core/common/civil_date day number) as the table has it.
DayInfo dayInfo(int64_t dayNumber);

// Whether people work that day: a make-up working day, or a weekday that is no public holiday. A day of a
// year the table does not carry is a working day from Monday to Friday.
bool isWorkingDay(int64_t dayNumber);

// "2028 年的放假安排还没公布，先按周一到周五算".
std::string unknownYearNote(int year);

// {kind: "holiday" | "workday" | null, name, note?}: `note` (unknownYearNote) only for a year the table
// does not carry. A text that is not a day key is refused with std::invalid_argument.
Json holidayOfDay(std::string_view dayKey);

// Every dated row of the table as {first, last, kind, name}, in date order: for the check against the
// published notices.
Json tableRows();

}  // namespace heye::schedule::holidays
