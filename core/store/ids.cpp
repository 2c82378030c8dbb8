/*
 * Makes random row ids and checks id texts by their form alone; whatever newId builds passes both
 * the strict isUuidV4 and the looser isPlainId.
 */
#include "core/store/ids.h"

#include <openssl/rand.h>

#include <random>
#include <stdexcept>

namespace heye::store {

std::string newId() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // No secure source: the ordinary generator, one byte at a time.
    static thread_local std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& b : bytes) b = static_cast<unsigned char>(byte(engine));
  }
  bytes[6] = (bytes[6] & 0x0F) | 0x40;
  // Keeps six random bits under the variant bits 10: 0xFF becomes 0xBF, so the character at index
  // 19 is 8, 9, a or b.
  bytes[8] = (bytes[8] & 0x3F) | 0x80;
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Dashes before these bytes land at text indexes 8, 13, 18 and 23, where isUuidV4 expects
    // them.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 15];
  }
  return out;
}

bool isUuidV4(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < 36; ++i) {
    const char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return text[14] == '4' && (text[19] == '8' || text[19] == '9' || text[19] == 'a' || text[19] == 'b');
}

bool isPlainId(std::string_view text) {
  // rebuildImage repeats this rule in SQL, so the 128 limit and the character set must change in
  // both places.
  if (text.empty() || text.size() > 128) return false;
  for (const char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

}  // namespace heye::store
