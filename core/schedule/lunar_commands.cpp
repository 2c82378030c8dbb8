/*
 * Offers the lunar calendar and the holiday table as bridge commands. Day keys become day numbers
 * on the way in, and the answers go out as JSON. A malformed argument is refused with
 * std::invalid_argument, while a lunar date that does not exist raises an Error with a text for
 * the user. calendarDays joins both sources into one entry per day.
 */
#include "core/schedule/lunar_commands.h"

#include <set>
#include <stdexcept>

#include "core/common/civil_date.h"
#include "core/common/error.h"
#include "core/records/entries.h"
#include "core/schedule/holidays.h"

namespace heye::schedule {
namespace {

// Pads the year to four digits, so that years 0 to 9999 give the ten characters holidayOfDay asks
// for.
std::string dayKeyOfNumber(int64_t n) {
  const civil::Date c = civil::dateOf(n);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(c.year), c.month, c.day);
  return buf;
}

int smallInteger(const api::Args& a, const std::string& name) {
  const int64_t v = a.integer(name);
  // Must come before the cast, where 4294967297 would wrap to 1 and pass for a real month. The
  // limits are wide; lunarDateRefusal judges the calendar's range.
  if (v < -100000 || v > 100000) throw std::invalid_argument("argument \"" + name + "\" is out of range");
  return static_cast<int>(v);
}

}  // namespace

int64_t dayNumberOfKey(std::string_view key, const std::string& argument) {
  const std::string text(key);
  if (!records::isDayKey(text))
    throw std::invalid_argument("argument \"" + argument + "\" must be a day key YYYY-MM-DD");
  return civil::dayNumber(std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)),
                          std::stoi(text.substr(8, 2)));
}

Json lunarDayJson(int64_t dayNumber) {
  const lunar::Date d = lunar::lunarOf(dayNumber);
  Json out{{"year", d.year},
           {"month", d.month},
           {"day", d.day},
           {"leap", d.leap},
           {"monthName", lunar::monthName(d.month, d.leap)},
           {"dayName", lunar::dayName(d.day)},
           {"label", lunar::labelOf(dayNumber)}};
  // The keys term and festival are left out when there is none, not set to null.
  if (auto term = lunar::solarTermOf(dayNumber)) out["term"] = *term;
  if (auto festival = lunar::festivalOf(dayNumber)) out["festival"] = *festival;
  return out;
}

// Makes the same tests as lunar::dayOf, but says which one failed. No refusal means that dayOf has
// a day to give.
std::optional<std::string> lunarDateRefusal(const lunar::Date& date) {
  if (date.year < lunar::kFirstYear || date.year > lunar::kLastYear) return lunar::outOfRangeMessage();
  const std::string year = "农历 " + std::to_string(date.year) + " 年";
  if (date.month < 1 || date.month > 12) return year + "没有这个月";
  const int length = lunar::monthLength(date.year, date.month, date.leap);
  // The month is already known to be 1 to 12, so a length of 0 can only mean a missing leap month;
  // hence the fixed true.
  if (length == 0) return year + "没有" + lunar::monthName(date.month, true);
  if (date.day < 1 || date.day > length)
    return year + "的" + lunar::monthName(date.month, date.leap) + "只有" +
           (length == 29 ? "二十九" : "三十") + "天，没有" +
           (date.day >= 1 && date.day <= 30 ? lunar::dayName(date.day)
                                            : " " + std::to_string(date.day) + " 日");
  return std::nullopt;
}

void registerLunarCommands(api::CommandTable& t) {
  t.add("lunarOfDay", [](const api::Args& a, const api::CallContext&) -> Json {
    return lunarDayJson(dayNumberOfKey(a.str("dayKey"), "dayKey"));
  });
  t.add("dayOfLunar", [](const api::Args& a, const api::CallContext&) -> Json {
    const lunar::Date date{smallInteger(a, "year"), smallInteger(a, "month"), smallInteger(a, "day"),
                           a.flag("leap")};
    if (auto refusal = lunarDateRefusal(date)) throw Error(*refusal);
    // The dereference relies on the refusal test just above.
    return dayKeyOfNumber(*lunar::dayOf(date));
  });
  t.add("holidayOfDay", [](const api::Args& a, const api::CallContext&) -> Json {
    return holidays::holidayOfDay(a.str("dayKey"));
  });
  t.add("calendarDays", [](const api::Args& a, const api::CallContext&) -> Json {
    const int64_t first = dayNumberOfKey(a.str("first"), "first");
    const int64_t last = dayNumberOfKey(a.str("last"), "last");
    // Both ends are included, so a difference of 399 is 400 days. The message spells the limit out
    // and must change with kMaxCalendarDays.
    if (last < first || last - first >= kMaxCalendarDays)
      throw std::invalid_argument("arguments \"first\" and \"last\" must span 1 to 400 days, in order");
    Json days = Json::array();
    // A set gives one note per year, in ascending order, however many of its days are asked for.
    std::set<int64_t> unknownYears;
    for (int64_t n = first; n <= last; ++n) {
      const std::string key = dayKeyOfNumber(n);
      Json holiday = holidays::holidayOfDay(key);
      if (holiday.contains("note")) {
        unknownYears.insert(civil::dateOf(n).year);
        holiday.erase("note");
      }
      // Days outside the lunar range get null here; lunarDayJson would throw and lose the whole
      // answer.
      days.push_back({{"dayKey", key},
                      {"lunar", lunar::convertible(n) ? lunarDayJson(n) : Json(nullptr)},
                      {"holiday", holiday}});
    }
    Json notes = Json::array();
    for (int64_t y : unknownYears) notes.push_back(holidays::unknownYearNote(static_cast<int>(y)));
    return Json{{"days", days}, {"notes", notes}};
  });
}

}  // namespace heye::schedule
