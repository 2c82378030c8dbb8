// The four insight rules and the one-a-day insight. "Today" is Tuesday 2024-03-05.
#include <future>

#include "core/ai/insights.h"
#include "core/store/database.h"
#include "fixture.h"

namespace heye::ai::test {
namespace {

// The tests write entries through these helpers and then compute candidates from the database, so
// the calendar dates matter: they decide streak length, weekday and which week an entry falls in.
class InsightsTest : public AiTest {
 protected:
  // Recomputes on each call, so a second call after a write sees the changed data. The order
  // computeInsights gave is kept, which lets tests index by rank.
  static std::vector<InsightCandidate> ofKind(const std::string& kind) {
    std::vector<InsightCandidate> out;
    for (auto& c : computeInsights())
      if (c.kind == kind) out.push_back(c);
    return out;
  }
  static void momentOn(int month, int day, bool isPrivate = false) {
    make({{"kind", "moment"},
          {"content", "记一下"},
          {"occurred_at", at(month, day)},
          {"is_private", isPrivate}});
  }
  static std::string diary(int month, int day, const std::string& body, bool isPrivate = false) {
    return idOf(make({{"kind", "diary"},
                      {"content", body},
                      {"occurred_at", at(month, day, 0)},
                      {"is_private", isPrivate}}));
  }
  // Counts dismissed rows too, so a test can tell a hidden insight from a removed one.
  static int64_t insightRows() {
    return store::openDatabase()->select("SELECT COUNT(*) AS n FROM ai_insights")[0]["n"].get<int64_t>();
  }
};

// A streak is celebrated on the day it reaches a milestone, never on the days after it.
TEST_F(InsightsTest, StreakMilestonesOnTheirDayOnly) {
  struct Case {
    int streak;
    std::optional<double> weight;
  };
  for (const Case& c : {Case{6, std::nullopt}, Case{7, 90.07}, Case{8, std::nullopt}, Case{30, 90.3},
                        Case{45, std::nullopt}, Case{100, 91.0}, Case{366, std::nullopt}, Case{365, 93.65}}) {
    SCOPED_TRACE(c.streak);
    store::openDatabase()->run("DELETE FROM entries");
    for (int i = 0; i < c.streak; ++i)
      make({{"kind", "moment"}, {"content", "x"}, {"occurred_at", store::addDays(at(3, 5), -i)}});
    const auto found = ofKind("celebration");
    if (!c.weight) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    const std::string s = std::to_string(c.streak);
    EXPECT_EQ(found[0].content, "连续记录了 " + s + " 天，这是你的第 " + s + " 个日子。");
    EXPECT_DOUBLE_EQ(found[0].weight, *c.weight);
    EXPECT_EQ(found[0].period, "2024-03-05");
  }
}

TEST_F(InsightsTest, RecurringWordNeedsFortyPercentOnOneWeekday) {
  // 6 occurrences, 3 of them on Tuesdays (03-05 and 02-27).
  const std::string newest = diary(3, 5, "跑步，跑步。手机13812345678");
  diary(3, 4, "跑步");
  diary(3, 3, "跑步");
  diary(3, 2, "今天跑步");
  diary(2, 27, "跑步");
  diary(3, 1, "散步");
  // Day -19 of March means 10 February. Counting this entry or the private one would raise the
  // total from 6 to 10.
  diary(3, 1 - 20, "跑步跑步跑步跑步");    // older than two weeks
  diary(2, 29, "跑步跑步跑步跑步", true);  // private
  auto found = ofKind("pattern");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].content, "最近两周你的日记里「跑步」出现了 6 次，其中 周二最多。");
  EXPECT_EQ(found[0].weight, 66);
  // Both ends are included: 21 February to 5 March is 14 days.
  EXPECT_EQ(found[0].period, "2024-02-21~2024-03-05");
  // Five diaries in the window contain the word, but three are given as evidence, newest first and
  // masked.
  ASSERT_EQ(found[0].evidence.size(), 3u);
  EXPECT_EQ(found[0].evidence[0].entryId, newest);
  EXPECT_EQ(found[0].evidence[0].text, "跑步，跑步。手机[手机号]");

  // Move one Tuesday occurrence to Monday: 2 of 6 on the best weekday is not enough.
  store::openDatabase()->run("UPDATE entries SET content = '跑步' WHERE id = ?", Json::array({newest}));
  // Now Tuesday and Monday hold 2 of 6 each, about 33%.
  diary(2, 26, "跑步");
  EXPECT_TRUE(ofKind("pattern").empty());
}

TEST_F(InsightsTest, FourPublicDiariesAreTooFewWhateverTheWords) {
  for (int day : {2, 3, 4, 5}) diary(3, day, "跑步跑步跑步跑步");
  // A fifth diary, but private, so it does not help reach the minimum.
  diary(3, 1, "跑步跑步", true);
  EXPECT_TRUE(ofKind("pattern").empty());
}

