#include "core/schedule/capture_parser.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>

#include "core/schedule/capture_patterns.h"
#include "core/store/clock.h"
#include "core/store/dates.h"
#include "core/text/text.h"

namespace heye::schedule {
namespace detail {
namespace {

// Indexes into the table below, in the order the parser uses them.
enum PatternId {
  kWorkdayRule,
  kWeeklyRule,
  kDailyRule,
  kMonthlyRule,
  kRelativeDay,
  kWeekdayDate,
  kMonthDayDate,
  kSlashDate,
  kPeriodWord,
  kColonTime,
  kClockTime,
  kOffset,
  kHourAndHalf,
  kHalfHour,
  kDuration,
  kRangeEnd,
  kPatternCount
};

#define HEYE_NUMERAL R"((\d{1,2}|[一二两三四五六七八九十]{1,3}))"

constexpr PatternSource kPatterns[kPatternCount] = {
    {"workday rule", "每(?:个)?工作日|工作日每天|工作日", "每(?:个)?工作日|工作日每天|工作日", false},
    {"weekly rule", "每(?:周|星期|礼拜)([一二三四五六日天1-7])", "每(?:周|星期|礼拜)([一二三四五六日天1-7])",
     false},
    {"daily rule", "每天|每日", "每天|每日", false},
    {"monthly rule", R"(每(?:个)?月(\d{1,2})[日号])", R"(每(?:个)?月(\d{1,2})[日号])", false},
    {"relative day", "大后天|后天|明天|明日|今天|今日|昨天|前天", "大后天|后天|明天|明日|今天|今日|昨天|前天",
     false},
    {"weekday date", "(下下|下|这|本)?(?:周|星期|礼拜)([一二三四五六日天1-7])",
     "(下下|下|这|本)?(?:周|星期|礼拜)([一二三四五六日天1-7])", false},
    {"month-day date", R"((\d{1,2})\s*月\s*(\d{1,2})\s*[日号])", R"((\d{1,2})\s*+月\s*+(\d{1,2})\s*+[日号])",
     false},
    {"slash date", R"((\d{1,2})\s*[/-]\s*(\d{1,2})(?!\d))", R"((\d{1,2})\s*+[/-]\s*+(\d{1,2})(?!\d))", false},
    {"period word", "凌晨|清晨|早上|早晨|上午|中午|下午|傍晚|晚上|夜里|半夜|深夜",
     "凌晨|清晨|早上|早晨|上午|中午|下午|傍晚|晚上|夜里|半夜|深夜", false},
    {"colon time", R"((\d{1,2})\s*[:：]\s*(\d{2})(?!\d))", R"((\d{1,2})\s*+[:：]\s*+(\d{2})(?!\d))", false},
    {"clock time", HEYE_NUMERAL R"(\s*[点時时](?:\s*(半|一刻|三刻|\d{1,2})\s*分?)?)",
     HEYE_NUMERAL R"(\s*+[点時时](?:\s*+(半|一刻|三刻|\d{1,2})\s*分?)?)", false},
    {"offset", HEYE_NUMERAL R"(\s*个?\s*(小时|钟头|分钟|min)\s*(?:之)?后)",
     HEYE_NUMERAL R"(\s*+(?:个\s*+)?(小时|钟头|分钟|min)\s*+(?:之)?后)", false},
    {"hour and a half", "一个半小时|一小时半", "一个半小时|一小时半", false},
    {"half hour", R"(半\s*个?\s*小时|半小时)", R"(半\s*+(?:个\s*+)?小时|半小时)", false},
    {"duration", R"((\d+(?:\.\d+)?|[一二两三四五六七八九十]{1,3})\s*个?\s*(小时|钟头|h|分钟|min))",
     R"((\d++(?:\.\d++)?|[一二两三四五六七八九十]{1,3})\s*+(?:个\s*+)?(小时|钟头|[hH]|分钟|[mM][iI][nN]))",
     true},
    {"range end", R"((?:到|至|~)\s*)" HEYE_NUMERAL R"(\s*[点:：]?\s*(半|\d{1,2})?)",
     R"((?:到|至|~)\s*+)" HEYE_NUMERAL R"(\s*[点:：]?\s*(半|\d{1,2})?)", false},
};

#undef HEYE_NUMERAL

// JavaScript's \s as a PCRE2 class, built from text::isSpace so the two can never drift apart.
std::string spaceClass() {
  std::string out = "[";
  char buf[32];
  for (char32_t c = 0; c <= 0xFFFF; ++c) {
    if (!text::isSpace(c)) continue;
    char32_t last = c;
    while (last < 0xFFFF && text::isSpace(last + 1)) ++last;
    if (last == c)
      std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(c));
    else
      std::snprintf(buf, sizeof buf, "\\x{%X}-\\x{%X}", static_cast<unsigned>(c),
                    static_cast<unsigned>(last));
    out += buf;
    c = last;
  }
  return out + "]";
}

}  // namespace

std::span<const PatternSource> capturePatterns() {
  return kPatterns;
}

std::string expandClasses(std::string_view pattern) {
  static const std::string space = spaceClass();
  std::string out;
  out.reserve(pattern.size() + 64);
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      const char next = pattern[++i];
      if (next == 's') {
        out += space;
      } else if (next == 'd') {
        out += "[0-9]";
      } else {
        out += '\\';
        out += next;
      }
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace detail

namespace {

using detail::PatternId;

constexpr int kMaxGroups = 4;

struct Compiled {
  std::array<pcre2_code*, detail::kPatternCount> code{};

  Compiled() {
    for (size_t i = 0; i < code.size(); ++i) {
      const std::string source = detail::expandClasses(detail::kPatterns[i].fast);
      int error = 0;
      PCRE2_SIZE offset = 0;
      code[i] = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.c_str()), source.size(), PCRE2_UTF, &error,
                              &offset, nullptr);
      if (!code[i]) {
        // The patterns are fixed at build time; reaching this is a programming error.
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error, message, sizeof message);
        std::cerr << "[schedule] pattern \"" << detail::kPatterns[i].name
                  << "\" does not compile: " << message << "\n";
        std::abort();
      }
      pcre2_jit_compile(code[i], PCRE2_JIT_COMPLETE);  // falls back to the interpreter when JIT is missing
    }
  }
};

