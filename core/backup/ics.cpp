/*
 * Turns schedule rows into iCalendar text and calendar text back into schedules, with libical
 * doing the parsing and printing. On export, buildCalendar reads the rows and exportCalendar puts
 * the text into a file. On import, planCalendar turns the VEVENTs into a list of PlannedEvent
 * before the database is opened; previewCalendar only sums that list up, importCalendar writes it
 * in one transaction. Ids come from the UIDs, so importing the same file twice finds the earlier
 * rows and skips them. Instants are in milliseconds, while libical counts in seconds.
 */
#include "core/backup/ics.h"

#include <libical/ical.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>

#include "core/backup/import_plan.h"
#include "core/common/error.h"
#include "core/records/entries.h"
#include "core/schedule/recurrence.h"
#include "core/schedule/reminders.h"
#include "core/schedule/series.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "core/store/local_time.h"
#include "core/text/text.h"

namespace heye::backup {
namespace {

constexpr uint64_t kMaxCalendar = 64ull << 20;
// A rule that cannot be kept as a rule is written out as single schedules this far ahead, this many at most.
constexpr int64_t kExpansionDays = 366;
constexpr size_t kMaxExpanded = 1000;
// buildCalendar appends this to the entry id and planCalendar strips it to get the id back; with
// another value, files exported before would no longer be matched to their entries.
constexpr const char* kUidSuffix = "@heye";

// icalcomponent_free also frees the properties and subcomponents added to a component, so only the
// top one needs an owner.
struct ComponentFree {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

std::string textOf(const Json& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

icaltimezone* zoneNamed(const std::string& name) {
  if (name.empty()) return nullptr;
  // The UTC names map to libical's one UTC object, because the export compares zone pointers to
  // decide whether to write a TZID.
  if (name == "UTC" || name == "Etc/UTC" || name == "GMT") return icaltimezone_get_utc_timezone();
  if (icaltimezone* zone = icaltimezone_get_builtin_timezone(name.c_str())) return zone;
  // Many writers put a prefix of their own before the zone's name ("/freeassociation.sourceforge.net/…",
  // "/mozilla.org/20050126_1/…"): the longest tail after a "/" that names a zone.
  for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
    if (icaltimezone* zone = icaltimezone_get_builtin_timezone(name.substr(slash + 1).c_str())) return zone;
  return nullptr;
}

// This machine's zone by name (TZ, /etc/timezone, the /etc/localtime link), or UTC when it has none.
icaltimezone* localZone() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string name = tz[0] == ':' ? tz + 1 : tz;
    // ":/usr/share/zoneinfo/Asia/Shanghai" gives "Asia/Shanghai": the colon went above, the 9
    // characters of "zoneinfo/" and what precedes them go here. A value that names no known zone
    // falls through to the files below.
    if (auto slash = name.find("zoneinfo/"); slash != std::string::npos) name = name.substr(slash + 9);
    if (icaltimezone* zone = zoneNamed(name)) return zone;
  }
  std::ifstream file("/etc/timezone");
  std::string name;
  if (file >> name)
    if (icaltimezone* zone = zoneNamed(name)) return zone;
  char link[512];
  const ssize_t n = ::readlink("/etc/localtime", link, sizeof link - 1);
  if (n > 0) {
    const std::string target(link, static_cast<size_t>(n));
    if (auto at = target.find("zoneinfo/"); at != std::string::npos)
      if (icaltimezone* zone = zoneNamed(target.substr(at + 9))) return zone;
  }
  return icaltimezone_get_utc_timezone();
}

icaltimetype timeIn(int64_t instant, icaltimezone* zone) {
  return icaltime_from_timet_with_zone(static_cast<time_t>(instant / 1000), 0, zone);
}

icaltimetype localDate(int64_t instant) {
  const store::LocalTime t = store::toLocal(instant);
  // icaltime_null_date sets is_date, which makes libical print a bare date and setTime leave out
  // the TZID.
  icaltimetype date = icaltime_null_date();
  date.year = t.year;
  date.month = t.month;
  date.day = t.day;
  return date;
}

// Our rule text as an RRULE value (its local DTSTART becomes the event's own).
std::string rfcRule(const std::string& ours) {
  // A text that readRule does not accept gives an empty rule, and buildCalendar then writes the
  // event without RRULE and EXDATE. A weekly rule with interval 2 on days 1 and 3 gives
  // "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE".
  const auto rule = schedule::readRule(ours);
  if (!rule) return "";
  // Weekdays count from Monday as 1 to Sunday as 7, so slot 0 is a filler.
  static const char* codes[] = {"", "MO", "TU", "WE", "TH", "FR", "SA", "SU"};
  std::string out = "FREQ=" + rule->freq;
  if (rule->interval > 1) out += ";INTERVAL=" + std::to_string(rule->interval);
  if (!rule->byday.empty()) {
    out += ";BYDAY=";
    for (size_t i = 0; i < rule->byday.size(); ++i)
      out += (i ? "," : "") + std::string(codes[rule->byday[i]]);
  }
  if (!rule->bymonthday.empty()) {
    out += ";BYMONTHDAY=";
    for (size_t i = 0; i < rule->bymonthday.size(); ++i)
      out += (i ? "," : "") + std::to_string(rule->bymonthday[i]);
  }
  return out;
}

// `make` is the libical constructor of the property, so DTSTART, DTEND and EXDATE take the same
// form. A date has no zone and a UTC time carries its own mark, so neither gets a TZID.
void setTime(icalcomponent* event, icalproperty* (*make)(icaltimetype), icaltimetype t, icaltimezone* zone) {
  icalproperty* prop = make(t);
  if (!t.is_date && zone != icaltimezone_get_utc_timezone())
    icalproperty_add_parameter(prop, icalparameter_new_tzid(icaltimezone_get_tzid(zone)));
  icalcomponent_add_property(event, prop);
}

icaltimetype wallTime(int64_t instant, icaltimezone* zone) {
  icaltimetype t = timeIn(instant, zone);
  if (zone != icaltimezone_get_utc_timezone()) t.zone = nullptr;  // written with a TZID parameter instead
  return t;
}

}  // namespace

std::string calendarFileName() {
  return "heye-schedules-" + store::todayKey() + ".ics";
}

Json buildCalendar() {
  auto db = store::openDatabase();
  icaltimezone* zone = localZone();
  const bool utc = zone == icaltimezone_get_utc_timezone();
  Component calendar(icalcomponent_vanew(ICAL_VCALENDAR_COMPONENT, icalproperty_new_version("2.0"),
                                         icalproperty_new_prodid("-//heye//禾页//ZH"), nullptr));
  // The calendar frees what it holds, while the zone's component belongs to libical, so a clone
  // goes in.
  if (!utc)
    icalcomponent_add_component(calendar.get(), icalcomponent_new_clone(icaltimezone_get_component(zone)));
  const icaltimetype stamp = timeIn(store::nowMs(), icaltimezone_get_utc_timezone());

  // Picks single schedules, the first row of each series, and rows that carry a rule themselves;
  // the other occurrences of a series are covered by its RRULE.
  const Json rows = db->select(
      "SELECT * FROM entries WHERE deleted_at IS NULL AND kind = 'schedule' AND (series_id IS NULL OR "
      "series_id = "
      "id OR (rrule IS NOT NULL AND rrule != '')) ORDER BY occurred_at, rowid");
  int64_t events = 0;
  for (const auto& row : rows) {
    const std::string id = textOf(row, "id");
    const int64_t start = row["occurred_at"].get<int64_t>();
    const bool allDay = row["all_day"].is_number() && row["all_day"].get<int64_t>() != 0;
    icalcomponent* event = icalcomponent_new_vevent();
    icalcomponent_add_property(event, icalproperty_new_uid((id + kUidSuffix).c_str()));
    icalcomponent_add_property(event, icalproperty_new_dtstamp(stamp));
    std::string title = text::trim(textOf(row, "title"));
    icalcomponent_add_property(event, icalproperty_new_summary(title.empty() ? "日程" : title.c_str()));
    if (const std::string content = text::trim(textOf(row, "content")); !content.empty())
      icalcomponent_add_property(event, icalproperty_new_description(content.c_str()));
    const bool hasEnd = row["end_at"].is_number() && row["end_at"].get<int64_t>() > start;
    if (allDay) {
      // A date without DTEND is that one day. DTEND of a date is exclusive: an end at a midnight is that
      // day, any other end the day after it.
      icalcomponent_add_property(event, icalproperty_new_dtstart(localDate(start)));
      if (hasEnd) {
        const int64_t endAt = row["end_at"].get<int64_t>();
        icaltimetype last = localDate(endAt);
        // An end on 3 May at 18:00 gives DTEND 4 May, and so does an end at 00:00 on 4 May; in
        // both cases 3 May is the last day covered.
        if (store::startOfDay(endAt) != endAt) icaltime_adjust(&last, 1, 0, 0, 0);
        icalcomponent_add_property(event, icalproperty_new_dtend(last));
      }
    } else {
      setTime(event, icalproperty_new_dtstart, wallTime(start, zone), zone);
      if (hasEnd) setTime(event, icalproperty_new_dtend, wallTime(row["end_at"].get<int64_t>(), zone), zone);
    }
    const std::string rule = rfcRule(textOf(row, "rrule"));
    if (!rule.empty()) {
      icalcomponent_add_property(event, icalproperty_new_rrule(icalrecurrencetype_from_string(rule.c_str())));
      // Removed occurrences remain as soft-deleted rows of the series. Each becomes an EXDATE in
      // the same form as DTSTART, or the RRULE would bring it back in the reading program.
      for (const auto& gone :
           db->select("SELECT occurred_at FROM entries WHERE series_id = ? AND id != ? AND "
                      "deleted_at IS NOT NULL ORDER BY occurred_at",
                      Json::array({id, id}))) {
        const int64_t at = gone["occurred_at"].get<int64_t>();
        setTime(event, icalproperty_new_exdate, allDay ? localDate(at) : wallTime(at, zone), zone);
      }
    }
    // For a series, the lead comes from the reminder due first among its rows and is written once
    // for all occurrences. A reminder after the start gives a negative lead and no alarm.
    const Json lead = db->select(
        "SELECT e.occurred_at - r.remind_at AS lead FROM reminders r JOIN entries e ON e.id = r.entry_id "
        "WHERE "
        "(e.id = ? OR e.series_id = ?) AND r.deleted_at IS NULL ORDER BY r.remind_at LIMIT 1",
        Json::array({id, id}));
    if (!lead.empty() && lead[0]["lead"].is_number() && lead[0]["lead"].get<int64_t>() >= 0) {
      icalcomponent* alarm = icalcomponent_new_valarm();
      icalcomponent_add_property(alarm, icalproperty_new_action(ICAL_ACTION_DISPLAY));
      icalcomponent_add_property(alarm, icalproperty_new_description(title.empty() ? "日程" : title.c_str()));
      icaltriggertype trigger;
      // A null time makes libical print the duration instead.
      trigger.time = icaltime_null_time();
      // Cut to whole minutes and negated, since the alarm comes before the start: a lead of
      // 930,000 ms is 930 s, so 15 minutes, written as -900 s.
      trigger.duration =
          icaldurationtype_from_int(-static_cast<int>(lead[0]["lead"].get<int64_t>() / 1000 / 60 * 60));
      icalcomponent_add_property(alarm, icalproperty_new_trigger(trigger));
      icalcomponent_add_component(event, alarm);
    }
    icalcomponent_add_component(calendar.get(), event);
    ++events;
  }
  char* text = icalcomponent_as_ical_string_r(calendar.get());
  std::string out = text ? text : "";
  free(text);
  return {{"text", out}, {"events", events}};
}

Json exportCalendar(const std::filesystem::path& file) {
  const Json calendar = buildCalendar();
  // The text goes to a neighbouring file that takes the real name only once complete, so a failed
  // write leaves an earlier export as it was.
  const std::filesystem::path partial = file.string() + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    // What the schedules say is the user's alone, like the journal itself.
    std::error_code ignored;
    std::filesystem::permissions(
        partial, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ignored);
    const std::string& text = calendar["text"].get_ref<const std::string&>();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(partial, ignored);
      throw Error("无法写入日历文件");
    }
  }
  std::filesystem::rename(partial, file);
  const int64_t events = calendar["events"].get<int64_t>();
  return {
      {"fileName", calendarFileName()}, {"events", events}, {"summary", std::to_string(events) + " 个日程"}};
}

