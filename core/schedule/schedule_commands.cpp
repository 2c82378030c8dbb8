/*
 * Binds bridge command names to the schedule functions. A handler reads its named arguments,
 * checks the ones that need it, calls one function of the schedule code and hands the result back
 * as JSON; the handlers capture nothing, so they share no state. Single times pass through the
 * range check here, while createSchedule passes its whole argument object to
 * scheduleInputFromJson, which does its own checking.
 */
#include "core/schedule/schedule_commands.h"

#include <stdexcept>

#include "core/records/entries.h"
#include "core/schedule/calendar.h"
#include "core/schedule/recurrence.h"
#include "core/schedule/reminders.h"
#include "core/schedule/series.h"
#include "core/schedule/series_edit.h"

namespace heye::schedule {
namespace {

// 100,000,000 days of 86,400,000 ms on either side of the epoch, the range of a JavaScript Date.
constexpr int64_t kMaxInstant = 8'640'000'000'000'000;

// The bound also leaves ample room below the int64 limit, so later sums with durations and
// reminder offsets do not overflow.
int64_t instant(const api::Args& a, const std::string& name) {
  const int64_t t = a.integer(name);
  if (t < -kMaxInstant || t > kMaxInstant)
    throw std::invalid_argument("argument \"" + name + "\" is not a usable time");
  return t;
}

// Absence is kept apart from a value: rescheduleEntry then stores no end, and listDueReminders
// uses the current time.
std::optional<int64_t> optInstant(const api::Args& a, const std::string& name) {
  if (!a.has(name)) return std::nullopt;
  return instant(a, name);
}

// The entry a reminder or a move is for; "id" is taken as well, as getEntry names it.
std::string entryIdOf(const api::Args& a) {
  // When both names are given, "entryId" wins.
  return a.has("entryId") ? a.str("entryId") : a.str("id");
}

// A missing rule becomes the empty text, which the rule functions take as no rule.
std::string ruleText(const api::Args& a) {
  return a.optStr("rule").value_or("");
}

}  // namespace

void registerScheduleCommands(api::CommandTable& t) {
  t.add("readRule", [](const api::Args& a, const api::CallContext&) -> Json {
    const auto rule = readRule(ruleText(a));
    return rule ? ruleToJson(*rule) : Json(nullptr);
  });
  t.add("describeRule",
        [](const api::Args& a, const api::CallContext&) -> Json { return describeRule(ruleText(a)); });
  t.add("dailyRule", [](const api::Args&, const api::CallContext&) -> Json { return dailyRule(); });
  t.add("workdayRule", [](const api::Args&, const api::CallContext&) -> Json { return workdayRule(); });
  t.add("weeklyRule", [](const api::Args& a, const api::CallContext&) -> Json {
    const Json& list = a.any("weekdays");
    // Null counts as an empty list; another type that is not a list is refused.
    if (!list.is_null() && !list.is_array())
      throw std::invalid_argument("argument \"weekdays\" must be a list");
    std::vector<int> days;
    for (const Json& d : list.is_array() ? list : Json::array()) {
      // Whole numbers outside 1 to 7 pass this check and are left out by weeklyRule; a fraction or
      // text throws.
      if (!d.is_number_integer())
        throw std::invalid_argument("argument \"weekdays\" must hold numbers 1 to 7");
      days.push_back(static_cast<int>(d.get<int64_t>()));
    }
    return weeklyRule(days);
  });
  t.add("expandRule", [](const api::Args& a, const api::CallContext&) -> Json {
    return expandRule(ruleText(a), instant(a, "from"), instant(a, "to"), instant(a, "fallbackStart"));
  });

  t.add("createSchedule", [](const api::Args& a, const api::CallContext&) -> Json {
    const CreatedSchedule made = createSchedule(scheduleInputFromJson(a.raw()));
    return Json{{"master", made.master}, {"created", made.created}};
  });
  t.add("extendSeries", [](const api::Args&, const api::CallContext&) -> Json { return extendSeries(); });
  t.add("rescheduleEntry", [](const api::Args& a, const api::CallContext&) -> Json {
    // keepReminder: the reminder keeps the offset it had from the old start (a drag in the calendar).
    const std::string id = entryIdOf(a);
    std::optional<int64_t> minutes = a.optInteger("reminderMinutes");
    // The offset has to be read before rescheduleEntry, which overwrites the start and clears the
    // reminders. An entry at 10:00 with a reminder at 09:45 gives 15, so a move to 14:00 asks for
    // 13:45. The kept offset replaces any reminderMinutes passed in, even with none when the entry
    // has no live reminder.
    if (a.flag("keepReminder")) {
      const Json row = records::getEntry(id);
      if (!row.is_null()) minutes = reminderMinutesOf(id, row["occurred_at"].get<int64_t>());
    }
    return rescheduleEntry(id, instant(a, "start"), optInstant(a, "end"), minutes);
  });
  // Answers null when no reminder was written. Earlier reminders of the entry stay, since
  // armReminder only adds a row.
  t.add("armReminder", [](const api::Args& a, const api::CallContext&) -> Json {
    return armReminder(entryIdOf(a), instant(a, "start"), a.optInteger("reminderMinutes"));
  });

  t.add("deleteEntry", [](const api::Args& a, const api::CallContext&) -> Json {
    return deleteEntry(a.str("id"), editScopeOf(a.optStr("scope")));
  });
  t.add("restoreEntry",
        [](const api::Args& a, const api::CallContext&) -> Json { return restoreEntry(a.str("id")); });
  t.add("updateSeries", [](const api::Args& a, const api::CallContext&) -> Json {
    return updateSeries(a.str("id"), editScopeOf(a.optStr("scope")), a.any("patch"));
  });

  t.add("listSchedulesInRange", [](const api::Args& a, const api::CallContext&) -> Json {
    return listSchedulesInRange(a.str("first"), a.str("last"));
  });

  // Unlike armReminder, this takes a time that has already passed; such a row is due at the next
  // query.
  t.add("createReminder", [](const api::Args& a, const api::CallContext&) -> Json {
    return createReminder(entryIdOf(a), instant(a, "remindAt"), a.optStr("repeatRule"));
  });
  t.add("listDueReminders", [](const api::Args& a, const api::CallContext&) -> Json {
    return listDueReminders(optInstant(a, "now"));
  });
  t.add("markReminderFired", [](const api::Args& a, const api::CallContext&) -> Json {
    markReminderFired(a.str("id"));
    return nullptr;
  });
  t.add("clearRemindersForEntry", [](const api::Args& a, const api::CallContext&) -> Json {
    return clearRemindersForEntry(entryIdOf(a));
  });
}

}  // namespace heye::schedule
