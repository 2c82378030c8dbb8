/*
 * Converts between UTC instants and the local clock using a zone that each thread loads for
 * itself, so the conversions share no state and take no lock. currentZone picks the zone from TZ
 * or /etc/localtime; load fills it from a TZif file through parseTzif or from rule text through
 * RuleReader. A Zone answers which offset holds at a UTC second, from its table first and its rule
 * after that. Going from UTC to local needs one such lookup, while the way back has to try several
 * offsets, which is the work of Zone::resolve.
 */
#include "core/store/local_time.h"

#include "core/common/civil_date.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace heye::store {
namespace {

constexpr int64_t kDay = 86'400;

using civil::daysInMonth;
using civil::floorDiv;

// ---- POSIX TZ rules ("CST-8", "EST5EDT,M3.2.0,M11.1.0", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0") ----

struct RuleDate {
  enum class Kind { Julian1, Julian0, MonthWeekDay } kind = Kind::MonthWeekDay;
  int month = 0, week = 0, weekday = 0, day = 0;
  int64_t time = 2 * 3600;  // local seconds after the date's midnight

  // Seconds from 1970-01-01 00:00 of the local clock to this date's change in `year`.
  int64_t localSecondsIn(int64_t year) const {
    int64_t days;
    switch (kind) {
      case Kind::Julian1:  // 1..365, February 29 never counted
        // J60 is March 1 in every year: in a leap year the extra 1 steps over February 29, giving
        // zero-based day 60 instead of 59.
        days = civil::dayNumber(year, 1, 1) + day - 1 + (civil::isLeapYear(year) && day >= 60 ? 1 : 0);
        break;
      case Kind::Julian0:  // 0..365, February 29 counted
        days = civil::dayNumber(year, 1, 1) + day;
        break;
      default: {
        const int64_t first = civil::dayNumber(year, month, 1);
        // Day 0, 1970-01-01, was a Thursday, hence the 4. Adding 7 after the remainder keeps dates
        // before 1970 from giving a negative weekday.
        const int firstWeekday = static_cast<int>(((first % 7) + 7 + 4) % 7);  // 0 = Sunday
        // Week 5 means the last such weekday, so a result past the month's end steps back by
        // weeks. For M3.2.0 in 2024, March 1 is a Friday (5), so mday = 1 + 2 + 7 = 10. For
        // M4.5.0, April 1 is a Monday, so 1 + 6 + 28 = 35 falls back to 28.
        int mday = 1 + (weekday - firstWeekday + 7) % 7 + 7 * (week - 1);
        while (mday > daysInMonth(year, month)) mday -= 7;
        days = first + mday - 1;
      }
    }
    return days * kDay + time;
  }
};

struct Rule {
  int64_t standard = 0;  // seconds east of UTC
  bool hasDst = false;
  int64_t daylight = 0;
  RuleDate start, end;

  // `t` is in UTC seconds. The year is taken from the standard-time clock, and both changes are
  // then worked out for that year alone.
  int64_t offsetAt(int64_t t) const {
    if (!hasDst) return standard;
    const int64_t year = civil::dateOf(floorDiv(t + standard, kDay)).year;
    // Each change is written in the clock time in force just before it, so the start is converted
    // with the standard offset and the end with the daylight one. For EST5EDT, 02:00 is 07:00 UTC
    // at the start and 06:00 UTC at the end.
    const int64_t begins = start.localSecondsIn(year) - standard;
    const int64_t ends = end.localSecondsIn(year) - daylight;
    // South of the equator daylight time runs over the new year, so `begins` is later than `ends`
    // and the test is turned round: daylight time holds except between the end and the next start.
    const bool inDst = begins < ends ? (t >= begins && t < ends) : !(t >= ends && t < begins);
    return inDst ? daylight : standard;
  }
};

class RuleReader {
 public:
  explicit RuleReader(std::string_view text) : s_(text) {}

