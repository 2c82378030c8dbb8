#include "cli/serve_connections.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace heye::serve {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Set by closeAfterAnswer while a request is handled on this connection's thread.
thread_local bool closeRequested = false;

milliseconds toMs(time_t sec, time_t usec) {
  return milliseconds(sec * 1000 + usec / 1000);
}

// Waits for `events` on the socket; false on timeout or failure.
bool await(socket_t sock, short events, milliseconds timeout) {
  if (timeout.count() <= 0) return false;
  pollfd p{sock, events, 0};
  for (;;) {
    const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(timeout.count(), 1 << 30)));
    if (rc > 0) return true;
    if (rc == 0 || errno != EINTR) return false;
  }
}

void addressOf(const sockaddr_storage& addr, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  ip = text;
}

// One connection as the library reads and writes it, with the limits of the request being read.
class Connection final : public httplib::Stream {
 public:
  Connection(socket_t sock, milliseconds readTimeout, milliseconds writeTimeout,
             const ConnectionLimits& limits)
      : sock_(sock), readTimeout_(readTimeout), writeTimeout_(writeTimeout), limits_(limits) {}

  // True once the next request's first byte is here (or was read ahead with the previous request).
  bool awaitRequest(milliseconds idle) { return begin_ < end_ || await(sock_, POLLIN, idle); }
  // True when nothing of a next request was read ahead.
  bool nothingBuffered() const { return begin_ == end_; }

  void startRequest() {
    phase_ = Phase::Head;
    phaseStart_ = delivered_;
    deadline_ = Clock::now() + limits_.headTime;
    headRead_ = false;
  }

  // Called by the library once the head is parsed: from here on the body is read.
  void headRead(const httplib::Request& req) {
    phase_ = Phase::Body;
    phaseStart_ = delivered_;
    deadline_ = Clock::now() + limits_.bodyTime;
    headRead_ = true;
    chunked_ = req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
    bodyLength_ = 0;
    const std::string length = req.get_header_value("Content-Length");
    if (!length.empty()) {
      char* end = nullptr;
      errno = 0;
      bodyLength_ = std::strtoull(length.c_str(), &end, 10);
      if (errno || *end || length[0] == '-') bodyLength_ = ~0ull;  // unreadable: never counts as read
    }
  }

  // True when the request just answered was read to its end, so the next one starts at a boundary.
  bool endedCleanly() const { return headRead_ && !chunked_ && delivered_ - phaseStart_ == bodyLength_; }

  bool is_readable() const override { return begin_ < end_ || await(sock_, POLLIN, readWait()); }
  bool is_writable() const override { return await(sock_, POLLOUT, writeTimeout_); }

  ssize_t read(char* ptr, size_t size) override {
    if (size == 0) return 0;
    if (begin_ == end_) {
      if (!await(sock_, POLLIN, readWait())) return -1;
      ssize_t n;
      do {
        n = ::recv(sock_, buffer_, sizeof buffer_, 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<size_t>(n);
    }
    const size_t take = std::min(size, end_ - begin_);
    if (phase_ == Phase::Head && delivered_ - phaseStart_ + take > limits_.maxHeadBytes) return -1;
    std::memcpy(ptr, buffer_ + begin_, take);
    begin_ += take;
    delivered_ += take;
    return static_cast<ssize_t>(take);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!await(sock_, POLLOUT, writeTimeout_)) return -1;
    ssize_t n;
    do {
      n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) addressOf(addr, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage addr{};
    socklen_t length = sizeof addr;
    if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &length) == 0) addressOf(addr, ip, port);
  }
  socket_t socket() const override { return sock_; }

 private:
  enum class Phase { Head, Body };

  // The read timeout, cut short by the deadline of the part of the request being read.
  milliseconds readWait() const {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline_ - Clock::now());
    return std::min(readTimeout_, left);
  }

  socket_t sock_;
  milliseconds readTimeout_;
  milliseconds writeTimeout_;
  const ConnectionLimits& limits_;
  char buffer_[16 * 1024];
  size_t begin_ = 0, end_ = 0;
  size_t delivered_ = 0;  // bytes handed to the library so far
  Phase phase_ = Phase::Head;
  size_t phaseStart_ = 0;
  Clock::time_point deadline_ = Clock::now();
  bool headRead_ = false;
  bool chunked_ = false;
  unsigned long long bodyLength_ = 0;
};

// Runs each connection on a thread of its own: threads start as connections come, up to a maximum, and
// stay for the next ones.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(size_t maxThreads) : maxThreads_(std::max<size_t>(1, maxThreads)) {}
  ~ConnectionThreads() override { shutdown(); }

  void enqueue(std::function<void()> job) override {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ < jobs_.size() && threads_.size() < maxThreads_) threads_.emplace_back([this] { work(); });
    wake_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      if (shutdown_) return;
      shutdown_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        wake_.wait(lock, [&] { return shutdown_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty()) return;  // shut down, and every waiting connection had its turn
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  const size_t maxThreads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool shutdown_ = false;
};

