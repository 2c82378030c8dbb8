// The reminder poll: while the application runs, due reminders are delivered every 30 seconds.
//
// One poll takes the due rows (oldest first, at most 20), marks each fired before it is shown — so a
// reminder is never delivered twice, not even when showing fails — shows a system notification when the
// platform allows one, and always emits a "reminder" event {entryId, title, body} for the in-page message;
// the body ends in "（仅应用内提示）" when no system notification was shown. A poll that fails part-way logs
// "[reminder] 轮询失败" and leaves the rows it had not reached unfired for the next poll. Polls never
// overlap: one that finds another still running does nothing.
//
// start() runs a poll at once, then tops up the repeating series once (emitting "refresh" when that wrote
// rows, so the interface reloads what it shows), then polls every 30 000 ms on its own thread until stop().
// Time comes from the injected clock and the wait between polls from the injected timer, so tests drive
// the poller without sleeping.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/api/command_table.h"
#include "core/common/json.h"

namespace heye::schedule {

inline constexpr std::chrono::milliseconds kPollPeriod{30'000};
inline constexpr const char* kFallbackTitle = "日程提醒";
inline constexpr const char* kInPageOnly = "（仅应用内提示）";
inline constexpr size_t kBodyUnits = 80;

// What a delivered reminder shows.
struct DeliveredReminder {
  std::string entryId;
  std::string title;
  std::string body;
  Json toJson() const { return Json{{"entryId", entryId}, {"title", title}, {"body", body}}; }
};

// The platform's system notifications. Called from the poller's thread.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // Whether a notification shown now would reach the user. Permission is never requested.
  virtual bool permissionGranted() = 0;
  // Shows one notification; throws when it could not be shown.
  virtual void notify(const std::string& title, const std::string& body) = 0;
};

// For processes without a desktop (serve): never granted.
class NoNotifier : public Notifier {
 public:
  bool permissionGranted() override { return false; }
  void notify(const std::string&, const std::string&) override {}
};

// Shows a notification when permission is there; false when it is not or showing failed (a failure is
// logged as "[notify] 系统通知失败，降级为页面内提示"). Never throws. A null notifier answers false.
bool notify(Notifier* notifier, const std::string& title, const std::string& body);

// The wait between polls.
class PollTimer {
 public:
  virtual ~PollTimer() = default;
  // Blocks for one period; false once cancel() was called (the poller then ends).
  virtual bool wait(std::chrono::milliseconds period) = 0;
  // Wakes a waiting wait() and makes every later wait() answer false until rearm().
  virtual void cancel() = 0;
  virtual void rearm() = 0;
};

// Waits on the steady clock.
class SteadyPollTimer : public PollTimer {
 public:
  bool wait(std::chrono::milliseconds period) override;
  void cancel() override;
  void rearm() override;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool cancelled_ = false;
};

// The title and body of a due reminder row, before the in-page marker: the schedule's trimmed title or
// "日程提醒", and its trimmed content cut to 80 characters or, when that is empty, the due time as "09:05".
DeliveredReminder describeReminder(const Json& reminderRow);

class ReminderPoller {
 public:
  struct Options {
    std::function<int64_t()> clock;    // default: store::nowMs
    std::unique_ptr<PollTimer> timer;  // default: SteadyPollTimer
  };

  // `events` and `notifier` may be null; both must outlive the poller.
  ReminderPoller(api::EventSink* events, std::shared_ptr<Notifier> notifier);
  ReminderPoller(api::EventSink* events, std::shared_ptr<Notifier> notifier, Options options);
  ~ReminderPoller();
  ReminderPoller(const ReminderPoller&) = delete;
  ReminderPoller& operator=(const ReminderPoller&) = delete;

  // Call once the database is open. Starting a running poller does nothing.
  void start();
  // Ends the polling thread and waits for it; a poll under way finishes first.
  void stop();
  bool running() const;

  struct PollResult {
    int delivered = 0;     // reminders handed to the screen
    bool failed = false;   // the poll stopped on an error (logged)
    bool skipped = false;  // another poll was still running
  };
  PollResult pollOnce();

  // extendSeries, emitting "refresh" {"created": n} when it wrote rows; failures are logged, not shown.
  int64_t extendOnce();

 private:
  void loop();

  api::EventSink* events_;
  std::shared_ptr<Notifier> notifier_;
  std::function<int64_t()> clock_;
  std::unique_ptr<PollTimer> timer_;
  std::atomic<bool> polling_{false};
  mutable std::mutex lifecycle_;
  std::thread thread_;
};

}  // namespace heye::schedule
