// Daily insights: one short observation about the user's recent records, computed locally by four fixed
// rules (no request leaves the machine) and stored in `ai_insights`, at most one per local day.
//
// Rules, in this order (equal weights keep it): a streak milestone reached today (7, 30, 100, 365, 500,
// 1000 days, then every whole year; 90 + days / 100, at most 100), a recurring keyword (text/words.h) of the
// last 14 days' non-private diaries (60 + count), stalled active goals (70 + min(20, days)) and a week that
// fell off after a full one (65). Texts from records are masked (maskPii) before they are shown as evidence.
// Database errors fail the whole computation.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/common/json.h"

namespace heye::ai {

struct InsightEvidence {
  std::string text;
  std::optional<std::string> entryId;
};

struct InsightCandidate {
  std::string kind;  // "celebration", "pattern" or "reminder"
  std::string content;
  std::vector<InsightEvidence> evidence;
  std::string period;
  double weight = 0;
};

// Every candidate, highest weight first.
std::vector<InsightCandidate> computeInsights();

// Today's insight for the panel, {id, kind, content, evidence, period, created_at}, or null. The first
// call of a local day stores a candidate: of the rules with something to say, the one whose card was shown
// least recently in the last seven days (a rule not shown counts as longest ago), the highest weight among
// equals, so the card changes from day to day while more than one rule applies. Later calls of that day
// return it until it is dismissed and never create a second one (the check and the insert are one
// transaction).
Json todayInsight();

// The newest undismissed insight created today, or null. Unreadable evidence gives an empty list.
Json latestTodayInsight();

void dismissInsight(const std::string& id);

Json candidateToJson(const InsightCandidate& candidate);

}  // namespace heye::ai
