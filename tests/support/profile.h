// A temporary profile for one test: both life.db and kv.sqlite live in a fresh directory that is removed
// afterwards. Constructing it switches the process to that profile, as a new launch would.
#pragma once

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/paths.h"

namespace heye::testing {

class TempProfile {
 public:
  TempProfile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "heye-test-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    store::usePaths(store::profilePaths(dir_));
  }
  ~TempProfile() {
    store::setClock(nullptr);
    store::closeDatabase();
    store::usePaths(store::profilePaths(std::filesystem::temp_directory_path() / "heye-test-closed"));
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// Pins "now" for the core until the next call or the end of the profile.
inline void setNow(int64_t t) {
  store::setClock([t] { return t; });
}

// Pins TZ for the lifetime of the object.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneGuard() {
    setenv("TZ", old_.c_str(), 1);
    tzset();
  }

 private:
  std::string old_ = "Asia/Shanghai";
};

}  // namespace heye::testing
