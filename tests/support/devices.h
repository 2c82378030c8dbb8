// Several installations in one test process, and the records sync tests put on them.
//
//   Device a, b;   a.use();  …  b.use();   // as if the app were launched on that device
#pragma once

#include <filesystem>
#include <string>

#include "core/common/json.h"
#include "core/records/entries.h"
#include "core/records/image_store.h"
#include "core/store/database.h"
#include "core/store/meta.h"
#include "core/store/paths.h"

namespace heye::testing {

// One installation: its own life.db, kv.sqlite and Device key. use() makes it the current one.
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
