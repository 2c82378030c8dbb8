// One installation for sync tests: its own life.db, kv.sqlite and Device key in a directory of its own.
// use() makes it the current one, as if the app were launched on that device; several live in one test.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/store/database.h"
#include "core/store/paths.h"

namespace heye::testing {

class Device {
 public:
  Device() {
    std::string pattern = (std::filesystem::temp_directory_path() / "heye-device-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  ~Device() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  void use() {
    store::closeDatabase();
    store::usePaths(store::profilePaths(dir_));
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace heye::testing
