/*
 * Reads the text of a repeat rule into a Rule and gives it back as JSON, as a Chinese description
 * or as the start times inside a window. readRule is the common entry: describeRule and expandRule
 * both parse through it, and both test for a lunar repeat before they look at the frequency.
 * expandRule fixes the anchor and the bounds, walks candidate days in the way the rule calls for,
 * and offers each time to a Collector, which drops those out of bounds or already seen.
 */
#include "core/schedule/recurrence.h"

#include "core/common/civil_date.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "core/schedule/holidays.h"
#include "core/store/dates.h"
#include "core/text/text.h"

namespace heye::schedule {
namespace {

// Index 0 is Monday in both tables, while weekdays in a Rule run from 1 to 7, hence the i + 1 and
// - 1 where they are used.
constexpr const char* kDayCodes[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
constexpr const char* kDayChars[] = {"一", "二", "三", "四", "五", "六", "日"};
// Keeps the steps of expandRule within range: a billion months is about 83 million years, which
// still fits the int that the year is cast to.
constexpr int64_t kMaxInterval = 1'000'000'000;

// Empty pieces are kept, so the result has at least one element and pieces[0] exists even for
// empty text. The pieces are views into the text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(sep, start);
    pieces.push_back(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return pieces;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A whole number written in ASCII digits (surrounding white space allowed); nothing otherwise.
std::optional<int64_t> wholeNumber(std::string_view piece) {
  const std::string t = text::trim(piece);
  // Eighteen digits fit in 64 bits, so stoll cannot throw here.
  if (t.empty() || t.size() > 18 || t.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoll(t);
}

bool digits(std::string_view text, size_t pos, size_t count) {
  if (pos + count > text.size()) return false;
  for (size_t i = pos; i < pos + count; ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// Does no checking of its own: the caller must have passed the same range through digits first.
int number(std::string_view text, size_t pos, size_t count) {
  int v = 0;
  for (size_t i = pos; i < pos + count; ++i) v = v * 10 + (text[i] - '0');
  return v;
}

// Reads a stamp such as 20250131T093000 as local time. The size test stands before value[8] and
// the time digits, so a bare date gives nothing instead of a read past the end.
std::optional<int64_t> readStamp(std::string_view value) {
  if (!digits(value, 0, 8) || value.size() < 15 || value[8] != 'T' || !digits(value, 9, 6))
    return std::nullopt;
  return store::fromLocal(number(value, 0, 4), number(value, 4, 2), number(value, 6, 2), number(value, 9, 2),
                          number(value, 11, 2), number(value, 13, 2));
}

using civil::dayNumber;
using civil::daysInMonth;
using civil::floorDiv;
using civil::weekdayOf;

int64_t dayNumberOf(int64_t instant) {
  const store::LocalTime t = store::toLocal(instant);
  return dayNumber(t.year, t.month, t.day);
}

// Gathers times within the two bounds, both included, in the order offered and without sorting.
// offer does not enforce the size limit; the loops of expandRule ask full() and stop themselves.
class Collector {
 public:
  Collector(int64_t lower, int64_t upper) : lower_(lower), upper_(upper) {}
  void offer(int64_t t) {
    if (t < lower_ || t > upper_ || !seen_.insert(t).second) return;
    out_.push_back(t);
  }
  bool full() const { return out_.size() >= kMaxExpansion; }
  std::vector<int64_t> take() { return std::move(out_); }

 private:
  int64_t lower_, upper_;
  std::set<int64_t> seen_;
  std::vector<int64_t> out_;
};

}  // namespace

Json ruleToJson(const Rule& rule) {
  Json out{{"freq", rule.freq},
           {"byday", rule.byday},
           {"bymonthday", rule.bymonthday},
           {"dtstart", rule.dtstart ? Json(*rule.dtstart) : Json(nullptr)},
           {"interval", rule.interval}};
  if (rule.lunar)
    out["lunar"] = Json{{"month", rule.lunar->month}, {"day", rule.lunar->day}, {"leap", rule.lunar->leap}};
  if (rule.holidays) out["holidays"] = true;
  return out;
}

// Gives nothing only for empty text. Parts without a value and unknown names are passed over, and
// when a name comes twice the later one counts.
std::optional<Rule> readRule(std::string_view text) {
  if (text.empty()) return std::nullopt;
  Rule rule;
  for (std::string_view part : split(text, ';')) {
    const auto pieces = split(part, '=');
    if (pieces.size() < 2) continue;
    const std::string name = upper(text::trim(pieces[0]));
    const std::string_view value = pieces[1];
    if (name.empty() || value.empty()) continue;
    if (name == "FREQ") {
      // The YEARLY of a lunar rule becomes DAILY here, which does no harm while rule.lunar is set,
      // because the lunar branch is taken before the frequency is read.
      rule.freq =
          (value == "DAILY" || value == "WEEKLY" || value == "MONTHLY") ? std::string(value) : "DAILY";
    } else if (name == "BYDAY") {
      rule.byday.clear();
      for (std::string_view piece : split(value, ',')) {
        const std::string code = upper(text::trim(piece));
        for (int i = 0; i < 7; ++i)
          if (code == kDayCodes[i]) rule.byday.push_back(i + 1);
      }
    } else if (name == "BYMONTHDAY") {
      rule.bymonthday.clear();
      for (std::string_view piece : split(value, ',')) {
        // Only -1 counts from the month's end; wholeNumber takes no sign, so other negative days
        // are dropped.
        if (text::trim(piece) == "-1")
          rule.bymonthday.push_back(-1);
        else if (auto n = wholeNumber(piece); n && *n >= 1 && *n <= 31)
          rule.bymonthday.push_back(static_cast<int>(*n));
      }
    } else if (name == "INTERVAL") {
      const auto n = wholeNumber(value);
      // At least 1, because expandRule divides by the interval: INTERVAL=0 or unreadable text
      // gives 1.
      rule.interval = n && *n >= 1 ? std::min(*n, kMaxInterval) : 1;
    } else if (name == "DTSTART") {
      rule.dtstart = readStamp(value);
    } else if (name == "UNTIL") {
      rule.until = readStamp(value);
    } else if (name == "X-LUNAR") {
      rule.lunar = readLunarRepeat(text::trim(value));
    } else if (name == "X-HOLIDAYS") {
      rule.holidays = upper(text::trim(value)) == "CN";
    }
  }
  return rule;
}

std::string describeRule(std::string_view textIn) {
  const auto rule = readRule(textIn);
  if (!rule) return "不重复";
  if (rule->lunar) {
    const auto note = lunarRepeatNote(*rule->lunar);
    return describeLunarRepeat(*rule->lunar) + (note ? "（" + *note + "）" : "");
  }
  if (rule->freq == "DAILY")
    return rule->interval > 1 ? "每 " + std::to_string(rule->interval) + " 天" : "每天";
  if (rule->freq == "WEEKLY") {
    const std::set<int> days(rule->byday.begin(), rule->byday.end());
    const std::string every = rule->interval > 1 ? "每 " + std::to_string(rule->interval) + " 周" : "每周";
    // The set makes the order of the days irrelevant, and the size of 5 rules out a list with a
    // repeated day.
    if (rule->interval == 1 && rule->byday.size() == 5 && days == std::set<int>{1, 2, 3, 4, 5})
      return rule->holidays ? "每个工作日（按法定节假日）" : "每个工作日";
    if (rule->byday.empty()) return every;
    std::string out = every;
    for (size_t i = 0; i < rule->byday.size(); ++i) {
      if (i) out += "、";
      out += kDayChars[rule->byday[i] - 1];
    }
    return out;
  }
  // A monthly rule without listed days repeats on its anchor's day; with neither there is no day to name.
  std::vector<int> days = rule->bymonthday;
  if (days.empty() && rule->dtstart) days.push_back(store::toLocal(*rule->dtstart).day);
  if (days.empty()) return "每月";
  if (days == std::vector<int>{-1}) return "每月最后一天";
  std::string out = "每月 ";
  for (size_t i = 0; i < days.size(); ++i) {
    if (i) out += "、";
    out += days[i] < 0 ? "最后一天" : std::to_string(days[i]);
  }
  return out + " 号";
}

std::string dailyRule() {
  return "FREQ=DAILY";
}

std::string workdayRule() {
  return "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR";
}

std::string weeklyRule(const std::vector<int>& weekdays) {
  std::string out = "FREQ=WEEKLY;BYDAY=";
  bool first = true;
  for (int d : weekdays) {
    // Numbers outside 1–7 are left out, and the flag keeps the commas right: {9, 1, 3} gives
    // MO,WE. With no usable day BYDAY stays empty, readRule skips it, and the rule repeats on the
    // anchor's weekday.
    if (d < 1 || d > 7) continue;
    if (!first) out += ",";
    out += kDayCodes[d - 1];
    first = false;
  }
  return out;
}

std::vector<int64_t> expandRule(std::string_view textIn, int64_t from, int64_t to, int64_t fallbackStart) {
  const auto rule = readRule(textIn);
  // Text without a rule is a single occurrence, returned whether or not it lies in the window.
  if (!rule) return {fallbackStart};

  const int64_t anchor = rule->dtstart.value_or(fallbackStart);
  const store::LocalTime anchorLocal = store::toLocal(anchor);
  const store::LocalTime toLocalDay = store::toLocal(to);
  // The last millisecond of the local day that holds `to`, so the whole of that day counts. It is
  // reached as the start of the next calendar day less one, since a local day need not last 24
  // hours.
  const int64_t windowEnd = store::fromLocal(toLocalDay.year, toLocalDay.month, toLocalDay.day + 1) - 1;
  const int64_t anchorDay = dayNumber(anchorLocal.year, anchorLocal.month, anchorLocal.day);
  const int64_t fromDay = dayNumberOf(from);
  const int64_t endDay = dayNumber(toLocalDay.year, toLocalDay.month, toLocalDay.day);

  // UNTIL can only shorten the window, and nothing before the anchor is accepted even when `from`
  // is earlier.
  Collector out(std::max(anchor, from), rule->until ? std::min(windowEnd, *rule->until) : windowEnd);
  auto at = [&](int64_t dayNum) {
    // The clock time is the anchor's, set anew on each local date, so it stays the same when the
    // offset from UTC changes.
    const civil::Date c = civil::dateOf(dayNum);
    return store::fromLocal(static_cast<int>(c.year), c.month, c.day, anchorLocal.hour, anchorLocal.minute);
  };

  // Days before the anchor's day can only give times before the anchor, so walking starts no earlier.
  const int64_t firstDay = std::max(fromDay, anchorDay);
  if (rule->lunar) {
    for (int64_t day : lunarRepeatDays(*rule->lunar, firstDay, endDay)) {
      if (out.full()) break;
      out.offer(at(day));
    }
  } else if (rule->freq == "DAILY") {
    int64_t day = firstDay;
    // Moves up to the next day in step with the anchor: with anchor day 100, interval 3 and first
    // day 107 the offset is 1, so the walk begins at 109.
    const int64_t offset = (day - anchorDay) % rule->interval;
    if (offset) day += rule->interval - offset;
    for (; day <= endDay && !out.full(); day += rule->interval) out.offer(at(day));
  } else if (rule->freq == "WEEKLY") {
    const std::vector<int> weekdays =
        rule->byday.empty() ? std::vector<int>{weekdayOf(anchorDay)} : rule->byday;
    // Every interval-th week, counted in Monday-to-Sunday weeks from the anchor's (每两周三).
    const int64_t anchorMonday = anchorDay - (weekdayOf(anchorDay) - 1);
    for (int64_t day = firstDay; day <= endDay && !out.full(); ++day) {
      // Both ends are Mondays, so the division is exact, and it is never negative because the walk
      // starts no earlier than the anchor. With interval 2 and a Wednesday anchor, the following
      // Monday is in week 1 and skipped; the Monday after it is in week 2 and kept.
      const int64_t week = (day - (weekdayOf(day) - 1) - anchorMonday) / 7;
      if (week % rule->interval != 0) continue;
      // The holiday table decides the days of a working-day rule: its listed weekdays no longer do.
      const bool listed = rule->holidays
                              ? holidays::isWorkingDay(day)
                              : std::find(weekdays.begin(), weekdays.end(), weekdayOf(day)) != weekdays.end();
      if (listed) out.offer(at(day));
    }
  } else {
    const std::vector<int> days =
        rule->bymonthday.empty() ? std::vector<int>{anchorLocal.day} : rule->bymonthday;
    const civil::Date fromCivil = civil::dateOf(fromDay);
    // Months are one running count, so a step crosses the year's end without a carry: December
    // 2025 is 24311 and January 2026 is 24312.
    const int64_t fromMonth = int64_t{fromCivil.year} * 12 + fromCivil.month - 1;
    const int64_t anchorMonth = int64_t{anchorLocal.year} * 12 + anchorLocal.month - 1;
    int64_t month = fromMonth;
    // Months keep their step from from's month; the ones before the anchor's month are skipped whole.
    if (anchorMonth > month)
      month += (anchorMonth - month + rule->interval - 1) / rule->interval * rule->interval;
    for (; !out.full(); month += rule->interval) {
      const int year = static_cast<int>(floorDiv(month, 12));
      const int monthOfYear = static_cast<int>(month - int64_t{year} * 12) + 1;
      // Ends the walk once a month begins after the window, whichever days are listed.
      if (dayNumber(year, monthOfYear, 1) > endDay) break;
      const int length = daysInMonth(year, monthOfYear);
      for (int d : days) {
        // d is a copy, so -1 is worked out afresh for each month: 31 in January, 28 or 29 in
        // February.
        if (d < 0) d = length;
        // A day the month lacks is skipped, not moved: 31 gives nothing in April. When 31 and -1
        // are both listed they meet in January, and the Collector keeps one.
        if (d <= length)
          out.offer(store::fromLocal(year, monthOfYear, d, anchorLocal.hour, anchorLocal.minute));
      }
    }
  }
  return out.take();
}

}  // namespace heye::schedule
