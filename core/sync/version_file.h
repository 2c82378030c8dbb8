// What a database version holds inside its seal. The server sees only the sealed file, so everything the
// version list shows (when and where it was made, the note, how many entries) travels inside it.
//
//   "HYV1"  4 bytes
//   L       4 bytes, big-endian: the length of the details
//   details L bytes of compact JSON {"createdAt","device","deviceName","note","entries","dbBytes"}
//   image   one zstd frame of the whole-database image (dbBytes once unpacked)
//
// Versions sealed before the details existed hold the bare SQLite image; they still open, without details.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/json.h"

namespace heye::sync {

struct VersionDetails {
  int64_t createdAt = 0;   // ms, the pushing device's clock
  std::string device;      // its device id
  std::string deviceName;  // its host name, for people
  std::string note;        // the user's note or "快照 {time}"
  int64_t entries = 0;     // live entries in the image
  int64_t dbBytes = 0;     // the image's size before packing

  Json toJson() const;
  // Fields of the wrong type read as their defaults; nullopt unless `j` is an object.
  static std::optional<VersionDetails> fromJson(const Json& j);
};

std::string packVersion(std::string_view image, const VersionDetails& details);

struct UnpackedVersion {
  std::string image;
  std::optional<VersionDetails> details;  // nullopt for a version of the original form
};
// Fails with heye::Error "快照里没有禾页的数据库" for anything but the two forms, and with the compression's
// text for a damaged image.
UnpackedVersion unpackVersion(std::string plain);

// The host name this device shows in version lists ("这台设备" when it has none).
std::string thisDeviceName();

}  // namespace heye::sync