TEST_F(InsightsTest, StalledGoals) {
  testing::setNow(at(2, 10));
  newGoal("每天跑步 13812345678");
  const std::string checked = idOf(newGoal("读书"));
  goals::checkinGoal(checked, 1, std::string("2024-02-24"));
  newGoal("冥想");
  testing::setNow(at(3, 5, 9));
  goals::checkinGoal(idOf(goals::listGoals(std::string("active"))[0]), 1, std::string("2024-03-04"));  // 冥想

  const auto found = ofKind("reminder");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].content, "「每天跑步 [手机号]」还没开始打卡，要不要今天先做一次最小的？");
  EXPECT_EQ(found[0].weight, 90);
  EXPECT_EQ(found[0].evidence[0].text, "目标：每天跑步 [手机号]；上次打卡：从未");
  EXPECT_EQ(found[1].content, "「读书」停 10 天了，要不要改成每周一次？");
  EXPECT_EQ(found[1].weight, 80);

  // A thirty-day milestone still ranks above the never-started goal.
  for (int i = 0; i < 30; ++i)
    make({{"kind", "moment"}, {"content", "x"}, {"occurred_at", store::addDays(at(3, 5), -i)}});
  EXPECT_EQ(computeInsights().front().kind, "celebration");
}

// The weeks are not calendar weeks: Friday 1 March counts together with Tuesday 5 March, and 21 to
// 26 February form the week before.
TEST_F(InsightsTest, WeekOverWeekCountsPrivateDays) {
  for (int day : {10, 11}) momentOn(2, day);
  for (int day = 21; day <= 26; ++day) momentOn(2, day, day == 21);
  momentOn(3, 1);
  momentOn(3, 5, true);
  auto found = ofKind("pattern");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].content, "这周只写了 2 天，上周写了 6 天。不用补，写一句就能接上。");
  EXPECT_EQ(found[0].evidence[0].text, "上周 6 天 / 这周 2 天");
  EXPECT_EQ(found[0].weight, 65);

  // A third day this week against six last week is enough to silence the rule.
  momentOn(3, 3);
  EXPECT_TRUE(ofKind("pattern").empty());
}

TEST_F(InsightsTest, OneInsightADayThatStaysDismissed) {
  EXPECT_TRUE(todayInsight().is_null());  // nothing to say yet
  for (int i = 0; i < 7; ++i) momentOn(3, 5 - i);

  std::vector<std::future<Json>> loads;
  for (int i = 0; i < 8; ++i) loads.push_back(std::async(std::launch::async, [] { return todayInsight(); }));
  std::string id;
  for (auto& load : loads) {
    const Json insight = load.get();
    ASSERT_TRUE(insight.is_object());
    if (id.empty()) id = insight["id"].get<std::string>();
    EXPECT_EQ(insight["id"], id);
  }
  EXPECT_EQ(insightRows(), 1);
  const Json shown = latestTodayInsight();
  EXPECT_EQ(shown["kind"], "celebration");
  EXPECT_EQ(shown["evidence"], Json::parse(R"([{"text":"连续天数 = 7"}])"));

  dismissInsight(id);
  EXPECT_TRUE(todayInsight().is_null());
  EXPECT_TRUE(latestTodayInsight().is_null());
  EXPECT_EQ(insightRows(), 1);

  // The next day the streak is 8, no milestone; a goal never started has its say.
  testing::setNow(at(3, 6, 8));
  momentOn(3, 6);
  EXPECT_TRUE(todayInsight().is_null());
  newGoal("冥想");
  EXPECT_EQ(todayInsight()["kind"], "reminder");
  EXPECT_EQ(insightRows(), 2);
}

// Two rules with something to say every day take turns, the heavier first; one rule alone keeps showing.
TEST_F(InsightsTest, CardsRotateWhileAnotherRuleHasSomethingToSay) {
  testing::setNow(at(2, 1));
  newGoal("冥想");  // never started: a reminder of weight 90 every day
  // A full week, then a quiet one: a pattern of 65 on each of 1 to 3 March.
  for (int day : {1, 2, 3, 4, 18, 19, 20, 21, 22, 23}) momentOn(2, day);
  std::vector<std::string> kinds;
  for (int day = 1; day <= 3; ++day) {
    testing::setNow(at(3, day, 9));
    kinds.push_back(todayInsight()["kind"].get<std::string>());
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"reminder", "pattern", "reminder"}));

  store::openDatabase()->run("DELETE FROM entries");
  testing::setNow(at(3, 5, 9));
  EXPECT_EQ(todayInsight()["kind"], "reminder");  // shown the day before yesterday, but alone now
}

// The row is dated today, so todayInsight returns it instead of computing one. Broken evidence
// must not cost the user the insight itself.
TEST_F(InsightsTest, UnreadableEvidenceShowsAsNone) {
  store::openDatabase()->run(
      "INSERT INTO ai_insights (id, kind, content, evidence_json, period, dismissed, created_at, updated_at, "
      "device_id) VALUES ('a', 'pattern', '看看', '{not json', 'p', 0, ?, ?, 'local')",
      Json::array({at(3, 5, 8), at(3, 5, 8)}));
  const Json insight = todayInsight();
  EXPECT_EQ(insight["id"], "a");
  EXPECT_EQ(insight["evidence"], Json::array());
}

}  // namespace
}  // namespace heye::ai::test
