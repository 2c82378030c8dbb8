/*
 * Changes, removes and restores saved entries: a single row, or a repeating series in part or as a
 * whole. Deleting, restoring and updating each open the store, read the current rows inside one
 * transaction, work out which rows are in scope and write them there. The series logic rests on
 * two reads: the live members sorted by start, and the member whose rrule is text, here called the
 * carrier. Deleting may shorten the carrier's rule or hand it on, and restoring reverses that with
 * the help of the shared deletion stamp. Updating edits rows in place while time and rule stay the
 * same; otherwise it keeps the first row in scope, removes the later ones and expands the rule
 * again.
 */
#include "core/schedule/series_edit.h"

#include <stdexcept>
#include <vector>

#include "core/common/civil_date.h"
#include "core/common/error.h"
#include "core/records/entries.h"
#include "core/schedule/recurrence.h"
#include "core/schedule/reminders.h"
#include "core/schedule/series.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/dates.h"

namespace heye::schedule {
namespace {

// Reminder offsets arrive in minutes while instants are in milliseconds. One minute is also the
// gap left between a cut and the first occurrence beyond it.
constexpr int64_t kMinuteMs = 60'000;
// JavaScript's date range: anything beyond it is not a time the interface could have meant.
constexpr int64_t kMaxInstant = 8'640'000'000'000'000;

// A missing, null or non-text column reads as "", which is how a null series_id comes to mean "not
// part of a series" in the callers.
std::string textOf(const Json& row, const char* name) {
  return row.contains(name) && row[name].is_string() ? row[name].get<std::string>() : std::string();
}

// Nothing for a missing or null column, so a row without an end is told apart from one whose end
// is a real instant.
std::optional<int64_t> instantOf(const Json& row, const char* name) {
  if (!row.contains(name) || !row[name].is_number_integer()) return std::nullopt;
  return row[name].get<int64_t>();
}

// The row whether or not it is deleted.
Json anyRow(store::DatabasePort& db, const std::string& id) {
  const Json rows = db.select(std::string("SELECT ") + records::kEntryColumns + " FROM entries WHERE id = ?",
                              Json::array({id}));
  return rows.empty() ? Json(nullptr) : rows[0];
}

// The live rows of a series, earliest first.
Json members(store::DatabasePort& db, const std::string& seriesId) {
  // Callers depend on this order: rows[0] is taken as the first occurrence and rows.back() as the
  // last. created_at settles the order of two rows with the same start.
  return db.select(
      "SELECT id, occurred_at, end_at, rrule FROM entries WHERE deleted_at IS NULL AND series_id = ? "
      "ORDER BY occurred_at, created_at",
      Json::array({seriesId}));
}

// Local wall-clock time with no zone suffix, in the form DTSTART and UNTIL take: 9 May 2024,
// 08:59:00 becomes 20240509T085900. That is 15 characters for a four-digit year, well inside the
// buffer.
std::string stampOf(int64_t t) {
  const store::LocalTime l = store::toLocal(t);
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d", l.year, l.month, l.day, l.hour, l.minute,
                l.second);
  return buf;
}

// The rule without the named parts (DTSTART, UNTIL), which belong to one stretch of a series, not its kind.
std::string withoutParts(std::string_view rule, std::initializer_list<std::string_view> names) {
  std::string out;
  size_t start = 0;
  // Runs once per ';'-separated part. "FREQ=DAILY;UNTIL=20240509T085900;INTERVAL=2" without UNTIL
  // gives "FREQ=DAILY;INTERVAL=2". Using <= lets a trailing ';' produce one last empty part, which
  // is dropped like other empty parts, so the result has no stray separators.
  while (start <= rule.size()) {
    size_t end = rule.find(';', start);
    if (end == std::string_view::npos) end = rule.size();
    const std::string_view part = rule.substr(start, end - start);
    bool drop = part.empty();
    // A name matches only when '=' follows it directly, so a longer part name that merely begins
    // with the same letters is kept. The comparison is case-sensitive.
    for (std::string_view n : names)
      if (part.size() > n.size() && part.substr(0, n.size()) == n && part[n.size()] == '=') drop = true;
    if (!drop) {
      if (!out.empty()) out += ';';
      out += part;
    }
    start = end + 1;
  }
  return out;
}

std::string bareRule(std::string_view rule) {
  return withoutParts(rule, {"DTSTART", "UNTIL"});
}

void removeRow(store::DatabasePort& db, const std::string& id, int64_t stamp) {
  // The deleted_at condition leaves a row that is already removed with its earlier stamp, so it
  // still belongs to the deletion that first removed it and a later undo does not bring it back by
  // accident.
  db.run("UPDATE entries SET deleted_at = ?, updated_at = ? WHERE id = ? AND deleted_at IS NULL",
         Json::array({stamp, stamp, id}));
  // Armed reminders go with their row under the same stamp, so an undo re-arms them; fired ones stay.
  db.run(
      "UPDATE reminders SET deleted_at = ?, updated_at = ? WHERE entry_id = ? AND deleted_at IS NULL AND "
      "fired = 0",
      Json::array({stamp, stamp, id}));
}

// Rule and series id are written together because they must agree: a master gets its rule and its
// own id, a row leaving its series gets null for both.
void setRule(store::DatabasePort& db, const std::string& id, const Json& rule, const Json& seriesId) {
  db.run("UPDATE entries SET rrule = ?, series_id = ?, updated_at = ? WHERE id = ?",
         Json::array({rule, seriesId, store::nowMs(), id}));
}

// A series cut before `at` ends there; extendSeries and every later expansion stop at the cut.
void cutBefore(store::DatabasePort& db, const Json& carrier, int64_t at) {
  // The old UNTIL is taken out first so that the rule carries a single one. Cutting before an
  // occurrence at 09:00 on 10 May ends the rule at 20240510T085900, which still admits an
  // occurrence at 09:00 the day before.
  const std::string rule =
      withoutParts(textOf(carrier, "rrule"), {"UNTIL"}) + ";UNTIL=" + stampOf(at - kMinuteMs);
  db.run("UPDATE entries SET rrule = ?, updated_at = ? WHERE id = ?",
         Json::array({rule, store::nowMs(), textOf(carrier, "id")}));
}

// The result points into `rows`, so it is valid only while that array lives unchanged. With rows
// from members() it is the earliest carrier; null means no live row holds a rule.
const Json* carrierOf(const Json& rows) {
  for (const Json& r : rows)
    if (r["rrule"].is_string()) return &r;
  return nullptr;
}

// Each has... flag tells a field that is absent (keep the present value) from one given as null
// (clear it). `start` needs no flag, since patchOf refuses a null start.
struct Patch {
  Json fields = Json::object();  // title, content, location, is_private as updateEntry takes them
  std::optional<int64_t> start;
  bool hasEnd = false;
  std::optional<int64_t> end;
  bool hasRule = false;
  std::string rule;  // bare
  bool hasReminder = false;
  std::optional<int64_t> reminderMinutes;
};

Patch patchOf(const Json& in) {
  if (!in.is_object()) throw std::invalid_argument("argument \"patch\" must be an object");
  Patch p;
  for (const char* name : {"title", "content", "location"}) {
    if (!in.contains(name)) continue;
    if (!in[name].is_null() && !in[name].is_string())
      throw std::invalid_argument(std::string("field \"") + name + "\" must be text");
    p.fields[name] = in[name];
  }
  // Both spellings are accepted and stored as 0 or 1 under the column's name; if a patch holds
  // both, isPrivate is read last and wins.
  for (const char* name : {"is_private", "isPrivate"}) {
    if (!in.contains(name)) continue;
    if (!in[name].is_boolean() && !in[name].is_number_integer())
      throw std::invalid_argument(std::string("field \"") + name + "\" must be true or false");
    p.fields["is_private"] =
        in[name].is_boolean() ? (in[name].get<bool>() ? 1 : 0) : (in[name].get<int64_t>() != 0);
  }
  const auto instant = [&](const char* name) -> std::optional<int64_t> {
    const Json& v = in[name];
    if (v.is_null()) return std::nullopt;
    if (!v.is_number_integer() || v.get<int64_t>() < -kMaxInstant || v.get<int64_t>() > kMaxInstant)
      throw std::invalid_argument(std::string("field \"") + name + "\" is not a usable time");
    return v.get<int64_t>();
  };
  if (in.contains("start")) {
    p.start = instant("start");
    if (!p.start) throw std::invalid_argument("field \"start\" is not a usable time");
  }
  if (in.contains("end")) {
    p.hasEnd = true;
    p.end = instant("end");
  }
  if (in.contains("rrule")) {
    if (!in["rrule"].is_null() && !in["rrule"].is_string())
      throw std::invalid_argument("field \"rrule\" must be text");
    p.hasRule = true;
    // Null and "" both end up as an empty rule with hasRule set, which updateSeries reads as "stop
    // repeating".
    p.rule = in["rrule"].is_string() ? bareRule(in["rrule"].get<std::string>()) : "";
  }
  if (in.contains("reminderMinutes")) {
    const Json& v = in["reminderMinutes"];
    // The upper bound also keeps the later conversion to milliseconds small: 10,000,000 minutes is
    // 600,000,000,000 ms, far inside 64 bits.
    if (!v.is_null() && (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 10'000'000))
      throw std::invalid_argument("field \"reminderMinutes\" must be from 0 to 10000000");
    p.hasReminder = true;
    if (!v.is_null()) p.reminderMinutes = v.get<int64_t>();
  }
  return p;
}

// Local midnight `days` calendar days after today.
int64_t windowEnd() {
  return store::parseDayKey(store::shiftDayKey(store::todayKey(), kWindowDays));
}

// The same wall-clock time as `time` on the day `days` calendar days after `day`'s.
int64_t onDay(int64_t day, int days, int64_t time) {
  // Built from calendar fields instead of adding multiples of 24 hours, so the clock time holds
  // across a daylight-saving change. Only hour and minute are passed on.
  const store::LocalTime d = store::toLocal(day), t = store::toLocal(time);
  return store::fromLocal(d.year, d.month, d.day + days, t.hour, t.minute);
}

// Counts calendar days, not elapsed time: from 23:00 to 01:00 the next morning is 1, and the
// result is negative when b falls on an earlier day.
int daysBetween(int64_t a, int64_t b) {
  const store::LocalTime x = store::toLocal(a), y = store::toLocal(b);
  return static_cast<int>(civil::dayNumber(y.year, y.month, y.day) -
                          civil::dayNumber(x.year, x.month, x.day));
}

// Arms the first few upcoming occurrences, as a new series does.
void armUpcoming(store::DatabasePort& db, const std::string& seriesId, std::optional<int64_t> minutes) {
  if (!minutes) return;
  // Rows whose reminder time has passed are left out before the limit applies, so they use up none
  // of the places. At 09:30 with a 60-minute offset, an occurrence at 10:00 is skipped because its
  // reminder was due at 09:00.
  const Json rows = db.select(
      "SELECT id, occurred_at FROM entries WHERE deleted_at IS NULL AND series_id = ? AND occurred_at - ? > "
      "? "
      "ORDER BY occurred_at LIMIT ?",
      Json::array({seriesId, *minutes * kMinuteMs, store::nowMs(), static_cast<int64_t>(kArmedOccurrences)}));
  for (const Json& r : rows) armReminder(textOf(r, "id"), r["occurred_at"].get<int64_t>(), minutes);
}

// Writes the occurrences of a new series master through the window, as creation does; returns how many.
int64_t writeOccurrences(const Json& master) {
  const int64_t start = master["occurred_at"].get<int64_t>();
  const std::optional<int64_t> end = instantOf(master, "end_at");
  Json occurrence{{"kind", "schedule"},
                  {"title", master["title"]},
                  {"content", master["content"]},
                  {"status", "todo"},
                  {"is_private", master["is_private"]},
                  {"series_id", master["id"]},
                  {"location", master["location"]}};
  int64_t written = 0;
  for (int64_t t : expandRule(textOf(master, "rrule"), start, windowEnd(), start)) {
    // The master row already stands for the first occurrence; writing it again would show it
    // twice.
    if (t == start) continue;
    occurrence["occurred_at"] = t;
    // Each occurrence keeps the master's length: a master from 09:00 to 10:30 gives an occurrence
    // starting at 14:00 an end of 15:30.
    occurrence["end_at"] = end ? Json(t + *end - start) : Json(nullptr);
    records::createEntry(occurrence);
    ++written;
  }
  return written;
}

}  // namespace

