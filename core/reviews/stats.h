// The statistics of a review period, computed afresh from the local records every time.
//
// Only live, non-private entries whose time lies in the period count. The result is a JSON object with
// these members, in this order:
//   type; from, to (day keys of the first and last day); days;
//   recordDays (distinct day keys among the entries); total;
//   byKind {diary, schedule, note, moment};
//   words (summed non-white-space length, in UTF-16 units, of the diaries whose body is not blank);
//   diaryCount (those diaries); scheduleDone, scheduleTotal;
//   moodAvg (mean of every non-null mood, two decimals, or null);
//   moodSeries [{day, mood (the day's mean, two decimals, or null), entries}] over every calendar day;
//   topTags [{tag, count}] (≤ 8) over the tags of the period's first 200 entries;
//   topWords [{word, count}] (≤ 8): two-character pieces of the diaries' CJK runs, stop words left out,
//     only pieces seen at least twice;
//   highlights [{day, title, kind, excerpt}] (≤ 8) of the first 40 entries that have a title or are diaries;
//   goals [{title, current, target, last}] of the first 6 goals (all statuses).
// Ties keep the order of first appearance. Titles, excerpts and goal titles are PII-masked (ai/pii.h), so
// the object may be handed to the AI provider as it is. Moods are taken as stored, even outside 1–5.
//
// The work is a fixed number of queries whatever the period holds: one over the period's entries, one for
// the tags of the first 200, and the goals. Database failures reach the caller as store::SqlError.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"
#include "core/reviews/period.h"

namespace heye::reviews {

struct StatsOptions {
  // Count topWords over diary titles only, and leave every highlight's excerpt out: what may be sent
  // under the "summary" read scope.
  bool titlesOnly = false;
};

Json reviewStats(std::string_view type, int64_t reference, const StatsOptions& options = {});
Json reviewStats(const ReviewPeriod& period, const StatsOptions& options = {});

// The two-character pieces of `text` that topWords counts, in order: every run of CJK ideographs
// (U+4E00 to U+9FA5) cut from its left into consecutive pairs (an odd last character dropped), stop words
// included.
std::vector<std::string> cjkPairs(std::string_view text);
// True for the twenty stop words that topWords never counts ("今天", "一个", …).
bool isStopWord(std::string_view piece);

}  // namespace heye::reviews
