/*
 * Turns batch JSON into a sealed file and back. To open a file, a caller reads its salt with
 * readBatchFileInfo, gets the matching key from folderKey and passes both file and key to
 * openBatch. sealBatch goes the other way: it compresses, pads and encrypts under a key made for
 * that one file. Folder keys sit in a small map shared by all threads under keysMutex, so a
 * repeated request skips the slow derivation; sealing and opening touch no shared state.
 */
#include "core/sync/batch_file.h"

#include <zstd.h>

#include <atomic>
#include <map>
#include <mutex>

#include "core/common/json.h"
#include "core/crypto/crypto.h"
#include "core/sync/channels.h"
#include "core/sync/snapshot.h"

namespace heye::sync {
namespace {

constexpr size_t kSaltSize = 16;
constexpr size_t kCheckSize = 8;
constexpr int64_t kMinFile = 4096;
// A batch holds at most a few thousand rows; a frame announcing more than this is no batch of ours.
constexpr uint64_t kMaxPlain = uint64_t{1} << 30;
constexpr int kZstdLevel = 3;

// Guards `keys`; held for lookups and updates, never across a derivation.
std::mutex keysMutex;
std::map<std::string, FolderKey> keys;  // by SHA-256 of password and salt
std::atomic<int64_t> derivations{0};

SyncError damaged(const std::string& why) {
  return SyncError("damaged", why, "有一批改动已损坏，跳过了它");
}

// The label differs from fileKey's, so the check written in clear in the header is never the
// output that serves as a file's key.
std::string checkOf(const std::string& key) {
  return crypto::base64Encode(crypto::hmacSha256(key, "heye change check").substr(0, kCheckSize));
}

std::string fileKey(const FolderKey& folder, std::string_view fileSalt) {
  return crypto::hmacSha256(folder.key, "heye change file " + std::string(fileSalt));
}

// Big-endian, highest byte first: 300 becomes 00 00 01 2c.
void putLength(std::string& out, uint32_t n) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xff);
}

std::string header(const FolderKey& key, const std::string& iv, const std::string& fileSalt,
                   const std::string& name) {
  const Json h{{"v", kBatchFileVersion},
               {"kdf", "argon2id"},
               {"alg", "AES-256-GCM"},
               {"salt", crypto::base64Encode(key.salt)},
               {"t", kSnapshotPasses},
               {"m", kSnapshotMemoryKiB},
               {"p", kSnapshotParallelism},
               {"iv", crypto::base64Encode(iv)},
               {"fs", crypto::base64Encode(fileSalt)},
               {"kc", key.check},
               {"bind", "change:" + name}};
  return h.dump();
}