  // Reads the whole text or fails: a malformed part or trailing characters give nullopt, never a
  // half-filled rule. The order of the steps is the grammar's order, since each helper moves `i_`
  // past what it accepted.
  std::optional<Rule> read() {
    Rule rule;
    if (!name()) return std::nullopt;
    auto standard = offset();
    if (!standard) return std::nullopt;
    // "CST-8" reads as -28800 and is stored as +28800, eight hours east.
    rule.standard = -*standard;  // POSIX counts west of Greenwich as positive
    if (done()) return rule;
    if (!name()) return std::nullopt;
    rule.hasDst = true;
    rule.daylight = rule.standard + 3600;
    // Without an offset of its own, daylight time is one hour ahead of standard.
    // "<+1030>-10:30<+11>-11" states one, and there the clock moves by only half an hour.
    if (!done() && peek() != ',') {
      auto daylight = offset();
      if (!daylight) return std::nullopt;
      rule.daylight = -*daylight;
    }
    if (done()) {
      // No dates given: the United States' rule, as the C library assumes.
      rule.start = {RuleDate::Kind::MonthWeekDay, 3, 2, 0, 0};
      // The four numbers are month, week, weekday and day. The time is left out, so it takes the
      // member's default of 02:00.
      rule.end = {RuleDate::Kind::MonthWeekDay, 11, 1, 0, 0};
      return rule;
    }
    if (!eat(',') || !date(rule.start) || !eat(',') || !date(rule.end) || !done()) return std::nullopt;
    return rule;
  }

 private:
  bool done() const { return i_ >= s_.size(); }
  // Gives '\0' at the end of the text, so eat and the digit tests fail there without a bounds
  // check of their own.
  char peek() const { return done() ? '\0' : s_[i_]; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  // Skips a zone name without keeping it: any non-empty text in angle brackets, or at least three
  // ASCII letters.
  bool name() {
    if (eat('<')) {
      const size_t close = s_.find('>', i_);
      if (close == std::string_view::npos || close == i_) return false;
      i_ = close + 1;
      return true;
    }
    const size_t from = i_;
    while (!done() && ((peek() >= 'a' && peek() <= 'z') || (peek() >= 'A' && peek() <= 'Z'))) ++i_;
    return i_ - from >= 3;
  }

  // Stops as soon as the value passes `max`, so a long run of digits fails before it can overflow.
  std::optional<int64_t> number(int64_t max) {
    if (!isDigit(peek())) return std::nullopt;
    int64_t n = 0;
    while (isDigit(peek())) {
      n = n * 10 + (s_[i_++] - '0');
      if (n > max) return std::nullopt;
    }
    return n;
  }

  // [+|-]hh[:mm[:ss]] in seconds.
  std::optional<int64_t> offset(int64_t maxHours = 24) {
    int sign = 1;
    if (eat('-'))
      sign = -1;
    else
      eat('+');
    auto hours = number(maxHours);
    if (!hours) return std::nullopt;
    int64_t total = *hours * 3600;
    if (eat(':')) {
      auto minutes = number(59);
      if (!minutes) return std::nullopt;
      total += *minutes * 60;
      if (eat(':')) {
        auto seconds = number(59);
        if (!seconds) return std::nullopt;
        total += *seconds;
      }
    }
    // The sign covers the whole value, so "-10:30" is -(36000 + 1800) = -37800, not -36000 + 1800.
    return sign * total;
  }

  // Each form assigns the whole RuleDate, which also resets the time to 02:00. The optional
  // "/time" must therefore be read last.
  bool date(RuleDate& d) {
    if (eat('J')) {
      auto n = number(365);
      if (!n || *n < 1) return false;
      d = {RuleDate::Kind::Julian1, 0, 0, 0, static_cast<int>(*n)};
    } else if (eat('M')) {
      auto month = number(12);
      if (!month || *month < 1 || !eat('.')) return false;
      auto week = number(5);
      if (!week || *week < 1 || !eat('.')) return false;
      auto weekday = number(6);
      if (!weekday) return false;
      d = {RuleDate::Kind::MonthWeekDay, static_cast<int>(*month), static_cast<int>(*week),
           static_cast<int>(*weekday), 0};
    } else {
      auto n = number(365);
      if (!n) return false;
      d = {RuleDate::Kind::Julian0, 0, 0, 0, static_cast<int>(*n)};
    }
    if (eat('/')) {
      // The time may be negative or pass 24 hours: "M3.5.0/-1" means 23:00 on the day before the
      // last Sunday in March.
      auto time = offset(167);
      if (!time) return false;
      d.time = *time;
    }
    return true;
  }

  std::string_view s_;
  size_t i_ = 0;
};

// ---- Zones ----

struct Zone {
  // Runs parallel to offsetAfter: both grow together, entry for entry. The strictly ascending
  // order is what the binary search in offsetAt relies on.
  std::vector<int64_t> transitions;  // UTC seconds, ascending
  std::vector<int64_t> offsetAfter;  // the offset from each transition on
  int64_t initial = 0;               // the offset before the first transition
  std::optional<Rule> rule;          // after the last transition (or always, for a zone without a table)

