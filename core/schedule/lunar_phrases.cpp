#include "core/schedule/lunar_phrases.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "core/common/civil_date.h"
#include "core/schedule/capture_parser.h"
#include "core/schedule/capture_patterns.h"
#include "core/schedule/holidays.h"
#include "core/schedule/lunar.h"
#include "core/schedule/lunar_commands.h"
#include "core/schedule/lunar_rule.h"
#include "core/schedule/solar_terms.h"
#include "core/store/dates.h"
#include "core/text/text.h"

namespace heye::schedule {
namespace {

// Traditional characters of the words the parser reads, each beside its simplified form (both three bytes
// in UTF-8). Characters outside these words are left as typed.
constexpr std::pair<char32_t, char32_t> kTraditional[] = {
    {U'點', U'点'}, {U'週', U'周'}, {U'禮', U'礼'}, {U'後', U'后'}, {U'個', U'个'}, {U'鐘', U'钟'},
    {U'頭', U'头'}, {U'時', U'时'}, {U'兩', U'两'}, {U'號', U'号'}, {U'農', U'农'}, {U'曆', U'历'},
    {U'臘', U'腊'}, {U'閏', U'闰'}, {U'節', U'节'}, {U'這', U'这'}, {U'淩', U'凌'}, {U'龍', U'龙'},
    {U'擡', U'抬'}, {U'陽', U'阳'}, {U'陰', U'阴'},
};

#define LUNAR_MONTH "(?:(闰)\\s*)?(正|十一|十二|冬|腊|十|一|二|三|四|五|六|七|八|九|1[0-2]|[1-9])\\s*月"
#define LUNAR_DAY                                                                                                                              \
  "\\s*(初[一二三四五六七八九十]|廿[一二三四五六七八九]|二十|三十|十[一二三四五六七八九]?|30|[12][0-9]|0?[" \
  "1-9])"                                                                                                                                      \
  "(?![0-9点:：])(?:日|号)?"
#define LUNAR_MARK "(?:农历|阴历)"
#define FESTIVALS \
  "除夕|大年三十|大年初一|春节|元宵节?|龙抬头|端午节?|七夕节?|中元节?|中秋节?|重阳节?|腊八节?|小年|清明节?"

enum PatternId { kYearlyDate, kYearlyFestival, kMemorialMark, kDate, kFestival, kCount };

// Groups: 1 the mark (农历), 2 闰, 3 the month, 4 the day; the festival patterns: 1 the festival.
constexpr const char* kPatterns[kCount] = {
    "每年\\s*(?:的\\s*)?(?:(" LUNAR_MARK ")\\s*)?" LUNAR_MONTH LUNAR_DAY,
    "每年\\s*(?:的\\s*)?" LUNAR_MARK "?\\s*(" FESTIVALS ")",
    // 农历生日 三月初三: the mark goes, the word stays in the title.
    LUNAR_MARK "(?=\\s*(?:的\\s*)?(?:生日|忌日|祭日|寿辰|周年))",
    "(?:(" LUNAR_MARK ")\\s*)?" LUNAR_MONTH LUNAR_DAY,
    "(" FESTIVALS ")",
};

struct Compiled {
  std::array<pcre2_code*, kCount> code{};
  Compiled() {
    for (int i = 0; i < kCount; ++i) {
      const std::string source = detail::expandClasses(kPatterns[i]);
      int error = 0;
      PCRE2_SIZE offset = 0;
      // Bytes that are not UTF-8 never match and stop nothing: the phrase as typed reaches this step.
      code[i] = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.c_str()), source.size(),
                              PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
      if (!code[i]) {
        std::cerr << "[schedule] lunar pattern " << i << " does not compile\n";
        std::abort();
      }
      pcre2_jit_compile(code[i], PCRE2_JIT_COMPLETE);  // the interpreter serves where JIT is missing
    }
  }
};

const Compiled& compiled() {
  static const Compiled c;
  return c;
}

struct Found {
  size_t pos = 0, length = 0;
  std::array<std::string, 5> group;
  std::array<bool, 5> has{};
};

// Every match of the pattern from `from` on, leftmost first; `accept` may pass over one.
// Characters of which every match of the pattern holds one (每年; 农历 or 阴历; 月; a festival's first):
// most phrases hold none, and one pass over the phrase is far cheaper than the matcher.
constexpr char32_t kTriggers[] = {U'每', U'农', U'阴', U'月', U'除', U'大', U'春', U'元',
                                  U'龙', U'端', U'七', U'中', U'重', U'腊', U'小', U'清'};
constexpr unsigned kNeeds[kCount] = {1u << 0, 1u << 0, 1u << 1 | 1u << 2, 1u << 3, 0xfff0u};
// Once a trigger is there, the words themselves: 小 and 中 begin 小时 and 中午 far more often than 小年 and
// 中秋.
constexpr std::array<std::array<std::string_view, 13>, kCount> kNeedWords = {{
    {"每年"},
    {"每年"},
    {"农历", "阴历"},
    {"月"},
    {"除夕", "大年", "春节", "元宵", "龙抬头", "端午", "七夕", "中元", "中秋", "重阳", "腊八", "小年",
     "清明"},
}};

// Every character looked for here is a three-byte UTF-8 sequence; this calls `visit(c, pos)` for each
// such sequence of the text, as read byte by byte (a stray byte never makes one).
template <typename Visit>
void eachThreeByteCharacter(std::string_view text, Visit visit) {
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if ((b0 & 0xF0) != 0xE0) continue;
    const auto b1 = static_cast<unsigned char>(text[i + 1]), b2 = static_cast<unsigned char>(text[i + 2]);
    if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) continue;
    visit(static_cast<char32_t>((b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F)), i);
    i += 2;
  }
}

