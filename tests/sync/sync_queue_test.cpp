// The sync queue: one job at a time within a process and across the processes of one profile.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/store/paths.h"
#include "core/sync/channels.h"
#include "core/sync/sync_queue.h"
#include "support/profile.h"

namespace heye::sync {
namespace {

// Whether another process could lock the profile's lock file right now.
bool otherProcessCanLock() {
  const std::string path = store::currentPaths().databaseFile().string() + ".sync-lock";
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SyncQueue, OneTurnAtATimeInAndAcrossProcesses) {
  testing::TempProfile profile;
  std::filesystem::create_directories(store::currentPaths().configDir);
  EXPECT_TRUE(otherProcessCanLock());
  {
    SyncTurn turn;
    EXPECT_TRUE(syncTurnBusy());
    EXPECT_FALSE(otherProcessCanLock());
    // The same thread may take it again (a round that ends with a push); another thread may not.
    EXPECT_NE(SyncTurn::tryTake(), nullptr);
    EXPECT_EQ(std::async(std::launch::async, [] { return SyncTurn::tryTake() != nullptr; }).get(), false);
    EXPECT_FALSE(otherProcessCanLock()) << "the inner turn's end must not release the outer one";

    // A waiting job takes the turn once the holder ends it, and a stop ends the wait.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto waiting = std::async(std::launch::async, [stop] {
      try {
        SyncTurn t(stop);
        return std::string("taken");
      } catch (const SyncError& e) {
        return e.kind();
      }
    });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    stop->store(true);
    EXPECT_EQ(waiting.get(), "aborted");
  }
  EXPECT_FALSE(syncTurnBusy());
  EXPECT_TRUE(otherProcessCanLock());
  EXPECT_EQ(std::async(std::launch::async, [] { return SyncTurn::tryTake() != nullptr; }).get(), true);

  // Another process holding the profile's lock keeps this one waiting.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const std::string path = store::currentPaths().databaseFile().string() + ".sync-lock";
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ::flock(fd, LOCK_EX);
    char c = 1;
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(SyncTurn::tryTake(), nullptr);
  auto later = std::async(std::launch::async, [] {
    SyncTurn t;
    return true;
  });
  EXPECT_EQ(later.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  (void)!::write(release[1], &c, 1);
  EXPECT_TRUE(later.get());
  ::waitpid(holder, nullptr, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

}  // namespace
}  // namespace heye::sync