  int64_t offsetAt(int64_t t) const {
    if (rule && (transitions.empty() || t >= transitions.back())) return rule->offsetAt(t);
    // Finds the first transition later than `t`; the entry before it is in force. A transition's
    // own second already has the new offset, and with no rule the last offset holds on without
    // end.
    auto it = std::upper_bound(transitions.begin(), transitions.end(), t);
    if (it == transitions.begin()) return initial;
    return offsetAfter[static_cast<size_t>(std::distance(transitions.begin(), it)) - 1];
  }

  // The instant whose local clock shows `local` (seconds of the local clock since its 1970-01-01).
  int64_t resolve(int64_t local) const {
    // The offset depends on the instant being sought, so the offsets a day to either side serve as
    // first guesses. When they agree and the result confirms them, no change is near and the
    // search below is not needed.
    const int64_t before = offsetAt(local - kDay);
    const int64_t after = offsetAt(local + kDay);
    if (before == after && offsetAt(local - before) == before) return local - before;
    std::optional<int64_t> earliest;
    for (int64_t offset :
         {before, after, offsetAt(local), offsetAt(local - before), offsetAt(local - after)}) {
      // A candidate counts only if the zone really has that offset at the resulting instant. With
      // EST5EDT on 2024-11-03, 01:30 fits both 05:30 and 06:30 UTC, and the earlier wins. On
      // 2024-03-10, 02:30 fits neither, so the -5 h from before gives 07:30 UTC, shown as 03:30.
      const int64_t t = local - offset;
      if (offsetAt(t) == offset && (!earliest || t < *earliest)) earliest = t;
    }
    // Repeated: the earlier of the two. Skipped: the offset from before the change.
    return earliest ? *earliest : local - before;
  }
};

uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
int64_t be64(const unsigned char* p) {
  return static_cast<int64_t>((uint64_t{be32(p)} << 32) | be32(p + 4));
}

// A TZif file (RFC 8536), version 1 to 4; leap-second records are ignored.
std::optional<Zone> parseTzif(const std::string& bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  struct Counts {
    uint32_t isut, isstd, leap, time, type, chars;
  };
  // Checks that the 44 header bytes are there before reading them. The six counts start at byte
  // 20, after the magic, the version byte and 15 reserved bytes.
  auto header = [&](size_t at) -> std::optional<Counts> {
    if (at + 44 > size || std::memcmp(data + at, "TZif", 4) != 0) return std::nullopt;
    const unsigned char* c = data + at + 20;
    return Counts{be32(c), be32(c + 4), be32(c + 8), be32(c + 12), be32(c + 16), be32(c + 20)};
  };
  // The length of the data after a header, which is needed to find the next header or the footer.
  // With 4-byte times, 236 transitions, 6 types and 20 name characters, and the other counts zero,
  // it is 944 + 236 + 36 + 20 = 1236.
  auto blockSize = [](const Counts& c, size_t timeSize) {
    return static_cast<size_t>(c.time) * timeSize + c.time + static_cast<size_t>(c.type) * 6 + c.chars +
           static_cast<size_t>(c.leap) * (timeSize + 4) + c.isstd + c.isut;
  };

  auto first = header(0);
  if (!first) return std::nullopt;
  size_t at = 44;
  size_t timeSize = 4;
  Counts counts = *first;
  // From version 2 on, the first block is followed by a second header and block with 64-bit times.
  // The first is skipped, and its counts serve only to find the second.
  if (data[4] >= '2') {
    at += blockSize(*first, 4);
    auto second = header(at);
    if (!second) return std::nullopt;
    counts = *second;
    at += 44;
    timeSize = 8;
  }
  // This bounds check has to come before the table pointers are used. Type indices are single
  // bytes, so more than 256 types cannot be addressed, and type 0 must exist because it supplies
  // the initial offset.
  if (counts.type == 0 || counts.type > 256 || at + blockSize(counts, timeSize) > size) return std::nullopt;

  const unsigned char* times = data + at;
  const unsigned char* indices = times + static_cast<size_t>(counts.time) * timeSize;
  const unsigned char* types = indices + counts.time;
  std::vector<int64_t> offsets(counts.type);
  for (uint32_t i = 0; i < counts.type; ++i) offsets[i] = static_cast<int32_t>(be32(types + i * 6));

  Zone zone;
  zone.initial = offsets[0];
  for (uint32_t i = 0; i < counts.time; ++i) {
    const int64_t t = timeSize == 8 ? be64(times + i * 8) : static_cast<int32_t>(be32(times + i * 4));
    if (indices[i] >= counts.type) return std::nullopt;
    // Drops an entry that does not move forward in time, which keeps the table strictly ascending.
    if (!zone.transitions.empty() && t <= zone.transitions.back()) continue;
    zone.transitions.push_back(t);
    zone.offsetAfter.push_back(offsets[indices[i]]);
  }

  if (timeSize == 8) {
    const size_t footer = at + blockSize(counts, timeSize);
    // The footer is a POSIX rule between two newlines. When it is empty or cannot be read, the
    // zone has no rule and its last offset continues.
    if (footer < size && data[footer] == '\n') {
      const size_t close = bytes.find('\n', footer + 1);
      if (close != std::string::npos && close > footer + 1)
        zone.rule = RuleReader(std::string_view(bytes).substr(footer + 1, close - footer - 1)).read();
    }
  }
  return zone;
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

// What identifies one version of a zone file: a new file, or one rewritten in place, differs here.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t modifiedNs = 0;
  // No existing file has size -1, so a missing file compares equal to itself on each check and
  // unequal once it appears.
  off_t size = -1;
  bool operator==(const FileIdentity&) const = default;
};

// stat follows symbolic links, so pointing /etc/localtime at another zone changes the identity
// too.
FileIdentity identityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_dev, st.st_ino, static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
          st.st_size};
}

