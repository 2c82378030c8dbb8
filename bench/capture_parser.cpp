// Capture-parser throughput over the shared phrase list: the parser runs on every keystroke of the
// capture sheet, so phrases per second (items_per_second) is the figure to watch.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/schedule/capture_parser.h"
#include "core/store/dates.h"

namespace {

std::vector<std::string> loadPhrases() {
  std::vector<std::string> phrases;
  std::ifstream in(HEYE_SHARED_BENCH "/phrases.txt");
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) phrases.push_back(line);
  return phrases;
}

void BM_ParsePhrases(benchmark::State& state) {
  static const std::vector<std::string> phrases = loadPhrases();
  if (phrases.empty()) {
    state.SkipWithError("no phrases at " HEYE_SHARED_BENCH "/phrases.txt");
    return;
  }
  const int64_t now = heye::store::fromLocal(2025, 12, 17, 16, 20);
  for (auto _ : state) {
    for (const std::string& phrase : phrases)
      benchmark::DoNotOptimize(heye::schedule::parseSchedulePhrase(phrase, now));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * phrases.size()));
}
BENCHMARK(BM_ParsePhrases)->Unit(benchmark::kMillisecond);

}  // namespace
