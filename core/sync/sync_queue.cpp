#include "core/sync/sync_queue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/store/paths.h"
#include "core/sync/channels.h"

namespace heye::sync {
namespace {

std::timed_mutex turnMutex;
std::atomic<bool> busy{false};
thread_local int depth = 0;  // turns this thread holds
int lockFd = -1;             // the profile's lock file while the outermost turn is held

bool stopped(const StopSignal& stop) {
  return stop && stop->load();
}

// Opens and locks the profile's lock file; false when another process holds it and `wait` is not set.
bool lockProfile(bool wait, const StopSignal& stop) {
  const auto path = store::currentPaths().databaseFile().string() + ".sync-lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // No lock file (a read-only profile folder): nothing to share the profile with either.
  if (fd < 0) return true;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) break;  // a file system without locks: go on unlocked
    if (!wait || stopped(stop)) {
      ::close(fd);
      if (!wait) return false;
      throw SyncError("aborted", "stopped");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  lockFd = fd;
  return true;
}

}  // namespace

bool SyncTurn::take(bool wait, const StopSignal& stop) {
  if (depth > 0) {
    ++depth;
    return true;
  }
  if (wait) {
    while (!turnMutex.try_lock_for(std::chrono::milliseconds(50)))
      if (stopped(stop)) throw SyncError("aborted", "stopped");
  } else if (!turnMutex.try_lock()) {
    return false;
  }
  try {
    if (!lockProfile(wait, stop)) {
      turnMutex.unlock();
      return false;
    }
  } catch (...) {
    turnMutex.unlock();
    throw;
  }
  depth = 1;
  busy = true;
  return true;
}

SyncTurn::SyncTurn(StopSignal stop) {
  held_ = take(true, stop);
}

SyncTurn::SyncTurn(Try) {
  held_ = take(false, {});
}

std::unique_ptr<SyncTurn> SyncTurn::tryTake() {
  std::unique_ptr<SyncTurn> turn(new SyncTurn(Try{}));
  if (!turn->held_) return nullptr;
  return turn;
}

SyncTurn::~SyncTurn() {
  if (!held_) return;
  if (--depth > 0) return;
  if (lockFd >= 0) {
    ::flock(lockFd, LOCK_UN);
    ::close(lockFd);
    lockFd = -1;
  }
  busy = false;
  turnMutex.unlock();
}

bool syncTurnBusy() {
  return busy.load();
}

}  // namespace heye::sync
