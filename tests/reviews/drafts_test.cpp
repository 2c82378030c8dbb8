// The local draft and the summary line from given statistics; the AI draft against the fake provider.
#include "core/reviews/drafts.h"

#include <gtest/gtest.h>

#include "core/ai/agent.h"
#include "core/ai/settings.h"
#include "core/reviews/stats.h"
#include "reviews/fixture.h"
#include "support/fake_provider.h"

namespace heye::reviews::test {
namespace {

// Compares localReviewDraft and reviewSummaryLine with whole expected strings, once from a
// hand-written statistics object and once from the real statistics of an empty week. The
// aiReviewDraft tests run against a FakeProvider: a reply is queued with push, the call is made,
// and the recorded request bodies show what left the program. AiDraftTest points the settings at
// that provider and puts two diaries, one of them private, in the week that its tests review.
const char* const kFullStats = R"({
  "type": "month", "from": "2024-03-01", "to": "2024-03-31", "days": 31,
  "recordDays": 12, "total": 30,
  "byKind": {"diary": 10, "schedule": 8, "note": 7, "moment": 5},
  "words": 4821, "diaryCount": 9, "scheduleDone": 5, "scheduleTotal": 8, "moodAvg": 3.67,
  "moodSeries": [],
  "topTags": [{"tag": "运动", "count": 4}, {"tag": "读书", "count": 2}],
  "topWords": [{"word": "跑步", "count": 6}, {"word": "读书", "count": 4}, {"word": "咖啡", "count": 3},
               {"word": "加班", "count": 2}],
  "highlights": [
    {"day": "2024-03-02", "title": "一", "kind": "diary", "excerpt": ""},
    {"day": "2024-03-03", "title": "二", "kind": "note", "excerpt": ""},
    {"day": "2024-03-04", "title": "三", "kind": "note", "excerpt": ""},
    {"day": "2024-03-05", "title": "四", "kind": "note", "excerpt": ""},
    {"day": "2024-03-06", "title": "五", "kind": "note", "excerpt": ""},
    {"day": "2024-03-07", "title": "六", "kind": "note", "excerpt": ""}],
  "goals": [
    {"title": "跑步", "current": 12.5, "target": 20, "last": "2024-03-30"},
    {"title": "早睡", "current": 3, "target": 0, "last": null},
    {"title": "读书", "current": 0, "target": null, "last": null}]
})";

// The input holds more than the draft shows, so the limits are visible: of four top words three
// appear, and of six highlights five, which leaves out 2024-03-07. The diary figure of 10 comes
// from byKind, not from diaryCount, which is 9 here. A goal's target is printed only when it is
// above zero: 12.5 of 20 gives "12.5 / 20", while targets of 0 and null both give the current
// value alone.
TEST(LocalReviewDraft, EveryLineOfAFullPeriod) {
  EXPECT_EQ(localReviewDraft(Json::parse(kFullStats)),
            "# 2024-03-01 ~ 2024-03-31 · 月报\n"
            "\n"
            "这段时间你在 12 天里留下了 30 条记录。\n"
            "\n"
            "## 三个关键词\n"
            "`跑步` · `读书` · `咖啡`\n"
            "\n"
            "## 重要的事\n"
            "- 2024-03-02 · 一\n"
            "- 2024-03-03 · 二\n"
            "- 2024-03-04 · 三\n"
            "- 2024-03-05 · 四\n"
            "- 2024-03-06 · 五\n"
            "\n"
            "## 数据\n"
            "- 日记 10 篇 / 共 4821 字\n"
            "- 日程完成 5/8\n"
            "- 心情均值 3.67\n"
            "- 常出现的标签：#运动 #读书\n"
            "\n"
            "## 目标进展\n"
            "- 跑步：12.5 / 20（上次打卡 2024-03-30）\n"
            "- 早睡：3（上次打卡 未打卡）\n"
            "- 读书：0（上次打卡 未打卡）\n"
            "\n"
            "## 一段话\n"
            "（写一句这段时间最想留下的感受，一两行就好）");
  EXPECT_EQ(reviewSummaryLine(Json::parse(kFullStats)), "12 天 · 30 条 · 4821 字 · 日程 5/8");
}

