/*
 * Takes recurrence rules through parsing, description for users, building from weekday lists, and
 * expansion into timestamps. The larger checks are tables whose rows print their own text or name
 * when they fail. The start-stamp and calendar-walk tests pin the zone to New York before
 * converting any local time, because the expected and the computed timestamps both depend on it.
 * The last test leaves the zone alone and checks only how many results come back.
 */
#include <gtest/gtest.h>

#include "core/schedule/recurrence.h"
#include "core/store/dates.h"
#include "support/profile.h"

namespace heye::schedule {
namespace {

using store::fromLocal;

TEST(ReadRule, ToleratesAnythingAndFallsBackToDefaults) {
  struct Case {
    const char* text;
    const char* freq;
    std::vector<int> byday;
    std::vector<int> bymonthday;
    int64_t interval;
  };
  // Keys are trimmed and matched in any letter case, and so are weekday codes, but the FREQ value
  // must be upper case: "FREQ=weekly" reads as DAILY. List items that do not parse or fall out of
  // range are dropped one by one while the rest keep their written order, so "0,15,32,x, 31 ,1.5"
  // leaves 15 and 31, and " su , mo ,XX" leaves 7 and 1. An interval below 1 or not numeric
  // becomes 1.
  const Case cases[] = {
      {"FREQ=DAILY", "DAILY", {}, {}, 1},
      {"FREQ=YEARLY", "DAILY", {}, {}, 1},
      {"BYDAY=MO", "DAILY", {1}, {}, 1},
      {"FREQ=WEEKLY", "WEEKLY", {}, {}, 1},
      {" freq =WEEKLY;byday= su , mo ,XX", "WEEKLY", {7, 1}, {}, 1},
      {"FREQ=weekly", "DAILY", {}, {}, 1},
      {"FREQ=MONTHLY;BYMONTHDAY=0,15,32,x, 31 ,1.5", "MONTHLY", {}, {15, 31}, 1},
      {"FREQ=DAILY;INTERVAL=3", "DAILY", {}, {}, 3},
      {"FREQ=DAILY;INTERVAL=0", "DAILY", {}, {}, 1},
      {"FREQ=DAILY;INTERVAL=-2", "DAILY", {}, {}, 1},
      {"FREQ=DAILY;INTERVAL=abc", "DAILY", {}, {}, 1},
      {";;=;=x;FREQ=;INTERVAL", "DAILY", {}, {}, 1},
      {"今天天气不错", "DAILY", {}, {}, 1},
      {"\xff\xfe=\xc3;BYDAY=\xe4\xb8", "DAILY", {}, {}, 1},
  };
  for (const auto& c : cases) {
    const auto rule = readRule(c.text);
    // The assertion has to stop the test here, because the lines below dereference the optional.
    ASSERT_TRUE(rule) << c.text;
    EXPECT_EQ(rule->freq, c.freq) << c.text;
    EXPECT_EQ(rule->byday, c.byday) << c.text;
    EXPECT_EQ(rule->bymonthday, c.bymonthday) << c.text;
    EXPECT_EQ(rule->interval, c.interval) << c.text;
    EXPECT_FALSE(rule->dtstart) << c.text;
  }
  // Empty text means "no rule", which differs from nonsense text: nonsense still yields a daily
  // rule.
  EXPECT_FALSE(readRule(""));
}

TEST(ReadRule, StartStampIsLocalWallClock) {
  testing::ZoneGuard zone("America/New_York");
  EXPECT_EQ(readRule("FREQ=DAILY;DTSTART=20240310T093000")->dtstart, fromLocal(2024, 3, 10, 9, 30));
  // The trailing Z is accepted but does not mean UTC; the stamp is still 09:30 on the local clock.
  EXPECT_EQ(readRule("DTSTART=20240310T093000Z")->dtstart, fromLocal(2024, 3, 10, 9, 30));
  // Only the compact form with seconds and a T is read. Any of these stamps leaves the anchor
  // empty without losing the rule itself.
  for (const char* bad : {"DTSTART=2024-03-10T09:30:00", "DTSTART=20240310T0930", "DTSTART=20240310 093000"})
    EXPECT_FALSE(readRule(bad)->dtstart) << bad;
  // Comparing the dumped text also pins the key order and the explicit null for a missing anchor.
  EXPECT_EQ(ruleToJson(*readRule("FREQ=WEEKLY;BYDAY=MO")).dump(),
            R"({"freq":"WEEKLY","byday":[1],"bymonthday":[],"dtstart":null,"interval":1})");
}

TEST(DescribeRule, UserFacingTexts) {
  // The workday phrase depends on the set of days, not their order or number: FR to MO still
  // matches, while five days that include Saturday are listed singly. An interval of 2 also
  // switches to the listed form. A monthly rule without BYMONTHDAY takes its day from DTSTART if
  // there is one, hence 31 for 31 January.
  const std::pair<const char*, const char*> cases[] = {
      {"", "不重复"},
      {"FREQ=DAILY", "每天"},
      {"FREQ=DAILY;INTERVAL=2", "每 2 天"},
      {"FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR", "每个工作日"},
      {"FREQ=WEEKLY;BYDAY=FR,TH,WE,TU,MO", "每个工作日"},
      {"FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,SA", "每周一、二、三、四、六"},
      {"FREQ=WEEKLY;BYDAY=MO,WE", "每周一、三"},
      {"FREQ=WEEKLY;BYDAY=SU", "每周日"},
      {"FREQ=WEEKLY", "每周"},
      {"FREQ=WEEKLY;BYDAY=WE;INTERVAL=2", "每 2 周三"},
      {"FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;INTERVAL=2", "每 2 周一、二、三、四、五"},
      {"FREQ=MONTHLY;BYMONTHDAY=15", "每月 15 号"},
      {"FREQ=MONTHLY;BYMONTHDAY=1,15", "每月 1、15 号"},
      {"FREQ=MONTHLY;DTSTART=20240131T090000", "每月 31 号"},
      {"FREQ=MONTHLY", "每月"},
      {"胡言乱语", "每天"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(describeRule(text), expected) << text;
}

TEST(BuildRule, Texts) {
  EXPECT_EQ(dailyRule(), "FREQ=DAILY");
  EXPECT_EQ(workdayRule(), "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR");
  // Weekdays run from 1 for Monday to 7 for Sunday and are written in the order given, not sorted.
  // Numbers outside that range, such as 0 and 8 below, are left out.
  EXPECT_EQ(weeklyRule({3, 1, 7}), "FREQ=WEEKLY;BYDAY=WE,MO,SU");
  EXPECT_EQ(weeklyRule({0, 2, 8}), "FREQ=WEEKLY;BYDAY=TU");
  EXPECT_EQ(describeRule(workdayRule()), "每个工作日");
}

// Each expected time is a local date at a local clock time in New York, where 2024-03-10 has 23 hours and
// 2024-11-03 has 25.
struct Day {
  int year, month, day, hour, minute;
};

// Converts in the zone active at the time of the call, so a table using it must be built after the
// ZoneGuard.
std::vector<int64_t> times(std::initializer_list<Day> days) {
  std::vector<int64_t> out;
  for (const Day& d : days) out.push_back(fromLocal(d.year, d.month, d.day, d.hour, d.minute));
  return out;
}

TEST(ExpandRule, WalksLocalCalendarDays) {
  testing::ZoneGuard zone("America/New_York");
  struct Case {
    const char* name;
    const char* rule;
    // The window is exact at its start but reaches through the whole last day: a `to` of 12 March
    // 00:00 still admits 12 March 09:00. `fallback` supplies the clock time and the anchor date
    // when the rule has no DTSTART, and is the sole result when there is no rule, even if it lies
    // outside the window.
    Day from, to, fallback;
    std::vector<int64_t> expected;
  };
  // Steps are counted from different origins. Days and weeks count from the anchor: every third
  // day from 1 March gives 4, 7, 10, so a window opening on the 5th starts at the 7th. With an
  // anchor on Wednesday 6 March and every other week, Monday the 4th is too early, the week of the
  // 11th is skipped, and the 18th and 20th follow. Months count from the month of `from` instead.
  const Case cases[] = {
      {"no rule gives the fallback alone",
       "",
       {2024, 3, 1, 0, 0},
       {2024, 3, 2, 0, 0},
       {2024, 5, 5, 8, 0},
       times({{2024, 5, 5, 8, 0}})},
      {"daily over the spring clock change",
       "FREQ=DAILY",
       {2024, 3, 8, 9, 0},
       {2024, 3, 12, 0, 0},
       {2024, 3, 8, 9, 0},
       times({{2024, 3, 8, 9, 0},
              {2024, 3, 9, 9, 0},
              {2024, 3, 10, 9, 0},
              {2024, 3, 11, 9, 0},
              {2024, 3, 12, 9, 0}})},
      {"daily over the autumn clock change at 00:30",
       "FREQ=DAILY",
       {2024, 11, 2, 0, 0},
       {2024, 11, 4, 0, 0},
       {2024, 11, 1, 0, 30},
       times({{2024, 11, 2, 0, 30}, {2024, 11, 3, 0, 30}, {2024, 11, 4, 0, 30}})},
      {"a time earlier than from on from's day does not count",
       "FREQ=DAILY",
       {2024, 3, 8, 9, 30},
       {2024, 3, 9, 0, 0},
       {2024, 3, 1, 9, 0},
       times({{2024, 3, 9, 9, 0}})},
      {"nothing before the anchor",
       "FREQ=DAILY;DTSTART=20240306T070000",
       {2024, 3, 1, 0, 0},
       {2024, 3, 7, 0, 0},
       {2024, 1, 1, 9, 0},
       times({{2024, 3, 6, 7, 0}, {2024, 3, 7, 7, 0}})},
      {"every third day anchored on the 1st",
       "FREQ=DAILY;INTERVAL=3;DTSTART=20240301T080000",
       {2024, 3, 5, 0, 0},
       {2024, 3, 16, 0, 0},
       {2024, 3, 5, 0, 0},
       times({{2024, 3, 7, 8, 0}, {2024, 3, 10, 8, 0}, {2024, 3, 13, 8, 0}, {2024, 3, 16, 8, 0}})},
      {"every third day, window starting on an aligned day",
       "FREQ=DAILY;INTERVAL=3;DTSTART=20240301T080000",
       {2024, 3, 4, 0, 0},
       {2024, 3, 8, 0, 0},
       {2024, 3, 5, 0, 0},
       times({{2024, 3, 4, 8, 0}, {2024, 3, 7, 8, 0}})},
      {"workdays starting on a Saturday",
       "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR",
       {2024, 3, 9, 9, 0},
       {2024, 3, 13, 0, 0},
       {2024, 3, 9, 9, 0},
       times({{2024, 3, 11, 9, 0}, {2024, 3, 12, 9, 0}, {2024, 3, 13, 9, 0}})},
      {"weekly without days takes the anchor's weekday",
       "FREQ=WEEKLY",
       {2024, 3, 5, 10, 0},
       {2024, 3, 20, 0, 0},
       {2024, 3, 5, 10, 0},
       times({{2024, 3, 5, 10, 0}, {2024, 3, 12, 10, 0}, {2024, 3, 19, 10, 0}})},
      {"every other week counts weeks from the anchor's",
       "FREQ=WEEKLY;BYDAY=MO,WE;INTERVAL=2;DTSTART=20240306T080000",
       {2024, 3, 1, 0, 0},
       {2024, 3, 27, 0, 0},
       {2024, 3, 6, 8, 0},
       times({{2024, 3, 6, 8, 0}, {2024, 3, 18, 8, 0}, {2024, 3, 20, 8, 0}})},
      {"weekdays without FREQ are ignored",
       "BYDAY=MO",
       {2024, 3, 5, 10, 0},
       {2024, 3, 7, 0, 0},
       {2024, 3, 5, 10, 0},
       times({{2024, 3, 5, 10, 0}, {2024, 3, 6, 10, 0}, {2024, 3, 7, 10, 0}})},
      {"day 31 skips shorter months",
       "FREQ=MONTHLY;BYMONTHDAY=31",
       {2024, 1, 31, 9, 0},
       {2024, 7, 31, 0, 0},
       {2024, 1, 31, 9, 0},
       times({{2024, 1, 31, 9, 0}, {2024, 3, 31, 9, 0}, {2024, 5, 31, 9, 0}, {2024, 7, 31, 9, 0}})},
      {"monthly on the anchor's day",
       "FREQ=MONTHLY",
       {2024, 1, 30, 9, 0},
       {2024, 4, 1, 0, 0},
       {2024, 1, 30, 9, 0},
       times({{2024, 1, 30, 9, 0}, {2024, 3, 30, 9, 0}})},
      {"monthly days in the listed order, each once",
       "FREQ=MONTHLY;BYMONTHDAY=20,5,20",
       {2024, 3, 1, 0, 0},
       {2024, 4, 30, 0, 0},
       {2024, 3, 1, 12, 0},
       times({{2024, 3, 20, 12, 0}, {2024, 3, 5, 12, 0}, {2024, 4, 20, 12, 0}, {2024, 4, 5, 12, 0}})},
      {"every second month counts from from's month",
       "FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=1",
       {2024, 2, 1, 0, 0},
       {2024, 7, 1, 0, 0},
       {2024, 1, 1, 6, 0},
       times({{2024, 2, 1, 6, 0}, {2024, 4, 1, 6, 0}, {2024, 6, 1, 6, 0}})},
  };
  for (const auto& c : cases) {
    const auto got = expandRule(
        c.rule, fromLocal(c.from.year, c.from.month, c.from.day, c.from.hour, c.from.minute),
        fromLocal(c.to.year, c.to.month, c.to.day, c.to.hour, c.to.minute),
        fromLocal(c.fallback.year, c.fallback.month, c.fallback.day, c.fallback.hour, c.fallback.minute));
    // The comparison is order-sensitive, so it also shows that monthly days come out as listed, 20
    // before 5, rather than sorted by time.
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(ExpandRule, AbsurdWindowsStayBounded) {
  const int64_t from = fromLocal(1970, 2, 2);
  const int64_t to = fromLocal(9999, 12, 31);
  // The window holds close to three million days, so the cap on results is what ends this
  // expansion.
  EXPECT_EQ(expandRule("FREQ=DAILY", from, to, from).size(), kMaxExpansion);
  // Stepping 12 months from February 1970 lands on February each time, which never has a 31st. The
  // result cap cannot end this search, since nothing is ever found.
  EXPECT_TRUE(
      expandRule("FREQ=MONTHLY;BYMONTHDAY=31;INTERVAL=12;DTSTART=20240201T000000", from, to, from).empty());
  // A window that ends before it starts gives an empty list, not an error.
  EXPECT_TRUE(expandRule("FREQ=DAILY", to, from, from).empty());
}

}  // namespace
}  // namespace heye::schedule
