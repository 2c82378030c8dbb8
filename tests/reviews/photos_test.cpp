// The year's photo wall: which entries' pictures, in which order, and how many.
#include "core/reviews/photos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/records/attachments.h"
#include "core/records/entries.h"
#include "photos/images.h"
#include "reviews/fixture.h"

namespace heye::reviews::test {
namespace {

// Fills a profile with entries and checks which pictures reviewPhotoWall returns for the period
// around a reference time. Pictures with bytes are attached through photo, while rows written
// straight into attachments stand for pictures known only by their record. Results are compared by
// id, through wall or from the returned rows. The clock moves on with each photo call, so the
// order of those calls is the order of the pictures within an entry.
class PhotoWallTest : public ReviewsTest {
 protected:
  // One second passes before each picture, so no two share a creation time and "oldest first" has
  // one answer. The image bytes are made once and reused, since only the ids matter.
  std::string photo(const std::string& entryId) {
    advance(1000);
    static const std::string bytes = testing::makeImage({});
    return records::addImage(entryId, "p.png", bytes)["id"].get<std::string>();
  }
  static std::vector<std::string> wall(int64_t reference) {
    std::vector<std::string> ids;
    for (const Json& p : reviewPhotoWall(reference)) ids.push_back(p["id"].get<std::string>());
    return ids;
  }
};

// The pictures are added as x1, y, x2 but expected as x1, x2, y: entries go by when they occurred,
// and the pictures of one entry stay together. Four more entries each fail one condition: private,
// first minute of the next year, a note, last minute of the year before.
TEST_F(PhotoWallTest, TheYearsDiariesAndMomentsOldestPictureFirstOneEntryTogether) {
  const std::string may = add("diary", at(5, 1), {{"content", "五月"}});
  const std::string lastMinute = add("moment", at(12, 31, 23, 59), {{"content", "跨年"}});
  const std::string x1 = photo(may);
  const std::string y = photo(lastMinute);
  const std::string x2 = photo(may);
  photo(add("diary", at(6, 1), {{"content", "私密"}, {"is_private", 1}}));
  photo(add("diary", at(1, 1, 0, 0, 2025), {{"content", "新年"}}));
  photo(add("note", at(7, 1), {{"title", "笔记"}}));
  photo(add("moment", at(12, 31, 23, 59, 2023), {{"content", "去年"}}));
  // A picture whose bytes never reached this device is left out.
  store::openDatabase()->run(
      "INSERT INTO attachments (id, entry_id, file_name, mime, size, created_at, updated_at, device_id)"
      " VALUES ('elsewhere', ?, 'a.jpg', 'image/jpeg', 1, 0, 0, 'd')",
      Json::array({may}));

  EXPECT_EQ(wall(at(8, 8)), (std::vector<std::string>{x1, x2, y}));
  EXPECT_EQ(reviewPhotoWall(at(8, 8))[0]["entry_id"], may);
  // Seen from the first instant of 2025, only the new year's diary is in the period.
  EXPECT_EQ(wall(at(1, 1, 0, 0, 2025)).size(), 1u);
}

TEST_F(PhotoWallTest, AtMostTwelvePictures) {
  const std::string busy = add("moment", at(4, 4), {{"content", "很多照片"}});
  std::vector<std::string> ids;
  for (int i = 0; i < 13; ++i) ids.push_back(photo(busy));
  // Thirteen pictures are one too many; the newest is the one expected to be missing.
  ids.pop_back();
  EXPECT_EQ(wall(at(4, 4)), ids);
}

// A year with a picture every day shows its whole year, not its first weeks nor its last.
TEST_F(PhotoWallTest, AFullYearIsSpreadOverTheYear) {
  std::vector<std::string> months;
  // Days 1, 4, 7 up to 28 give ten pictures a month, 120 in all, so twelve evenly spread places
  // come to one for each month.
  for (int month = 1; month <= 12; ++month)
    for (int day = 1; day <= 28; day += 3) photo(add("moment", at(month, day), {{"content", "每天一张"}}));
  const Json shown = reviewPhotoWall(at(6, 1));
  ASSERT_EQ(shown.size(), 12u);
  // The month is cut from the entry's day key: "2024-03-04" gives "03".
  for (const Json& p : shown)
    months.push_back(
        records::getEntry(p["entry_id"].get<std::string>())["day_key"].get<std::string>().substr(5, 2));
  EXPECT_EQ(months, (std::vector<std::string>{"01", "02", "03", "04", "05", "06", "07", "08", "09", "10",
                                              "11", "12"}));
}

// Ten thousand pictures, most of them without bytes on this device: the wall still spreads over the year
// and shows only pictures it can draw.
TEST_F(PhotoWallTest, TenThousandPicturesMostlyElsewhere) {
  auto db = store::openDatabase();
  // One transaction holds all 20,000 inserts, which would be slow if each were committed alone.
  db->transaction([&] {
    for (int i = 0; i < 10000; ++i) {
      const std::string id = "e" + std::to_string(i);
      db->run(
          "INSERT INTO entries (id, kind, content, occurred_at, day_key, created_at, updated_at, device_id)"
          " VALUES (?, 'moment', 'x', ?, '2024-01-01', ?, ?, 'd')",
          Json::array({id, at(1, 1) + i * 3000000LL, i, i}));
      db->run(
          "INSERT INTO attachments (id, entry_id, file_name, mime, size, created_at, updated_at, device_id)"
          " VALUES (?, ?, 'a.jpg', 'image/jpeg', 1, ?, ?, 'd')",
          Json::array({"a" + std::to_string(i), id, i, i}));
    }
  });
  std::vector<std::string> here;
  // There are just as many pictures with bytes as the wall has places, so a full wall means that
  // no place was lost to a row without them.
  for (int month = 1; month <= 12; ++month)
    here.push_back(photo(add("diary", at(month, 15), {{"content", "有图"}})));
  const Json shown = reviewPhotoWall(at(6, 1));
  ASSERT_EQ(shown.size(), 12u);
  for (const Json& p : shown) EXPECT_NE(std::find(here.begin(), here.end(), p["id"]), here.end()) << p.dump();
}

// Week and month reviews have a wall of their own period.
TEST_F(PhotoWallTest, OtherPeriodsLookAtTheirOwnDays) {
  // 5 March lies in the week of the 4th to the 10th and 12 March in the next one, but both count
  // for the month.
  const std::string inWeek = photo(add("diary", at(3, 5), {{"content", "周中"}}));
  photo(add("diary", at(3, 12), {{"content", "下一周"}}));
  const Json week = reviewPhotoWall(at(3, 6), "week");
  ASSERT_EQ(week.size(), 1u);
  EXPECT_EQ(week[0]["id"], inWeek);
  EXPECT_EQ(reviewPhotoWall(at(3, 6), "month").size(), 2u);
}

}  // namespace
}  // namespace heye::reviews::test
