// Changing and removing saved schedules and moments: one occurrence, this and the following ones, a whole
// series; undo; and a series that stays well formed for extendSeries afterwards.
#include <gtest/gtest.h>

#include <set>

#include "core/api/command_table.h"
#include "core/common/error.h"
#include "core/records/entries.h"
#include "core/schedule/recurrence.h"
#include "core/schedule/series.h"
#include "core/schedule/series_edit.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "support/profile.h"

namespace heye::schedule {
namespace {

using store::fromLocal;
constexpr int64_t kMinute = 60'000;

Json select(const std::string& sql, Json params = Json::array()) {
  return store::openDatabase()->select(sql, params);
}

// Live rows of every series whose title is `title`, earliest first.
Json rowsTitled(const std::string& title) {
  return select("SELECT * FROM entries WHERE deleted_at IS NULL AND title = ? ORDER BY occurred_at",
                Json::array({title}));
}

std::set<int64_t> armedTimes() {
  std::set<int64_t> out;
  for (const Json& r : select("SELECT remind_at FROM reminders WHERE deleted_at IS NULL AND fired = 0"))
    out.insert(r["remind_at"].get<int64_t>());
  return out;
}

class SeriesEditTest : public ::testing::Test {
 protected:
  testing::ZoneGuard zone{"America/New_York"};
  testing::TempProfile profile;

