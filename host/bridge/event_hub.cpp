#include "host/bridge/event_hub.h"

#include <vector>

namespace heye::bridge {

uint64_t EventHub::addListener(Listener listener) {
  std::lock_guard lock(mutex_);
  const uint64_t id = nextId_++;
  listeners_[id] = std::make_shared<Listener>(std::move(listener));
  return id;
}

void EventHub::removeListener(uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

size_t EventHub::listenerCount() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

void EventHub::emit(const std::string& name, const Json& payload) {
  // Call outside the lock so a listener may remove itself or others.
  std::vector<std::shared_ptr<Listener>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, listener] : listeners_) targets.push_back(listener);
  }
  for (const auto& listener : targets) (*listener)(name, payload);
}

}  // namespace heye::bridge
