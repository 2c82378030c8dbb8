// heye-sync-server on shared stores under load: 1 000 accounts, 100 concurrent clients uploading change
// batches (and every fifth time a photo) through one server, then through two on the same PostgreSQL
// database and Ceph bucket (the engines of the tests, started here on 127.0.0.1). Each server is pinned to
// two cores of its own (taskset), as if each ran on a small machine of its own.
//
//   BM_Load/servers:N   p95_ms: the 95th percentile of one batch upload; batches_per_s: stored batches per
//                       second over the run; failures: uploads not answered 201; lost and duplicated:
//                       batches answered 201 but missing from, or listed twice in, their account's listing
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include "core/common/json.h"
#include "support/sync_server.h"

namespace {

using heye::Json;
using heye::testing::SyncServerProcess;

// With 4 000 uploads spread at random over these, an account gets about four on average, often
// from different clients.
constexpr int kAccounts = 1000;

constexpr int kClients = 100;
// One run makes 100 x 40 = 4 000 batch uploads, and every client adds 8 photos (uploads 4, 9, ...
// 39).
constexpr int kUploadsPerClient = 40;
constexpr size_t kBatchBytes = 16 << 10;
constexpr size_t kPhotoBytes = 200 << 10;

// The command words put before the server's own to pin it. Server 1 gets cores 2 and 3, which
// takes at least 4 hardware threads; with fewer the list is empty and that server runs unpinned.
std::vector<std::string> cores(int server) {
  const int first = 2 * server;
  if (static_cast<int>(std::thread::hardware_concurrency()) < first + 2) return {};
  return {"/usr/bin/taskset", "-c", std::to_string(first) + "," + std::to_string(first + 1)};
}

// Starts the servers, signs every account in, then times the client threads and finally compares
// what they were told was stored with what the listings show.
void BM_Load(benchmark::State& state) {
  ::setenv("HEYE_TEST_ENGINES", "1", 1);
  const int servers = static_cast<int>(state.range(0));
  const std::vector<std::string> args = {"--max-auth-per-address", "0", "--threads", "32"};
  std::vector<std::unique_ptr<SyncServerProcess>> running;
  running.push_back(std::make_unique<SyncServerProcess>());
  running[0]->startThrough(cores(0), args);
  for (int i = 1; i < servers; ++i) {
    // Built from the first server, which therefore has to be running already.
    running.push_back(std::make_unique<SyncServerProcess>(*running[0], 0));
    running[i]->startThrough(cores(i), args);
  }

  std::vector<std::string> tokens(kAccounts);
  {
    // The signing threads claim account numbers from this counter. Each number is handed out once,
    // so no two threads write the same token and the vector needs no lock.
    std::atomic<int> next = 0;
    std::vector<std::thread> signing;
    for (int t = 0; t < 16; ++t)
      signing.emplace_back([&, t] {
        for (int i; (i = next++) < kAccounts;)
          tokens[i] = running[(i + t) % servers]->token("user" + std::to_string(i) + "@example.com");
      });
    // The clients read the tokens without a lock, so all of them must be in place first.
    for (auto& t : signing) t.join();
  }

  for (auto _ : state) {
    std::mutex mutex;
    std::vector<double> latencies;
    std::vector<std::vector<std::string>> stored(kAccounts);
    std::atomic<int> failures = 0;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c)
      clients.emplace_back([&, c] {
        // Seeded by the client's number, so a client picks the same accounts in every run.
        std::mt19937 random(static_cast<unsigned>(c));
        std::vector<httplib::Client> links;
        for (auto& s : running) links.push_back(s->client());
        const std::string batch(kBatchBytes, static_cast<char>('a' + c % 26));
        const std::string photo(kPhotoBytes, 'p');
        for (int i = 0; i < kUploadsPerClient; ++i) {
          const int account = static_cast<int>(random() % kAccounts);
          // Each client takes the servers in turn, and neighbours start on different ones: with
          // two servers, client 3 sends upload 0 to server 1 and upload 1 to server 0.
          auto& link = links[(c + i) % links.size()];
          const auto headers = SyncServerProcess::bearer(tokens[account]);
          // Unique within a run (client 7's upload 12 is "c7-12"), so a name listed twice is a
          // batch stored twice.
          const std::string name = "c" + std::to_string(c) + "-" + std::to_string(i);
          const auto t0 = std::chrono::steady_clock::now();
          auto res =
              link.Put("/api/sync/changes/" + name + "?app=life", headers, batch, "application/octet-stream");
          const double ms =
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
          std::lock_guard lock(mutex);
          if (res && res->status == 201) {
            // Only batches answered 201 are timed; photos count towards failures but not towards
            // the percentiles.
            latencies.push_back(ms);
            stored[account].push_back(name);
          } else {
            ++failures;
          }
          if (i % 5 == 4) {
            auto up = link.Put("/api/sync/attachment/" + name + "?app=life", headers, photo,
                               "application/octet-stream");
            if (!up || up->status != 201) ++failures;
          }
        }
      });
    for (auto& t : clients) t.join();
    // Taken before the listings are read, so the check does not lower batches_per_s.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    int64_t lost = 0, duplicated = 0;
    // Every listing comes from the first server, so a batch accepted by the second must be visible
    // through the first or it counts as lost.
    auto link = running[0]->client();
    for (int a = 0; a < kAccounts; ++a) {
      auto res = link.Get("/api/sync/changes?app=life", SyncServerProcess::bearer(tokens[a]));
      std::vector<std::string> listed;
      // An account whose listing fails is treated as empty, and all its stored batches count as
      // lost.
      const Json page = res && res->status == 200 ? Json::parse(res->body) : Json::object();
      if (page.contains("changes"))
        for (const Json& c : page["changes"]) listed.push_back(c["name"].get<std::string>());
      std::sort(listed.begin(), listed.end());
      const auto distinct = std::unique(listed.begin(), listed.end());
      // What std::unique leaves past its end is the surplus: a, a, b gives 1.
      duplicated += listed.end() - distinct;
      for (const auto& name : stored[a])
        if (!std::binary_search(listed.begin(), distinct, name)) ++lost;
    }
    std::sort(latencies.begin(), latencies.end());
    // With 4 000 latencies this is index 3800; the index stays below the size for any list that is
    // not empty.
    state.counters["p95_ms"] = latencies.empty() ? 0 : latencies[latencies.size() * 95 / 100];
    state.counters["p50_ms"] = latencies.empty() ? 0 : latencies[latencies.size() / 2];
    state.counters["batches_per_s"] = latencies.size() / seconds;
    state.counters["failures"] = failures.load();
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["duplicated"] = static_cast<double>(duplicated);
  }
}
BENCHMARK(BM_Load)
    ->ArgName("servers")
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
