/*
 * Turns a schedule into entry rows and keeps repeating ones filled ahead of today. Creation writes
 * a first row that carries the rule, then one plain row per further occurrence up to a window
 * counted from today; extendSeries later tops up a series whose last live row has come too near.
 * The rows of a series are tied together by series_id, which starts as the first row's own id.
 * Rescheduling moves a single entry and replaces its reminder. Each of these operations groups its
 * writes in one transaction.
 */
#include "core/schedule/series.h"

#include <cmath>
#include <set>
#include <stdexcept>

#include "core/common/error.h"
#include "core/records/entries.h"
#include "core/schedule/lunar_rule.h"
#include "core/schedule/recurrence.h"
#include "core/schedule/reminders.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/dates.h"

namespace heye::schedule {
namespace {

// JavaScript's date range: anything beyond it is not a time the interface could have meant.
constexpr int64_t kMaxInstant = 8'640'000'000'000'000;
// About 19 years. In milliseconds this is 600,000,000,000, small enough to subtract from any
// accepted start without overflow.
constexpr int64_t kMaxReminderMinutes = 10'000'000;

// A missing field and a null one both give none, but an empty string is kept as a value.
std::optional<std::string> optText(const Json& input, const char* name) {
  if (!input.contains(name) || input[name].is_null()) return std::nullopt;
  if (!input[name].is_string())
    throw std::invalid_argument(std::string("field \"") + name + "\" must be text");
  return input[name].get<std::string>();
}

std::optional<int64_t> optWhole(const Json& input, const char* name) {
  if (!input.contains(name) || input[name].is_null()) return std::nullopt;
  const Json& v = input[name];
  int64_t n = 0;
  if (v.is_number_integer()) {
    n = v.get<int64_t>();
  } else if (v.is_number_float() && std::fabs(v.get<double>()) < 9e18 &&
             v.get<double>() == std::trunc(v.get<double>())) {
    // Whole floats are accepted: 15.0 gives 15, while 15.5 throws. The size test above has to come
    // before this cast, because converting a double outside the int64 range is undefined
    // behaviour; NaN fails that test too.
    n = static_cast<int64_t>(v.get<double>());
  } else {
    throw std::invalid_argument(std::string("field \"") + name + "\" must be a whole number");
  }
  return n;
}

int64_t checkedInstant(int64_t t, const char* name) {
  if (t < -kMaxInstant || t > kMaxInstant)
    throw std::invalid_argument(std::string("field \"") + name + "\" is not a usable time");
  return t;
}

std::optional<int64_t> checkedMinutes(std::optional<int64_t> minutes) {
  if (minutes && (*minutes < 0 || *minutes > kMaxReminderMinutes))
    throw std::invalid_argument("field \"reminderMinutes\" must be from 0 to 10000000");
  return minutes;
}

// Missing or null means false, and any integer other than 0 means true. Text such as "true" is
// refused.
bool flagOf(const Json& input, const char* name) {
  if (!input.contains(name) || input[name].is_null()) return false;
  const Json& v = input[name];
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<int64_t>() != 0;
  throw std::invalid_argument(std::string("field \"") + name + "\" must be true or false");
}

Json nullable(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Local midnight `days` calendar days after today.
int64_t midnightAfterToday(int days) {
  // Shifting the day key and then parsing it counts calendar days, where adding 24-hour steps
  // would miss midnight across a clock change.
  return store::parseDayKey(store::shiftDayKey(store::todayKey(), days));
}

}  // namespace

// Only start is required. The range checks happen here so that later arithmetic on the times works
// with bounded values, and a missing source becomes "manual".
ScheduleInput scheduleInputFromJson(const Json& input) {
  if (!input.is_object()) throw std::invalid_argument("a schedule must be an object");
  ScheduleInput in;
  in.title = optText(input, "title");
  in.content = optText(input, "content");
  const auto start = optWhole(input, "start");
  if (!start) throw std::invalid_argument("missing field \"start\"");
  in.start = checkedInstant(*start, "start");
  in.end = optWhole(input, "end");
  if (in.end) checkedInstant(*in.end, "end");
  in.rrule = optText(input, "rrule");
  in.isPrivate = flagOf(input, "isPrivate");
  in.reminderMinutes = checkedMinutes(optWhole(input, "reminderMinutes"));
  in.source = optText(input, "source").value_or("manual");
  return in;
}

// Writes a reminder only if its moment is still ahead: for a start at 10:00 and 15 minutes, a call
// at 09:44 arms 09:45, and a call at 09:45 or later returns null. No minutes also returns null,
// while 0 asks for a reminder at the start itself.
Json armReminder(const std::string& entryId, int64_t start, std::optional<int64_t> reminderMinutes) {
  if (!checkedMinutes(reminderMinutes)) return nullptr;
  const int64_t remindAt = start - *reminderMinutes * 60'000;
  if (remindAt <= store::nowMs()) return nullptr;
  return createReminder(entryId, remindAt);
}

CreatedSchedule createSchedule(const ScheduleInput& input) {
  return createSchedule(input, std::nullopt);
}

CreatedSchedule createSchedule(const ScheduleInput& input, const std::optional<std::string>& id) {
  checkedInstant(input.start, "start");
  checkedMinutes(input.reminderMinutes);
  // An end at or before the start gives no duration, so later occurrences get a null end_at; the
  // first row still stores the end as it was given.
  const std::optional<int64_t> duration =
      input.end && *input.end > input.start ? std::optional<int64_t>(*input.end - input.start) : std::nullopt;
  const bool repeats = input.rrule && !input.rrule->empty();

  Json row{{"kind", "schedule"},
           {"title", nullable(input.title)},
           {"content", nullable(input.content)},
           {"occurred_at", input.start},
           {"end_at", input.end ? Json(*input.end) : Json(nullptr)},
           {"status", "todo"},
           {"is_private", input.isPrivate},
           {"source", input.source}};
  CreatedSchedule result;
  auto db = store::openDatabase();
  db->transaction([&] {
    if (!repeats) {
      // A caller's id goes to the first row alone; further occurrences are created without one.
      result.master = id ? records::createEntry(row, *id) : records::createEntry(row);
      result.created = 1;
      armReminder(result.master["id"].get<std::string>(), input.start, input.reminderMinutes);
      return;
    }
    row["rrule"] = *input.rrule;
    const Json first = id ? records::createEntry(row, *id) : records::createEntry(row);
    const std::string masterId = first["id"].get<std::string>();
    // The id is known only after the insert, so the first row is linked to itself in a second
    // step. The lookup by series_id further down relies on this to find it.
    db->run("UPDATE entries SET series_id = ? WHERE id = ?", Json::array({masterId, masterId}));
    result.created = 1;

    // The window is counted from today, not from the start. The first row exists whether or not
    // the rule yields its time: a rule for Mondays started on a Wednesday has the Wednesday row
    // and then the Mondays.
    const std::vector<int64_t> times = expandRule(
        *input.rrule, input.start, midnightAfterToday(seriesWindowDays(*input.rrule)), input.start);
    // Occurrences must not carry the rule, or extendSeries would take each of them for a series of
    // its own.
    row.erase("rrule");
    row["series_id"] = masterId;
    for (int64_t t : times) {
      // The first row already holds this time, so writing it again would show the occurrence
      // twice.
      if (t == input.start) continue;
      row["occurred_at"] = t;
      row["end_at"] = duration ? Json(t + *duration) : Json(nullptr);
      records::createEntry(row);
      ++result.created;
    }
    for (size_t i = 0; i < times.size() && i < kArmedOccurrences; ++i) {
      const Json found = db->select(
          "SELECT * FROM entries WHERE deleted_at IS NULL AND series_id = ? AND occurred_at = ? LIMIT 1",
          Json::array({masterId, times[i]}));
      if (!found.empty()) armReminder(found[0]["id"].get<std::string>(), times[i], input.reminderMinutes);
    }
    // The copy in first was taken before series_id was set, so the row is read again.
    const Json reread = records::getEntry(masterId);
    result.master = reread.is_null() ? first : reread;
  });
  return result;
}

int64_t extendSeries() {
  auto db = store::openDatabase();
  int64_t written = 0;
  db->transaction([&] {
    const Json masters = db->select(
        "SELECT * FROM entries WHERE deleted_at IS NULL AND rrule IS NOT NULL AND kind = 'schedule'");
    if (masters.empty()) return;
    for (const Json& master : masters) {
      const std::string id = master["id"].get<std::string>();
      const std::string rule = master["rrule"].is_string() ? master["rrule"].get<std::string>() : "";
      // The window is how far a top-up fills, the runway how near the last row may come before one
      // is due. With a runway of 30 days and a window of 90, say, a last row 40 days ahead is left
      // alone, and one 20 days ahead leads to filling up to day 90.
      const int64_t windowEnd = midnightAfterToday(seriesWindowDays(rule));
      const int64_t runway = midnightAfterToday(seriesRunwayDays(rule));
      const int64_t start = master["occurred_at"].get<int64_t>();
      // The rule may have passed to a later row when the first was removed alone: the series is named by
      // series_id, not by the row that carries the rule.
      const std::string seriesId =
          master["series_id"].is_string() ? master["series_id"].get<std::string>() : id;
      // Only live rows count, so removing the latest occurrences moves this time back. The set of
      // present times below then keeps the removed ones from being written again.
      const Json lastRows = db->select(
          "SELECT MAX(occurred_at) AS last FROM entries WHERE deleted_at IS NULL AND (series_id = ? OR id = "
          "?)",
          Json::array({seriesId, id}));
      const int64_t last = !lastRows.empty() && lastRows[0]["last"].is_number_integer()
                               ? lastRows[0]["last"].get<int64_t>()
                               : start;
      if (last >= runway || rule.empty()) continue;

      std::set<int64_t> present;
      // A removed occurrence holds its time too: the user took it out, and it must not come back.
      for (const Json& r : db->select(
               "SELECT occurred_at FROM entries WHERE (series_id = ? OR id = ?) AND (deleted_at IS NULL OR "
               "(series_id = ? AND deleted_at IS NOT NULL))",
               Json::array({seriesId, id, seriesId})))
        present.insert(r["occurred_at"].get<int64_t>());
      // Same rule as at creation: an end that is not after the start gives the series no duration.
      int64_t duration = 0;
      // A missing end leaves 0, which is stored below as a null end_at.
      if (master["end_at"].is_number_integer()) duration = master["end_at"].get<int64_t>() - start;
      if (duration < 0) duration = 0;

      // Title, content and privacy come from the rule's row as it stands now, so new occurrences
      // follow its edits. The rule itself is left out, as at creation.
      Json row{{"kind", "schedule"}, {"title", master["title"]},           {"content", master["content"]},
               {"status", "todo"},   {"is_private", master["is_private"]}, {"series_id", seriesId}};
      // Expansion resumes 1 ms after the last live row but stays anchored at the rule row's start
      // unless the rule has its own DTSTART, so INTERVAL keeps its phase: every 3 days from the
      // 1st with a last row on the 10th goes on with the 13th.
      for (int64_t t : expandRule(rule, last + 1, windowEnd, start)) {
        // A failed insert means a live or removed row already holds this time.
        if (!present.insert(t).second) continue;
        row["occurred_at"] = t;
        row["end_at"] = duration != 0 ? Json(t + duration) : Json(nullptr);
        records::createEntry(row);
        ++written;
      }
    }
  });
  return written;
}

Json rescheduleEntry(const std::string& entryId, int64_t start, std::optional<int64_t> end,
                     std::optional<int64_t> reminderMinutes) {
  checkedInstant(start, "start");
  if (end) checkedInstant(*end, "end");
  checkedMinutes(reminderMinutes);
  Json moved;
  store::openDatabase()->transaction([&] {
    // The end is replaced along with the start, so a move without an end clears the one stored
    // before.
    moved = records::updateEntry(entryId,
                                 Json{{"occurred_at", start}, {"end_at", end ? Json(*end) : Json(nullptr)}});
    if (moved.is_null()) throw Error("日程不存在");
    // Clearing has to come first, since afterwards it would delete the new reminder as well.
    // Without minutes, or with a reminder time already past, the entry ends up with no live
    // reminder.
    clearRemindersForEntry(entryId);
    armReminder(entryId, start, reminderMinutes);
  });
  return moved;
}

}  // namespace heye::schedule
