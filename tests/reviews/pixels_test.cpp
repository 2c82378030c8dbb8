// The mood squares across years: a day's mean mood, years without moods left out, private records never.
#include "core/reviews/pixels.h"

#include <gtest/gtest.h>

#include "reviews/fixture.h"

namespace heye::reviews::test {
namespace {

using MoodYearsTest = ReviewsTest;

TEST_F(MoodYearsTest, EachDaysMeanNewestYearFirst) {
  add("moment", at(12, 31, 23, 59, 2023), {{"mood", 2}});
  add("moment", at(12, 31, 8, 0, 2023), {{"mood", 3}});
  add("diary", at(1, 1, 0, 0, 2024), {{"content", "x"}, {"mood", 5}});
  add("moment", at(3, 5, 9, 0, 2024), {{"mood", 1}, {"is_private", 1}});
  add("moment", at(3, 5, 10, 0, 2024), {{"content", "no mood"}});
  add("moment", at(6, 1, 12, 0, 2020), {{"mood", 4}});  // outside three years
  EXPECT_EQ(moodYears(at(6, 1), 3), Json::parse(R"([
    {"year": 2024, "days": [{"day": "2024-01-01", "mood": 5}]},
    {"year": 2023, "days": [{"day": "2023-12-31", "mood": 2.5}]}])"));
  EXPECT_EQ(moodYears(at(6, 1, 12, 0, 2022), 1), Json::array());
  EXPECT_THROW(moodYears(at(6, 1), 0), std::invalid_argument);
  EXPECT_THROW(moodYears(at(6, 1), 21), std::invalid_argument);
}

}  // namespace
}  // namespace heye::reviews::test
