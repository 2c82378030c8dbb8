#include "core/reviews/stats.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/ai/pii.h"
#include "core/goals/goals.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "core/text/text.h"
#include "core/text/words.h"

namespace heye::reviews {
namespace {

constexpr size_t kTaggedEntries = 200;
constexpr size_t kTop = 8;
constexpr size_t kGoals = 6;
constexpr size_t kExcerptUnits = 60;
constexpr size_t kUntitledUnits = 20;

// A figure as the interface writes it: whole values without a fraction.
Json figure(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) return static_cast<int64_t>(v);
  return v;
}

Json rounded2(double sum, int64_t n) {
  if (n == 0) return nullptr;
  return figure(std::round(sum / static_cast<double>(n) * 100) / 100);
}

std::string textOf(const Json& row, const char* column) {
  const Json& v = row[column];
  return v.is_string() ? v.get<std::string>() : std::string();
}

bool blank(const std::string& s) {
  return text::trim(s).empty();
}

// Counts names in order of first appearance and answers the `limit` most frequent (ties: first seen
// first), only those seen at least `least` times.
class Tally {
 public:
  void add(const std::string& name) {
    auto [it, fresh] = index_.try_emplace(name, counts_.size());
    if (fresh) counts_.push_back({name, 0});
    ++counts_[it->second].second;
  }
  std::vector<std::pair<std::string, int64_t>> top(size_t limit, int64_t least = 1) const {
    std::vector<std::pair<std::string, int64_t>> out;
    for (const auto& c : counts_)
      if (c.second >= least) out.push_back(c);
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (out.size() > limit) out.resize(limit);
    return out;
  }

 private:
  std::unordered_map<std::string, size_t> index_;
  std::vector<std::pair<std::string, int64_t>> counts_;
};

struct Day {
  int64_t entries = 0;
  double moodSum = 0;
  int64_t moods = 0;
};

}  // namespace

Json reviewStats(std::string_view type, int64_t reference, const StatsOptions& options) {
  return reviewStats(reviewPeriod(type, reference), options);
}

namespace {

// Every character text::isSpace counts as white space, for SQLite's trim(): a title that trims to nothing
// there is blank here too.
const std::string& whiteSpace() {
  static const std::string chars = [] {
    std::string out;
    for (char32_t c = 0; c <= 0xFEFF; ++c)
      if (text::isSpace(c)) text::appendUtf8(out, c);
    return out;
  }();
  return chars;
}

}  // namespace

// The period's live, non-private entries; `?1` and `?2` bind its first instant and the one after it.
#define HEYE_REVIEW_ENTRIES \
  " FROM entries WHERE deleted_at IS NULL AND is_private = 0 AND occurred_at >= ?1 AND occurred_at < ?2"
#define HEYE_OLDEST_FIRST " ORDER BY occurred_at, created_at, id"

// What marks a period, as points: a long diary (up to 4, one per 250 characters), the period's highest or
// lowest mood (3, only when the moods differ), photos (3), a note linking to other records (2), and a
// title or being a diary (1) — so a titled record or a diary still qualifies when nothing else stands out.
// A goal completed in the period counts 5. The best 8 are shown in time order; equal points go to the
// earlier record.
#define HEYE_HIGHLIGHT_POINTS                                                                          \
  "(CASE WHEN kind = 'diary' THEN MIN(4, length(trim(coalesce(content, ''))) / 250) ELSE 0 END"        \
  " + CASE WHEN mood IS NOT NULL AND (SELECT MAX(mood) > MIN(mood) FROM period) AND (mood = (SELECT"   \
  " MAX(mood) FROM period) OR mood = (SELECT MIN(mood) FROM period)) THEN 3 ELSE 0 END"                \
  " + CASE WHEN EXISTS (SELECT 1 FROM attachments a WHERE a.entry_id = period.id AND a.deleted_at IS"  \
  " NULL) THEN 3 ELSE 0 END"                                                                           \
  " + CASE WHEN kind = 'note' AND EXISTS (SELECT 1 FROM entry_links l WHERE l.from_id = period.id AND" \
  " l.deleted_at IS NULL) THEN 2 ELSE 0 END"                                                           \
  " + CASE WHEN kind = 'diary' OR trim(coalesce(title, ''), ?3) <> '' THEN 1 ELSE 0 END)"

