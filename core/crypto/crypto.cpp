/*
 * Wraps OpenSSL and Argon2 in functions that take and return byte strings: random bytes, SHA-256,
 * HMAC, AES-256-GCM, password hashing, hex and Base64. Both AES directions share gcmContext for
 * setup and update for feeding data, always associated data first, then the text, then the tag.
 * Failures of the libraries throw, whereas sealed data that does not authenticate and malformed
 * Base64 come back as nullopt, so callers can tell bad input from a broken operation.
 */
#include "core/crypto/crypto.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <climits>
#include <memory>
#include <stdexcept>

namespace heye::crypto {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* bytes(std::string& s) {
  return reinterpret_cast<unsigned char*>(s.data());
}

// EVP calls take int lengths; large inputs go through in pieces well below that bound.
constexpr size_t kChunk = size_t{1} << 30;

// OpenSSL reports success here as exactly 1; 0 and negative results both count as failure.
void check(int ok, const char* what) {
  if (ok != 1) throw std::runtime_error(std::string("AES-256-GCM: ") + what + " failed");
}

// Returns a context ready for update. The unique_ptr frees it even when a later step throws.
CipherCtx gcmContext(bool encrypt, std::string_view key, std::string_view iv) {
  if (key.size() != kAesKeySize) throw std::invalid_argument("AES-256-GCM needs a 32-byte key");
  if (iv.empty() || iv.size() > INT_MAX) throw std::invalid_argument("AES-256-GCM needs a non-empty IV");
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) throw std::runtime_error("AES-256-GCM: out of memory");
  auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  check(init(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr), "init");
  // The IV length must be set after the cipher is chosen and before the IV is given, because GCM
  // otherwise assumes 12 bytes. Hence the two init calls, the second leaving the cipher as it is.
  check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr),
        "IV length");
  check(init(ctx.get(), nullptr, nullptr, bytes(key), bytes(iv)), "key");
  return ctx;
}

// Feeds associated data (out == nullptr) or data through the cipher in pieces.
void update(EVP_CIPHER_CTX* ctx, bool encrypt, std::string_view in, unsigned char* out) {
  auto step = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
  // Empty input makes no call at all, so absent associated data needs no special case.
  for (size_t done = 0; done < in.size();) {
    const size_t n = std::min(kChunk, in.size() - done);
    int written = 0;
    // GCM yields as many bytes as it takes in, so input and output share the offset.
    check(step(ctx, out ? out + done : nullptr, &written, bytes(in) + done, static_cast<int>(n)), "update");
    done += n;
  }
}

}  // namespace

std::string randomBytes(size_t count) {
  std::string out(count, '\0');
  for (size_t done = 0; done < count;) {
    const size_t n = std::min(kChunk, count - done);
    // The length parameter is an int, hence the pieces of at most kChunk bytes.
    if (RAND_bytes(bytes(out) + done, static_cast<int>(n)) != 1)
      throw std::runtime_error("the secure random source failed");
    done += n;
  }
  return out;
}

std::string sha256(std::string_view data) {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), bytes(out), &size, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  return out;
}

std::string toHex(std::string_view data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char c : data) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string sha256Hex(std::string_view data) {
  return toHex(sha256(data));
}

struct Sha256Stream::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
  if (!state_->ctx || EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view data) {
  if (EVP_DigestUpdate(state_->ctx.get(), data.data(), data.size()) != 1)
    throw std::runtime_error("SHA-256 failed");
}

// Ends the digest: the object takes no further update or finishHex afterwards.
std::string Sha256Stream::finishHex() {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(state_->ctx.get(), bytes(out), &size) != 1)
    throw std::runtime_error("SHA-256 failed");
  return toHex(out);
}

// The result is the ciphertext followed by the tag, the layout aesGcmOpen expects. An IV must
// never be used twice with the same key, as GCM loses its protection then; the caller has to see
// to that.
std::string aesGcmSeal(std::string_view key, std::string_view iv, std::string_view plain,
                       std::string_view associated) {
  auto ctx = gcmContext(true, key, iv);
  update(ctx.get(), true, associated, nullptr);
  std::string out(plain.size() + kGcmTagSize, '\0');
  update(ctx.get(), true, plain, bytes(out));
  int written = 0;
  // In GCM the final step writes no bytes, so the space behind the ciphertext is still free for
  // the tag.
  check(EVP_EncryptFinal_ex(ctx.get(), bytes(out) + plain.size(), &written), "final");
  check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, bytes(out) + plain.size()), "tag");
  return out;
}

