/*
 * Works out the file locations from the environment and holds the pair in use behind a mutex. A
 * counter beside it tells modules with cached state that the pair was replaced.
 */
#include "core/store/paths.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace heye::store {
namespace {

// An empty variable counts as unset. Without HOME the fallback is relative to the working
// directory.
std::filesystem::path xdgDir(const char* variable, const char* fallbackUnderHome) {
  if (const char* value = std::getenv(variable); value && *value) return value;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / fallbackUnderHome;
}

std::mutex& pathsMutex() {
  static std::mutex m;
  return m;
}
// Call with pathsMutex held. The defaults are read from the environment once, at the first use.
Paths& pathsSlot() {
  static Paths paths = defaultPaths();
  return paths;
}
std::atomic<uint64_t> generation{1};

}  // namespace

Paths defaultPaths() {
  return {xdgDir("XDG_CONFIG_HOME", ".config") / kAppId, xdgDir("XDG_DATA_HOME", ".local/share") / kAppId};
}

Paths profilePaths(const std::filesystem::path& dir) { return {dir, dir}; }

Paths currentPaths() {
  std::lock_guard lock(pathsMutex());
  return pathsSlot();
}

void usePaths(const Paths& paths) {
  std::lock_guard lock(pathsMutex());
  pathsSlot() = paths;
  // Raised after the new paths are stored and before the lock is released, so whoever sees the new
  // number also gets the new paths.
  ++generation;
}

void createPrivateDirectories(const std::filesystem::path& dir, std::error_code& error) {
  error.clear();
  if (dir.empty() || std::filesystem::is_directory(dir, error)) return;
  error.clear();
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    createPrivateDirectories(dir.parent_path(), error);
    if (error) return;
  }
  // mkdir's mode is narrowed by the umask, never widened, so the folder is 0700 or narrower.
  if (::mkdir(dir.c_str(), 0700) == 0) return;
  // EEXIST is a success if a directory is there now, for instance one created by another process
  // since the check above.
  if (errno != EEXIST) {
    error.assign(errno, std::generic_category());
  } else if (!std::filesystem::is_directory(dir, error) && !error) {
    error = std::make_error_code(std::errc::not_a_directory);  // a file stands where the folder should be
  }
}

uint64_t profileGeneration() {
  return generation.load();
}

}  // namespace heye::store