namespace {

// One schedule (or series) to be written.
struct PlannedEvent {
  std::string key;  // derives the id
  // Set only for UIDs ending in kUidSuffix; importCalendar prefers it to the derived id once
  // isOwnEntryId accepts it.
  std::optional<std::string> id;
  std::string label;
  schedule::ScheduleInput input;
  bool allDay = false;
  // Filled from EXDATE and from the original starts of moved occurrences, as instants.
  std::vector<int64_t> removed;  // occurrences of the series to take out again
};

std::string summaryOf(icalcomponent* event) {
  const char* summary = icalcomponent_get_summary(event);
  const std::string text = summary ? text::trim(summary) : "";
  return text;
}

// Throws out of planCalendar, before importCalendar has opened the database, so one bad event
// stops the import with nothing written.
[[noreturn]] void refuse(const std::string& label, const std::string& why) {
  throw Error("日历里的“" + label + "”" + why + "，没有导入");
}

// The instant of a DATE-TIME or DATE property in its own zone.
int64_t instantOf(icalproperty* prop, icaltimetype t, icalcomponent* calendar, const std::string& label) {
  // A date means midnight on this machine, whatever zone the file uses.
  if (t.is_date) return store::fromLocal(t.year, t.month, t.day);
  if (icaltime_is_utc(t)) return static_cast<int64_t>(icaltime_as_timet(t)) * 1000;
  if (icalparameter* param = icalproperty_get_first_parameter(prop, ICAL_TZID_PARAMETER)) {
    const std::string tzid = icalparameter_get_tzid(param) ? icalparameter_get_tzid(param) : "";
    // The file's own VTIMEZONE comes first, as a TZID may be a name that only this file defines;
    // zoneNamed is the fallback.
    icaltimezone* zone = icalcomponent_get_timezone(calendar, tzid.c_str());
    if (!zone) zone = zoneNamed(tzid);
    if (!zone) refuse(label, "用了不认识的时区“" + tzid + "”");
    t.zone = nullptr;
    // 09:00 on 1 May 2024 in Asia/Shanghai is 01:00 UTC, so the result is 1714525200000.
    return static_cast<int64_t>(icaltime_as_timet_with_zone(t, zone)) * 1000;
  }
  return store::fromLocal(t.year, t.month, t.day, t.hour, t.minute, t.second);  // floating: local wall time
}

// Our rule text for a recurrence, when this program can repeat by it; nullopt otherwise.
std::optional<std::string> ourRule(const icalrecurrencetype& recur) {
  // The parsed rule is printed again and checked part by part. "FREQ=WEEKLY;BYDAY=TU;WKST=SU"
  // comes back as "FREQ=WEEKLY;BYDAY=TU", while a part not accepted below gives nullopt, and
  // planCalendar then expands the rule.
  char* text = icalrecurrencetype_as_string_r(const_cast<icalrecurrencetype*>(&recur));
  const std::string rule = text ? text : "";
  free(text);
  std::string freq, out;
  size_t at = 0;
  while (at < rule.size()) {
    const size_t end = std::min(rule.find(';', at), rule.size());
    const std::string part = rule.substr(at, end - at);
    at = end + 1;
    const size_t eq = part.find('=');
    if (eq == std::string::npos) return std::nullopt;
    const std::string name = part.substr(0, eq), value = part.substr(eq + 1);
    if (name == "FREQ") {
      if (value != "DAILY" && value != "WEEKLY" && value != "MONTHLY") return std::nullopt;
      freq = value;
    } else if (name == "INTERVAL" || name == "BYMONTHDAY") {
      if (value.find_first_not_of("0123456789,") != std::string::npos) return std::nullopt;  // -1 = last day
      out += ";" + part;
    } else if (name == "BYDAY") {
      if (value.find_first_of("0123456789+-") != std::string::npos) return std::nullopt;  // "2TU": ordinals
      out += ";" + part;
    } else if (name != "WKST") {
      return std::nullopt;  // COUNT, UNTIL, BYMONTH, BYSETPOS, …
    }
  }
  if (freq.empty()) return std::nullopt;
  return "FREQ=" + freq + out;
}

std::optional<int64_t> alarmMinutes(icalcomponent* event, int64_t start, icalcomponent* calendar,
                                    const std::string& label) {
  // Only the first VALARM and its first TRIGGER count.
  icalcomponent* alarm = icalcomponent_get_first_component(event, ICAL_VALARM_COMPONENT);
  if (!alarm) return std::nullopt;
  icalproperty* prop = icalcomponent_get_first_property(alarm, ICAL_TRIGGER_PROPERTY);
  if (!prop) return std::nullopt;
  const icaltriggertype trigger = icalproperty_get_trigger(prop);
  int64_t lead = 0;
  // A trigger is either an absolute time or a duration: -PT15M is -900 s, giving a lead of 900,000
  // ms and a result of 15. Leftover seconds are dropped, so 90 s before gives 1 minute.
  if (!icaltime_is_null_time(trigger.time)) {
    lead = start - instantOf(prop, trigger.time, calendar, label);
  } else {
    lead = -static_cast<int64_t>(icaldurationtype_as_int(trigger.duration)) * 1000;
  }
  if (lead < 0) return 0;  // after the start: remind at the start
  return lead / 60'000;
}

std::vector<PlannedEvent> planCalendar(const std::string& text, std::vector<std::string>& notes) {
  if (text.find("BEGIN:VCALENDAR") == std::string::npos) throw Error("这不是日历文件（.ics），没有导入");
  Component calendar(icalparser_parse_string(text.c_str()));
  if (!calendar) throw Error("这个日历文件读不出来，没有导入");
  icalcomponent* root = calendar.get();
  // libical wraps several top-level components in a root of its own; `root` then points at the
  // first calendar inside, still owned by `calendar`.
  if (icalcomponent_isa(root) != ICAL_VCALENDAR_COMPONENT) {
    root = icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT);
    if (!root) throw Error("这不是日历文件（.ics），没有导入");
  }

