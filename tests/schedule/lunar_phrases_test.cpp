// Lunar dates, festivals, lunar-yearly repeats, holiday-aware working days and traditional characters in
// the capture parser. Expected days were read off lunar-javascript's calendar, not ours.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/api/command_table.h"
#include "core/schedule/capture_parser.h"
#include "core/store/dates.h"
#include "support/profile.h"

namespace heye::schedule {
namespace {

struct Case {
  const char* now;  // local "YYYY-MM-DD HH:MM"
  std::string phrase;
  std::string title;
  std::string start;    // local "YYYY-MM-DD HH:MM", or "" when a problem leaves the default start
  std::string rrule;    // "" for none
  std::string problem;  // "" for none
};

int64_t localInstant(const char* text) {
  int y, mo, d, h, mi;
  std::sscanf(text, "%d-%d-%d %d:%d", &y, &mo, &d, &h, &mi);
  return store::fromLocal(y, mo, d, h, mi);
}

std::string localText(int64_t instant) {
  const store::LocalTime t = store::toLocal(instant);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
  return buf;
}

// A: Wednesday 17 December 2025 (lunar 2025 十月廿八). B: 除夕 of lunar 2025, its 腊月 short (廿九).
// C: inside the leap month 闰六月 of 2025. D, E: the evenings before 国庆 and before its make-up Sunday.
// F, G: the edge of the calendar's range.
constexpr const char* A = "2025-12-17 16:20";
constexpr const char* B = "2026-02-16 10:00";
constexpr const char* C = "2025-07-30 08:00";
constexpr const char* D = "2025-09-30 20:00";
constexpr const char* E = "2025-09-26 20:00";
constexpr const char* F = "2099-12-31 10:00";
constexpr const char* G = "2100-06-01 10:00";
const char* const kUntitled = "未命名日程";

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // One-off lunar dates: the next such day, at the hour said or 9:00.
      {A, "农历八月十五", kUntitled, "2026-09-25 09:00", "", ""},
      {A, "农历8月15日 聚餐", "聚餐", "2026-09-25 09:00", "", ""},
      {A, "阴历八月十五晚上7点赏月", "赏月", "2026-09-25 19:00", "", ""},
      {A, "正月初一拜年", "拜年", "2026-02-17 09:00", "", ""},
      {A, "腊月廿三 祭灶", "祭灶", "2026-02-10 09:00", "", ""},
      {A, "冬月初一", kUntitled, "2025-12-20 09:00", "", ""},
      {A, "十月廿八 下午3点", kUntitled, "2025-12-17 15:00", "", ""},  // today, though the hour is past
      {A, "十月廿七", kUntitled, "2026-12-05 09:00", "", ""},          // yesterday: next year's
      // Gregorian dates stay Gregorian.
      {A, "8月15日", kUntitled, "2025-08-15 09:00", "", ""},
      {A, "12月25日 十二点 聚餐", "聚餐", "2025-12-25 12:00", "", ""},
      // Festivals.
      {A, "除夕", kUntitled, "2026-02-16 09:00", "", ""},
      {A, "大年三十 回家", "回家", "2026-02-16 09:00", "", ""},
      {A, "中秋节", kUntitled, "2026-09-25 09:00", "", ""},
      {A, "端午 划龙舟", "划龙舟", "2026-06-19 09:00", "", ""},
      {A, "元宵节", kUntitled, "2026-03-03 09:00", "", ""},
      {A, "龙抬头 理发", "理发", "2026-03-20 09:00", "", ""},
      {A, "七夕 晚上8点", kUntitled, "2026-08-19 20:00", "", ""},
      {A, "中元节", kUntitled, "2026-08-27 09:00", "", ""},
      {A, "重阳节 登高", "登高", "2026-10-18 09:00", "", ""},
      {A, "腊八 喝粥", "喝粥", "2026-01-26 09:00", "", ""},
      {A, "小年", kUntitled, "2026-02-10 09:00", "", ""},
      {A, "清明扫墓", "扫墓", "2026-04-05 09:00", "", ""},
      // Lunar-yearly repeats.
      {A, "每年农历八月十五 给妈妈打电话", "给妈妈打电话", "2026-09-25 09:00",
       "FREQ=YEARLY;X-LUNAR=8-15;DTSTART=20260925T090000", ""},
      {A, "每年八月十五", kUntitled, "2026-09-25 09:00", "FREQ=YEARLY;X-LUNAR=8-15;DTSTART=20260925T090000",
       ""},
      {A, "农历生日 三月初三", "生日", "2026-04-19 09:00", "FREQ=YEARLY;X-LUNAR=3-3;DTSTART=20260419T090000",
       ""},
      {A, "每年除夕 年夜饭", "年夜饭", "2026-02-16 09:00",
       "FREQ=YEARLY;X-LUNAR=12-30;DTSTART=20260216T090000", ""},
      {A, "每年中秋節", kUntitled, "2026-09-25 09:00", "FREQ=YEARLY;X-LUNAR=8-15;DTSTART=20260925T090000",
       ""},
      {A, "每年农历腊月三十", kUntitled, "2026-02-16 09:00",
       "FREQ=YEARLY;X-LUNAR=12-30;DTSTART=20260216T090000", ""},
      // Dates that do not exist are refused, never moved.
      {A, "农历二月三十", kUntitled, "", "", "农历 2026 年的二月只有二十九天，没有三十"},
      {A, "闰一月初一", kUntitled, "", "", "农历 2026 年没有闰正月"},
      {A, "闰四月初八 浴佛", "浴佛", "", "", "农历 2026 年没有闰四月"},
      // Traditional characters read as their simplified forms; the title keeps what was typed.
      {A, "明天下午三點開會", "開會", "2025-12-18 15:00", "", ""},
      {A, "農曆八月十五", kUntitled, "2026-09-25 09:00", "", ""},
      {A, "臘月廿三", kUntitled, "2026-02-10 09:00", "", ""},
      {A, "每週一三五 健身", "健身", "2025-12-17 09:00", "FREQ=WEEKLY;BYDAY=MO,WE,FR;DTSTART=20251217T090000",
       ""},
      {A, "兩個小時後 開會", "開會", "2025-12-17 18:20", "", ""},
      // A byte that is not UTF-8 stops nothing around it.
      {A, "中秋\xff 赏月", "\xEF\xBF\xBD 赏月", "2026-09-25 09:00", "", ""},
      // Quoted words are the user's own, never a date; the lunar date outside the quotes still counts.
      {A, "「中秋」聚会 明天3点", "中秋聚会", "2025-12-18 03:00", "", ""},
      {A, "「腊月」 中秋节 晚上8点 赏月", "腊月 赏月", "2026-09-25 20:00", "", ""},
      {A, "「没闭合的农历八月十五", "没闭合的农历八月十五", "", "", ""},
      // The last day of a lunar year whose 腊月 is short.
      {B, "除夕", kUntitled, "2026-02-16 09:00", "", ""},
      {B, "正月初一", kUntitled, "2026-02-17 09:00", "", ""},
      {B, "春节", kUntitled, "2026-02-17 09:00", "", ""},
      {B, "腊月廿三", kUntitled, "2027-01-30 09:00", "", ""},
      {B, "每年除夕", kUntitled, "2026-02-16 09:00", "FREQ=YEARLY;X-LUNAR=12-30;DTSTART=20260216T090000", ""},
      {B, "腊月三十", kUntitled, "", "", "农历 2025 年的腊月只有二十九天，没有三十"},
      // Inside a leap month.
      {C, "闰六月初八", kUntitled, "2025-08-01 09:00", "", ""},
      {C, "六月初八", kUntitled, "2026-07-21 09:00", "", ""},
      {C, "每年农历闰六月初八", kUntitled, "2025-08-01 09:00",
       "FREQ=YEARLY;X-LUNAR=L6-8;DTSTART=20250801T090000", ""},
      {C, "七月初七", kUntitled, "2025-08-29 09:00", "", ""},
      // 工作日 keeps to the holiday table: past 国庆 to its first working day, onto the make-up Sunday.
      {D, "工作日早上8点站会", "站会", "2025-10-09 08:00",
       "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;X-HOLIDAYS=CN;DTSTART=20251009T080000", ""},
      {E, "每个工作日 9点 打卡", "打卡", "2025-09-28 09:00",
       "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;X-HOLIDAYS=CN;DTSTART=20250928T090000", ""},
      // The edge of the range.
      {F, "中秋", kUntitled, "", "", "农历只支持 1901 年到 2099 年"},
      {G, "除夕", kUntitled, "", "", "农历只支持 1901 年到 2099 年"},
      {G, "每年农历八月十五", kUntitled, "", "FREQ=YEARLY;X-LUNAR=8-15;DTSTART=21000601T110000",
       "农历只支持 1901 年到 2099 年"},
  };
  return all;
}

