// Fans events out to every connected listener: the desktop page, each `serve` event stream.
//
// Commands and background services emit through the hub (it is an api::EventSink); each transport adds
// a listener that forwards to its page. Listeners are called on the emitting thread and must not block.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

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
};

}  // namespace heye::bridge