class DraftTest : public ReviewsTest {};

// 2024-03-12 is a Tuesday, so the week runs from the 11th to the 17th. Each section keeps its
// heading when it has nothing to show: the missing mean becomes a dash, and the highlights keep
// one bare bullet whose trailing space is part of the expected text.
TEST_F(DraftTest, AnEmptyWeekWithoutGoals) {
  const Json stats = reviewStats("week", at(3, 12));
  EXPECT_EQ(localReviewDraft(stats),
            "# 2024-03-11 ~ 2024-03-17 · 周报\n"
            "\n"
            "这段时间你在 0 天里留下了 0 条记录。\n"
            "\n"
            "## 三个关键词\n"
            "（写得还不多，先空着）\n"
            "\n"
            "## 重要的事\n"
            "- \n"
            "\n"
            "## 数据\n"
            "- 日记 0 篇 / 共 0 字\n"
            "- 日程完成 0/0\n"
            "- 心情均值 —\n"
            "\n"
            "## 目标进展\n"
            "- 还没有设定目标\n"
            "\n"
            "## 一段话\n"
            "（写一句这段时间最想留下的感受，一两行就好）");
  // The schedule part is dropped when the period has no schedules, although the draft above still
  // prints 0/0.
  EXPECT_EQ(reviewSummaryLine(stats), "0 天 · 0 条 · 0 字");
}

class AiDraftTest : public ReviewsTest {
 protected:
  // The base SetUp runs first because it pins the clock. The provider is a member, so it already
  // exists here and its address can go into the settings.
  void SetUp() override {
    ReviewsTest::SetUp();
    ai::AiSettingsUpdate update;
    update.apiKey = std::optional<std::string>("sk-test-key");
    update.baseUrl = std::optional<std::string>(provider_.baseUrl());
    ai::saveAiSettings(update);
    // This body carries a mobile number, which must reach the provider only as its mask.
    add("diary", at(3, 12, 8), {{"title", "跑步日"}, {"content", "跑步跑步，电话13812345678"}, {"mood", 4}});
    // The private diary lies in the same week, so only its flag can keep it out of the statistics
    // and the request.
    add("diary", at(3, 13, 8), {{"title", "秘密"}, {"content", "不能说的秘密"}, {"is_private", 1}});
  }
  testing::FakeProvider provider_;
};

TEST_F(AiDraftTest, SendsTheStatisticsWithTheFixedInstructionsAndTrimsTheAnswer) {
  // The answer comes in two pieces. onDelta receives them as they are, while the returned text
  // loses the white space at its two ends and keeps the line break in the middle.
  provider_.push(testing::FakeReply::text({"\n  ## 三个关键词\n", "跑步  \n"}));
  const Json stats = reviewStats("week", at(3, 12));
  std::string streamed;
  AiDraftOptions options;
  options.onDelta = [&](const std::string& t) { streamed += t; };
  EXPECT_EQ(aiReviewDraft(stats, options), std::optional<std::string>("## 三个关键词\n跑步"));
  EXPECT_EQ(streamed, "\n  ## 三个关键词\n跑步  \n");

  const Json body = provider_.bodies().at(0);
  // SetUp chooses no model, so this is the default one.
  EXPECT_EQ(body["model"], "deepseek-v4-pro");
  EXPECT_FALSE(body.contains("tools"));
  ASSERT_EQ(body["messages"].size(), 3u);
  EXPECT_EQ(body["messages"][0]["content"], ai::systemPrompt());
  EXPECT_EQ(body["messages"][1]["content"],
            "你在写周报。只依据下面 JSON 里的数据写，不要编造事件与数字。\n"
            "输出 Markdown，结构固定：\n"
            "## 三个关键词\n"
            "（三个词，用 · 分隔，并各用一句解释为什么）\n"
            "## 重要的事\n"
            "（3-5 条，来自 highlights，保留日期）\n"
            "## 情绪曲线\n"
            "（用 moodSeries 说话，指出高低点与大致原因，不要下判断）\n"
            "## 目标进展\n"
            "（依据 goals，指出停滞的）\n"
            "## 一段寄语\n"
            "（不超过 80 字，平实，不要说教）");
  // The statistics travel as their exact dump, so the caller's figures and the ones the model
  // reads are the same under the default scope.
  EXPECT_EQ(body["messages"][2]["content"], stats.dump());
  const std::string sent = provider_.allBodies();
  EXPECT_EQ(sent.find("13812345678"), std::string::npos);
  EXPECT_EQ(sent.find("秘密"), std::string::npos);
  // Finding the mask shows that the excerpt was sent and that Chinese text can be searched for in
  // the bodies; without it the two absences above could hold for the wrong reason.
  EXPECT_NE(sent.find("[手机号]"), std::string::npos);
}

