// Bridge commands of the lunar calendar and the holiday table:
//   lunarOfDay {dayKey}            → {year, month, day, leap, monthName, dayName, label, term?, festival?}
//   dayOfLunar {year, month, day, leap?} → the day key, or the error "农历 2025 年没有闰一月"
//   holidayOfDay {dayKey}          → {kind: "holiday"|"workday"|null, name, note?}
//   calendarDays {first, last}     → {days: [{dayKey, lunar (as lunarOfDay, or null outside 1901–2099),
//                                    holiday (as holidayOfDay, without note)}], notes: [text]}
// calendarDays is what the calendar views draw from: one call per grid, at most kMaxCalendarDays days; its
// notes say once per year that the year's holidays are not known yet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/api/command_table.h"
#include "core/common/json.h"
#include "core/schedule/lunar.h"

namespace heye::schedule {

inline constexpr int64_t kMaxCalendarDays = 400;

// The day number of a day key; std::invalid_argument naming `argument` when the text is not one.
int64_t dayNumberOfKey(std::string_view key, const std::string& argument);

// The lunarOfDay answer for a day; heye::Error outside 1901–2099.
Json lunarDayJson(int64_t dayNumber);

// Why a lunar date cannot be had: "农历 2025 年没有闰一月", "农历 2025 年的二月只有二十九天，没有三十", the
// range message; nothing when the date exists.
std::optional<std::string> lunarDateRefusal(const lunar::Date& date);

void registerLunarCommands(api::CommandTable& t);

}  // namespace heye::schedule
