/*
 * Checks the small helpers around the store: day keys and calendar arithmetic, ids, meta values,
 * the key-value store and text measuring. The date, id and text tests compare return values
 * directly. The meta and key-value tests first create a temporary profile, because what they write
 * has to be read back from it. Tests that depend on clock changes fix the time zone at their
 * start, so the machine's own zone does not decide the result.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/store/dates.h"
#include "core/store/ids.h"
#include "core/store/kv.h"
#include "core/store/meta.h"
#include "core/store/paths.h"
#include "core/text/text.h"
#include "support/profile.h"

namespace heye::store {
namespace {

TEST(Dates, DayKeysHeadingsAndClock) {
  const int64_t t = fromLocal(2024, 3, 5, 9, 7);
  EXPECT_EQ(dayKeyOf(t), "2024-03-05");
  EXPECT_EQ(dayHeading("2024-03-05"), "3月5日 周二");
  EXPECT_EQ(clockText(fromLocal(2024, 3, 5, 7, 5)), "07:05");
  EXPECT_EQ(clockText(fromLocal(2024, 3, 5, 23, 59)), "23:59");
  EXPECT_EQ(weekdayName(t), "周二");
  // A key without a day reads as the first of that month.
  EXPECT_EQ(parseDayKey("2024-03"), fromLocal(2024, 3, 1));
  // Fields past their range roll over: 32 January is 1 February, and hour 25 carries it on to
  // 01:00 on 2 February.
  EXPECT_EQ(dayKeyOf(fromLocal(2024, 1, 32, 25, 0)), "2024-02-02");
  EXPECT_EQ(shiftDayKey("2024-12-31", 1), "2025-01-01");
  EXPECT_EQ(shiftDayKey("2024-03-01", -1), "2024-02-29");
}

TEST(Dates, CalendarArithmeticAcrossDaylightSaving) {
  testing::ZoneGuard zone("America/New_York");
  constexpr int64_t hour = 3'600'000;
  // A day runs from local midnight to local midnight, so its length follows the clock: 23 hours
  // when an hour is skipped, 25 when one is repeated.
  const auto spring = dayRange("2024-03-10");
  EXPECT_EQ(spring.to - spring.from, 23 * hour);
  const auto autumn = dayRange("2024-11-03");
  EXPECT_EQ(autumn.to - autumn.from, 25 * hour);
  EXPECT_EQ(dayRange("2024-03-11").to - dayRange("2024-03-11").from, 24 * hour);

  const int64_t nineBefore = fromLocal(2024, 3, 9, 9, 0);
  // Adding days keeps the wall clock, not the elapsed time. Only 47 hours pass between 09:00 on 9
  // March and 09:00 on 11 March, so adding 48 hours would give 10:00.
  const int64_t nineAfter = addDays(nineBefore, 2);
  EXPECT_EQ(clockText(nineAfter), "09:00");
  EXPECT_EQ(dayKeyOf(nineAfter), "2024-03-11");
  EXPECT_EQ(shiftDayKey("2024-03-09", 1), "2024-03-10");
  EXPECT_EQ(shiftDayKey("2024-11-03", 1), "2024-11-04");
  // 23:30 comes 24.5 hours after midnight on this day. Subtracting the clock reading from the
  // instant would land on 01:00 instead of 00:00.
  EXPECT_EQ(startOfDay(fromLocal(2024, 11, 3, 23, 30)), fromLocal(2024, 11, 3));
  // These midnights are 95 hours apart, so dividing by 24 hours and dropping the remainder would
  // give 3 days instead of 4.
  EXPECT_EQ(relativeDayLabel("2024-03-08", "2024-03-12"), "4 天前");
}

TEST(Dates, RelativeDayLabels) {
  const std::string today = "2024-03-12";
  // Near days get words and others a date: three days back is still relative, while seven days
  // back or two days ahead is a date. The year appears when it differs from today's.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2024-03-12", "今天"},           {"2024-03-11", "昨天"},    {"2024-03-13", "明天"},
      {"2024-03-09", "3 天前"},         {"2024-03-05", "3月5日"},  {"2024-03-19", "3月19日"},
      {"2023-12-31", "2023年12月31日"}, {"2024-03-14", "3月14日"},
  };
  for (const auto& [key, label] : cases) EXPECT_EQ(relativeDayLabel(key, today), label) << key;
}

TEST(Dates, Streaks) {
  const std::string today = "2024-03-12";
  // Today may still lack an entry: the count then starts from yesterday. With the newest key two
  // days old, as in the third check, the streak is 0.
  EXPECT_EQ(countStreak({"2024-03-11", "2024-03-10", "2024-03-09"}, today), 3);
  EXPECT_EQ(countStreak({"2024-03-12"}, today), 1);
  EXPECT_EQ(countStreak({"2024-03-10", "2024-03-09"}, today), 0);
  EXPECT_EQ(countStreak({"2024-03-12", "2024-03-11", "2024-03-09"}, today), 2);
  EXPECT_EQ(countStreak({"2024-03-01", "2024-02-29", "2024-02-28"}, "2024-03-01"), 3);
}

TEST(Dates, StreaksAcrossCalendarEdgesAndOddKeys) {
  struct Case {
    std::vector<std::string> keys;
    std::string today;
    int streak;
  };
  // The key lists vary around month and year ends. 28 February is the day before 1 March in 2023
  // but not in 2024, where the 29th lies between them.
  const Case cases[] = {
      {{"2025-01-01", "2024-12-31", "2024-12-30"}, "2025-01-01", 3},
      {{"2023-03-01", "2023-02-28", "2023-02-27"}, "2023-03-01", 3},
      {{"2024-02-29", "2024-02-28"}, "2024-03-01", 2},
      // Days ahead (repeating schedules) neither start nor break a streak.
      {{"2024-03-20", "2024-03-13", "2024-03-12", "2024-03-11"}, "2024-03-12", 2},
      {{"2024-03-20", "2024-03-11", "2024-03-10"}, "2024-03-12", 2},
      // Unsorted and repeated keys count once each.
      {{"2024-03-10", "2024-03-12", "2024-03-11", "2024-03-12"}, "2024-03-12", 3},
      // Keys the store never writes match no day.
      {{"2024-03-12", "2024-3-11", "2024-03-10"}, "2024-03-12", 1},
      {{"", "garbage", "2024-02-30", "2024-03-12"}, "2024-03-12", 1},
      {{}, "2024-03-12", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(countStreak(c.keys, c.today), c.streak) << c.today;
}

TEST(Dates, LongStreakThroughClockChangeNights) {
  // 400 days back from a spring-forward day cross both clock changes of a year and a leap day.
  testing::ZoneGuard zone("America/New_York");
  std::vector<std::string> keys;
  // Keys run from newest to oldest, so index i is the day i days back.
  for (int i = 0; i < 400; ++i) keys.push_back(shiftDayKey("2024-03-10", -i));
  EXPECT_EQ(countStreak(keys, "2024-03-10"), 400);
  EXPECT_EQ(countStreak(keys, "2024-03-11"), 400);
  // Removing index 150 opens a gap 150 days back. Indexes 0 to 149 remain connected to today,
  // which gives 150.
  keys.erase(keys.begin() + 150);
  EXPECT_EQ(countStreak(keys, "2024-03-10"), 150);
}

TEST(Ids, RandomVersionFourUuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = newId();
    EXPECT_TRUE(isUuidV4(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  // The third group must start with 4. Here it starts with 1, while the 8 opening the fourth group
  // is a valid variant.
  EXPECT_FALSE(isUuidV4("00000000-0000-1000-8000-000000000000"));
}

TEST(Meta, JsonFallbacksAndDeviceId) {
  testing::TempProfile profile;
  const Json fallback = {{"a", 1}};
  EXPECT_EQ(getJson("missing", fallback), fallback);
  // An empty value and one that does not parse both give the fallback, just like a missing key.
  setMeta("empty", "");
  EXPECT_EQ(getJson("empty", fallback), fallback);
  setMeta("broken", "{not json");
  EXPECT_EQ(getJson("broken", fallback), fallback);
  setJson("good", Json::parse(R"({"b":[1,2]})"));
  EXPECT_EQ(getJson("good", fallback).dump(), R"({"b":[1,2]})");
  // The raw text is compared as well, which pins the stored form to compact JSON.
  EXPECT_EQ(getMeta("good"), R"({"b":[1,2]})");

  const std::string id = getDeviceId();
  EXPECT_TRUE(isUuidV4(id));
  // The first call stores the id it makes under device_id, and later calls must return that same
  // one.
  EXPECT_EQ(getDeviceId(), id);
  EXPECT_EQ(getMeta("device_id"), id);
}

TEST(KeyValueStore, ValuesSurviveReopenAndUpdateIsAtomic) {
  testing::TempProfile profile;
  auto blobs = openKv("heye-life-blobs", 1);
  // The length is given because the bytes contain a zero, where a plain C string would end after
  // two bytes.
  const std::string bytes("\xff\xd8\x00\x01jpeg", 8);
  blobs->put("blobs", "a/b", bytes);
  EXPECT_FALSE(openKv("heye-life-secret", 1)->get("blobs", "a/b"));  // databases are separate

  usePaths(profilePaths(profile.dir()));  // a new launch on the same profile
  auto reopened = openKv("heye-life-blobs", 1);
  EXPECT_EQ(reopened->get("blobs", "a/b"), bytes);
  reopened->remove("blobs", "a/b");
  EXPECT_FALSE(reopened->get("blobs", "a/b"));

  auto secret = openKv("heye-life-secret", 1);
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  // Sized before the threads start, so each thread writes its own element and the vector never
  // reallocates under them.
  std::vector<std::string> seen(6);
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      seen[i] = *secret->update("kv", "deviceKey", [&](const std::optional<std::string>& current) {
        // An empty result leaves the stored value as it is, and update still returns that value,
        // which the caller dereferences.
        if (current) return std::optional<std::string>();
        ++created;
        return std::optional<std::string>("key-" + std::to_string(i));
      });
    });
  for (auto& t : threads) t.join();
  // Six threads race to create one key. If reading and writing were separate steps, several could
  // find it absent and the count would exceed 1.
  EXPECT_EQ(created.load(), 1);
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
}

// A kv.sqlite written before keeps its values when it is opened, its table moved to the keyed form (in which
// a lookup reads only the value it finds).
TEST(KeyValueStore, AnOlderFileIsMovedToTheKeyedTableWithEveryValue) {
  testing::TempProfile profile;
  const auto file = currentPaths().kvFile();
  // SQLite creates a missing database file but not the directories above it.
  std::filesystem::create_directories(file.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // The keys are cast because SQLite does not treat a text and a blob as equal, even with the same
  // bytes. Plain text keys would not be found by a lookup that binds blobs.
  ASSERT_EQ(
      sqlite3_exec(db,
                   "CREATE TABLE kv_databases (name TEXT PRIMARY KEY, version INTEGER NOT NULL);"
                   "CREATE TABLE kv_values (db TEXT NOT NULL, store TEXT NOT NULL, key TEXT NOT NULL,"
                   " value BLOB NOT NULL, PRIMARY KEY (db, store, key)) WITHOUT ROWID;"
                   // Keys are bound as blobs, as the store has always bound them.
                   "INSERT INTO kv_values VALUES (CAST('heye-life-blobs' AS BLOB), CAST('blobs' AS BLOB),"
                   " CAST('p1' AS BLOB), x'ffd8aa'), (CAST('heye-life-secret' AS BLOB), CAST('kv' AS BLOB),"
                   " CAST('deviceKey' AS BLOB), CAST('k' AS BLOB));",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  // Closed before the store opens the file, so this connection cannot hold it while the table is
  // rebuilt.
  sqlite3_close(db);

  auto blobs = openKv("heye-life-blobs", 1);
  EXPECT_EQ(blobs->get("blobs", "p1"), std::string("\xff\xd8\xaa", 3));
  EXPECT_TRUE(blobs->has("blobs", "p1"));
  EXPECT_FALSE(blobs->has("blobs", "p2"));
  EXPECT_EQ(openKv("heye-life-secret", 1)->get("kv", "deviceKey"), "k");
  blobs->put("blobs", "p1", "new");  // the key stays unique: a put replaces
  EXPECT_EQ(blobs->get("blobs", "p1"), "new");

  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  // sqlite_master keeps the text of the CREATE statement, so the table's new form shows in the
  // absence of WITHOUT ROWID.
  sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE name = 'kv_values'", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))).find("WITHOUT ROWID"),
            std::string::npos);
  sqlite3_finalize(stmt);
  sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM kv_values", -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  // Two rows went in, and the put on p1 replaced one of them, so two must remain.
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 2);
  // Statements are finalized before the close, since sqlite3_close refuses with SQLITE_BUSY while
  // one is open.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST(Text, Utf16LengthsCutsAndSnippets) {
  EXPECT_EQ(text::utf16Length("abc"), 3u);
  EXPECT_EQ(text::utf16Length("日记"), 2u);
  // The emoji lies outside the basic plane and takes a surrogate pair, hence 2. A byte that is not
  // valid UTF-8 counts as 1.
  EXPECT_EQ(text::utf16Length("😀"), 2u);
  EXPECT_EQ(text::utf16Length("\xff"), 1u);
  // A limit of 2 falls inside the emoji's pair, so the whole character is dropped. A limit of 3
  // has room for it.
  EXPECT_EQ(text::utf16Cut("a😀b", 2), "a");
  EXPECT_EQ(text::utf16Cut("a😀b", 3), "a😀");
  EXPECT_EQ(text::snippet(""), "");
  EXPECT_EQ(text::snippet("  第一行\n\n第二行  "), "第一行 第二行");
  // The full-width space and the no-break space count as whitespace too: the first is trimmed, the
  // second becomes a plain space.
  EXPECT_EQ(text::snippet("\xe3\x80\x80全角\xc2\xa0空格"), "全角 空格");
  const std::string sixtyOne = std::string(60, 'x') + "y";
  // The ellipsis comes on top of the limit: 61 characters become 60 plus the mark, while exactly
  // 60 stay untouched.
  EXPECT_EQ(text::snippet(sixtyOne, 60), std::string(60, 'x') + "…");
  EXPECT_EQ(text::snippet(std::string(60, 'x'), 60), std::string(60, 'x'));
  EXPECT_EQ(text::countNonSpace(" 今 天\n好 "), 3u);
}

}  // namespace
}  // namespace heye::store
