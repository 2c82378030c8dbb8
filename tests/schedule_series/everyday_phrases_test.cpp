// Everyday phrases typed into the capture sheet, saved as the sheet saves them, and the rows read back: the
// schedule must land where the phrase says, on any day of the week, on a month's last day and just before
// midnight.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/common/civil_date.h"
#include "core/records/entries.h"
#include "core/schedule/capture_parser.h"
#include "core/schedule/holidays.h"
#include "core/schedule/recurrence.h"
#include "core/schedule/series.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "support/profile.h"

namespace heye::schedule {
namespace {

using store::fromLocal;

enum Now { kWednesday, kSaturday, kMonthEnd, kLateNight };

int64_t nowOf(Now n) {
  switch (n) {
    case kWednesday:
      return fromLocal(2025, 12, 17, 16, 20);
    case kSaturday:
      return fromLocal(2025, 12, 20, 10, 0);
    case kMonthEnd:
      return fromLocal(2025, 10, 31, 14, 0);  // a Friday
    case kLateNight:
      return fromLocal(2025, 12, 31, 23, 50);  // the year's last evening
  }
  return 0;
}

constexpr int kUnsaid = -2;  // the phrase says nothing about reminding: the sheet's 15 minutes
constexpr int kNoReminder = -1;

struct Row {
  Now now;
  const char* phrase;
  const char* title;
  const char* start;  // local "YYYY-MM-DD HH:MM"
  const char* end;    // same, or "" when the phrase names no length
  const char* rule;   // without DTSTART, which must be the start; "" for none
  int reminder = kUnsaid;
};

std::string text(int64_t t) {
  const store::LocalTime l = store::toLocal(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", l.year, l.month, l.day, l.hour, l.minute);
  return buf;
}

const Row kRows[] = {
    // A weekday afternoon.
    {kWednesday, "每月15号交房租", "交房租", "2026-01-15 09:00", "", "FREQ=MONTHLY;BYMONTHDAY=15"},
    {kWednesday, "每月1号还信用卡", "还信用卡", "2026-01-01 09:00", "", "FREQ=MONTHLY;BYMONTHDAY=1"},
    {kWednesday, "每天早上7点跑步30分钟", "跑步", "2025-12-18 07:00", "2025-12-18 07:30", "FREQ=DAILY"},
    {kWednesday, "工作日早上8点站会", "站会", "2025-12-18 08:00", "",
     "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;X-HOLIDAYS=CN"},
    {kWednesday, "半小时后喝水", "喝水", "2025-12-17 16:50", "", ""},
    {kWednesday, "2小时后取快递", "取快递", "2025-12-17 18:20", "", ""},
    {kWednesday, "每周三下午3点开会1小时", "开会", "2025-12-17 15:00", "2025-12-17 16:00",
     "FREQ=WEEKLY;BYDAY=WE"},
    {kWednesday, "明天上午10点看牙医 提前半小时提醒我", "看牙医", "2025-12-18 10:00", "", "", 30},
    {kWednesday, "20分钟后提醒我关火", "提醒我关火", "2025-12-17 16:40", "", ""},
    {kWednesday, "周五晚上7点和小王吃饭", "和小王吃饭", "2025-12-19 19:00", "", ""},
    {kWednesday, "下周一上午9点 周会 提前一小时提醒", "周会", "2025-12-22 09:00", "", "", 60},
    {kWednesday, "今晚8点看电影", "看电影", "2025-12-17 20:00", "", ""},
    {kWednesday, "明早6点半赶飞机", "赶飞机", "2025-12-18 06:30", "", ""},
    {kWednesday, "每周一三五晚上8点健身1小时", "健身", "2025-12-17 20:00", "2025-12-17 21:00",
     "FREQ=WEEKLY;BYDAY=MO,WE,FR"},
    {kWednesday, "后天下午2点到4点 面试", "面试", "2025-12-19 14:00", "2025-12-19 16:00", ""},
    {kWednesday, "3天后交报告", "交报告", "2025-12-20 09:00", "", ""},
    {kWednesday, "月底前交房租", "交房租", "2025-12-31 09:00", "", ""},
    {kWednesday, "12月25日圣诞聚餐", "圣诞聚餐", "2025-12-25 09:00", "", ""},
    {kWednesday, "每两周三下午4点读书会", "读书会", "2025-12-17 16:00", "",
     "FREQ=WEEKLY;BYDAY=WE;INTERVAL=2"},
    {kWednesday, "一个半小时后开会", "开会", "2025-12-17 17:50", "", ""},
    {kWednesday, "每月最后一天 对账", "对账", "2025-12-31 09:00", "", "FREQ=MONTHLY;BYMONTHDAY=-1"},
    {kWednesday, "每月31号发工资", "发工资", "2025-12-31 09:00", "", "FREQ=MONTHLY;BYMONTHDAY=-1"},
    {kWednesday, "「下午」茶会 明天3点", "下午茶会", "2025-12-18 03:00", "", ""},
    {kWednesday, "明天 不用提醒 体检", "体检", "2025-12-18 09:00", "", "", kNoReminder},
    {kWednesday, "周六上午10点 带孩子上课 提前15分钟提醒我", "带孩子上课", "2025-12-20 10:00", "", "", 15},
    {kWednesday, "1小时后 提醒我吃药", "提醒我吃药", "2025-12-17 17:20", "", ""},
    {kWednesday, "每周日晚上9点 复盘", "复盘", "2025-12-21 21:00", "", "FREQ=WEEKLY;BYDAY=SU"},
    {kWednesday, "工作日每天下午6点下班打卡", "下班打卡", "2025-12-17 18:00", "",
     "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;X-HOLIDAYS=CN"},
    // A Saturday morning: a weekday rule starts on the Monday.
    {kSaturday, "每月15号交房租", "交房租", "2026-01-15 09:00", "", "FREQ=MONTHLY;BYMONTHDAY=15"},
    {kSaturday, "工作日早上8点站会", "站会", "2025-12-22 08:00", "",
     "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;X-HOLIDAYS=CN"},
    {kSaturday, "每周一 9:00 晨会", "晨会", "2025-12-22 09:00", "", "FREQ=WEEKLY;BYDAY=MO"},
    {kSaturday, "每天早上7点跑步30分钟", "跑步", "2025-12-21 07:00", "2025-12-21 07:30", "FREQ=DAILY"},
    {kSaturday, "明天下午三点和张总开会一小时", "和张总开会", "2025-12-21 15:00", "2025-12-21 16:00", ""},
    {kSaturday, "下周三下午3点开会", "开会", "2025-12-24 15:00", "", ""},
    {kSaturday, "周一到周五晚上10点睡觉", "睡觉", "2025-12-22 22:00", "", "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR"},
    {kSaturday, "每周六上午9点打球", "打球", "2025-12-20 09:00", "", "FREQ=WEEKLY;BYDAY=SA"},
    {kSaturday, "今天下午4点喝茶", "喝茶", "2025-12-20 16:00", "", ""},
    {kSaturday, "5分钟后 提醒我关火", "提醒我关火", "2025-12-20 10:05", "", ""},
    {kSaturday, "每月20号 交水电费", "交水电费", "2025-12-20 09:00", "", "FREQ=MONTHLY;BYMONTHDAY=20"},
    {kSaturday, "半小时后 开会 提前5分钟提醒", "开会", "2025-12-20 10:30", "", "", 5},
    {kSaturday, "下午3点 开会", "开会", "2025-12-20 15:00", "", ""},
    {kSaturday, "晚上11点到1点 加班", "加班", "2025-12-20 23:00", "2025-12-21 01:00", ""},
    {kSaturday, "一刻钟后出门", "出门", "2025-12-20 10:15", "", ""},
    {kSaturday, "提前10分钟提醒 后天9点面试", "面试", "2025-12-22 09:00", "", "", 10},
    // The last day of a month.
    {kMonthEnd, "每月最后一天 对账", "对账", "2025-10-31 09:00", "", "FREQ=MONTHLY;BYMONTHDAY=-1"},
    {kMonthEnd, "每月31号发工资", "发工资", "2025-10-31 09:00", "", "FREQ=MONTHLY;BYMONTHDAY=-1"},
    {kMonthEnd, "每月30号交房租", "交房租", "2025-11-30 09:00", "", "FREQ=MONTHLY;BYMONTHDAY=30"},
    {kMonthEnd, "每月1号还信用卡", "还信用卡", "2025-11-01 09:00", "", "FREQ=MONTHLY;BYMONTHDAY=1"},
    {kMonthEnd, "明天上午9点 体检", "体检", "2025-11-01 09:00", "", ""},
    {kMonthEnd, "下个月初 交报告", "交报告", "2025-11-01 09:00", "", ""},
    {kMonthEnd, "每周五下午5点 周报", "周报", "2025-10-31 17:00", "", "FREQ=WEEKLY;BYDAY=FR"},
    {kMonthEnd, "工作日早上9点打卡", "打卡", "2025-11-03 09:00", "",
     "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;X-HOLIDAYS=CN"},
    {kMonthEnd, "3天后 复诊", "复诊", "2025-11-03 09:00", "", ""},
    {kMonthEnd, "月底 结账", "结账", "2025-10-31 09:00", "", ""},
    {kMonthEnd, "晚上8点 跑步 提前半小时提醒", "跑步", "2025-10-31 20:00", "", "", 30},
    // Ten minutes before midnight on the year's last day.
    {kLateNight, "半小时后放烟花", "放烟花", "2026-01-01 00:20", "", ""},
    {kLateNight, "10分钟后 许愿", "许愿", "2026-01-01 00:00", "", ""},
    {kLateNight, "明天上午10点 拜年", "拜年", "2026-01-01 10:00", "", ""},
    {kLateNight, "每天早上7点跑步30分钟", "跑步", "2026-01-01 07:00", "2026-01-01 07:30", "FREQ=DAILY"},
    // 1–3 January 2026 are the New Year's holiday; Sunday the 4th is worked in their place.
    {kLateNight, "工作日早上8点站会", "站会", "2026-01-04 08:00", "",
     "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;X-HOLIDAYS=CN"},
    {kLateNight, "每月15号交房租", "交房租", "2026-01-15 09:00", "", "FREQ=MONTHLY;BYMONTHDAY=15"},
    {kLateNight, "3点 睡觉", "睡觉", "2026-01-01 03:00", "", ""},
    {kLateNight, "周五晚上7点聚餐", "聚餐", "2026-01-02 19:00", "", ""},
    {kLateNight, "每周一 9:00 晨会", "晨会", "2026-01-05 09:00", "", "FREQ=WEEKLY;BYDAY=MO"},
    {kLateNight, "开会", "开会", "2025-12-31 23:00", "", ""},
    {kLateNight, "1月5日体检", "体检", "2026-01-05 09:00", "", ""},
    {kLateNight, "每月最后一天 对账", "对账", "2025-12-31 09:00", "", "FREQ=MONTHLY;BYMONTHDAY=-1"},
};

// Whether a saved row's day is one its series' rule allows.
bool allowedDay(const Rule& rule, int64_t t) {
  const store::LocalTime l = store::toLocal(t);
  // 工作日 keeps to the public holiday table: its days off are skipped and its make-up weekends worked.
  if (rule.holidays) return holidays::isWorkingDay(civil::dayNumber(l.year, l.month, l.day));
  if (rule.freq == "WEEKLY") {
    const int weekday = l.weekday == 0 ? 7 : l.weekday;
    return std::find(rule.byday.begin(), rule.byday.end(), weekday) != rule.byday.end();
  }
  if (rule.freq == "MONTHLY") {
    const int day = rule.bymonthday.at(0);
    const bool last = store::toLocal(store::fromLocal(l.year, l.month, l.day + 1)).day == 1;
    return day < 0 ? last : l.day == day;
  }
  return true;
}

class EverydayPhrases : public ::testing::Test {
 protected:
  testing::ZoneGuard zone{"Asia/Shanghai"};
  testing::TempProfile profile;
};

TEST_F(EverydayPhrases, LandWhereThePhraseSays) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.phrase);
    const int64_t now = nowOf(row.now);
    testing::setNow(now);
    const ParsedSchedule p = parseSchedulePhrase(row.phrase, now);
    EXPECT_EQ(p.title, row.title);
    EXPECT_EQ(text(p.start), row.start);
    EXPECT_EQ(p.end ? text(*p.end) : "", row.end);
    const std::string rule = row.rule;
    if (rule.empty()) {
      EXPECT_FALSE(p.rrule);
    } else {
      const store::LocalTime s = store::toLocal(p.start);
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, ";DTSTART=%04d%02d%02dT%02d%02d00", s.year, s.month, s.day, s.hour,
                    s.minute);
      EXPECT_EQ(p.rrule.value_or(""), rule + stamp);
    }
    if (row.reminder == kUnsaid) {
      EXPECT_FALSE(p.reminder);
    } else {
      EXPECT_EQ(p.reminder.value_or(ParsedReminder{-99}).minutes,
                row.reminder == kNoReminder ? std::nullopt : std::optional<int64_t>(row.reminder));
    }