unsigned triggersIn(std::string_view text) {
  unsigned found = 0;
  eachThreeByteCharacter(text, [&](char32_t c, size_t) {
    for (unsigned i = 0; i < std::size(kTriggers); ++i)
      if (c == kTriggers[i]) found |= 1u << i;
  });
  return found;
}

struct MatchData {
  pcre2_match_data* data = pcre2_match_data_create(6, nullptr);
  ~MatchData() { pcre2_match_data_free(data); }
};

// `present` is triggersIn(text), or a part of it known to hold.
template <typename Accept>
std::optional<Found> find(PatternId id, const std::string& text, unsigned present, Accept accept) {
  if (!(present & kNeeds[id])) return std::nullopt;
  if (std::none_of(kNeedWords[id].begin(), kNeedWords[id].end(),
                   [&](std::string_view w) { return !w.empty() && text.find(w) != std::string::npos; }))
    return std::nullopt;
  static thread_local MatchData matchData;
  pcre2_match_data* md = matchData.data;
  std::optional<Found> result;
  PCRE2_SIZE start = 0;
  while (start <= text.size()) {
    const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    int rc = pcre2_match(compiled().code[id], subject, text.size(), start, 0, md, nullptr);
    if (rc < PCRE2_ERROR_NOMATCH)  // a resource limit of the JIT: once more without it
      rc = pcre2_match(compiled().code[id], subject, text.size(), start, PCRE2_NO_JIT, md, nullptr);
    if (rc <= 0) break;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    Found f;
    f.pos = ov[0];
    f.length = ov[1] - ov[0];
    for (int g = 1; g < rc && g < 5; ++g) {
      if (ov[2 * g] == PCRE2_UNSET) continue;
      f.has[g] = true;
      f.group[g] = text.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
    }
    if (f.length > 0 && accept(f)) {
      result = f;
      break;
    }
    // Past this match's first character.
    start = ov[0] + 1;
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  }
  return result;
}

