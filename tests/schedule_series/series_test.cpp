/*
 * Exercises how a repeating schedule is stored and maintained in the database: a master row plus
 * one row per occurrence, grouped by series id, with reminders for the nearest ones. Tests set the
 * clock, create a series, move the clock forward and extend it, then compare rows through small
 * query helpers. Rows are written up to 30 days ahead, and a series is extended once its last row
 * is less than seven days away by calendar date. Later tests cover rescheduling, rollback after a
 * failed write, and the command layer.
 */
#include <gtest/gtest.h>

#include "core/api/command_table.h"
#include "core/common/error.h"
#include "core/records/entries.h"
#include "core/schedule/reminders.h"
#include "core/schedule/series.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "support/profile.h"

namespace heye::schedule {
namespace {

using store::fromLocal;
constexpr int64_t kMinute = 60'000;

using testing::setNow;

Json select(const char* sql, Json params = Json::array()) {
  return store::openDatabase()->select(sql, params);
}

// Expects a query that names its count `n`.
int64_t count(const char* sql, Json params = Json::array()) {
  return select(sql, std::move(params))[0]["n"].get<int64_t>();
}

// The master is included because its series id is its own id. With time ordering it comes first as
// long as no occurrence lies before it.
Json seriesRows(const std::string& masterId) {
  return select("SELECT * FROM entries WHERE deleted_at IS NULL AND series_id = ? ORDER BY occurred_at",
                Json::array({masterId}));
}

// Filters out deleted reminders only; a reminder whose schedule was deleted would still be
// returned.
Json liveReminders() {
  return select(
      "SELECT r.*, e.occurred_at FROM reminders r JOIN entries e ON e.id = r.entry_id"
      " WHERE r.deleted_at IS NULL ORDER BY r.remind_at");
}

// Passing no rule gives a single schedule, and passing no minutes gives one without a reminder.
ScheduleInput series(std::optional<std::string> rule, int64_t start,
                     std::optional<int64_t> end = std::nullopt, std::optional<int64_t> minutes = 15) {
  ScheduleInput in;
  in.title = "晨跑";
  in.content = "河边";
  in.start = start;
  in.end = end;
  in.rrule = rule;
  in.reminderMinutes = minutes;
  return in;
}

class SeriesTest : public ::testing::Test {
 protected:
  testing::ZoneGuard zone{"America/New_York"};
  testing::TempProfile profile;
};

TEST_F(SeriesTest, DailySeriesFillsThirtyDaysAcrossTheClockChangeAndArmsSeven) {
  setNow(fromLocal(2024, 10, 20, 8, 0));
  const int64_t start = fromLocal(2024, 10, 20, 9, 0);
  const CreatedSchedule made = createSchedule(series("FREQ=DAILY", start, start + 60 * kMinute));
  // 20 October through 19 November, both included: 12 days in October and 19 in November.
  EXPECT_EQ(made.created, 31);
  const std::string masterId = made.master["id"];
  EXPECT_EQ(made.master["series_id"], masterId);
  EXPECT_EQ(made.master["rrule"], "FREQ=DAILY");

  const Json rows = seriesRows(masterId);
  ASSERT_EQ(rows.size(), 31u);
  std::string day = "2024-10-20";
  for (const Json& row : rows) {
    EXPECT_EQ(row["day_key"], day);
    // The series crosses the 25-hour day of 3 November. Adding fixed 24-hour steps would shift
    // later rows to 08:00.
    EXPECT_EQ(store::clockText(row["occurred_at"]), "09:00") << day;
    EXPECT_EQ(row["end_at"].get<int64_t>() - row["occurred_at"].get<int64_t>(), 60 * kMinute);
    EXPECT_EQ(row["title"], "晨跑");
    EXPECT_EQ(row["content"], "河边");
    EXPECT_EQ(row["status"], "todo");
    // Only the master carries the rule; the other rows are tied to it by series id alone.
    EXPECT_EQ(row["rrule"].is_null(), row["id"] != masterId);
    day = store::shiftDayKey(day, 1);
  }
  EXPECT_EQ(rows.back()["day_key"], "2024-11-19");

  const Json reminders = liveReminders();
  // Reminders are limited to the first seven occurrences rather than created for all 31 rows.
  ASSERT_EQ(reminders.size(), 7u);
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(reminders[i]["occurred_at"], rows[i]["occurred_at"]);
    EXPECT_EQ(reminders[i]["remind_at"], rows[i]["occurred_at"].get<int64_t>() - 15 * kMinute);
    EXPECT_EQ(reminders[i]["fired"], 0);
    EXPECT_EQ(reminders[i]["channel"], "local");
  }
}

TEST_F(SeriesTest, WorkdaySeriesStartingOnSaturdayKeepsItsMasterWithoutReminder) {
  setNow(fromLocal(2024, 3, 9, 8, 0));
  const int64_t saturday = fromLocal(2024, 3, 9, 9, 0);
  const CreatedSchedule made = createSchedule(series("FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR", saturday));
  EXPECT_EQ(made.created, 22);  // the master and the 21 workdays from 11 March to 8 April
  const Json rows = seriesRows(made.master["id"]);
  ASSERT_EQ(rows.size(), 22u);
  // The starting Saturday does not match the rule, yet its row is kept as the master. Since it is
  // not an occurrence of the rule, it gets no reminder.
  EXPECT_EQ(rows[0]["day_key"], "2024-03-09");
  EXPECT_EQ(rows[1]["day_key"], "2024-03-11");
  EXPECT_EQ(rows.back()["day_key"], "2024-04-08");
  EXPECT_TRUE(rows[1]["end_at"].is_null());

  const Json reminders = liveReminders();
  ASSERT_EQ(reminders.size(), 7u);
  EXPECT_EQ(store::dayKeyOf(reminders[0]["occurred_at"]), "2024-03-11");
  // The limit counts occurrences, not days: the 11th to the 15th, then the 18th and 19th, make
  // seven.
  EXPECT_EQ(store::dayKeyOf(reminders[6]["occurred_at"]), "2024-03-19");
  for (const Json& r : reminders) EXPECT_NE(r["entry_id"], made.master["id"]);
}

TEST_F(SeriesTest, SeriesBeyondTheWindowGrowsOnceItsRunwayIsShort) {
  setNow(fromLocal(2024, 3, 1, 8, 0));
  const int64_t start = fromLocal(2024, 4, 10, 9, 0);
  const CreatedSchedule made = createSchedule(series("FREQ=DAILY", start, start + 30 * kMinute));
  // On 1 March the window ends on 31 March, before the series starts, so only the master is
  // written and no reminder is armed.
  EXPECT_EQ(made.created, 1);
  EXPECT_EQ(liveReminders().size(), 0u);
  const std::string masterId = made.master["id"];

  struct {
    int month, day, hour;
    // The check goes by date, not by hour. On 3 April at 23:00 the mark is 10 April, the master's
    // own day, so nothing is added although its 09:00 start is less than seven days off. An hour
    // later the mark is 11 April and the series fills to 4 May.
    int64_t written;
  } const steps[] = {
      {3, 2, 8, 0},    // nothing within the runway yet
      {4, 3, 23, 0},   // the master still lies at the runway mark
      {4, 4, 0, 24},   // 11 April through 4 May
      {4, 4, 12, 0},   // a second run the same day adds nothing
      {4, 27, 9, 0},   // 4 May is still a week ahead
      {4, 28, 9, 24},  // 5 May through 28 May
  };
  for (const auto& s : steps) {
    setNow(fromLocal(2024, s.month, s.day, s.hour, 0));
    EXPECT_EQ(extendSeries(), s.written) << s.month << "-" << s.day;
  }
  const Json rows = seriesRows(masterId);
  // The master plus two extensions of 24 rows each.
  ASSERT_EQ(rows.size(), 49u);
  for (const Json& row : rows) {
    EXPECT_EQ(store::clockText(row["occurred_at"]), "09:00");
    EXPECT_EQ(row["end_at"].get<int64_t>() - row["occurred_at"].get<int64_t>(), 30 * kMinute);
  }
  EXPECT_EQ(rows.back()["day_key"], "2024-05-28");
  // Extending writes schedule rows but arms no reminders, even for occurrences close at hand.
  EXPECT_EQ(liveReminders().size(), 0u);
}

TEST_F(SeriesTest, MonthlyOnThe31stSkipsShortMonthsWhenExtended) {
  setNow(fromLocal(2024, 1, 31, 8, 0));
  const CreatedSchedule made =
      createSchedule(series("FREQ=MONTHLY;BYMONTHDAY=31", fromLocal(2024, 1, 31, 9, 0)));
  // The window ends on 1 March and February has no 31st, so nothing follows the master yet.
  EXPECT_EQ(made.created, 1);
  EXPECT_EQ(liveReminders().size(), 1u);  // the master is its own first occurrence

  setNow(fromLocal(2024, 3, 25, 8, 0));
  // The window now runs to 24 April and contains a single 31st, in March.
  EXPECT_EQ(extendSeries(), 1);
  const Json rows = seriesRows(made.master["id"]);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["day_key"], "2024-03-31");
}

