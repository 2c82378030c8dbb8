// `serve` answering bridge calls while hostile or idle connections hang on it: 40 slow clients (each
// sends one header line every two seconds and never finishes its request; cut off, it connects again) and
// 32 open event streams. Each iteration is one bridge call over real HTTP on the loopback, from a client
// that keeps its connection; the counters give the latency spread (p50, p95, p99, max, in ms) over the run.
// The same call on a quiet server is the baseline. BM_FreshConnectionCall opens a new connection for each
// call, as a page's browser often does, while 900 connections hang on the server (450 that connected and
// send nothing, 450 that send one header line every two seconds; each connects again when cut off), one
// call every 50 ms; its baseline is the same on a quiet server.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/serve_server.h"
#include "core/records/entries.h"
#include "core/store/database.h"
#include "core/store/paths.h"

namespace {

using Clock = std::chrono::steady_clock;
using heye::Json;

constexpr int kSlowClients = 40;
constexpr int kEventStreams = 32;
constexpr int kIdleCrowd = 900;

std::filesystem::path makeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "heye-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// A served profile with a few records, and optionally the crowd that hangs on it.
class Served {
 public:
  explicit Served(bool crowded, int idleCrowd = 0) : dir_(makeTempDir()) {
    heye::store::usePaths(heye::store::profilePaths(dir_));
    for (int i = 0; i < 50; ++i) heye::records::createEntry(Json{{"kind", "moment"}, {"content", "记录"}});
    bridge_ = std::make_shared<heye::bridge::Bridge>(std::make_shared<heye::bridge::NoNotifier>());
    server_ = std::make_unique<heye::serve::Server>(bridge_);
    port_ = server_->bind(0);
    running_ = std::thread([this] { server_->run(); });
    if (crowded) startCrowd();
    if (idleCrowd > 0) startIdleCrowd(idleCrowd);
  }
  ~Served() {
    stop_ = true;
    if (crowd_.joinable()) crowd_.join();
    if (idle_.joinable()) idle_.join();
    for (int fd : streams_) ::close(fd);
    server_->stop();
    running_.join();
    heye::store::closeDatabase();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  int port() const { return port_; }
  const std::string& token() const { return server_->token(); }
  int reconnects() const { return reconnects_; }

 private:
  // Half of them connect and send nothing, half send a header line every two seconds; a connection the
  // server cut off connects again.
  void startIdleCrowd(int count) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    std::vector<int> fds(count, -1);
    for (int i = 0; i < count; ++i) {
      fds[i] = connectTo(port_);
      if (i % 2 == 1 && fds[i] >= 0) sendAll(fds[i], "GET / HTTP/1.1\r\n" + host);
    }
    idle_ = std::thread([this, fds, host]() mutable {
      for (int round = 0; !stop_; ++round) {
        for (size_t i = 0; i < fds.size(); ++i) {
          char probe;
          const bool gone = fds[i] < 0 || ::recv(fds[i], &probe, 1, MSG_DONTWAIT | MSG_PEEK) == 0;
          const bool slow = i % 2 == 1;
          if (!gone && (!slow || round % 10 != 0 || sendAll(fds[i], "X-Slow: 1\r\n"))) continue;
          if (fds[i] >= 0) {
            ::close(fds[i]);
            ++reconnects_;
          }
          fds[i] = connectTo(port_);
          if (slow && fds[i] >= 0) sendAll(fds[i], "GET / HTTP/1.1\r\n" + host);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      for (int fd : fds)
        if (fd >= 0) ::close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }

  void startCrowd() {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    for (int i = 0; i < kEventStreams; ++i) {
      const int fd = connectTo(port_);
      sendAll(fd, "GET /bridge/events HTTP/1.1\r\n" + host + "X-Heye-Token: " + token() + "\r\n\r\n");
      char hello[256];
      if (::recv(fd, hello, sizeof hello, 0) <= 0) throw std::runtime_error("an event stream did not open");
      streams_.push_back(fd);
    }
    crowd_ = std::thread([this, host] {
      std::vector<int> slow(kSlowClients, -1);
      int line = 0;
      while (!stop_) {
        for (int& fd : slow) {
          if (fd >= 0 && sendAll(fd, "X-Slow: " + std::to_string(line) + "\r\n")) continue;
          if (fd >= 0) {
            ::close(fd);
            ++reconnects_;
          }
          fd = connectTo(port_);
          if (fd >= 0) sendAll(fd, "GET / HTTP/1.1\r\n" + host);
        }
        ++line;
        for (int i = 0; i < 20 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      for (int fd : slow)
        if (fd >= 0) ::close(fd);
    });
    // Let the first lines of every slow client arrive before calls are timed.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }

  std::filesystem::path dir_;
  std::shared_ptr<heye::bridge::Bridge> bridge_;
  std::unique_ptr<heye::serve::Server> server_;
  int port_ = 0;
  std::thread running_;
  std::vector<int> streams_;
  std::thread crowd_;
  std::thread idle_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reconnects_{0};
};

void BM_BridgeCall(benchmark::State& state) {
  const bool crowded = state.range(0) != 0;
  Served served(crowded);
  httplib::Client client("127.0.0.1", served.port());
  client.set_keep_alive(true);
  // Otherwise the body waits for the acknowledgement of the head: 40 ms of delayed ACK on every call.
  client.set_tcp_nodelay(true);
  client.set_read_timeout(120, 0);
  const httplib::Headers headers = {{"X-Heye-Token", served.token()}};
  std::vector<double> ms;
  int failures = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto res = client.Post("/bridge/listTimeline", headers, R"({"limit":20})", "application/json");
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!res || res->status != 200 || res->body.rfind(R"({"ok":true)", 0) != 0) ++failures;
  }
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) {
    return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, size_t(q * ms.size()))];
  };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p95_ms"] = at(0.95);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = ms.empty() ? 0.0 : ms.back();
  state.counters["failures"] = failures;
  state.counters["slow_reconnects"] = served.reconnects();
  state.SetLabel(crowded ? "40 slow clients + 32 event streams" : "quiet");
}
BENCHMARK(BM_BridgeCall)->Arg(0)->Arg(1)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FreshConnectionCall(benchmark::State& state) {
  const bool crowded = state.range(0) != 0;
  Served served(false, crowded ? kIdleCrowd : 0);
  const httplib::Headers headers = {{"X-Heye-Token", served.token()}};
  std::vector<double> ms;
  int failures = 0;
  for (auto _ : state) {
    // Spread over about fifteen seconds, so the crowd's cut-offs and reconnections happen meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = Clock::now();
    httplib::Client client("127.0.0.1", served.port());
    client.set_tcp_nodelay(true);
    client.set_read_timeout(120, 0);
    auto res = client.Post("/bridge/listTimeline", headers, R"({"limit":20})", "application/json");
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!res || res->status != 200 || res->body.rfind(R"({"ok":true)", 0) != 0) ++failures;
  }
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) {
    return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, size_t(q * ms.size()))];
  };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p95_ms"] = at(0.95);
  state.counters["max_ms"] = ms.empty() ? 0.0 : ms.back();
  state.counters["failures"] = failures;
  state.counters["reconnects"] = served.reconnects();
  state.SetLabel(crowded ? "900 idle and slow connections" : "quiet");
}
BENCHMARK(BM_FreshConnectionCall)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(300)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
