// addImage of a 12-megapixel camera photo: time per call, and the memory peak of a process that does
// nothing else. The peak is the child's own VmHWM: the rusage figure of a forked child would still carry
// the parent's peak (it survives exec), and the parent's includes the making of the photo.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "core/records/attachments.h"
#include "core/records/image_codec.h"
#include "core/store/database.h"
#include "core/store/paths.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kChildVariable = "HEYE_BENCH_PHOTOS_CHILD";

// The photos and profiles of this run, removed when the program ends.
struct Scratch {
  fs::path dir;
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "heye-bench-photos-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const fs::path& scratch() {
  static const Scratch scratch;
  return scratch.dir;
}

std::string encode(VipsImage* image, const char* format) {
  void* buffer = nullptr;
  size_t length = 0;
  if (vips_image_write_to_buffer(image, format, &buffer, &length, "Q", 92, nullptr) != 0) {
    std::cerr << vips_error_buffer();
    std::exit(1);
  }
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

// A camera-like 4000 x 3000 picture: smooth colour fields with sensor-like noise, so the JPEG has a
// realistic size (a few megabytes) and the encoder real work.
std::string cameraPhoto(const char* format) {
  if (VIPS_INIT("bench") != 0) std::exit(1);
  VipsImage *xy = nullptr, *noise = nullptr, *x = nullptr, *y = nullptr, *sum = nullptr, *rgb = nullptr,
            *u8 = nullptr;
  vips_xyz(&xy, 4000, 3000, nullptr);
  vips_extract_band(xy, &x, 0, nullptr);
  vips_extract_band(xy, &y, 1, nullptr);
  vips_gaussnoise(&noise, 4000, 3000, "mean", 0.0, "sigma", 10.0, nullptr);
  VipsImage* xs = nullptr;
  VipsImage* ys = nullptr;
  vips_linear1(x, &xs, 255.0 / 4000, 0.0, nullptr);
  vips_linear1(y, &ys, 255.0 / 3000, 0.0, nullptr);
  vips_add(xs, noise, &sum, nullptr);
  VipsImage* bands[3] = {sum, ys, xs};
  vips_bandjoin(bands, &rgb, 3, nullptr);
  vips_cast_uchar(rgb, &u8, nullptr);
  vips_image_set_int(u8, "orientation", 6);
  std::string bytes = encode(u8, format);
  for (VipsImage* i : {xy, noise, x, y, sum, rgb, u8, xs, ys}) g_object_unref(i);
  return bytes;
}

const fs::path& photoFile(const char* format) {
  static std::map<std::string, fs::path> files;
  auto& file = files[format];
  if (file.empty()) {
    file = scratch() / (std::string("photo") + format);
    std::ofstream(file, std::ios::binary) << cameraPhoto(format);
  }
  return file;
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void useFreshProfile(const std::string& name) {
  const fs::path dir = scratch() / name;
  fs::remove_all(dir);
  heye::store::usePaths(heye::store::profilePaths(dir));
}

// In the child: open the profile as a launch would, then add the photo (or nothing, for the baseline).
// The job is "<profile dir>\n<photo file or nothing>"; the peak goes to "<profile dir>.hwm" in KiB.
struct ChildRun {
  ChildRun() {
    const char* job = std::getenv(kChildVariable);
    if (!job) return;
    const std::string spec(job);
    const auto split = spec.find('\n');
    const fs::path profile = spec.substr(0, split);
    const std::string file = spec.substr(split + 1);
    heye::store::usePaths(heye::store::profilePaths(profile));
    heye::store::openDatabase();
    try {
      if (!file.empty()) heye::records::addImage("entry", "IMG_0001.jpg", readFile(file));
    } catch (const std::exception& e) {
      std::cerr << "child: " << e.what() << "\n";
      std::_Exit(1);
    }
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with("VmHWM:")) std::ofstream(profile.string() + ".hwm") << line.substr(6);
    std::_Exit(0);
  }
} childRun;

// Peak resident set of a fresh run of this program adding `file` (nothing when empty), in MiB.
double childPeakMiB(const std::string& name, const std::string& file) {
  const fs::path profile = scratch() / name;
  fs::remove_all(profile);
  const std::string job = profile.string() + "\n" + file;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv(kChildVariable, job.c_str(), 1);
    ::execl("/proc/self/exe", "bench_photos", static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  double kib = -1;
  std::ifstream(profile.string() + ".hwm") >> kib;
  return kib / 1024.0;
}

void BM_AddImage12MP(benchmark::State& state, const char* format) {
  const std::string photo = readFile(photoFile(format));
  useFreshProfile("timed");
  heye::store::openDatabase();
  for (auto _ : state) benchmark::DoNotOptimize(heye::records::addImage("entry", "IMG_0001.jpg", photo));
  state.counters["input_MB"] = photo.size() / 1e6;
}
BENCHMARK_CAPTURE(BM_AddImage12MP, jpeg, ".jpg")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_AddImage12MP, png, ".png")->Unit(benchmark::kMillisecond)->Iterations(3);

// One fresh process per variant; the baseline process opens the same profile and adds nothing.
void BM_AddImage12MPPeakMemory(benchmark::State& state) {
  const std::string jpeg = photoFile(".jpg").string();
  const std::string png = photoFile(".png").string();
  double baseline = 0, withJpeg = 0, withPng = 0;
  for (auto _ : state) {
    baseline = childPeakMiB("child-base", "");
    withJpeg = childPeakMiB("child-jpeg", jpeg);
    withPng = childPeakMiB("child-png", png);
  }
  state.counters["baseline_maxrss_MiB"] = baseline;
  state.counters["jpeg_maxrss_MiB"] = withJpeg;
  state.counters["png_maxrss_MiB"] = withPng;
}
BENCHMARK(BM_AddImage12MPPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
