// The assistant context about today.
#include <gtest/gtest.h>

#include "ai/fixture.h"
#include "core/ai/context.h"
#include "core/goals/goals.h"
#include "core/text/text.h"

namespace heye::ai::test {
namespace {

class ContextTest : public AiTest {
 protected:
  // Entries created one minute apart, so "most recently created" has one answer.
  Json later(Json input) {
    // Moves the test clock and leaves it there, so each call adds a minute. A test that makes very
    // many entries must not push the clock past midnight, or "today" would no longer be March 5.
    testing::setNow(store::nowMs() + 60000);
    return make(std::move(input));
  }
  // For checks on single members; tests about length or about text that must be absent call
  // buildContext() directly.
  static Json context() { return Json::parse(buildContext()); }
};

TEST_F(ContextTest, TodayWithoutPrivateRecords) {
  // The phone number has to be masked inside a title as well as in body text; the entry stays,
  // with "[手机号]" in place of the digits.
  later({{"kind", "schedule"}, {"title", "站会 13812345678"}, {"occurred_at", at(3, 5, 10)}});
  // Without a title the content stands in for it, cut before the second comma.
  later({{"kind", "schedule"},
         {"content", "没有标题的日程，正文很长很长很长很长很长很长很长很长很长很长，这里之后被截掉"},
         {"status", "done"},
         {"occurred_at", at(3, 5, 8, 5)}});
  later({{"kind", "schedule"}, {"title", "全天"}, {"all_day", 1}, {"occurred_at", at(3, 5, 0)}});
  later({{"kind", "schedule"}, {"title", "私密日程"}, {"is_private", 1}, {"occurred_at", at(3, 5, 11)}});
  later({{"kind", "note"}, {"title", "一"}, {"occurred_at", at(3, 1)}});
  later({{"kind", "moment"}, {"content", "一条瞬间，身份证 110105194912310021"}, {"occurred_at", at(3, 2)}});
  // Takes one of the three recent places and is then removed. The place is not given to an older
  // entry, so two remain.
  later({{"kind", "note"}, {"title", "私密笔记"}, {"is_private", 1}, {"occurred_at", at(3, 3)}});
  later({{"kind", "diary"}, {"content", "今天的私密日记"}, {"is_private", 1}, {"occurred_at", at(3, 5, 0)}});
  const Json goal = newGoal("每周跑三次，每次五公里以上，坚持一整年不间断地跑下去", 3);
  goals::checkinGoal(idOf(goal), 1, "2024-03-04");
  // Makes the second goal newer, since goals are listed newest first. It has no target, so its
  // progress is a plain 0 and not a fraction such as "1/3".
  testing::setNow(store::nowMs() + 60000);
  newGoal("读书");

  const std::string text = buildContext();
  const Json c = Json::parse(text);
  // The full list of members also shows what is left out: "那年今日" does not appear when no earlier
  // year has a record of this day.
  std::vector<std::string> members;
  for (const auto& [k, v] : c.items()) members.push_back(k);
  EXPECT_EQ(members, (std::vector<std::string>{"今天", "今日日程", "今天写了日记", "连续记录天数", "最近三条",
                                               "活跃目标", "记录总数", "读取范围"}));
  EXPECT_EQ(c["今天"], "2024-03-05");
  EXPECT_EQ(c["今日日程"], Json::parse(R"([{"时间":"00:00","标题":"全天","状态":"todo"},
      {"时间":"08:05","标题":"没有标题的日程，正文很长很长很长很长很长很长很长很长很长很长","状态":"done"},
      {"时间":"10:00","标题":"站会 [手机号]","状态":"todo"}])"));
  EXPECT_EQ(c["今天写了日记"], true);  // the private diary counts here, and only here
  EXPECT_EQ(c["连续记录天数"], 1);
  // The newest three (today's diary left out), then the private one removed.
  EXPECT_EQ(c["最近三条"],
            Json::parse(R"([{"类型":"moment","日期":"2024-03-02","标题":"一条瞬间，身份证 [身份证]"},
      {"类型":"note","日期":"2024-03-01","标题":"一"}])"));
  EXPECT_EQ(c["活跃目标"], Json::parse(R"([{"title":"读书","progress":0,"lastCheckin":"从未"},
      {"title":"每周跑三次，每次五公里以上，坚持一整年不间断地跑","progress":"1/3","lastCheckin":"2024-03-04"}])"));
  // Four schedules, two notes, a moment and a diary. The three private ones are counted, since a
  // bare number reveals nothing of their text; goals are not.
  EXPECT_EQ(c["记录总数"], 8);
  EXPECT_EQ(c["读取范围"], "nonprivate");
  EXPECT_TRUE(text.starts_with(R"({"今天":"2024-03-05","今日日程":[{"时间":"00:00",)")) << text;  // compact
  // Searched in the whole text and not in one member, so a private title may not slip in anywhere.
  EXPECT_EQ(text.find("私密日程"), std::string::npos);
  EXPECT_EQ(text.find("私密笔记"), std::string::npos);
}

// This day in earlier years may be recalled; a private record of that day is not sent.
TEST_F(ContextTest, ThisDayInEarlierYears) {
  make({{"kind", "diary"},
        {"content", "去年今天爬山，电话13812345678"},
        {"occurred_at", store::fromLocal(2023, 3, 5, 0, 0)}});
  make({{"kind", "note"},
        {"title", "私密的那年"},
        {"is_private", 1},
        {"occurred_at", store::fromLocal(2022, 3, 5, 9, 0)}});
  const Json c = context();
  EXPECT_EQ(c["那年今日"],
            Json::parse(R"([{"日期":"2023-03-05","类型":"diary","标题":"去年今天爬山，电话[手机号]"}])"));
  EXPECT_EQ(buildContext().find("私密的那年"), std::string::npos);
}

TEST_F(ContextTest, SummaryScopeUsesTitlesOnly) {
  useScope("summary");
  later({{"kind", "schedule"}, {"content", "正文"}, {"occurred_at", at(3, 5, 10)}});
  later({{"kind", "moment"}, {"content", "瞬间正文"}, {"occurred_at", at(3, 2)}});
  const Json c = context();
  // The entry is still listed with its time, but the title stays empty: in this scope the content
  // does not stand in for a missing title.
  EXPECT_EQ(c["今日日程"][0]["标题"], "");
  EXPECT_EQ(c["最近三条"][0]["标题"], "");
  EXPECT_EQ(c["读取范围"], "summary");
}

TEST_F(ContextTest, ALongContextKeepsOneRecentEntry) {
  later({{"kind", "note"}, {"title", "第一"}, {"occurred_at", at(3, 1)}});
  later({{"kind", "note"}, {"title", "第二"}, {"occurred_at", at(3, 2)}});
  later({{"kind", "note"}, {"title", "第三"}, {"occurred_at", at(3, 3)}});
  EXPECT_EQ(context()["最近三条"].size(), 3u);

  // Today's schedules make it long; shortening only ever touches the recent entries.
  // The newest created entry is the one that stays.
  int n = 0;
  std::string newest;
  // The length is measured after any shortening, so the loop ends only when the context is above
  // 1500 even with its recent entries reduced. Each round adds a schedule, which shortening does
  // not remove, so the length keeps growing.
  while (text::utf16Length(buildContext()) <= 1500) {
    // The letter changes each round, so the title tells which entry was created last.
    newest = std::string(30, static_cast<char>('a' + n++ % 26));
    later({{"kind", "schedule"}, {"title", newest}, {"occurred_at", at(3, 5, 10)}});
  }
  Json c = context();
  ASSERT_EQ(c["最近三条"].size(), 1u);
  // Titles among the recent entries are cut to 28 characters, so 28 of the 30 letters remain.
  EXPECT_EQ(c["最近三条"][0]["标题"], newest.substr(0, 28));

  // Goes far beyond the limit to show that the last recent entry is kept even though dropping it
  // would save space.
  for (int i = 0; i < 30; ++i)
    later({{"kind", "schedule"}, {"title", std::string(30, 'z')}, {"occurred_at", at(3, 5, 11)}});
  const std::string text = buildContext();
  EXPECT_GT(text::utf16Length(text), 1500u);  // sent as it is
  EXPECT_EQ(Json::parse(text)["最近三条"].size(), 1u);
}

}  // namespace
}  // namespace heye::ai::test
