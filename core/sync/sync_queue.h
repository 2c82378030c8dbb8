// One sync job at a time per profile. A snapshot push, a restore, a merge round and a compaction each read
// and write the same life.db, the same channel folder and the same device-local cursors; run side by side
// they would send a batch twice, apply one over a database being replaced, or upload a version taken in the
// middle of a merge. So every such job holds a SyncTurn while it runs.
//
// A turn is exclusive within this process (threads queue on a mutex) and across the processes of one
// profile (the window and a `heye-cli serve` or `heye-cli` on the same life.db), through an advisory lock
// (flock) on the file "life.db.sync-lock" beside life.db. The lock belongs to the open file, so it goes away
// with the process, also when the process is killed: a crash never leaves the profile locked.
//
// A thread that already holds the turn may take it again (a round that pushes a snapshot as its last step);
// only the outermost turn releases it.
//
// Lock order: the turn is taken before anything else and never while holding a lock of the store or of the
// caller's own; the store never takes it. Waiting for it ends with SyncError "aborted" when the stop signal
// is raised.
#pragma once

#include <memory>

#include "core/sync/http.h"

namespace heye::sync {

class SyncTurn {
 public:
  // Waits until the turn is free (for as long as the job before takes), then holds it.
  explicit SyncTurn(StopSignal stop = {});
  ~SyncTurn();
  SyncTurn(const SyncTurn&) = delete;
  SyncTurn& operator=(const SyncTurn&) = delete;

  // The turn when nobody holds it now (this thread's own turn counts as free); null otherwise. For work that
  // may as well wait for its next occasion, such as an automatic round while the user restores a version.
  static std::unique_ptr<SyncTurn> tryTake();

 private:
  struct Try {};
  explicit SyncTurn(Try);
  bool take(bool wait, const StopSignal& stop);
  bool held_ = false;
};

// True while some thread of this process holds the turn (for status lines: "正在同步…").
bool syncTurnBusy();

}  // namespace heye::sync
