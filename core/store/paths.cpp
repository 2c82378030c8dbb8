#include "core/store/paths.h"

#include <cstdlib>
#include <mutex>
#include <atomic>

namespace heye::store {
namespace {

std::filesystem::path xdgDir(const char* variable, const char* fallbackUnderHome) {
  if (const char* value = std::getenv(variable); value && *value) return value;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && *home ? home : ".") / fallbackUnderHome;
}

std::mutex& pathsMutex() {
  static std::mutex m;
  return m;
}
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
  ++generation;
}

uint64_t profileGeneration() { return generation.load(); }

}  // namespace heye::store
