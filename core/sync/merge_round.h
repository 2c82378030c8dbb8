// The merge round: one exchange of change batches between this device and its channel folder, run by
// syncNow and by the automatic sync (auto_sync.h). Snapshots (engine.h) are untouched by it.
//
// A round, under the profile's SyncTurn (sync_queue.h):
//   1. lists the folder's changes (one request when nothing is new: a PROPFIND of changes/ on WebDAV, one
//      GET after this device's cursor on the official server);
//   2. fetches what it has not applied and applies each batch with applyBatch (changeset.h), bases first
//      (see Compaction), and records what it applied before going on, so a cut round never applies a batch
//      twice nor skips one;
//   3. uploads pending photos, then sends the outbox as sealed batches named "<device id>-<n>" (several when
//      large) and acknowledges each once the channel holds it;
//   4. fetches photos other devices uploaded;
//   5. compacts when the folder holds many batches.
// A listing fault (an HTML page, a cut listing, 507, 5xx, no connection) fails the round before anything
// local changes.
//
// What this device knows of a folder lives in the device-local key-value store (kv.sqlite, "heye-life-sync"),
// not in life.db, so it survives a restore of a snapshot: per channel and folder, the official server's
// cursor, the batch names applied and written, the folder's salt and key check (batch_file.h), the batches
// that did not open and the parts of bases seen; and, for the installation, the next batch number (one
// sequence across folders, taken before each upload).
//
// First sync. A device whose outbox never went to this folder sends every row it has (collectAll) before its
// outbox, and applies what the folder holds: both sides merge, neither replaces the other.
//
// Batches that do not open are never applied in part. One sealed under another password marks the round
// "wrongPassword" (同步密码不对); from then on the device neither fetches nor sends until its password
// gives the folder's key check, and then fetches the skipped batches again. A damaged one (cut, changed,
// sealed for another name, not the batch format) is skipped and the round fails with its text after doing
// everything else; it is tried again only under another password. A batch of a later format fails the round
// with 请更新禾页 and is tried again by a build that reads a later format.
//
// A copied profile (two installations with one device id) shows as a batch under this device's name with a
// number this installation has not reached, or as a name of ours already taken: the device takes a new
// device id (re-keying) and goes on; the other copy's batches are applied like any other device's. Of two
// copies at least one notices, as each numbers on from where the copy was taken.
//
// Compaction. When the folder lists kCompactAt batches or more and this device has applied them all, it
// writes a base: every row (collectAll) as parts "base-<ms>-<tag>-<i>-<n>" (the stamp after every base it
// has seen, whatever its clock), the first part also naming the batches and older bases it covers, then
// removes those. A device that has not applied everything a new base covers (a new device, or one that was
// away while the batches were removed) applies the newest complete base, whose parts may have been listed
// over several rounds; one that has skips it at the cost of fetching its first part once.
#pragma once

#include <cstdint>
#include <string>

#include "core/common/json.h"
#include "core/sync/engine.h"

namespace heye::sync {

// Batches listed in a folder that start a compaction.
inline constexpr int64_t kCompactAt = 200;

struct RoundResult {
  int64_t sent = 0;       // rows sent
  int64_t received = 0;   // rows applied
  int64_t conflicts = 0;  // conflict copies made and diaries merged
  int64_t requests = 0;   // HTTP requests of the round, photos included
  int64_t bytes = 0;      // body bytes sent and received in them
  int64_t photosSent = 0;
  int64_t photosReceived = 0;
  int64_t batchesSent = 0;
  int64_t batchesReceived = 0;
  int64_t skipped = 0;  // batches that did not open this round
  bool compacted = false;
  bool rekeyed = false;  // this device took a new device id
  Json toJson() const;   // {sent, received, conflicts, requests, photosSent, photosReceived, bytes}
};

struct RoundOptions {
  int64_t maxRows = 5000;  // rows per batch
  int64_t compactAt = kCompactAt;
};

// Runs one round, waiting for the profile's turn. Throws SyncError (config, network, auth, server,
// wrongPassword, damaged, newer, aborted) or the store's errors; the rows applied before a failure stay
// applied and recorded.
RoundResult runMergeRound(const SyncWork& work = {}, const RoundOptions& options = {});

// The folder's key of the current channel configuration: "official|<server>|<email>" or
// "webdav|<changes folder address>|<user>".
std::string folderKeyOf(const SyncConfig& config);

}  // namespace heye::sync
