// Fills the current profile with a made-up but plausible life, for trying the interface on a full history
// and for benchmarks: a diary on most days (every one of the last 30), schedules (done, missed, canceled and
// some ahead of today), notes that link to earlier notes with [[title]] and carry #tags, and short moments.
// Texts are Chinese of mixed lengths. The same options give the same records (ids included); only the days
// move, because the history ends today.
#pragma once

#include <cstdint>

#include "core/common/json.h"

namespace heye::records {

struct SeedOptions {
  int64_t entries = 1000;
  int years = 0;  // 0: about 5 000 entries a year, between 1 and 30 years
  uint64_t seed = 20240601;
};

// Writes everything in a few large transactions; refuses a profile that already holds entries. Returns
// {entries, diaries, schedules, notes, moments, tags, links, days, from, to}.
Json seedLife(const SeedOptions& options);

}  // namespace heye::records
