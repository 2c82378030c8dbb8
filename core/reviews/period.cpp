#include "core/reviews/period.h"

#include <stdexcept>

#include "core/common/civil_date.h"
#include "core/store/dates.h"
#include "core/store/local_time.h"

namespace heye::reviews {
bool isReviewType(std::string_view type) {
  return type == "week" || type == "month" || type == "year";
}

const char* typeLabel(std::string_view type) {
  if (type == "week") return "周报";
  if (type == "month") return "月报";
  if (type == "year") return "年报";
  throw std::invalid_argument("review type must be \"week\", \"month\" or \"year\"");
}

ReviewPeriod reviewPeriod(std::string_view type, int64_t reference) {
  typeLabel(type);  // refuses unknown types
  const store::LocalTime day = store::toLocal(reference);
  // First day (year, month, day) and length in days; fromLocal rolls day numbers over month ends.
  int year = day.year, month = day.month, first = day.day, days = 0;
  if (type == "week") {
    first = day.day - (day.weekday + 6) % 7;  // back to Monday (weekday 0 is Sunday)
    days = 7;
  } else if (type == "month") {
    first = 1;
    days = civil::daysInMonth(year, month);
  } else {
    month = 1;
    first = 1;
    days = civil::isLeapYear(year) ? 366 : 365;
  }
  ReviewPeriod p;
  p.type = std::string(type);
  p.start = store::fromLocal(year, month, first);
  p.end = store::fromLocal(year, month, first + days - 1);
  p.until = store::fromLocal(year, month, first + days);
  p.from = store::dayKeyOf(p.start);
  p.to = store::dayKeyOf(p.end);
  p.days = days;
  return p;
}

}  // namespace heye::reviews