Json periodHighlights(store::DatabasePort& db, const ReviewPeriod& period, const StatsOptions& options) {
  struct Mark {
    double points;
    int64_t at;
    Json item;
  };
  std::vector<Mark> marks;
  const Json rows = db.select(
      "WITH period AS (SELECT id, kind, title, content, day_key, occurred_at, created_at, "
      "mood" HEYE_REVIEW_ENTRIES ") SELECT kind, title, content, day_key, occurred_at, " HEYE_HIGHLIGHT_POINTS
      " AS points FROM period WHERE points > 0 ORDER BY points DESC, occurred_at, created_at, id LIMIT ?4",
      Json::array({period.start, period.until, whiteSpace(), kTop}));
  for (const Json& row : rows) {
    const std::string title = textOf(row, "title");
    const std::string body = textOf(row, "content");
    Json h = Json::object();
    h["day"] = row["day_key"];
    // An untitled diary is named by its first words.
    h["title"] = blank(title) ? ai::maskedCut(text::collapseSpace(body), kUntitledUnits) : ai::maskPii(title);
    h["kind"] = row["kind"];
    // Masked before the cut, so a number cut at the limit never leaves with its first digits showing.
    if (!options.titlesOnly) h["excerpt"] = ai::maskedCut(body, kExcerptUnits);
    marks.push_back({row["points"].get<double>(), row["occurred_at"].get<int64_t>(), std::move(h)});
  }
  for (const Json& g : db.select("SELECT title, updated_at FROM goals WHERE deleted_at IS NULL AND status = "
                                 "'done' AND updated_at >= ?1 AND updated_at < ?2 ORDER BY updated_at, id",
                                 Json::array({period.start, period.until}))) {
    const int64_t at = g["updated_at"].get<int64_t>();
    Json h = Json::object();
    h["day"] = store::dayKeyOf(at);
    h["title"] = ai::maskPii(textOf(g, "title"));
    h["kind"] = "goal";
    if (!options.titlesOnly) h["excerpt"] = "目标完成";
    marks.push_back({5, at, std::move(h)});
  }
  std::stable_sort(marks.begin(), marks.end(),
                   [](const Mark& a, const Mark& b) { return a.points > b.points; });
  if (marks.size() > kTop) marks.resize(kTop);
  std::stable_sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.at < b.at; });
  Json out = Json::array();
  for (Mark& m : marks) out.push_back(std::move(m.item));
  return out;
}