const Compiled& compiled() {
  static const Compiled instance;
  return instance;
}

// One match-data block per thread, reused across calls.
struct MatchData {
  pcre2_match_data* data = pcre2_match_data_create(kMaxGroups + 1, nullptr);
  ~MatchData() { pcre2_match_data_free(data); }
};

struct Match {
  std::string text;
  std::array<std::string, kMaxGroups + 1> group;  // group[0] unused; empty when the group took no part
  std::array<bool, kMaxGroups + 1> has{};
};

// Replaces invalid UTF-8 by U+FFFD so that matching and the JSON answer always see valid text.
std::string sanitize(std::string_view phrase) {
  std::string out;
  out.reserve(phrase.size());
  for (size_t pos = 0; pos < phrase.size();) {
    const size_t start = pos;
    const char32_t c = text::decodeUtf8(phrase, pos);
    if (c == 0xFFFD)
      text::appendUtf8(out, c);
    else
      out.append(phrase.substr(start, pos - start));
  }
  return out;
}

class Parser {
 public:
  Parser(std::string_view phrase, std::vector<std::string>& matched)
      : working_(" " + sanitize(phrase) + " "), matched_(matched) {}

  // Finds the pattern's leftmost match; on success the first occurrence of the matched text in the working
  // text becomes one blank (so later patterns cannot join text across it) and the text joins `matched`.
  std::optional<Match> take(PatternId id) {
    static thread_local MatchData md;
    pcre2_code* code = compiled().code[id];
    const auto subject = reinterpret_cast<PCRE2_SPTR>(working_.data());
    int rc = pcre2_match(code, subject, working_.size(), 0, PCRE2_NO_UTF_CHECK, md.data, nullptr);
    if (rc < PCRE2_ERROR_NOMATCH)  // a resource limit of the JIT: try once more without it
      rc =
          pcre2_match(code, subject, working_.size(), 0, PCRE2_NO_UTF_CHECK | PCRE2_NO_JIT, md.data, nullptr);
    if (rc <= 0) return std::nullopt;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
    Match m;
    m.text = working_.substr(ov[0], ov[1] - ov[0]);
    for (int g = 1; g < rc && g <= kMaxGroups; ++g) {
      if (ov[2 * g] == PCRE2_UNSET) continue;
      m.has[g] = true;
      m.group[g] = working_.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
    }
    working_.replace(working_.find(m.text), m.text.size(), " ");
    matched_.push_back(m.text);
    return m;
  }

