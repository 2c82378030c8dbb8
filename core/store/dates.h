// Local-calendar date helpers. Everything here works in the machine's local time zone (local_time.h) and
// moves by calendar dates, never by 86 400 000 ms, so 23- and 25-hour days under daylight saving come out
// right.
//
// An instant is whole milliseconds since 1970-01-01 UTC; a day key is the local date "YYYY-MM-DD".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/local_time.h"

namespace heye::store {

inline constexpr int64_t DAY_MS = 86'400'000;

struct DayRange {
  int64_t from;  // local midnight of the day (inclusive)
  int64_t to;    // local midnight of the next day (exclusive)
};

std::string dayKeyOf(int64_t instant);
std::string todayKey();
// Local midnight of the date; a missing month or day counts as 1.
int64_t parseDayKey(std::string_view key);
int64_t startOfDay(int64_t instant);
DayRange dayRange(std::string_view key);
// n calendar days later, same clock time (n may be negative).
int64_t addDays(int64_t instant, int n);
std::string shiftDayKey(std::string_view key, int n);
// "周日" … "周六".
std::string weekdayName(int64_t instant);
const char* weekdayNameOf(int weekday);  // 0 = Sunday
// "今天", "昨天", "明天", "3 天前", "3月5日", "2024年3月5日" relative to `today` (default todayKey()).
std::string relativeDayLabel(std::string_view key, std::string_view today = {});
// "07:05".
std::string clockText(int64_t instant);
// Local "2025/1/5 09:03:07": date parts without leading zeros, the time two digits each.
std::string dateTimeText(int64_t instant);
// "3月5日 周二".
std::string dayHeading(std::string_view key);
// Consecutive days with records ending today or yesterday.
int countStreak(const std::vector<std::string>& keys, std::string_view today = {});

// The instants the system keeps: those whose local day is a real "YYYY-MM-DD" day, years 1 to 9999 (which
// also keeps them well inside what the interface's clock can show). Others are refused where they enter.
bool isSupportedInstant(int64_t instant);

}  // namespace heye::store
