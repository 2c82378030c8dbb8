// Counts events per key (an e-mail, a client address) in a sliding window and says when a key has had its
// share. Memory stays bounded by the keys active within one window.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace heye::server {

class RateLimiter {
 public:
  RateLimiter(uint32_t limit, int64_t windowMs) : limit_(limit), windowMs_(windowMs) {}

  // 0 while `key` has had fewer than `limit` events in the window ending at `now`; otherwise the
  // milliseconds until one of them leaves the window. A limit of 0 never blocks.
  int64_t blockedFor(const std::string& key, int64_t now);
  void record(const std::string& key, int64_t now);
  void forget(const std::string& key);

 private:
  void prune(int64_t now);

  const uint32_t limit_;
  const int64_t windowMs_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<int64_t>> events_;
  size_t pruneAt_ = 1024;
};

}  // namespace heye::server