// The zone of this thread, with what it was read from.
struct LoadedZone {
  bool tzSet = false;
  std::string tz;
  std::string file;  // empty when the zone is not a file's
  FileIdentity identity;
  std::chrono::steady_clock::time_point checked;
  std::shared_ptr<const Zone> zone;
};

// Tries a file first and rule text second, and otherwise leaves the default Zone, whose offset is
// 0 throughout. If both fail, `file` stays set, so a zone file that turns up later is still
// noticed.
void load(LoadedZone& loaded, const char* tz) {
  loaded.tzSet = tz != nullptr;
  loaded.tz = tz ? tz : "";
  loaded.file.clear();
  loaded.checked = std::chrono::steady_clock::now();
  auto zone = std::make_shared<Zone>();  // UTC unless something better is found

  std::string_view spec = loaded.tz;
  if (!loaded.tzSet) {
    loaded.file = "/etc/localtime";
  } else if (!spec.empty()) {
    if (spec.front() == ':') spec.remove_prefix(1);
    if (!spec.empty() && spec.front() == '/') {
      loaded.file = std::string(spec);
    } else if (!spec.empty()) {
      const char* dir = std::getenv("TZDIR");
      loaded.file = std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + std::string(spec);
    }
  }
  if (!loaded.file.empty()) {
    // Taken before the read: if the file is replaced meanwhile, the older identity is kept and the
    // next check loads it again.
    loaded.identity = identityOf(loaded.file);
    std::optional<Zone> parsed;
    if (auto bytes = readFile(loaded.file)) parsed = parseTzif(*bytes);
    if (parsed) {
      *zone = std::move(*parsed);
      loaded.zone = std::move(zone);
      return;
    }
  }
  if (loaded.tzSet && !spec.empty()) {
    if (auto rule = RuleReader(spec).read()) {
      zone->rule = *rule;
      loaded.file.clear();  // a rule text that names no file stays what it says
    }
  }
  loaded.zone = std::move(zone);
}

