/*
 * Delivers due reminders from a background thread, which polls once at start, extends repeating
 * series once, then polls after each wait until the timer is cancelled. A poll takes the due rows
 * one by one: it builds title and body, marks the row fired, tries a system notification and emits
 * a "reminder" event. lifecycle_ guards starting and stopping the thread, while polling_ keeps two
 * polls from overlapping.
 */
#include "core/schedule/reminder_poll.h"

#include <iostream>

#include "core/records/entries.h"
#include "core/schedule/reminders.h"
#include "core/schedule/series.h"
#include "core/store/clock.h"
#include "core/store/dates.h"
#include "core/text/text.h"

namespace heye::schedule {

// False covers a missing notifier, refused permission and a call that threw alike; pollOnce then
// adds kInPageOnly to the body.
bool notify(Notifier* notifier, const std::string& title, const std::string& body) {
  if (!notifier) return false;
  try {
    if (!notifier->permissionGranted()) return false;
    notifier->notify(title, body);
    return true;
  } catch (const std::exception& e) {
    std::cerr << "[notify] 系统通知失败，降级为页面内提示 " << e.what() << "\n";
  } catch (...) {
    std::cerr << "[notify] 系统通知失败，降级为页面内提示\n";
  }
  return false;
}

bool SteadyPollTimer::wait(std::chrono::milliseconds period) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping and after each wake-up, so an earlier cancel is not
  // lost and a spurious wake-up does not end the wait.
  wake_.wait_for(lock, period, [this] { return cancelled_; });
  return !cancelled_;
}

void SteadyPollTimer::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  wake_.notify_all();
}

// Without this, the cancel left by stop() would end a restarted loop after its first poll.
void SteadyPollTimer::rearm() {
  std::lock_guard lock(mutex_);
  cancelled_ = false;
}

DeliveredReminder describeReminder(const Json& row) {
  DeliveredReminder out;
  const Json& entryId = row["entry_id"];
  if (entryId.is_string()) out.entryId = entryId.get<std::string>();
  const Json entry = out.entryId.empty() ? Json(nullptr) : records::getEntry(out.entryId);
  auto field = [&](const char* name) {
    return entry.is_object() && entry[name].is_string() ? text::trim(entry[name].get<std::string>()) : "";
  };
  out.title = field("title");
  if (out.title.empty()) out.title = kFallbackTitle;
  out.body = text::utf16Cut(field("content"), kBodyUnits);
  // With no entry or no content, the reminder's own time becomes the body.
  if (out.body.empty()) out.body = store::clockText(row["remind_at"].get<int64_t>());
  return out;
}

ReminderPoller::ReminderPoller(api::EventSink* events, std::shared_ptr<Notifier> notifier)
    : ReminderPoller(events, std::move(notifier), Options{}) {}

ReminderPoller::ReminderPoller(api::EventSink* events, std::shared_ptr<Notifier> notifier, Options options)
    : events_(events),
      notifier_(std::move(notifier)),
      clock_(options.clock ? std::move(options.clock) : std::function<int64_t()>(store::nowMs)),
      timer_(options.timer ? std::move(options.timer) : std::make_unique<SteadyPollTimer>()) {}

ReminderPoller::~ReminderPoller() {
  // Destroying a std::thread that is still joinable terminates the process.
  stop();
}

void ReminderPoller::start() {
  std::lock_guard lock(lifecycle_);
  if (thread_.joinable()) return;
  timer_->rearm();
  thread_ = std::thread([this] { loop(); });
}

void ReminderPoller::stop() {
  std::lock_guard lock(lifecycle_);
  if (!thread_.joinable()) return;
  timer_->cancel();
  // Joining leaves thread_ not joinable, which is how start() and running() recognise a stopped
  // poller.
  thread_.join();
}

bool ReminderPoller::running() const {
  std::lock_guard lock(lifecycle_);
  return thread_.joinable();
}

void ReminderPoller::loop() {
  pollOnce();
  extendOnce();
  while (timer_->wait(kPollPeriod)) pollOnce();
}

ReminderPoller::PollResult ReminderPoller::pollOnce() {
  PollResult result;
  if (polling_.exchange(true)) {
    result.skipped = true;
    return result;
  }
  // Declared after the early return, so a skipped call cannot clear the flag of the poll still
  // running.
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag = false; }
  } release{polling_};

  try {
    const Json due = listDueReminders(clock_());
    for (const Json& row : due) {
      DeliveredReminder delivered = describeReminder(row);
      // Marking comes before showing: if it throws, this row is not shown, the remaining rows are
      // left, and failed is set beside the count so far.
      markReminderFired(row["id"].get<std::string>());
      if (!notify(notifier_.get(), delivered.title, delivered.body)) delivered.body += kInPageOnly;
      if (events_) events_->emit("reminder", delivered.toJson());
      ++result.delivered;
    }
  } catch (const std::exception& e) {
    std::cerr << "[reminder] 轮询失败 " << e.what() << "\n";
    result.failed = true;
  }
  return result;
}

// Zero means either that nothing was created or that an exception was caught and logged.
int64_t ReminderPoller::extendOnce() {
  try {
    const int64_t created = extendSeries();
    if (created > 0 && events_) events_->emit("refresh", Json{{"created", created}});
    return created;
  } catch (const std::exception& e) {
    std::cerr << "[app] 重复日程延展失败 " << e.what() << "\n";
    return 0;
  }
}

}  // namespace heye::schedule
