#include "core/schedule/solar_terms.h"

#include <array>
#include <cmath>

#include "core/common/civil_date.h"

namespace heye::schedule::lunar {
namespace {

constexpr int kFirst = 1901;
constexpr int kLast = 2099;

const char* const kNames[24] = {"小寒", "大寒", "立春", "雨水", "惊蛰", "春分", "清明", "谷雨",
                                "立夏", "小满", "芒种", "夏至", "小暑", "大暑", "立秋", "处暑",
                                "白露", "秋分", "寒露", "霜降", "立冬", "小雪", "大雪", "冬至"};

constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180.0;
// Julian day of 1970-01-01 00:00 UT.
constexpr double kUnixEpochJd = 2440587.5;

double normalized(double degrees) {
  double d = std::fmod(degrees, 360.0);
  return d < 0 ? d + 360.0 : d;
}

// The sun's apparent longitude in degrees at a Julian ephemeris day.
double apparentLongitude(double jde) {
  const double t = (jde - 2451545.0) / 36525.0;
  const double l0 = 280.46646 + 36000.76983 * t + 0.0003032 * t * t;
  const double m = (357.52911 + 35999.05029 * t - 0.0001537 * t * t) * kRad;
  const double c = (1.914602 - 0.004817 * t - 0.000014 * t * t) * std::sin(m) +
                   (0.019993 - 0.000101 * t) * std::sin(2 * m) + 0.000289 * std::sin(3 * m);
  const double omega = (125.04 - 1934.136 * t) * kRad;
  return normalized(l0 + c - 0.00569 - 0.00478 * std::sin(omega));
}

// TT − UT in seconds for a (fractional) year.
double deltaT(double y) {
  if (y < 1920) {
    const double t = y - 1900;
    return -2.79 + 1.494119 * t - 0.0598939 * t * t + 0.0061966 * t * t * t - 0.000197 * t * t * t * t;
  }
  if (y < 1941) {
    const double t = y - 1920;
    return 21.20 + 0.84493 * t - 0.076100 * t * t + 0.0020936 * t * t * t;
  }
  if (y < 1961) {
    const double t = y - 1950;
    return 29.07 + 0.407 * t - t * t / 233 + t * t * t / 2547;
  }
  if (y < 1986) {
    const double t = y - 1975;
    return 45.45 + 1.067 * t - t * t / 260 - t * t * t / 718;
  }
  if (y < 2005) {
    const double t = y - 2000;
    return 63.86 + 0.3345 * t - 0.060374 * t * t + 0.0017275 * t * t * t + 0.000651814 * t * t * t * t +
           0.00002373599 * t * t * t * t * t;
  }
  if (y < 2050) {
    const double t = y - 2000;
    return 62.92 + 0.32217 * t + 0.005589 * t * t;
  }
  const double u = (y - 1820) / 100;
  return -20 + 32 * u * u - 0.5628 * (2150 - y);
}

// The Beijing day on which the sun reaches the term's longitude.
int64_t computedDay(int year, int index) {
  const double target = normalized(285.0 + 15.0 * index);
  // Start from the term's usual date and walk to the moment by the sun's mean speed.
  double jde = kUnixEpochJd + static_cast<double>(civil::dayNumber(year, 1, 6)) + 15.2184 * index;
  for (int i = 0; i < 8; ++i) {
    double diff = target - apparentLongitude(jde);
    if (diff > 180) diff -= 360;
    if (diff < -180) diff += 360;
    jde += diff * 365.2422 / 360.0;
    if (std::fabs(diff) < 1e-7) break;
  }
  const double ut = jde - deltaT(year + (index + 0.5) / 24.0) / 86400.0;
  return static_cast<int64_t>(std::floor(ut - kUnixEpochJd + 8.0 / 24.0));
}

struct Published {
  int year, index, month, day;
};

// Terms whose moment lies within minutes of Beijing midnight, where the short solar theory above cannot
// decide the day: their published dates.
constexpr Published kPublished[] = {
    {1912, 18, 10, 9},   // 寒露
    {1917, 22, 12, 8},   // 大雪
    {1923, 3, 2, 19},    // 雨水
    {1950, 7, 4, 20},    // 谷雨
    {1951, 23, 12, 23},  // 冬至
    {2008, 9, 5, 21},    // 小满
    {2014, 4, 3, 6},     // 惊蛰
    {2016, 12, 7, 7},    // 小暑
    {2045, 12, 7, 7},    // 小暑
    {2047, 4, 3, 6},     // 惊蛰
    {2051, 5, 3, 20},    // 春分
    {2082, 1, 1, 20},    // 大寒
    {2084, 10, 6, 5},    // 芒种
    {2097, 8, 5, 5},     // 立夏
};

using Year = std::array<int64_t, 24>;

const std::array<Year, kLast - kFirst + 1>& table() {
  static const auto all = [] {
    std::array<Year, kLast - kFirst + 1> out{};
    for (int y = kFirst; y <= kLast; ++y)
      for (int i = 0; i < 24; ++i) out[y - kFirst][i] = computedDay(y, i);
    for (const Published& p : kPublished)
      out[p.year - kFirst][p.index] = civil::dayNumber(p.year, p.month, p.day);
    return out;
  }();
  return all;
}

}  // namespace

const char* solarTermName(int index) {
  return index >= 0 && index < 24 ? kNames[index] : "";
}

std::optional<int64_t> solarTermDay(int year, int index) {
  if (year < kFirst || year > kLast || index < 0 || index >= 24) return std::nullopt;
  return table()[year - kFirst][index];
}

std::optional<std::string> solarTermOn(int64_t dayNumber) {
  const civil::Date d = civil::dateOf(dayNumber);
  if (d.year < kFirst || d.year > kLast) return std::nullopt;
  // Two terms a month, the first in its first half.
  const Year& year = table()[d.year - kFirst];
  for (int i = (d.month - 1) * 2; i <= (d.month - 1) * 2 + 1; ++i)
    if (year[i] == dayNumber) return kNames[i];
  return std::nullopt;
}

}  // namespace heye::schedule::lunar