EditScope editScopeOf(const std::optional<std::string>& text) {
  if (!text || *text == "one") return EditScope::One;
  if (*text == "following") return EditScope::Following;
  if (*text == "all") return EditScope::All;
  throw std::invalid_argument("argument \"scope\" must be \"one\", \"following\" or \"all\"");
}

Json deleteEntry(const std::string& id, EditScope scope) {
  auto db = store::openDatabase();
  int64_t removed = 0;
  db->transaction([&] {
    const Json row = records::getEntry(id);
    if (row.is_null()) throw Error("记录不存在");
    const int64_t stamp = store::nowMs();
    const std::string seriesId = textOf(row, "series_id");
    if (seriesId.empty()) {
      removeRow(*db, id, stamp);
      removed = 1;
      return;
    }
    const Json rows = members(*db, seriesId);
    const Json* carrier = carrierOf(rows);
    const int64_t at = row["occurred_at"].get<int64_t>();
    // Deleting "following" from the first live row takes the whole series, so no cut is made and
    // the removed carrier keeps its rule as it was for a later undo.
    const bool fromFirst = !rows.empty() && textOf(rows[0], "id") == id;
    std::vector<std::string> gone;
    if (scope == EditScope::One) {
      gone.push_back(id);
    } else {
      for (const Json& r : rows)
        if (scope == EditScope::All || fromFirst || r["occurred_at"].get<int64_t>() >= at)
          gone.push_back(textOf(r, "id"));
      if (scope == EditScope::Following && !fromFirst && carrier) cutBefore(*db, *carrier, at);
    }
    for (const std::string& g : gone) removeRow(*db, g, stamp);
    removed = static_cast<int64_t>(gone.size());
    // The first occurrence removed alone hands the rule to the next, so the series keeps growing.
    if (scope == EditScope::One && carrier && textOf(*carrier, "id") == id) {
      // `rows` was read before the removal and still contains the removed row, hence the skip. The
      // next row in order takes the rule, and the removed row keeps its own copy, which
      // restoreEntry relies on. If no other row is left, nobody takes it.
      for (const Json& r : rows) {
        if (textOf(r, "id") == id) continue;
        db->run("UPDATE entries SET rrule = ?, updated_at = ? WHERE id = ?",
                Json::array({(*carrier)["rrule"], stamp, textOf(r, "id")}));
        break;
      }
    }
  });
  return Json{{"id", id}, {"deleted", removed}};
}