TEST(LunarPhrases, DatesFestivalsRepeatsAndRefusals) {
  heye::testing::ZoneGuard zone("Asia/Shanghai");
  for (const Case& c : cases()) {
    SCOPED_TRACE(std::string(c.now) + " " + c.phrase);
    const ParsedSchedule p = parseSchedulePhrase(c.phrase, localInstant(c.now));
    EXPECT_EQ(p.title, c.title);
    if (!c.start.empty()) {
      EXPECT_EQ(localText(p.start), c.start);
    }
    EXPECT_EQ(p.rrule.value_or(""), c.rrule);
    EXPECT_EQ(p.problem.value_or(""), c.problem);
  }
}

TEST(LunarPhrases, TraditionalPhrasesKeepTheCharactersTyped) {
  heye::testing::ZoneGuard zone("Asia/Shanghai");
  const ParsedSchedule p = parseSchedulePhrase("明天下午三點開會，後門集合", localInstant(A));
  EXPECT_EQ(p.matched, (std::vector<std::string>{"明天", "下午", "三點"}));
  EXPECT_EQ(p.title, "開會 後門集合");
  const ParsedSchedule lunar = parseSchedulePhrase("每年農曆臘月廿三 祭灶", localInstant(A));
  EXPECT_EQ(lunar.matched, (std::vector<std::string>{"每年農曆臘月廿三"}));
  EXPECT_EQ(lunar.title, "祭灶");
}

TEST(LunarPhrases, RefusalTravelsInTheCommandAnswer) {
  heye::testing::ZoneGuard zone("Asia/Shanghai");
  const Json ok = toJson(parseSchedulePhrase("中秋节", localInstant(A)));
  EXPECT_FALSE(ok.contains("problem"));
  const Json refused = toJson(parseSchedulePhrase("农历二月三十", localInstant(A)));
  EXPECT_EQ(refused["problem"], "农历 2026 年的二月只有二十九天，没有三十");
  EXPECT_EQ(refused["confidence"], 0.45);
}

}  // namespace
}  // namespace heye::schedule
