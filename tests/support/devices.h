// Installations held in one test process: each has its own profile (life.db, kv.sqlite) and so its own
// device id; use() makes one the current installation, as if the app were launched on it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/paths.h"

namespace heye::testing {

class SyncDevice {
 public:
  SyncDevice() {
    std::string pattern = (std::filesystem::temp_directory_path() / "heye-device-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  ~SyncDevice() {
    store::setClock(nullptr);
    store::closeDatabase();
    store::usePaths(store::profilePaths(std::filesystem::temp_directory_path() / "heye-test-closed"));
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  SyncDevice(const SyncDevice&) = delete;
  SyncDevice& operator=(const SyncDevice&) = delete;

  void use() {
    store::closeDatabase();
    store::usePaths(store::profilePaths(dir_));
  }
  // Makes this the current installation and answers its device id.
  std::string deviceId() {
    use();
    return store::openDatabase()->deviceId();
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace heye::testing