TEST_F(SeriesTest, EndNotAfterStartGivesOccurrencesNoEnd) {
  setNow(fromLocal(2024, 3, 1, 8, 0));
  const int64_t start = fromLocal(2024, 3, 30, 9, 0);
  const CreatedSchedule made = createSchedule(series("FREQ=DAILY", start, start - 60 * kMinute));
  // The master stores the end it was given, even one before its start. Only the generated rows
  // drop it.
  EXPECT_EQ(made.master["end_at"], start - 60 * kMinute);
  setNow(fromLocal(2024, 3, 25, 8, 0));
  // Creation wrote 30 and 31 March, and this adds 1 to 24 April. The loop below therefore checks
  // rows from both paths and skips only the master at index 0.
  EXPECT_EQ(extendSeries(), 24);
  const Json rows = seriesRows(made.master["id"]);
  ASSERT_EQ(rows.size(), 26u);
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_TRUE(rows[i]["end_at"].is_null()) << rows[i]["day_key"];
}

TEST_F(SeriesTest, DeletedMasterIsLeftAloneAndNonsenseRuleReadsAsDaily) {
  setNow(fromLocal(2024, 3, 1, 8, 0));
  const CreatedSchedule nonsense = createSchedule(series("完全不是规则", fromLocal(2024, 3, 1, 9, 0)));
  EXPECT_EQ(nonsense.created, 31);
  const CreatedSchedule gone = createSchedule(series("FREQ=DAILY", fromLocal(2024, 3, 1, 10, 0)));
  // Marks just the master as deleted; its 30 occurrences stay live.
  store::openDatabase()->run("UPDATE entries SET deleted_at = 1 WHERE id = ?",
                             Json::array({gone.master["id"]}));

  setNow(fromLocal(2024, 3, 25, 8, 0));
  // Only the series with the nonsense rule grows, from 31 rows to 55. Had the other been extended
  // too, the result would be 48.
  EXPECT_EQ(extendSeries(), 24);
  EXPECT_EQ(seriesRows(nonsense.master["id"]).size(), 55u);
  EXPECT_EQ(seriesRows(gone.master["id"]).size(), 30u);
}