// A missing or non-string field reads as empty, so openBatch and readBatchFileInfo reject it
// through their size and equality checks instead of a JSON exception.
std::string text(const Json& h, const char* key) {
  auto it = h.find(key);
  return it != h.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

FolderKey folderKey(const std::string& password, const std::string& salt) {
  // The NUL between the two parts keeps a password's last characters from being read as the start
  // of a salt.
  const std::string id = crypto::sha256(password + '\0' + salt);
  {
    std::lock_guard lock(keysMutex);
    auto it = keys.find(id);
    if (it != keys.end()) return it->second;
  }
  // Derived outside the lock: 64 MiB and a good part of a second, which other folders need not wait for.
  if (password.find_first_not_of(" \t\r\n") == std::string::npos) throw Error("需要同步密码");
  // Two threads that miss together both derive; the results are equal, so the later store changes
  // nothing.
  FolderKey key;
  key.salt = salt;
  key.key = deriveSealingKey(password, salt);
  key.check = checkOf(key.key);
  ++derivations;
  std::lock_guard lock(keysMutex);
  // A full map is emptied whole, not trimmed. Callers hold their own copies, so a key already
  // handed out keeps working.
  if (keys.size() >= 8) {
    for (auto& [_, k] : keys) crypto::wipe(k.key);
    keys.clear();
  }
  keys[id] = key;
  return key;
}

void forgetFolderKeys() {
  std::lock_guard lock(keysMutex);
  for (auto& [_, k] : keys) crypto::wipe(k.key);
  keys.clear();
}

int64_t folderKeyDerivations() {
  return derivations.load();
}

std::string newFolderSalt() {
  return crypto::randomBytes(kSaltSize);
}

int64_t paddedFileSize(int64_t bytes) {
  if (bytes <= kMinFile) return kMinFile;
  int64_t power = 1;
  while (power * 2 <= bytes) power *= 2;
  // For 5000 bytes, power is 4096 and step 512, giving 5120. Above kMinFile the power is at least
  // 4096, so step is never zero.
  const int64_t step = power / 8;
  return (bytes + step - 1) / step * step;
}

// Versions other than ours are still reported, with v as 0 when it is absent or not an integer;
// the caller has to look at it.
std::optional<BatchFileInfo> readBatchFileInfo(std::string_view file) {
  try {
    const SnapshotParts parts = splitSnapshotFile(file);
    if (!parts.header.is_object()) return std::nullopt;
    BatchFileInfo info;
    auto v = parts.header.find("v");
    info.v = v != parts.header.end() && v->is_number_integer() ? v->get<int64_t>() : 0;
    const auto salt = crypto::base64Decode(text(parts.header, "salt"));
    if (!salt || salt->size() != kSaltSize) return std::nullopt;
    info.salt = *salt;
    info.check = text(parts.header, "kc");
    return info;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string sealBatch(std::string_view json, const FolderKey& key, const std::string& name) {
  std::string frame(ZSTD_compressBound(json.size()), '\0');
  const size_t n = ZSTD_compress(frame.data(), frame.size(), json.data(), json.size(), kZstdLevel);
  if (ZSTD_isError(n)) throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(n));
  frame.resize(n);

  const std::string iv = crypto::randomBytes(crypto::kGcmIvSize);
  const std::string fileSalt = crypto::randomBytes(kSaltSize);
  const std::string head = header(key, iv, fileSalt, name);
  // 6 is the magic plus the two-byte header length, 4 the frame length inside the plain text. The
  // header is built first because its size counts here.
  const int64_t unpadded = static_cast<int64_t>(6 + head.size() + 4 + frame.size() + crypto::kGcmTagSize);
  std::string plain;
  plain.reserve(static_cast<size_t>(paddedFileSize(unpadded)) - 6 - head.size() - crypto::kGcmTagSize);
  putLength(plain, static_cast<uint32_t>(frame.size()));
  plain += frame;
  // GCM ciphertext is as long as its plain text, so these zeros bring the finished file to exactly
  // the padded size.
  plain.resize(static_cast<size_t>(paddedFileSize(unpadded) - 6 - static_cast<int64_t>(head.size()) -
                                   static_cast<int64_t>(crypto::kGcmTagSize)),
               '\0');
  std::string k = fileKey(key, fileSalt);
  const std::string sealed = crypto::aesGcmSeal(k, iv, plain, head);
  crypto::wipe(k);

  std::string file = "HYE1";
  file += static_cast<char>(head.size() >> 8);
  file += static_cast<char>(head.size() & 0xff);
  file += head;
  file += sealed;
  return file;
}

std::string openBatch(std::string_view file, const FolderKey& key, const std::string& name) {
  SnapshotParts parts;
  try {
    parts = splitSnapshotFile(file);
  } catch (const std::exception& e) {
    throw damaged(e.what());
  }
  if (!parts.header.is_object()) throw damaged("header is not an object");
  const Json& h = parts.header;
  auto v = h.find("v");
  // Tested before any other field, since a later format may have changed them. Comparing as double
  // also catches 3.5 or a number too large for int64.
  if (v != h.end() && v->is_number() && v->get<double>() > static_cast<double>(kBatchFileVersion))
    throw SyncError("newer", "batch file version " + v->dump(), "请更新禾页");
  if (v == h.end() || !v->is_number_integer() || v->get<int64_t>() != kBatchFileVersion)
    throw damaged("not a batch file");
  const auto salt = crypto::base64Decode(text(h, "salt"));
  const auto iv = crypto::base64Decode(text(h, "iv"));
  const auto fileSalt = crypto::base64Decode(text(h, "fs"));
  // A salt mismatch is a caller's mistake, not damage, hence a different exception type.
  if (!salt || *salt != key.salt) throw std::invalid_argument("openBatch: the key is not the file's");
  if (text(h, "kc") != key.check)
    throw SyncError("wrongPassword", "sealed under another password", "同步密码不对");
  if (!iv || iv->size() != crypto::kGcmIvSize || !fileSalt || fileSalt->size() != kSaltSize)
    throw damaged("header without iv or fs");
  std::string k = fileKey(key, *fileSalt);
  // Authenticates the header bytes as they arrived; dumping the parsed JSON again could yield
  // different text.
  auto plain = crypto::aesGcmOpen(k, *iv, parts.body, parts.headerText);
  crypto::wipe(k);
  if (!plain) throw damaged("does not authenticate");
  // The header has authenticated by now, so a mismatch means the file was sealed for another name,
  // not that bind was altered.
  if (text(h, "bind") != "change:" + name) throw damaged("sealed for another name");
  if (plain->size() < 4) throw damaged("no frame");
  // Through unsigned char, because a signed char of 0x90 would extend its sign over the higher
  // bytes.
  const uint32_t length = static_cast<uint32_t>(static_cast<unsigned char>((*plain)[0])) << 24 |
                          static_cast<uint32_t>(static_cast<unsigned char>((*plain)[1])) << 16 |
                          static_cast<uint32_t>(static_cast<unsigned char>((*plain)[2])) << 8 |
                          static_cast<unsigned char>((*plain)[3]);
  if (length > plain->size() - 4) throw damaged("frame longer than the file");
  const char* frame = plain->data() + 4;
  // Only `length` bytes are passed, leaving out the zero padding, which zstd would reject as
  // trailing data. The announced size is checked before it decides the allocation below.
  const unsigned long long size = ZSTD_getFrameContentSize(frame, length);
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > kMaxPlain)
    throw damaged("not a zstd frame of a known size");
  std::string json(static_cast<size_t>(size), '\0');
  const size_t n = ZSTD_decompress(json.data(), json.size(), frame, length);
  if (ZSTD_isError(n) || n != size) throw damaged("zstd frame does not decompress");
  return json;
}

}  // namespace heye::sync
