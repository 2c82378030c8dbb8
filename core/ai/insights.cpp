/*
 * Looks for something worth telling the user in the recent records and keeps one finding per day.
 * Four rules append weighted candidates to a shared list, and computeInsights sorts it.
 * todayInsight picks from that list by how recently each rule was shown, stores the choice and
 * reads it back; later calls that day find the stored row. The kind and period of a stored row are
 * also what identifies its rule on the following days, so changing those texts changes the
 * rotation.
 */
#include "core/ai/insights.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <unordered_map>

#include "core/ai/pii.h"
#include "core/goals/goals.h"
#include "core/records/entries.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "core/store/ids.h"
#include "core/text/text.h"
#include "core/text/words.h"

namespace heye::ai {
namespace {

// The result is used as an index into the seven counters of perWeekday.
int weekdayOfKey(const std::string& key) {
  return store::toLocal(store::parseDayKey(key)).weekday;
}

// 7, 30, 100, 365, 500, 1000, then every whole year: the days worth a word.
bool isMilestone(int streak) {
  for (int m : {7, 30, 100, 365, 500, 1000})
    if (streak == m) return true;
  return streak > 365 && streak % 365 == 0;
}

void streakRule(std::vector<InsightCandidate>& out, const std::string& today) {
  const int streak = records::getStreak();
  // Celebrated on the day it is reached only: the same card every morning after says nothing.
  if (!isMilestone(streak)) return;
  const std::string s = std::to_string(streak);
  // The cap keeps the weight between 90.07 for 7 days and 100 for 1000 days or more; 365 days give
  // 93.65.
  out.push_back({"celebration",
                 "连续记录了 " + s + " 天，这是你的第 " + s + " 个日子。",
                 {{"连续天数 = " + s, std::nullopt}},
                 today,
                 90 + std::min(streak, 1000) / 100.0});
}

// Counts the keywords of two weeks of diaries, both in total and per weekday, and reports the most
// frequent one that leans towards a single weekday. Too few diaries or no such word adds no
// candidate.
void recurringWordRule(std::vector<InsightCandidate>& out, const std::string& today) {
  // Thirteen days back plus today makes fourteen: on the 20th the window starts on the 7th.
  const std::string firstDay = store::shiftDayKey(today, -13);
  Json rows = store::openDatabase()->select(
      "SELECT id, title, content, day_key FROM entries WHERE deleted_at IS NULL AND is_private = 0 "
      "AND kind = 'diary' AND occurred_at >= ? ORDER BY occurred_at DESC, created_at DESC",
      Json::array({store::parseDayKey(firstDay)}));
  struct Diary {
    std::string id, text, body, dayKey;
  };
  std::vector<Diary> diaries;
  for (const Json& row : rows) {
    const std::string body = row["content"].is_string() ? row["content"].get<std::string>() : "";
    // A diary with only a title is skipped and does not count towards the five needed below.
    if (text::trim(body).empty()) continue;
    const std::string title = row["title"].is_string() ? row["title"].get<std::string>() : "";
    // Title and body together are searched for keywords, while the body alone is kept for quoting
    // as evidence.
    diaries.push_back(
        {row["id"].get<std::string>(), title + "\n" + body, body, row["day_key"].get<std::string>()});
  }
  if (diaries.size() < 5) return;

  struct Word {
    std::string text;
    int count = 0;
    std::vector<int> weekdayOrder;  // weekdays in the order first seen
    int perWeekday[7] = {0, 0, 0, 0, 0, 0, 0};
  };
  // The vector keeps a fixed order, which the hash map does not; the map only gives each word's
  // position in it. Ties below are settled by this order, so the same records give the same
  // result.
  std::vector<Word> words;  // in the order first recorded
  std::unordered_map<std::string, size_t> index;
  for (const Diary& diary : diaries) {
    const int weekday = weekdayOfKey(diary.dayKey);
    for (std::string& piece : text::keywords(diary.text)) {
      // For a known word emplace changes nothing and returns the existing entry; for a new one the
      // stored position is the place the next line fills.
      auto [it, added] = index.emplace(piece, words.size());
      if (added) words.emplace_back().text = piece;
      // Taken only after the possible emplace_back, which may move the elements and would leave an
      // earlier reference dangling.
      Word& word = words[it->second];
      ++word.count;
      if (word.perWeekday[weekday]++ == 0) word.weekdayOrder.push_back(weekday);
    }
  }
  const Word* chosen = nullptr;
  int chosenWeekday = 0;
  for (const Word& word : words) {
    if (word.count < 6) continue;
    int best = word.weekdayOrder.front();
    // Only a strictly higher count replaces the best weekday, so a tie goes to the one seen first,
    // and as diaries run from newest to oldest, that is the more recent one.
    for (int weekday : word.weekdayOrder)
      if (word.perWeekday[weekday] > word.perWeekday[best]) best = weekday;
    // At least 40 percent of the uses, rounded up, must fall on the best weekday: 6 uses need 3
    // (2.4 rounded up), 10 uses need 4.
    if (word.perWeekday[best] < static_cast<int>(std::ceil(word.count * 0.4))) continue;
    // Among equally frequent words the first recorded stays. The pointer remains valid because
    // words no longer grows.
    if (!chosen || word.count > chosen->count) {
      chosen = &word;
      chosenWeekday = best;
    }
  }
  if (!chosen) return;

  InsightCandidate candidate;
  candidate.kind = "pattern";
  candidate.content = "最近两周你的日记里「" + chosen->text + "」出现了 " + std::to_string(chosen->count) +
                      " 次，其中 " + store::weekdayNameOf(chosenWeekday) + "最多。";
  for (const Diary& diary : diaries) {
    if (candidate.evidence.size() == 3) break;
    // Looks for the keyword exactly as text::keywords returned it, so a diary that spells it
    // differently gives no evidence and the list may hold fewer than three items. A match in the
    // title counts too, though the body is quoted.
    if (diary.text.find(chosen->text) == std::string::npos) continue;
    candidate.evidence.push_back({maskedCut(diary.body, 60), diary.id});
  }
  // This must never equal the fixed period of weekOverWeekRule, since ruleOf tells the two
  // patterns apart by it.
  candidate.period = firstDay + "~" + today;
  candidate.weight = 60 + chosen->count;
  out.push_back(std::move(candidate));
}

void stalledGoalsRule(std::vector<InsightCandidate>& out, const std::string& today) {
  const int64_t todayMidnight = store::parseDayKey(today);
  // Each stalled goal adds its own candidate, but they share the kind "reminder", so the rotation
  // in todayInsight treats them as one rule.
  for (const Json& goal : goals::listGoals(std::string("active"))) {
    const auto last = goals::lastCheckinDate(goal["id"].get<std::string>());
    // Rounded because a clock change makes a local day 23 or 25 hours long: 167 hours are 6.96
    // days and count as 7. A goal without any check-in gets 999.
    const int64_t days =
        last ? std::llround(static_cast<double>(todayMidnight - store::parseDayKey(*last)) / store::DAY_MS)
             : 999;
    if (days < goals::kStalledDays) continue;
    const std::string title = maskPii(goal["title"].get<std::string>());
    InsightCandidate candidate;
    candidate.kind = "reminder";
    candidate.content = last ? "「" + title + "」停 " + std::to_string(days) + " 天了，要不要改成每周一次？"
                             : "「" + title + "」还没开始打卡，要不要今天先做一次最小的？";
    candidate.evidence.push_back({"目标：" + title + "；上次打卡：" + (last ? *last : "从未"), std::nullopt});
    candidate.period = today;
    // The cap stops long pauses from growing without end: 12 days give 82, while 20 days and the
    // 999 of a goal never checked in both give 90, just below the smallest streak milestone.
    candidate.weight = 70 + static_cast<double>(std::min<int64_t>(20, days));
    out.push_back(std::move(candidate));
  }
}

void weekOverWeekRule(std::vector<InsightCandidate>& out, const std::string& today) {
  const std::vector<std::string> days = records::listRecordDays(60);
  // With fewer than ten recorded days, a quiet week is not taken as a change of habit.
  if (days.size() < 10) return;
  // The weeks are rolling, not calendar weeks: on the 20th, this week is the 14th to the 20th and
  // last week the 7th to the 13th.
  const std::string sixAgo = store::shiftDayKey(today, -6);
  const std::string thirteenAgo = store::shiftDayKey(today, -13);
  int thisWeek = 0, lastWeek = 0;
  for (const std::string& key : days) {
    // Keys are compared as text, which relies on day keys sorting in date order. The newer range
    // is tested first, so a day counts once.
    if (key >= sixAgo)
      ++thisWeek;
    else if (key >= thirteenAgo)
      ++lastWeek;
  }
  if (lastWeek < 5 || thisWeek > 2) return;
  const std::string a = std::to_string(thisWeek), b = std::to_string(lastWeek);
  // The fixed weight of 65 lies below the least a recurring word can have, 66 for six uses. The
  // period text is what ruleOf recognises this rule by.
  out.push_back({"pattern",
                 "这周只写了 " + a + " 天，上周写了 " + b + " 天。不用补，写一句就能接上。",
                 {{"上周 " + b + " 天 / 这周 " + a + " 天", std::nullopt}},
                 "最近两周",
                 65});
}

Json evidenceToJson(const std::vector<InsightEvidence>& evidence) {
  Json out = Json::array();
  for (const InsightEvidence& item : evidence) {
    Json one = {{"text", item.text}};
    // The key is left out, not set to null, when the evidence belongs to no single entry.
    if (item.entryId) one["entryId"] = *item.entryId;
    out.push_back(std::move(one));
  }
  return out;
}

// A stored row as the panel gets it.
Json rowToInsight(const Json& row) {
  Json evidence = Json::array();
  if (row["evidence_json"].is_string()) {
    // Stored evidence is checked item by item: broken JSON gives an empty list, and an item
    // without text is dropped while the rest stay.
    Json parsed = Json::parse(row["evidence_json"].get<std::string>(), nullptr, false);
    if (parsed.is_array())
      for (const Json& item : parsed)
        if (item.is_object() && item.contains("text") && item["text"].is_string()) {
          Json one = {{"text", item["text"]}};
          if (item.contains("entryId") && item["entryId"].is_string()) one["entryId"] = item["entryId"];
          evidence.push_back(std::move(one));
        }
  }
  return Json{{"id", row["id"]},      {"kind", row["kind"]},     {"content", row["content"]},
              {"evidence", evidence}, {"period", row["period"]}, {"created_at", row["created_at"]}};
}

// Which rule wrote a stored insight: its kind tells, except for the two patterns, which differ in period
// (the week rule's is the fixed "最近两周").
std::string ruleOf(const std::string& kind, const std::string& period) {
  if (kind == "pattern") return period == "最近两周" ? "week" : "word";
  return kind;
}

// Rules seen in the last days, each with the day key it last showed on.
constexpr int kRotationDays = 7;

// The placeholder takes the start of the local day. Dismissed rows are filtered out here, unlike
// in the check that todayInsight makes before storing.
constexpr const char* kLatestToday =
    "SELECT id, kind, content, evidence_json, period, created_at FROM ai_insights "
    "WHERE deleted_at IS NULL AND dismissed = 0 AND created_at >= ? ORDER BY created_at DESC, rowid DESC "
    "LIMIT 1";

}  // namespace

std::vector<InsightCandidate> computeInsights() {
  const std::string today = store::todayKey();
  std::vector<InsightCandidate> out;
  streakRule(out, today);
  recurringWordRule(out, today);
  stalledGoalsRule(out, today);
  weekOverWeekRule(out, today);
  // A stable sort keeps the order of the four calls above among equal weights, so rearranging
  // those calls can change which candidate comes first.
  std::stable_sort(out.begin(), out.end(),
                   [](const InsightCandidate& a, const InsightCandidate& b) { return a.weight > b.weight; });
  return out;
}

Json latestTodayInsight() {
  Json rows =
      store::openDatabase()->select(kLatestToday, Json::array({store::parseDayKey(store::todayKey())}));
  return rows.empty() ? Json(nullptr) : rowToInsight(rows[0]);
}

Json todayInsight() {
  const int64_t midnight = store::parseDayKey(store::todayKey());
  auto db = store::openDatabase();
  // Dismissed rows count here on purpose of the one-per-day rule: after a dismissal this is still
  // true, latestTodayInsight finds nothing, and the caller gets null instead of a second card.
  auto any = [&] {
    return !db->select("SELECT 1 FROM ai_insights WHERE deleted_at IS NULL AND created_at >= ? LIMIT 1",
                       Json::array({midnight}))
                .empty();
  };
  if (any()) return latestTodayInsight();
  // The rules read outside the transaction; the check is repeated inside it with the insert, so two loads
  // at the same moment store one insight.
  const std::vector<InsightCandidate> candidates = computeInsights();
  // Nothing is stored on such a day, so a later call computes again and can still find something
  // once new records exist.
  if (candidates.empty()) return nullptr;
  // A rule shown on the last days waits while another has something to say: the least recently shown
  // rule goes first (never shown counts as longest ago), the weight only among equals.
  std::unordered_map<std::string, int64_t> lastShown;
  // Covers the seven days before today and stops at today's midnight. Dismissed insights are
  // included, because they were shown as well.
  for (const Json& row : db->select(
           "SELECT kind, period, created_at FROM ai_insights WHERE deleted_at IS NULL AND created_at >= ? "
           "AND created_at < ?",
           Json::array(
               {store::parseDayKey(store::shiftDayKey(store::todayKey(), -kRotationDays)), midnight}))) {
    const std::string rule = ruleOf(row["kind"].get<std::string>(),
                                    row["period"].is_string() ? row["period"].get<std::string>() : "");
    // A rule met for the first time starts at 0, so the maximum ends up as its latest time
    // whatever order the rows arrive in.
    int64_t& at = lastShown[rule];
    at = std::max(at, row["created_at"].get<int64_t>());
  }
  const InsightCandidate* pick = &candidates.front();
  int64_t pickShown = INT64_MAX;
  for (const InsightCandidate& c : candidates) {
    auto it = lastShown.find(ruleOf(c.kind, c.period));
    const int64_t shown = it == lastShown.end() ? 0 : it->second;
    // The maximum value marks that nothing is picked yet. Candidates come heaviest first and only
    // a strictly older time replaces the pick, so weight decides ties. If the word rule with
    // weight 70 was shown yesterday and the week rule with 65 not at all, 0 is the older time and
    // the week rule wins.
    if (pickShown == INT64_MAX || shown < pickShown) {
      pick = &c;
      pickShown = shown;
    }
  }
  const InsightCandidate& best = *pick;
  db->transaction([&] {
    // Another load may have stored its insight since the first check. This one then writes
    // nothing, and the read below returns the row that is there.
    if (any()) return;
    const int64_t now = store::nowMs();
    db->run(
        "INSERT INTO ai_insights (id, kind, content, evidence_json, period, dismissed, created_at, "
        "updated_at, "
        "deleted_at, device_id) VALUES (?, ?, ?, ?, ?, 0, ?, ?, NULL, 'local')",
        Json::array({store::newId(), best.kind, best.content, evidenceToJson(best.evidence).dump(),
                     best.period, now, now}));
  });
  return latestTodayInsight();
}

// An unknown id matches no row and passes without an error. The row itself stays, so it still
// counts for its day and for the rotation.
void dismissInsight(const std::string& id) {
  store::openDatabase()->run("UPDATE ai_insights SET dismissed = 1, updated_at = ? WHERE id = ?",
                             Json::array({store::nowMs(), id}));
}

// Carries the weight, which is not stored and so is missing from the insights that rowToInsight
// returns; a candidate in turn has no id or creation time yet.
Json candidateToJson(const InsightCandidate& candidate) {
  return Json{{"kind", candidate.kind},
              {"content", candidate.content},
              {"evidence", evidenceToJson(candidate.evidence)},
              {"period", candidate.period},
              {"weight", candidate.weight}};
}

}  // namespace heye::ai
