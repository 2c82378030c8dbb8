#include "core/schedule/capture_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/api/command_table.h"
#include "core/store/dates.h"
#include "support/profile.h"

namespace heye::schedule {
namespace {

// Wednesday 17 December 2025, 16:20 local.
int64_t referenceTime() {
  return store::fromLocal(2025, 12, 17, 16, 20);
}

std::string localText(int64_t instant) {
  const store::LocalTime t = store::toLocal(instant);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour,
                t.minute, t.second, t.millisecond);
  return buf;
}

struct Wall {
  int year, month, day, hour, minute;
  int64_t at() const { return store::fromLocal(year, month, day, hour, minute); }
};

struct Case {
  std::string phrase;
  std::string title;
  std::string start;  // local "YYYY-MM-DD HH:MM:SS.mmm"
  std::string end;    // same, or "" for none
  std::string rrule;  // "" for none
  bool assumedTime;
  std::vector<std::string> matched;
  double confidence;
};

const char* const kUntitled = "未命名日程";

const std::vector<Case>& phraseCases() {
  static const std::vector<Case> cases = {
      // Worked examples at the reference time.
      {"明天下午3点开会", "开会", "2025-12-18 15:00:00.000", "", "", false, {"明天", "下午", "3点"}, 1.0},
      {"明天下午三点和张总开会一小时",
       "和张总开会",
       "2025-12-18 15:00:00.000",
       "2025-12-18 16:00:00.000",
       "",
       false,
       {"明天", "下午", "三点", "一小时"},
       1.0},
      {"每周一 9:00 晨会",
       "晨会",
       "2025-12-22 09:00:00.000",
       "",
       "FREQ=WEEKLY;BYDAY=MO;DTSTART=20251222T090000",
       false,
       {"每周一", "9:00"},
       1.0},
      {"后天中午和张总吃饭", "和张总吃饭", "2025-12-19 12:00:00.000", "", "", true, {"后天", "中午"}, 0.8},
      // A stated duration holds for a repeating schedule too.
      {"每周三下午3点开会1小时",
       "开会",
       "2025-12-17 15:00:00.000",
       "2025-12-17 16:00:00.000",
       "FREQ=WEEKLY;BYDAY=WE;DTSTART=20251217T150000",
       false,
       {"每周三", "下午", "3点", "1小时"},
       1.0},
      {"每周三下午3点到5点 例会",
       "例会",
       "2025-12-17 15:00:00.000",
       "2025-12-17 17:00:00.000",
       "FREQ=WEEKLY;BYDAY=WE;DTSTART=20251217T150000",
       false,
       {"每周三", "下午", "3点", "到5点 "},
       1.0},
      {"工作日早上8点站会",
       "站会",
       "2025-12-18 08:00:00.000",
       "",
       "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;X-HOLIDAYS=CN;DTSTART=20251218T080000",
       false,
       {"工作日", "早上", "8点"},
       0.75},
      {"3点开会", "开会", "2025-12-18 03:00:00.000", "", "", false, {"3点"}, 0.75},
      {"下午开会", "开会", "2025-12-17 15:00:00.000", "", "", true, {"下午"}, 0.55},
      {"开会", "开会", "2025-12-17 17:00:00.000", "", "", true, {}, 0.55},
      {"2小时后开会", "开会", "2025-12-17 18:20:00.000", "", "", false, {"2小时后"}, 0.75},
      // Half an hour from now, like 20分钟后.
      {"半小时后喝水", "喝水", "2025-12-17 16:50:00.000", "", "", false, {"半小时后"}, 0.75},
      {"下午3点半到5点",
       kUntitled,
       "2025-12-18 15:30:00.000",
       "2025-12-18 17:00:00.000",
       "",
       false,
       {"下午", "3点半", "到5点 "},
       0.65},
      {"3点到3点半",
       kUntitled,
       "2025-12-18 03:00:00.000",
       "2025-12-18 03:30:00.000",
       "",
       false,
       {"3点", "到3点半"},
       0.65},
      {"明天上午10点到12点",
       kUntitled,
       "2025-12-18 10:00:00.000",
       "2025-12-18 12:00:00.000",
       "",
       false,
       {"明天", "上午", "10点", "到12点 "},
       0.9},
      {"周三", kUntitled, "2025-12-17 09:00:00.000", "", "", true, {"周三"}, 0.7},
      {"下周三", kUntitled, "2025-12-24 09:00:00.000", "", "", true, {"下周三"}, 0.7},
      {"这周一", kUntitled, "2025-12-15 09:00:00.000", "", "", true, {"这周一"}, 0.7},
      {"下下周五", kUntitled, "2026-01-02 09:00:00.000", "", "", true, {"下下周五"}, 0.7},
      {"周日", kUntitled, "2025-12-21 09:00:00.000", "", "", true, {"周日"}, 0.7},
      {"1月5日体检", "体检", "2026-01-05 09:00:00.000", "", "", true, {"1月5日"}, 0.8},
      {"6月30日", kUntitled, "2025-06-30 09:00:00.000", "", "", true, {"6月30日"}, 0.7},
      {"12/25聚餐", "聚餐", "2025-12-25 09:00:00.000", "", "", true, {"12/25"}, 0.8},
      // The first occurrence is the next 15th, at the hour of a named date.
      {"每月15号交房租",
       "交房租",
       "2026-01-15 09:00:00.000",
       "",
       "FREQ=MONTHLY;BYMONTHDAY=15;DTSTART=20260115T090000",
       true,
       {"每月15号"},
       0.8},
      {"清晨4点起床", "起床", "2025-12-18 04:00:00.000", "", "", false, {"清晨", "4点"}, 0.75},
      {"十二点", kUntitled, "2025-12-18 12:00:00.000", "", "", false, {"十二点"}, 0.65},
      {"二十三点", kUntitled, "2025-12-17 23:00:00.000", "", "", false, {"二十三点"}, 0.65},
      // A clock time at the end keeps the blank after it when a minute part follows.
      {"十点一刻", kUntitled, "2025-12-18 10:15:00.000", "", "", false, {"十点一刻 "}, 0.65},
      {"", kUntitled, "2025-12-17 17:00:00.000", "", "", true, {}, 0.45},

      // White space only, JavaScript's \s set included (ideographic and no-break space).
      {"\u3000 \u00a0\t", kUntitled, "2025-12-17 17:00:00.000", "", "", true, {}, 0.45},
      // Full-width colon; the blank inside the phrase separates the title.
      {"晚上8：05 散步", "散步", "2025-12-17 20:05:00.000", "", "", false, {"晚上", "8：05"}, 0.75},
      // A two-digit hour pressed against more digits: the leftmost place where the pattern fits wins.
      {"编号123点名", "编号1 名", "2025-12-17 23:00:00.000", "", "", false, {"23点"}, 0.75},
      // Calendar roll-over: day 32, hour 25, minute 75, and 2月30日 (past, so next year's 2 March).
      {"12月32日", kUntitled, "2026-01-01 09:00:00.000", "", "", true, {"12月32日"}, 0.7},
      {"2月30日", kUntitled, "2026-03-02 09:00:00.000", "", "", true, {"2月30日"}, 0.7},
      {"明天25点", kUntitled, "2025-12-19 01:00:00.000", "", "", false, {"明天", "25点"}, 0.9},
      {"明天3点75分", kUntitled, "2025-12-18 04:15:00.000", "", "", false, {"明天", "3点75分"}, 0.9},
      // A range that ends before it starts ends the next day.
      {"10点到2点",
       kUntitled,
       "2025-12-18 10:00:00.000",
       "2025-12-19 02:00:00.000",
       "",
       false,
       {"10点", "到2点 "},
       0.65},
      {"凌晨12点", kUntitled, "2025-12-18 00:00:00.000", "", "", false, {"凌晨", "12点"}, 0.65},
      // Alternatives are tried in the order written: 工作日每天 is the workday rule, not a daily one.
      {"工作日每天跑步",
       "跑步",
       "2025-12-17 17:00:00.000",
       "",
       "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;X-HOLIDAYS=CN;DTSTART=20251217T170000",
       true,
       {"工作日每天"},
       0.55},
      {"每天早上7点跑步",
       "跑步",
       "2025-12-18 07:00:00.000",
       "",
       "FREQ=DAILY;DTSTART=20251218T070000",
       false,
       {"每天", "早上", "7点"},
       0.75},
      // Duration units in any letter case, with a decimal fraction.
      {"开会 1.5H", "开会", "2025-12-17 17:00:00.000", "2025-12-17 18:30:00.000", "", true, {"1.5H"}, 0.55},
      {"跑步20Min", "跑步", "2025-12-17 17:00:00.000", "2025-12-17 17:20:00.000", "", true, {"20Min"}, 0.55},
      // A duration too long for any calendar gives no end.
      {"闭关99999999999999999999小时",
       "闭关",
       "2025-12-17 17:00:00.000",
       "",
       "",
       true,
       {"99999999999999999999小时"},
       0.55},
      // Invalid UTF-8 reads as U+FFFD and does not stop the patterns around it.
      {"明天\xff下午3点开会\xc3",
       "\xEF\xBF\xBD 开会\xEF\xBF\xBD",
       "2025-12-18 15:00:00.000",
       "",
       "",
       false,
       {"明天", "下午", "3点"},
       1.0},
  };
  return cases;
}

// Forms people write beyond the worked examples, at the same reference time.
const std::vector<Case>& everydayCases() {
  static const std::vector<Case> cases = {
      // A day word fused with a period of the day reads as the two written apart.
      {"今晚8点吃饭", "吃饭", "2025-12-17 20:00:00.000", "", "", false, {"今晚", "8点"}, 1.0},
      {"明早开会", "开会", "2025-12-18 08:00:00.000", "", "", true, {"明早"}, 0.8},
      {"今夜十一点看球", "看球", "2025-12-17 23:00:00.000", "", "", false, {"今夜", "十一点"}, 1.0},
      {"明晨", kUntitled, "2025-12-18 08:00:00.000", "", "", true, {"明晨"}, 0.7},
      {"昨晚上9点", kUntitled, "2025-12-16 21:00:00.000", "", "", false, {"昨晚上", "9点"}, 0.9},
      {"明晚7点半到9点 聚餐",
       "聚餐",
       "2025-12-18 19:30:00.000",
       "2025-12-18 21:00:00.000",
       "",
       false,
       {"明晚", "7点半", "到9点 "},
       1.0},
      // Offsets in days, weeks and months name a date; in hours and minutes an instant.
      {"三天后交报告", "交报告", "2025-12-20 09:00:00.000", "", "", true, {"三天后"}, 0.8},
      {"2周后 复查", "复查", "2025-12-31 09:00:00.000", "", "", true, {"2周后"}, 0.8},
      {"3个月后下午两点体检",
       "体检",
       "2026-03-17 14:00:00.000",
       "",
       "",
       false,
       {"3个月后", "下午", "两点"},
       1.0},
      {"一个半月后", kUntitled, "2026-02-01 09:00:00.000", "", "", true, {"一个半月后"}, 0.7},
      {"半个月后", kUntitled, "2026-01-01 09:00:00.000", "", "", true, {"半个月后"}, 0.7},
      {"99个月后", kUntitled, "2034-03-17 09:00:00.000", "", "", true, {"99个月后"}, 0.7},
      {"两个半小时后出发", "出发", "2025-12-17 18:50:00.000", "", "", false, {"两个半小时后"}, 0.75},
      {"一个半小时后", kUntitled, "2025-12-17 17:50:00.000", "", "", false, {"一个半小时后"}, 0.65},
      {"下下周三 评审", "评审", "2025-12-31 09:00:00.000", "", "", true, {"下下周三"}, 0.8},
      {"下下个月", kUntitled, "2026-02-17 09:00:00.000", "", "", true, {"下下个月"}, 0.7},
      // Month edges: this month's, or next month's once this month's has passed.
      {"月底前交房租", "交房租", "2025-12-31 09:00:00.000", "", "", true, {"月底前"}, 0.8},
      {"月初 对账", "对账", "2026-01-01 09:00:00.000", "", "", true, {"月初"}, 0.8},
      {"月中", kUntitled, "2026-01-15 09:00:00.000", "", "", true, {"月中"}, 0.7},
      {"下个月初交材料", "交材料", "2026-01-01 09:00:00.000", "", "", true, {"下个月初"}, 0.8},
      {"下月底", kUntitled, "2026-01-31 09:00:00.000", "", "", true, {"下月底"}, 0.7},
      {"这个月底", kUntitled, "2025-12-31 09:00:00.000", "", "", true, {"这个月底"}, 0.7},
      {"年底前", kUntitled, "2025-12-31 09:00:00.000", "", "", true, {"年底前"}, 0.7},
      // Weekly lists and spans start on the first listed day from today on.
      {"每周一三五 健身 7点",
       "健身",
       "2025-12-17 07:00:00.000",
       "",
       "FREQ=WEEKLY;BYDAY=MO,WE,FR;DTSTART=20251217T070000",
       false,
       {"每周一三五", "7点"},
       1.0},
      {"每周二、四 游泳",
       "游泳",
       "2025-12-18 09:00:00.000",
       "",
       "FREQ=WEEKLY;BYDAY=TU,TH;DTSTART=20251218T090000",
       true,
       {"每周二、四"},
       0.8},
      {"每周一到周五 早上9点 打卡",
       "打卡",
       "2025-12-17 09:00:00.000",
       "",
       "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;DTSTART=20251217T090000",
       false,
       {"每周一到周五", "早上", "9点"},
       1.0},
      {"周六至周一 值班",
       "值班",
       "2025-12-20 09:00:00.000",
       "",
       "FREQ=WEEKLY;BYDAY=MO,SA,SU;DTSTART=20251220T090000",
       true,
       {"周六至周一"},
       0.8},
      {"每两周三下午4点 周会",
       "周会",
       "2025-12-17 16:00:00.000",
       "",
       "FREQ=WEEKLY;BYDAY=WE;INTERVAL=2;DTSTART=20251217T160000",
       false,
       {"每两周三", "下午", "4点"},
       1.0},
      {"每个星期一 例会",
       "例会",
       "2025-12-22 09:00:00.000",
       "",
       "FREQ=WEEKLY;BYDAY=MO;DTSTART=20251222T090000",
       true,
       {"每个星期一"},
       0.8},
      // A weekday character with a clock unit after it is the hour.
      {"每周五六点 跑步",
       "跑步",
       "2025-12-19 06:00:00.000",
       "",
       "FREQ=WEEKLY;BYDAY=FR;DTSTART=20251219T060000",
       false,
       {"每周五", "六点"},
       1.0},
      // Ranges: the end's own period, midnight, dashes and full-width tildes.
      {"晚上11点到凌晨1点",
       kUntitled,
       "2025-12-17 23:00:00.000",
       "2025-12-18 01:00:00.000",
       "",
       false,
       {"晚上", "11点", "到凌晨1点 "},
       0.65},
      {"晚上11点到1点",
       kUntitled,
       "2025-12-17 23:00:00.000",
       "2025-12-18 01:00:00.000",
       "",
       false,
       {"晚上", "11点", "到1点 "},
       0.65},
      {"9:00-10:30 面试",
       "面试",
       "2025-12-18 09:00:00.000",
       "2025-12-18 10:30:00.000",
       "",
       false,
       {"9:00", "-10:30"},
       0.75},
      {"十点到十二点半",
       kUntitled,
       "2025-12-18 10:00:00.000",
       "2025-12-18 12:30:00.000",
       "",
       false,
       {"十点", "到十二点半"},
       0.65},
      {"下午3点—5点 复盘",
       "复盘",
       "2025-12-18 15:00:00.000",
       "2025-12-18 17:00:00.000",
       "",
       false,
       {"下午", "3点", "—5点 "},
       0.75},
      {"下午3点～5点一刻",
       kUntitled,
       "2025-12-18 15:00:00.000",
       "2025-12-18 17:15:00.000",
       "",
       false,
       {"下午", "3点", "～5点一刻"},
       0.65},
      // A dash without a clock after it is no range, and separators alone are text.
      {"明天和2-3个人开会", "和2-3个人开会", "2025-12-18 09:00:00.000", "", "", true, {"明天"}, 0.8},
      {"明天10点到到到到", "到到到到", "2025-12-18 10:00:00.000", "", "", false, {"明天", "10点"}, 1.0},
      // Durations with halves and mixed units.
      {"开会两个半小时",
       "开会",
       "2025-12-17 17:00:00.000",
       "2025-12-17 19:30:00.000",
       "",
       true,
       {"两个半小时"},
       0.55},
      {"培训1小时30分钟",
       "培训",
       "2025-12-17 17:00:00.000",
       "2025-12-17 18:30:00.000",
       "",
       true,
       {"1小时30分钟"},
       0.55},
      {"一小时二十分 散步",
       "散步",
       "2025-12-17 17:00:00.000",
       "2025-12-17 18:20:00.000",
       "",
       true,
       {"一小时二十分"},
       0.55},
      {"三小时半",
       kUntitled,
       "2025-12-17 17:00:00.000",
       "2025-12-17 20:30:00.000",
       "",
       true,
       {"三小时半"},
       0.45},
  };
  return cases;
}

void checkCases(const std::vector<Case>& cases) {
  const int64_t now = referenceTime();
  for (const Case& c : cases) {
    SCOPED_TRACE("phrase: " + c.phrase);
    const ParsedSchedule p = parseSchedulePhrase(c.phrase, now);
    EXPECT_EQ(p.title, c.title);
    EXPECT_EQ(localText(p.start), c.start);
    EXPECT_EQ(p.end ? localText(*p.end) : "", c.end);
    EXPECT_EQ(p.rrule.value_or(""), c.rrule);
    EXPECT_FALSE(p.allDay);
    EXPECT_EQ(p.assumedTime, c.assumedTime);
    EXPECT_EQ(p.matched, c.matched);
    EXPECT_DOUBLE_EQ(p.confidence, c.confidence);
  }
}

TEST(CaptureParser, PhrasesInShanghai) {
  heye::testing::ZoneGuard zone("Asia/Shanghai");
  checkCases(phraseCases());
  checkCases(everydayCases());
}

TEST(CaptureParser, PhrasesInNewYork) {
  heye::testing::ZoneGuard zone("America/New_York");
  checkCases(phraseCases());
  checkCases(everydayCases());
}

TEST(CaptureParser, OffsetKeepsTheReferenceMilliseconds) {
  const int64_t now = referenceTime() + 12'345;
  EXPECT_EQ(parseSchedulePhrase("20分钟后喝水", now).start, now + 20 * 60'000);
  EXPECT_EQ(parseSchedulePhrase("3个小时之后", now).start, now + 3 * 3'600'000);
}

TEST(CaptureParser, DefaultHourStaysWithinTheDay) {
  struct {
    int hour, minute;
    const char* start;
  } const rows[] = {{6, 10, "2025-12-17 08:00:00.000"}, {23, 30, "2025-12-17 23:00:00.000"}};
  for (const auto& row : rows) {
    EXPECT_EQ(
        localText(parseSchedulePhrase("开会", store::fromLocal(2025, 12, 17, row.hour, row.minute)).start),
        row.start);
  }
}

// Moving to the next day goes by calendar days: the night that daylight saving starts is 23 hours long.
TEST(CaptureParser, NextDayAcrossDaylightSaving) {
  heye::testing::ZoneGuard zone("America/New_York");
  const int64_t now = store::fromLocal(2026, 3, 7, 16, 20);  // Saturday before the clocks go forward
  struct {
    const char* phrase;
    const char* start;
    const char* end;
  } const rows[] = {
      {"3点开会", "2026-03-08 03:00:00.000", ""},
      {"晚上11点到下午1点", "2026-03-07 23:00:00.000", "2026-03-08 13:00:00.000"},
      {"明天上午10点到12点", "2026-03-08 10:00:00.000", "2026-03-08 12:00:00.000"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.phrase);
    const ParsedSchedule p = parseSchedulePhrase(row.phrase, now);
    EXPECT_EQ(localText(p.start), row.start);
    EXPECT_EQ(p.end ? localText(*p.end) : "", row.end);
  }
}

// The hour the clocks repeat (or skip) gives one instant for one phrase, whatever was parsed before it.
TEST(CaptureParser, ChangedClockHoursGiveOneAnswer) {
  struct {
    const char* zone;
    Wall now;  // the evening before the change
    const char* phrase;
    int64_t start;
  } const rows[] = {
      {"America/New_York", {2024, 11, 2, 18, 0}, "明天凌晨1点半开会", 1730611800000},  // 01:30 daylight time
      {"America/New_York", {2024, 3, 9, 18, 0}, "明天凌晨2点半开会", 1710055800000},   // shown as 03:30
      {"Europe/London", {2024, 10, 26, 18, 0}, "明天凌晨1点半开会", 1729989000000},    // 01:30 summer time
      {"Europe/London", {2024, 3, 30, 18, 0}, "明天凌晨1点半开会", 1711848600000},     // shown as 02:30
  };
  for (const auto& row : rows) {
    heye::testing::ZoneGuard zone(row.zone);
    SCOPED_TRACE(std::string(row.zone) + " " + row.phrase);
    const int64_t now = row.now.at();
    for (const char* before : {"7月1日中午12点吃饭", "12月1日中午12点吃饭", "7月1日中午12点吃饭"}) {
      parseSchedulePhrase(before, now);
      EXPECT_EQ(parseSchedulePhrase(row.phrase, now).start, row.start);
    }
  }
}

// Long runs must not make matching blow up: the parser runs on every keystroke.
TEST(CaptureParser, LongInputsReturn) {
  const std::string digits(10'000, '7');
  std::string emoji;
  for (int i = 0; i < 5'000; ++i) emoji += "😀";
  const std::string inputs[] = {
      digits,
      digits + "小时",
      "1" + std::string(10'000, ' ') + "x",
      std::string(5'000, '1') + std::string(5'000, ' ') + "个",
      emoji,
      std::string(10'000, '\xff'),
  };
  for (const std::string& input : inputs) {
    const ParsedSchedule p = parseSchedulePhrase(input, referenceTime());
    EXPECT_GT(p.start, 0);
    EXPECT_FALSE(p.title.empty());
  }
}

// Whatever is typed, the answer is a schedule inside the calendar, quickly.
TEST(CaptureParser, OddInputsStayBounded) {
  std::string weekly;
  for (int i = 0; i < 10'000; ++i) weekly += "每周一三五";
  const int64_t now = referenceTime();
  {
    const ParsedSchedule p = parseSchedulePhrase(weekly, now);
    // The rule comes from the first; the next one's 周一 reads as a date, as it would alone.
    EXPECT_EQ(p.rrule.value_or(""), "FREQ=WEEKLY;BYDAY=MO,WE,FR;DTSTART=20251222T090000");
    EXPECT_EQ(p.matched, (std::vector<std::string>{"每周一三五", "周一"}));
  }
  // Offsets from a reference time at the calendar's far edge stay inside it.
  const int64_t edge = kMaxInstantMs - 3'600'000;
  for (const char* phrase :
       {"99个月后", "99周后", "九十九天后", "99小时后", "晚上11点到1点", "12月31日23点到1点"}) {
    SCOPED_TRACE(phrase);
    const ParsedSchedule p = parseSchedulePhrase(phrase, edge);
    EXPECT_LE(p.start, kMaxInstantMs);
    if (p.end) {
      EXPECT_LE(*p.end, kMaxInstantMs);
      EXPECT_GE(*p.end, p.start);
    }
  }
  // A range whose end is before its start ends the next day.
  const ParsedSchedule back = parseSchedulePhrase("明天下午5点到下午3点", now);
  EXPECT_EQ(localText(*back.end), "2025-12-19 15:00:00.000");
}

// The form highlights what was read where it stands in the phrase (UTF-16 offsets), and a quoted part is
// never read, closed or not.
TEST(CaptureParser, PiecesStandWhereTheyWereTyped) {
  const int64_t now = referenceTime();
  struct Piece {
    const char* kind;
    const char* text;
    int from, to;
  };
  struct {
    const char* phrase;
    const char* title;
    std::vector<Piece> pieces;
  } const rows[] = {
      {"明天下午三点和张总开会一小时",
       "和张总开会",
       {{"date", "明天", 0, 2},
        {"time", "下午", 2, 4},
        {"time", "三点", 4, 6},
        {"duration", "一小时", 11, 14}}},
      {"😀 明天 9:00 开会", "😀 开会", {{"date", "明天", 3, 5}, {"time", "9:00", 6, 10}}},
      {"「明天」交 周三上午", "明天交", {{"date", "周三", 6, 8}, {"time", "上午", 8, 10}}},
      {"读「明天的书」下午3点", "读明天的书", {{"time", "下午", 7, 9}, {"time", "3点", 9, 11}}},
      {"周三开会「没关上的 明天", "开会没关上的 明天", {{"date", "周三", 0, 2}}},
      {"明天上午10点看牙医 提前半小时提醒我",
       "看牙医",
       {{"reminder", "提前半小时提醒我", 11, 19},
        {"date", "明天", 0, 2},
        {"time", "上午", 2, 4},
        {"time", "10点", 4, 7}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.phrase);
    const ParsedSchedule p = parseSchedulePhrase(row.phrase, now);
    EXPECT_EQ(p.title, row.title);
    ASSERT_EQ(p.pieces.size(), row.pieces.size());
    for (size_t i = 0; i < row.pieces.size(); ++i) {
      EXPECT_EQ(p.pieces[i].kind, row.pieces[i].kind) << i;
      EXPECT_EQ(p.pieces[i].text, row.pieces[i].text) << i;
      EXPECT_EQ(p.pieces[i].from, row.pieces[i].from) << i;
      EXPECT_EQ(p.pieces[i].to, row.pieces[i].to) << i;
    }
  }
}

// Month days a month cannot have are refused with a hint; 31 falls back to each month's last day.
TEST(CaptureParser, MonthDaysOutsideTheMonthAreExplained) {
  const int64_t now = referenceTime();
  struct {
    const char* phrase;
    const char* rule;  // "" for none
    bool refused;
    bool hinted;
  } const rows[] = {
      {"每月0号交费", "", true, true},
      {"每月32号", "", true, true},
      {"每月31号发工资", "FREQ=MONTHLY;BYMONTHDAY=-1;DTSTART=20251231T090000", false, true},
      {"每月30号", "FREQ=MONTHLY;BYMONTHDAY=30;DTSTART=20251230T090000", false, true},
      {"每月15号", "FREQ=MONTHLY;BYMONTHDAY=15;DTSTART=20260115T090000", false, false},
      {"每个月最后一天对账", "FREQ=MONTHLY;BYMONTHDAY=-1;DTSTART=20251231T090000", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.phrase);
    const ParsedSchedule p = parseSchedulePhrase(row.phrase, now);
    EXPECT_EQ(p.rrule.value_or(""), row.rule);
    EXPECT_EQ(p.refused, row.refused);
    EXPECT_EQ(p.hint.has_value(), row.hinted);
  }
}

// Bad input still gives a draft, nothing of it is lost from the title, and nothing is recognised in it.
TEST(CaptureParser, BadInputKeepsItsText) {
  const int64_t now = referenceTime();
  const std::string longText(10'000, 'a');
  for (const std::string& phrase :
       {longText, std::string("1234567890"), std::string("，。！？……——"), std::string("「「「」")}) {
    const ParsedSchedule p = parseSchedulePhrase(phrase, now);
    EXPECT_FALSE(p.title.empty());
    EXPECT_FALSE(p.refused);
  }
  EXPECT_EQ(parseSchedulePhrase(longText + "明天", now).pieces.back().from, 10'000);
  EXPECT_EQ(parseSchedulePhrase("1234567890", now).title, "1234567890");
}

TEST(CaptureParser, CommandAnswersFieldsInOrder) {
  const int64_t now = referenceTime();
  const Json answer = api::commands().dispatch(
      "parseSchedulePhrase", Json{{"phrase", "明天下午三点和张总开会一小时"}, {"now", now}});
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  const Json& r = answer["result"];
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"title", "start", "end", "allDay", "rrule", "assumedTime", "matched",
                                      "confidence", "pieces", "reminder", "hint", "refused"}));
  EXPECT_EQ(r["title"], "和张总开会");
  EXPECT_EQ(r["start"], store::fromLocal(2025, 12, 18, 15, 0));
  EXPECT_EQ(r["end"], store::fromLocal(2025, 12, 18, 16, 0));
  EXPECT_TRUE(r["rrule"].is_null());
  EXPECT_EQ(r["matched"], Json::array({"明天", "下午", "三点", "一小时"}));
}

TEST(CaptureParser, CommandRefusesBadArguments) {
  const Json rows[] = {
      Json::object(),
      Json{{"phrase", 3}},
      Json{{"phrase", "开会"}, {"now", "tomorrow"}},
      Json{{"phrase", "开会"}, {"now", 9'000'000'000'000'000'000LL}},
  };
  for (const Json& args : rows) {
    const Json answer = api::commands().dispatch("parseSchedulePhrase", args);
    EXPECT_FALSE(answer["ok"].get<bool>()) << args.dump();
    EXPECT_FALSE(answer["error"]["message"].get<std::string>().empty());
  }
}

}  // namespace
}  // namespace heye::schedule