  const std::string& working() const { return working_; }

 private:
  std::string working_;
  std::vector<std::string>& matched_;
};

int digitValue(std::string_view digits) {
  int v = 0;
  for (char c : digits) v = v * 10 + (c - '0');
  return v;
}

int numeralCharValue(char32_t c) {
  switch (c) {
    case U'零':
      return 0;
    case U'一':
      return 1;
    case U'二':
      return 2;
    case U'两':
      return 2;
    case U'三':
      return 3;
    case U'四':
      return 4;
    case U'五':
      return 5;
    case U'六':
      return 6;
    case U'七':
      return 7;
    case U'八':
      return 8;
    case U'九':
      return 9;
    case U'十':
      return 10;
    default:
      return 0;
  }
}

// One or two ASCII digits, or one to three Chinese numeral characters (十二 12, 二十三 23, 两 2).
int readNumeral(std::string_view numeral) {
  if (!numeral.empty() && numeral.find_first_not_of("0123456789") == std::string_view::npos)
    return digitValue(numeral);
  std::vector<char32_t> chars;
  for (size_t pos = 0; pos < numeral.size();) chars.push_back(text::decodeUtf8(numeral, pos));
  if (chars.empty()) return 0;
  if (chars.size() == 1) return numeralCharValue(chars[0]);
  if (chars[0] == U'十') return 10 + numeralCharValue(chars[1]);
  if (chars[1] == U'十')
    return numeralCharValue(chars[0]) * 10 + (chars.size() > 2 ? numeralCharValue(chars[2]) : 0);
  return numeralCharValue(chars[0]);
}

// Monday = 1 … Sunday = 7: 一 to 六 by their numeral value, 日 and 天 (anything else) Sunday.
int weekdayOfChar(std::string_view c) {
  if (c.size() == 1 && c[0] >= '1' && c[0] <= '7') return c[0] - '0';
  size_t pos = 0;
  const char32_t ch = text::decodeUtf8(c, pos);
  const int value = ch == U'两' ? 0 : numeralCharValue(ch);
  return value >= 1 && value <= 6 ? value : 7;
}

const char* weekdayCode(int weekday) {
  static const char* const codes[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
  return codes[(weekday - 1) % 7];
}

enum class Shift { None, ZeroAtTwelve, AfternoonBelow11, AfternoonBelow12 };

struct Period {
  std::string_view word;
  Shift shift;
  int defaultHour;
};

constexpr Period kPeriods[] = {
    {"凌晨", Shift::ZeroAtTwelve, 6},
    {"清晨", Shift::None, 6},
    {"早上", Shift::None, 8},
    {"早晨", Shift::None, 8},
    {"上午", Shift::None, 9},
    {"中午", Shift::AfternoonBelow11, 12},
    {"下午", Shift::AfternoonBelow12, 15},
    {"傍晚", Shift::AfternoonBelow12, 18},
    {"晚上", Shift::AfternoonBelow12, 20},
    {"夜里", Shift::AfternoonBelow12, 21},
    {"半夜", Shift::ZeroAtTwelve, 23},
    {"深夜", Shift::AfternoonBelow12, 22},
};

const Period* periodOf(std::string_view word) {
  for (const Period& p : kPeriods)
    if (p.word == word) return &p;
  return nullptr;
}

int adjustHour(const Period* period, int h) {
  if (!period) return h;
  switch (period->shift) {
    case Shift::None:
      return h;
    case Shift::ZeroAtTwelve:
      return h == 12 ? 0 : h;
    case Shift::AfternoonBelow11:
      return h < 11 ? h + 12 : h;
    case Shift::AfternoonBelow12:
      return h < 12 ? h + 12 : h;
  }
  return h;
}

int relativeDayOffset(std::string_view word) {
  if (word == "大后天") return 3;
  if (word == "后天") return 2;
  if (word == "明天" || word == "明日") return 1;
  if (word == "昨天") return -1;
  if (word == "前天") return -2;
  return 0;  // 今天, 今日
}

// A local calendar date whose day may lie outside its month; fromLocal carries it over.
struct Date {
  int year, month, day;
};

// Runs of "，,。.；;、" and white space become one blank; both ends are trimmed.
std::string cleanTitle(std::string_view rest) {
  std::string out;
  out.reserve(rest.size());
  bool inRun = false;
  for (size_t pos = 0; pos < rest.size();) {
    const size_t start = pos;
    const char32_t c = text::decodeUtf8(rest, pos);
    const bool separator = text::isSpace(c) || c == U'，' || c == U',' || c == U'。' || c == U'.' ||
                           c == U'；' || c == U';' || c == U'、';
    if (separator) {
      if (!inRun) out += ' ';
      inRun = true;
    } else {
      inRun = false;
      out.append(rest.substr(start, pos - start));
    }
  }
  return text::trim(out);
}

}  // namespace

