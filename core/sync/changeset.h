// Merge sync's rows: collecting this device's changes as a batch and merging batches from elsewhere.
//
// A batch is compact UTF-8 JSON:
//   {"v":1,"device":"<device
//   id>","rows":[{"t":"<table>","r":{<column>:<value>,…},"b":[<updated_at>,"<device>"]},…]}
// "r" is the whole row (tombstones included) without the columns that mean something on one machine only
// (store::isDeviceLocalColumn). "b", when present, is the version of the row as it last arrived at the
// sending device from elsewhere (its stamp, and a digest of its text, since merges on two devices may give
// two versions one stamp): the change was made with that version in view.
//
// Merging is row by row. Versions are ordered by (updated_at, device_id) and, between two different rows
// carrying the same pair, by their text, so every device picks the same winner whatever order batches
// arrive in, and a batch applied twice changes nothing. When this device's own change loses to one made
// without it in view, it is kept: a record other than a diary as a conflict copy (a new entry, conflict_of
// = the winner's id), a diary by appending its text to the day's diary. Two live diaries of one day, or two
// live tags of one name, are merged into one (the diary's texts joined under a marked line, the tag's
// entry_tags moved over), by rows that depend only on the rows merged, so every device makes the same ones.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/common/json.h"
#include "core/store/database.h"

namespace heye::sync {

inline constexpr int64_t kChangeFormat = 1;  // the batch format this build writes and reads

// The line a merged diary's other text follows.
inline constexpr const char* kMergedDiaryLine = "—— 另一台设备同日的日记 ——";

struct OutgoingBatch {
  std::string json;     // compact UTF-8 JSON, the batch (format above)
  int64_t upToSeq = 0;  // outbox position covered; hand to acknowledgeSent once the batch is on the channel
  int64_t rows = 0;     // 0: nothing pending
};
// Up to maxRows changed rows (whole rows, tombstones included), oldest change first.
OutgoingBatch collectOutgoing(store::DatabasePort& db, int64_t maxRows = 5000);
// Forgets outbox entries up to upToSeq. A row written again after collectOutgoing stays pending.
void acknowledgeSent(store::DatabasePort& db, int64_t upToSeq);
// Distinct rows waiting to be sent (the status line's "3 条待同步").
int64_t pendingRows(store::DatabasePort& db);

struct ApplyResult {
  int64_t applied = 0;    // rows written
  int64_t skipped = 0;    // rows that lost to what this device already had, or were already here
  int64_t conflicts = 0;  // conflict copies made and diaries merged
};
// Merges one batch in one transaction (all or nothing). Rows applied here never enter the outbox, but rows
// the merge itself makes (a conflict copy, a merged diary) do. Throws SyncError kind "newer" with the
// friendly text "请更新禾页" when the batch's "v" is above kChangeFormat, SyncError kind "server" for a batch
// that is not the format (nothing applied).
ApplyResult applyBatch(store::DatabasePort& db, std::string_view json);

// Every row of every synced table, tombstones included, as batches of at most maxRows each (a base for a
// new device, compaction, and the first sync of a device that already has data). Does not touch the outbox.
// Each batch's upToSeq is the outbox position when the collection began: every change pending then is in
// the batches, so acknowledging it once they are all on the channel loses nothing.
void collectAll(store::DatabasePort& db, const std::function<void(OutgoingBatch)>& sink,
                int64_t maxRows = 5000);

// Conflict copies (entries whose conflict_of is set), newest first: [{id, kind, title, conflictOf,
// createdAt, device}]. dismissConflict keeps the copy as an ordinary record (clears its mark, synced).
Json listConflicts(store::DatabasePort& db);
void dismissConflict(store::DatabasePort& db, const std::string& id);

}  // namespace heye::sync
