// Merge rounds at 100 000 entries against the real servers on 127.0.0.1 (heye-sync-server, `rclone serve
// webdav`), with the real Argon2id. One run per channel, in the order a user meets them:
//
//   first_*     the first round of a device holding a seeded 100 000-entry journal into an empty folder
//   new_*       the first round of a new device on that folder (everything received)
//   edit_*      one entry edited and sent, with the key derived afresh (a new session), then received on the
//               other device
//   idle_*      a round with nothing to do
// Counters: requests, bytes moved (KiB), the rounds' time (ms), and `first_ratio` / `new_ratio`: bytes moved
// over the baseline measured in the same run, the zstd (level 3) size of every row's batch JSON.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <chrono>
#include <filesystem>

#include "core/records/entries.h"
#include "core/records/seed.h"
#include "core/store/database.h"
#include "core/store/paths.h"
#include "core/sync/batch_file.h"
#include "core/sync/changeset.h"
#include "core/sync/engine.h"
#include "core/sync/merge_round.h"
#include "support/sync_server.h"
#include "support/webdav_server.h"

namespace {

namespace fs = std::filesystem;
using namespace heye;

constexpr const char* kPassword = "bench sync password";

fs::path freshDir(const char* name) {
  std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  return ::mkdtemp(pattern.data());
}

void useProfile(const fs::path& dir) {
  store::closeDatabase();
  store::usePaths(store::profilePaths(dir));
}

struct Servers {
  testing::SyncServerProcess official;
  testing::WebDavServer dav;
  Servers() {
    official.start({"--quota", "100G"});
    dav.start();
  }
  void configure(int channel, const std::string& folder) {
    if (channel == 0)
      sync::saveSyncConfig(Json{{"channel", "official"},
                                {"serverUrl", official.url()},
                                {"email", folder},
                                {"token", official.token(folder + "@example.org")}});
    else
      sync::saveSyncConfig(Json{{"channel", "webdav"},
                                {"davUrl", dav.url()},
                                {"davUser", testing::WebDavServer::kUser},
                                {"davPass", testing::WebDavServer::kPassword},
                                {"remoteDir", folder}});
    sync::saveSyncPassword(kPassword);
  }
};

Servers& servers() {
  static Servers s;
  return s;
}

struct Seeded {
  fs::path dir = freshDir("heye-bench-rounds-100k");
  int64_t baseline = 0;  // zstd bytes of every row's batch JSON
  Seeded() {
    useProfile(dir);
    records::seedLife(records::SeedOptions{100'000, 20, 20240601});
    sync::collectAll(*store::openDatabase(), [&](sync::OutgoingBatch b) {
      std::string out(ZSTD_compressBound(b.json.size()), '\0');
      baseline +=
          static_cast<int64_t>(ZSTD_compress(out.data(), out.size(), b.json.data(), b.json.size(), 3));
    });
  }
  ~Seeded() {
    store::closeDatabase();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Seeded& seeded() {
  static Seeded s;
  return s;
}

struct Timed {
  sync::RoundResult result;
  double ms = 0;
};
Timed timedRound() {
  const auto start = std::chrono::steady_clock::now();
  Timed t;
  t.result = sync::runMergeRound();
  t.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return t;
}

void BM_MergeRounds(benchmark::State& state) {
  const int channel = static_cast<int>(state.range(0));
  Seeded& a = seeded();
  const fs::path other = freshDir("heye-bench-rounds-new");
  int run = 0;
  for (auto _ : state) {
    const std::string folder = "rounds-" + std::to_string(channel) + "-" + std::to_string(run++);
    useProfile(a.dir);
    servers().configure(channel, folder);
    const Timed first = timedRound();
    useProfile(other);
    servers().configure(channel, folder);
    const Timed fresh = timedRound();

    useProfile(a.dir);
    const Json one = store::openDatabase()->select("SELECT id FROM entries WHERE kind = 'note' LIMIT 1");
    records::updateEntry(one[0]["id"], Json{{"content", "改了一条"}});
    sync::forgetFolderKeys();  // a new session: the derivation is part of the figure
    const Timed edit = timedRound();
    useProfile(other);
    sync::forgetFolderKeys();
    const Timed got = timedRound();
    const Timed idle = timedRound();

    auto put = [&](const char* name, const Timed& t) {
      state.counters[std::string(name) + "_requests"] = static_cast<double>(t.result.requests);
      state.counters[std::string(name) + "_KiB"] = static_cast<double>(t.result.bytes) / 1024;
      state.counters[std::string(name) + "_ms"] = t.ms;
    };
    put("first", first);
    put("new", fresh);
    put("edit", edit);
    put("got", got);
    put("idle", idle);
    state.counters["first_ratio"] = static_cast<double>(first.result.bytes) / static_cast<double>(a.baseline);
    state.counters["new_ratio"] = static_cast<double>(fresh.result.bytes) / static_cast<double>(a.baseline);
    state.counters["baseline_KiB"] = static_cast<double>(a.baseline) / 1024;
  }
  state.SetLabel(channel == 0 ? "official" : "webdav");
  store::closeDatabase();
  std::error_code ec;
  fs::remove_all(other, ec);
}
BENCHMARK(BM_MergeRounds)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
