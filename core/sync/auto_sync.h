// The automatic sync: merge rounds (merge_round.h) without the user asking, while a window or `heye-cli
// serve` is open.
//
// It runs a round at start, once writes have settled (the change counter has moved since the last round and
// then stood still for a few seconds), and every few minutes; an idle round costs one request, and the
// server is never asked more often than that unless something was written. After a failure it waits a
// while before trying again (no connection: a couple of minutes). It does nothing while the channel is
// "仅本机", and skips an occasion while another sync job of the profile runs (that job's own work is sent by
// the next occasion).
//
// The user may turn it off (meta "sync_auto" "off"; setAutoSync): the channel then serves snapshots and
// syncNow alone.
//
// Events: "sync" with the syncState object (sync_state.h) whenever that object changes, and "refresh"
// {received} when a round applied rows, so the screens read again. Start once the database is open; start
// on a running one does nothing. stop() ends the thread, a round under way stopping at its next step.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "core/api/command_table.h"
#include "core/common/json.h"
#include "core/sync/http.h"

namespace heye::sync {

inline constexpr const char* kAutoSyncKey = "sync_auto";
bool autoSyncEnabled();
void setAutoSyncEnabled(bool on);

class AutoSync {
 public:
  struct Options {
    int64_t settleMs = 4000;           // quiet after a write before it is sent
    int64_t periodMs = 5 * 60 * 1000;  // an idle round
    int64_t retryMs = 2 * 60 * 1000;   // after a failed round
    int64_t watchMs = 1000;            // how often the change counter is read (a local query)
  };

  explicit AutoSync(api::EventSink* events);
  AutoSync(api::EventSink* events, Options options);
  ~AutoSync();
  AutoSync(const AutoSync&) = delete;
  AutoSync& operator=(const AutoSync&) = delete;

  void start();
  void stop();
  bool running() const;
  // Asks for a round at the next tick (a setting changed, the network came back).
  void poke();

 private:
  void loop();
  void round();
  void announce();

  api::EventSink* events_;
  Options options_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool poked_ = false;
  StopSignal stop_;
  std::thread thread_;
  std::string lastState_;  // the last "sync" payload sent
  int64_t counterAtRound_ = -1;
  bool lastFailed_ = false;
};

}  // namespace heye::sync
