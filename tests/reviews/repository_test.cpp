// Saved reviews: one live row per type and period start, updates by id or by period, and parallel first
// saves at a fresh launch.
#include "core/reviews/repository.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "core/reviews/period.h"
#include "core/store/ids.h"
#include "core/store/meta.h"
#include "reviews/fixture.h"

namespace heye::reviews::test {
namespace {

class RepositoryTest : public ReviewsTest {
 protected:
  ReviewInput input(const std::string& type, int64_t reference, const std::string& text) {
    const ReviewPeriod p = reviewPeriod(type, reference);
    ReviewInput in;
    in.type = type;
    in.periodStart = p.start;
    in.periodEnd = p.end;
    in.contentMd = text;
    return in;
  }
  static int64_t liveRows() {
    return store::openDatabase()
        ->select("SELECT COUNT(*) AS n FROM reviews WHERE deleted_at IS NULL")[0]["n"]
        .get<int64_t>();
  }
};

TEST_F(RepositoryTest, SavingAgainUpdatesTheRowOfThePeriod) {
  ReviewInput first = input("week", at(3, 12), "第一稿");
  first.statsJson = R"({"total":1})";
  const Json saved = saveReview(first);
  EXPECT_TRUE(store::isUuidV4(saved["id"].get<std::string>()));
  EXPECT_EQ(saved["type"], "week");
  EXPECT_EQ(saved["period_start"], store::fromLocal(2024, 3, 11));
  EXPECT_EQ(saved["period_end"], store::fromLocal(2024, 3, 17));
  EXPECT_EQ(saved["content_md"], "第一稿");
  EXPECT_EQ(saved["stats_json"], R"({"total":1})");
  EXPECT_EQ(saved["created_at"], now_);
  EXPECT_EQ(saved["device_id"], store::getDeviceId());

  advance(60'000);
  const Json again = saveReview(input("week", at(3, 15), "第二稿"));  // same week, no id, no statistics
  EXPECT_EQ(again["id"], saved["id"]);
  EXPECT_EQ(again["content_md"], "第二稿");
  EXPECT_EQ(again["stats_json"], nullptr);
  EXPECT_EQ(again["created_at"], saved["created_at"]);
  EXPECT_EQ(again["updated_at"], now_);
  EXPECT_EQ(findReview("week", saved["period_start"].get<int64_t>()), again);

  const Json nextWeek = saveReview(input("week", at(3, 19), "下一周"));
  EXPECT_NE(nextWeek["id"], saved["id"]);
  const Json month = saveReview(input("month", at(3, 12), "三月"));  // another type, another row
  EXPECT_NE(month["id"], saved["id"]);
  EXPECT_EQ(liveRows(), 3);
  EXPECT_EQ(findReview("year", saved["period_start"].get<int64_t>()), nullptr);
}

// Another device may have saved the same period (sync brings both rows): the id the panel remembers
// decides which row a save updates, and a lookup answers the most recently updated.
TEST_F(RepositoryTest, ARememberedIdWinsOverTheRowOfThePeriod) {
  const Json mine = saveReview(input("week", at(3, 12), "我的"));
  advance(1000);
  store::openDatabase()->run(
      "INSERT INTO reviews (id, type, period_start, period_end, content_md, stats_json, created_at, "
      "updated_at,"
      " device_id) VALUES ('other', 'week', ?, ?, '别的设备', NULL, ?, ?, 'device-b')",
      Json::array({mine["period_start"], mine["period_end"], now_, now_}));
  EXPECT_EQ(findReview("week", mine["period_start"].get<int64_t>())["id"], "other");

  advance(1000);
  ReviewInput edit = input("week", at(3, 12), "我的第二稿");
  edit.id = mine["id"].get<std::string>();
  EXPECT_EQ(saveReview(edit)["id"], mine["id"]);
  EXPECT_EQ(findReview("week", mine["period_start"].get<int64_t>())["content_md"], "我的第二稿");
  EXPECT_EQ(liveRows(), 2);
}

// A remembered id whose row is gone (deleted by a sync, or never here) must not swallow the text.
TEST_F(RepositoryTest, AnIdWithoutALiveRowStillSavesTheText) {
  const Json saved = saveReview(input("week", at(3, 12), "旧稿"));
  store::openDatabase()->run("UPDATE reviews SET deleted_at = 1 WHERE id = ?", Json::array({saved["id"]}));
  ReviewInput edit = input("week", at(3, 12), "新稿");
  edit.id = saved["id"].get<std::string>();
  const Json row = saveReview(edit);
  EXPECT_NE(row["id"], saved["id"]);
  EXPECT_EQ(row["content_md"], "新稿");
  edit.id = "no-such-review";
  edit.contentMd = "再改";
  EXPECT_EQ(saveReview(edit)["id"], row["id"]);
  EXPECT_EQ(liveRows(), 1);
}

TEST_F(RepositoryTest, AnUnknownTypeIsRefusedBeforeAnythingIsWritten) {
  ReviewInput bad = input("week", at(3, 12), "x");
  bad.type = "day";
  EXPECT_THROW(saveReview(bad), std::invalid_argument);
  EXPECT_EQ(liveRows(), 0);
}

TEST_F(RepositoryTest, ParallelFirstSavesOfAPeriodAtAFreshLaunchMakeOneRow) {
  store::closeDatabase();
  const ReviewInput base = input("month", at(3, 12), "");
  std::vector<std::thread> threads;
  std::vector<std::string> ids(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      ReviewInput in = base;
      in.contentMd = "稿 " + std::to_string(i);
      ids[i] = saveReview(in)["id"].get<std::string>();
    });
  for (auto& t : threads) t.join();
  for (const std::string& id : ids) EXPECT_EQ(id, ids[0]);
  EXPECT_EQ(liveRows(), 1);
}

}  // namespace
}  // namespace heye::reviews::test
