// 那年今日: this calendar day in earlier years, the leap day, and the month and week before as fallback.
#include "core/records/lookback.h"

#include "core/store/clock.h"
#include "records/fixture.h"

namespace heye::records::test {
namespace {

using OnThisDayTest = RecordsTest;

int64_t on(int year, int month, int day, int hour = 12) {
  return store::fromLocal(year, month, day, hour, 0);
}

std::vector<std::string> labels(const Json& result) {
  std::vector<std::string> out;
  for (const Json& g : result["groups"])
    out.push_back(g["label"].get<std::string>() + " " + g["dayKey"].get<std::string>() + " " +
                  std::to_string(g["entries"].size()));
  return out;
}

TEST_F(OnThisDayTest, EarlierYearsNearestFirst) {
  make({{"kind", "diary"}, {"content", "去年的今天"}, {"occurred_at", on(2023, 3, 5)}});
  make({{"kind", "moment"}, {"content", "三年前"}, {"occurred_at", on(2021, 3, 5, 8)}});
  make({{"kind", "moment"}, {"content", "私密"}, {"occurred_at", on(2021, 3, 5, 9)}, {"is_private", 1}});
  softDelete(idOf(make({{"kind", "moment"}, {"content", "删了"}, {"occurred_at", on(2022, 3, 5)}})));
  make({{"kind", "moment"}, {"content", "前一天"}, {"occurred_at", on(2023, 3, 4)}});
  make({{"kind", "moment"}, {"content", "今天"}, {"occurred_at", on(2024, 3, 5)}});
  const Json r = onThisDay("2024-03-05");
  EXPECT_EQ(r["day"], "2024-03-05");
  EXPECT_EQ(labels(r), (std::vector<std::string>{"去年今天 2023-03-05 1", "3 年前 2021-03-05 2"}));
  const Json& first = r["groups"][1]["entries"][0];
  EXPECT_EQ(first["snippet"], "三年前");
  EXPECT_EQ(r["groups"][1]["entries"][1]["is_private"], 1);  // the user's own screen shows it
}

TEST_F(OnThisDayTest, LeapDayAndFallbacks) {
  make({{"kind", "moment"}, {"content", "闰日"}, {"occurred_at", on(2020, 2, 29)}});
  EXPECT_EQ(labels(onThisDay("2023-02-28")), (std::vector<std::string>{"3 年前 2020-02-29 1"}));
  EXPECT_EQ(labels(onThisDay("2024-02-29")), (std::vector<std::string>{"4 年前 2020-02-29 1"}));

  // Nothing in earlier years: the same day a month back (its last day when shorter) and a week back.
  make({{"kind", "moment"}, {"content", "一月底"}, {"occurred_at", on(2024, 2, 29)}});
  make({{"kind", "moment"}, {"content", "一周前"}, {"occurred_at", on(2024, 3, 24)}});
  EXPECT_EQ(labels(onThisDay("2024-03-31")),
            (std::vector<std::string>{"一个月前 2024-02-29 1", "一周前 2024-03-24 1"}));
  make({{"kind", "moment"}, {"content", "跨年"}, {"occurred_at", on(2023, 12, 5)}});
  EXPECT_EQ(labels(onThisDay("2024-01-05")), (std::vector<std::string>{"一个月前 2023-12-05 1"}));
}

// A weekly meeting's occurrences recall nothing; at most five records show per year.
TEST_F(OnThisDayTest, RepeatsLeftOutAndFivePerYear) {
  for (int h = 8; h < 15; ++h)
    make({{"kind", "moment"}, {"content", "x"}, {"occurred_at", on(2023, 3, 5, h)}});
  store::openDatabase()->run("UPDATE entries SET kind = 'schedule', series_id = 's' WHERE occurred_at = ?",
                             Json::array({on(2023, 3, 5, 8)}));
  EXPECT_EQ(labels(onThisDay("2024-03-05")), (std::vector<std::string>{"去年今天 2023-03-05 5"}));
}

}  // namespace
}  // namespace heye::records::test
