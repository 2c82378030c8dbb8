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
//   topWords [{word, count}] (≤ 8): the diaries' keywords (text/words.h), only words seen at least twice;
//   highlights [{day, title, kind, excerpt}] (≤ 8, in time order): what marks the period — long diaries,
//     the highest and lowest moods, records with photos, notes that link, goals completed ("goal"), then
//     any titled record or diary; an untitled diary is titled by its first words;
//   goals [{title, current, target, last}] of the first 6 goals (all statuses).
// Ties keep the order of first appearance. Titles, excerpts and goal titles are PII-masked (ai/pii.h), so
// the object may be handed to the AI provider as it is. Moods are taken as stored, even outside 1–5.
//
// The work is a fixed number of queries whatever the period holds: a few aggregates over the period's
// entries, the diaries, one for the tags of the first 200, and the goals. Database failures reach the caller
// as store::SqlError.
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

}  // namespace heye::reviews
