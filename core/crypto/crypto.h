// The cryptographic services of the core: secure random bytes, SHA-256, AES-256-GCM, Argon2id and Base64.
//
// Byte strings are std::string (any byte values). These are thin, checked wrappers over OpenSSL's libcrypto
// and libargon2; everything above them (sealed secrets, snapshot files) is built from these few calls, and
// this is the only Base64 of the core.
//
// Failures of the platform (no random source, out of memory) throw std::runtime_error with an English
// technical message that never contains key or plain-text bytes. A failed authentication is not an
// exception: aesGcmOpen answers nullopt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace heye::crypto {

inline constexpr size_t kAesKeySize = 32;
inline constexpr size_t kGcmIvSize = 12;
inline constexpr size_t kGcmTagSize = 16;

// `count` bytes from the operating system's cryptographically secure source.
std::string randomBytes(size_t count);

// The 32-byte SHA-256 digest, and the same as 64 lower-case hexadecimal digits.
std::string sha256(std::string_view data);
std::string sha256Hex(std::string_view data);
std::string toHex(std::string_view bytes);  // lower case

// SHA-256 over data that arrives in pieces (an upload streamed to disk).
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(std::string_view data);
  // The digest of everything given so far, as 64 lower-case hexadecimal digits. Call once.
  std::string finishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// AES-256-GCM with a 128-bit tag. `key` must be 32 bytes and `iv` non-empty (12 bytes is the norm);
// anything else throws std::invalid_argument. Sealing answers the ciphertext (same length as `plain`)
// followed by the tag. Opening takes that form back and answers the plain bytes, or nullopt when the input
// is shorter than a tag or the tag does not check (wrong key, wrong IV, any changed byte).
std::string aesGcmSeal(std::string_view key, std::string_view iv, std::string_view plain,
                       std::string_view associated = {});
std::optional<std::string> aesGcmOpen(std::string_view key, std::string_view iv, std::string_view sealed,
                                      std::string_view associated = {});

// Argon2id, version 0x13, with no secret value and no associated data. Throws std::invalid_argument when
// libargon2 refuses the parameters (salt shorter than 8 bytes, memory below 8 × parallelism KiB, …).
std::string argon2id(std::string_view password, std::string_view salt, uint32_t passes, uint32_t memoryKiB,
                     uint32_t parallelism, size_t outputSize);

// HMAC-SHA-256 of `data` under `key` (32 bytes): keys drawn from one derived key, one per purpose or file.
std::string hmacSha256(std::string_view key, std::string_view data);

// Standard Base64 (RFC 4648 alphabet, "=" padding).
std::string base64Encode(std::string_view bytes);
// Strict decoding: the length is a multiple of four, only the alphabet appears, "=" only as the final one
// or two characters, and the unused bits of the last group are zero. Anything else answers nullopt.
std::optional<std::string> base64Decode(std::string_view text);

// Overwrites the bytes of a string that held key material.
void wipe(std::string& secret);

}  // namespace heye::crypto
