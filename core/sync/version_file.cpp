/*
 * Joins a database image and its details into one byte string, and splits such a string again.
 * packVersion writes magic, length, JSON and compressed image; unpackVersion tells the two
 * accepted forms apart by their first bytes and checks each length before it slices.
 */
#include "core/sync/version_file.h"

#include <unistd.h>

#include <climits>

#include "core/common/error.h"
#include "core/common/json_parse.h"
#include "core/sync/compression.h"
#include "core/text/text.h"

namespace heye::sync {
namespace {

constexpr std::string_view kMagic = "HYV1";
// The explicit length 16 keeps the trailing zero byte in the view; without it the view would end
// after 15 characters.
constexpr std::string_view kSqliteMagic{"SQLite format 3\0", 16};
constexpr size_t kPrefix = 8;
// The widening to 64 bits comes before the shift, since 4 << 30 does not fit a 32-bit int.
constexpr uint64_t kMaxImageBytes = uint64_t{4} << 30;
constexpr const char* kForeign = "快照里没有禾页的数据库";

std::string textOf(const Json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

int64_t numberOf(const Json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

}  // namespace

Json VersionDetails::toJson() const {
  return Json{{"createdAt", createdAt}, {"device", device},   {"deviceName", deviceName},
              {"note", note},           {"entries", entries}, {"dbBytes", dbBytes}};
}

std::optional<VersionDetails> VersionDetails::fromJson(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  VersionDetails d;
  d.createdAt = numberOf(j, "createdAt");
  d.device = textOf(j, "device");
  d.deviceName = textOf(j, "deviceName");
  d.note = textOf(j, "note");
  d.entries = numberOf(j, "entries");
  d.dbBytes = numberOf(j, "dbBytes");
  return d;
}

std::string packVersion(std::string_view image, const VersionDetails& details) {
  // The replace handler swaps invalid UTF-8, say in a host name, for a replacement character where
  // dump would otherwise throw.
  const std::string head = details.toJson().dump(-1, ' ', false, Json::error_handler_t::replace);
  const std::string frame = compressFrame(image);
  std::string out;
  out.reserve(kPrefix + head.size() + frame.size());
  out += kMagic;
  // Highest byte first: a head of 300 bytes is written as 00 00 01 2C.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((head.size() >> shift) & 0xff);
  out += head;
  out += frame;
  return out;
}

UnpackedVersion unpackVersion(std::string plain) {
  UnpackedVersion out;
  if (plain.size() >= kSqliteMagic.size() &&
      std::string_view(plain).substr(0, kSqliteMagic.size()) == kSqliteMagic) {
    out.image = std::move(plain);
    return out;
  }
  if (plain.size() < kPrefix || std::string_view(plain).substr(0, kMagic.size()) != kMagic)
    throw Error(kForeign);
  uint64_t length = 0;
  for (size_t i = 4; i < kPrefix; ++i) length = length << 8 | static_cast<unsigned char>(plain[i]);
  // The size is known to be at least kPrefix here, so the subtraction cannot wrap, and the two
  // substr calls below stay in range.
  if (length > plain.size() - kPrefix) throw Error(kForeign);
  try {
    out.details = VersionDetails::fromJson(parseJsonText(std::string_view(plain).substr(kPrefix, length)));
  } catch (const JsonTextError&) {
    throw Error(kForeign);
  }
  if (!out.details) throw Error(kForeign);
  out.image = decompressFrame(std::string_view(plain).substr(kPrefix + length), kMaxImageBytes);
  return out;
}

std::string thisDeviceName() {
  // The zeroed buffer is one byte longer than the size passed on, so the name is terminated even
  // if gethostname cuts it without a zero.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || !name[0]) return "这台设备";
  return text::utf16Cut(name, 64);
}

}  // namespace heye::sync