Json restoreEntry(const std::string& id) {
  auto db = store::openDatabase();
  Json restored;
  db->transaction([&] {
    const Json row = anyRow(*db, id);
    if (row.is_null()) throw Error("记录不存在");
    if (row["deleted_at"].is_null()) throw Error("这条记录没有被删除");
    const int64_t stamp = row["deleted_at"].get<int64_t>();
    const int64_t now = store::nowMs();
    // One diary a day: a day written again after its diary was removed keeps the new one.
    if (textOf(row, "kind") == "diary" &&
        !db->select(
               "SELECT 1 FROM entries WHERE kind = 'diary' AND day_key = ? AND deleted_at IS NULL LIMIT 1",
               Json::array({row["day_key"]}))
             .empty())
      throw Error("这一天已经写了新的日记，删掉的那篇没有恢复");
    const std::string seriesId = textOf(row, "series_id");
    std::vector<std::string> back;
    if (seriesId.empty()) {
      back.push_back(id);
    } else {
      // The stamp identifies one deletion. An occurrence removed earlier on its own has a
      // different stamp and stays deleted when the rest of the series comes back.
      for (const Json& r : db->select("SELECT id FROM entries WHERE series_id = ? AND deleted_at = ?",
                                      Json::array({seriesId, stamp})))
        back.push_back(textOf(r, "id"));
    }
    for (const std::string& b : back) {
      db->run("UPDATE entries SET deleted_at = NULL, updated_at = ? WHERE id = ?", Json::array({now, b}));
      db->run("UPDATE reminders SET deleted_at = NULL, updated_at = ? WHERE entry_id = ? AND deleted_at = ?",
              Json::array({now, b, stamp}));
    }
    if (!seriesId.empty()) {
      const Json rows = members(*db, seriesId);
      // One rule per series, on its earliest carrier; a cut the restored rows lie beyond is lifted.
      const Json* carrier = carrierOf(rows);
      // Two carriers arise when the first occurrence was removed alone: its rule went to the
      // second, and the restored row still has its own. The earliest keeps the rule and the others
      // lose theirs, so the series is not expanded from two rows.
      for (const Json& r : rows)
        if (&r != carrier && r["rrule"].is_string())
          db->run("UPDATE entries SET rrule = NULL, updated_at = ? WHERE id = ?",
                  Json::array({now, textOf(r, "id")}));
      if (carrier) {
        const auto rule = readRule(textOf(*carrier, "rrule"));
        // For example, a rule cut at 08:59 on 10 May with a restored row on 20 May no longer fits
        // its rows, so UNTIL is taken out. If the last live row lies within UNTIL, the rule stays
        // as it is.
        if (rule && rule->until && rows.back()["occurred_at"].get<int64_t>() > *rule->until)
          db->run(
              "UPDATE entries SET rrule = ?, updated_at = ? WHERE id = ?",
              Json::array({withoutParts(textOf(*carrier, "rrule"), {"UNTIL"}), now, textOf(*carrier, "id")}));
      }
    }
    restored = records::getEntry(id);
  });
  return restored;
}

