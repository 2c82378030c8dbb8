// The reminders repository: rows of `reminders`, each the moment one schedule wants to be brought up.
//
// A row is armed (fired 0) until the poller delivers it (fired 1), or cleared (deleted_at set) before that.
// Rows are returned with the table's columns in order: id, entry_id, remind_at, repeat_rule, fired, channel,
// created_at, updated_at, deleted_at, device_id. Database errors reach the caller as store::SqlError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/common/json.h"

namespace heye::schedule {

inline constexpr int64_t kDueBatch = 20;

// Writes an armed 'local' row and returns it as read back.
Json createReminder(const std::string& entryId, int64_t remindAt,
                    const std::optional<std::string>& repeatRule = std::nullopt);

// Live, unfired rows due at or before `at` (default now), oldest first, at most kDueBatch.
Json listDueReminders(std::optional<int64_t> at = std::nullopt);

void markReminderFired(const std::string& id);

// Minutes before `start` of the entry's latest live reminder (fired or not): the offset the user chose, to be
// kept when the entry moves. None when the entry has no reminder.
std::optional<int64_t> reminderMinutesOf(const std::string& entryId, int64_t start);

// Clears every live reminder of the entry; returns how many were cleared.
int64_t clearRemindersForEntry(const std::string& entryId);

}  // namespace heye::schedule
