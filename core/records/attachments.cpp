/*
 * Keeps each photo in two places, a database row and JPEG bytes in the image store, joined by one
 * id. On the way in, prepareImage compresses and stores the bytes and insertAttachment then writes
 * the row; removal marks the row first and drops the bytes second. For display, attachmentUrl
 * turns an id into a path through attachmentPath, and attachmentBytesForPath turns such a path
 * back into the id and reads the bytes. Those two must stay inverses, so a change to the escaping
 * belongs in both. The address cache is the only changing state held here, guarded by its own
 * mutex.
 */
#include "core/records/attachments.h"

#include <map>
#include <mutex>

#include "core/records/image_codec.h"
#include "core/records/image_store.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/ids.h"
#include "core/store/meta.h"
#include "core/store/paths.h"

namespace heye::records {
namespace {

constexpr const char* kPathPrefix = "/media/";

// The thirteen placeholders are filled by position from the row built in insertAttachment, so this
// column list and the order of assignments there must change together.
constexpr const char* kInsert =
    "INSERT INTO attachments (id, entry_id, file_name, mime, size, local_path, remote_key, width, height, "
    "created_at, updated_at, deleted_at, device_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kListForEntry =
    "SELECT id, entry_id, file_name, mime, size, local_path, remote_key, width, height, created_at, "
    "updated_at, deleted_at, device_id FROM attachments WHERE entry_id = ? AND deleted_at IS NULL "
    "ORDER BY created_at ASC";
// The ids travel as one JSON array parameter, so the statement text (and its cached preparation) is the
// same for any number of ids and no list can exceed SQLite's limit on parameters.
constexpr const char* kListForEntries =
    "SELECT id, entry_id, file_name, mime, size, local_path, remote_key, width, height, created_at, "
    "updated_at, deleted_at, device_id FROM attachments WHERE entry_id IN (SELECT value FROM json_each(?)) "
    "AND deleted_at IS NULL ORDER BY created_at ASC";
// There is no test on deleted_at, so removing the same id twice writes both timestamps again.
constexpr const char* kRemove = "UPDATE attachments SET deleted_at = ?, updated_at = ? WHERE id = ?";

// Display addresses handed out in this launch.
class UrlCache {
 public:
  std::optional<std::string> find(const std::string& id) {
    std::lock_guard lock(mutex_);
    sync();
    auto it = urls_.find(id);
    if (it == urls_.end()) return std::nullopt;
    return it->second;
  }
  // Two threads may both miss in find and each build the address; emplace keeps the first one
  // stored, and both callers get that one.
  std::string remember(const std::string& id, std::string url) {
    std::lock_guard lock(mutex_);
    sync();
    return urls_.emplace(id, std::move(url)).first->second;
  }

 private:
  // Needs mutex_ held by the caller. Both find and remember run it first, because the profile may
  // change between the two calls and addresses made under the earlier one must be dropped.
  void sync() {
    if (generation_ != store::profileGeneration()) {
      generation_ = store::profileGeneration();
      urls_.clear();
    }
  }
  std::mutex mutex_;
  uint64_t generation_ = 0;
  std::map<std::string, std::string> urls_;
};

UrlCache& urlCache() {
  static UrlCache cache;
  return cache;
}

// Plain ASCII ranges, independent of the locale; bytes from 0x80 up fail the test, so each byte of
// a UTF-8 character is escaped separately.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts hex digits in either case, so "%2f" and "%2F" both give "/" (2 << 4 | 15 = 47). A "+"
// stays a plus sign.
std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape needs two characters after the "%": "%4" has size 2, and 0 + 2 >= 2 refuses it
    // before text[i + 2] is read.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hexValue(text[i + 1]);
    const int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi << 4 | lo);
    i += 2;
  }
  return out;
}

}  // namespace

std::string storedFileName(const std::string& pickedName) {
  const auto dot = pickedName.rfind('.');
  return (dot == std::string::npos ? pickedName : pickedName.substr(0, dot)) + ".jpg";
}

// Compression comes first, so a file it refuses uses up no id and stores nothing. The recorded
// size is that of the compressed JPEG, not of the picked file.
PreparedImage prepareImage(const std::string& pickedName, std::string_view file) {
  const CompressedImage image = compressImage(file);
  PreparedImage prepared;
  prepared.id = store::newId();
  prepared.pickedName = pickedName;
  prepared.mime = image.mime;
  prepared.size = static_cast<int64_t>(image.bytes.size());
  prepared.width = image.width;
  prepared.height = image.height;
  putImage(prepared.id, image.bytes);
  return prepared;
}