  std::vector<PlannedEvent> planned;
  std::map<std::string, size_t> masterOf;              // UID -> the series' planned event
  std::vector<std::pair<std::string, int64_t>> moved;  // (UID, original start) of moved occurrences
  for (icalcomponent* event = icalcomponent_get_first_component(root, ICAL_VEVENT_COMPONENT); event;
       event = icalcomponent_get_next_component(root, ICAL_VEVENT_COMPONENT)) {
    const char* uidText = icalcomponent_get_uid(event);
    const std::string uid = uidText ? uidText : "";
    std::string title = summaryOf(event);
    const std::string label = title.empty() ? (uid.empty() ? "一个日程" : uid) : title;
    // libical does not fail on a property it cannot parse but leaves an X-LIC-ERROR in the
    // component. Without this loop a broken RRULE would vanish and the event would come in as a
    // single one. The raw reason goes to the log, not into the message.
    for (icalproperty* error = icalcomponent_get_first_property(event, ICAL_XLICERROR_PROPERTY); error;
         error = icalcomponent_get_next_property(event, ICAL_XLICERROR_PROPERTY)) {
      const std::string why = icalproperty_get_xlicerror(error) ? icalproperty_get_xlicerror(error) : "";
      std::cerr << "[ics] " << label << ": " << why << "\n";
      if (why.find("RRULE") != std::string::npos) refuse(label, "的重复规则读不懂");
      refuse(label, "有读不懂的内容");
    }
    icalproperty* startProp = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    if (!startProp) refuse(label, "没有开始时间");
    const icaltimetype startTime = icalproperty_get_dtstart(startProp);
    if (icaltime_is_null_time(startTime) || !icaltime_is_valid_time(startTime))
      refuse(label, "的开始时间读不懂");
    const int64_t start = instantOf(startProp, startTime, root, label);
    std::optional<int64_t> end;
    if (icalproperty* endProp = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY)) {
      end = instantOf(endProp, icalproperty_get_dtend(endProp), root, label);
    } else if (icalproperty* duration = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY)) {
      // DURATION counts only without a DTEND: PT1H30M is 5400 s, so the end lies 5,400,000 ms
      // after the start.
      end = start + static_cast<int64_t>(icaldurationtype_as_int(icalproperty_get_duration(duration))) * 1000;
    }
    const bool allDay = startTime.is_date != 0;
    // Dropping an end that is not after the start keeps `duration` below from going negative; 0
    // there means that no end is set.
    if (end && *end <= start) end.reset();

    PlannedEvent base;
    base.label = label;
    base.allDay = allDay;
    base.input.title = title.empty() ? std::optional<std::string>() : title;
    if (const char* description = icalcomponent_get_description(event); description && *description)
      base.input.content = std::string(description);
    base.input.start = start;
    base.input.end = end;
    base.input.reminderMinutes = alarmMinutes(event, start, root, label);
    base.input.source = "manual";
    const int64_t duration = end ? *end - start : 0;

    if (icalproperty* recurrenceId = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY)) {
      const int64_t original =
          instantOf(recurrenceId, icalproperty_get_recurrenceid(recurrenceId), root, label);
      moved.emplace_back(uid, original);
      // The key holds the original start, so the occurrence keeps its key when a later file moves
      // it elsewhere.
      base.key = "ics:" + uid + "@" + std::to_string(original);
      planned.push_back(std::move(base));
      // Leaves before the id check below: a moved occurrence shares the UID of its series and
      // would claim the id of the series' first row.
      continue;
    }
    // Our own export names the entry it came from; a fresh profile keeps that id.
    const std::string suffix = kUidSuffix;
    if (uid.size() > suffix.size() && uid.compare(uid.size() - suffix.size(), suffix.size(), suffix) == 0)
      base.id = uid.substr(0, uid.size() - suffix.size());
    base.key = "ics:" + uid;

    // Compared as instants, so an EXDATE in UTC still matches a start given with a TZID; the set
    // also drops repeats.
    std::set<int64_t> excluded;
    for (icalproperty* ex = icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY); ex;
         ex = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY))
      excluded.insert(instantOf(ex, icalproperty_get_exdate(ex), root, label));

    icalproperty* ruleProp = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
    if (ruleProp) {
      const icalrecurrencetype recur = icalproperty_get_rrule(ruleProp);
      if (recur.freq == ICAL_NO_RECURRENCE) refuse(label, "的重复规则读不懂");
      if (auto rule = ourRule(recur)) {
        base.input.rrule = *rule;
        base.removed.assign(excluded.begin(), excluded.end());
        masterOf[uid] = planned.size();
        planned.push_back(std::move(base));
      } else {
        // Expanded by libical in the event's own zone, then each start read as an instant.
        icaltimetype anchor = startTime;
        // Stays null for dates, UTC and floating times; a TZID nobody knows was already refused
        // when the start was read.
        icaltimezone* zone = nullptr;
        if (!anchor.is_date && !icaltime_is_utc(anchor)) {
          if (icalparameter* param = icalproperty_get_first_parameter(startProp, ICAL_TZID_PARAMETER)) {
            zone = icalcomponent_get_timezone(root, icalparameter_get_tzid(param));
            if (!zone) zone = zoneNamed(icalparameter_get_tzid(param));
          }
          // With no zone attached, the iterator steps through wall-clock times, and each is
          // converted on its own below. A 09:00 event thus stays at 09:00 across a change to
          // summer time.
          anchor.zone = nullptr;
        }
        icalrecur_iterator* it = icalrecur_iterator_new(recur, anchor);
        if (!it) refuse(label, "的重复规则读不懂");
        // The limit counts from now, but the walk begins at the event's start, so past occurrences
        // are planned too and count towards kMaxExpanded.
        const int64_t horizon = store::addDays(store::nowMs(), static_cast<int>(kExpansionDays));
        size_t made = 0;
        for (icaltimetype t = icalrecur_iterator_next(it); !icaltime_is_null_time(t) && made < kMaxExpanded;
             t = icalrecur_iterator_next(it)) {
          int64_t at = 0;
          if (t.is_date) {
            at = store::fromLocal(t.year, t.month, t.day);
          } else if (icaltime_is_utc(startTime)) {
            t.zone = icaltimezone_get_utc_timezone();
            at = static_cast<int64_t>(icaltime_as_timet(t)) * 1000;
          } else if (zone) {
            at = static_cast<int64_t>(icaltime_as_timet_with_zone(t, zone)) * 1000;
          } else {
            at = store::fromLocal(t.year, t.month, t.day, t.hour, t.minute, t.second);
          }
          // Starts come in rising order, so the first one past the horizon ends the walk. An
          // excluded start is skipped before `made` is raised and uses up nothing of the limit.
          if (at > horizon) break;
          if (excluded.count(at)) continue;
          PlannedEvent single = base;
          // An id can belong to one row only, so each single schedule gets its own key instead:
          // UID "x" at 1714525200000 gives "ics:x@1714525200000".
          single.id.reset();
          single.key = base.key + "@" + std::to_string(at);
          single.input.start = at;
          single.input.end = end ? std::optional<int64_t>(at + duration) : std::nullopt;
          planned.push_back(std::move(single));
          ++made;
        }
        icalrecur_iterator_free(it);
        notes.push_back(label + "：重复规则超出本应用能表示的范围，已展开为 " + std::to_string(made) +
                        " 个单次日程");
      }
    } else {
      planned.push_back(base);
    }
    for (icalproperty* rdate = icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY); rdate;
         rdate = icalcomponent_get_next_property(event, ICAL_RDATE_PROPERTY)) {
      const icaldatetimeperiodtype value = icalproperty_get_rdate(rdate);
      if (icaltime_is_null_time(value.time)) continue;  // a PERIOD: rare, and no start of its own to keep
      const int64_t at = instantOf(rdate, value.time, root, label);
      PlannedEvent single;
      // The "+" keeps an added date apart from the "@" keys of expanded and moved occurrences.
      single.key = "ics:" + uid + "+" + std::to_string(at);
      single.label = label;
      single.allDay = value.time.is_date != 0;
      single.input = planned.back().input;
      single.input.rrule.reset();
      single.input.start = at;
      single.input.end = end ? std::optional<int64_t>(at + duration) : std::nullopt;
      planned.push_back(std::move(single));
    }
  }
  // Done after the loop because a moved occurrence may stand before its series in the file. The
  // series has to lose the original start, or the occurrence would appear at both times.
  for (const auto& [uid, original] : moved)
    if (auto it = masterOf.find(uid); it != masterOf.end()) planned[it->second].removed.push_back(original);
  return planned;
}

