// Costs of the sealing paths: one snapshot key derivation (Argon2id, 64 MiB, 3 passes), sealing and opening a
// 20 MB database image as a snapshot file (each includes one derivation), the symmetric part alone, and a
// sealed secret.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "core/ai/settings.h"
#include "core/crypto/crypto.h"
#include "core/store/paths.h"
#include "core/sync/snapshot.h"

namespace {

using namespace heye;

constexpr size_t kImageSize = 20u << 20;

const std::string& image() {
  static const std::string bytes = crypto::randomBytes(kImageSize);
  return bytes;
}

void BM_DeriveSnapshotKey(benchmark::State& state) {
  const std::string salt = crypto::randomBytes(16);
  for (auto _ : state) benchmark::DoNotOptimize(sync::deriveSnapshotKey("correct horse 电池", salt));
}
BENCHMARK(BM_DeriveSnapshotKey)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SealImage20MB(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sync::encryptSnapshot(image(), "correct horse 电池", "快照"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageSize));
}
BENCHMARK(BM_SealImage20MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenImage20MB(benchmark::State& state) {
  const std::string file = sync::encryptSnapshot(image(), "correct horse 电池", "快照");
  for (auto _ : state) benchmark::DoNotOptimize(sync::decryptSnapshot(file, "correct horse 电池"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageSize));
}
BENCHMARK(BM_OpenImage20MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// What sealing an image costs beyond the key: AES-256-GCM and SHA-256 over the 20 MB.
void BM_GcmAndDigest20MB(benchmark::State& state) {
  const std::string key = crypto::randomBytes(32), iv = crypto::randomBytes(12);
  for (auto _ : state) {
    benchmark::DoNotOptimize(crypto::sha256Hex(image()));
    benchmark::DoNotOptimize(crypto::aesGcmSeal(key, iv, image()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageSize));
}
BENCHMARK(BM_GcmAndDigest20MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SealAndUnsealSecret(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "heye-bench-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(pattern.data());
  store::usePaths(store::profilePaths(dir));
  ai::getDeviceKey();
  for (auto _ : state)
    benchmark::DoNotOptimize(ai::unsealSecret(ai::sealSecret("sk-0123456789abcdef0123456789abcdef")));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_SealAndUnsealSecret)->Unit(benchmark::kMicrosecond);

}  // namespace
