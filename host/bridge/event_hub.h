// Fans events out to every connected listener: the desktop page, each `serve` event stream.
//
// Commands and background services emit through the hub (it is an api::EventSink); each transport adds
// a listener that forwards to its page. Listeners are called on the emitting thread and must not block.
//
// A reminder fired while no page listens (a browser tab still connecting its event stream, or none open)
// is marked fired all the same, so the hub keeps such "reminder" and "refresh" events, the latest 100, and
// hands them to the next listener that connects instead of dropping them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/api/command_table.h"

namespace heye::bridge {

class EventHub : public api::EventSink {
 public:
  using Listener = std::function<void(const std::string& name, const Json& payload)>;

  // Returns an id for removeListener.
  uint64_t addListener(Listener listener);
  void removeListener(uint64_t id);
  size_t listenerCount() const;

  void emit(const std::string& name, const Json& payload) override;

 private:
  mutable std::mutex mutex_;
  std::map<uint64_t, std::shared_ptr<Listener>> listeners_;
  uint64_t nextId_ = 1;
  std::vector<std::pair<std::string, Json>> held_;
};

}  // namespace heye::bridge
