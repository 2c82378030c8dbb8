// reviewStats over a small week of records, each figure worked out by hand; empty and long periods; the
// caps that keep the work bounded.
#include "core/reviews/stats.h"

#include <gtest/gtest.h>

#include <string>

#include "core/goals/goals.h"
#include "core/store/database.h"
#include "reviews/fixture.h"

namespace heye::reviews::test {
namespace {

using StatsTest = ReviewsTest;

// The week of 2024-03-04 (Monday) to 2024-03-10, with records on both sides of it.
class WeekFixture : public ReviewsTest {
 protected:
  void SetUp() override {
    ReviewsTest::SetUp();
    add("diary", at(3, 3, 23, 59), {{"content", "跑步跑步跑步"}, {"mood", 1}}, {"运动"});  // the week before
    add("diary", at(3, 4, 8), {{"title", "晨跑"}, {"content", "跑步跑步 今天今天"}, {"mood", 4}}, {"运动"});
    add("schedule", at(3, 5, 15), {{"title", "开会"}, {"status", "done"}});
    add("schedule", at(3, 5, 16), {{"title", "复盘"}});
    add("diary", at(3, 5, 21), {{"content", "读书读书跑步"}, {"mood", 2}}, {"读书"});
    add("diary", at(3, 6, 9),
        {{"title", "私密"}, {"content", "秘密秘密秘密"}, {"mood", 1}, {"is_private", 1}}, {"秘密"});
    add("diary", at(3, 7, 22), {{"title", "空白日"}, {"content", " \n "}, {"mood", 5}});
    add("note", at(3, 8, 10), {{"title", "读书笔记 13812345678"}, {"content", "笔记"}}, {"读书", "运动"});
    add("moment", at(3, 8, 18), {{"content", "看到晚霞"}, {"mood", 3}});
    const std::string gone = add("moment", at(3, 9, 9), {{"content", "删掉的"}, {"mood", 1}});
    store::openDatabase()->run("UPDATE entries SET deleted_at = 1 WHERE id = ?", Json::array({gone}));
    add("moment", at(3, 11, 0), {{"content", "下一周"}, {"mood", 1}});  // the week after

    goal("早睡");
    advance(1000);
    const std::string run = goal("晨跑 20 次", 20);
    goals::checkinGoal(run, 3, "2024-03-04");
  }
};

TEST_F(WeekFixture, EveryFigureOfTheWeek) {
  const Json s = reviewStats("week", at(3, 10, 20));
  const Json expected = Json::parse(R"({
    "type": "week", "from": "2024-03-04", "to": "2024-03-10", "days": 7,
    "recordDays": 4, "total": 7,
    "byKind": {"diary": 3, "schedule": 2, "note": 1, "moment": 1},
    "words": 14, "diaryCount": 2, "scheduleDone": 1, "scheduleTotal": 2,
    "moodAvg": 3.5,
    "moodSeries": [
      {"day": "2024-03-04", "mood": 4, "entries": 1},
      {"day": "2024-03-05", "mood": 2, "entries": 3},
      {"day": "2024-03-06", "mood": null, "entries": 0},
      {"day": "2024-03-07", "mood": 5, "entries": 1},
      {"day": "2024-03-08", "mood": 3, "entries": 2},
      {"day": "2024-03-09", "mood": null, "entries": 0},
      {"day": "2024-03-10", "mood": null, "entries": 0}],
    "topTags": [{"tag": "运动", "count": 2}, {"tag": "读书", "count": 2}],
    "topWords": [{"word": "跑步", "count": 3}, {"word": "读书", "count": 2}],
    "highlights": [
      {"day": "2024-03-04", "title": "晨跑", "kind": "diary", "excerpt": "跑步跑步 今天今天"},
      {"day": "2024-03-05", "title": "开会", "kind": "schedule", "excerpt": ""},
      {"day": "2024-03-05", "title": "复盘", "kind": "schedule", "excerpt": ""},
      {"day": "2024-03-05", "title": "读书读书跑步", "kind": "diary", "excerpt": "读书读书跑步"},
      {"day": "2024-03-07", "title": "空白日", "kind": "diary", "excerpt": " \n "},
      {"day": "2024-03-08", "title": "读书笔记 [手机号]", "kind": "note", "excerpt": "笔记"}],
    "goals": [
      {"title": "晨跑 20 次", "current": 3, "target": 20, "last": "2024-03-04"},
      {"title": "早睡", "current": 0, "target": null, "last": null}]
  })");
  EXPECT_EQ(s, expected) << s.dump(2);
  // Members keep their documented order (the saved copy and the AI request show it).
  std::string order;
  for (const auto& [name, value] : s.items()) order += name + " ";
  EXPECT_EQ(order,
            "type from to days recordDays total byKind words diaryCount scheduleDone scheduleTotal moodAvg "
            "moodSeries topTags topWords highlights goals ");
}

TEST_F(WeekFixture, SummaryScopeCountsWordsFromTitlesAndDropsExcerpts) {
  StatsOptions narrow;
  narrow.titlesOnly = true;
  const Json s = reviewStats("week", at(3, 6), narrow);
  EXPECT_EQ(s["topWords"], Json::array());  // "晨跑" once; the untitled diary adds nothing
  for (const Json& h : s["highlights"]) EXPECT_FALSE(h.contains("excerpt")) << h.dump();
  EXPECT_EQ(s["words"], 14);  // figures are unchanged
}

TEST_F(StatsTest, AnEmptyPeriodHasZerosAndNulls) {
  const Json s = reviewStats("month", at(2, 10));
  EXPECT_EQ(s["recordDays"], 0);
  EXPECT_EQ(s["total"], 0);
  EXPECT_EQ(s["moodAvg"], nullptr);
  EXPECT_EQ(s["moodSeries"].size(), 29u);  // February 2024
  for (const Json& d : s["moodSeries"]) {
    EXPECT_EQ(d["mood"], nullptr);
    EXPECT_EQ(d["entries"], 0);
  }
  for (const char* list : {"topTags", "topWords", "highlights", "goals"})
    EXPECT_EQ(s[list], Json::array()) << list;
  EXPECT_EQ(s["byKind"], Json::parse(R"({"diary":0,"schedule":0,"note":0,"moment":0})"));
}

TEST_F(StatsTest, AYearHasADayForEveryDateAndMoodsRoundToTwoDecimals) {
  add("moment", at(1, 1, 0, 0), {{"mood", 1}});
  add("moment", at(12, 31, 23, 59), {{"mood", 2}});
  add("moment", at(12, 31, 23, 59), {{"mood", 2}});
  add("moment", at(1, 1, 0, 0, 2025), {{"mood", 5}});  // next year
  const Json s = reviewStats("year", at(6, 1));
  ASSERT_EQ(s["moodSeries"].size(), 366u);
  EXPECT_EQ(s["moodSeries"][0], Json::parse(R"({"day":"2024-01-01","mood":1,"entries":1})"));
  EXPECT_EQ(s["moodSeries"][365], Json::parse(R"({"day":"2024-12-31","mood":2,"entries":2})"));
  EXPECT_EQ(s["moodAvg"], 1.67);  // 5 / 3
  EXPECT_EQ(reviewStats("year", at(6, 1, 12, 0, 2023))["moodSeries"].size(), 365u);
}

// Imported data may carry moods the editor never writes; they are counted as they stand.
TEST_F(StatsTest, MoodsOutsideOneToFiveAreTakenAsStored) {
  add("moment", at(3, 5), {{"mood", 9}});
  add("moment", at(3, 5), {{"mood", -2}});
  const Json s = reviewStats("week", at(3, 5));
  EXPECT_EQ(s["moodAvg"], 3.5);
  EXPECT_EQ(s["moodSeries"][1]["mood"], 3.5);
}

TEST_F(StatsTest, AWordSeenOnceIsNotAKeywordAndStopWordsNeverAre) {
  add("diary", at(3, 5), {{"content", "散步，散步。今天今天今天！一个一个"}});
  add("diary", at(3, 6), {{"title", "登山"}, {"content", "咖啡"}});
  const Json s = reviewStats("week", at(3, 5));
  EXPECT_EQ(s["topWords"], Json::parse(R"([{"word":"散步","count":2}])"));
}

// Keywords are words: a diary's common phrases and function words never become "了一" or "早上".
TEST_F(StatsTest, KeywordsAreWordsNotPairsOfCharacters) {
  add("diary", at(3, 4), {{"content", "早上买了一本书，下午去咖啡馆看书。"}});
  add("diary", at(3, 5), {{"content", "早上又买了一本书，晚上在咖啡馆写字。"}});
  add("diary", at(3, 6), {{"content", "陪爸爸去医院复查，医生说恢复得不错，爸爸很开心。"}});
  const Json words = reviewStats("week", at(3, 5))["topWords"];
  std::vector<std::string> found;
  for (const Json& w : words) found.push_back(w["word"].get<std::string>());
  EXPECT_EQ(found, (std::vector<std::string>{"咖啡", "爸爸"})) << words.dump();
}

TEST_F(StatsTest, TagsComeFromTheFirstTwoHundredEntriesOnly) {
  for (int i = 0; i < 200; ++i)
    add("moment", at(3, 4, 0) + i * 1000, {{"content", "x"}}, {i % 2 ? "单" : "双"});
  add("moment", at(3, 9), {{"content", "late"}}, {"晚到"});
  const Json s = reviewStats("week", at(3, 4));
  EXPECT_EQ(s["total"], 201);
  EXPECT_EQ(s["topTags"], Json::parse(R"([{"tag":"双","count":100},{"tag":"单","count":100}])"));
}

TEST_F(StatsTest, AtMostEightOfEachListAndSixGoals) {
  for (int i = 0; i < 10; ++i) {
    const std::string t = std::string("标签") + std::to_string(i);
    add("note", at(3, 5) + i, {{"title", "题" + std::to_string(i)}}, {t});
  }
  for (int i = 0; i < 7; ++i) goal("目标" + std::to_string(i));
  const Json s = reviewStats("week", at(3, 5));
  EXPECT_EQ(s["topTags"].size(), 8u);
  EXPECT_EQ(s["topTags"][0]["tag"], "标签0");
  EXPECT_EQ(s["highlights"].size(), 8u);
  EXPECT_EQ(s["goals"].size(), 6u);
}

// A period's highlights are what marks it, shown in time order: the long diary, the best and worst moods,
// the record with photos, the note that links, the goal completed; forty ordinary diaries come after.
TEST_F(StatsTest, HighlightsAreWhatMarksThePeriod) {
  // Written on the day the goal is done: a device never stamps a change earlier than one it already made.
  pin(at(1, 30));
  for (int day = 1; day <= 28; ++day) add("diary", at(1, day), {{"content", "平常的一天"}, {"mood", 3}});
  std::string longBody;
  for (int i = 0; i < 120; ++i) longBody += "长长的一天。";
  add("diary", at(1, 29, 22), {{"content", longBody}});
  add("moment", at(1, 9), {{"content", "升职了"}, {"mood", 5}});
  add("moment", at(1, 3), {{"content", "感冒"}, {"mood", 1}});
  const std::string withPhoto = add("moment", at(1, 15), {{"content", "雪"}});
  store::openDatabase()->run(
      "INSERT INTO attachments (id, entry_id, file_name, mime, size, created_at, updated_at, device_id)"
      " VALUES ('p1', ?, 'a.jpg', 'image/jpeg', 1, 0, 0, 'd')",
      Json::array({withPhoto}));
  const std::string linked = add("note", at(1, 25), {{"title", "读书会"}});
  store::openDatabase()->run(
      "INSERT INTO entry_links (from_id, to_id, created_at, updated_at, device_id) VALUES (?, 'x', 0, 0, "
      "'d')",
      Json::array({linked}));
  pin(at(1, 30));
  goals::updateGoal(goal("跑完半马"), Json{{"status", "done"}});
  pin(at(3, 12, 9));

  const Json h = reviewStats("month", at(1, 10))["highlights"];
  std::vector<std::string> got;
  for (const Json& item : h)
    got.push_back(item["day"].get<std::string>() + " " + item["title"].get<std::string>() + " " +
                  item["kind"].get<std::string>());
  EXPECT_EQ(got,
            (std::vector<std::string>{
                "2024-01-01 平常的一天 diary", "2024-01-02 平常的一天 diary", "2024-01-03 感冒 moment",
                "2024-01-09 升职了 moment", "2024-01-15 雪 moment", "2024-01-25 读书会 note",
                "2024-01-29 长长的一天。长长的一天。长长的一天。长长 diary", "2024-01-30 跑完半马 goal"}))
      << h.dump(1);
}

// A title of white space only (a full-width blank included) is no title: such entries are not candidates
// and cannot push a real one past the first 40.
TEST_F(StatsTest, ATitleOfWhiteSpaceIsNoTitle) {
  for (int i = 0; i < 40; ++i) add("note", at(3, 4) + i, {{"title", "\u3000\t "}});
  add("note", at(3, 6), {{"title", "有题"}});
  const Json h = reviewStats("week", at(3, 4))["highlights"];
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0]["title"], "有题");
}

// The excerpt is masked before it is cut: cut first, a mobile number straddling the 60th unit would keep
// ten digits, too few to be recognised, and leave in the clear.
TEST_F(StatsTest, ExcerptsAreMaskedBeforeTheCut) {
  std::string body;
  for (int i = 0; i < 50; ++i) body += "字";
  add("note", at(3, 5), {{"title", "身份证 110101199003071234"}, {"content", body + "13812345678"}});
  const Json h = reviewStats("week", at(3, 5))["highlights"][0];
  EXPECT_EQ(h["title"], "身份证 [身份证]");
  EXPECT_EQ(h["excerpt"], body + "[手机号]");
}

}  // namespace
}  // namespace heye::reviews::test