TEST_F(SeriesTest, ReminderIsArmedOnlyWhileItsTimeLiesAhead) {
  const int64_t ten = fromLocal(2024, 3, 10, 10, 0);
  struct Case {
    int nowHour, nowMinute;
    std::optional<int64_t> minutes;
    std::optional<int64_t> remindAt;
  };
  // The schedule starts at 10:00, so 15 minutes' notice means 09:45. At 09:44 the reminder is
  // armed, but at 09:45 exactly it no longer lies ahead and is left out. Zero minutes is a real
  // setting that reminds at the start itself, unlike no value at all.
  const Case cases[] = {
      {9, 50, 15, std::nullopt}, {9, 44, 15, ten - 15 * kMinute},
      {9, 45, 15, std::nullopt}, {9, 40, std::nullopt, std::nullopt},
      {9, 59, 0, ten},
  };
  for (const auto& c : cases) {
    setNow(fromLocal(2024, 3, 10, c.nowHour, c.nowMinute));
    const CreatedSchedule made = createSchedule(series(std::nullopt, ten, std::nullopt, c.minutes));
    EXPECT_EQ(made.created, 1);
    EXPECT_TRUE(made.master["series_id"].is_null());
    // Selects by entry id because schedules from earlier rows of the table remain in the same
    // database.
    const Json rows =
        select("SELECT remind_at FROM reminders WHERE entry_id = ?", Json::array({made.master["id"]}));
    if (c.remindAt) {
      ASSERT_EQ(rows.size(), 1u) << c.nowHour << ":" << c.nowMinute;
      EXPECT_EQ(rows[0]["remind_at"], *c.remindAt);
    } else {
      EXPECT_TRUE(rows.empty()) << c.nowHour << ":" << c.nowMinute;
    }
  }
}

