/*
 * Checks the greeting, the one-line summary and the figures of a day. summaryLine gets hand-made
 * inputs, while todayFigures works from stored entries under a pinned clock and returns a line of
 * the same form under brief. The texts are compared whole, so a change in the wording or in the
 * order of the parts shows up here.
 */
#include "core/records/today.h"
#include "core/text/text.h"
#include "fixture.h"

namespace heye::records::test {
namespace {

// A null nextAt leaves the field as it was constructed, and the line then names no next schedule.
SummaryInput input(int64_t total, int64_t done, int64_t overdue, int64_t streak, bool diary,
                   const char* nextAt, int hour) {
  SummaryInput in;
  in.todaySchedules = total;
  in.doneSchedules = done;
  in.overdue = overdue;
  in.streak = streak;
  in.hasDiaryToday = diary;
  if (nextAt) in.nextAt = nextAt;
  in.hour = hour;
  return in;
}

TEST(SummaryLine, PartsAndTheEveningRule) {
  struct Case {
    SummaryInput in;
    std::string text;
  };
  // Schedules left are total minus done: 3 - 1 = 2. The two cases with the same figures at 20 and
  // 21 mark the evening rule: from 21, with a streak running and no diary yet, the overdue and
  // streak parts give way to the reminder. The case at 22 has no streak and those at 23 have a
  // diary, so they keep their parts.
  const std::vector<Case> cases = {
      {input(0, 0, 0, 0, false, nullptr, 9), "今天没有安排，从今天开始，写一句就好"},
      {input(3, 1, 0, 4, true, "15:30", 9), "今天还有 2 个日程，下一个 15:30，今天是连续第 4 天"},
      {input(3, 1, 0, 4, true, nullptr, 9), "今天还有 2 个日程，今天是连续第 4 天"},
      {input(2, 2, 2, 3, false, nullptr, 20),
       "今天 2 个日程都做完了，昨天留了 2 件没做完，连续记录第 3 天，今天还差一句"},
      {input(2, 2, 2, 3, false, nullptr, 21), "今天 2 个日程都做完了，今天还差一句"},
      {input(0, 0, 1, 0, false, nullptr, 22), "今天没有安排，昨天留了 1 件没做完，从今天开始，写一句就好"},
      {input(0, 0, 0, 0, true, nullptr, 23), "今天没有安排"},
      {input(0, 0, 0, 5, true, nullptr, 23), "今天没有安排，今天是连续第 5 天"},
  };
  for (const Case& c : cases) {
    const Json line = summaryLine(c.in);
    EXPECT_EQ(line["text"], c.text);
    EXPECT_EQ(line["source"], "local");
  }
}

TEST(SummaryLine, LongTextIsCutToSixtyUnits) {
  // The parts come to 18 + 10 + 13 + 16 + 7 = 64 units, so 59 are kept and the ellipsis makes 60.
  const Json line = summaryLine(input(123456789, 1, 20, 1234567, false, "15:30", 9));
  const std::string text = line["text"];
  EXPECT_EQ(heye::text::utf16Length(text), 60u);
  // The ellipsis is three bytes in UTF-8 but one UTF-16 unit.
  EXPECT_EQ(text.substr(text.size() - 3), "…");
  EXPECT_EQ(text.rfind("今天还有 123456788 个日程", 0), 0u);
}

TEST(Greeting, ByHour) {
  // The hours are the first and last of each band, so a shifted boundary fails.
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "夜深了"},  {4, "夜深了"},  {5, "早上好"},  {10, "早上好"}, {11, "中午好"},
      {13, "中午好"}, {14, "下午好"}, {17, "下午好"}, {18, "晚上好"}, {23, "晚上好"},
  };
  for (const auto& [hour, text] : cases) EXPECT_EQ(greeting(hour), text) << hour;
}

using TodayTest = RecordsTest;

TEST_F(TodayTest, FiguresOfADay) {
  pin(at(5, 14));
  make({{"kind", "schedule"}, {"title", "早会"}, {"occurred_at", at(5, 9)}, {"status", "done"}});
  // At 14:00 this one has been missed but still counts among the 3 left. It is not overdue, which
  // takes yesterday's entry alone.
  make({{"kind", "schedule"}, {"title", "错过的"}, {"occurred_at", at(5, 10)}});
  make({{"kind", "schedule"}, {"title", "评审"}, {"occurred_at", at(5, 15, 30)}});
  make({{"kind", "schedule"}, {"title", "全天"}, {"occurred_at", at(5, 0)}, {"all_day", 1}});
  make({{"kind", "schedule"}, {"title", "昨天没做"}, {"occurred_at", at(4, 10)}});
  // With the schedule of the 4th between the two diaries, records fall on three days in a row.
  saveDiary("2024-03-03", {{"content", "前天"}});
  saveDiary("2024-03-05", {{"content", "  \n "}});

  Json f = todayFigures();
  EXPECT_EQ(f["day"], "2024-03-05");
  EXPECT_EQ(titles(f["schedules"]), (std::vector<std::string>{"全天", "早会", "错过的", "评审"}));
  EXPECT_EQ(f["overdue"].size(), 1u);
  EXPECT_EQ(f["recent"].size(), 4u);
  for (const Json& r : f["recent"]) EXPECT_FALSE(r["kind"] == "diary" && r["day_key"] == "2024-03-05");
  EXPECT_EQ(f["diary"]["content"], "  \n ");
  EXPECT_EQ(f["streak"], 3);
  EXPECT_EQ(f["total"], 7);
  EXPECT_EQ(f["recordDays"], 3);
  // The blank diary does not count as written; the next one still to come is at 15:30.
  EXPECT_EQ(f["brief"]["text"],
            "今天还有 3 个日程，下一个 15:30，昨天留了 1 件没做完，连续记录第 3 天，今天还差一句");

  // By 21:00 the 15:30 schedule has passed, so no next one is named. With the diary written, the
  // evening rule leaves the overdue part in.
  pin(at(5, 21));
  saveDiary("2024-03-05", {{"content", "写了"}});
  f = todayFigures();
  EXPECT_EQ(f["brief"]["text"], "今天还有 3 个日程，昨天留了 1 件没做完，今天是连续第 3 天");
}

}  // namespace
}  // namespace heye::records::test
