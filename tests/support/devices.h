// Installations held in one test process: each has its own profile (life.db, kv.sqlite) and so its own
// device id; use() makes one the current installation, as if the app were launched on it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/common/json.h"
#include "core/records/entries.h"
#include "core/records/image_store.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/meta.h"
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

inline std::string entryId(const std::string& content) {
  return records::createEntry(Json{{"kind", "moment"}, {"content", content}})["id"];
}

// A photo of `entry`: its image in the image store and its attachments row, not uploaded anywhere.
inline void addPhoto(const std::string& entry, const std::string& id, const std::string& bytes) {
  records::putImage(id, bytes);
  store::openDatabase()->run(
      "INSERT INTO attachments (id, entry_id, file_name, mime, size, created_at, updated_at, device_id) "
      "VALUES (?,?,?,?,?,?,?,?)",
      Json::array({id, entry, "p.jpg", "image/jpeg", bytes.size(), 1, 1, store::getDeviceId()}));
}

}  // namespace heye::testing
