// Schedules as iCalendar (RFC 5545) files, through libical, for the calendars of phones and other programs.
//
// Export: one VEVENT per single schedule and per repeating series (its first row, with the series' rule as
// RRULE and the removed occurrences as EXDATE), times in this machine's zone (TZID, its VTIMEZONE
// included) or as dates for all-day ones; a reminder becomes a VALARM that many minutes before. UIDs are
// "{entry id}@heye". The file passes libical's own restriction check.
//
// Import: each VEVENT becomes a schedule. A rule this program repeats by (DAILY, WEEKLY or MONTHLY, with
// INTERVAL, BYDAY without ordinals, BYMONTHDAY) makes a series whose EXDATEs are removed; any other rule
// (COUNT, UNTIL, YEARLY, "the second Tuesday", …) is expanded by libical into single schedules, a year
// ahead at most. RDATEs and moved occurrences (RECURRENCE-ID) become single schedules. Times with a TZID are
// read in that zone (the file's VTIMEZONE, else the tz database); all-day events start at local midnight.
// An event's id derives from its UID, so a second import adds nothing. A broken RRULE, a zone nobody knows
// or a file that is no calendar fails the whole import with the event named; all events are written in
// one transaction.
#pragma once

#include <filesystem>
#include <string>

#include "core/common/json.h"

namespace heye::backup {

// The calendar text of every live schedule; answers {text, events}.
Json buildCalendar();
// Writes buildCalendar() to `file`; answers {fileName, events, summary}.
Json exportCalendar(const std::filesystem::path& file);
// "heye-schedules-{today's day key}.ics".
std::string calendarFileName();

// What the calendar holds, without writing: {summary, events, repeating, first, last}.
Json previewCalendar(const std::string& text);
// Imports the calendar text: {summary, imported, schedules, skipped: [{item, reason}], notes}.
Json importCalendar(const std::string& text);
// The same from a file (at most 64 MB).
Json importCalendarFile(const std::filesystem::path& file);
std::string readCalendarFile(const std::filesystem::path& file);

}  // namespace heye::backup