std::string rangeText(const std::vector<PlannedEvent>& events) {
  if (events.empty()) return "";
  int64_t first = events.front().input.start, last = first;
  for (const auto& e : events) {
    first = std::min(first, e.input.start);
    last = std::max(last, e.input.start);
  }
  const std::string a = store::dayKeyOf(first), b = store::dayKeyOf(last);
  return a == b ? a : a + " 至 " + b;
}

}  // namespace

Json previewCalendar(const std::string& text) {
  std::vector<std::string> notes;
  // The same planning as in importCalendar, so a file refused there for its content is refused
  // here as well. Schedules imported earlier are still counted, as the database is not asked.
  const auto events = planCalendar(text, notes);
  int64_t repeating = 0;
  for (const auto& e : events)
    if (e.input.rrule) ++repeating;
  std::string summary = groupedNumber(static_cast<int64_t>(events.size())) + " 个日程";
  if (repeating) summary += "（其中 " + groupedNumber(repeating) + " 个重复）";
  if (!events.empty()) summary += "，" + rangeText(events);
  return {{"summary", events.empty() ? "日历里没有日程" : summary},
          {"events", events.size()},
          {"repeating", repeating},
          {"notes", notes}};
}

Json importCalendar(const std::string& text) {
  std::vector<std::string> notes;
  auto events = planCalendar(text, notes);
  auto db = store::openDatabase();
  Json skipped = Json::array();
  int64_t imported = 0, rows = 0;
  db->transaction([&] {
    for (auto& event : events) {
      std::string id = importedId(event.key);
      // A UID can end in the suffix without naming an entry, hence the check; the derived id stays
      // in that case.
      if (event.id && isOwnEntryId(*event.id)) id = *event.id;
      // deleted_at is not looked at, so a schedule deleted after an import still counts as present
      // and a second import does not bring it back.
      if (!db->select("SELECT 1 FROM entries WHERE id = ?", Json::array({id})).empty()) {
        skipped.push_back({{"item", event.label}, {"reason", "之前已导入"}});
        continue;
      }
      schedule::CreatedSchedule created;
      try {
        created = schedule::createSchedule(event.input, id);
      } catch (const std::exception& e) {
        std::cerr << "[ics] " << event.label << ": " << e.what() << "\n";
        throw Error("日历里的“" + event.label + "”写不进去，这次导入没有生效");
      }
      rows += created.created;
      const int64_t now = store::nowMs();
      // Matching series_id as well marks the rows created for the whole series, not only the
      // first.
      if (event.allDay)
        db->run("UPDATE entries SET all_day = 1 WHERE id = ? OR series_id = ?", Json::array({id, id}));
      // Only a row at exactly that instant is removed, and an instant without a row changes
      // nothing. The row is soft-deleted, which is what buildCalendar later writes as EXDATE.
      for (const int64_t at : event.removed) {
        for (const auto& row :
             db->select("SELECT id FROM entries WHERE series_id = ? AND id != ? AND occurred_at = ? "
                        "AND deleted_at IS NULL",
                        Json::array({id, id, at}))) {
          schedule::clearRemindersForEntry(row["id"]);
          db->run("UPDATE entries SET deleted_at = ?, updated_at = ? WHERE id = ?",
                  Json::array({now, now, row["id"]}));
          // `rows` counts entries, not events: a series that created 10 rows and loses 2 here adds
          // 8.
          --rows;
        }
      }
      ++imported;
    }
  });
  std::string summary =
      imported ? "导入了 " + groupedNumber(imported) + " 个日程" : "都已导入过，这次没有新增";
  // Comes last because an empty calendar also has `imported` at 0 and would otherwise read as
  // already imported.
  if (events.empty()) summary = "日历里没有日程";
  return {{"summary", summary},
          {"imported", imported},
          {"schedules", rows},
          {"skipped", skipped},
          {"notes", notes}};
}

std::string readCalendarFile(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (error) throw Error("找不到要导入的文件");
  // Checked before the buffer is allocated, since the size decides how much memory is taken.
  if (size > kMaxCalendar) throw Error("这个日历文件大得不合常理，没有导入");
  std::ifstream in(file, std::ios::binary);
  std::string text(static_cast<size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  // Cuts the text to what was read, so a file that shrank or failed midway leaves no tail of zero
  // bytes.
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

Json importCalendarFile(const std::filesystem::path& file) {
  return importCalendar(readCalendarFile(file));
}

}  // namespace heye::backup
