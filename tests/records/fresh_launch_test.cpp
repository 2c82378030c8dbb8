// Parallel writes at the very start of a launch, as eight workers of the window or of `serve` issue them
// when the interface's first commands arrive together.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/records/books.h"
#include "core/records/entries.h"
#include "core/records/links.h"
#include "core/records/tags.h"
#include "core/schedule/series.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "core/store/meta.h"
#include "support/profile.h"

namespace heye::records::test {
namespace {

// Ends the whole program when the rounds hang: threads stuck in a deadlock can be neither joined nor
// stopped. Only a guard against waiting forever, not a speed requirement.
class HangGuard {
 public:
  explicit HangGuard(std::chrono::minutes bound)
      : thread_([this, bound] {
          std::unique_lock lock(mutex_);
          if (!done_.wait_for(lock, bound, [this] { return finished_; })) {
            std::fprintf(stderr, "FAIL: parallel writes at a fresh launch never finished (deadlock)\n");
            std::_Exit(1);
          }
        }) {}
  ~HangGuard() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool finished_ = false;
  std::thread thread_;
};

TEST(FreshLaunch, MixedParallelWritesAllFinish) {
  const std::string today = store::todayKey();
  const std::vector<std::function<void()>> writes = {
      [&] {
        saveDiary(today, {{"content", "第一句"}});
      },
      [] {
        createEntry({{"kind", "moment"}, {"content", "瞬间"}});
      },
      [] { ensureDefaultBooks(); },
      [] {
        const Json note = createEntry({{"kind", "note"}, {"title", "笔记"}});
        setEntryTags(note["id"].get<std::string>(), {"读书", "跑步"});
      },
      [] {
        const Json note = createEntry({{"kind", "note"}, {"title", "链接"}});
        syncLinks(note["id"].get<std::string>(), "见 [[笔记]]");
      },
      [] {
        schedule::ScheduleInput in;
        in.title = "周会";
        in.start = store::nowMs() + store::DAY_MS;
        in.rrule = "FREQ=WEEKLY";
        in.reminderMinutes = 15;
        schedule::createSchedule(in);
      },
      [] { schedule::extendSeries(); },
      [&] {
        saveDiary(today, {{"mood", 4}});
      },
  };

  HangGuard guard(std::chrono::minutes(5));
  for (int round = 0; round < 20; ++round) {
    heye::testing::TempProfile profile;  // a new launch: no port, no device id yet
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (const auto& write : writes)
      threads.emplace_back([&write, &failures] {
        try {
          write();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "write failed: %s\n", e.what());
          ++failures;
        }
      });
    for (auto& t : threads) t.join();
    ASSERT_EQ(failures.load(), 0) << "round " << round;

    // Every row of the launch carries the one device id the launch settled on.
    const std::string device = store::getDeviceId();
    EXPECT_EQ(store::getMeta("device_id"), device);
    const Json others = store::openDatabase()->select(
        "SELECT count(*) AS n FROM entries WHERE device_id IS NOT ?", Json::array({device}));
    EXPECT_EQ(others[0]["n"], 0) << "round " << round;
    EXPECT_EQ(getDiary(today)["mood"], 4) << "round " << round;
  }
}

}  // namespace
}  // namespace heye::records::test
