/*
 * Walks UTF-8 text one code point at a time and measures, cuts and trims it in UTF-16 units. The
 * measuring and trimming functions all step through decodeUtf8, which moves the position forward
 * on each call, so their loops end even on malformed input. Where text is kept, the original bytes
 * are copied rather than re-encoded, so invalid bytes pass through unchanged.
 */
#include "core/text/text.h"

namespace heye::text {

// The position must be below the size, as the first byte is read unchecked.
char32_t decodeUtf8(std::string_view s, size_t& pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int extra;
  char32_t c;
  // Smallest value that needs this many bytes. It rejects overlong forms: C0 80 decodes to 0,
  // which is below 0x80.
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, c = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  if (pos + extra >= s.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (int i = 1; i <= extra; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += extra + 1;
  return c;
}

// Does no checking: the caller must pass a valid code point that is not a surrogate, as decodeUtf8
// returns. U+20AC becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

size_t utf16Length(std::string_view s) {
  size_t units = 0;
  for (size_t pos = 0; pos < s.size();) units += decodeUtf8(s, pos) > 0xFFFF ? 2 : 1;
  return units;
}

std::string utf16Cut(std::string_view s, size_t limit) {
  size_t units = 0, pos = 0;
  while (pos < s.size()) {
    size_t next = pos;
    const size_t width = decodeUtf8(s, next) > 0xFFFF ? 2 : 1;
    // Stops before a character that does not fit whole: with a limit of 1, a leading emoji of
    // width 2 gives an empty string.
    if (units + width > limit) break;
    units += width;
    pos = next;
  }
  return std::string(s.substr(0, pos));
}

bool isSpace(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string collapseSpace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pendingSpace = false;
  for (size_t pos = 0; pos < s.size();) {
    const size_t start = pos;
    const char32_t c = decodeUtf8(s, pos);
    if (isSpace(c)) {
      // A space is only noted here and written before the next visible character, so leading and
      // trailing runs leave nothing.
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out.append(s.substr(start, pos - start));
  }
  return out;
}

std::string trim(std::string_view s) {
  size_t begin = 0, end = 0;
  bool seen = false;
  for (size_t pos = 0; pos < s.size();) {
    const size_t start = pos;
    if (!isSpace(decodeUtf8(s, pos))) {
      if (!seen) begin = start;
      seen = true;
      // Moves past each visible character, so it finally rests after the last one.
      end = pos;
    }
  }
  return seen ? std::string(s.substr(begin, end - begin)) : std::string();
}

size_t countNonSpace(std::string_view s) {
  size_t units = 0;
  for (size_t pos = 0; pos < s.size();) {
    const char32_t c = decodeUtf8(s, pos);
    if (!isSpace(c)) units += c > 0xFFFF ? 2 : 1;
  }
  return units;
}

std::string snippet(std::string_view s, size_t limit) {
  if (s.empty()) return {};
  std::string collapsed = collapseSpace(s);
  // Measured after collapsing, so white space alone never causes a cut. The ellipsis comes on top
  // of the limit: a cut at 60 can give 61 units.
  if (utf16Length(collapsed) <= limit) return collapsed;
  return utf16Cut(collapsed, limit) + "…";
}

}  // namespace heye::text
