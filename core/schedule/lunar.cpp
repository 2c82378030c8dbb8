/*
 * Converts between day numbers and dates of the Chinese lunisolar calendar, and names its months,
 * days and festivals. It rests on a table of packed year words: small helpers read month lengths
 * and the leap month from a word, and the compiler sums them into the first day of each lunar
 * year. lunarOf picks the year from those starts and subtracts month lengths, while dayOf adds the
 * same lengths in the same order. festivalOf and labelOf build on lunarOf and the solar terms, so
 * they refuse the same days with an Error.
 */
#include "core/schedule/lunar.h"

#include <array>

#include "core/common/civil_date.h"
#include "core/common/error.h"
#include "core/schedule/solar_terms.h"

namespace heye::schedule::lunar {
namespace {

// One word per lunar year from 1900: bits 15…4 mark the long (30-day) months 正月…腊月 (bit 15 is 正月), the
// low four bits name the leap month (0: none), bit 16 marks a long leap month. 1900 is carried only because
// the first weeks of 1901 belong to its 腊月.
constexpr int kTableFirstYear = 1900;
// The position is the year: entry 0 is 1900 and entry 199 is 2099, so a word must never be
// inserted or moved.
constexpr std::array<uint32_t, 200> kYears = {
    0x04bd8, 0x04ae0, 0x0a570, 0x054d5, 0x0d260, 0x0d950, 0x16554, 0x056a0, 0x09ad0, 0x055d2,  // 1900
    0x04ae0, 0x0a5b6, 0x0a4d0, 0x0d250, 0x1d255, 0x0b540, 0x0d6a0, 0x0ada2, 0x095b0, 0x14977,  // 1910
    0x04970, 0x0a4b0, 0x0b4b5, 0x06a50, 0x06d40, 0x1ab54, 0x02b60, 0x09570, 0x052f2, 0x04970,  // 1920
    0x06566, 0x0d4a0, 0x0ea50, 0x16a95, 0x05ad0, 0x02b60, 0x186e3, 0x092e0, 0x1c8d7, 0x0c950,  // 1930
    0x0d4a0, 0x1d8a6, 0x0b550, 0x056a0, 0x1a5b4, 0x025d0, 0x092d0, 0x0d2b2, 0x0a950, 0x0b557,  // 1940
    0x06ca0, 0x0b550, 0x15355, 0x04da0, 0x0a5b0, 0x14573, 0x052b0, 0x0a9a8, 0x0e950, 0x06aa0,  // 1950
    0x0aea6, 0x0ab50, 0x04b60, 0x0aae4, 0x0a570, 0x05260, 0x0f263, 0x0d950, 0x05b57, 0x056a0,  // 1960
    0x096d0, 0x04dd5, 0x04ad0, 0x0a4d0, 0x0d4d4, 0x0d250, 0x0d558, 0x0b540, 0x0b6a0, 0x195a6,  // 1970
    0x095b0, 0x049b0, 0x0a974, 0x0a4b0, 0x0b27a, 0x06a50, 0x06d40, 0x0af46, 0x0ab60, 0x09570,  // 1980
    0x04af5, 0x04970, 0x064b0, 0x074a3, 0x0ea50, 0x06b58, 0x05ac0, 0x0ab60, 0x096d5, 0x092e0,  // 1990
    0x0c960, 0x0d954, 0x0d4a0, 0x0da50, 0x07552, 0x056a0, 0x0abb7, 0x025d0, 0x092d0, 0x0cab5,  // 2000
    0x0a950, 0x0b4a0, 0x0baa4, 0x0ad50, 0x055d9, 0x04ba0, 0x0a5b0, 0x15176, 0x052b0, 0x0a930,  // 2010
    0x07954, 0x06aa0, 0x0ad50, 0x05b52, 0x04b60, 0x0a6e6, 0x0a4e0, 0x0d260, 0x0ea65, 0x0d530,  // 2020
    0x05aa0, 0x076a3, 0x096d0, 0x04afb, 0x04ad0, 0x0a4d0, 0x1d0b6, 0x0d250, 0x0d520, 0x0dd45,  // 2030
    0x0b5a0, 0x056d0, 0x055b2, 0x049b0, 0x0a577, 0x0a4b0, 0x0aa50, 0x1b255, 0x06d20, 0x0ada0,  // 2040
    0x14b63, 0x09370, 0x049f8, 0x04970, 0x064b0, 0x168a6, 0x0ea50, 0x06b20, 0x1a6c4, 0x0aae0,  // 2050
    0x092e0, 0x0d2e3, 0x0c960, 0x0d557, 0x0d4a0, 0x0da50, 0x05d55, 0x056a0, 0x0a6d0, 0x055d4,  // 2060
    0x052d0, 0x0a9b8, 0x0a950, 0x0b4a0, 0x0b6a6, 0x0ad50, 0x055a0, 0x0aba4, 0x0a5b0, 0x052b0,  // 2070
    0x0b273, 0x06930, 0x07337, 0x06aa0, 0x0ad50, 0x14b55, 0x04b60, 0x0a570, 0x054e4, 0x0d160,  // 2080
    0x0e968, 0x0d520, 0x0daa0, 0x16aa6, 0x056d0, 0x04ae0, 0x0a9d4, 0x0a2d0, 0x0d150, 0x0f252,  // 2090
};

// 正月初一 of 1900 is 1900-01-31; of 2100, 2100-02-09.
constexpr int64_t kTableFirstDay = -25537;
// The first day after the table is -25537 + 73058 = 47521, which is 2100-02-09.
constexpr int64_t kTableDays = 73058;
// Gregorian 1901-01-01 and 2099-12-31.
constexpr int64_t kFirstDay = -25202;
// Narrower than the table on both sides, as lunar 2099 runs on into 2100. A day within these
// bounds therefore has its lunar year in kYears.
constexpr int64_t kLastDay = 47481;

constexpr int leapOf(uint32_t word) {
  return static_cast<int>(word & 0xf);
}
// The month must be 1 to 12. Shifting 0x10000 right by it gives 0x8000 (bit 15) for month 1 and
// 0x10 (bit 4) for month 12.
constexpr int lengthOf(uint32_t word, int month) {
  return (word & (0x10000u >> month)) ? 30 : 29;
}
// Gives 0 for a year without a leap month, so yearLength can add it untested.
constexpr int leapLengthOf(uint32_t word) {
  return leapOf(word) == 0 ? 0 : ((word & 0x10000u) ? 30 : 29);
}
constexpr int yearLength(uint32_t word) {
  int days = leapLengthOf(word);
  for (int m = 1; m <= 12; ++m) days += lengthOf(word, m);
  return days;
}

// A damaged word (a stray bit, a leap month past 12, a lost or doubled month) changes the year lengths, so
// the table must add up exactly to the days between its two ends, or the build fails.
constexpr bool tableIsWhole() {
  int64_t days = 0;
  for (uint32_t word : kYears) {
    if (word >= 0x20000u || leapOf(word) > 12) return false;
    // yearLength ignores bit 16 when there is no leap month, so the sum below would not reveal a
    // stray one.
    if (leapOf(word) == 0 && (word & 0x10000u)) return false;
    days += yearLength(word);
  }
  return days == kTableDays;
}
static_assert(tableIsWhole(), "the lunar year table does not add up to the days from 1900 to 2100");

// The first day of every lunar year of the table, summed once.
constexpr std::array<int64_t, kYears.size() + 1> yearStarts() {
  // One entry more than there are years: the last is the first day after the table, so the end of
  // lunar 2099 is read as starts[i + 1] like that of other years.
  std::array<int64_t, kYears.size() + 1> starts{};
  starts[0] = kTableFirstDay;
  for (size_t i = 0; i < kYears.size(); ++i) starts[i + 1] = starts[i] + yearLength(kYears[i]);
  return starts;
}
constexpr auto kYearStarts = yearStarts();

bool inTable(int year) {
  return year >= kTableFirstYear && year < kTableFirstYear + static_cast<int>(kYears.size());
}

// The empty entry at 0 lets a number from 1 to 10 be its own index.
const char* const kDigits[] = {"", "一", "二", "三", "四", "五", "六", "七", "八", "九", "十"};

}  // namespace

std::string outOfRangeMessage() {
  return "农历只支持 1901 年到 2099 年";
}

bool convertible(int64_t dayNumber) {
  return dayNumber >= kFirstDay && dayNumber <= kLastDay;
}

Date lunarOf(int64_t dayNumber) {
  // This also bounds the walk below, which has no end test of its own: a convertible day lies
  // before the last entry of kYearStarts.
  if (!convertible(dayNumber)) throw Error(outOfRangeMessage());
  // The year by its start; the table is small enough that a walk is as quick as a search.
  size_t i = 0;
  while (kYearStarts[i + 1] <= dayNumber) ++i;
  const uint32_t word = kYears[i];
  // Counts from 0 at the year's first day, and each month passed takes its length off. In 2023,
  // with 29 days in 正月, 30 in 二月 and a leap 二月 after it, offset 59 falls to 30, then to 0, which
  // is 闰二月初一.
  int64_t offset = dayNumber - kYearStarts[i];
  Date d;
  d.year = kTableFirstYear + static_cast<int>(i);
  const int leap = leapOf(word);
  for (int m = 1; m <= 12; ++m) {
    int len = lengthOf(word, m);
    if (offset < len) {
      d.month = m;
      d.day = static_cast<int>(offset) + 1;
      return d;
    }
    offset -= len;
    if (m == leap) {
      len = leapLengthOf(word);
      if (offset < len) {
        d.month = m;
        d.day = static_cast<int>(offset) + 1;
        d.leap = true;
        return d;
      }
      offset -= len;
    }
  }
  throw Error(outOfRangeMessage());  // unreachable: the table adds up
}

int leapMonthOf(int year) {
  // 1900 gives 0 as well, although the table has its word.
  if (year < kFirstYear || year > kLastYear) return 0;
  return leapOf(kYears[year - kTableFirstYear]);
}

int monthLength(int year, int month, bool leap) {
  if (year < kFirstYear || year > kLastYear || month < 1 || month > 12) return 0;
  const uint32_t word = kYears[year - kTableFirstYear];
  // The ordinary month's length is never given in place of a leap month the year lacks; that case
  // is 0.
  if (leap) return leapOf(word) == month ? leapLengthOf(word) : 0;
  return lengthOf(word, month);
}

// The inverse of lunarOf, except at the ends: the last weeks of lunar 2099 give days in 2100,
// which lunarOf refuses, and days before 正月初一 of 1901 have dates in lunar 1900, which are refused
// here.
std::optional<int64_t> dayOf(const Date& date) {
  if (!inTable(date.year) || date.year < kFirstYear || date.year > kLastYear) return std::nullopt;
  const int length = monthLength(date.year, date.month, date.leap);
  if (length == 0 || date.day < 1 || date.day > length) return std::nullopt;
  const uint32_t word = kYears[date.year - kTableFirstYear];
  int64_t day = kYearStarts[date.year - kTableFirstYear];
  // A leap month is counted right after the ordinary month it follows. For 闰二月初一 of 2023 the loop
  // adds 29, the step after it adds the 30 days of the ordinary 二月, and the result is the year's
  // start plus 59.
  for (int m = 1; m < date.month; ++m) {
    day += lengthOf(word, m);
    if (m == leapOf(word)) day += leapLengthOf(word);
  }
  if (date.leap) day += lengthOf(word, date.month);
  return day + date.day - 1;
}

std::string monthName(int month, bool leap) {
  std::string name = leap ? "闰" : "";
  if (month == 1) return name + "正月";
  if (month == 11) return name + "冬月";
  if (month == 12) return name + "腊月";
  // Keeps the index into kDigits in bounds; the caller gets the bare prefix or an empty text.
  if (month < 1 || month > 12) return name;
  return name + kDigits[month] + "月";
}

std::string dayName(int day) {
  if (day < 1 || day > 30) return "";
  if (day <= 10) return std::string("初") + kDigits[day];
  if (day < 20) return std::string("十") + kDigits[day - 10];
  // 20 and 30 need words of their own, as the digit table would make 十十 and 廿十 of them.
  if (day == 20) return "二十";
  if (day < 30) return std::string("廿") + kDigits[day - 20];
  return "三十";
}

std::optional<std::string> solarTermOf(int64_t dayNumber) {
  return solarTermOn(dayNumber);
}

std::optional<std::string> festivalOf(int64_t dayNumber) {
  const Date d = lunarOf(dayNumber);
  // Without this test 闰五月初五 would be named 端午 a second time in the same year.
  if (!d.leap) {
    struct Fixed {
      int month, day;
      const char* name;
    };
    static constexpr Fixed kFixed[] = {{1, 1, "春节"},  {1, 15, "元宵"}, {2, 2, "龙抬头"}, {5, 5, "端午"},
                                       {7, 7, "七夕"},  {7, 15, "中元"}, {8, 15, "中秋"},  {9, 9, "重阳"},
                                       {12, 8, "腊八"}, {12, 23, "小年"}};
    for (const Fixed& f : kFixed)
      if (d.month == f.month && d.day == f.day) return f.name;
  }
  // The eve is the year's last day, in 腊月 or in a leap 腊月 after it.
  if (d.month == 12 && dayNumber + 1 == kYearStarts[d.year - kTableFirstYear + 1]) return "除夕";
  // The one solar term that counts as a festival; labelOf shows the others.
  if (auto term = solarTermOn(dayNumber); term && *term == "清明") return term;
  return std::nullopt;
}

// The order decides when several names fit: 正月初一 shows 春节, not 正月.
std::string labelOf(int64_t dayNumber) {
  if (auto f = festivalOf(dayNumber)) return *f;
  if (auto t = solarTermOn(dayNumber)) return *t;
  const Date d = lunarOf(dayNumber);
  return d.day == 1 ? monthName(d.month, d.leap) : dayName(d.day);
}

}  // namespace heye::schedule::lunar
