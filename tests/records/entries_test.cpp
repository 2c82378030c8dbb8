/*
 * Exercises the storing and listing of journal entries against a live database: defaults, patches,
 * soft deletion, the single diary of a day, the live count, and the day, overdue, recent, timeline
 * and statistics queries. Tests write rows through the entry functions, then compare the JSON that
 * comes back. Expected days and times rest on a controlled clock that stands on 5 March 2024 and
 * is moved by hand. Where a rule lies below the entry functions, a test runs raw SQL on the handle
 * from store::openDatabase, which works because both reach the same database.
 */
#include <thread>

#include "core/common/error.h"
#include "fixture.h"

namespace heye::records::test {
namespace {

using EntriesTest = RecordsTest;

TEST_F(EntriesTest, CreateEntryFillsDefaultsByKind) {
  struct Case {
    Json input;
    std::string status, source;
  };
  const std::vector<Case> cases = {
      {{{"kind", "schedule"}, {"title", "开会"}}, "todo", "manual"},
      {{{"kind", "moment"}, {"content", "晚霞"}}, "none", "manual"},
      {{{"kind", "note"}, {"status", nullptr}, {"source", "quick"}}, "none", "quick"},
      {{{"kind", "schedule"}, {"status", "done"}, {"source", "ai"}}, "done", "ai"},
  };
  for (const Case& c : cases) {
    const Json row = make(c.input);
    EXPECT_EQ(row["status"], c.status) << c.input;
    EXPECT_EQ(row["source"], c.source) << c.input;
    // Made now, it belongs to now's local day; the document column starts empty; flags are 0/1.
    EXPECT_EQ(row["occurred_at"], now());
    EXPECT_EQ(row["day_key"], "2024-03-05");
    EXPECT_EQ(row["created_at"], now());
    EXPECT_EQ(row["all_day"], 0);
    EXPECT_TRUE(row["content_json"].is_null());
    EXPECT_EQ(row.size(), 24u);  // the 23 columns and conflictOf
    // "all_day" sorts before "id", so this holds only while a row keeps its column order instead
    // of sorting its keys.
    EXPECT_EQ(row.begin().key(), "id");
    EXPECT_TRUE(row["conflictOf"].is_null());
  }
  // A late-evening instant given without a day key takes its own local day.
  const Json late = make({{"kind", "moment"}, {"occurred_at", at(6, 23, 30)}, {"all_day", true}});
  EXPECT_EQ(late["day_key"], "2024-03-06");
  EXPECT_EQ(late["all_day"], 1);
  // A day key that is given wins, even though the instant itself falls on the 6th.
  const Json given = make({{"kind", "moment"}, {"occurred_at", at(6, 23, 30)}, {"day_key", "2024-03-07"}});
  EXPECT_EQ(given["day_key"], "2024-03-07");
}

TEST_F(EntriesTest, DatabaseRulesAndBadFieldsAreRefused) {
  // These values have the right type but lie outside the allowed set, so the refusal surfaces as
  // an SQL error.
  const std::vector<Json> refusedByDatabase = {
      {{"kind", "memo"}},
      {{"kind", "note"}, {"status", "later"}},
      {{"kind", "note"}, {"source", "web"}},
  };
  for (const Json& input : refusedByDatabase) EXPECT_THROW(make(input), store::SqlError) << input;
  // A missing kind, a wrong type, or a fraction where a whole number belongs is reported as a bad
  // argument.
  const std::vector<Json> refusedAsInput = {
      Json::object(),
      {{"kind", 3}},
      {{"kind", "note"}, {"occurred_at", "yesterday"}},
      {{"kind", "note"}, {"title", Json::array()}},
      {{"kind", "note"}, {"mood", 2.5}},
  };
  for (const Json& input : refusedAsInput) EXPECT_THROW(make(input), std::invalid_argument) << input;
  // None of the eight refused inputs may leave a row behind.
  EXPECT_EQ(countEntries(), 0);
}

TEST_F(EntriesTest, UpdateEntryPatchesOnlyWhatIsGiven) {
  const Json row = make({{"kind", "note"}, {"title", "旧"}, {"content", "正文"}, {"mood", 3}});
  const std::string id = idOf(row);
  // Without this step a rewritten updated_at would equal the old one, and the check on the empty
  // patch would prove nothing.
  advance(1000);

  // Nothing to write: the row and its update time stay.
  EXPECT_EQ(updateEntry(id, Json::object())["updated_at"], row["updated_at"]);
  // Naming the kind in a patch neither throws nor turns the note into a diary.
  EXPECT_EQ(updateEntry(id, {{"kind", "diary"}, {"source", "ai"}})["kind"], "note");

  // Null clears a column while an absent key leaves it alone: mood goes from 3 to null and content
  // stays. The boolean is stored as 1.
  Json after = updateEntry(id, {{"title", "新"}, {"mood", nullptr}, {"is_private", true}});
  EXPECT_EQ(after["title"], "新");
  EXPECT_EQ(after["content"], "正文");
  EXPECT_TRUE(after["mood"].is_null());
  EXPECT_EQ(after["is_private"], 1);
  EXPECT_EQ(after["updated_at"], now());

  // A moved instant carries its day unless the patch names the day.
  EXPECT_EQ(updateEntry(id, {{"occurred_at", at(8, 22)}})["day_key"], "2024-03-08");
  EXPECT_EQ(updateEntry(id, {{"occurred_at", at(9, 22)}, {"day_key", "2024-03-01"}})["day_key"],
            "2024-03-01");

  EXPECT_EQ(setEntryStatus(id, "done")["status"], "done");
  EXPECT_THROW(setEntryStatus(id, "finished"), store::SqlError);
  // An unknown id and a soft-deleted row look the same to the caller: both give null, not an
  // exception.
  EXPECT_TRUE(updateEntry("no-such-id", {{"title", "x"}}).is_null());
  softDelete(id);
  EXPECT_TRUE(updateEntry(id, {{"title", "复活"}}).is_null());
  EXPECT_TRUE(getEntry(id).is_null());
}

TEST_F(EntriesTest, SaveDiaryCreatesOnceThenUpdates) {
  // The kind passed here is overruled, and the instant comes from the day key, not from the clock,
  // which already stands on the 5th.
  const Json first = saveDiary("2024-03-04", {{"content", "第一句"}, {"mood", 4}, {"kind", "note"}});
  EXPECT_EQ(first["kind"], "diary");
  EXPECT_EQ(first["source"], "manual");
  EXPECT_EQ(first["occurred_at"], store::parseDayKey("2024-03-04"));
  EXPECT_EQ(first["day_key"], "2024-03-04");
  EXPECT_EQ(first["mood"], 4);

  // The second save finds the live row by its day and patches it, so the id and the mood of 4
  // survive.
  const Json second = saveDiary("2024-03-04", {{"content", "改过了"}});
  EXPECT_EQ(second["id"], first["id"]);
  EXPECT_EQ(second["content"], "改过了");
  EXPECT_EQ(second["mood"], 4);
  EXPECT_EQ(getDiary("2024-03-04")["id"], first["id"]);
  EXPECT_TRUE(getDiary("2024-03-03").is_null());

  // The database keeps one live diary a day; a soft-deleted one makes room for a new one.
  EXPECT_THROW(make({{"kind", "diary"}, {"day_key", "2024-03-04"}}), store::SqlError);
  softDelete(idOf(first));
  const Json fresh = saveDiary("2024-03-04", {{"content", "重新写"}, {"content_json", "{\"type\":\"doc\"}"}});
  EXPECT_NE(fresh["id"], first["id"]);
  EXPECT_EQ(fresh["content_json"], "{\"type\":\"doc\"}");
}

// A save assigns the columns it names and no others, so indexes and triggers over the rest are left alone.
TEST_F(EntriesTest, SavesAssignOnlyTheNamedColumns) {
  // Temporary triggers belong to one connection, so the log fills only if saveDiary and
  // updateEntry write through this same one.
  auto db = store::openDatabase();
  // UPDATE OF fires for columns named in SET even when their value does not change, so a save that
  // rewrote the whole row would log all three words.
  db->exec(
      "CREATE TEMP TABLE assigned (what TEXT);"
      "CREATE TEMP TRIGGER watch_mood AFTER UPDATE OF mood ON entries BEGIN INSERT INTO assigned VALUES "
      "('mood'); END;"
      "CREATE TEMP TRIGGER watch_time AFTER UPDATE OF occurred_at, day_key, kind, book_id ON entries"
      " BEGIN INSERT INTO assigned VALUES ('time'); END;"
      "CREATE TEMP TRIGGER watch_content AFTER UPDATE OF content ON entries"
      " BEGIN INSERT INTO assigned VALUES ('content'); END;");
  // Reading also empties the log, so each call reports just what was assigned since the previous
  // one.
  const auto assigned = [&] {
    std::vector<std::string> out;
    for (const Json& r : db->select("SELECT what FROM assigned ORDER BY rowid")) out.push_back(r["what"]);
    db->run("DELETE FROM assigned");
    return out;
  };
  saveDiary("2024-03-05", {{"content", "第一句"}});
  // The first save creates the row; clearing the log here leaves only the later updates to be
  // judged.
  assigned();
  saveDiary("2024-03-05", {{"content", "第二句"}});
  EXPECT_EQ(assigned(), (std::vector<std::string>{"content"}));
  saveDiary("2024-03-05", {{"mood", 3}});
  EXPECT_EQ(assigned(), (std::vector<std::string>{"mood"}));
  // A trigger fires once per updated row however many of its columns are assigned, so moving the
  // instant gives a single "time" even if the day key is written with it.
  const Json moved = updateEntry(idOf(getDiary("2024-03-05")), {{"occurred_at", at(5, 8)}});
  EXPECT_EQ(assigned(), (std::vector<std::string>{"time"}));
  EXPECT_EQ(moved["day_key"], "2024-03-05");
  EXPECT_EQ(moved["content"], "第二句");
  EXPECT_EQ(moved["mood"], 3);
}

// The live count behind the Today figures follows every way entries come and go.
TEST_F(EntriesTest, LiveCountFollowsEntriesAndLoadedImages) {
  auto db = store::openDatabase();
  std::vector<std::string> made;
  for (int i = 0; i < 4; ++i)
    made.push_back(idOf(make({{"kind", "moment"}, {"content", "第" + std::to_string(i)}})));
  EXPECT_EQ(countEntries(), 4);
  softDelete(made[0]);
  EXPECT_EQ(countEntries(), 3);
  // The count may change only when deleted_at passes between null and a value. Counting this
  // change too would take 3 down to 2.
  db->run("UPDATE entries SET deleted_at = 2 WHERE id = ?", Json::array({made[0]}));  // still gone
  EXPECT_EQ(countEntries(), 3);
  db->run("UPDATE entries SET deleted_at = NULL WHERE id = ?", Json::array({made[0]}));
  EXPECT_EQ(countEntries(), 4);
  db->run("DELETE FROM entries WHERE id = ?", Json::array({made[1]}));
  EXPECT_EQ(countEntries(), 3);

  // The image holds three live entries. Two more make five, and loading it must bring back three,
  // so the count has to follow the loaded data.
  const std::string image = db->exportBinary();
  make({{"kind", "moment"}});
  make({{"kind", "moment"}});
  EXPECT_EQ(countEntries(), 5);
  db->loadBinary(image);
  EXPECT_EQ(countEntries(), 3);
  // A count that went missing is made again at the next opening.
  db->run("DELETE FROM meta WHERE key = 'live_entries'");
  // The lost count is rebuilt on opening, so the database must be closed first; countEntries then
  // opens it again.
  store::closeDatabase();
  EXPECT_EQ(countEntries(), 3);
}

TEST_F(EntriesTest, ConcurrentSavesOfANewDayMakeOneDiary) {
  // Opened up front so that the threads compete over the save and not over the first opening.
  store::openDatabase();
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([i] { saveDiary("2024-03-05", {{"content", "第 " + std::to_string(i) + " 次"}}); });
  // An exception leaving a thread would end the whole process, so a save that loses the race must
  // update the winner's row without throwing.
  for (auto& t : threads) t.join();
  EXPECT_EQ(listByDay("2024-03-05").size(), 1u);
}

TEST_F(EntriesTest, DayListingsFollowOccurredAtAndTheirOrders) {
  const Json lateSchedule = make({{"kind", "schedule"}, {"title", "晚会"}, {"occurred_at", at(5, 20)}});
  const Json allDay =
      make({{"kind", "schedule"}, {"title", "全天"}, {"occurred_at", at(5, 0)}, {"all_day", 1}});
  const Json morning = make({{"kind", "moment"}, {"title", "早"}, {"occurred_at", at(5, 7)}});
  // Gives the next note a later creation time than the moment it shares 07:00 with, which settles
  // their order.
  advance(1);
  const Json sameInstant = make({{"kind", "note"}, {"title", "同时"}, {"occurred_at", at(5, 7)}});
  // Filed under another day key, but it happened on the 5th.
  const Json misfiled =
      make({{"kind", "moment"}, {"title", "错日"}, {"occurred_at", at(5, 12)}, {"day_key", "2024-03-01"}});
  // The day ends just before the next midnight, so this entry must not appear on the 5th.
  make({{"kind", "moment"}, {"title", "次日零点"}, {"occurred_at", at(6, 0)}});

  EXPECT_EQ(titles(listByDay("2024-03-05")),
            (std::vector<std::string>{"全天", "早", "同时", "错日", "晚会"}));
  EXPECT_EQ(titles(listScheduleByDay("2024-03-05")), (std::vector<std::string>{"全天", "晚会"}));
  softDelete(idOf(morning));
  EXPECT_EQ(listByDay("2024-03-05").size(), 4u);

  // Schedules at the same time keep the order they were stored in, all-day ones too.
  make({{"kind", "schedule"}, {"title", "九点一"}, {"occurred_at", at(5, 9)}});
  // The clock has not moved since the previous schedule, so creation time cannot separate the two.
  make({{"kind", "schedule"}, {"title", "九点二"}, {"occurred_at", at(5, 9)}});
  make({{"kind", "schedule"}, {"title", "全天二"}, {"occurred_at", at(5, 0)}, {"all_day", 1}});
  EXPECT_EQ(titles(listScheduleByDay("2024-03-05")),
            (std::vector<std::string>{"全天", "全天二", "九点一", "九点二", "晚会"}));
}

TEST_F(EntriesTest, OverdueSchedulesAreUnfinishedOnesOfThePastSixtyDays) {
  // At 09:00 the 07:00 schedule has already passed, yet it is not overdue: only days before today
  // count.
  pin(at(5, 9));
  make({{"kind", "schedule"}, {"title", "今天早上"}, {"occurred_at", at(5, 7)}});
  make({{"kind", "schedule"}, {"title", "昨天"}, {"occurred_at", at(4, 10)}});
  make({{"kind", "schedule"}, {"title", "前天做完"}, {"occurred_at", at(3, 10)}, {"status", "done"}});
  make({{"kind", "schedule"}, {"title", "前天"}, {"occurred_at", at(3, 10)}});
  make({{"kind", "schedule"}, {"title", "六十天前"}, {"occurred_at", store::addDays(at(5, 10), -60)}});
  // Sixty days before 5 March 2024 is 5 January, which is still listed; this one falls on 4
  // January and drops out.
  make({{"kind", "schedule"}, {"title", "六十一天前"}, {"occurred_at", store::addDays(at(5, 23), -61)}});
  make({{"kind", "note"}, {"title", "笔记"}, {"occurred_at", at(4, 10)}, {"status", "todo"}});
  EXPECT_EQ(titles(listOverdueSchedules()), (std::vector<std::string>{"昨天", "前天", "六十天前"}));

  // With the three above, 28 schedules now qualify, and the list stops at 20.
  for (int i = 0; i < 25; ++i) make({{"kind", "schedule"}, {"occurred_at", at(2, 1) + i}});
  EXPECT_EQ(listOverdueSchedules().size(), 20u);
}

TEST_F(EntriesTest, RecentLeavesOutOnlyTheNamedDaysDiary) {
  saveDiary("2024-03-04", {{"content", "昨天的日记"}});
  advance(1);
  make({{"kind", "moment"}, {"title", "瞬间"}});
  advance(1);
  saveDiary("2024-03-05", {{"content", "今天的日记"}});
  // The moment made on the 5th stays: the day key excludes that day's diary, not the whole day.
  const Json recent = listRecent(4, std::string("2024-03-05"));
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[0]["title"], "瞬间");
  EXPECT_EQ(recent[1]["day_key"], "2024-03-04");
  EXPECT_EQ(listRecent(4).size(), 3u);
  EXPECT_EQ(listRecent().size(), 3u);
  EXPECT_EQ(listRecent(1).size(), 1u);
}

// No `before` starts at the newest entry, and an empty list of kinds means no filter, not no rows.
Json page(std::optional<int64_t> before, std::vector<std::string> kinds, int64_t limit = 40) {
  TimelineOptions o;
  o.before = before;
  o.kinds = std::move(kinds);
  o.limit = limit;
  return listTimeline(o);
}

TEST_F(EntriesTest, TimelinePagesNewestFirstWithKindFilter) {
  for (int day = 1; day <= 5; ++day) {
    make({{"kind", "moment"}, {"title", "m" + std::to_string(day)}, {"occurred_at", at(day, 12)}});
    make({{"kind", "note"}, {"title", "n" + std::to_string(day)}, {"occurred_at", at(day, 13)}});
  }
  EXPECT_EQ(titles(page({}, {}, 3)), (std::vector<std::string>{"n5", "m5", "n4"}));
  // The bound is exclusive: passing the instant of n4, the last row of the first page, continues
  // with m4 and does not repeat n4.
  EXPECT_EQ(titles(page(at(4, 13), {}, 3)), (std::vector<std::string>{"m4", "n3", "m3"}));
  EXPECT_EQ(titles(page({}, {"moment"}, 2)), (std::vector<std::string>{"m5", "m4"}));
  EXPECT_EQ(page({}, {"note", "moment"}).size(), 10u);
  EXPECT_TRUE(page({}, {"nothing"}).empty());
  EXPECT_EQ(listTimeline().size(), 10u);
}

TEST_F(EntriesTest, CountsDaysAndStreak) {
  EXPECT_EQ(getStreak(), 0);
  make({{"kind", "note"}, {"book_id", "b1"}, {"occurred_at", at(4, 9)}});
  // Makes the next note the later one to change although its instant is a day earlier, which the
  // listing by book depends on.
  advance(1);
  make({{"kind", "note"}, {"book_id", "b1"}, {"occurred_at", at(3, 9)}});
  make({{"kind", "moment"}, {"book_id", "b2"}, {"occurred_at", at(4, 10)}});
  make({{"kind", "moment"}, {"occurred_at", at(1, 9)}});
  make({{"kind", "schedule"}, {"occurred_at", at(20, 9)}});
  // Once deleted, this leaves a gap on the 2nd that ends the run. Were it still counted, the
  // streak would be 4 (the 1st to the 4th) instead of 2.
  const Json gone = make({{"kind", "moment"}, {"occurred_at", at(2, 9)}});
  softDelete(idOf(gone));

  EXPECT_EQ(countEntries(), 5);
  // Future days sort first; the 2nd is gone with its only entry.
  EXPECT_EQ(listRecordDays(),
            (std::vector<std::string>{"2024-03-20", "2024-03-04", "2024-03-03", "2024-03-01"}));
  EXPECT_EQ(listRecordDays(2).size(), 2u);
  // Nothing yet today: the run ending yesterday still counts.
  EXPECT_EQ(getStreak(), 2);
  // Both ends of the range are included, and a day without live entries, here the 2nd, gets no key
  // instead of a zero.
  EXPECT_EQ(countByDay("2024-03-02", "2024-03-04"), Json({{"2024-03-03", 1}, {"2024-03-04", 2}}));
  // The two live entries without a book are left out of the result.
  EXPECT_EQ(countByBook(), Json({{"b1", 2}, {"b2", 1}}));
  EXPECT_EQ(listByBook("b1").size(), 2u);
  EXPECT_EQ(listByBook("b1", 1)[0]["day_key"], "2024-03-03");  // the one changed last
}

TEST(DayKeys, OnlyRealCalendarDatesPass) {
  // 2000 is a leap year because it divides by 400; 1900 divides by 100 only, so its 29 February is
  // refused below.
  for (const char* good : {"2024-02-29", "2023-12-31", "2000-02-29"}) EXPECT_TRUE(isDayKey(good)) << good;
  // Both shape and calendar are checked: unpadded or slashed dates fail, and so do well-formed
  // ones such as 31 April.
  for (const char* bad : {"2023-02-29", "2024-13-01", "2024-00-10", "2024-3-5", "2024/03/05", "",
                          "abcd-ef-gh", "1900-02-29", "2024-04-31"})
    EXPECT_FALSE(isDayKey(bad)) << bad;
}

}  // namespace
}  // namespace heye::records::test