int chineseDigit(std::string_view c) {
  static const char* const kDigits[] = {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十"};
  for (int i = 0; i < 10; ++i)
    if (c == kDigits[i]) return i + 1;
  return 0;
}

bool asciiDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

int monthOf(std::string_view word) {
  if (word == "正") return 1;
  if (word == "冬" || word == "十一") return 11;
  if (word == "腊" || word == "十二") return 12;
  if (asciiDigits(word)) return std::atoi(std::string(word).c_str());
  return chineseDigit(word);
}

int dayOf(std::string_view word) {
  if (asciiDigits(word)) return std::atoi(std::string(word).c_str());
  if (word.starts_with("初")) return chineseDigit(word.substr(3));
  if (word.starts_with("廿")) return 20 + chineseDigit(word.substr(3));
  if (word == "二十") return 20;
  if (word == "三十") return 30;
  if (word == "十") return 10;
  if (word.starts_with("十")) return 10 + chineseDigit(word.substr(3));
  return 0;
}

// A month and day written only in Chinese numerals (八月十五), as a lunar date is written.
bool chineseOnly(const Found& f) {
  return !asciiDigits(f.group[3]) && !asciiDigits(f.group[4]);
}

// Without 农历 only what no Gregorian date is written as: 正月, 冬月, 腊月, a leap month, 初五, 廿三.
bool plainlyLunar(const Found& f) {
  const std::string& month = f.group[3];
  const std::string& day = f.group[4];
  return f.has[2] || month == "正" || month == "冬" || month == "腊" ||
         (chineseOnly(f) && (day.starts_with("初") || day.starts_with("廿")));
}

LunarRepeat festivalDate(std::string_view name) {
  if (name.starts_with("除夕") || name == "大年三十") return {12, 30, false};
  if (name.starts_with("春节") || name == "大年初一") return {1, 1, false};
  if (name.starts_with("元宵")) return {1, 15, false};
  if (name.starts_with("龙抬头")) return {2, 2, false};
  if (name.starts_with("端午")) return {5, 5, false};
  if (name.starts_with("七夕")) return {7, 7, false};
  if (name.starts_with("中元")) return {7, 15, false};
  if (name.starts_with("中秋")) return {8, 15, false};
  if (name.starts_with("重阳")) return {9, 9, false};
  if (name.starts_with("腊八")) return {12, 8, false};
  return {12, 23, false};  // 小年
}

int64_t todayNumber(int64_t nowMs) {
  const store::LocalTime t = store::toLocal(nowMs);
  return civil::dayNumber(t.year, t.month, t.day);
}

// The next day of a lunar date written once: in the first lunar year whose month of that number has not
// yet ended (a later year when the day itself is past); a date that year lacks is refused, never moved.
LunarPhrase nextWrittenDate(const lunar::Date& written, int64_t today) {
  LunarPhrase out;
  int year = lunar::lunarOf(today).year - 1;
  for (;; ++year) {
    if (year > lunar::kLastYear) {
      out.problem = lunar::outOfRangeMessage();
      return out;
    }
    if (year < lunar::kFirstYear) continue;
    const bool leap = written.leap && lunar::leapMonthOf(year) == written.month;
    const int length = lunar::monthLength(year, written.month, leap);
    const auto first = lunar::dayOf(lunar::Date{year, written.month, 1, leap});
    if (first && *first + length - 1 >= today) break;
  }
  for (int y = year; y <= year + 1; ++y) {
    lunar::Date date = written;
    date.year = y;
    if (auto refusal = lunarDateRefusal(date)) {
      out.problem = *refusal;
      return out;
    }
    const int64_t day = *lunar::dayOf(date);
    if (day >= today) {
      out.day = day;
      return out;
    }
  }
  return out;
}

std::optional<int64_t> nextQingming(int64_t today) {
  const int year = static_cast<int>(civil::dateOf(today).year);
  for (int y = year; y <= year + 1; ++y)
    if (auto d = lunar::solarTermDay(y, 6); d && *d >= today) return d;
  return std::nullopt;
}

}  // namespace

std::string simplifiedForParsing(std::string_view text) {
  static const auto sorted = [] {
    std::array<std::pair<char32_t, char32_t>, std::size(kTraditional)> table{};
    std::copy(std::begin(kTraditional), std::end(kTraditional), table.begin());
    std::sort(table.begin(), table.end());
    return table;
  }();
  std::string out(text);
  eachThreeByteCharacter(text, [&](char32_t c, size_t at) {
    if (c < sorted.front().first || c > sorted.back().first) return;
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(c, char32_t{0}));
    if (it == sorted.end() || it->first != c) return;
    std::string replacement;
    text::appendUtf8(replacement, it->second);
    out.replace(at, 3, replacement);
  });
  return out;
}

