#include "core/records/timeline.h"

#include "core/records/books.h"
#include "fixture.h"

namespace heye::records::test {
namespace {

using TimelineStartTest = RecordsTest;

// The first page ends with today whatever lies ahead; the rest ahead is counted and read nearest first.
TEST_F(TimelineStartTest, FirstPageEndsWithTodayAndAheadIsCountedApart) {
  // Late on the last day of a month, so that "tomorrow" is in the next month and the next year is close.
  pin(store::fromLocal(2024, 12, 31, 23, 30));
  const std::string tonight =
      idOf(make({{"kind", "moment"}, {"content", "跨年前"}, {"occurred_at", now() + 60'000}}));
  const std::string earlier =
      idOf(make({{"kind", "diary"}, {"occurred_at", store::fromLocal(2024, 12, 30, 0, 0)}}));
  std::vector<std::string> ahead;
  for (int day = 1; day <= 30; ++day)
    ahead.push_back(idOf(make(
        {{"kind", "schedule"}, {"title", "晨跑"}, {"occurred_at", store::fromLocal(2025, 1, day, 7, 0)}})));
  const std::string midnight = idOf(
      make({{"kind", "schedule"}, {"title", "零点"}, {"occurred_at", store::fromLocal(2025, 1, 1, 0, 0)}}));

  const Json start = openTimeline({}, 40);
  EXPECT_EQ(ids(start["entries"]), (std::vector<std::string>{tonight, earlier}));
  EXPECT_EQ(start["ahead"], 31);
  EXPECT_EQ(start["before"], store::fromLocal(2025, 1, 1, 0, 0));
  EXPECT_EQ(openTimeline({"diary"}, 40)["ahead"], 0);
  EXPECT_EQ(ids(openTimeline({"schedule"}, 40)["entries"]), std::vector<std::string>{});

  const Json next = listAhead({}, 3);
  EXPECT_EQ(ids(next), (std::vector<std::string>{midnight, ahead[0], ahead[1]}));
  // `now` given explicitly wins over the clock.
  EXPECT_EQ(openTimeline({}, 40, store::fromLocal(2025, 1, 2, 12, 0))["ahead"], 28);
}

// On the night the clocks go forward the day is 23 hours long; its end is still the next midnight.
TEST_F(TimelineStartTest, TodayEndsAtTheNextMidnightOnAClockChangeNight) {
  heye::testing::ZoneGuard zone("Europe/Berlin");
  const int64_t noon = store::fromLocal(2024, 3, 31, 12, 0);
  EXPECT_EQ(endOfToday(noon), store::fromLocal(2024, 4, 1, 0, 0));
  EXPECT_EQ(endOfToday(noon) - store::fromLocal(2024, 3, 31, 0, 0), 23 * 3'600'000);
}

// The diary editor writes diaries without a notebook; the diary notebook counts and lists them all the same,
// and no other notebook does.
TEST_F(TimelineStartTest, TheDiaryNotebookHoldsDiariesWrittenWithoutOne) {
  const Json books = ensureDefaultBooks();
  const std::string diaryBook = books["diary"]["id"].get<std::string>();
  const std::string noteBook = books["note"]["id"].get<std::string>();
  saveDiary("2024-03-04", {{"content", "昨天"}});
  saveDiary("2024-03-05", {{"content", "今天"}});
  make({{"kind", "diary"}, {"day_key", "2024-03-01"}, {"book_id", diaryBook}});
  make({{"kind", "note"}, {"title", "笔记"}, {"book_id", noteBook}});
  make({{"kind", "moment"}, {"content", "没有本子的瞬间"}});
  softDelete(idOf(saveDiary("2024-03-02", {{"content", "删掉"}})));

  const Json counts = countByBook();
  EXPECT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[diaryBook], 3);
  EXPECT_EQ(counts[noteBook], 1);
  EXPECT_EQ(listByBook(diaryBook).size(), 3u);
  EXPECT_EQ(listByBook(noteBook).size(), 1u);
}

}  // namespace
}  // namespace heye::records::test
