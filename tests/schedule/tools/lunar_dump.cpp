// Prints the lunar date, solar term and festival of every Gregorian day 1901–2099, one day a line
// ("YYYY-MM-DD year month day leap term festival", "-" for none); with --holidays, every holiday and make-up
// working day of the years the holiday table carries ("YYYY-MM-DD holiday|workday"). For the check against
// independent calendar libraries (e2e/tools/lunar-check.mjs).
#include <cstdio>
#include <cstring>

#include "core/common/civil_date.h"
#include "core/schedule/holidays.h"
#include "core/schedule/lunar.h"

int main(int argc, char** argv) {
  using namespace heye;
  namespace lunar = schedule::lunar;
  namespace holidays = schedule::holidays;
  if (argc > 1 && std::strcmp(argv[1], "--holidays") == 0) {
    for (int64_t n = civil::dayNumber(holidays::firstKnownYear(), 1, 1);
         n <= civil::dayNumber(holidays::lastKnownYear(), 12, 31); ++n) {
      const holidays::DayInfo info = holidays::dayInfo(n);
      if (info.kind == holidays::Kind::None) continue;
      const civil::Date c = civil::dateOf(n);
      std::printf("%04d-%02d-%02d %s\n", static_cast<int>(c.year), c.month, c.day,
                  info.kind == holidays::Kind::Holiday ? "holiday" : "workday");
    }
    return 0;
  }
  for (int64_t n = civil::dayNumber(lunar::kFirstYear, 1, 1); n <= civil::dayNumber(lunar::kLastYear, 12, 31);
       ++n) {
    const civil::Date c = civil::dateOf(n);
    const lunar::Date l = lunar::lunarOf(n);
    const auto term = lunar::solarTermOf(n);
    const auto festival = lunar::festivalOf(n);
    std::printf("%04d-%02d-%02d %d %d %d %d %s %s\n", static_cast<int>(c.year), c.month, c.day, l.year,
                l.month, l.day, l.leap ? 1 : 0, term ? term->c_str() : "-",
                festival ? festival->c_str() : "-");
  }
  return 0;
}
