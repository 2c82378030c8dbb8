// The sync engine end to end, against the real servers on 127.0.0.1 (heye-sync-server for the official
// cloud, `rclone serve webdav` for WebDAV), with the real Argon2id unless said otherwise.
//
//   BM_Push/<channel>          pushSnapshot of a seeded 100 000-entry database (image, seal, upload)
//   BM_Pull/<channel>          pullSnapshot of that version (download, open, checked load)
//   BM_AttachmentUpload/<ch>   uploadPendingAttachments of 8 photos of 200 KiB each; items_per_second is
//                              photos per second (one Argon2id derivation each dominates)
//   BM_FirstSyncRequests/<ch>  the HTTP requests of a first push with 300 pending photos (counter
//                              "requests"); keys derived cheaply, since only the requests are counted
#include <benchmark/benchmark.h>

#include <filesystem>

#include "core/crypto/crypto.h"
#include "core/records/image_store.h"
#include "core/records/seed.h"
#include "core/store/database.h"
#include "core/store/meta.h"
#include "core/store/paths.h"
#include "core/sync/engine.h"
#include "core/sync/snapshot.h"
#include "support/cheap_keys.h"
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
  std::string token;
  Servers() {
    official.start({"--quota", "100G"});
    dav.start();
    token = official.token("bench@example.org");
  }
  void configure(int channel) {
    if (channel == 0)
      sync::saveSyncConfig(Json{{"channel", "official"}, {"serverUrl", official.url()}, {"token", token}});
    else
      sync::saveSyncConfig(Json{{"channel", "webdav"},
                                {"davUrl", dav.url()},
                                {"davUser", testing::WebDavServer::kUser},
                                {"davPass", testing::WebDavServer::kPassword}});
    sync::saveSyncPassword(kPassword);
  }
};

Servers& servers() {
  static Servers s;
  return s;
}

// One seeded 100 000-entry profile for the whole run, removed when the run ends.
struct SeededProfile {
  fs::path dir = freshDir("heye-bench-sync-100k");
  SeededProfile() {
    useProfile(dir);
    records::seedLife(records::SeedOptions{100'000, 20, 20240601});
  }
  ~SeededProfile() {
    store::closeDatabase();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const fs::path& seeded() {
  static const SeededProfile profile;
  return profile.dir;
}

const char* channelName(int channel) {
  return channel == 0 ? "official" : "webdav";
}

void BM_Push(benchmark::State& state) {
  const int channel = static_cast<int>(state.range(0));
  useProfile(seeded());
  servers().configure(channel);
  int64_t bytes = 0;
  for (auto _ : state) bytes = sync::pushSnapshot(std::string("bench")).bytes;
  state.SetLabel(channelName(channel));
  state.counters["file_MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_Push)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pull(benchmark::State& state) {
  const int channel = static_cast<int>(state.range(0));
  useProfile(seeded());
  servers().configure(channel);
  const std::string version = sync::pushSnapshot(std::string("bench")).versionId;
  int64_t entries = 0;
  for (auto _ : state) entries = sync::pullSnapshot(version).entries;
  state.SetLabel(channelName(channel));
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_Pull)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void addPhotos(int n, const std::string& prefix) {
  auto db = store::openDatabase();
  for (int i = 0; i < n; ++i) {
    const std::string id = prefix + std::to_string(i);
    records::putImage(id, crypto::randomBytes(200 * 1024));
    db->run(
        "INSERT INTO attachments (id, entry_id, file_name, mime, size, created_at, updated_at) "
        "VALUES (?, 'e', 'p.jpg', 'image/jpeg', 204800, 1, 1)",
        Json::array({id}));
  }
}

void BM_AttachmentUpload(benchmark::State& state) {
  const int channel = static_cast<int>(state.range(0));
  const fs::path dir = freshDir("heye-bench-sync-photos");
  useProfile(dir);
  servers().configure(channel);
  int round = 0;
  int64_t uploaded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    addPhotos(8, "r" + std::to_string(round++) + "-" + channelName(channel) + "-");
    state.ResumeTiming();
    uploaded += sync::uploadPendingAttachments().uploaded;
  }
  state.SetItemsProcessed(uploaded);
  state.SetLabel(channelName(channel));
  store::closeDatabase();
  fs::remove_all(dir);
}
BENCHMARK(BM_AttachmentUpload)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FirstSyncRequests(benchmark::State& state) {
  const int channel = static_cast<int>(state.range(0));
  testing::CheapKeys keys;
  uint64_t requests = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = freshDir("heye-bench-sync-first");
    useProfile(dir);
    servers().configure(channel);
    // A folder of its own on WebDAV, so the first push also makes the folders.
    sync::saveSyncConfig(Json{{"remoteDir", "first-" + dir.filename().string()}});
    addPhotos(300, "first-");
    state.ResumeTiming();
    const uint64_t before = sync::requestsSent();
    sync::pushSnapshot(std::nullopt);
    requests = sync::requestsSent() - before;
    state.PauseTiming();
    store::closeDatabase();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  state.SetLabel(channelName(channel));
  state.counters["requests"] = static_cast<double>(requests);
}
BENCHMARK(BM_FirstSyncRequests)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
