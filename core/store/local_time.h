// Local time of this machine, converted in process.
//
// The zone comes from TZ — a zone name under $TZDIR or /usr/share/zoneinfo, an absolute path to a TZif
// file, or a POSIX rule such as "CST-8" or "EST5EDT,M3.2.0,M11.1.0" — or, when TZ is unset, from
// /etc/localtime; an empty or unreadable TZ means UTC. The zone is read once and read again when TZ
// changes or when its file changes (the file is looked at no more than once a second). Instants past the
// end of a zone file's table follow the rule at its end.
//
// A local time that happens twice (the hour repeated when clocks go back) or not at all (the hour skipped
// when they go forward) is read with the UTC offset in force just before the change. So the repeated hour
// gives its earlier instant, and a skipped 02:30 is the instant the clock shows as 03:30 — the same
// answers the web view's script dates give, whatever was converted before.
//
// Every function may be called from any thread.
#pragma once

#include <cstdint>

namespace heye::store {

// A broken-down local date and time.
struct LocalTime {
  int year = 1970, month = 1, day = 1;  // month 1..12
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  int weekday = 4;  // 0 = Sunday
};

// The local date and time of an instant (milliseconds since 1970-01-01 UTC).
LocalTime toLocal(int64_t instant);

// The instant of a local date and time. Fields out of range roll over the way the calendar does (day 32 is
// the next month's 1st, minute 75 the next hour's 15, month 13 the next year's January).
int64_t fromLocal(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                  int millisecond = 0);

// The local clock's distance from UTC at an instant, in milliseconds (east positive: +8 h in Shanghai).
int64_t utcOffsetAt(int64_t instant);

}  // namespace heye::store