// The reference points into this thread's own zone and holds only until the thread's next call,
// which may replace it. TZ is compared on every call; only the look at the file is limited to once
// a second.
const Zone& currentZone() {
  thread_local LoadedZone loaded;
  const char* tz = std::getenv("TZ");
  const bool sameSetting =
      loaded.zone && loaded.tzSet == (tz != nullptr) && (!tz || std::string_view(tz) == loaded.tz);
  if (sameSetting) {
    if (loaded.file.empty()) return *loaded.zone;
    const auto now = std::chrono::steady_clock::now();
    if (now - loaded.checked < std::chrono::seconds(1)) return *loaded.zone;
    loaded.checked = now;
    if (identityOf(loaded.file) == loaded.identity) return *loaded.zone;
  }
  load(loaded, tz);
  return *loaded.zone;
}

}  // namespace

LocalTime toLocal(int64_t instant) {
  // Rounds down rather than towards zero, so the milliseconds stay within 0 to 999 before 1970:
  // instant -1 is second -1 plus 999 ms.
  const int64_t seconds = floorDiv(instant, 1000);
  const int64_t local = seconds + currentZone().offsetAt(seconds);
  const int64_t days = floorDiv(local, kDay);
  const int64_t secondOfDay = local - days * kDay;
  const civil::Date date = civil::dateOf(days);
  LocalTime out;
  out.year = static_cast<int>(date.year);
  out.month = date.month;
  out.day = date.day;
  out.hour = static_cast<int>(secondOfDay / 3600);
  out.minute = static_cast<int>(secondOfDay / 60 % 60);
  out.second = static_cast<int>(secondOfDay % 60);
  out.millisecond = static_cast<int>(instant - seconds * 1000);
  out.weekday = static_cast<int>(((days % 7) + 7 + 4) % 7);
  return out;
}

int64_t fromLocal(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  // Month 13 has index 12 and becomes month 1 of the next year; month 0 has index -1 and becomes
  // December of the year before.
  const int64_t monthIndex = int64_t{month} - 1;
  const int64_t y = year + floorDiv(monthIndex, 12);
  const int64_t m = monthIndex - floorDiv(monthIndex, 12) * 12 + 1;
  const int64_t days = civil::dayNumber(y, m, 1) + (int64_t{day} - 1);
  // Out-of-range days and times are added up on the local clock before the offset is looked up, so
  // they roll over as clock time, not as elapsed time.
  const int64_t local = days * kDay + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
  return currentZone().resolve(local) * 1000 + millisecond;
}

int64_t utcOffsetAt(int64_t instant) {
  return currentZone().offsetAt(floorDiv(instant, 1000)) * 1000;
}

}  // namespace heye::store
