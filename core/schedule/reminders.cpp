/*
 * Writes, finds and retires rows of the reminders table, with times in milliseconds. A row starts
 * with fired 0 and stays in the due query until it is marked fired or stamped with deleted_at;
 * nothing here removes it physically. Creation and the due query share one column list, so both
 * return the same row shape.
 */
#include "core/schedule/reminders.h"

#include "core/common/error.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/ids.h"
#include "core/store/meta.h"

#define HEYE_REMINDER_COLUMNS \
  "id, entry_id, remind_at, repeat_rule, fired, channel, created_at, updated_at, deleted_at, device_id"

namespace heye::schedule {

Json createReminder(const std::string& entryId, int64_t remindAt,
                    const std::optional<std::string>& repeatRule) {
  const int64_t now = store::nowMs();
  const std::string id = store::newId();
  const std::string device = store::getDeviceId();
  auto db = store::openDatabase();
  // Ten columns take seven bound values, because fired, channel and deleted_at are literals in the
  // VALUES list. A column added to the macro needs its value at the same position here.
  db->run(
      "INSERT INTO reminders (" HEYE_REMINDER_COLUMNS ") VALUES (?, ?, ?, ?, 0, 'local', ?, ?, NULL, ?)",
      Json::array({id, entryId, remindAt, repeatRule ? Json(*repeatRule) : Json(nullptr), now, now, device}));
  Json rows = db->select("SELECT " HEYE_REMINDER_COLUMNS " FROM reminders WHERE id = ?", Json::array({id}));
  if (rows.empty()) throw Error("写入后读取失败");
  return rows[0];
}

// Rows beyond the limit wait for a later call, so the caller has to mark what it handled as fired
// or the same oldest rows fill the next batch.
Json listDueReminders(std::optional<int64_t> at) {
  return store::openDatabase()->select(
      "SELECT " HEYE_REMINDER_COLUMNS
      " FROM reminders WHERE deleted_at IS NULL AND fired = 0 AND remind_at <= ?"
      " ORDER BY remind_at ASC, created_at ASC LIMIT ?",
      Json::array({at.value_or(store::nowMs()), kDueBatch}));
}

void markReminderFired(const std::string& id) {
  store::openDatabase()->run("UPDATE reminders SET fired = 1, updated_at = ? WHERE id = ?",
                             Json::array({store::nowMs(), id}));
}

std::optional<int64_t> reminderMinutesOf(const std::string& entryId, int64_t start) {
  const Json rows = store::openDatabase()->select(
      "SELECT remind_at FROM reminders WHERE entry_id = ? AND deleted_at IS NULL ORDER BY created_at DESC, "
      "remind_at DESC LIMIT 1",
      Json::array({entryId}));
  if (rows.empty()) return std::nullopt;
  // Division drops part minutes: a reminder 930,000 ms before the start gives 15. One set after
  // the start gives 0.
  const int64_t minutes = (start - rows[0]["remind_at"].get<int64_t>()) / 60'000;
  return minutes < 0 ? 0 : minutes;
}

// Skipping rows already cleared keeps their first deletion time, and a second call returns 0.
int64_t clearRemindersForEntry(const std::string& entryId) {
  const int64_t now = store::nowMs();
  return store::openDatabase()
      ->run("UPDATE reminders SET deleted_at = ?, updated_at = ? WHERE entry_id = ? AND deleted_at IS NULL",
            Json::array({now, now, entryId}))
      .changes;
}

}  // namespace heye::schedule