  // A daily 09:00–09:30 series from 4 March 2024, made at 08:00 that day: 31 rows, 7 armed reminders.
  std::string daily(const char* title = "晨跑") {
    testing::setNow(fromLocal(2024, 3, 4, 8, 0));
    ScheduleInput in;
    in.title = title;
    in.start = fromLocal(2024, 3, 4, 9, 0);
    in.end = fromLocal(2024, 3, 4, 9, 30);
    in.rrule = "FREQ=DAILY;DTSTART=20240304T090000";
    in.reminderMinutes = 15;
    return createSchedule(in).master["id"].get<std::string>();
  }
};

TEST_F(SeriesEditTest, OneOccurrenceGoesAndComesBackWithItsReminder) {
  daily();
  const Json rows = rowsTitled("晨跑");
  ASSERT_EQ(rows.size(), 31u);
  const std::string third = rows[2]["id"];
  const size_t armed = armedTimes().size();

  EXPECT_EQ(deleteEntry(third, EditScope::One)["deleted"], 1);
  EXPECT_EQ(rowsTitled("晨跑").size(), 30u);
  EXPECT_EQ(armedTimes().size(), armed - 1);
  EXPECT_TRUE(records::getEntry(third).is_null());

  // Topping up later never writes the removed day again.
  testing::setNow(fromLocal(2024, 3, 29, 8, 0));
  extendSeries();
  const Json after = rowsTitled("晨跑");
  for (const Json& r : after) EXPECT_NE(r["day_key"], "2024-03-06");

  EXPECT_EQ(restoreEntry(third)["day_key"], "2024-03-06");
  EXPECT_EQ(rowsTitled("晨跑").size(), after.size() + 1);
  EXPECT_EQ(armedTimes().size(), armed);
}

TEST_F(SeriesEditTest, FirstOccurrenceRemovedAloneHandsTheRuleOn) {
  const std::string master = daily();
  deleteEntry(master, EditScope::One);
  const Json rows = rowsTitled("晨跑");
  ASSERT_EQ(rows.size(), 30u);
  EXPECT_TRUE(rows[0]["rrule"].is_string());
  testing::setNow(fromLocal(2024, 3, 29, 8, 0));
  EXPECT_GT(extendSeries(), 0);
  std::set<std::string> days;
  for (const Json& r : rowsTitled("晨跑")) EXPECT_TRUE(days.insert(r["day_key"]).second) << r["day_key"];
  EXPECT_FALSE(days.count("2024-03-04"));

  restoreEntry(master);
  const Json back = rowsTitled("晨跑");
  EXPECT_EQ(back[0]["id"], master);
  int carriers = 0;
  for (const Json& r : back) carriers += r["rrule"].is_string();
  EXPECT_EQ(carriers, 1);
}

TEST_F(SeriesEditTest, FollowingAndAllRemoveTheirRowsAndUndoPutsThemBack) {
  daily();
  const Json rows = rowsTitled("晨跑");
  const std::string tenth = rows[9]["id"];
  EXPECT_EQ(deleteEntry(tenth, EditScope::Following)["deleted"], 22);
  const Json kept = rowsTitled("晨跑");
  ASSERT_EQ(kept.size(), 9u);
  EXPECT_EQ(kept.back()["day_key"], "2024-03-12");
  // The series ends where it was cut: nothing is added later.
  testing::setNow(fromLocal(2024, 3, 10, 8, 0));
  EXPECT_EQ(extendSeries(), 0);

  restoreEntry(tenth);
  EXPECT_EQ(rowsTitled("晨跑").size(), 31u);
  EXPECT_EQ(readRule(rowsTitled("晨跑")[0]["rrule"].get<std::string>())->until, std::nullopt);
  testing::setNow(fromLocal(2024, 3, 29, 8, 0));
  EXPECT_GT(extendSeries(), 0);

  const size_t all = rowsTitled("晨跑").size();
  EXPECT_EQ(deleteEntry(rows[5]["id"], EditScope::All)["deleted"], static_cast<int64_t>(all));
  EXPECT_TRUE(rowsTitled("晨跑").empty());
  EXPECT_TRUE(armedTimes().empty());
  restoreEntry(rows[5]["id"]);
  EXPECT_EQ(rowsTitled("晨跑").size(), all);
}

TEST_F(SeriesEditTest, OneOccurrenceMovesAloneAndKeepsItsReminderOffset) {
  daily();
  const Json rows = rowsTitled("晨跑");
  const std::string second = rows[1]["id"];
  const int64_t newStart = fromLocal(2024, 3, 5, 14, 0);
  const Json out = updateSeries(second, EditScope::One, Json{{"title", "午跑"}, {"start", newStart}});
  EXPECT_EQ(out["updated"], 1);
  EXPECT_EQ(out["entry"]["occurred_at"], newStart);
  EXPECT_EQ(out["entry"]["end_at"], newStart + 30 * kMinute);
  EXPECT_EQ(rowsTitled("晨跑").size(), 30u);
  EXPECT_TRUE(armedTimes().count(newStart - 15 * kMinute));
  EXPECT_FALSE(armedTimes().count(fromLocal(2024, 3, 5, 8, 45)));
}

// A drag in the calendar moves the reminder with the schedule: 30 minutes before stays 30 minutes before.
TEST_F(SeriesEditTest, MovedScheduleKeepsItsReminderOffset) {
  testing::setNow(fromLocal(2024, 3, 4, 8, 0));
  ScheduleInput in;
  in.title = "看牙医";
  in.start = fromLocal(2024, 3, 5, 10, 0);
  in.reminderMinutes = 30;
  const std::string id = createSchedule(in).master["id"];
  const int64_t later = fromLocal(2024, 3, 5, 13, 0);
  const Json answer = api::commands().dispatch(
      "rescheduleEntry",
      Json{{"id", id}, {"start", later}, {"end", later + 3'600'000}, {"keepReminder", true}});
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  EXPECT_EQ(armedTimes(), (std::set<int64_t>{later - 30 * kMinute}));
}

TEST_F(SeriesEditTest, FollowingAtANewTimeSplitsTheSeries) {
  daily();
  const Json rows = rowsTitled("晨跑");
  const std::string tenth = rows[9]["id"];  // 13 March
  testing::setNow(fromLocal(2024, 3, 10, 8, 0));
  const int64_t newStart = fromLocal(2024, 3, 13, 7, 0);
  const Json out =
      updateSeries(tenth, EditScope::Following, Json{{"start", newStart}, {"reminderMinutes", 30}});
  EXPECT_EQ(out["entry"]["id"], tenth);
  const Json after = rowsTitled("晨跑");
  for (const Json& r : after) {
    const store::LocalTime l = store::toLocal(r["occurred_at"].get<int64_t>());
    EXPECT_EQ(l.hour, r["day_key"].get<std::string>() < "2024-03-13" ? 9 : 7) << r["day_key"];
    EXPECT_EQ(r["end_at"].get<int64_t>() - r["occurred_at"].get<int64_t>(), 30 * kMinute);
  }
  // One row a day, the old part ending on the 12th, the new part running to the window's end.
  std::set<std::string> days;
  for (const Json& r : after) EXPECT_TRUE(days.insert(r["day_key"]).second) << r["day_key"];
  EXPECT_EQ(after.back()["day_key"], "2024-04-09");
  EXPECT_TRUE(readRule(after[0]["rrule"].get<std::string>())->until);
  EXPECT_EQ(records::getEntry(tenth)["series_id"], tenth);
  // The new part's next seven occurrences are armed 30 minutes ahead.
  for (int d = 13; d < 20; ++d) EXPECT_TRUE(armedTimes().count(fromLocal(2024, 3, d, 6, 30))) << d;

  // Later top-ups continue each part with its own time; the old part adds nothing.
  testing::setNow(fromLocal(2024, 4, 5, 8, 0));
  extendSeries();
  std::set<std::string> later;
  for (const Json& r : rowsTitled("晨跑")) {
    EXPECT_TRUE(later.insert(r["day_key"]).second) << r["day_key"];
    if (r["day_key"] >= "2024-03-13") {
      EXPECT_EQ(store::toLocal(r["occurred_at"].get<int64_t>()).hour, 7);
    }
  }
}

TEST_F(SeriesEditTest, AllInPlaceOrRebuiltOnANewRule) {
  daily();
  const Json rows = rowsTitled("晨跑");
  Json out = updateSeries(rows[4]["id"], EditScope::All, Json{{"title", "慢跑"}, {"is_private", true}});
  EXPECT_EQ(out["updated"], 31);
  EXPECT_TRUE(rowsTitled("晨跑").empty());
  EXPECT_EQ(rowsTitled("慢跑").size(), 31u);
  for (const Json& r : rowsTitled("慢跑")) EXPECT_EQ(r["is_private"], 1);

  out = updateSeries(rows[4]["id"], EditScope::All, Json{{"rrule", "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR"}});
  const Json weekdays = rowsTitled("慢跑");
  EXPECT_EQ(weekdays[0]["id"], rows[0]["id"]);
  for (const Json& r : weekdays) {
    const int wd = store::toLocal(r["occurred_at"].get<int64_t>()).weekday;
    EXPECT_TRUE(wd >= 1 && wd <= 5) << r["day_key"];
  }
  EXPECT_EQ(weekdays.size(), 23u);

  // Ending the repetition leaves one plain schedule.
  updateSeries(rows[0]["id"], EditScope::All,
               Json{{"rrule", nullptr}, {"start", fromLocal(2024, 3, 4, 10, 0)}});
  const Json single = rowsTitled("慢跑");
  ASSERT_EQ(single.size(), 1u);
  EXPECT_TRUE(single[0]["rrule"].is_null());
  EXPECT_TRUE(single[0]["series_id"].is_null());
}

// A series changed meanwhile (another device renamed it and moved its rows): the later edit applies to the
// rows as they now stand; an edit that fails part-way leaves every row as it was.
TEST_F(SeriesEditTest, LaterWriteWinsAndAFailedEditLeavesNothingHalfDone) {
  daily();
  const Json rows = rowsTitled("晨跑");
  updateSeries(rows[0]["id"], EditScope::All, Json{{"title", "夜跑"}});  // the other device's change
  const int64_t seven = fromLocal(2024, 3, 9, 7, 0);
  updateSeries(rows[5]["id"], EditScope::Following, Json{{"start", seven}, {"title", "晨跑"}});
  EXPECT_EQ(rowsTitled("夜跑").size(), 5u);
  for (const Json& r : rowsTitled("晨跑")) EXPECT_EQ(store::toLocal(r["occurred_at"].get<int64_t>()).hour, 7);

  const Json before = select("SELECT * FROM entries ORDER BY id");
  const Json remindersBefore = select("SELECT * FROM reminders ORDER BY id");
  store::openDatabase()->exec(
      "CREATE TRIGGER full_disk BEFORE INSERT ON entries BEGIN SELECT RAISE(ABORT, 'database or disk is "
      "full'); "
      "END;");
  EXPECT_THROW(
      updateSeries(rows[2]["id"], EditScope::Following, Json{{"start", fromLocal(2024, 3, 6, 6, 0)}}),
      store::SqlError);
  EXPECT_EQ(select("SELECT * FROM entries ORDER BY id"), before);
  EXPECT_EQ(select("SELECT * FROM reminders ORDER BY id"), remindersBefore);
}

TEST_F(SeriesEditTest, SingleSchedulesAndMomentsAndBadCalls) {
  testing::setNow(fromLocal(2024, 3, 4, 8, 0));
  const Json moment = records::createEntry(Json{{"kind", "moment"}, {"content", "下雨了"}});
  const std::string id = moment["id"];
  EXPECT_EQ(updateSeries(id, EditScope::One, Json{{"content", "雨停了"}})["entry"]["content"], "雨停了");
  deleteEntry(id, EditScope::All);  // a scope means nothing to a record outside a series
  EXPECT_TRUE(records::getEntry(id).is_null());
  EXPECT_EQ(restoreEntry(id)["content"], "雨停了");

  // A single schedule that starts repeating becomes a series from its own day.
  const Json one = createSchedule([] {
                     ScheduleInput in;
                     in.title = "读书";
                     in.start = fromLocal(2024, 3, 6, 20, 0);
                     in.reminderMinutes = 15;
                     return in;
                   }())
                       .master;
  const Json made = updateSeries(one["id"], EditScope::One, Json{{"rrule", "FREQ=WEEKLY;BYDAY=WE"}});
  EXPECT_EQ(made["updated"], 5);
  EXPECT_EQ(rowsTitled("读书").size(), 5u);

  const auto message = [](auto&& call) {
    try {
      call();
    } catch (const Error& e) {
      return std::string(e.what());
    } catch (const std::invalid_argument&) {
      return std::string("invalid");
    }
    return std::string();
  };
  EXPECT_EQ(message([] { deleteEntry("nope", EditScope::One); }), "记录不存在");
  EXPECT_EQ(message([&] { restoreEntry(one["id"]); }), "这条记录没有被删除");
  EXPECT_EQ(message([] { editScopeOf("some"); }), "invalid");
  // A day written again after its diary was removed keeps the new diary; the old one stays removed.
  const std::string oldDiary = records::saveDiary("2024-03-04", Json{{"content", "旧的"}})["id"];
  deleteEntry(oldDiary, EditScope::One);
  records::saveDiary("2024-03-04", Json{{"content", "新的"}});
  EXPECT_EQ(message([&] { restoreEntry(oldDiary); }), "这一天已经写了新的日记，删掉的那篇没有恢复");
  EXPECT_EQ(records::getDiary("2024-03-04")["content"], "新的");
  EXPECT_TRUE(records::getEntry(oldDiary).is_null());
  EXPECT_EQ(message([&] {
              updateSeries(rowsTitled("读书")[1]["id"], EditScope::One, Json{{"rrule", "FREQ=DAILY"}});
            }),
            "只改这一次时不能改重复方式，请选「这次及以后」或「全部」");
  EXPECT_EQ(message([&] { updateSeries(one["id"], EditScope::One, Json{{"start", "soon"}}); }), "invalid");

  // Removed meanwhile on another device: the edit is refused and writes nothing.
  const std::string gone = rowsTitled("读书")[2]["id"];
  store::openDatabase()->run("UPDATE entries SET deleted_at = 1 WHERE id = ?", Json::array({gone}));
  EXPECT_FALSE(message([&] { updateSeries(gone, EditScope::Following, Json{{"title", "看书"}}); }).empty());
  EXPECT_TRUE(rowsTitled("看书").empty());

  const Json answer = api::commands().dispatch("deleteEntry", Json{{"id", one["id"]}, {"scope", "all"}});
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  EXPECT_EQ(answer["result"]["deleted"], 4);
  EXPECT_FALSE(
      api::commands().dispatch("deleteEntry", Json{{"id", one["id"]}, {"scope", "every"}})["ok"].get<bool>());
}

}  // namespace
}  // namespace heye::schedule