TEST_F(AiDraftTest, UnderTheSummaryScopeNoExcerptLeavesAndWordsComeFromTitles) {
  ai::AiSettingsUpdate update;
  // Only the scope is set in this update; the key and address saved by SetUp stay in force, as the
  // request still reaches the provider.
  update.scope = std::optional<ai::ReadScope>(ai::ReadScope{"summary"});
  ai::saveAiSettings(update);
  add("diary", at(3, 14, 8), {{"title", "跑步二"}, {"content", "休息"}});
  provider_.push(testing::FakeReply::text({"好"}));
  // No titlesOnly option is given, so these statistics are the wide ones. Narrowing them to the
  // scope is left to aiReviewDraft, and the caller's object is not what gets sent.
  const Json stats = reviewStats("week", at(3, 12));
  ASSERT_EQ(stats["topWords"][0]["word"], "跑步");
  EXPECT_EQ(aiReviewDraft(stats), std::optional<std::string>("好"));
  // The message content is a string that itself holds JSON, so it is parsed a second time.
  const Json sent = Json::parse(provider_.bodies().at(0)["messages"][2]["content"].get<std::string>());
  EXPECT_EQ(sent["topWords"], Json::parse(R"([{"word":"跑步","count":2}])"));  // 跑步日, 跑步二
  for (const Json& h : sent["highlights"]) EXPECT_FALSE(h.contains("excerpt"));
  EXPECT_EQ(provider_.allBodies().find("休息"), std::string::npos);
}

// Failures and empty answers give nothing, never an error: the panel keeps its text.
TEST_F(AiDraftTest, NothingWrittenOrAFailureGivesNothing) {
  const Json stats = reviewStats("week", at(3, 12));
  // An answer of white space only is empty once trimmed, and comes back as nullopt rather than as
  // an empty string.
  provider_.push(testing::FakeReply::text({"  \n\t"}));
  EXPECT_EQ(aiReviewDraft(stats), std::nullopt);
  provider_.push(testing::FakeReply::raw(500, R"({"error":{"message":"boom"}})"));
  EXPECT_EQ(aiReviewDraft(stats), std::nullopt);
  provider_.push(testing::FakeReply::text({"<script>alert(1)</script>"}));
  EXPECT_EQ(aiReviewDraft(stats), std::optional<std::string>("<script>alert(1)</script>"));  // shown as text
  EXPECT_EQ(aiReviewDraft(Json::object()), std::nullopt);

  // The flag is raised before the call starts, so this covers a stop that is already in place, not
  // one in mid-stream.
  auto stop = std::make_shared<std::atomic<bool>>(true);
  AiDraftOptions stopped;
  stopped.signal = stop;
  EXPECT_EQ(aiReviewDraft(stats, stopped), std::nullopt);

  // No key for an address elsewhere: nothing is sent (a server on this machine would need none).
  ai::AiSettingsUpdate noKey;
  noKey.apiKey = std::optional<std::string>();
  noKey.baseUrl = std::optional<std::string>("https://api.example.invalid/v1");
  ai::saveAiSettings(noKey);
  const size_t before = provider_.requests().size();
  EXPECT_EQ(aiReviewDraft(stats), std::nullopt);
  EXPECT_EQ(provider_.requests().size(), before);
}

}  // namespace
}  // namespace heye::reviews::test
