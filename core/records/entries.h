// The entries repository: every shared read and write of the `entries` table.
//
// An Entry is a JSON object with the 23 columns of `entries` in their fixed order (id, kind, title, content,
// content_json, occurred_at, end_at, all_day, day_key, status, mood, energy, weather, location, is_private,
// book_id, source, rrule, series_id, created_at, updated_at, deleted_at, device_id) followed by conflictOf
// (null, or for a conflict copy merge sync made, the id of the record it lost to); flags are 0 or 1.
// Reads return live rows only (deleted_at IS NULL). Each operation opens the shared Database port;
// database errors (constraint and CHECK violations included) reach the caller as store::SqlError.
// A field of the wrong JSON type is refused with std::invalid_argument before anything is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/common/json.h"

namespace heye::records {

// The full column list of an Entry, in order, for SELECT texts.
extern const char* const kEntryColumns;

// `input` holds `kind` and optionally title, content, occurred_at, end_at, all_day, day_key, status, mood,
// energy, weather, location, is_private, book_id, source, rrule, series_id (null counts as absent; other
// members are ignored). A schedule without a status is "todo", every other kind "none". Fails with
// "写入后读取失败" when the new row cannot be read back.
Json createEntry(const Json& input);
// The same, under `id` instead of a new random one; the caller has made sure no row carries it (a taken id
// fails with the database's unique-key error).
Json createEntry(const Json& input, const std::string& id);

// The live Entry or null.
Json getEntry(const std::string& id);

// Patches any of title, content, content_json, occurred_at, end_at, all_day, day_key, status, mood, energy,
// weather, location, is_private, book_id (present null writes NULL; other members are ignored). A new
// occurred_at without a day_key moves day_key with it. An empty patch writes nothing. Returns the live
// Entry after the update, or null.
Json updateEntry(const std::string& id, const Json& patch);
Json setEntryStatus(const std::string& id, const std::string& status);

// Entries whose occurred_at falls in the local day, by occurred_at then created_at.
Json listByDay(const std::string& dayKey);
// The day's schedules, all-day ones first, then by occurred_at (equal times in the order they were stored).
Json listScheduleByDay(const std::string& dayKey);
// "todo" schedules of the 60 days before the day of `now`, newest first, at most 20.
Json listOverdueSchedules(std::optional<int64_t> now = std::nullopt);
// Newest created entries; with excludeDiaryDay, that day's diary is left out.
Json listRecent(int64_t limit = 3, const std::optional<std::string>& excludeDiaryDay = std::nullopt);

struct TimelineOptions {
  std::optional<int64_t> before;   // only occurred_at < before
  std::vector<std::string> kinds;  // empty: every kind
  int64_t limit = 40;
};
// A page of entries, newest occurred_at first (then newest created).
Json listTimeline(const TimelineOptions& options = {});

// The day's live diary or null.
Json getDiary(const std::string& dayKey);
// Updates the day's diary with `patch`, or creates it at the day's local midnight (source "manual") with
// the patch's fields. Read and write happen in one transaction, so two saves of a new day make one diary.
// Fails with "日记更新失败" when the diary vanished under the update.
Json saveDiary(const std::string& dayKey, const Json& patch);

int64_t countEntries();
// Distinct day keys of live entries, newest first (future days included), at most `limit`.
std::vector<std::string> listRecordDays(int64_t limit = 400);
// The statement behind it (one parameter, the limit), for measuring it beside a bare connection.
inline constexpr const char* kRecordDaysSql =
    "WITH RECURSIVE days(k) AS ("
    " SELECT MAX(day_key) FROM entries WHERE deleted_at IS NULL"
    " UNION ALL"
    " SELECT (SELECT MAX(day_key) FROM entries WHERE deleted_at IS NULL AND day_key < days.k)"
    " FROM days WHERE days.k IS NOT NULL)"
    " SELECT k AS day_key FROM days WHERE k IS NOT NULL LIMIT ?";
// Consecutive record days ending today or yesterday, over listRecordDays(400).
int getStreak();
// {day key: count} for first <= day_key <= last; days without entries are absent.
Json countByDay(const std::string& first, const std::string& last);
// The notebook's entries, most recently updated first. The diary notebook (getDiaryBookId) also holds the
// diaries written without a notebook, which is how the diary editor writes them.
Json listByBook(const std::string& bookId, int64_t limit = 200);
// {book id: count} of live entries that have a notebook, diaries without one counted in the diary notebook.
Json countByBook();

// Live entries with from <= occurred_at <= to (both ends included), oldest first (then oldest created), or
// newest first when `newestFirst`; only the given kinds when `kinds` is not empty; at most `limit` (none
// when negative).
struct RangeOptions {
  std::vector<std::string> kinds;
  int64_t limit = -1;
  bool newestFirst = false;
};
Json listInRange(int64_t from, int64_t to, const RangeOptions& options = {});

// True for a text of the form "YYYY-MM-DD" naming a real calendar date.
bool isDayKey(const std::string& text);

}  // namespace heye::records
