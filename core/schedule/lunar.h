// The Chinese lunisolar calendar (农历) of the years 1901–2099: conversion between Gregorian days and lunar
// dates, the names of lunar months and days, the 24 solar terms and the traditional festivals.
//
// Month lengths and leap months come from the published table of the calendar as the Purple Mountain
// Observatory issues it; nothing here predicts a new moon. Days are day numbers of core/common/civil_date
// (0 = 1970-01-01), so no clock or time zone enters: a lunar date belongs to a local calendar day.
//
// Every function may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace heye::schedule::lunar {

// Gregorian years whose days convert, and lunar years whose dates convert back.
inline constexpr int kFirstYear = 1901;
inline constexpr int kLastYear = 2099;

struct Date {
  int year = 0;   // the lunar year, named by the Gregorian year in which its 正月初一 falls
  int month = 0;  // 1–12
  int day = 0;    // 1–30
  bool leap = false;
};

// Thrown for a day or a lunar year outside the range above; what() is the message a user sees.
std::string outOfRangeMessage();

// True when the Gregorian day lies in 1901-01-01 … 2099-12-31.
bool convertible(int64_t dayNumber);

// The lunar date of a day. Throws heye::Error (outOfRangeMessage) outside the range.
Date lunarOf(int64_t dayNumber);

// The leap month of a lunar year (1–12), or 0 when the year has none; 0 outside the range.
int leapMonthOf(int year);

// Days in a lunar month (29 or 30), or 0 when the year has no such month (a leap month it lacks) or the year
// is outside the range.
int monthLength(int year, int month, bool leap);

// The day of a lunar date, or nothing when that date does not exist (二月三十 in a year whose 二月 is short,
// 闰一月 in a year without it, a year outside the range).
std::optional<int64_t> dayOf(const Date& date);

// "正月", "二月" … "十月", "冬月", "腊月"; a leap month is prefixed "闰".
std::string monthName(int month, bool leap);
// "初一" … "初十", "十一" … "二十", "廿一" … "廿九", "三十".
std::string dayName(int day);

// The solar term that begins on the day (Beijing time), or nothing.
std::optional<std::string> solarTermOf(int64_t dayNumber);

// The traditional festival of the day, or nothing: 春节, 元宵, 龙抬头, 端午, 七夕, 中元, 中秋, 重阳, 腊八,
// 小年 (腊月廿三), 除夕 (the last day of 腊月) and 清明 (its solar term). Festivals fall in ordinary months
// only, never in a leap month of the same number.
std::optional<std::string> festivalOf(int64_t dayNumber);

// What a calendar cell shows under the date: the festival, else the solar term, else the month's name on
// its first day, else the day's name.
std::string labelOf(int64_t dayNumber);

}  // namespace heye::schedule::lunar