namespace {

constexpr std::string_view kOpenQuote = "「";
constexpr std::string_view kCloseQuote = "」";

// Text inside 「…」 (to the end when never closed) is the user's own words, never a date: the lunar patterns
// see each of its UTF-16 units as one mark byte, so positions counted in the text stay those of the phrase.
struct Quoted {
  std::string masked;
  std::vector<std::string> inner;  // what each run of marks stands for, in order
};
constexpr char kQuotedMark = '\x01';

Quoted maskQuoted(const std::string& text) {
  Quoted q;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find(kOpenQuote, pos);
    if (open == std::string::npos) {
      q.masked.append(text, pos);
      break;
    }
    const size_t inner = open + kOpenQuote.size();
    size_t close = text.find(kCloseQuote, inner);
    if (close == std::string::npos) close = text.size();
    q.masked.append(text, pos, inner - pos);
    const std::string_view body(text.data() + inner, close - inner);
    if (!body.empty()) {
      q.inner.emplace_back(body);
      q.masked.append(text::utf16Length(body), kQuotedMark);
    }
    pos = close;  // the closing quote is copied with what follows it
  }
  return q;
}

void unmaskQuoted(std::string& text, const Quoted& q) {
  std::string out;
  size_t next = 0;
  for (size_t pos = 0; pos < text.size();) {
    if (text[pos] != kQuotedMark) {
      out += text[pos++];
      continue;
    }
    while (pos < text.size() && text[pos] == kQuotedMark) ++pos;
    if (next < q.inner.size()) out += q.inner[next++];
  }
  text = std::move(out);
}

LunarPhrase takeUnquotedLunarPhrase(std::string_view phrase, int64_t nowMs);

}  // namespace

LunarPhrase takeLunarPhrase(std::string_view phrase, int64_t nowMs) {
  const std::string simplified = simplifiedForParsing(phrase);
  if (simplified.find(kOpenQuote) == std::string::npos) return takeUnquotedLunarPhrase(simplified, nowMs);
  const Quoted quoted = maskQuoted(simplified);
  LunarPhrase out = takeUnquotedLunarPhrase(quoted.masked, nowMs);
  unmaskQuoted(out.rest, quoted);
  return out;
}

namespace {

LunarPhrase takeUnquotedLunarPhrase(std::string_view phrase, int64_t nowMs) {
  LunarPhrase out;
  out.rest = simplifiedForParsing(phrase);
  const std::string& working = out.rest;
  // Taking a fragment blanks it, as the parser's own steps do, so that later patterns cannot join across it.
  struct {
    LunarPhrase& out;
    void takeSpan(size_t pos, size_t length) {
      std::string fragment = out.rest.substr(pos, length);
      const auto from = static_cast<int64_t>(text::utf16Length(std::string_view(out.rest).substr(0, pos)));
      const auto units = static_cast<int64_t>(text::utf16Length(fragment));
      out.pieces.push_back({fragment.starts_with("每年") ? "repeat" : "date", fragment, from, from + units});
      out.matched.push_back(std::move(fragment));
      out.rest.replace(pos, length, std::string(static_cast<size_t>(units), ' '));
    }
  } text{out};
  const unsigned present = triggersIn(working);
  if (!present) return out;

  const int64_t today = todayNumber(nowMs);
  const bool inRange = lunar::convertible(today);
  const auto refuseRange = [&] {
    out.day.reset();
    out.problem = lunar::outOfRangeMessage();
    return out;
  };

  // Every year: a date, or a festival.
  if (auto f =
          find(kYearlyDate, working, present, [](const Found& f) { return f.has[1] || chineseOnly(f); })) {
    const LunarRepeat repeat{monthOf(f->group[3]), dayOf(f->group[4]), f->has[2]};
    text.takeSpan(f->pos, f->length);
    if (repeat.day < 1 || repeat.day > 30) {
      out.problem = "农历每月只有初一到三十";
      return out;
    }
    out.rule = lunarYearlyRule(repeat);
    if (!inRange) return refuseRange();
    out.day = nextLunarRepeatDay(repeat, today);
    return out;
  }
  if (auto f = find(kYearlyFestival, working, present,
                    [](const Found& f) { return !f.group[1].starts_with("清明"); })) {
    const LunarRepeat repeat = festivalDate(f->group[1]);
    text.takeSpan(f->pos, f->length);
    out.rule = lunarYearlyRule(repeat);
    if (!inRange) return refuseRange();
    out.day = nextLunarRepeatDay(repeat, today);
    return out;
  }

  // 农历生日 and the like repeat every year too.
  bool memorial = false;
  if (auto f = find(kMemorialMark, working, present, [](const Found&) { return true; })) {
    text.takeSpan(f->pos, f->length);
    memorial = true;
  }

  if (auto f = find(kDate, working, present, [&](const Found& f) {
        return f.has[1] || plainlyLunar(f) || (memorial && chineseOnly(f));
      })) {
    const lunar::Date written{0, monthOf(f->group[3]), dayOf(f->group[4]), f->has[2]};
    text.takeSpan(f->pos, f->length);
    if (!inRange) return refuseRange();
    if (written.day < 1 || written.day > 30) {
      out.problem = "农历每月只有初一到三十";
      return out;
    }
    if (memorial) {
      const LunarRepeat repeat{written.month, written.day, written.leap};
      out.rule = lunarYearlyRule(repeat);
      out.day = nextLunarRepeatDay(repeat, today);
      return out;
    }
    const LunarPhrase found = nextWrittenDate(written, today);
    out.day = found.day;
    out.problem = found.problem;
    return out;
  }

  if (auto f = find(kFestival, working, present, [](const Found&) { return true; })) {
    const std::string name = f->group[1];
    text.takeSpan(f->pos, f->length);
    if (!inRange) return refuseRange();
    if (name.starts_with("清明")) {
      out.day = nextQingming(today);
      return out.day ? out : refuseRange();
    }
    const LunarRepeat repeat = festivalDate(name);
    if (memorial) out.rule = lunarYearlyRule(repeat);
    out.day = nextLunarRepeatDay(repeat, today);
    if (!out.day) return refuseRange();
  }
  return out;
}

}  // namespace