Json reviewStats(const ReviewPeriod& period, const StatsOptions& options) {
  auto db = store::openDatabase();
  const Json range = Json::array({period.start, period.until});

  // Counting is SQLite's work; only the diaries, the highlight candidates and the first entries' tags come
  // back as rows, so a year of 100 000 entries costs a few hundred rows, not 100 000.
  static const char* const kKinds[] = {"diary", "schedule", "note", "moment"};
  int64_t byKind[4] = {0, 0, 0, 0};
  int64_t total = 0, scheduleDone = 0, scheduleTotal = 0;
  for (const Json& row : db->select(
           "SELECT kind, COUNT(*) AS n, SUM(status = 'done') AS done" HEYE_REVIEW_ENTRIES " GROUP BY kind",
           range)) {
    const int64_t n = row["n"].get<int64_t>();
    total += n;
    for (int k = 0; k < 4; ++k)
      if (row["kind"] == kKinds[k]) byKind[k] = n;
    if (row["kind"] == "schedule") {
      scheduleTotal = n;
      scheduleDone = row["done"].is_number() ? row["done"].get<int64_t>() : 0;
    }
  }

  std::unordered_map<std::string, Day> days;
  double moodSum = 0;
  int64_t moodCount = 0;
  for (const Json& row : db->select(
           "SELECT day_key, COUNT(*) AS n, TOTAL(mood) AS moods, COUNT(mood) AS rated" HEYE_REVIEW_ENTRIES
           " GROUP BY day_key",
           range)) {
    Day& day = days[textOf(row, "day_key")];
    day.entries = row["n"].get<int64_t>();
    day.moodSum = row["moods"].get<double>();
    day.moods = row["rated"].get<int64_t>();
    moodSum += day.moodSum;
    moodCount += day.moods;
  }

  int64_t words = 0, diaryCount = 0;
  Tally wordTally;
  for (const Json& row : db->select(
           "SELECT title, content" HEYE_REVIEW_ENTRIES " AND kind = 'diary'" HEYE_OLDEST_FIRST, range)) {
    const std::string body = textOf(row, "content");
    if (blank(body)) continue;
    ++diaryCount;
    words += static_cast<int64_t>(text::countNonSpace(body));
    const std::string title = textOf(row, "title");
    for (const std::string& word : text::keywords(options.titlesOnly ? title : title + "\n" + body))
      wordTally.add(word);
  }

  Json highlights = periodHighlights(*db, period, options);

  // Tags of the first entries, in their order, then each entry's in the order they were assigned.
  Tally tagTally;
  for (const Json& row : db->select("WITH first AS (SELECT id, ROW_NUMBER() OVER (" HEYE_OLDEST_FIRST
                                    ") AS place" HEYE_REVIEW_ENTRIES HEYE_OLDEST_FIRST " LIMIT ?3)"
                                    " SELECT t.name FROM first JOIN entry_tags et ON et.entry_id = first.id"
                                    " JOIN tags t ON t.id = et.tag_id"
                                    " WHERE et.deleted_at IS NULL AND t.deleted_at IS NULL"
                                    " ORDER BY first.place, et.rowid",
                                    Json::array({period.start, period.until, kTaggedEntries})))
    tagTally.add(textOf(row, "name"));

  Json out = Json::object();
  out["type"] = period.type;
  out["from"] = period.from;
  out["to"] = period.to;
  out["days"] = period.days;
  out["recordDays"] = static_cast<int64_t>(days.size());
  out["total"] = total;
  Json kinds = Json::object();
  for (int k = 0; k < 4; ++k) kinds[kKinds[k]] = byKind[k];
  out["byKind"] = std::move(kinds);
  out["words"] = words;
  out["diaryCount"] = diaryCount;
  out["scheduleDone"] = scheduleDone;
  out["scheduleTotal"] = scheduleTotal;
  out["moodAvg"] = rounded2(moodSum, moodCount);

  Json series = Json::array();
  std::string key = period.from;
  for (int i = 0; i < period.days; ++i, key = store::shiftDayKey(key, 1)) {
    auto it = days.find(key);
    const Day day = it == days.end() ? Day{} : it->second;
    series.push_back(
        Json{{"day", key}, {"mood", rounded2(day.moodSum, day.moods)}, {"entries", day.entries}});
  }
  out["moodSeries"] = std::move(series);

  Json tags = Json::array();
  for (const auto& [name, count] : tagTally.top(kTop)) tags.push_back(Json{{"tag", name}, {"count", count}});
  out["topTags"] = std::move(tags);
  Json topWords = Json::array();
  for (const auto& [word, count] : wordTally.top(kTop, 2))
    topWords.push_back(Json{{"word", word}, {"count", count}});
  out["topWords"] = std::move(topWords);
  out["highlights"] = std::move(highlights);

  Json goalList = Json::array();
  for (const Json& g : goals::listGoals()) {
    if (goalList.size() >= kGoals) break;
    const auto last = goals::lastCheckinDate(g["id"].get<std::string>());
    goalList.push_back(Json{
        {"title", ai::maskPii(textOf(g, "title"))},
        {"current", g["current_value"].is_number() ? figure(g["current_value"].get<double>()) : Json(0)},
        {"target", g["target_value"].is_number() ? figure(g["target_value"].get<double>()) : Json(nullptr)},
        {"last", last ? Json(*last) : Json(nullptr)}});
  }
  out["goals"] = std::move(goalList);
  return out;
}

}  // namespace heye::reviews
