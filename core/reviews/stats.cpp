#include "core/reviews/stats.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/ai/pii.h"
#include "core/goals/goals.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "core/text/text.h"

namespace heye::reviews {
namespace {

constexpr size_t kTaggedEntries = 200;
constexpr size_t kHighlightCandidates = 40;
constexpr size_t kTop = 8;
constexpr size_t kGoals = 6;
constexpr size_t kExcerptUnits = 60;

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

std::vector<std::string> cjkPairs(std::string_view s) {
  std::vector<std::string> out;
  std::string pending;  // the first character of a pair still open
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t at = pos;
    const char32_t c = text::decodeUtf8(s, pos);
    if (c < 0x4E00 || c > 0x9FA5) {
      pending.clear();  // a run ends; its odd last character is dropped
      continue;
    }
    if (pending.empty()) {
      pending.assign(s.substr(at, pos - at));
    } else {
      out.push_back(pending + std::string(s.substr(at, pos - at)));
      pending.clear();
    }
  }
  return out;
}

bool isStopWord(std::string_view piece) {
  static const char* const kStop[] = {"今天", "一个", "什么", "没有", "我们", "自己", "就是",
                                      "还是", "这个", "一下", "但是", "因为", "所以", "可以",
                                      "然后", "觉得", "时候", "已经", "可能", "应该"};
  for (const char* w : kStop)
    if (piece == w) return true;
  return false;
}

Json reviewStats(std::string_view type, int64_t reference, const StatsOptions& options) {
  return reviewStats(reviewPeriod(type, reference), options);
}

Json reviewStats(const ReviewPeriod& period, const StatsOptions& options) {
  auto db = store::openDatabase();
  const Json rows = db->select(
      "SELECT id, kind, title, content, day_key, status, mood FROM entries"
      " WHERE deleted_at IS NULL AND is_private = 0 AND occurred_at >= ? AND occurred_at < ?"
      " ORDER BY occurred_at, created_at, id",
      Json::array({period.start, period.until}));

  int64_t byKind[4] = {0, 0, 0, 0};
  static const char* const kKinds[] = {"diary", "schedule", "note", "moment"};
  int64_t words = 0, diaryCount = 0, scheduleDone = 0, scheduleTotal = 0, moodCount = 0;
  double moodSum = 0;
  std::unordered_map<std::string, Day> days;
  Tally wordTally;
  Json highlights = Json::array();
  size_t candidates = 0;

  for (const Json& row : rows) {
    const std::string kind = textOf(row, "kind");
    for (int k = 0; k < 4; ++k)
      if (kind == kKinds[k]) ++byKind[k];
    Day& day = days[textOf(row, "day_key")];
    ++day.entries;
    if (row["mood"].is_number()) {
      const double mood = row["mood"].get<double>();
      day.moodSum += mood;
      ++day.moods;
      moodSum += mood;
      ++moodCount;
    }
    const std::string title = textOf(row, "title");
    const bool titled = !blank(title);
    if (kind == "diary") {
      const std::string body = textOf(row, "content");
      if (!blank(body)) {
        ++diaryCount;
        words += static_cast<int64_t>(text::countNonSpace(body));
        for (const std::string& piece : cjkPairs(options.titlesOnly ? title : title + " " + body))
          if (!isStopWord(piece)) wordTally.add(piece);
      }
    } else if (kind == "schedule") {
      ++scheduleTotal;
      if (textOf(row, "status") == "done") ++scheduleDone;
    }
    if ((titled || kind == "diary") && candidates < kHighlightCandidates) {
      ++candidates;
      if (titled && highlights.size() < kTop) {
        Json h = Json::object();
        h["day"] = row["day_key"];
        h["title"] = ai::maskPii(title);
        h["kind"] = kind;
        // Masked before the cut, so a number cut at the limit never leaves with its first digits showing.
        if (!options.titlesOnly) h["excerpt"] = ai::maskedCut(textOf(row, "content"), kExcerptUnits);
        highlights.push_back(std::move(h));
      }
    }
  }

  // Tags of the first entries, in one read; grouped back into the entries' order.
  Tally tagTally;
  if (!rows.empty()) {
    Json ids = Json::array();
    for (size_t i = 0; i < rows.size() && i < kTaggedEntries; ++i) ids.push_back(rows[i]["id"]);
    const Json tagRows = db->select(
        "SELECT et.entry_id, t.name FROM entry_tags et JOIN tags t ON t.id = et.tag_id"
        " WHERE et.entry_id IN (SELECT value FROM json_each(?)) AND et.deleted_at IS NULL"
        " AND t.deleted_at IS NULL ORDER BY et.rowid",
        Json::array({ids.dump()}));
    std::unordered_map<std::string, std::vector<std::string>> byEntry;
    for (const Json& t : tagRows) byEntry[textOf(t, "entry_id")].push_back(textOf(t, "name"));
    for (const Json& id : ids) {
      auto it = byEntry.find(id.get<std::string>());
      if (it == byEntry.end()) continue;
      for (const std::string& name : it->second) tagTally.add(name);
    }
  }

  Json out = Json::object();
  out["type"] = period.type;
  out["from"] = period.from;
  out["to"] = period.to;
  out["days"] = period.days;
  out["recordDays"] = static_cast<int64_t>(days.size());
  out["total"] = static_cast<int64_t>(rows.size());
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
