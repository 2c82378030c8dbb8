/*
 * Tells whether a day in mainland China is a public holiday, a make-up working day or neither,
 * from dated rows compiled into the program. During the build, rowsAreSound walks the rows with
 * the small text helpers above it, and a static_assert stops the build when a rule is broken. At
 * run time dayInfo finds the row of a day by binary search, which relies on the order those checks
 * prove. isWorkingDay and holidayOfDay both ask dayInfo, so they cannot disagree about a day. The
 * shared data is constant.
 */
#include "core/schedule/holidays.h"

#include <algorithm>
#include <stdexcept>

#include "core/common/civil_date.h"

namespace heye::schedule::holidays {
namespace {

// Both ends are inclusive, so a single day has the same text in first and last. The dates stay
// text and are turned into day numbers on each use.
struct Row {
  char kind;  // 'H' a holiday (a whole break, weekends inside it included), 'W' a make-up working day
  const char* first;
  const char* last;
  const char* name;
};

// From the State Council's notices (国务院办公厅关于某年部分节假日安排的通知), one notice a year; a break
// that begins in late December belongs to the next year's notice. 2020's 春节 is the break as it was
// lengthened to 2 February (and its 1 February working day dropped).
constexpr int kFirstYear = 2018;
// To carry another year, raise this and add that year's rows together. Raised alone, the build
// fails for want of the year's New Year, spring and October breaks; rows that end in a later year
// fail it as well.
constexpr int kLastYear = 2026;
constexpr Row kRows[] = {
    {'H', "2018-01-01", "2018-01-01", "元旦"},       {'W', "2018-02-11", "2018-02-11", "春节"},
    {'H', "2018-02-15", "2018-02-21", "春节"},       {'W', "2018-02-24", "2018-02-24", "春节"},
    {'H', "2018-04-05", "2018-04-07", "清明"},       {'W', "2018-04-08", "2018-04-08", "清明"},
    {'W', "2018-04-28", "2018-04-28", "劳动节"},     {'H', "2018-04-29", "2018-05-01", "劳动节"},
    {'H', "2018-06-16", "2018-06-18", "端午"},       {'H', "2018-09-22", "2018-09-24", "中秋"},
    {'W', "2018-09-29", "2018-09-30", "国庆"},       {'H', "2018-10-01", "2018-10-07", "国庆"},
    {'W', "2018-12-29", "2018-12-29", "元旦"},       {'H', "2018-12-30", "2019-01-01", "元旦"},
    {'W', "2019-02-02", "2019-02-03", "春节"},       {'H', "2019-02-04", "2019-02-10", "春节"},
    {'H', "2019-04-05", "2019-04-07", "清明"},       {'W', "2019-04-28", "2019-04-28", "劳动节"},
    {'H', "2019-05-01", "2019-05-04", "劳动节"},     {'W', "2019-05-05", "2019-05-05", "劳动节"},
    {'H', "2019-06-07", "2019-06-09", "端午"},       {'H', "2019-09-13", "2019-09-15", "中秋"},
    {'W', "2019-09-29", "2019-09-29", "国庆"},       {'H', "2019-10-01", "2019-10-07", "国庆"},
    {'W', "2019-10-12", "2019-10-12", "国庆"},       {'H', "2020-01-01", "2020-01-01", "元旦"},
    {'W', "2020-01-19", "2020-01-19", "春节"},       {'H', "2020-01-24", "2020-02-02", "春节"},
    {'H', "2020-04-04", "2020-04-06", "清明"},       {'W', "2020-04-26", "2020-04-26", "劳动节"},
    {'H', "2020-05-01", "2020-05-05", "劳动节"},     {'W', "2020-05-09", "2020-05-09", "劳动节"},
    {'H', "2020-06-25", "2020-06-27", "端午"},       {'W', "2020-06-28", "2020-06-28", "端午"},
    {'W', "2020-09-27", "2020-09-27", "国庆、中秋"}, {'H', "2020-10-01", "2020-10-08", "国庆、中秋"},
    {'W', "2020-10-10", "2020-10-10", "国庆、中秋"}, {'H', "2021-01-01", "2021-01-03", "元旦"},
    {'W', "2021-02-07", "2021-02-07", "春节"},       {'H', "2021-02-11", "2021-02-17", "春节"},
    {'W', "2021-02-20", "2021-02-20", "春节"},       {'H', "2021-04-03", "2021-04-05", "清明"},
    {'W', "2021-04-25", "2021-04-25", "劳动节"},     {'H', "2021-05-01", "2021-05-05", "劳动节"},
    {'W', "2021-05-08", "2021-05-08", "劳动节"},     {'H', "2021-06-12", "2021-06-14", "端午"},
    {'W', "2021-09-18", "2021-09-18", "中秋"},       {'H', "2021-09-19", "2021-09-21", "中秋"},
    {'W', "2021-09-26", "2021-09-26", "国庆"},       {'H', "2021-10-01", "2021-10-07", "国庆"},
    {'W', "2021-10-09", "2021-10-09", "国庆"},       {'H', "2022-01-01", "2022-01-03", "元旦"},
    {'W', "2022-01-29", "2022-01-30", "春节"},       {'H', "2022-01-31", "2022-02-06", "春节"},
    {'W', "2022-04-02", "2022-04-02", "清明"},       {'H', "2022-04-03", "2022-04-05", "清明"},
    {'W', "2022-04-24", "2022-04-24", "劳动节"},     {'H', "2022-04-30", "2022-05-04", "劳动节"},
    {'W', "2022-05-07", "2022-05-07", "劳动节"},     {'H', "2022-06-03", "2022-06-05", "端午"},
    {'H', "2022-09-10", "2022-09-12", "中秋"},       {'H', "2022-10-01", "2022-10-07", "国庆"},
    {'W', "2022-10-08", "2022-10-09", "国庆"},       {'H', "2022-12-31", "2023-01-02", "元旦"},
    {'H', "2023-01-21", "2023-01-27", "春节"},       {'W', "2023-01-28", "2023-01-29", "春节"},
    {'H', "2023-04-05", "2023-04-05", "清明"},       {'W', "2023-04-23", "2023-04-23", "劳动节"},
    {'H', "2023-04-29", "2023-05-03", "劳动节"},     {'W', "2023-05-06", "2023-05-06", "劳动节"},
    {'H', "2023-06-22", "2023-06-24", "端午"},       {'W', "2023-06-25", "2023-06-25", "端午"},
    {'H', "2023-09-29", "2023-10-06", "中秋、国庆"}, {'W', "2023-10-07", "2023-10-08", "中秋、国庆"},
    {'H', "2023-12-30", "2024-01-01", "元旦"},       {'W', "2024-02-04", "2024-02-04", "春节"},
    {'H', "2024-02-10", "2024-02-17", "春节"},       {'W', "2024-02-18", "2024-02-18", "春节"},
    {'H', "2024-04-04", "2024-04-06", "清明"},       {'W', "2024-04-07", "2024-04-07", "清明"},
    {'W', "2024-04-28", "2024-04-28", "劳动节"},     {'H', "2024-05-01", "2024-05-05", "劳动节"},
    {'W', "2024-05-11", "2024-05-11", "劳动节"},     {'H', "2024-06-08", "2024-06-10", "端午"},
    {'W', "2024-09-14", "2024-09-14", "中秋"},       {'H', "2024-09-15", "2024-09-17", "中秋"},
    {'W', "2024-09-29", "2024-09-29", "国庆"},       {'H', "2024-10-01", "2024-10-07", "国庆"},
    {'W', "2024-10-12", "2024-10-12", "国庆"},       {'H', "2025-01-01", "2025-01-01", "元旦"},
    {'W', "2025-01-26", "2025-01-26", "春节"},       {'H', "2025-01-28", "2025-02-04", "春节"},
    {'W', "2025-02-08", "2025-02-08", "春节"},       {'H', "2025-04-04", "2025-04-06", "清明"},
    {'W', "2025-04-27", "2025-04-27", "劳动节"},     {'H', "2025-05-01", "2025-05-05", "劳动节"},
    {'H', "2025-05-31", "2025-06-02", "端午"},       {'W', "2025-09-28", "2025-09-28", "国庆、中秋"},
    {'H', "2025-10-01", "2025-10-08", "国庆、中秋"}, {'W', "2025-10-11", "2025-10-11", "国庆、中秋"},
    {'H', "2026-01-01", "2026-01-03", "元旦"},       {'W', "2026-01-04", "2026-01-04", "元旦"},
    {'W', "2026-02-14", "2026-02-14", "春节"},       {'H', "2026-02-15", "2026-02-23", "春节"},
    {'W', "2026-02-28", "2026-02-28", "春节"},       {'H', "2026-04-04", "2026-04-06", "清明"},
    {'H', "2026-05-01", "2026-05-05", "劳动节"},     {'W', "2026-05-09", "2026-05-09", "劳动节"},
    {'H', "2026-06-19", "2026-06-21", "端午"},       {'W', "2026-09-20", "2026-09-20", "国庆"},
    {'H', "2026-09-25", "2026-09-27", "中秋"},       {'H', "2026-10-01", "2026-10-07", "国庆"},
    {'W', "2026-10-10", "2026-10-10", "国庆"},
};

// ---- the checks the table must pass while it is compiled ----

constexpr bool digitsAt(const char* s, int from, int count) {
  // Nothing here bounds the reading; isDate has shown beforehand that ten characters exist.
  for (int i = from; i < from + count; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}
constexpr int numberAt(const char* s, int from, int count) {
  // Needs characters that digitsAt has accepted, since anything else would be folded into the
  // number unnoticed.
  int v = 0;
  for (int i = from; i < from + count; ++i) v = v * 10 + (s[i] - '0');
  return v;
}
constexpr bool isDate(const char* s) {
  // Looking for an early end first keeps the fixed positions below, up to s[10], inside the text:
  // a shorter text leaves here before anything past its terminator is read.
  for (int i = 0; i < 10; ++i)
    if (s[i] == '\0') return false;
  if (s[10] != '\0' || s[4] != '-' || s[7] != '-' || !digitsAt(s, 0, 4) || !digitsAt(s, 5, 2) ||
      !digitsAt(s, 8, 2))
    return false;
  const int m = numberAt(s, 5, 2), d = numberAt(s, 8, 2);
  // The tests run left to right, so daysInMonth is reached only with a month from 1 to 12.
  // 2023-02-29 fails here, because that February has 28 days.
  return m >= 1 && m <= 12 && d >= 1 && d <= civil::daysInMonth(numberAt(s, 0, 4), m);
}
// Only for a text isDate accepts.
constexpr int64_t dayOfText(const char* s) {
  return civil::dayNumber(numberAt(s, 0, 4), numberAt(s, 5, 2), numberAt(s, 8, 2));
}
constexpr bool hasName(const char* s) {
  return s != nullptr && s[0] != '\0';
}

// The longest break a notice has given (春节 2020, lengthened) and the most make-up days in a row.
constexpr int64_t kLongestBreak = 10;

constexpr bool rowsAreSound() {
  // The lowest possible value lets the first row pass the order test, as it has no row before it.
  int64_t previousLast = INT64_MIN;
  bool yearHasNewYear[kLastYear - kFirstYear + 1] = {};
  bool yearHasSpring[kLastYear - kFirstYear + 1] = {};
  bool yearHasNational[kLastYear - kFirstYear + 1] = {};
  for (const Row& r : kRows) {
    if ((r.kind != 'H' && r.kind != 'W') || !isDate(r.first) || !isDate(r.last) || !hasName(r.name))
      return false;
    // With inclusive ends a break of n days has a difference of n - 1: the ten days from
    // 2020-01-24 to 2020-02-02 give 9 and pass, while eleven would give 10 and fail.
    const int64_t first = dayOfText(r.first), last = dayOfText(r.last);
    // In date order and apart: a day is never both a holiday and a working day.
    if (last < first || first <= previousLast || last - first >= kLongestBreak) return false;
    previousLast = last;
    // Weekdays run from 1 for Monday to 7 for Sunday, so each day of a make-up row must be a
    // Saturday or a Sunday, and a row may hold two of them at the most.
    if (r.kind == 'W') {
      for (int64_t d = first; d <= last; ++d)
        if (civil::weekdayOf(d) < 6) return false;
      if (last - first > 1) return false;
    }
    // A row counts for the year of its last day. The break from 2022-12-31 to 2023-01-02 therefore
    // serves as the New Year break of 2023.
    const int year = numberAt(r.last, 0, 4);
    if (year < kFirstYear || year > kLastYear) {
      // Only the make-up day and the break that open the first carried year's 元旦 may lie before it.
      if (year != kFirstYear - 1) return false;
      // Such a row must stay out of the yearly tally: year - kFirstYear would be -1, an index
      // before the arrays.
      continue;
    }
    // Breaks are recognised by date and length, not by name. The New Year break ends on 1 to 3
    // January, the spring break ends in January or February after at least seven days, and the
    // October break need only end in that month: 2023-09-29 to 2023-10-06 counts.
    if (r.kind == 'H') {
      const int month = numberAt(r.last, 5, 2);
      if (month == 1 && numberAt(r.last, 8, 2) <= 3) yearHasNewYear[year - kFirstYear] = true;
      // The |= keeps a success already noted if another, shorter break ends in the same two
      // months.
      if (month == 1 || month == 2) yearHasSpring[year - kFirstYear] |= last - first >= 6;
      if (month == 10) yearHasNational[year - kFirstYear] = true;
    }
  }
  for (int y = 0; y <= kLastYear - kFirstYear; ++y)
    if (!yearHasNewYear[y] || !yearHasSpring[y] || !yearHasNational[y]) return false;
  return true;
}
static_assert(rowsAreSound(), "the holiday table has a damaged or missing row");

}  // namespace

int firstKnownYear() {
  return kFirstYear;
}
int lastKnownYear() {
  return kLastYear;
}
bool yearKnown(int year) {
  return year >= kFirstYear && year <= kLastYear;
}

DayInfo dayInfo(int64_t dayNumber) {
  DayInfo info;
  // For a year outside the table the kind stays None and the name empty, just as for an ordinary
  // day; only known tells the two apart.
  info.known = yearKnown(static_cast<int>(civil::dateOf(dayNumber).year));
  if (!info.known) return info;
  // Rows are in date order; the first row that does not end before the day is the only one that may hold it.
  const Row* row = std::partition_point(std::begin(kRows), std::end(kRows),
                                        [&](const Row& r) { return dayOfText(r.last) < dayNumber; });
  // The row found may still lie wholly after the day. For 2024-02-12 it is the break from
  // 2024-02-10 to 2024-02-17, which holds the day; for 2024-03-01 it is the one that starts on
  // 2024-04-04, so the day stays ordinary.
  if (row != std::end(kRows) && dayOfText(row->first) <= dayNumber) {
    info.kind = row->kind == 'H' ? Kind::Holiday : Kind::Workday;
    info.name = row->name;
  }
  return info;
}

// The table overrides the weekday: Sunday 2024-02-04 is worked as a make-up day and Wednesday
// 2024-05-01 is not. In a year outside the table the kind is None, so the weekday alone decides.
bool isWorkingDay(int64_t dayNumber) {
  const DayInfo info = dayInfo(dayNumber);
  if (info.kind == Kind::Holiday) return false;
  if (info.kind == Kind::Workday) return true;
  return civil::weekdayOf(dayNumber) <= 5;
}

std::string unknownYearNote(int year) {
  return std::to_string(year) + " 年的放假安排还没公布，先按周一到周五算";
}

Json holidayOfDay(std::string_view key) {
  // The length test comes first so that key[4] and key[7] exist. The key is copied for isDate
  // because a string_view need not end in the terminator that isDate looks for.
  if (key.size() != 10 || key[4] != '-' || key[7] != '-' || !isDate(std::string(key).c_str()))
    throw std::invalid_argument("argument \"dayKey\" must be a day key YYYY-MM-DD");
  const std::string text(key);
  const int64_t day = dayOfText(text.c_str());
  const DayInfo info = dayInfo(day);
  // An ordinary day gives null for both kind and name, not empty texts.
  Json out{{"kind", info.kind == Kind::Holiday   ? Json("holiday")
                    : info.kind == Kind::Workday ? Json("workday")
                                                 : Json(nullptr)},
           {"name", info.name.empty() ? Json(nullptr) : Json(info.name)}};
  // A valid day of an unlisted year is answered, not refused: the note tells the user that the
  // plain weekday rule applies.
  if (!info.known) out["note"] = unknownYearNote(numberAt(text.c_str(), 0, 4));
  return out;
}

Json tableRows() {
  Json rows = Json::array();
  for (const Row& r : kRows)
    rows.push_back({{"first", r.first},
                    {"last", r.last},
                    {"kind", r.kind == 'H' ? "holiday" : "workday"},
                    {"name", r.name}});
  return rows;
}

}  // namespace heye::schedule::holidays