Json insertAttachment(const std::string& entryId, const PreparedImage& image) {
  const int64_t now = store::nowMs();
  Json row = Json::object();
  row["id"] = image.id;
  row["entry_id"] = entryId;
  row["file_name"] = storedFileName(image.pickedName);
  row["mime"] = image.mime;
  row["size"] = image.size;
  row["local_path"] = "blob://" + image.id;
  row["remote_key"] = nullptr;
  row["width"] = image.width;
  row["height"] = image.height;
  row["created_at"] = now;
  row["updated_at"] = now;
  row["deleted_at"] = nullptr;
  row["device_id"] = store::getDeviceId();

  // Relies on Json keeping its members in insertion order: the values are bound in the order they
  // were assigned above.
  Json params = Json::array();
  for (const auto& [name, value] : row.items()) params.push_back(value);
  store::openDatabase()->run(kInsert, params);

  // Changed only after the parameters were copied, so the table holds "scan.jpg" while the caller
  // gets back "scan.png".
  row["file_name"] = image.pickedName;
  return row;
}

Json addImage(const std::string& entryId, const std::string& pickedName, std::string_view file) {
  return insertAttachment(entryId, prepareImage(pickedName, file));
}

Json listAttachments(const std::string& entryId) {
  return store::openDatabase()->select(kListForEntry, Json::array({entryId}));
}

Json listAttachmentsFor(const std::vector<std::string>& entryIds) {
  Json byEntry = Json::object();
  if (entryIds.empty()) return byEntry;
  const Json rows = store::openDatabase()->select(kListForEntries, Json::array({Json(entryIds).dump()}));
  for (const Json& row : rows) {
    // Indexing a new entry id creates a null member, which becomes an array on its first row. The
    // rows arrive sorted by creation across all entries, so appending keeps each list in order.
    Json& list = byEntry[row["entry_id"].get<std::string>()];
    if (list.is_null()) list = Json::array();
    list.push_back(row);
  }
  return byEntry;
}

// If the update throws, the bytes are still there and the row is still live; the reverse order
// could leave a live row without its image.
void removeAttachment(const std::string& id) {
  const int64_t now = store::nowMs();
  store::openDatabase()->run(kRemove, Json::array({now, now, id}));
  deleteImage(id);
}

std::optional<std::string> attachmentUrl(const std::string& id) {
  if (auto cached = urlCache().find(id)) return cached;
  // A miss is not remembered, so an id whose bytes are stored later gets its address on the next
  // call.
  if (!getImage(id)) return std::nullopt;
  return urlCache().remember(id, attachmentPath(id));
}

std::optional<std::string> attachmentBlob(const std::string& id) {
  return getImage(id);
}

std::string attachmentPath(const std::string& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string path = kPathPrefix;
  for (const char c : id) {
    // A plain char may be negative, and shifting it would give an index outside kHex. As an
    // unsigned byte, "/" is 0x2F, giving digits 2 and 15, so "a/b" becomes "/media/a%2Fb".
    const auto byte = static_cast<unsigned char>(c);
    if (unreserved(byte)) {
      path += c;
    } else {
      path += '%';
      path += kHex[byte >> 4];
      path += kHex[byte & 15];
    }
  }
  return path;
}

std::optional<std::string> attachmentBytesForPath(std::string_view urlPath) {
  urlPath = urlPath.substr(0, urlPath.find_first_of("?#"));
  if (!urlPath.starts_with(kPathPrefix)) return std::nullopt;
  const std::string_view encoded = urlPath.substr(std::string_view(kPathPrefix).size());
  // The slash test must run before decoding: a raw "/" is refused here, while "%2F" passes and
  // becomes part of the id.
  if (encoded.empty() || encoded.find('/') != std::string_view::npos) return std::nullopt;
  const auto id = percentDecode(encoded);
  if (!id || id->empty()) return std::nullopt;
  return getImage(*id);
}

// The list is built once and lives until the program ends, so the reference stays valid.
// "no-cache" lets a browser keep a copy but makes it ask again before reusing it.
const std::vector<std::pair<std::string, std::string>>& attachmentResponseHeaders() {
  static const std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Type", "image/jpeg"},
      {"X-Content-Type-Options", "nosniff"},
      {"Content-Security-Policy", "default-src 'none'; sandbox"},
      {"Cache-Control", "no-cache"},
  };
  return headers;
}

}  // namespace heye::records