void restoreTypedText(ParsedSchedule& parsed, std::string_view typed) {
  const std::string simplified = simplifiedForParsing(typed);
  if (simplified == typed) return;
  for (std::string& fragment : parsed.matched)
    if (const size_t at = simplified.find(fragment); at != std::string::npos)
      fragment = std::string(typed.substr(at, fragment.size()));
  for (ParsedPiece& piece : parsed.pieces)
    if (const size_t at = simplified.find(piece.text); at != std::string::npos)
      piece.text = std::string(typed.substr(at, piece.text.size()));
  // The title is what the phrase kept, in order, with separators made blanks: each of its characters is
  // the next one of the phrase that reads the same once simplified.
  struct Char {
    char32_t simple;
    std::string_view typed;
  };
  std::vector<Char> chars;
  for (size_t pos = 0, spos = 0; pos < typed.size();) {
    const size_t start = pos;
    text::decodeUtf8(typed, pos);
    chars.push_back({text::decodeUtf8(simplified, spos), typed.substr(start, pos - start)});
  }
  std::string title;
  size_t next = 0;
  const std::string& written = parsed.title;
  for (size_t pos = 0; pos < written.size();) {
    const size_t start = pos;
    const char32_t c = text::decodeUtf8(written, pos);
    size_t k = next;
    while (k < chars.size() && chars[k].simple != c) ++k;
    if (k < chars.size() && !text::isSpace(c)) {
      title += chars[k].typed;
      next = k + 1;
    } else {
      title.append(written, start, pos - start);
    }
  }
  parsed.title = title;
}

void keepToWorkingDays(ParsedSchedule& parsed) {
  if (!parsed.rrule || parsed.rrule->find(";X-HOLIDAYS=CN") == std::string::npos) return;
  const store::LocalTime s = store::toLocal(parsed.start);
  const int64_t day = civil::dayNumber(s.year, s.month, s.day);
  int64_t next = day;
  // The longest run of days off is the 春节 break; a month is far more than any.
  while (!holidays::isWorkingDay(next) && next < day + 31) ++next;
  if (next == day) return;
  const civil::Date d = civil::dateOf(next);
  const int64_t moved = store::fromLocal(static_cast<int>(d.year), d.month, d.day, s.hour, s.minute);
  if (parsed.end) *parsed.end += moved - parsed.start;
  parsed.start = moved;
  const size_t stamp = parsed.rrule->find(";DTSTART=");
  if (stamp == std::string::npos) return;
  char text[40];
  std::snprintf(text, sizeof text, ";DTSTART=%04d%02d%02dT%02d%02d00", static_cast<int>(d.year), d.month,
                d.day, s.hour, s.minute);
  parsed.rrule = parsed.rrule->substr(0, stamp) + text + parsed.rrule->substr(stamp + 24);
}

}  // namespace heye::schedule
