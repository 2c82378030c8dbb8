/*
 * Seals bytes under a password into one self-describing file and opens such files again. Sealing
 * draws a salt and an IV, derives the key, writes both into a JSON header and appends the
 * ciphertext with its tag. Opening goes the other way: the header is split off first, because the
 * key cannot be derived without its salt. The readers share one parser, and key derivation for
 * sealing and opening passes through one function, where a process-wide replacement can step in.
 */
#include "core/sync/snapshot.h"

#include <limits>
#include <mutex>

#include "core/common/error.h"
#include "core/crypto/crypto.h"
#include "core/text/text.h"

namespace heye::sync {
namespace {

constexpr std::string_view kMagic = "HYE1";
constexpr size_t kPrefix = 6;  // magic + header length
constexpr size_t kSaltSize = 16;
constexpr const char* kNeedPassword = "需要同步密码";
constexpr const char* kNotSnapshot = "不是 HYE1 快照文件";
constexpr const char* kCannotOpen = "同步密码不对，或快照已损坏";

// Guards testDeriver, which is shared by the whole process.
std::mutex deriverMutex;
SnapshotKeyDeriver testDeriver;

std::string deriveKey(std::string_view password, std::string_view salt) {
  SnapshotKeyDeriver deriver;
  {
    // Only the copy is made under the lock. The derivation runs outside it, so a slow one holds up
    // no other thread, and a deriver replaced meanwhile stays alive in the copy.
    std::lock_guard lock(deriverMutex);
    deriver = testDeriver;
  }
  return deriver ? deriver(password, salt) : deriveSnapshotKey(password, salt);
}

std::string textOr(const Json& object, const char* name, std::string fallback) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// The parser stores non-negative numbers as unsigned, so 9223372036854775808 would wrap to a
// negative value if read directly; it gives the fallback instead. So do fractions such as 3.0 and
// numbers written as strings.
int64_t integerOr(const Json& object, const char* name, int64_t fallback) {
  auto it = object.find(name);
  if (it == object.end()) return fallback;
  if (it->is_number_unsigned())
    return it->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? it->get<int64_t>()
               : fallback;
  return it->is_number_integer() ? it->get<int64_t>() : fallback;
}

// Both views point into the file passed to parse, so that buffer must outlive this struct.
struct Parsed {
  Json header;                  // whatever the header text parsed to
  std::string_view headerText;  // its bytes as they stand in the file (the associated data of v2)
  std::string_view body;        // ciphertext and tag
};

// Magic and header. Throws kNotSnapshot for a wrong magic and the parser's message for a header that does
// not parse; a header announced longer than the file is read as far as the file goes (and so is cut).
Parsed parse(std::string_view file) {
  if (file.size() < kMagic.size() || file.substr(0, kMagic.size()) != kMagic) throw Error(kNotSnapshot);
  size_t length = 0;
  // The casts to unsigned char matter: where char is signed, a byte of 0x80 or more would turn
  // negative and spoil the sum. Bytes 0x01 0x2c give 256 + 44 = 300.
  if (file.size() >= kPrefix)
    length = size_t{static_cast<unsigned char>(file[4])} << 8 | static_cast<unsigned char>(file[5]);
  const std::string_view rest = file.size() > kPrefix ? file.substr(kPrefix) : std::string_view();
  const std::string_view text = rest.substr(0, std::min(length, rest.size()));
  Parsed out;
  try {
    out.header = Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    // Rethrown as Error, the one type readSnapshotHeader catches.
    throw Error(e.what());
  }
  out.headerText = text;
  out.body = rest.substr(text.size());
  return out;
}

// A missing salt or iv becomes empty text, which decryptSnapshot later refuses by its decoded
// size.
SnapshotHeader headerFrom(const Json& j) {
  SnapshotHeader h;
  h.v = integerOr(j, "v", h.v);
  h.kdf = textOr(j, "kdf", h.kdf);
  h.alg = textOr(j, "alg", h.alg);
  h.salt = textOr(j, "salt", "");
  h.t = integerOr(j, "t", h.t);
  h.m = integerOr(j, "m", h.m);
  h.p = integerOr(j, "p", h.p);
  h.iv = textOr(j, "iv", "");
  h.name = textOr(j, "name", "");
  h.size = integerOr(j, "size", 0);
  h.sha256 = textOr(j, "sha256", "");
  h.bind = textOr(j, "bind", "");
  return h;
}

}  // namespace

Json SnapshotHeader::toJson() const {
  Json j{{"v", v}, {"kdf", kdf}, {"alg", alg},   {"salt", salt}, {"t", t},          {"m", m},
         {"p", p}, {"iv", iv},   {"name", name}, {"size", size}, {"sha256", sha256}};
  if (!bind.empty()) j["bind"] = bind;
  return j;
}

std::string deriveSnapshotKey(std::string_view password, std::string_view salt) {
  // libargon2 would accept an empty password; an empty password must never open a file.
  if (password.empty()) throw Error(kNeedPassword);
  return crypto::argon2id(password, salt, kSnapshotPasses, kSnapshotMemoryKiB, kSnapshotParallelism,
                          crypto::kAesKeySize);
}

void setSnapshotKeyDeriverForTesting(SnapshotKeyDeriver deriver) {
  std::lock_guard lock(deriverMutex);
  testDeriver = std::move(deriver);
}

std::string encryptSnapshot(std::string_view plain, std::string_view password, std::string_view name,
                            std::string_view place) {
  // Trimming serves this test only; the key is derived from the password with its blanks kept.
  if (text::trim(password).empty()) throw Error(kNeedPassword);
  // A fresh salt gives every file its own key, even under the same password.
  const std::string salt = crypto::randomBytes(kSaltSize);
  const std::string iv = crypto::randomBytes(crypto::kGcmIvSize);
  std::string key = deriveKey(password, salt);
  SnapshotHeader header;
  header.salt = crypto::base64Encode(salt);
  header.iv = crypto::base64Encode(iv);
  header.name = std::string(name);
  header.size = static_cast<int64_t>(plain.size());
  header.sha256 = crypto::sha256Hex(plain);
  if (!place.empty()) {
    header.v = 2;
    header.bind = std::string(place);
  }
  // Serialized once: these exact bytes are both authenticated and written, since a second
  // rendering that differed at all would make a bound file impossible to open. The replace handler
  // turns invalid UTF-8 in the name into a substitute character instead of throwing.
  const std::string headerText = header.toJson().dump(-1, ' ', false, Json::error_handler_t::replace);
  // The length field has two bytes, so 65535 is the longest header it can announce.
  if (headerText.size() > 0xffff) {
    crypto::wipe(key);
    throw Error("快照说明太长");
  }
  const std::string sealed =
      crypto::aesGcmSeal(key, iv, plain, place.empty() ? std::string_view() : headerText);
  crypto::wipe(key);

  std::string file;
  file.reserve(kPrefix + headerText.size() + sealed.size());
  file += kMagic;
  file += static_cast<char>(headerText.size() >> 8);
  file += static_cast<char>(headerText.size() & 0xff);
  file += headerText;
  file += sealed;
  return file;
}

DecryptedSnapshot decryptSnapshot(std::string_view file, std::string_view password, std::string_view place) {
  const Parsed parsed = parse(file);
  if (!parsed.header.is_object()) throw Error(kCannotOpen);
  DecryptedSnapshot out;
  out.header = headerFrom(parsed.header);
  const auto salt = crypto::base64Decode(out.header.salt);
  const auto iv = crypto::base64Decode(out.header.iv);
  // This comes after parsing, so a file with the wrong magic is reported as such even without a
  // password. deriveSnapshotKey has its own check, but a replacement deriver bypasses it.
  if (password.empty()) throw Error(kNeedPassword);
  if (!salt || salt->size() != kSaltSize || !iv || iv->size() != crypto::kGcmIvSize ||
      parsed.body.size() < crypto::kGcmTagSize)
    throw Error(kCannotOpen);
  // A header that names a place is opened as a bound one; removing "bind" from a bound file leaves it
  // without its associated data, so the tag no longer checks.
  const bool bound = !out.header.bind.empty();
  std::string key = deriveKey(password, *salt);
  // The header goes in as the bytes found in the file, not rendered again from the parsed fields.
  auto plain = crypto::aesGcmOpen(key, *iv, parsed.body, bound ? parsed.headerText : std::string_view());
  crypto::wipe(key);
  if (!plain) throw Error(kCannotOpen);
  // Compared only once the tag has checked, when "bind" is known to be what was sealed; this error
  // therefore also means that the password was right.
  if (bound && !place.empty() && out.header.bind != place) throw Error(kWrongPlace);
  out.data = std::move(*plain);
  // An unbound file with a matching hash is verified when no place was asked for, and not verified
  // when one was.
  out.verified = crypto::sha256Hex(out.data) == out.header.sha256 && (bound || place.empty());
  return out;
}

std::string deriveSealingKey(std::string_view password, std::string_view salt) {
  return deriveKey(password, salt);
}

SnapshotParts splitSnapshotFile(std::string_view file) {
  Parsed parsed = parse(file);
  // Moving the header leaves headerText valid, as it views the caller's file and not the JSON. The
  // caller must keep that file alive while using the parts.
  return SnapshotParts{std::move(parsed.header), parsed.headerText, parsed.body};
}

// No tag is checked here, so the fields are only what the file states about itself until
// decryptSnapshot has opened it.
std::optional<SnapshotHeader> readSnapshotHeader(std::string_view file) {
  try {
    const Parsed parsed = parse(file);
    if (!parsed.header.is_object()) return std::nullopt;
    return headerFrom(parsed.header);
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace heye::sync
