/*
 * Converts byte strings to Base64 text and back, with one alphabet string serving both directions.
 * The encoder indexes that string by six-bit value; the decoder looks characters up in a 256-entry
 * reverse table built from it at compile time. Both take three bytes and four characters as a
 * group and handle a shorter final group after the main loop.
 */
#include "core/text/base64.h"

#include <array>
#include <stdexcept>

namespace heye::text {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> decodeTable() {
  std::array<int8_t, 256> table{};
  // -1 marks bytes outside the alphabet; zero would not do, as it is the value of "A".
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return table;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += kAlphabet[n >> 6 & 63];
    out += kAlphabet[n & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // The absent low bits stay zero. One left-over byte "M" (77) gives sextets 19 and 16, so
    // "TQ==".
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += kAlphabet[n >> 18 & 63];
    out += kAlphabet[n >> 12 & 63];
    out += rest == 2 ? kAlphabet[n >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

std::string base64Decode(std::string_view text) {
  static constexpr auto table = decodeTable();
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t bits = 0;
  int count = 0;    // sextets in the current group
  int padding = 0;  // "=" seen; nothing but more "=" or spaces may follow
  for (const char c : text) {
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const int v = table[static_cast<unsigned char>(c)];
    if (v < 0 || padding > 0) throw std::invalid_argument("invalid Base64 text");
    bits = bits << 6 | static_cast<uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>(bits >> 16 & 0xFF);
      out += static_cast<char>(bits >> 8 & 0xFF);
      out += static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  // A final group of one sextet cannot encode a byte; padding must complete the group it ends.
  if (count == 1 || (padding > 0 && (count < 2 || count + padding != 4))) throw std::invalid_argument("invalid Base64 text");
  // Two sextets hold 12 bits, the low 4 being filler: "TQ" gives 19 << 6 | 16 = 1232, and 1232 >>
  // 4 is 77, "M". Three hold 18 bits with 2 of filler.
  if (count == 2) {
    out += static_cast<char>(bits >> 4 & 0xFF);
  } else if (count == 3) {
    out += static_cast<char>(bits >> 10 & 0xFF);
    out += static_cast<char>(bits >> 2 & 0xFF);
  }
  return out;
}

}  // namespace heye::text