// After an answer given before the request's body was read, closing at once would reset the connection
// while the client still sends, and a reset can destroy the answer before the client reads it. So the
// server stops sending, then reads and drops what still comes, briefly, before it closes.
void lingerAfterAnswer(socket_t sock) {
  ::shutdown(sock, SHUT_WR);
  const auto until = Clock::now() + std::chrono::seconds(2);
  char sink[16 * 1024];
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
    if (!await(sock, POLLIN, left)) return;
    if (::recv(sock, sink, sizeof sink, 0) <= 0) return;
  }
}

}  // namespace

HttpServer::HttpServer(ConnectionLimits limits) : limits_(limits) {
  const size_t threads = limits_.maxConnectionThreads;
  new_task_queue = [this, threads] {
    auto* queue = new ConnectionThreads(threads);
    queue_ = queue;
    return queue;
  };
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  watcher_ = std::thread([this] { watch(); });
}

HttpServer::~HttpServer() {
  stopWatching();
  if (wake_ >= 0) ::close(wake_);
}

void HttpServer::closeSocket(socket_t sock) {
  {
    std::lock_guard lock(socketsMutex_);
    sockets_.erase(sock);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

bool HttpServer::park(socket_t sock) {
  {
    std::lock_guard lock(parkedMutex_);
    if (!watching_ || parked_.size() >= limits_.maxParked || queue_ == nullptr) return false;
    parked_.push_back({sock, Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_)});
  }
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
  return true;
}

void HttpServer::watch() {
  std::vector<pollfd> fds;
  std::vector<Parked> waiting;
  for (;;) {
    auto until = Clock::now() + std::chrono::seconds(60);
    {
      std::lock_guard lock(parkedMutex_);
      if (!watching_) return;
      waiting = parked_;
    }
    fds.assign(1, pollfd{wake_, POLLIN, 0});
    for (const Parked& p : waiting) {
      fds.push_back(pollfd{p.sock, POLLIN, 0});
      until = std::min(until, p.until);
    }
    const auto wait = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
    const int rc =
        ::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(wait + 1, 0, 60'000)));
    if (rc < 0 && errno != EINTR) std::this_thread::sleep_for(milliseconds(10));
    if (fds[0].revents) {
      uint64_t count;
      [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
    }
    const auto now = Clock::now();
    std::vector<socket_t> ready, expired;
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents) {
        ready.push_back(fds[i].fd);
      } else if (waiting[i - 1].until <= now) {
        expired.push_back(fds[i].fd);
      }
    }
    if (ready.empty() && expired.empty()) continue;
    {
      std::lock_guard lock(parkedMutex_);
      if (!watching_) return;
      std::erase_if(parked_, [&](const Parked& p) {
        return std::find(ready.begin(), ready.end(), p.sock) != ready.end() ||
               std::find(expired.begin(), expired.end(), p.sock) != expired.end();
      });
      // Handed back under the lock: stopWatching waits for it, so the queue is never used after it ends.
      for (socket_t sock : ready) queue_->enqueue([this, sock] { process_and_close_socket(sock); });
    }
    for (socket_t sock : expired) closeSocket(sock);
  }
}

void HttpServer::stopWatching() {
  std::vector<Parked> left;
  {
    std::lock_guard lock(parkedMutex_);
    if (!watching_) return;
    watching_ = false;
    left.swap(parked_);
  }
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
  if (watcher_.joinable()) watcher_.join();
  for (const Parked& p : left) closeSocket(p.sock);
}

void HttpServer::closeAfterAnswer() {
  closeRequested = true;
}

void HttpServer::stopAll() {
  {
    std::lock_guard lock(socketsMutex_);
    stopping_ = true;
  }
  stopWatching();
  {
    std::lock_guard lock(socketsMutex_);
    for (socket_t sock : sockets_) ::shutdown(sock, SHUT_RDWR);
  }
  stop();
}

bool HttpServer::process_and_close_socket(socket_t sock) {
  {
    std::lock_guard lock(socketsMutex_);
    if (stopping_) {
      sockets_.erase(sock);
      ::close(sock);
      return false;
    }
    // A connection back from the watcher is already known, with its options set.
    if (sockets_.insert(sock).second) {
      // Answers leave in several writes; without this each waits for the peer's delayed acknowledgement.
      const int one = 1;
      ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
  }

  Connection connection(sock, toMs(read_timeout_sec_, read_timeout_usec_),
                        toMs(write_timeout_sec_, write_timeout_usec_), limits_);
  bool ok = true;
  bool unread = false;
  for (size_t served = 0; keep_alive_max_count_ == 0 || served < keep_alive_max_count_; ++served) {
    // Waiting for a request holds no thread: the watcher hands the connection back when it has bytes.
    if (connection.nothingBuffered() && !await(sock, POLLIN, milliseconds(1)) && park(sock)) return true;
    if (!connection.awaitRequest(milliseconds(keep_alive_timeout_sec_ * 1000))) break;
    connection.startRequest();
    const bool last = keep_alive_max_count_ != 0 && served + 1 >= keep_alive_max_count_;
    bool closed = false;
    closeRequested = false;
    ok = process_request(connection, last, closed,
                         [&connection](httplib::Request& req) { connection.headRead(req); });
    unread = !connection.endedCleanly() || closeRequested;
    if (!ok || closed || last || unread) break;
  }
  if (ok && unread) lingerAfterAnswer(sock);

  closeSocket(sock);
  return ok;
}

}  // namespace heye::serve
