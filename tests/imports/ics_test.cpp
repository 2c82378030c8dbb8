/*
 * Checks that schedules survive a trip through an iCalendar file, that calendars made elsewhere
 * keep their moments and rules, and that broken ones are refused without a trace. Expected times
 * are built with at() in the local zone, so the tests that compare them pin the zone to Shanghai
 * first, and the clock is set before schedules are made because series are laid out from that
 * instant. For the round trip, schedules() reduces a profile to comparable values without ids,
 * once before the export and once after the import into a second profile. The text of the file is
 * also checked by libical itself.
 */
#include <gmock/gmock.h>
#include <libical/ical.h>

#include "core/backup/ics.h"
#include "core/common/error.h"
#include "core/schedule/recurrence.h"
#include "core/schedule/series.h"
#include "core/store/local_time.h"
#include "fixture.h"

namespace heye::imports::test {
namespace {

using ::testing::HasSubstr;

// 2025-01-05 09:03:07 in Shanghai; series are materialised from here.
constexpr int64_t kNow = 1'736'038'987'123;

// Local time in 2025 as milliseconds, so the zone in force at the call matters: under Shanghai,
// at(1, 8, 14, 30) is 06:30 UTC on 8 January.
int64_t at(int month, int day, int hour, int minute = 0) {
  return store::fromLocal(2025, month, day, hour, minute);
}

// Masters and single schedules with what the round trip must keep: times, rule, reminder, live occurrences.
Json schedules() {
  auto db = store::openDatabase();
  Json out = Json::array();
  for (const auto& row :
       db->select("SELECT * FROM entries WHERE deleted_at IS NULL AND kind = 'schedule' AND "
                  "(series_id IS NULL OR series_id = id) ORDER BY occurred_at, title")) {
    // The rule is parsed and compared in its parsed form, so two spellings of one rule count as
    // equal. Its dtstart is dropped because the start is already compared as a field of its own.
    const auto rule = schedule::readRule(row["rrule"].is_string() ? row["rrule"].get<std::string>() : "");
    Json ruleJson = nullptr;
    if (rule) {
      ruleJson = schedule::ruleToJson(*rule);
      ruleJson.erase("dtstart");
    }
    // How long before the start the reminder fires, in milliseconds: 15 minutes give 900000. It
    // looks at the entry and its occurrences together, and MIN over no rows yields null, which
    // marks a schedule without reminders.
    const Json lead = db->select(
        "SELECT MIN(e.occurred_at - r.remind_at) AS lead FROM reminders r JOIN entries e ON e.id = "
        "r.entry_id WHERE "
        "(e.id = ? OR e.series_id = ?) AND r.deleted_at IS NULL",
        Json::array({row["id"], row["id"]}));
    // A single schedule has no series_id and so gets an empty list. Deleted occurrences are left
    // out, which is how a lost EXDATE would show up as a difference.
    Json occurrences = Json::array();
    for (const auto& o :
         db->select("SELECT occurred_at FROM entries WHERE series_id = ? AND deleted_at IS NULL ORDER "
                    "BY occurred_at",
                    Json::array({row["id"]})))
      occurrences.push_back(o["occurred_at"]);
    out.push_back({{"title", row["title"]},
                   {"content", row["content"]},
                   {"start", row["occurred_at"]},
                   {"end", row["end_at"]},
                   {"allDay", row["all_day"]},
                   {"rule", ruleJson},
                   {"lead", lead[0]["lead"]},
                   {"occurrences", occurrences}});
  }
  return out;
}

// Empty strings for the rule and the content leave those fields unset instead of storing empty
// text, so a call can skip the rule and still give a reminder.
schedule::ScheduleInput scheduleOf(const std::string& title, int64_t start, std::optional<int64_t> end,
                                   const std::string& rule = "",
                                   std::optional<int64_t> reminder = std::nullopt,
                                   const std::string& content = "") {
  schedule::ScheduleInput input;
  input.title = title;
  if (!content.empty()) input.content = content;
  input.start = start;
  input.end = end;
  if (!rule.empty()) input.rrule = rule;
  input.reminderMinutes = reminder;
  return input;
}

// ASSERT_NE needs a function returning void and leaves only this helper, so the calling test
// carries on after a failed parse. The parsed tree belongs to the caller and has to be freed here.
void validate(const std::string& text) {
  icalcomponent* calendar = icalparser_parse_string(text.c_str());
  ASSERT_NE(calendar, nullptr);
  EXPECT_EQ(icalcomponent_count_errors(calendar), 0);
  EXPECT_EQ(icalrestriction_check(calendar), 1) << icalcomponent_as_ical_string(calendar);
  icalcomponent_free(calendar);
}

TEST(Ics, SchedulesRoundTripThroughAFileIntoAFreshProfile) {
  testing::ZoneGuard zone("Asia/Shanghai");
  Scratch scratch;
  // Both are declared outside the block because they must outlive the first profile, which ends
  // with it.
  Json before;
  std::string text;
  {
    testing::TempProfile profile;
    testing::setNow(kNow);
    schedule::createSchedule(scheduleOf("看牙", at(1, 8, 14, 30), at(1, 8, 15, 30), "", 15, "带医保卡"));
    const auto weekly = schedule::createSchedule(
        scheduleOf("组会", at(1, 6, 10), at(1, 6, 11), "FREQ=WEEKLY;BYDAY=MO,WE", 10));
    // One meeting called off: the file says so with an EXDATE.
    auto db = store::openDatabase();
    // The series starts on Monday 6 January, so Wednesday the 8th at 10:00 is its second
    // occurrence. It is marked deleted rather than removed, like other deleted rows that the
    // queries here filter out.
    db->run("UPDATE entries SET deleted_at = ? WHERE series_id = ? AND occurred_at = ?",
            Json::array({kNow, weekly.master["id"], at(1, 8, 10)}));
    schedule::createSchedule(
        scheduleOf("房租", at(1, 15, 9), std::nullopt, "FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=15"));
    const auto trip = schedule::createSchedule(scheduleOf("出差", at(1, 20, 0), at(1, 21, 0)));
    // The flag is set directly in the row, after creation. From midnight on the 20th to midnight
    // on the 21st is one whole day, which the file must write as a DATE value without a time.
    db->run("UPDATE entries SET all_day = 1 WHERE id = ?", Json::array({trip.master["id"]}));
    before = schedules();
    // Two single schedules and two series; the occurrences are not counted here, just as the
    // export counts 4 events.
    ASSERT_EQ(before.size(), 4u);

    const Json written = backup::exportCalendar(scratch / "out.ics");
    EXPECT_EQ(written["events"], 4);
    text = backup::test::readFile(scratch / "out.ics");
  }
  validate(text);
  EXPECT_THAT(text, HasSubstr("RRULE:FREQ=WEEKLY;BYDAY=MO,WE"));
  EXPECT_THAT(text, HasSubstr("EXDATE;TZID="));
  EXPECT_THAT(text, HasSubstr("TRIGGER:-PT15M"));
  EXPECT_THAT(text, HasSubstr("DTSTART;VALUE=DATE:20250120"));
  EXPECT_THAT(text, HasSubstr("BEGIN:VTIMEZONE"));

  testing::TempProfile fresh;
  // The clock must show the same instant as during the export. A later one could lay out the
  // series over a different stretch, and the lists of occurrences would no longer match.
  testing::setNow(kNow);
  const Json preview = backup::previewCalendar(text);
  // The range covers the first starts, from the meeting on 6 January to the trip on the 20th;
  // later repetitions do not stretch it.
  EXPECT_EQ(preview["summary"], "4 个日程（其中 2 个重复），2025-01-06 至 2025-01-20");
  const Json report = backup::importCalendarFile(scratch / "out.ics");
  EXPECT_EQ(report["imported"], 4);
  EXPECT_EQ(schedules(), before);

  const int64_t rows = count("SELECT COUNT(*) AS n FROM entries");
  // This time the text is imported instead of the file. Counting rows as well as reading the
  // summary catches occurrences that were added without being reported.
  EXPECT_EQ(backup::importCalendar(text)["summary"], "都已导入过，这次没有新增");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM entries"), rows);
}

// Calendars from elsewhere: zones of their own, rules beyond ours, RDATE, moved occurrences.
TEST(Ics, ForeignCalendarsKeepTheirTimesAndRules) {
  testing::ZoneGuard zone("Asia/Shanghai");
  testing::TempProfile profile;
  testing::setNow(kNow);
  // The first two events share a UID: the second carries a RECURRENCE-ID and so replaces the
  // occurrence of 8 January, 09:00 New York time, with one at 11:00. The series also drops 7
  // January and gains an extra date on the 11th at another hour.
  const std::string text =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//cal//EN\r\n"
      "BEGIN:VEVENT\r\nUID:ny-standup\r\nDTSTAMP:20250101T000000Z\r\nSUMMARY:Standup\r\n"
      "DTSTART;TZID=America/New_York:20250106T090000\r\nDTEND;TZID=America/New_York:20250106T091500\r\n"
      "RRULE:FREQ=DAILY\r\nEXDATE;TZID=America/New_York:20250107T090000\r\n"
      "RDATE;TZID=America/New_York:20250111T100000\r\n"
      "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:x\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:ny-standup\r\nDTSTAMP:20250101T000000Z\r\nSUMMARY:Standup moved\r\n"
      "RECURRENCE-ID;TZID=America/New_York:20250108T090000\r\n"
      "DTSTART;TZID=America/New_York:20250108T110000\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:thrice\r\nDTSTAMP:20250101T000000Z\r\nSUMMARY:三次\r\n"
      "DTSTART:20250110T010000Z\r\nRRULE:FREQ=WEEKLY;COUNT=3\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:holiday\r\nDTSTAMP:20250101T000000Z\r\nSUMMARY:休假\r\n"
      "DTSTART;VALUE=DATE:20250201\r\nDTEND;VALUE=DATE:20250203\r\nEND:VEVENT\r\n"
      "END:VCALENDAR\r\n";
  const Json report = backup::importCalendar(text);
  // The rule with COUNT is one that cannot be kept as it is, so the report has to name the event.
  // Its three dates must still arrive, which the count further down checks.
  EXPECT_THAT(report["notes"].dump(), HasSubstr("三次"));
  auto db = store::openDatabase();
  // 09:00 in New York on 6 January is 22:00 the same day in Shanghai.
  const Json standup = db->select("SELECT * FROM entries WHERE title = 'Standup' AND series_id = id")[0];
  // New York is 5 hours behind UTC in January and Shanghai 8 ahead, so 09:00 there is 14:00 UTC
  // and 22:00 here.
  EXPECT_EQ(standup["occurred_at"], at(1, 6, 22));
  EXPECT_EQ(standup["end_at"], at(1, 6, 22, 15));
  EXPECT_EQ(standup["rrule"], "FREQ=DAILY");
  const auto live = [&](int64_t t) {
    return !db->select(
                  "SELECT 1 FROM entries WHERE title = 'Standup' AND occurred_at = ? AND deleted_at IS NULL",
                  Json::array({t}))
                .empty();
  };
  // An ordinary day of the series stays, which shows that the two gaps below come from the
  // exceptions and not from a series that was never laid out.
  EXPECT_TRUE(live(at(1, 9, 22)));
  EXPECT_FALSE(live(at(1, 7, 22)));  // EXDATE
  EXPECT_FALSE(live(at(1, 8, 22)));  // moved …
  // 11:00 in New York is 16:00 UTC, which is midnight in Shanghai and so already the next day, the
  // 9th.
  EXPECT_EQ(db->select("SELECT occurred_at FROM entries WHERE title = 'Standup moved'")[0]["occurred_at"],
            at(1, 9, 0));  // … to 11:00 New York time
  // An extra date does not fit the daily rule, so it comes in as an entry outside the series:
  // 10:00 in New York is 23:00 in Shanghai.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM entries WHERE title = 'Standup' AND occurred_at = " +
                  std::to_string(at(1, 11, 23)) + " AND series_id IS NULL"),
            1);  // RDATE
  // 300000 milliseconds are the 5 minutes of the alarm. Matching the total number of reminders
  // shows that none has a different lead and none belongs to an event that came without an alarm.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM reminders r JOIN entries e ON e.id = r.entry_id WHERE e.title = "
                  "'Standup' AND e.occurred_at - r.remind_at = 300000"),
            count("SELECT COUNT(*) AS n FROM reminders"));
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM entries WHERE title = '三次'"), 3);
  const Json holiday = db->select("SELECT * FROM entries WHERE title = '休假'")[0];
  EXPECT_EQ(holiday["all_day"], 1);
  EXPECT_EQ(holiday["occurred_at"], store::fromLocal(2025, 2, 1));
  // DTEND is exclusive: midnight at the start of the 3rd means that the holiday covers the 1st and
  // the 2nd.
  EXPECT_EQ(holiday["end_at"], store::fromLocal(2025, 2, 3));
}

