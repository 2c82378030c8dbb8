// The 24 solar terms (节气) of the Gregorian years 1901–2099, each on its day in Beijing time (UTC+8).
//
// A term begins when the sun's apparent longitude reaches a multiple of 15°; the moment comes from the
// solar position of Meeus' "Astronomical Algorithms" (chapter 25, accurate to about 0.01°, a quarter of an
// hour) with ΔT from the Espenak–Meeus polynomials. The few terms whose moment lies so close to Beijing
// midnight that this accuracy cannot settle the day are taken from a short table of published dates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace heye::schedule::lunar {

// "小寒", "大寒", "立春" … "冬至": index 0 is 小寒 (285°), each next term 15° further.
const char* solarTermName(int index);

// The day number (core/common/civil_date) on which term `index` (0–23) of the Gregorian year begins, or
// nothing outside 1901–2099.
std::optional<int64_t> solarTermDay(int year, int index);

// The term that begins on the day, or nothing.
std::optional<std::string> solarTermOn(int64_t dayNumber);

}  // namespace heye::schedule::lunar
