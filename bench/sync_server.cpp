// heye-sync-server from the outside: the real executable on 127.0.0.1, driven over HTTP by libcurl, the
// HTTP library of the app's own sync client.
//
//   BM_SnapshotUpload/<KiB>   one PUT of a snapshot of that size (replacing the same version each time, so
//                             every upload pays the whole durable path: body to disk, fsync, rename,
//                             fsync of the folder, metadata commit); bytes_per_second is the throughput
//   BM_AttachmentUpload       one PUT of a photo-sized (200 KiB) attachment under a new id; items_per_second
//   BM_SnapshotDownload/<KiB> one GET of a stored snapshot
//   BM_ListVersions           GET /api/sync/versions on an account holding 10 000 versions (answer
//                             received, not parsed); items_per_second is versions listed per second
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <thread>

#include "core/common/json.h"
#include "support/sync_server.h"

namespace {

using heye::Json;
using heye::testing::snapshotLike;
using heye::testing::SyncServerProcess;

constexpr int kListedVersions = 10'000;

// One easy handle, kept across requests like a client's connection.
class Curl {
 public:
  Curl() : handle_(curl_easy_init()) {}
  ~Curl() { curl_easy_cleanup(handle_); }

  // Answers the status (0 on a transport failure); the answer's body lands in body().
  long request(const std::string& method, const std::string& url, const std::string& token,
               const std::string* upload = nullptr) {
    body_.clear();
    curl_easy_reset(handle_);
    curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str());
    headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (upload) {
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, upload->data());
      curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(upload->size()));
    }
    curl_easy_setopt(handle_, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Curl::collect);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &body_);
    long status = 0;
    if (curl_easy_perform(handle_) == CURLE_OK) curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    return status;
  }
  const std::string& body() const { return body_; }

 private:
  static size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  }
  CURL* handle_;
  std::string body_;
};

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
  const std::string url = s.process.url() + "/api/sync/snapshot/20250105-090307?app=life";
  Curl curl;
  for (auto _ : state) {
    const long status = curl.request("PUT", url, s.token, &body);
    if (status != 200 && status != 201) state.SkipWithError("upload failed");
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
  static std::atomic<int> photos = 0;
  Curl curl;
  for (auto _ : state) {
    const std::string url =
        s.process.url() + "/api/sync/attachment/photo-" + std::to_string(photos++) + "?app=life";
    if (curl.request("PUT", url, s.token, &body) != 201) state.SkipWithError("upload failed");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_AttachmentUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SnapshotDownload(benchmark::State& state) {
  auto& s = server();
  const std::string body = snapshotLike("下载", static_cast<size_t>(state.range(0)) << 10);
  const std::string url =
      s.process.url() + "/api/sync/snapshot/download-" + std::to_string(state.range(0)) + "?app=life";
  Curl curl;
  const long stored = curl.request("PUT", url, s.token, &body);
  if (stored != 200 && stored != 201) state.SkipWithError("upload failed");
  // One download first, so the answer's buffer has grown to size before the timing starts.
  curl.request("GET", url, s.token);
  for (auto _ : state) {
    if (curl.request("GET", url, s.token) != 200 || curl.body().size() != body.size())
      state.SkipWithError("download failed");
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
  const std::string url = s.process.url() + "/api/sync/versions?app=life";
  Curl curl;
  for (auto _ : state) {
    if (curl.request("GET", url, token) != 200) {
      state.SkipWithError("listing failed");
      break;
    }
  }
  const size_t listed = Json::parse(curl.body())["versions"].size();
  if (listed != kListedVersions) state.SkipWithError("the account does not hold 10 000 versions");
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(listed));
  state.counters["answer_bytes"] = static_cast<double>(curl.body().size());
}
BENCHMARK(BM_ListVersions)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
