/*
 * Answers the current time from a replaceable function or, without one, the system clock.
 */
#include "core/store/clock.h"

#include <chrono>
#include <mutex>

namespace heye::store {
namespace {
std::mutex clockMutex;
std::function<int64_t()> override;
}  // namespace

int64_t nowMs() {
  {
    std::lock_guard lock(clockMutex);
    // Runs under the mutex, so override must not call nowMs or setClock.
    if (override) return override();
  }
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void setClock(std::function<int64_t()> clock) {
  std::lock_guard lock(clockMutex);
  override = std::move(clock);
}

}  // namespace heye::store
