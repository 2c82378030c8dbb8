/*
 * Connects command names to the record functions. Each handler reads its arguments from Args,
 * checks or fills in what the function needs, calls it and hands back the result as JSON. The
 * small helpers at the top hold the checks shared by several commands and throw
 * std::invalid_argument, so a refused argument stops the handler before the record function runs.
 * Handlers keep no state of their own and ignore the CallContext.
 */
#include "core/records/commands.h"

#include <stdexcept>

#include "core/records/books.h"
#include "core/records/entries.h"
#include "core/records/links.h"
#include "core/records/lookback.h"
#include "core/records/notes.h"
#include "core/records/search.h"
#include "core/records/tags.h"
#include "core/records/today.h"
#include "core/store/clock.h"
#include "core/store/dates.h"

namespace heye::records {
namespace {

using api::Args;
using api::CallContext;

// The message names the argument, so a command with two day keys, such as countByDay, tells the
// caller which one was refused.
std::string dayKeyArg(const Args& a, const std::string& name) {
  std::string key = a.str(name);
  if (!isDayKey(key)) throw std::invalid_argument("argument \"" + name + "\" must be a day key YYYY-MM-DD");
  return key;
}

// Absence is accepted, but a key that is given must still pass the full check; it is not silently
// dropped.
std::optional<std::string> optDayKeyArg(const Args& a, const std::string& name) {
  if (!a.has(name)) return std::nullopt;
  return dayKeyArg(a, name);
}

// Zero passes through unchanged and only negative values are refused. The fallback differs by
// command, from 3 for listRecent to 400 for listRecordDays.
int64_t limitArg(const Args& a, int64_t fallback, const std::string& name = "limit") {
  const int64_t limit = a.optInteger(name).value_or(fallback);
  if (limit < 0) throw std::invalid_argument("argument \"" + name + "\" must not be negative");
  return limit;
}

// Without a "patch" the result is an empty object rather than null, so updateEntry and saveDiary
// receive an object in either case.
Json patchArg(const Args& a) {
  return a.has("patch") ? a.object("patch") : Json::object();
}

// An empty vector becomes an empty JSON array, not null, so callers can loop over the answer
// without a test.
Json list(const std::vector<std::string>& items) {
  return Json(items);
}

}  // namespace

// The names are what callers send, so renaming one breaks its callers even though the code still
// compiles. The handlers capture nothing and may therefore outlive this call. Commands given
// a.raw() pass the whole argument object on, leaving the reading of its fields to the function
// called.
void registerCommands(api::CommandTable& t) {
  // Entries.
  t.add("createEntry", [](const Args& a, const CallContext&) { return createEntry(a.raw()); });
  t.add("getEntry", [](const Args& a, const CallContext&) { return getEntry(a.str("id")); });
  t.add("updateEntry",
        [](const Args& a, const CallContext&) { return updateEntry(a.str("id"), patchArg(a)); });
  t.add("setEntryStatus",
        [](const Args& a, const CallContext&) { return setEntryStatus(a.str("id"), a.str("status")); });
  t.add("listByDay", [](const Args& a, const CallContext&) { return listByDay(dayKeyArg(a, "dayKey")); });
  t.add("listScheduleByDay",
        [](const Args& a, const CallContext&) { return listScheduleByDay(dayKeyArg(a, "dayKey")); });
  // An absent "now" is passed on as an empty optional, leaving the default to
  // listOverdueSchedules; scheduleNoteLine below instead fills in the clock's time here.
  t.add("listOverdueSchedules",
        [](const Args& a, const CallContext&) { return listOverdueSchedules(a.optInteger("now")); });
  t.add("listRecent", [](const Args& a, const CallContext&) {
    return listRecent(limitArg(a, 3), optDayKeyArg(a, "excludeDiaryDay"));
  });
  // "before" stays an empty optional when the caller gives none, which keeps it distinct from a
  // time of 0.
  t.add("listTimeline", [](const Args& a, const CallContext&) {
    TimelineOptions o;
    o.before = a.optInteger("before");
    o.kinds = a.strList("kinds");
    o.limit = limitArg(a, 40);
    return listTimeline(o);
  });
  t.add("getDiary", [](const Args& a, const CallContext&) { return getDiary(dayKeyArg(a, "dayKey")); });
  t.add("saveDiary",
        [](const Args& a, const CallContext&) { return saveDiary(dayKeyArg(a, "dayKey"), patchArg(a)); });
  t.add("countEntries", [](const Args&, const CallContext&) -> Json { return countEntries(); });
  t.add("listRecordDays",
        [](const Args& a, const CallContext&) { return list(listRecordDays(limitArg(a, 400))); });
  t.add("getStreak", [](const Args&, const CallContext&) -> Json { return getStreak(); });
  t.add("countByDay", [](const Args& a, const CallContext&) {
    return countByDay(dayKeyArg(a, "first"), dayKeyArg(a, "last"));
  });
  t.add("listByBook",
        [](const Args& a, const CallContext&) { return listByBook(a.str("bookId"), limitArg(a, 200)); });
  t.add("countByBook", [](const Args&, const CallContext&) { return countByBook(); });
  // Missing text is searched as an empty string rather than refused, so a call may carry filters
  // alone.
  t.add("searchEntries", [](const Args& a, const CallContext&) {
    SearchOptions o;
    o.kinds = a.strList("kinds");
    o.from = a.optInteger("from");
    o.to = a.optInteger("to");
    o.limit = limitArg(a, 60);
    return searchEntries(a.optStr("text").value_or(""), o);
  });

  // Notebooks.
  t.add("listBooks", [](const Args& a, const CallContext&) { return listBooks(a.optStr("kind")); });
  t.add("createBook", [](const Args& a, const CallContext&) { return createBook(a.raw()); });
  t.add("ensureDefaultBooks", [](const Args&, const CallContext&) { return ensureDefaultBooks(); });
  t.add("getDiaryBookId", [](const Args&, const CallContext&) { return getDiaryBookId(); });

  // Tags.
  t.add("ensureTag", [](const Args& a, const CallContext&) { return ensureTag(a.str("name")); });
  // The function called has no result to pass on, so the handler answers JSON null; syncLinks does
  // the same.
  t.add("setEntryTags", [](const Args& a, const CallContext&) -> Json {
    setEntryTags(a.str("entryId"), a.strList("names"));
    return nullptr;
  });
  t.add("listEntryTags", [](const Args& a, const CallContext&) { return listEntryTags(a.str("entryId")); });
  t.add("extractTags",
        [](const Args& a, const CallContext&) { return list(extractTags(a.optStr("text").value_or(""))); });

  // Links.
  t.add("extractLinkTitles", [](const Args& a, const CallContext&) {
    return list(extractLinkTitles(a.optStr("text").value_or("")));
  });
  // Missing text counts as empty text, and syncLinks still runs with it.
  t.add("syncLinks", [](const Args& a, const CallContext&) -> Json {
    syncLinks(a.str("entryId"), a.optStr("text").value_or(""));
    return nullptr;
  });
  t.add("findLinkTarget", [](const Args& a, const CallContext&) {
    return findLinkTarget(a.str("title"), a.optStr("fromId").value_or(""));
  });
  t.add("listBacklinks", [](const Args& a, const CallContext&) { return listBacklinks(a.str("entryId")); });
  t.add("searchLinkTargets", [](const Args& a, const CallContext&) {
    return searchLinkTargets(a.optStr("fragment").value_or(""), limitArg(a, 12));
  });

  // Notes.
  t.add("saveNote", [](const Args& a, const CallContext&) { return saveNote(a.raw()); });
  t.add("loadNote", [](const Args& a, const CallContext&) { return loadNote(a.str("id")); });
  t.add("scheduleNoteLine", [](const Args& a, const CallContext&) {
    return scheduleNoteLine(a.optStr("line").value_or(""), a.optInteger("now").value_or(store::nowMs()));
  });

  // Today.
  t.add("todayFigures", [](const Args&, const CallContext&) { return todayFigures(); });
  // A null dayKey means today by the store's clock. Anything else goes through dayKeyArg, so a
  // malformed key is an error and never falls back to today.
  t.add("onThisDay", [](const Args& a, const CallContext&) {
    return onThisDay(a.any("dayKey").is_null() ? store::todayKey() : dayKeyArg(a, "dayKey"));
  });
  t.add("greeting", [](const Args& a, const CallContext&) -> Json {
    const int64_t hour = a.optInteger("hour").value_or(store::toLocal(store::nowMs()).hour);
    // The range is tested on the 64-bit value, before the cast to int. After a narrowing cast,
    // 4294967297 would typically become 1 and pass as a valid hour.
    if (hour < 0 || hour > 23) throw std::invalid_argument("argument \"hour\" must be 0 to 23");
    return greeting(static_cast<int>(hour));
  });
  // The handler looks up no records: the counts come from the caller, and one left out counts as
  // 0. A missing hour is taken from the local clock, as in greeting, while nextAt stays empty when
  // it is not given.
  t.add("summaryLine", [](const Args& a, const CallContext&) {
    SummaryInput in;
    in.todaySchedules = a.optInteger("todaySchedules").value_or(0);
    in.doneSchedules = a.optInteger("doneSchedules").value_or(0);
    in.overdue = a.optInteger("overdue").value_or(0);
    in.streak = a.optInteger("streak").value_or(0);
    in.hasDiaryToday = a.flag("hasDiaryToday");
    in.nextAt = a.optStr("nextAt");
    const int64_t hour = a.optInteger("hour").value_or(store::toLocal(store::nowMs()).hour);
    if (hour < 0 || hour > 23) throw std::invalid_argument("argument \"hour\" must be 0 to 23");
    in.hour = static_cast<int>(hour);
    return summaryLine(in);
  });
}

}  // namespace heye::records
