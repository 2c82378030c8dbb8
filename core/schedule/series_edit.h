// Changing and removing records after they were saved: one row, or a repeating series from one occurrence
// on ("following") or as a whole ("all").
//
// Removal is soft: the rows (and their armed reminders) get one deleted_at stamp per call, and
// restoreEntry brings back exactly the rows that share the stamp of the row it is given, so an undo puts a
// series back as it stood. A series stays well formed through every change: its rule lives on its first live
// row (another occurrence takes it over when the first is removed alone), a series cut short ends with an
// UNTIL part, and a removed occurrence is never written again by extendSeries. Every call runs in one
// transaction, so a failure, or a row changed meanwhile by another device's sync, leaves nothing half-done;
// the last write wins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/common/json.h"

namespace heye::schedule {

enum class EditScope { One, Following, All };

// "one" (also for a missing text), "following" or "all"; anything else is refused with
// std::invalid_argument.
EditScope editScopeOf(const std::optional<std::string>& text);

// Soft-deletes the live entry `id` (any kind); for a series row, also the rows the scope names. Returns
// {id, deleted} with the number of rows removed. Fails with "记录不存在" when there is no live row.
Json deleteEntry(const std::string& id, EditScope scope);

// Undoes the deletion that removed `id`. Returns the row as restored; fails with "记录不存在" when there is
// no such row and with "这条记录没有被删除" when it is live.
Json restoreEntry(const std::string& id);

// Applies `patch` to the schedule row `id` and, for a series, to the rows the scope names. The patch may
// hold title, content, location, is_private, start, end (ms or null), rrule (text; null or "" ends the
// repetition from this row on) and reminderMinutes (null for none; absent keeps each row's present
// offset). A changed time or rule rewrites the occurrences from the first row in scope on; other changes
// are made in place. Returns {entry, updated}: the row `id` stands in for after the change (the first row
// of the scope) and the number of rows written.
Json updateSeries(const std::string& id, EditScope scope, const Json& patch);

}  // namespace heye::schedule
