// heye-sync-server from the outside: the real executable on 127.0.0.1, driven over HTTP like a client.
//
//   BM_SnapshotUpload/<KiB>   one PUT of a snapshot of that size (replacing the same version each time, so
//                             every upload pays the whole durable path: body to disk, fsync, rename,
//                             fsync of the folder, metadata commit); bytes_per_second is the throughput
//   BM_AttachmentUpload       one PUT of a photo-sized (200 KiB) attachment under a new id; items_per_second
//   BM_SnapshotDownload/<KiB> one GET of a stored snapshot
//   BM_ListVersions           GET /api/sync/versions on an account holding 10 000 versions, answer parsed;
//                             items_per_second is versions listed per second
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>

#include "core/common/json.h"
#include "core/crypto/crypto.h"
#include "core/sync/snapshot.h"
#include "support/sync_server.h"

namespace {

using heye::Json;
using heye::testing::SyncServerProcess;

constexpr int kListedVersions = 10'000;

// A file with a real snapshot header (the server reads its name) and random bytes for the body.
std::string snapshotLike(const std::string& name, size_t bodySize) {
  heye::sync::SnapshotHeader header;
  header.salt = heye::crypto::base64Encode(heye::crypto::randomBytes(16));
  header.iv = heye::crypto::base64Encode(heye::crypto::randomBytes(12));
  header.name = name;
  header.size = static_cast<int64_t>(bodySize);
  header.sha256 = std::string(64, '0');
  const std::string json = header.toJson().dump();
  std::string file = "HYE1";
  file += static_cast<char>(json.size() >> 8);
  file += static_cast<char>(json.size() & 0xff);
  return file + json + heye::crypto::randomBytes(bodySize + 16);
}

struct Running {
  SyncServerProcess process;
  std::string token;
  Running() {
    process.start({"--max-snapshot", "1G", "--quota", "100G"});
    token = process.token("bench@example.com");
  }
};

Running& server() {
  static Running running;
  return running;
}

std::string versionId(int n) {
  char id[32];
  std::snprintf(id, sizeof id, "2025%04d-%06d", n / 10000 % 10000, n % 1000000);
  return id;
}

void BM_SnapshotUpload(benchmark::State& state) {
  auto& s = server();
  const std::string body = snapshotLike("快照 2025/1/5 09:03:07", static_cast<size_t>(state.range(0)) << 10);
  auto client = s.process.client();
  for (auto _ : state) {
    auto res = client.Put("/api/sync/snapshot/20250105-090307?app=life", SyncServerProcess::bearer(s.token),
                          body, "application/octet-stream");
    if (!res || (res->status != 200 && res->status != 201)) state.SkipWithError("upload failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_SnapshotUpload)
    ->Arg(64)
    ->Arg(1024)
    ->Arg(16 << 10)
    ->Arg(64 << 10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_AttachmentUpload(benchmark::State& state) {
  auto& s = server();
  const std::string body = snapshotLike("attachment:x", 200 << 10);
  auto client = s.process.client();
  int n = 0;
  for (auto _ : state) {
    auto res = client.Put("/api/sync/attachment/photo-" + std::to_string(n++) + "?app=life",
                          SyncServerProcess::bearer(s.token), body, "application/octet-stream");
    if (!res || res->status != 201) state.SkipWithError("upload failed");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_AttachmentUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SnapshotDownload(benchmark::State& state) {
  auto& s = server();
  const std::string body = snapshotLike("下载", static_cast<size_t>(state.range(0)) << 10);
  auto client = s.process.client();
  const std::string path = "/api/sync/snapshot/download-" + std::to_string(state.range(0)) + "?app=life";
  if (client.Put(path, SyncServerProcess::bearer(s.token), body, "application/octet-stream")->status != 201)
    state.SkipWithError("upload failed");
  for (auto _ : state) {
    auto res = client.Get(path, SyncServerProcess::bearer(s.token));
    if (!res || res->body.size() != body.size()) state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_SnapshotDownload)->Arg(16 << 10)->Arg(64 << 10)->Unit(benchmark::kMillisecond)->UseRealTime();

// A second account holds the 10 000 versions, pushed over HTTP by several clients at once.
const std::string& listingToken() {
  static const std::string token = [] {
    auto& s = server();
    const std::string t = s.process.token("many-versions@example.com");
    std::atomic<int> next = 0;
    std::vector<std::thread> pushers;
    for (int i = 0; i < 16; ++i) {
      pushers.emplace_back([&] {
        auto client = s.process.client();
        for (int n = next++; n < kListedVersions; n = next++) {
          const std::string body = snapshotLike("快照 " + std::to_string(n), 512);
          client.Put("/api/sync/snapshot/" + versionId(n) + "?app=life", SyncServerProcess::bearer(t), body,
                     "application/octet-stream");
        }
      });
    }
    for (auto& p : pushers) p.join();
    return t;
  }();
  return token;
}

void BM_ListVersions(benchmark::State& state) {
  auto& s = server();
  const std::string& token = listingToken();
  auto client = s.process.client();
  size_t listed = 0;
  for (auto _ : state) {
    auto res = client.Get("/api/sync/versions?app=life", SyncServerProcess::bearer(token));
    if (!res || res->status != 200) {
      state.SkipWithError("listing failed");
      break;
    }
    listed = Json::parse(res->body)["versions"].size();
    benchmark::DoNotOptimize(listed);
  }
  if (listed != kListedVersions) state.SkipWithError("the account does not hold 10 000 versions");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(listed));
}
BENCHMARK(BM_ListVersions)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
