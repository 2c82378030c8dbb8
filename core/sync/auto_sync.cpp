#include "core/sync/auto_sync.h"

#include <chrono>
#include <iostream>

#include "core/store/database.h"
#include "core/store/meta.h"
#include "core/sync/engine.h"
#include "core/sync/merge_round.h"
#include "core/sync/sync_queue.h"
#include "core/sync/sync_state.h"

namespace heye::sync {
namespace {

using Clock = std::chrono::steady_clock;

int64_t counterNow() {
  const Json rows = store::openDatabase()->select("SELECT value FROM change_counter WHERE id = 1");
  return rows.empty() || !rows[0]["value"].is_number() ? 0 : rows[0]["value"].get<int64_t>();
}

// A channel is chosen, the switch is on, and a sync password is set: a round can run.
bool syncing() {
  const std::string channel = loadSyncConfig().channel;
  return (channel == "official" || channel == "webdav") && autoSyncEnabled() && !loadSyncPassword().empty();
}

}  // namespace

bool autoSyncEnabled() {
  return store::getMeta(kAutoSyncKey).value_or("on") != "off";
}

void setAutoSyncEnabled(bool on) {
  store::setMeta(kAutoSyncKey, on ? "on" : "off");
}

AutoSync::AutoSync(api::EventSink* events) : AutoSync(events, Options{}) {}

AutoSync::AutoSync(api::EventSink* events, Options options)
    : events_(events), options_(options), stop_(std::make_shared<std::atomic<bool>>(false)) {}

AutoSync::~AutoSync() {
  stop();
}

void AutoSync::start() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return;
  stopping_ = false;
  stop_->store(false);
  thread_ = std::thread([this] { loop(); });
}

void AutoSync::stop() {
  std::thread t;
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) return;
    stopping_ = true;
    stop_->store(true);
    t = std::move(thread_);
  }
  wake_.notify_all();
  t.join();
}

bool AutoSync::running() const {
  std::lock_guard lock(mutex_);
  return thread_.joinable();
}

void AutoSync::poke() {
  {
    std::lock_guard lock(mutex_);
    poked_ = true;
  }
  wake_.notify_all();
}

void AutoSync::announce() {
  if (!events_) return;
  try {
    const Json state = syncState();
    const std::string text = state.dump();
    if (text == lastState_) return;
    lastState_ = text;
    events_->emit("sync", state);
  } catch (const std::exception& e) {
    std::cerr << "[sync] 同步状态读取失败 " << e.what() << "\n";
  }
}

void AutoSync::round() {
  // Another job of the profile (a restore, the user's own syncNow) runs: this occasion passes.
  if (syncTurnBusy()) return;
  SyncWork work;
  work.stop = stop_;
  if (events_) {
    // The turn is taken inside the round: the line shows 正在同步… once it runs.
    work.progress = [this, announced = false](int64_t, int64_t, const std::string&) mutable {
      if (!announced) announce();
      announced = true;
    };
  }
  try {
    const RoundResult r = runMergeRound(work);
    lastFailed_ = false;
    if (r.received > 0 && events_) events_->emit("refresh", Json{{"received", r.received}});
  } catch (const SyncError& e) {
    if (e.kind() == "aborted") return;
    lastFailed_ = true;
    std::cerr << "[sync] 自动同步失败 " << e.kind() << ": " << e.what() << "\n";
  } catch (const std::exception& e) {
    lastFailed_ = true;
    std::cerr << "[sync] 自动同步失败 " << e.what() << "\n";
  }
  try {
    counterAtRound_ = counterNow();
  } catch (const std::exception&) {
  }
}

void AutoSync::loop() {
  auto lastRound = Clock::now();
  auto lastChange = Clock::now();
  // The line is read again when something it shows may have moved (a write, a round, the channel) and
  // once a minute for its "5 分钟前": reading it counts the conflict copies, which is no work for every tick.
  auto lastAnnounce = Clock::now();
  int64_t seen = -1;
  bool first = true, wasSyncing = false;
  while (true) {
    bool poked = false;
    {
      std::unique_lock lock(mutex_);
      if (!first)
        wake_.wait_for(lock, std::chrono::milliseconds(options_.watchMs),
                       [this] { return stopping_ || poked_; });
      if (stopping_) return;
      poked = poked_;
      poked_ = false;
    }
    bool changed = first || poked;
    try {
      const auto now = Clock::now();
      const bool on = syncing();
      // A channel just set up (or the switch turned on) is synced at once, as at start.
      const bool turnedOn = on && !wasSyncing;
      changed = changed || on != wasSyncing;
      wasSyncing = on;
      const int64_t counter = counterNow();
      if (counter != seen) {
        seen = counter;
        lastChange = now;
        changed = true;
      }
      const auto since = [&](Clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now - t).count();
      };
      if (on) {
        const bool written =
            counterAtRound_ >= 0 && counter != counterAtRound_ && since(lastChange) >= options_.settleMs;
        const bool due = since(lastRound) >= (lastFailed_ ? options_.retryMs : options_.periodMs);
        if (first || turnedOn || poked || written || due) {
          round();
          lastRound = Clock::now();
          changed = true;
        }
      }
      if (since(lastAnnounce) >= 60'000) changed = true;
    } catch (const std::exception& e) {
      std::cerr << "[sync] 自动同步出错 " << e.what() << "\n";
    }
    first = false;
    if (changed) {
      announce();
      lastAnnounce = Clock::now();
    }
  }
}

}  // namespace heye::sync