std::optional<std::string> aesGcmOpen(std::string_view key, std::string_view iv, std::string_view sealed,
                                      std::string_view associated) {
  auto ctx = gcmContext(false, key, iv);
  // Input too short to hold a tag is answered like a failed authentication; a key of the wrong
  // size has already thrown above.
  if (sealed.size() < kGcmTagSize) return std::nullopt;
  const std::string_view body = sealed.substr(0, sealed.size() - kGcmTagSize);
  std::string tag(sealed.substr(body.size()));
  update(ctx.get(), false, associated, nullptr);
  std::string out(body.size(), '\0');
  update(ctx.get(), false, body, bytes(out));
  // The expected tag must be in place before the final step, which compares it.
  check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, bytes(tag)), "tag");
  int written = 0;
  // The text is decrypted before its tag is checked, so on a mismatch it is wiped and never
  // reaches the caller.
  if (EVP_DecryptFinal_ex(ctx.get(), bytes(out) + body.size(), &written) != 1) {
    wipe(out);
    return std::nullopt;
  }
  return out;
}

std::string hmacSha256(std::string_view key, std::string_view data) {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  unsigned int size = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), bytes(out), &size) ||
      size != SHA256_DIGEST_LENGTH)
    throw std::runtime_error("HMAC-SHA-256 failed");
  return out;
}

std::string argon2id(std::string_view password, std::string_view salt, uint32_t passes, uint32_t memoryKiB,
                     uint32_t parallelism, size_t outputSize) {
  if (password.size() > UINT32_MAX || salt.size() > UINT32_MAX || outputSize > UINT32_MAX)
    throw std::invalid_argument("Argon2id: input too long");
  std::string out(outputSize, '\0');
  const int rc = argon2id_hash_raw(passes, memoryKiB, parallelism, password.data(), password.size(),
                                   salt.data(), salt.size(), out.data(), out.size());
  // Apart from lack of memory, errors are treated as bad parameters, for instance a salt shorter
  // than Argon2 allows.
  if (rc != ARGON2_OK) {
    if (rc == ARGON2_MEMORY_ALLOCATION_ERROR) throw std::runtime_error("Argon2id: out of memory");
    throw std::invalid_argument(std::string("Argon2id: ") + argon2_error_message(rc));
  }
  return out;
}

std::string base64Encode(std::string_view data) {
  static constexpr char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  const auto* in = bytes(data);
  for (size_t i = 0; i < data.size(); i += 3) {
    // Three bytes fill 24 bits, read out as four 6-bit indices; missing bytes count as zero. The
    // single byte "M" (0x4D) gives indices 19 and 16, so "TQ==".
    uint32_t n = uint32_t{in[i]} << 16;
    if (i + 1 < data.size()) n |= uint32_t{in[i + 1]} << 8;
    if (i + 2 < data.size()) n |= in[i + 2];
    out += table[(n >> 18) & 63];
    out += table[(n >> 12) & 63];
    out += i + 1 < data.size() ? table[(n >> 6) & 63] : '=';
    out += i + 2 < data.size() ? table[n & 63] : '=';
  }
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  static const auto values = [] {
    std::array<int8_t, 256> v{};
    v.fill(-1);
    const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(table[i])] = static_cast<int8_t>(i);
    return v;
  }();
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  // The length is a multiple of four and not zero here, so the second-last character exists. An
  // "=" anywhere else fails the table lookup below.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const size_t real = last ? 4 - padding : 4;
    uint32_t n = 0;
    for (size_t j = 0; j < 4; ++j) {
      int v = 0;
      if (j < real) {
        v = values[static_cast<unsigned char>(text[i + j])];
        if (v < 0) return std::nullopt;
      }
      n = n << 6 | static_cast<uint32_t>(v);
    }
    // A group of two real characters yields one byte, three yield two, and four yield three.
    out += static_cast<char>(n >> 16);
    if (real > 2) out += static_cast<char>(n >> 8 & 0xff);
    if (real > 3) out += static_cast<char>(n & 0xff);
    // Bits that no output byte uses must be zero, so every byte string has exactly one encoding.
    if (real == 2 && (n & 0xffff) != 0) return std::nullopt;
    // "TWE=" leaves 0x4D6100 and decodes to "Ma", while "TWF=" leaves 0x4D6140 and is rejected for
    // its low byte 0x40.
    if (real == 3 && (n & 0xff) != 0) return std::nullopt;
  }
  return out;
}

void wipe(std::string& secret) {
  // OPENSSL_cleanse is used because the compiler may drop an ordinary overwrite of memory that is
  // not read again. It must run before clear, which sets the size to zero.
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace heye::crypto