TEST(Ics, BrokenCalendarsFailClearlyAndWriteNothing) {
  testing::TempProfile profile;
  testing::setNow(kNow);
  // Puts a valid event ahead of the broken one, so an import that wrote events as it read them
  // would leave the first behind and change the fingerprint. The lines passed in complete the
  // second event; the case that adds just another SUMMARY leaves it without a start.
  auto event = [](const std::string& lines) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:ok\r\n"
           "DTSTAMP:20250101T000000Z\r\nSUMMARY:好的\r\nDTSTART:20250110T010000Z\r\nEND:VEVENT\r\n"
           "BEGIN:VEVENT\r\nUID:bad\r\nDTSTAMP:20250101T000000Z\r\nSUMMARY:坏的\r\n" +
           lines + "END:VEVENT\r\nEND:VCALENDAR\r\n";
  };
  const struct {
    std::string text;
    const char* message;
  } cases[] = {
      {event("DTSTART:20250110T010000Z\r\nRRULE:FREQ=SOMETIMES;BYDAY=XX\r\n"), "“坏的”的重复规则读不懂"},
      {event("DTSTART;TZID=Mars/Olympus:20250110T090000\r\n"), "“坏的”用了不认识的时区“Mars/Olympus”"},
      {event("SUMMARY:x\r\n"), "“坏的”没有开始时间"},
      {"<html>not a calendar</html>", "这不是日历文件"},
      {"", "这不是日历文件"},
  };
  const Json before = backup::test::fingerprint();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      backup::importCalendar(c.text);
      // Reached only when the import returns normally, which is a failure for each of these texts.
      ADD_FAILURE() << "imported";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
    EXPECT_EQ(backup::test::fingerprint(), before);
  }
}

}  // namespace
}  // namespace heye::imports::test