Json updateSeries(const std::string& id, EditScope scope, const Json& patchIn) {
  const Patch p = patchOf(patchIn);
  auto db = store::openDatabase();
  Json result;
  int64_t updated = 0;
  db->transaction([&] {
    const Json row = records::getEntry(id);
    if (row.is_null()) throw Error("这条记录已经不在了，可能在别的设备上删掉了");
    const int64_t oldStart = row["occurred_at"].get<int64_t>();
    // Lengths rather than end times: an end is the start plus the length, or there is none (0).
    const int64_t oldLength = instantOf(row, "end_at").value_or(oldStart) - oldStart;
    const int64_t newStart = p.start.value_or(oldStart);
    int64_t length = oldLength;
    // An absent end keeps the length, so moving a 09:00–10:00 entry to 14:00 ends it at 15:00. A
    // null end, or one at or before the new start, comes out as length 0 and is stored as no end.
    if (p.hasEnd) length = p.end ? *p.end - newStart : 0;
    if (length < 0) length = 0;
    const auto endAt = [&](int64_t start) { return length > 0 ? Json(start + length) : Json(nullptr); };
    const bool timeChanged = newStart != oldStart || length != std::max<int64_t>(oldLength, 0);
    const std::string seriesId = textOf(row, "series_id");

    Json fields = p.fields;
    // Entries of other kinds take just the text, location and privacy fields; time, rule and
    // reminder in the patch have no effect on them.
    if (textOf(row, "kind") != "schedule") {
      if (!fields.empty()) records::updateEntry(id, fields);
      result = records::getEntry(id);
      updated = 1;
      return;
    }

    // One row: a single schedule, or one occurrence of a series (which keeps the series' rule).
    const auto editOne = [&](const std::string& rowId, int64_t start, const Json& end,
                             std::optional<int64_t> minutes, bool rearm) {
      // Start and end are written along with the other fields even if unchanged, so callers must
      // pass the values the row should end up with.
      Json f = fields;
      f["occurred_at"] = start;
      f["end_at"] = end;
      records::updateEntry(rowId, f);
      if (rearm) {
        clearRemindersForEntry(rowId);
        armReminder(rowId, start, minutes);
      }
    };

    const Json rows = seriesId.empty() ? Json::array() : members(*db, seriesId);
    const Json* carrier = carrierOf(rows);
    const std::string oldRule = carrier ? bareRule(textOf(*carrier, "rrule")) : "";
    // Compared without DTSTART and UNTIL, so sending back the rule of a series that was cut does
    // not count as a change. The comparison is textual: the same parts in another order do count.
    const bool ruleChanged = p.hasRule && p.rule != oldRule;
    // Read before anything is written, because editOne clears the reminders this offset is taken
    // from.
    const std::optional<int64_t> keptMinutes =
        p.hasReminder ? p.reminderMinutes : reminderMinutesOf(id, oldStart);

    // One occurrence cannot repeat differently from its series; saying so beats dropping the change.
    if (!seriesId.empty() && scope == EditScope::One && ruleChanged)
      throw Error("只改这一次时不能改重复方式，请选「这次及以后」或「全部」");
    if (seriesId.empty() || scope == EditScope::One) {
      editOne(id, newStart, endAt(newStart), keptMinutes, timeChanged || p.hasReminder);
      updated = 1;
      if (seriesId.empty() && p.hasRule && !p.rule.empty()) {
        // A single schedule that now repeats becomes the first row of a new series.
        setRule(*db, id, p.rule + ";DTSTART=" + stampOf(newStart), id);
        // The row is read again so that the expansion sees the rule, start and series id just
        // written.
        updated += writeOccurrences(records::getEntry(id));
        clearRemindersForEntry(id);
        armUpcoming(*db, id, keptMinutes);
      }
      result = records::getEntry(id);
      return;
    }

    // From one occurrence on, or the whole series: the rows in scope, earliest first.
    const bool fromFirst = scope == EditScope::All || (!rows.empty() && textOf(rows[0], "id") == id);
    std::vector<const Json*> inScope;
    for (const Json& r : rows)
      if (fromFirst || r["occurred_at"].get<int64_t>() >= oldStart) inScope.push_back(&r);
    if (inScope.empty()) throw Error("这条记录已经不在了，可能在别的设备上删掉了");
    const Json& first = *inScope.front();
    const std::string firstId = textOf(first, "id");

    // With time and rule unchanged the rows keep their ids and starts, and no occurrence is
    // removed or created.
    if (!timeChanged && !ruleChanged) {
      for (const Json* r : inScope) {
        if (!fields.empty()) records::updateEntry(textOf(*r, "id"), fields);
        if (p.hasReminder) clearRemindersForEntry(textOf(*r, "id"));
        ++updated;
      }
      if (p.hasReminder) armUpcoming(*db, seriesId, p.reminderMinutes);
      result = records::getEntry(id);
      return;
    }

    // A new time or rule: the scope becomes a series of its own, rewritten from its first row; the rows
    // before it (if any) end where it begins.
    const int64_t stamp = store::nowMs();
    const int64_t firstStart = first["occurred_at"].get<int64_t>();
    // When the edited row is not the first in scope, its shift is carried over to the first.
    // Moving 15 May 09:00 to 16 May 10:30 in a series that began on 1 May restarts it on 2 May at
    // 10:30.
    const int64_t start =
        firstId == id ? newStart : onDay(firstStart, daysBetween(oldStart, newStart), newStart);
    const Json end = endAt(start);
    // Cuts at the first row's old start, because the rows that stay with the earlier series are
    // those before that moment, wherever the new series begins.
    if (!fromFirst && carrier) cutBefore(*db, *carrier, firstStart);
    // The first row survives with its id and becomes the new master. The others are soft-deleted
    // under one stamp, and writeOccurrences creates their replacements.
    for (const Json* r : inScope)
      if (textOf(*r, "id") != firstId) removeRow(*db, textOf(*r, "id"), stamp);
    const std::string rule = p.hasRule ? p.rule : oldRule;
    editOne(firstId, start, end, keptMinutes, true);
    updated = 1;
    if (rule.empty()) {
      // Without a rule the surviving row leaves the series and becomes a single schedule; editOne
      // has already armed its reminder.
      setRule(*db, firstId, nullptr, nullptr);
      result = records::getEntry(firstId);
      return;
    }
    const std::string full = rule + ";DTSTART=" + stampOf(start);
    setRule(*db, firstId, full, firstId);
    const Json master = records::getEntry(firstId);
    updated += writeOccurrences(master);
    // editOne armed the first row, and armUpcoming may choose it again, so its reminder is cleared
    // to avoid two. This has to follow writeOccurrences, since armUpcoming picks from rows that
    // already exist.
    clearRemindersForEntry(firstId);
    armUpcoming(*db, firstId, keptMinutes);
    result = master;
  });
  return Json{{"entry", result}, {"updated", updated}};
}

}  // namespace heye::schedule