TEST_F(SeriesTest, RescheduleMovesOneRowAndRearmsItsReminder) {
  setNow(fromLocal(2024, 3, 9, 8, 0));
  const CreatedSchedule made = createSchedule(series("FREQ=DAILY", fromLocal(2024, 3, 9, 9, 0)));
  const Json before = seriesRows(made.master["id"]);
  const std::string second = before[1]["id"];
  // 12 March already has its own 09:00 occurrence; the moved row joins it on that day without
  // replacing it.
  const int64_t newStart = fromLocal(2024, 3, 12, 14, 0);

  const Json moved = rescheduleEntry(second, newStart, newStart + 45 * kMinute, 30);
  EXPECT_EQ(moved["occurred_at"], newStart);
  EXPECT_EQ(moved["day_key"], "2024-03-12");
  EXPECT_EQ(moved["series_id"], made.master["id"]);
  // The sort expression is 0 for deleted rows and 1 for live ones, so the retired reminder comes
  // first. Rescheduling keeps the old reminder as deleted and inserts a new one.
  const Json reminders =
      select("SELECT remind_at, deleted_at FROM reminders WHERE entry_id = ? ORDER BY deleted_at IS NULL",
             Json::array({second}));
  ASSERT_EQ(reminders.size(), 2u);
  EXPECT_FALSE(reminders[0]["deleted_at"].is_null());
  EXPECT_TRUE(reminders[1]["deleted_at"].is_null());
  EXPECT_EQ(reminders[1]["remind_at"], newStart - 30 * kMinute);

  const Json after = seriesRows(made.master["id"]);
  ASSERT_EQ(after.size(), before.size());
  // The vacated time stays empty: the row was moved, not copied, and the rule did not fill the
  // gap.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM entries WHERE occurred_at = ?",
                  Json::array({before[1]["occurred_at"]})),
            0);
  EXPECT_EQ(after[0], before[0]);

  const int64_t remindersBefore = count("SELECT COUNT(*) AS n FROM reminders WHERE deleted_at IS NULL");
  // The inner catch checks the message and rethrows, so the outer macro can still check the type.
  EXPECT_THROW(
      {
        try {
          rescheduleEntry("no-such-entry", newStart, std::nullopt, 15);
        } catch (const Error& e) {
          EXPECT_STREQ(e.what(), "日程不存在");
          throw;
        }
      },
      Error);
  // A refused reschedule must not leave a reminder behind for an entry that does not exist.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM reminders WHERE deleted_at IS NULL"), remindersBefore);
}

