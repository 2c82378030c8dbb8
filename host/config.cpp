/*
 * Fills in the window's settings and storage directories, and provides a thread with a stack of
 * known size for startup work. buildConfig gives the main window's values; useCaptureWindow then
 * edits such a configuration in place for the small window. The two windows share the product
 * name, version, app id and icon but differ in label, title, page, size and storage.
 */
#include "host/config.h"

#include <filesystem>

#include <pthread.h>

#include <exception>
#include <stdexcept>

#include "core/store/paths.h"

namespace heye::host {

// Defined in the generated window_icon.cpp.
extern const unsigned char kWindowIcon[];
extern const size_t kWindowIconSize;

namespace {

constexpr size_t kStartupStack = 8 * 1024 * 1024;

std::string dataHome() {
  // The web view's storage sits beside kv.sqlite, under the same per-user data directory.
  return (store::defaultPaths().dataDir / "webview").string();
}

// An empty variable counts as unset. With XDG_CACHE_HOME unset and HOME=/home/u the result is
// /home/u/.cache/ followed by the app id.
std::string cacheHome() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  if (xdg && *xdg) return std::string(xdg) + "/" + store::kAppId;
  if (home && *home) return std::string(home) + "/.cache/" + store::kAppId;
  throw std::runtime_error("no cache directory: neither XDG_CACHE_HOME nor HOME is set");
}

}  // namespace

HostConfig buildConfig() {
  HostConfig c;
  c.productName = "禾页";
  c.version = HEYE_VERSION;  // the project version of CMakeLists.txt
  c.appId = store::kAppId;
  c.windowLabel = "main";
  c.windowTitle = "禾页";
  c.startPage = "index.html";
  c.width = 1080;
  c.height = 760;
  c.minWidth = 380;
  c.minHeight = 560;
  // A view over the array linked into the program, not a copy; it stays valid for the life of the
  // process.
  c.iconPng = std::string_view(reinterpret_cast<const char*>(kWindowIcon), kWindowIconSize);
  c.webDataDir = dataHome();
  c.webCacheDir = cacheHome();
  return c;
}

// Expects the result of buildConfig, because the storage paths are extended rather than replaced.
// A second call on the same object would append "capture" twice.
void useCaptureWindow(HostConfig& c) {
  c.windowLabel = "capture";
  c.windowTitle = "禾页 速记";
  c.startPage = "index.html#capture";
  c.width = 520;
  c.height = 150;
  c.minWidth = 320;
  c.minHeight = 130;
  // WebKit keeps its storage for one process at a time; the main window may hold its own.
  c.webDataDir = (std::filesystem::path(c.webDataDir) / "capture").string();
  c.webCacheDir = (std::filesystem::path(c.webCacheDir) / "capture").string();
}

// False means fn has not run at all, so a caller may still run it another way. The Job can live on
// this stack because the function does not return before the thread is joined.
bool runOnStartupThread(const std::function<void()>& fn) {
  struct Job {
    const std::function<void()>* fn;
    std::exception_ptr failure;
  } job{&fn, nullptr};

  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  // If the stack size is refused, && skips pthread_create, so no thread runs with a smaller stack
  // than asked for.
  const bool created =
      pthread_attr_setstacksize(&attr, kStartupStack) == 0 && pthread_create(
                                                                  &thread, &attr,
                                                                  [](void* p) -> void* {
                                                                    auto* j = static_cast<Job*>(p);
                                                                    try {
                                                                      (*j->fn)();
                                                                    } catch (...) {
                                                                      // An exception leaving a thread's start function
                                                                      // would end the process, so it is stored here and
                                                                      // thrown again after the join.
                                                                      j->failure = std::current_exception();
                                                                    }
                                                                    return nullptr;
                                                                  },
                                                                  &job) == 0;
  // Attributes are only read while the thread is created, so they can go while it is still
  // running.
  pthread_attr_destroy(&attr);
  if (!created) return false;
  pthread_join(thread, nullptr);
  if (job.failure) std::rethrow_exception(job.failure);
  return true;
}

}  // namespace heye::host
