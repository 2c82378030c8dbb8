/*
 * Checks that due reminders are read from the database, marked as fired, and passed on as page
 * events and system notifications. Recording fakes stand in for the event sink and the notifier,
 * and each poller writes to them while the test inspects them afterwards. Most of the scenarios
 * call pollOnce directly under a clock set by the test. The final one runs the background thread
 * instead, with a hand-ticked timer and its own clock, so nothing waits for real time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/records/entries.h"
#include "core/schedule/reminder_poll.h"
#include "core/schedule/reminders.h"
#include "core/schedule/series.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "support/profile.h"

namespace heye::schedule {
namespace {

using store::fromLocal;
constexpr int64_t kMinute = 60'000;

using testing::setNow;

// Locked because a poller thread may emit while the test thread collects.
class RecordingSink : public api::EventSink {
 public:
  size_t failOnEmit = 0;  // 1-based; 0 never fails

  void emit(const std::string& name, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(name, payload);
    // The event is stored before the throw, so a failed emit still shows up in take(). The
    // position is compared with the events held since the last take(), not with a lifetime total.
    if (failOnEmit && events_.size() == failOnEmit) throw std::runtime_error("page went away");
  }
  std::vector<std::pair<std::string, Json>> take() {
    std::lock_guard lock(mutex_);
    // Leaves the list empty, so each call returns only what arrived since the previous one.
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Json>> events_;
};

// Has no lock: the tests that use it poll on their own thread.
class FakeNotifier : public Notifier {
 public:
  bool granted = true;
  bool broken = false;
  std::vector<std::pair<std::string, std::string>> shown;

  bool permissionGranted() override { return granted; }
  void notify(const std::string& title, const std::string& body) override {
    // Throws before recording, so `shown` holds only notifications that succeeded.
    if (broken) throw std::runtime_error("notification daemon gone");
    shown.emplace_back(title, body);
  }
};

// A timer that lets a poll through only when the test ticks it.
class ManualTimer : public PollTimer {
 public:
  // Ignores the requested duration. Entering the wait is announced through the same condition
  // variable that delivers ticks, which wakes awaitIdle(). Cancellation is tested before a tick is
  // consumed, so a cancelled timer returns false even with ticks pending.
  bool wait(std::chrono::milliseconds) override {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return ticks_ > 0 || cancelled_; });
    --waiting_;
    if (cancelled_) return false;
    --ticks_;
    return true;
  }
  // The flag stays set until rearm(), so a cancel that arrives before the poller enters wait() is
  // not lost.
  void cancel() override {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    changed_.notify_all();
  }
  void rearm() override {
    std::lock_guard lock(mutex_);
    cancelled_ = false;
  }
  void tick() {
    std::lock_guard lock(mutex_);
    ++ticks_;
    changed_.notify_all();
  }
  // Returns once the poller has finished its work and sits in the next wait.
  void awaitIdle() {
    std::unique_lock lock(mutex_);
    // Checking `waiting_` alone is not enough: right after tick() the poller may not have woken
    // yet and still counts as waiting. Requiring zero ticks makes this return only after the tick
    // was consumed and the next wait began.
    changed_.wait(lock, [this] { return waiting_ > 0 && ticks_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  int ticks_ = 0;
  bool cancelled_ = false;
};

// A schedule with a reminder due at `remindAt`; returns the schedule's id.
std::string dueSchedule(const Json& title, const Json& content, int64_t remindAt) {
  // The schedule starts 15 minutes after its reminder, so a body showing the reminder's time can
  // be told apart from one showing the start.
  const Json entry = records::createEntry(Json{{"kind", "schedule"},
                                               {"title", title},
                                               {"content", content},
                                               {"occurred_at", remindAt + 15 * kMinute}});
  createReminder(entry["id"].get<std::string>(), remindAt);
  return entry["id"].get<std::string>();
}

int64_t unfired() {
  return store::openDatabase()->select("SELECT COUNT(*) AS n FROM reminders WHERE fired = 0")[0]["n"];
}

// The sink is passed as a raw pointer and outlives the pollers, which are locals of each test. The
// notifier is shared, so a test can change its switches while a poller holds it.
class PollTest : public ::testing::Test {
 protected:
  testing::ZoneGuard zone{"America/New_York"};
  testing::TempProfile profile;
  RecordingSink sink;
  std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
};

TEST_F(PollTest, DeliversEachDueReminderOnceWithTitleAndBody) {
  const int64_t due = fromLocal(2024, 3, 10, 9, 45);
  struct Case {
    const char* name;
    Json title, content;
    bool granted, broken, deleted;
    std::string title_, body;
  };
  std::string eighty;
  // Builds 100 characters of three UTF-8 bytes each. The expected body keeps 80 * 3 = 240 bytes,
  // which shows the limit counts characters and does not split one.
  for (int i = 0; i < 100; ++i) eighty += "字";
  // The in-app suffix appears when no system notification could be shown, whether for lack of
  // permission or because showing failed. A deleted schedule is still delivered, with the default
  // title and the due time.
  const Case cases[] = {
      {"trimmed title and content", "  周会 ", "\n带电脑 ", true, false, false, "周会", "带电脑"},
      {"no content shows the due time", "周会", nullptr, true, false, false, "周会", "09:45"},
      {"no permission", "周会", "", false, false, false, "周会", "09:45（仅应用内提示）"},
      {"showing fails", "周会", "带电脑", true, true, false, "周会", "带电脑（仅应用内提示）"},
      {"long content is cut to 80", "周会", eighty, true, false, false, "周会", eighty.substr(0, 80 * 3)},
      {"blank title", " \t", "带电脑", true, false, false, "日程提醒", "带电脑"},
      {"deleted schedule", "周会", "带电脑", true, false, true, "日程提醒", "09:45"},
  };
  for (const auto& c : cases) {
    // A new profile for each row keeps reminders of earlier rows out of the polls and of
    // unfired().
    testing::TempProfile fresh;
    notifier->granted = c.granted;
    notifier->broken = c.broken;
    notifier->shown.clear();
    setNow(due - kMinute);
    const std::string id = dueSchedule(c.title, c.content, due);
    if (c.deleted)
      store::openDatabase()->run("UPDATE entries SET deleted_at = 1 WHERE id = ?", Json::array({id}));
    ReminderPoller poller(&sink, notifier);

    // Three polls cover the boundary: a minute early gives nothing, the exact due time delivers,
    // and a repeat finds the reminder already fired.
    EXPECT_EQ(poller.pollOnce().delivered, 0) << c.name;
    setNow(due);
    EXPECT_EQ(poller.pollOnce().delivered, 1) << c.name;
    EXPECT_EQ(poller.pollOnce().delivered, 0) << c.name;

    const auto events = sink.take();
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].first, "reminder");
    EXPECT_EQ(events[0].second, (Json{{"entryId", id}, {"title", c.title_}, {"body", c.body}})) << c.name;
    const bool shown = c.granted && !c.broken;
    ASSERT_EQ(notifier->shown.size(), shown ? 1u : 0u) << c.name;
    if (shown) {
      EXPECT_EQ(notifier->shown[0], std::make_pair(c.title_, c.body)) << c.name;
    }
    EXPECT_EQ(unfired(), 0) << c.name;
  }
}

TEST_F(PollTest, MissedRemindersDrainTwentyPerPollOldestFirst) {
  const int64_t first = fromLocal(2024, 3, 9, 20, 0);
  setNow(first - kMinute);
  // Inserted latest first, so delivery in insertion order would fail the title check below. The
  // reminders lie 30 minutes apart over 12 hours, and all are overdue by the morning of 11 March.
  for (int i = 24; i >= 0; --i) dueSchedule("事项" + std::to_string(i), "", first + i * 30 * kMinute);
  setNow(fromLocal(2024, 3, 11, 8, 0));
  ReminderPoller poller(&sink, notifier);

  EXPECT_EQ(poller.pollOnce().delivered, 20);
  EXPECT_EQ(unfired(), 5);
  EXPECT_EQ(poller.pollOnce().delivered, 5);
  EXPECT_EQ(poller.pollOnce().delivered, 0);
  const auto events = sink.take();
  ASSERT_EQ(events.size(), 25u);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(events[i].second["title"], "事项" + std::to_string(i));
}

TEST_F(PollTest, FailingPollLeavesTheRestForTheNext) {
  const int64_t due = fromLocal(2024, 3, 10, 9, 0);
  setNow(due - kMinute);
  for (int i = 0; i < 5; ++i) dueSchedule("事项" + std::to_string(i), "", due + i);
  setNow(due + 10);
  // The throw hits the third of five: two are delivered, the third is marked but lost to later
  // polls, and the last two stay unfired.
  sink.failOnEmit = 3;
  ReminderPoller poller(&sink, notifier);

  const auto failed = poller.pollOnce();
  EXPECT_TRUE(failed.failed);
  EXPECT_EQ(failed.delivered, 2);
  EXPECT_EQ(unfired(), 2);  // the third was marked before it was shown

  sink.failOnEmit = 0;
  EXPECT_EQ(poller.pollOnce().delivered, 2);
  const auto events = sink.take();
  // Five events although only four were delivered, because the sink recorded the third before
  // throwing.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[3].second["title"], "事项3");
  EXPECT_EQ(events[4].second["title"], "事项4");
}

TEST_F(PollTest, OverlappingPollIsSkipped) {
  // Holds the first poll inside notify() until released, which keeps it in progress while the
  // second one is tried.
  struct Blocking : Notifier {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, released = false;
    bool permissionGranted() override { return true; }
    void notify(const std::string&, const std::string&) override {
      std::unique_lock lock(m);
      entered = true;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
    }
  };
  auto blocking = std::make_shared<Blocking>();
  const int64_t due = fromLocal(2024, 3, 10, 9, 0);
  setNow(due - kMinute);
  dueSchedule("周会", "", due);
  setNow(due);
  ReminderPoller poller(&sink, blocking);

  ReminderPoller::PollResult first;
  std::thread running([&] { first = poller.pollOnce(); });
  {
    std::unique_lock lock(blocking->m);
    blocking->cv.wait(lock, [&] { return blocking->entered; });
  }
  // The second poll must return at once. If it waited for the first, the test would hang, since
  // the release comes only afterwards.
  EXPECT_TRUE(poller.pollOnce().skipped);
  {
    std::lock_guard lock(blocking->m);
    blocking->released = true;
  }
  blocking->cv.notify_all();
  // `first` is written by the other thread and may be read only after the join.
  running.join();
  EXPECT_EQ(first.delivered, 1);
  EXPECT_EQ(sink.take().size(), 1u);
}

TEST_F(PollTest, StartPollsAtOnceExtendsSeriesOnceThenPollsOnEachTick) {
  setNow(fromLocal(2024, 3, 1, 8, 0));
  // The series has no reminder minutes, so the only reminder in this test belongs to the schedule
  // created below.
  createSchedule(ScheduleInput{"晨跑", std::nullopt, fromLocal(2024, 3, 1, 9, 0), std::nullopt, "FREQ=DAILY",
                               false, std::nullopt, "manual"});
  const int64_t due = fromLocal(2024, 3, 25, 7, 0);
  dueSchedule("周会", "带电脑", due);
  setNow(fromLocal(2024, 3, 25, 8, 0));

  auto timer = std::make_unique<ManualTimer>();
  // Kept before ownership moves into the options; it stays usable as long as the poller holds the
  // timer.
  ManualTimer* ticks = timer.get();
  // Atomic because the poller thread reads it while this thread moves it forward.
  std::atomic<int64_t> pollerNow = store::nowMs();
  ReminderPoller::Options options;
  options.clock = [&pollerNow] { return pollerNow.load(); };
  options.timer = std::move(timer);
  ReminderPoller poller(&sink, nullptr, std::move(options));

  poller.start();
  // A second start has no effect; a second round of work would break the event count below.
  poller.start();
  ticks->awaitIdle();
  auto events = sink.take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "reminder");
  EXPECT_EQ(events[0].second["body"], "带电脑（仅应用内提示）");
  // On 25 March the series reaches 31 March. Extending it to 30 days ahead, 24 April, adds 24
  // days.
  EXPECT_EQ(events[1], std::make_pair(std::string("refresh"), Json{{"created", 24}}));

  const int64_t later = fromLocal(2024, 3, 25, 8, 20);
  dueSchedule("复盘", "", later);
  ticks->tick();
  ticks->awaitIdle();
  // The poller's clock still says 08:00, so the 08:20 reminder is not due. The empty sink also
  // shows that the tick sent no second refresh.
  EXPECT_TRUE(sink.take().empty());
  pollerNow = later;
  ticks->tick();
  ticks->awaitIdle();
  events = sink.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second["title"], "复盘");

  EXPECT_TRUE(poller.running());
  poller.stop();
  poller.stop();
  EXPECT_FALSE(poller.running());
}

}  // namespace
}  // namespace heye::schedule
