// The assistant's tools: the table of ten function tools offered to the model, and runTool, which runs one
// call against the local records and answers compact JSON.
//
// Privacy rules every tool keeps:
//   - an entry with is_private = 1 is never described (not its id, title, time or kind); it counts only in
//     the totals and flags the tool names (search_entries' count, get_day's diaryWritten);
//   - titles and texts taken from records are masked (pii.h) before they are cut and sent;
//   - under the read scope "summary" no body text leaves: entry items and get_entry carry no `content`,
//     keyword counting reads titles only, review samples carry no `text`.
// The read scope is read from the AI settings at every call.
//
// runTool never throws: arguments that are not JSON, an unknown tool, a missing record and any failure
// while a tool runs come back as {"error": text}, for the model to read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/json.h"

namespace heye::ai {

// The ten tools in the order they are offered, each {type: "function", function: {name, description,
// parameters}}.
const Json& toolTable();

// Runs one tool call; `argumentsText` is the model's arguments text (empty counts as {}). Answers the
// result serialised compactly.
std::string runTool(std::string_view name, std::string_view argumentsText);

// The compact form of a non-private entry in tool results: {id, kind, date, time (schedules only), title,
// content (first 180 characters; left out when `withBody` is false), status (unless "none")}, texts masked.
Json entryItem(const Json& entry, bool withBody);

// The instant a tool's time text stands for, or nullopt when it cannot be read. A text beginning with
// "YYYY-MM-DD" is read as ISO 8601 after its first blank becomes "T" (a date-time without zone is local
// time, a date alone is midnight UTC); any other text is read as a local "Y/M/D H:mm[:ss]" (separators
// "/", "-" or "."; the time may be left out).
std::optional<int64_t> readToolTime(std::string_view text);

}  // namespace heye::ai