ParsedSchedule parseSchedulePhrase(std::string_view phrase, int64_t nowMs) {
  ParsedSchedule out;
  Parser parser(phrase, out.matched);

  const store::LocalTime now = store::toLocal(nowMs);
  const int todayWeekday = now.weekday == 0 ? 7 : now.weekday;
  const Date today{now.year, now.month, now.day};
  const auto daysFromToday = [&](int n) { return Date{today.year, today.month, today.day + n}; };
  const auto nextWeekday = [&](int f) {
    int delta = f - todayWeekday;
    if (delta < 0) delta += 7;
    return daysFromToday(delta);
  };

  // 1. Repeat rule.
  std::optional<std::string> rule;
  std::optional<int> repeatWeekday;
  int monthDay = 0;
  if (parser.take(detail::kWorkdayRule)) {
    rule = "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR";
  } else if (auto m = parser.take(detail::kWeeklyRule)) {
    repeatWeekday = weekdayOfChar(m->group[1]);
    rule = std::string("FREQ=WEEKLY;BYDAY=") + weekdayCode(*repeatWeekday);
  } else if (parser.take(detail::kDailyRule)) {
    rule = "FREQ=DAILY";
  } else if (auto m = parser.take(detail::kMonthlyRule)) {
    monthDay = digitValue(m->group[1]);
    rule = "FREQ=MONTHLY;BYMONTHDAY=" + std::to_string(monthDay);
  }

  // 2–4. Date.
  std::optional<Date> date;
  if (auto m = parser.take(detail::kRelativeDay)) {
    date = daysFromToday(relativeDayOffset(m->text));
  } else if (auto m = parser.take(detail::kWeekdayDate)) {
    const int f = weekdayOfChar(m->group[2]);
    const int monday = 1 - todayWeekday;  // offset of this week's Monday
    const std::string_view prefix = m->has[1] ? std::string_view(m->group[1]) : std::string_view();
    if (prefix == "下")
      date = daysFromToday(monday + 7 + f - 1);
    else if (prefix == "下下")
      date = daysFromToday(monday + 14 + f - 1);
    else if (prefix == "这" || prefix == "本")
      date = daysFromToday(monday + f - 1);
    else
      date = nextWeekday(f);
  } else if (auto m = parser.take(detail::kMonthDayDate)) {
    const int month = digitValue(m->group[1]), day = digitValue(m->group[2]);
    const int64_t todayStart = store::fromLocal(today.year, today.month, today.day);
    int year = today.year;
    if (store::fromLocal(year, month, day) < todayStart - 180 * store::DAY_MS) ++year;
    date = Date{year, month, day};
  } else if (auto m = parser.take(detail::kSlashDate)) {
    date = Date{today.year, digitValue(m->group[1]), digitValue(m->group[2])};
  } else if (repeatWeekday) {
    date = nextWeekday(*repeatWeekday);
  }

  // 5. Period word and clock time.
  const Period* period = nullptr;
  if (auto m = parser.take(detail::kPeriodWord)) period = periodOf(m->text);
  std::optional<int> hour;
  int minute = 0;
  if (auto m = parser.take(detail::kColonTime)) {
    hour = digitValue(m->group[1]);
    minute = digitValue(m->group[2]);
  } else if (auto m = parser.take(detail::kClockTime)) {
    hour = readNumeral(m->group[1]);
    if (m->has[2]) {
      const std::string& part = m->group[2];
      minute = part == "半" ? 30 : part == "一刻" ? 15 : part == "三刻" ? 45 : digitValue(part);
    }
  }

  // 6. Relative offset.
  std::optional<int64_t> offsetMs;
  if (auto m = parser.take(detail::kOffset)) {
    const int n = readNumeral(m->group[1]);
    offsetMs =
        static_cast<int64_t>(n) * (m->group[2] == "小时" || m->group[2] == "钟头" ? 3'600'000 : 60'000);
  }

  // 7. The period word moves an explicit hour.
  if (hour) hour = adjustHour(period, *hour);

  // 8. Duration (ms; may be fractional or beyond any instant until it is checked in step 12).
  std::optional<double> durationMs;
  if (parser.take(detail::kHourAndHalf)) {
    durationMs = 90 * 60'000.0;
  } else if (parser.take(detail::kHalfHour)) {
    durationMs = 30 * 60'000.0;
  } else if (auto m = parser.take(detail::kDuration)) {
    const std::string& number = m->group[1];
    double value;
    if (!number.empty() && number[0] >= '0' && number[0] <= '9') {
      const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
      if (ec != std::errc()) value = HUGE_VAL;  // only a number too large for a double gets here
    } else {
      value = readNumeral(number);
    }
    const std::string& unit = m->group[2];
    const bool hours = unit == "小时" || unit == "钟头" || unit == "h" || unit == "H";
    durationMs = value * (hours ? 3'600'000.0 : 60'000.0);
  }

  // 9. Range end.
  std::optional<int> endHour;
  int endMinute = 0;
  if (auto m = parser.take(detail::kRangeEnd)) {
    endHour = adjustHour(period, readNumeral(m->group[1]));
    if (m->has[2]) endMinute = m->group[2] == "半" ? 30 : digitValue(m->group[2]);
  }

  // 10. Start.
  if (offsetMs) {
    out.start = nowMs + *offsetMs;
  } else {
    int h;
    if (hour)
      h = *hour;
    else if (period)
      h = period->defaultHour;
    else if (date)
      h = 9;
    else
      h = std::clamp(now.hour + 1, 8, 23);
    const Date day = date.value_or(today);
    out.start = store::fromLocal(day.year, day.month, day.day, h, minute);
    if (!date && hour && out.start < nowMs) out.start = store::addDays(out.start, 1);
  }

  // 11. Title.
  const std::string title = cleanTitle(parser.working());
  out.title = title.empty() ? kUntitledSchedule : title;

  // 12. End.
  if (endHour) {
    const store::LocalTime s = store::toLocal(out.start);
    int64_t end = store::fromLocal(s.year, s.month, s.day, *endHour, endMinute);
    if (end <= out.start) end = store::fromLocal(s.year, s.month, s.day + 1, *endHour, endMinute);
    out.end = end;
  } else if (durationMs && !rule) {
    const double end = static_cast<double>(out.start) + std::round(*durationMs);
    if (std::isfinite(end) && std::fabs(end) <= static_cast<double>(kMaxInstantMs))
      out.end = static_cast<int64_t>(end);
  }

  // 13. Anchor the rule.
  if (rule) {
    const store::LocalTime s = store::toLocal(out.start);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, ";DTSTART=%04d%02d%02dT%02d%02d00", s.year, s.month, s.day, s.hour,
                  s.minute);
    out.rrule = *rule + stamp;
  }

  // 14–15.
  out.assumedTime = !hour && !offsetMs;
  int score = 45;
  if (date || monthDay != 0) score += 25;
  if (hour || offsetMs) score += 20;
  if (!title.empty()) score += 10;
  out.confidence = std::min(score, 100) / 100.0;
  return out;
}

ParsedSchedule parseSchedulePhrase(std::string_view phrase) {
  return parseSchedulePhrase(phrase, store::nowMs());
}

Json toJson(const ParsedSchedule& p) {
  Json out = Json::object();
  out["title"] = p.title;
  out["start"] = p.start;
  out["end"] = p.end ? Json(*p.end) : Json(nullptr);
  out["allDay"] = p.allDay;
  out["rrule"] = p.rrule ? Json(*p.rrule) : Json(nullptr);
  out["assumedTime"] = p.assumedTime;
  out["matched"] = p.matched;
  out["confidence"] = p.confidence;
  return out;
}

}  // namespace heye::schedule
