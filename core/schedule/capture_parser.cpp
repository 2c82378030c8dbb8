#include "core/schedule/capture_parser.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <tuple>

#include "core/common/civil_date.h"
#include "core/schedule/capture_patterns.h"
#include "core/schedule/lunar_phrases.h"
#include "core/schedule/lunar_rule.h"
#include "core/store/clock.h"
#include "core/store/dates.h"
#include "core/text/text.h"

namespace heye::schedule {
namespace detail {
namespace {

// Indexes into the table below, in the order the parser uses them.
enum PatternId {
  kReminder,
  kWorkdayRule,
  kWeeklyRule,
  kWeekdaySpanRule,
  kDailyRule,
  kMonthlyRule,
  kRelativeDay,
  kDateOffset,
  kMonthEdge,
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
#define HEYE_WEEK "(?:周|星期|礼拜)"
#define HEYE_WEEKDAY "[一二三四五六日天1-7]"
// A weekday character that a clock time follows is the hour, not one more day (每周一三点 is Monday 3:00).
#define HEYE_NOT_HOUR R"((?![\d十]|\s*[点時时:：个小分半]))"
#define HEYE_PERIODS "凌晨|清晨|早上|早晨|上午|中午|下午|傍晚|晚上|夜里|半夜|深夜"

constexpr PatternSource kPatterns[kPatternCount] = {
    // 提前10分钟提醒, 提前半小时提醒我, 提前一天叫我, 不用提醒: groups are 半, 一刻, the number, 半 and the
    // unit, then the refusal. A bare 提醒我 is part of what is to be done (提醒我关火) and is left alone.
    {"reminder",
     R"((?:提前\s*(?:(半)\s*个?\s*(?:小时|钟头)|(一刻)钟?|)" HEYE_NUMERAL
     R"(\s*个?\s*(半)?\s*(小时|钟头|分钟|分|天))?\s*(?:提醒|叫|通知)我?|(不用|不要|无需|不必|别|不)提醒我?))",
     R"((?:提前\s*+(?:(半)\s*+(?:个\s*+)?(?:小时|钟头)|(一刻)钟?|)" HEYE_NUMERAL
     R"(\s*+(?:个\s*+)?(半)?\s*+(小时|钟头|分钟|分|天))?\s*+(?:提醒|叫|通知)我?|(不用|不要|无需|不必|别|不)提醒我?))",
     false},
    {"workday rule", "每(?:个)?工作日|工作日每天|工作日", "每(?:个)?工作日|工作日每天|工作日", false},
    // 每周三, 每个星期一, 每两周三, 每周一三五, 每周一、三、五, 每周一到周五.
    {"weekly rule",
     "每(?:" HEYE_NUMERAL R"(\s*)?(?:个\s*)?)" HEYE_WEEK "(" HEYE_WEEKDAY ")((?:[、,，和]?" HEYE_WEEK
     "?" HEYE_WEEKDAY HEYE_NOT_HOUR R"()*)(?:\s*(?:到|至|-|~|～|—)\s*)" HEYE_WEEK "?(" HEYE_WEEKDAY
     ")" HEYE_NOT_HOUR ")?",
     "每(?:" HEYE_NUMERAL R"(\s*+)?(?:个\s*+)?)" HEYE_WEEK "(" HEYE_WEEKDAY ")((?:[、,，和]?" HEYE_WEEK
     "?" HEYE_WEEKDAY HEYE_NOT_HOUR R"()*)(?:\s*+(?:到|至|-|~|～|—)\s*+)" HEYE_WEEK "?(" HEYE_WEEKDAY
     ")" HEYE_NOT_HOUR ")?",
     false},
    // 周一至周五 without 每 (and not 下周一到周五, which names dates).
    {"weekday span rule",
     "(?<![上下这本每])" HEYE_WEEK "(" HEYE_WEEKDAY R"()\s*(?:到|至|-|~|～|—)\s*)" HEYE_WEEK "(" HEYE_WEEKDAY
     ")" HEYE_NOT_HOUR,
     "(?<![上下这本每])" HEYE_WEEK "(" HEYE_WEEKDAY R"()\s*+(?:到|至|-|~|～|—)\s*+)" HEYE_WEEK
     "(" HEYE_WEEKDAY ")" HEYE_NOT_HOUR,
     false},
    {"daily rule", "每天|每日", "每天|每日", false},
    // 每月15号, 每个月1日, 每月最后一天, 每月底: the day number, or the word for the month's last day.
    {"monthly rule", R"(每(?:个)?月(?:(\d{1,2})[日号]|(最后一天|底|末)))",
     R"(每(?:个)?月(?:(\d{1,2})[日号]|(最后一天|底|末)))", false},
    // The day words, and the same fused with a period of the day (今晚 is 今天晚上).
    {"relative day",
     "大后天|后天|明天|明日|今天|今日|昨天|前天|今晚上?|今早上?|今夜|明早上?|明晚上?|明晨|昨晚上?",
     "大后天|后天|明天|明日|今天|今日|昨天|前天|今晚上?|今早上?|今夜|明早上?|明晚上?|明晨|昨晚上?", false},
    // 三天后, 2周后, 3个月后, 一个半月后, 半个月后: groups are the number, 半 and the unit.
    {"date offset",
     "(?|" HEYE_NUMERAL R"(\s*个?\s*()(天|周|星期|礼拜)|)" HEYE_NUMERAL
     R"(\s*个\s*(半)?\s*(月)|()(半)\s*个\s*(月))\s*(?:之)?后)",
     "(?|" HEYE_NUMERAL R"(\s*+(?:个\s*+)?()(天|周|星期|礼拜)|)" HEYE_NUMERAL
     R"(\s*+个\s*+(半)?\s*+(月)|()(半)\s*+个\s*+(月))\s*+(?:之)?后)",
     false},
    // 月底, 月初前, 下个月初, 下月底, 下下个月, 这个月中, 年底: groups are the month word (or 年) and the
    // edge.
    {"month edge",
     "(?|(下下个?|下个?)月(初|中|底|末)?|(这个?|本)月(初|中|底|末)|()(?<![0-"
     "9一二两三四五六七八九十个每上下这本])月(初|中|底|末)|"
     "(?<![明去前后])(?:今)?(年)(底|末))(?:之?前)?",
     "(?|(下下个?|下个?)月(初|中|底|末)?|(这个?|本)月(初|中|底|末)|()(?<![0-"
     "9一二两三四五六七八九十个每上下这本])月(初|中|底|末)|"
     "(?<![明去前后])(?:今)?(年)(底|末))(?:之?前)?",
     false},
    {"weekday date", "(下下|下|这|本)?(?:周|星期|礼拜)([一二三四五六日天1-7])",
     "(下下|下|这|本)?(?:周|星期|礼拜)([一二三四五六日天1-7])", false},
    {"month-day date", R"((\d{1,2})\s*月\s*(\d{1,2})\s*[日号])", R"((\d{1,2})\s*+月\s*+(\d{1,2})\s*+[日号])",
     false},
    // Not the minutes of a clock range (9:00-10:30).
    {"slash date", R"((?<![:：])(\d{1,2})\s*[/-]\s*(\d{1,2})(?![\d:：]))",
     R"((?<![:：])(\d{1,2})\s*+[/-]\s*+(\d{1,2})(?![\d:：]))", false},
    // A period word right after a range separator belongs to the range's end (到凌晨1点).
    {"period word", R"((?<![到至~～—\-－])(?:)" HEYE_PERIODS ")",
     R"((?<![到至~～—\-－])(?:)" HEYE_PERIODS ")", false},
    {"colon time", R"((\d{1,2})\s*[:：]\s*(\d{2})(?!\d))", R"((\d{1,2})\s*+[:：]\s*+(\d{2})(?!\d))", false},
    {"clock time", HEYE_NUMERAL R"(\s*[点時时](?:\s*(半|一刻|三刻|\d{1,2})\s*分?)?)",
     HEYE_NUMERAL R"(\s*+[点時时](?:\s*+(半|一刻|三刻|\d{1,2})\s*分?)?)", false},
    // 20分钟后, 两个半小时后, 半小时后, 一刻钟后: groups are the number (empty for a bare half or quarter),
    // 半 or 一刻, and the unit.
    {"offset",
     "(?|" HEYE_NUMERAL
     R"(\s*个?\s*(半)?\s*(小时|钟头|分钟|min)|()(半)\s*个?\s*(小时|钟头)|()(一刻)(钟))\s*(?:之)?后)",
     "(?|" HEYE_NUMERAL
     R"(\s*+(?:个\s*+)?(半)?\s*+(小时|钟头|分钟|min)|()(半)\s*+(?:个\s*+)?(小时|钟头)|()(一刻)(钟))\s*+(?:之)?后)",
     false},
    // 一个半小时, 两个半小时, 一小时半, 1小时30分钟: groups are the hours and 半 or the minutes.
    {"hour and a half",
     "(?|" HEYE_NUMERAL R"(\s*个\s*(半)\s*(?:小时|钟头)|)" HEYE_NUMERAL
     R"(\s*个?\s*(?:小时|钟头)\s*(半)|)" HEYE_NUMERAL R"(\s*个?\s*(?:小时|钟头)\s*)" HEYE_NUMERAL
     R"(\s*分(?:钟)?))",
     "(?|" HEYE_NUMERAL R"(\s*+个\s*+(半)\s*+(?:小时|钟头)|)" HEYE_NUMERAL
     R"(\s*+(?:个\s*+)?(?:小时|钟头)\s*+(半)|)" HEYE_NUMERAL
     R"(\s*+(?:个\s*+)?(?:小时|钟头)\s*+)" HEYE_NUMERAL R"(\s*+分(?:钟)?))",
     false},
    {"half hour", R"(半\s*个?\s*小时|半小时)", R"(半\s*+(?:个\s*+)?小时|半小时)", false},
    {"duration", R"((\d+(?:\.\d+)?|[一二两三四五六七八九十]{1,3})\s*个?\s*(小时|钟头|h|分钟|min))",
     R"((\d++(?:\.\d++)?|[一二两三四五六七八九十]{1,3})\s*+(?:个\s*+)?(小时|钟头|[hH]|分钟|[mM][iI][nN]))",
     true},
    // The end may name its own period (到凌晨1点); a dash needs 点 or a colon after the hour, so that
    // 2-3个人 is no range. Groups are the end's period word, the hour and the minute.
    {"range end",
     R"((?|(?:到|至|~|～)\s*(?:()" HEYE_PERIODS R"()\s*)?)" HEYE_NUMERAL
     R"(\s*[点:：]?|(?:-|－|—{1,2})\s*(?:()" HEYE_PERIODS R"()\s*)?)" HEYE_NUMERAL
     R"(\s*[点:：])\s*(?:(半|一刻|三刻|\d{1,2})分?)?)",
     R"((?|(?:到|至|~|～)\s*+(?:()" HEYE_PERIODS R"()\s*+)?)" HEYE_NUMERAL
     R"(\s*[点:：]?|(?:-|－|—{1,2})\s*+(?:()" HEYE_PERIODS R"()\s*+)?)" HEYE_NUMERAL
     R"(\s*+[点:：])\s*(?:(半|一刻|三刻|\d{1,2})分?)?)",
     false},
};

// Texts of which a pattern's every match contains one: a phrase with none of them cannot match, and a
// substring search is far cheaper than running the matcher (most phrases use few of the forms).
constexpr std::array<std::array<std::string_view, 7>, kPatternCount> kNeeds = {{
    {"提醒", "叫", "通知"},
    {"工作日"},
    {"每"},
    {"周", "星期", "礼拜"},
    {"每"},
    {"每"},
    {"天", "日", "晚", "早", "夜", "晨"},
    {"后"},
    {"月", "年"},
    {"周", "星期", "礼拜"},
    {"月"},
    {"/", "-"},
    {},
    {":", "："},
    {"点", "時", "时"},
    {"后"},
    {"小时", "钟头"},
    {"半"},
    {},
    {"到", "至", "~", "～", "-", "－", "—"},
}};

#undef HEYE_PERIODS
#undef HEYE_NOT_HOUR
#undef HEYE_WEEKDAY
#undef HEYE_WEEK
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
  // Inside a class ([\d:]) the classes are spliced in without their own brackets.
  static const std::string spaceRanges = space.substr(1, space.size() - 2);
  std::string out;
  out.reserve(pattern.size() + 64);
  bool inClass = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      const char next = pattern[++i];
      if (next == 's') {
        out += inClass ? spaceRanges : space;
      } else if (next == 'd') {
        out += inClass ? "0-9" : "[0-9]";
      } else {
        out += '\\';
        out += next;
      }
    } else {
      if (pattern[i] == '[' && !inClass) {
        inClass = true;
      } else if (pattern[i] == ']' && inClass) {
        inClass = false;
      }
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace detail

namespace {

using detail::PatternId;

constexpr int kMaxGroups = 6;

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

// What each pattern recognises, as the form names the highlighted pieces.
const char* pieceKind(PatternId id) {
  switch (id) {
    case detail::kReminder:
      return "reminder";
    case detail::kWorkdayRule:
    case detail::kWeeklyRule:
    case detail::kWeekdaySpanRule:
    case detail::kDailyRule:
    case detail::kMonthlyRule:
      return "repeat";
    case detail::kPeriodWord:
    case detail::kColonTime:
    case detail::kClockTime:
      return "time";
    case detail::kOffset:
      return "offset";
    case detail::kHourAndHalf:
    case detail::kHalfHour:
    case detail::kDuration:
      return "duration";
    case detail::kRangeEnd:
      return "range";
    default:
      return "date";
  }
}

constexpr std::string_view kOpenQuote = "「";
constexpr std::string_view kCloseQuote = "」";

class Parser {
 public:
  // A 「」-quoted part is held out of matching: it stands in the working text as one private-use character
  // (which no pattern reads) and comes back, without its brackets, in the title. A quote never closed runs
  // to the end of the phrase, so a phrase typed key by key does not change its meaning at the closing mark.
  Parser(std::string_view phrase, std::vector<std::string>& matched, std::vector<ParsedPiece>& pieces)
      : phrase_(sanitize(phrase)), matched_(matched), pieces_(pieces) {
    origin_.reserve(phrase_.size() + 2);
    pieces_.reserve(8);
    if (phrase_.find(kOpenQuote) == std::string::npos) {
      working_ = " " + phrase_ + " ";
      origin_.push_back(0);
      for (size_t i = 0; i < phrase_.size(); ++i) origin_.push_back(i);
      origin_.push_back(phrase_.size());
      return;
    }
    working_ = " ";
    origin_.push_back(0);
    for (size_t pos = 0; pos < phrase_.size();) {
      if (std::string_view(phrase_).substr(pos).starts_with(kOpenQuote) && quoted_.size() < 0x1000) {
        const size_t inner = pos + kOpenQuote.size();
        size_t close = phrase_.find(kCloseQuote, inner);
        const size_t after = close == std::string::npos ? phrase_.size() : close + kCloseQuote.size();
        if (close == std::string::npos) close = phrase_.size();
        const size_t before = working_.size();
        text::appendUtf8(working_, static_cast<char32_t>(0xE000 + quoted_.size()));
        origin_.insert(origin_.end(), working_.size() - before, pos);
        quoted_.push_back(phrase_.substr(inner, close - inner));
        pos = after;
        continue;
      }
      const size_t start = pos;
      text::decodeUtf8(phrase_, pos);
      working_.append(phrase_, start, pos - start);
      origin_.insert(origin_.end(), pos - start, start);
    }
    working_ += ' ';
    origin_.push_back(phrase_.size());
  }

  // Finds the pattern's leftmost match; on success the first occurrence of the matched text in the working
  // text becomes one blank (so later patterns cannot join text across it) and the text joins `matched`.
  std::optional<Match> take(PatternId id) {
    const auto& needs = detail::kNeeds[id];
    if (!needs[0].empty() && std::none_of(needs.begin(), needs.end(), [&](std::string_view n) {
          return !n.empty() && working_.find(n) != std::string::npos;
        }))
      return std::nullopt;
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
    const size_t at = working_.find(m.text);
    recordPiece(id, m.text, at);
    working_.replace(at, m.text.size(), " ");
    origin_.erase(origin_.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                  origin_.begin() + static_cast<std::ptrdiff_t>(at + m.text.size()));
    matched_.push_back(m.text);
    return m;
  }

  // What is left, with the quoted parts back in place.
  std::string rest() const {
    if (quoted_.empty()) return working_;
    std::string out;
    for (size_t pos = 0; pos < working_.size();) {
      const size_t start = pos;
      const char32_t c = text::decodeUtf8(working_, pos);
      if (c >= 0xE000 && c < 0xE000 + quoted_.size())
        out += quoted_[c - 0xE000];
      else
        out.append(working_, start, pos - start);
    }
    return out;
  }

 private:
  // The piece's place in the phrase as typed, in UTF-16 code units (what the page's text field counts).
  void recordPiece(PatternId id, const std::string& text, size_t at) {
    // The match's own white space at either end is not highlighted.
    size_t first = at, last = at + text.size();
    while (first < last && working_[first] == ' ') ++first;
    while (last > first && working_[last - 1] == ' ') --last;
    if (first == last) return;
    const size_t from = origin_[first];
    size_t to = origin_[last - 1];
    text::decodeUtf8(phrase_, to);  // past the last character
    const std::string_view all(phrase_);
    pieces_.push_back(ParsedPiece{pieceKind(id), std::string(all.substr(from, to - from)),
                                  static_cast<int64_t>(text::utf16Length(all.substr(0, from))),
                                  static_cast<int64_t>(text::utf16Length(all.substr(0, to)))});
  }

  std::string phrase_;
  std::string working_;
  // origin_[i]: the byte of the phrase that byte i of the working text stands for (a taken piece's blank
  // stands for the piece's first byte).
  std::vector<size_t> origin_;
  std::vector<std::string> quoted_;
  std::vector<std::string>& matched_;
  std::vector<ParsedPiece>& pieces_;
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

// A day word, and the period of the day fused into it (今晚 is 今天 and 晚上); null when there is none.
struct DayWord {
  int offset;
  const Period* period;
};

DayWord dayWordOf(std::string_view word) {
  // 今晚上 and 今晚 alike: the trailing 上 adds nothing.
  if (word.size() > 6 && word.substr(6) == "上") word = word.substr(0, 6);
  if (word == "大后天") return {3, nullptr};
  if (word == "后天") return {2, nullptr};
  if (word == "明天" || word == "明日") return {1, nullptr};
  if (word == "昨天") return {-1, nullptr};
  if (word == "前天") return {-2, nullptr};
  if (word == "今晚") return {0, periodOf("晚上")};
  if (word == "今早") return {0, periodOf("早上")};
  if (word == "今夜") return {0, periodOf("夜里")};
  if (word == "明早") return {1, periodOf("早上")};
  if (word == "明晚") return {1, periodOf("晚上")};
  if (word == "明晨") return {1, periodOf("早晨")};
  if (word == "昨晚") return {-1, periodOf("晚上")};
  return {0, nullptr};  // 今天, 今日
}

int64_t floorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// A local calendar date whose day may lie outside its month; fromLocal carries it over.
struct Date {
  int year, month, day;
};

// The same day of the month `months` later, held to the month's last day (31 January + 1 month is 28 or 29
// February): a month offset names a month, and must not spill into the one after.
Date addMonths(const Date& from, int months) {
  const int64_t index = int64_t{from.year} * 12 + (from.month - 1) + months;
  const int year = static_cast<int>(floorDiv(index, 12));
  const int month = static_cast<int>(index - int64_t{year} * 12) + 1;
  return Date{year, month, std::min(from.day, daysInMonth(year, month))};
}

bool before(const Date& a, const Date& b) {
  return std::tie(a.year, a.month, a.day) < std::tie(b.year, b.month, b.day);
}

// Weekday numbers of a weekly list or span, as a set of bits (bit 1 = Monday … bit 7 = Sunday).
unsigned weekdaysOf(std::string_view list) {
  unsigned days = 0;
  for (size_t pos = 0; pos < list.size();) {
    const size_t start = pos;
    const char32_t c = text::decodeUtf8(list, pos);
    if (c == U'周' || c == U'星' || c == U'期' || c == U'礼' || c == U'拜' || c == U'、' || c == U',' ||
        c == U'，' || c == U'和')
      continue;
    days |= 1u << weekdayOfChar(list.substr(start, pos - start));
  }
  return days;
}

// Every day from `first` to `last`, wrapping past Sunday (周五到周一 is Friday to Monday).
unsigned weekdaySpan(int first, int last) {
  unsigned days = 0;
  for (int d = first;; d = d % 7 + 1) {
    days |= 1u << d;
    if (d == last) break;
  }
  return days;
}

std::string weeklyRuleText(unsigned days, int interval) {
  std::string out = "FREQ=WEEKLY;BYDAY=";
  for (int d = 1; d <= 7; ++d) {
    if (!(days & (1u << d))) continue;
    if (out.back() != '=') out += ',';
    out += weekdayCode(d);
  }
  if (interval > 1) out += ";INTERVAL=" + std::to_string(interval);
  return out;
}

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
  // Lunar dates and repeats first (their month and day words are not the Gregorian ones below), on the
  // phrase with traditional characters simplified; the rest of the parse reads what they leave.
  const LunarPhrase lunarPart = takeLunarPhrase(phrase, nowMs);
  out.matched = lunarPart.matched;
  out.pieces = lunarPart.pieces;
  out.problem = lunarPart.problem;
  Parser parser(lunarPart.rest, out.matched, out.pieces);

  const store::LocalTime now = store::toLocal(nowMs);
  const int todayWeekday = now.weekday == 0 ? 7 : now.weekday;
  const Date today{now.year, now.month, now.day};
  const auto daysFromToday = [&](int n) { return Date{today.year, today.month, today.day + n}; };
  const auto nextWeekday = [&](int f) {
    int delta = f - todayWeekday;
    if (delta < 0) delta += 7;
    return daysFromToday(delta);
  };

  // Reminder, first: its amount (提前半小时) must not be read as a duration or an offset.
  if (auto m = parser.take(detail::kReminder)) {
    if (m->has[6]) {
      out.reminder = ParsedReminder{std::nullopt};
    } else if (m->has[1]) {
      out.reminder = ParsedReminder{30};
    } else if (m->has[2]) {
      out.reminder = ParsedReminder{15};
    } else if (m->has[3]) {
      const std::string& unit = m->group[5];
      const int64_t unitMinutes = unit == "天" ? 1440 : unit == "小时" || unit == "钟头" ? 60 : 1;
      out.reminder =
          ParsedReminder{readNumeral(m->group[3]) * unitMinutes + (m->has[4] ? unitMinutes / 2 : 0)};
    }
    // 提前提醒我 without an amount keeps the form's choice.
  }

  // 1. Repeat rule.
  std::optional<std::string> rule;
  unsigned repeatWeekdays = 0;  // bits 1…7 of a weekly rule's days
  int monthDay = 0;
  if (lunarPart.rule) {
    rule = lunarPart.rule;
  } else if (parser.take(detail::kWorkdayRule)) {
    rule = holidayWorkdayRule();
  } else if (auto m = parser.take(detail::kWeeklyRule)) {
    const int first = weekdayOfChar(m->group[2]);
    repeatWeekdays = (1u << first) | weekdaysOf(m->group[3]);
    if (m->has[4]) repeatWeekdays |= weekdaySpan(first, weekdayOfChar(m->group[4]));
    rule = weeklyRuleText(repeatWeekdays, m->has[1] ? readNumeral(m->group[1]) : 1);
  } else if (auto m = parser.take(detail::kWeekdaySpanRule)) {
    repeatWeekdays = weekdaySpan(weekdayOfChar(m->group[1]), weekdayOfChar(m->group[2]));
    rule = weeklyRuleText(repeatWeekdays, 1);
  } else if (parser.take(detail::kDailyRule)) {
    rule = "FREQ=DAILY";
  } else if (auto m = parser.take(detail::kMonthlyRule)) {
    // The last day of the month is -1, as in RFC 5545; every month has it, so 31 means it too.
    monthDay = m->has[2] ? -1 : digitValue(m->group[1]);
    if (monthDay == 31) {
      monthDay = -1;
      out.hint = "没有 31 号的月份，排在当月最后一天";
    }
    if (monthDay == 0 || monthDay > 31) {
      out.hint = "每月几号要在 1 到 31 之间，比如「每月15号」";
      out.refused = true;
    } else {
      rule = "FREQ=MONTHLY;BYMONTHDAY=" + std::to_string(monthDay);
      if (monthDay > 28) out.hint = "没有 " + std::to_string(monthDay) + " 号的月份不排";
    }
  }

  // 2–4. Date.
  std::optional<Date> date;
  const Period* dayPeriod = nullptr;  // the period fused into a day word (今晚)
  if (lunarPart.day) {
    const civil::Date d = civil::dateOf(*lunarPart.day);
    date = Date{static_cast<int>(d.year), d.month, d.day};
  } else if (auto m = parser.take(detail::kRelativeDay)) {
    const DayWord word = dayWordOf(m->text);
    date = daysFromToday(word.offset);
    dayPeriod = word.period;
  } else if (auto m = parser.take(detail::kDateOffset)) {
    const int n = m->group[1].empty() ? 0 : readNumeral(m->group[1]);
    const std::string& unit = m->group[3];
    if (unit == "天")
      date = daysFromToday(n);
    else if (unit == "月") {
      date = addMonths(today, n);
      if (m->group[2] == "半") date->day += 15;  // half a month: a fortnight and a day, as people count
    } else
      date = daysFromToday(7 * n);
  } else if (auto m = parser.take(detail::kMonthEdge)) {
    const std::string& which = m->group[1];
    const std::string& edge = m->group[2];
    if (which == "年") {
      date = Date{today.year, 12, 31};
    } else {
      const int ahead = which.starts_with("下下") ? 2 : which.starts_with("下") ? 1 : 0;
      const auto edgeOf = [&](int months) {
        Date d = addMonths(Date{today.year, today.month, 1}, months);
        if (edge.empty())
          d.day = std::min(today.day, daysInMonth(d.year, d.month));
        else
          d.day = edge == "初" ? 1 : edge == "中" ? 15 : daysInMonth(d.year, d.month);
        return d;
      };
      date = edgeOf(ahead);
      // 月初 said after the 1st means next month's; a month named outright is never moved.
      if (which.empty() && before(*date, today)) date = edgeOf(1);
    }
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
  } else if (rule && monthDay != 0) {
    // The first such day on or after today: this month's when it is still ahead, else the next month's
    // that has it.
    for (int ahead = 0; !date; ++ahead) {
      const Date month = addMonths(Date{today.year, today.month, 1}, ahead);
      const int last = daysInMonth(month.year, month.month);
      const int day = monthDay < 0 ? last : monthDay;
      if (day <= last && (ahead > 0 || day >= today.day)) date = Date{month.year, month.month, day};
    }
  } else if (repeatWeekdays) {
    // The first listed weekday on or after today.
    int best = 7;
    for (int f = 1; f <= 7; ++f)
      if (repeatWeekdays & (1u << f)) best = std::min(best, (f - todayWeekday + 7) % 7);
    date = daysFromToday(best);
  }

  // 5. Period word and clock time.
  const Period* period = dayPeriod;
  if (!period)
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
    const std::string& unit = m->group[3];
    if (m->group[2] == "一刻") {
      offsetMs = 15 * 60'000;
    } else {
      const int64_t unitMs = unit == "小时" || unit == "钟头" ? 3'600'000 : 60'000;
      const int64_t whole = m->group[1].empty() ? 0 : readNumeral(m->group[1]);
      offsetMs = whole * unitMs + (m->group[2] == "半" ? unitMs / 2 : 0);
    }
  }

  // 7. The period word moves an explicit hour.
  if (hour) hour = adjustHour(period, *hour);

  // 8. Duration (ms; may be fractional or beyond any instant until it is checked in step 12).
  std::optional<double> durationMs;
  if (auto m = parser.take(detail::kHourAndHalf)) {
    const int minutes = m->group[2] == "半" ? 30 : readNumeral(m->group[2]);
    durationMs = (readNumeral(m->group[1]) * 60 + minutes) * 60'000.0;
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

  // 9. Range end. Its own period word wins; else the start's period moves it, except where that would put
  // the end at or before the start on the same day while the hour as written would not need moving back
  // (晚上11点到1点 ends at 01:00, not 13:00).
  std::optional<int> endHour;
  int endMinute = 0;
  const Period* endPeriod = nullptr;
  std::optional<int> writtenEndHour;
  if (auto m = parser.take(detail::kRangeEnd)) {
    writtenEndHour = readNumeral(m->group[2]);
    endPeriod = m->group[1].empty() ? nullptr : periodOf(m->group[1]);
    endHour = adjustHour(endPeriod ? endPeriod : period, *writtenEndHour);
    if (m->has[3]) {
      const std::string& part = m->group[3];
      endMinute = part == "半" ? 30 : part == "一刻" ? 15 : part == "三刻" ? 45 : digitValue(part);
    }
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
    // A weekly rule's first occurrence is a day the rule allows (周一到周五 said on a Saturday starts
    // Monday). A rule that keeps to the public holidays is settled by their table below (keepToWorkingDays):
    // its working days include the make-up weekends.
    const bool holidayAware = rule && rule->find("X-HOLIDAYS=") != std::string::npos;
    const unsigned allowed = holidayAware ? 0u
                             : rule && rule->find("MO,TU,WE,TH,FR") != std::string::npos && !repeatWeekdays
                                 ? 0b111110u
                                 : repeatWeekdays;
    for (int i = 0; allowed && i < 7; ++i) {
      const store::LocalTime s = store::toLocal(out.start);
      if (allowed & (1u << (s.weekday == 0 ? 7 : s.weekday))) break;
      out.start = store::addDays(out.start, 1);
    }
  }
  // Only a reference time at the far edge of the calendar can push an offset past it.
  out.start = std::clamp(out.start, -kMaxInstantMs, kMaxInstantMs);

  // 11. Title.
  const std::string title = cleanTitle(parser.rest());
  out.title = title.empty() ? kUntitledSchedule : title;

  // 12. End.
  if (endHour) {
    const store::LocalTime s = store::toLocal(out.start);
    const auto endOn = [&](int dayOffset, int h) {
      return store::fromLocal(s.year, s.month, s.day + dayOffset, h, endMinute);
    };
    if (!endPeriod && *endHour != *writtenEndHour && endOn(0, *endHour) <= out.start)
      endHour = writtenEndHour;
    int64_t end = endOn(0, *endHour);
    if (end <= out.start) end = endOn(1, *endHour);
    if (end <= kMaxInstantMs) out.end = end;
  } else if (durationMs) {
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
  keepToWorkingDays(out);
  restoreTypedText(out, phrase);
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
  Json pieces = Json::array();
  for (const ParsedPiece& piece : p.pieces)
    pieces.push_back(
        Json{{"kind", piece.kind}, {"text", piece.text}, {"from", piece.from}, {"to", piece.to}});
  out["pieces"] = std::move(pieces);
  out["reminder"] = p.reminder
                        ? Json{{"minutes", p.reminder->minutes ? Json(*p.reminder->minutes) : Json(nullptr)}}
                        : Json(nullptr);
  out["hint"] = p.hint ? Json(*p.hint) : Json(nullptr);
  out["refused"] = p.refused;
  if (p.problem) out["problem"] = *p.problem;
  return out;
}

}  // namespace heye::schedule
