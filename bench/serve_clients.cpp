// `serve` answering the Today figures on a 100 000-entry profile to 1, 8 and 32 clients at once, each on
// its own keep-alive connection over the loopback, for a few seconds each. The counters give calls per
// second and the latency spread; calls_per_s at 8 and 32 clients against the 1-client line shows how far
// one process spreads over the machine's cores (it cannot pass the core count, and the clients run on the
// same cores).
//
// HEYE_BENCH_PROFILE=DIR serves a copy of that profile instead of seeding one. HEYE_BENCH_SERVE_CLI=PROGRAM
// drives that program's `serve` as a process of its own (another build of heye-cli, say) instead of the
// server of this build in-process; the clients stay the same.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bare_sql.h"
#include "cli/serve_server.h"
#include "core/records/seed.h"
#include "core/store/database.h"
#include "core/store/paths.h"

namespace {

using Clock = std::chrono::steady_clock;

class Served {
 public:
  Served() : dir_(heye::bench::makeTempDir()) {
    if (const char* given = std::getenv("HEYE_BENCH_PROFILE"); given && *given) {
      std::filesystem::copy_file(std::filesystem::path(given) / "life.db", dir_ / "life.db");
      heye::store::usePaths(heye::store::profilePaths(dir_));
    } else {
      heye::store::usePaths(heye::store::profilePaths(dir_));
      heye::records::SeedOptions options;
      options.entries = 100000;
      heye::records::seedLife(options);
    }
    if (const char* cli = std::getenv("HEYE_BENCH_SERVE_CLI"); cli && *cli) {
      heye::store::closeDatabase();
      startProcess(cli);
      return;
    }
    bridge_ = std::make_shared<heye::bridge::Bridge>(std::make_shared<heye::bridge::NoNotifier>());
    server_ = std::make_unique<heye::serve::Server>(bridge_);
    port_ = server_->bind(0);
    token_ = server_->token();
    running_ = std::thread([this] { server_->run(); });
  }
  ~Served() {
    if (child_ > 0) {
      ::kill(child_, SIGTERM);
      ::waitpid(child_, nullptr, 0);
    } else {
      server_->stop();
      running_.join();
    }
    heye::store::closeDatabase();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  int port() const { return port_; }
  const std::string& token() const { return token_; }

 private:
  // Starts `cli serve` on the profile and reads its address line ("http://127.0.0.1:PORT/?token=…").
  void startProcess(const char* cli) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    child_ = ::fork();
    if (child_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::execl(cli, cli, "--profile", dir_.c_str(), "serve", "--port", "0", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    const auto colon = line.rfind(':');
    const auto token = line.find("token=");
    if (colon == std::string::npos || token == std::string::npos)
      throw std::runtime_error("serve did not print its address: " + line);
    port_ = std::stoi(line.substr(colon + 1));
    token_ = line.substr(token + 6);
  }

  pid_t child_ = -1;
  std::string token_;
  std::filesystem::path dir_;
  std::shared_ptr<heye::bridge::Bridge> bridge_;
  std::unique_ptr<heye::serve::Server> server_;
  int port_ = 0;
  std::thread running_;
};

Served& served() {
  static Served instance;
  return instance;
}

void BM_ServeTodayFigures(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  Served& s = served();
  const httplib::Headers headers = {{"X-Heye-Token", s.token()}};
  std::vector<double> ms;
  std::atomic<int64_t> calls{0}, failures{0};
  double seconds = 0;
  for (auto _ : state) {
    std::mutex merge;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    const auto started = Clock::now();
    for (int c = 0; c < clients; ++c)
      threads.emplace_back([&] {
        httplib::Client client("127.0.0.1", s.port());
        client.set_keep_alive(true);
        client.set_tcp_nodelay(true);
        client.set_read_timeout(120, 0);
        std::vector<double> mine;
        while (!stop) {
          const auto start = Clock::now();
          auto res = client.Post("/bridge/todayFigures", headers, "{}", "application/json");
          mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
          if (!res || res->status != 200 || res->body.rfind(R"({"ok":true)", 0) != 0) ++failures;
        }
        std::lock_guard lock(merge);
        ms.insert(ms.end(), mine.begin(), mine.end());
      });
    std::this_thread::sleep_for(std::chrono::seconds(3));
    stop = true;
    for (auto& t : threads) t.join();
    seconds += std::chrono::duration<double>(Clock::now() - started).count();
  }
  calls = static_cast<int64_t>(ms.size());
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) {
    return ms.empty() ? 0.0 : ms[std::min(ms.size() - 1, size_t(q * ms.size()))];
  };
  state.counters["calls_per_s"] = static_cast<double>(calls) / seconds;
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  state.counters["failures"] = static_cast<double>(failures);
  state.counters["cores"] = std::thread::hardware_concurrency();
}
BENCHMARK(BM_ServeTodayFigures)
    ->Arg(1)
    ->Arg(8)
    ->Arg(32)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
