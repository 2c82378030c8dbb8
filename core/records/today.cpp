/*
 * Gathers the figures of the current day and puts them into one Chinese sentence. todayFigures
 * reads the clock once and derives the day key, the overdue list, the next time and the hour from
 * that instant, so they agree even around midnight. It then fills a SummaryInput and hands it to
 * summaryLine, which works from that input alone.
 */
#include "core/records/today.h"

#include "core/records/entries.h"
#include "core/store/clock.h"
#include "core/store/dates.h"
#include "core/text/text.h"

namespace heye::records {

Json summaryLine(const SummaryInput& in) {
  std::string schedules;
  // The zero case must come first, since 0 done of 0 would otherwise read as all done. With 3
  // schedules and 1 done the last branch says 2 are left.
  if (in.todaySchedules <= 0) {
    schedules = "今天没有安排";
  } else if (in.doneSchedules >= in.todaySchedules) {
    schedules = "今天 " + std::to_string(in.todaySchedules) + " 个日程都做完了";
  } else {
    schedules = "今天还有 " + std::to_string(in.todaySchedules - in.doneSchedules) + " 个日程";
    if (in.nextAt) schedules += "，下一个 " + *in.nextAt;
  }

  std::string text;
  // From 21:00, a running streak without a diary today gets this short form, which leaves out the
  // overdue count and the streak length.
  if (in.hour >= 21 && !in.hasDiaryToday && in.streak > 0) {
    text = schedules + "，今天还差一句";
  } else {
    text = schedules;
    if (in.overdue > 0) text += "，昨天留了 " + std::to_string(in.overdue) + " 件没做完";
    if (in.streak > 0 && in.hasDiaryToday)
      text += "，今天是连续第 " + std::to_string(in.streak) + " 天";
    else if (in.streak > 0)
      text += "，连续记录第 " + std::to_string(in.streak) + " 天，今天还差一句";
    else if (!in.hasDiaryToday)
      text += "，从今天开始，写一句就好";
  }

  // Counted in UTF-16 units: 59 units plus the one-unit ellipsis make at most 60.
  if (heye::text::utf16Length(text) > 60) text = heye::text::utf16Cut(text, 59) + "…";
  return {{"text", text}, {"source", "local"}};
}

// The upper bounds are inclusive and tested in rising order: 4 is still night, 5 is morning, 18
// and later is evening.
std::string greeting(int hour) {
  if (hour <= 4) return "夜深了";
  if (hour <= 10) return "早上好";
  if (hour <= 13) return "中午好";
  if (hour <= 17) return "下午好";
  return "晚上好";
}

Json todayFigures() {
  const int64_t now = store::nowMs();
  const std::string day = store::dayKeyOf(now);
  Json schedules = listScheduleByDay(day);
  Json overdue = listOverdueSchedules(now);
  Json diary = getDiary(day);
  const std::vector<std::string> days = listRecordDays(400);
  const int streak = store::countStreak(days, day);
  const int64_t total = countEntries();
  Json recent = listRecent(4, day);

  SummaryInput in;
  in.todaySchedules = static_cast<int64_t>(schedules.size());
  for (const Json& s : schedules) {
    if (s["status"] == "done") ++in.doneSchedules;
    // Keeps the first match in list order; an unfinished schedule without a numeric time, or whose
    // time has passed, is not "next".
    if (!in.nextAt && s["status"] == "todo" && s["occurred_at"].is_number() &&
        s["occurred_at"].get<int64_t>() >= now)
      in.nextAt = store::clockText(s["occurred_at"].get<int64_t>());
  }
  in.overdue = static_cast<int64_t>(overdue.size());
  in.streak = streak;
  // A diary row with only blanks does not count. The type test must precede get_ref, which throws
  // on a value that is not a string.
  in.hasDiaryToday = !diary.is_null() && diary["content"].is_string() &&
                     !heye::text::trim(diary["content"].get_ref<const std::string&>()).empty();
  in.hour = store::toLocal(now).hour;

  return {{"day", day},
          {"schedules", std::move(schedules)},
          {"overdue", std::move(overdue)},
          {"recent", std::move(recent)},
          {"diary", std::move(diary)},
          {"streak", streak},
          {"total", total},
          {"recordDays", days.size()},
          {"brief", summaryLine(in)}};
}

}  // namespace heye::records