TEST_F(SeriesTest, FailedWriteLeavesNoHalfSeries) {
  setNow(fromLocal(2024, 3, 1, 8, 0));
  auto db = store::openDatabase();
  // The sixth insert fails after five have succeeded. ABORT undoes only the failing statement, so
  // the empty tables below show that the whole creation was rolled back as one transaction.
  db->exec(
      "CREATE TRIGGER full_disk BEFORE INSERT ON entries WHEN (SELECT COUNT(*) FROM entries) >= 5"
      " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
  EXPECT_THROW(createSchedule(series("FREQ=DAILY", fromLocal(2024, 3, 1, 9, 0))), store::SqlError);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM entries"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM reminders"), 0);

  db->exec("DROP TRIGGER full_disk");
  const CreatedSchedule made = createSchedule(series("FREQ=DAILY", fromLocal(2024, 3, 30, 9, 0)));
  EXPECT_EQ(made.created, 2);
  db->exec(
      "CREATE TRIGGER full_disk BEFORE INSERT ON entries WHEN (SELECT COUNT(*) FROM entries) >= 5"
      " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
  setNow(fromLocal(2024, 3, 25, 8, 0));
  // Starting from two rows, three more inserts succeed before the trigger fires. The count must
  // return to two, so extending is all or nothing as well.
  EXPECT_THROW(extendSeries(), store::SqlError);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM entries"), 2);
}

TEST_F(SeriesTest, CommandsAnswerAndRefuseBadInput) {
  setNow(fromLocal(2024, 3, 1, 8, 0));
  const api::CommandTable& t = api::commands();
  // A null end counts as absent, the boolean privacy flag is stored as 1, and the source falls
  // back to "manual" when it is not sent.
  const Json made = t.dispatch("createSchedule", Json{{"title", "站会"},
                                                      {"start", fromLocal(2024, 3, 1, 9, 0)},
                                                      {"end", nullptr},
                                                      {"rrule", "FREQ=DAILY"},
                                                      {"isPrivate", true},
                                                      {"reminderMinutes", 15}});
  ASSERT_TRUE(made["ok"].get<bool>()) << made.dump();
  EXPECT_EQ(made["result"]["created"], 31);
  EXPECT_EQ(made["result"]["master"]["is_private"], 1);
  EXPECT_EQ(made["result"]["master"]["source"], "manual");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM reminders"), 7);

  EXPECT_EQ(t.dispatch("describeRule", Json{{"rule", "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR"}})["result"],
            "每个工作日");
  EXPECT_EQ(t.dispatch("weeklyRule", Json{{"weekdays", {1, 3}}})["result"], "FREQ=WEEKLY;BYDAY=MO,WE");
  // The missing rule comes back as a JSON null in a normal result, not as an error.
  EXPECT_TRUE(t.dispatch("readRule", Json{{"rule", ""}})["result"].is_null());

  // In order: no start, a title that is not text, a start that is not a number, negative notice, a
  // flag that is not boolean, and a start too large for a 64-bit integer.
  const Json bad[] = {
      Json{{"title", "x"}},
      Json{{"title", 3}, {"start", 1}},
      Json{{"start", "明天"}},
      Json{{"start", 1}, {"reminderMinutes", -5}},
      Json{{"start", 1}, {"isPrivate", "yes"}},
      Json{{"start", 1e300}},
  };
  for (const Json& args : bad) {
    const Json answer = t.dispatch("createSchedule", args);
    EXPECT_FALSE(answer["ok"].get<bool>()) << args.dump();
    EXPECT_TRUE(answer["error"]["message"].is_string());
  }
  EXPECT_FALSE(t.dispatch("expandRule", Json{{"rule", "FREQ=DAILY"}, {"from", 0}})["ok"].get<bool>());
  // Still the 31 rows of the first call, so none of the refused inputs wrote anything.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM entries"), 31);
}

}  // namespace
}  // namespace heye::schedule