    // Saved as the sheet saves it: an hour when the phrase names no length, the sheet's 15 minutes of
    // reminder unless the phrase asked otherwise.
    ScheduleInput in;
    in.title = p.title;
    in.start = p.start;
    in.end = p.end.value_or(p.start + 3'600'000);
    in.rrule = p.rrule;
    in.reminderMinutes = p.reminder ? p.reminder->minutes : std::optional<int64_t>(15);
    const CreatedSchedule made = createSchedule(in);
    EXPECT_EQ(made.master["title"], row.title);
    EXPECT_EQ(text(made.master["occurred_at"].get<int64_t>()), row.start);
    const std::string id = made.master["id"].get<std::string>();
    if (!p.rrule) continue;
    const Rule read = *readRule(*p.rrule);
    const Json rows = store::openDatabase()->select(
        "SELECT occurred_at, end_at, id FROM entries WHERE deleted_at IS NULL AND series_id = ? ORDER BY "
        "occurred_at",
        Json::array({id}));
    ASSERT_FALSE(rows.empty());
    // The master is the first occurrence, and no row falls on a day the rule does not allow.
    EXPECT_EQ(rows[0]["id"], id);
    for (const Json& r : rows) {
      const int64_t t = r["occurred_at"].get<int64_t>();
      EXPECT_TRUE(allowedDay(read, t)) << text(t);
      if (p.end) {
        EXPECT_EQ(r["end_at"].get<int64_t>() - t, *p.end - p.start) << text(t);
      }
    }
  }
}

}  // namespace
}  // namespace heye::schedule
