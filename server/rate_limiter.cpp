#include "server/rate_limiter.h"

#include <algorithm>
#include <vector>

namespace heye::server {

int64_t RateLimiter::blockedFor(const std::string& key, int64_t now) {
  if (limit_ == 0) return 0;
  std::lock_guard lock(mutex_);
  auto it = events_.find(key);
  if (it == events_.end()) return 0;
  auto& times = it->second;
  while (!times.empty() && times.front() <= now - windowMs_) times.pop_front();
  if (times.size() < limit_) return 0;
  return times.front() + windowMs_ - now;
}

void RateLimiter::record(const std::string& key, int64_t now) {
  if (limit_ == 0) return;
  std::lock_guard lock(mutex_);
  auto& times = events_[key];
  times.push_back(now);
  // Only the newest `limit` events decide whether the key is blocked.
  while (times.size() > limit_) times.pop_front();
  if (events_.size() >= pruneAt_) prune(now);
}

void RateLimiter::forget(const std::string& key) {
  std::lock_guard lock(mutex_);
  events_.erase(key);
}

void RateLimiter::prune(int64_t now) {
  for (auto it = events_.begin(); it != events_.end();) {
    if (it->second.empty() || it->second.back() <= now - windowMs_) {
      it = events_.erase(it);
    } else {
      ++it;
    }
  }
  // Pruning again only once the live keys have doubled keeps the sweeps' cost per event constant.
  pruneAt_ = std::max<size_t>(1024, events_.size() * 2);
}

}  // namespace heye::server
