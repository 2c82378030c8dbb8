/*
 * Delivers each event, on the emitting thread, to the listeners registered at that moment. One
 * mutex guards the listeners, the id counter and the held events, and is released before a
 * listener runs, so a listener may call back into the hub.
 */
#include "host/bridge/event_hub.h"

#include <vector>

namespace heye::bridge {

namespace {

constexpr size_t kMaxHeld = 100;

bool worthHolding(const std::string& name) {
  return name == "reminder" || name == "refresh";
}

}  // namespace

uint64_t EventHub::addListener(Listener listener) {
  auto target = std::make_shared<Listener>(std::move(listener));
  std::vector<std::pair<std::string, Json>> held;
  uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = nextId_++;
    listeners_[id] = target;
    // Swapping under the lock that registers the listener gives each held event to one listener
    // only, even when two connect together.
    held.swap(held_);
  }
  for (const auto& [name, payload] : held) (*target)(name, payload);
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
    if (targets.empty() && worthHolding(name)) {
      // The oldest event makes room: with 100 held, the next one pushes out the first.
      if (held_.size() >= kMaxHeld) held_.erase(held_.begin());
      held_.emplace_back(name, payload);
      return;
    }
  }
  for (const auto& listener : targets) (*listener)(name, payload);
}

}  // namespace heye::bridge
