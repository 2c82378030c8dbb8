// Showing a month in the schedule calendar on a life's worth of records (100 000 entries, seeded once per
// run): the grid's 42 days read with one command, beside the same days read one command per day, one after
// another (42, and the 45 the older day-by-day reading allowed for). Each is taken twice: over real HTTP on
// the loopback through `serve` (what the page pays, one round trip per command) and through the command
// table in-process (what the core itself pays). The first argument picks the month: 0 is this month, which
// the seed fills with schedules ahead of today (the busiest grid), -6 a month half a year back.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/serve_server.h"
#include "core/api/command_table.h"
#include "core/records/seed.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "core/store/paths.h"

namespace {

using heye::Json;
namespace store = heye::store;

std::filesystem::path makeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "heye-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

struct Life {
  std::filesystem::path dir;
  std::shared_ptr<heye::bridge::Bridge> bridge;
  std::unique_ptr<heye::serve::Server> server;
  std::thread serving;
  int port = 0;

  Life() {
    dir = makeTempDir();
    store::usePaths(store::profilePaths(dir));
    heye::records::SeedOptions options;
    options.entries = 100000;
    heye::records::seedLife(options);

    bridge = std::make_shared<heye::bridge::Bridge>(std::make_shared<heye::bridge::NoNotifier>());
    server = std::make_unique<heye::serve::Server>(bridge);
    port = server->bind(0);
    serving = std::thread([this] { server->run(); });
  }
  ~Life() {
    server->stop();
    serving.join();
    store::closeDatabase();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // 45 days from the Monday on or before the 1st of the month `offset` months from this one; a grid is the
  // first 42.
  static std::vector<std::string> gridDays(int offset) {
    const store::LocalTime now = store::toLocal(store::parseDayKey(store::todayKey()));
    const int64_t first = store::fromLocal(now.year, now.month + offset, 1, 12);
    const int back = (store::toLocal(first).weekday + 6) % 7;
    const std::string monday = store::shiftDayKey(store::dayKeyOf(first), -back);
    std::vector<std::string> days;
    for (int i = 0; i < 45; ++i) days.push_back(store::shiftDayKey(monday, i));
    return days;
  }

  // One POST to the bridge; throws unless the answer is ok. Returns the body's length.
  size_t post(httplib::Client& client, const std::string& name, const Json& args) const {
    auto res =
        client.Post("/bridge/" + name, {{"X-Heye-Token", server->token()}}, args.dump(), "application/json");
    if (!res || res->status != 200 || res->body.find("\"ok\":true") == std::string::npos)
      throw std::runtime_error(name + " failed");
    return res->body.size();
  }
};

Life& life() {
  static Life instance;
  return instance;
}

// CPU time of the whole process (client and server threads alike), in ms: on a busy machine the wall time
// of one long request suffers more from sharing the processors than that of many short ones, so this is the
// steadier measure of the work itself.
double processCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Runs the body once per iteration and reports the process CPU per iteration as "cpu_ms".
template <typename Body>
void measured(benchmark::State& state, Body body) {
  const double before = processCpuMs();
  for (auto _ : state) body();
  state.counters["cpu_ms"] = (processCpuMs() - before) / static_cast<double>(state.iterations());
}

int64_t schedulesIn(const Json& range) {
  int64_t n = 0;
  for (const auto& [day, list] : range.items()) n += static_cast<int64_t>(list.size());
  return n;
}

void BM_MonthOneRead_Http(benchmark::State& state) {
  Life& l = life();
  httplib::Client client("127.0.0.1", l.port);
  const auto days = Life::gridDays(static_cast<int>(state.range(0)));
  const Json args = {{"first", days.front()}, {"last", days[41]}};
  size_t bytes = 0;
  measured(state, [&] { bytes = l.post(client, "listSchedulesInRange", args); });
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["schedules"] = static_cast<double>(
      schedulesIn(heye::api::commands().dispatch("listSchedulesInRange", args)["result"]));
}
BENCHMARK(BM_MonthOneRead_Http)->Arg(0)->Arg(-6)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MonthDayByDay_Http(benchmark::State& state) {
  Life& l = life();
  httplib::Client client("127.0.0.1", l.port);
  const auto days = Life::gridDays(static_cast<int>(state.range(0)));
  const auto count = static_cast<size_t>(state.range(1));
  size_t bytes = 0;
  measured(state, [&] {
    bytes = 0;
    for (size_t i = 0; i < count; ++i) bytes += l.post(client, "listScheduleByDay", {{"dayKey", days[i]}});
  });
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MonthDayByDay_Http)
    ->Args({0, 42})
    ->Args({0, 45})
    ->Args({-6, 42})
    ->Args({-6, 45})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_MonthOneRead_Core(benchmark::State& state) {
  life();
  const auto days = Life::gridDays(static_cast<int>(state.range(0)));
  const Json args = {{"first", days.front()}, {"last", days[41]}};
  measured(state, [&] {
    benchmark::DoNotOptimize(heye::api::commands().dispatch("listSchedulesInRange", args).dump());
  });
}
BENCHMARK(BM_MonthOneRead_Core)->Arg(0)->Arg(-6)->Unit(benchmark::kMillisecond);

void BM_MonthDayByDay_Core(benchmark::State& state) {
  life();
  const auto days = Life::gridDays(static_cast<int>(state.range(0)));
  const auto count = static_cast<size_t>(state.range(1));
  measured(state, [&] {
    for (size_t i = 0; i < count; ++i)
      benchmark::DoNotOptimize(
          heye::api::commands().dispatch("listScheduleByDay", {{"dayKey", days[i]}}).dump());
  });
}
BENCHMARK(BM_MonthDayByDay_Core)
    ->Args({0, 42})
    ->Args({0, 45})
    ->Args({-6, 42})
    ->Args({-6, 45})
    ->Unit(benchmark::kMillisecond);

}  // namespace
