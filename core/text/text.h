// Text rules shared by every subsystem. Lengths, caps and cuts count UTF-16 code units, as the interface
// does, so a cut made here and one made on screen agree. Input is UTF-8; invalid bytes count as one unit
// each and are never split further.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace heye::text {

// Number of UTF-16 code units of the text (a character beyond U+FFFF counts 2).
size_t utf16Length(std::string_view utf8);

// The longest prefix of at most `units` UTF-16 code units. A character that would be split in half (a
// surrogate pair straddling the limit) is left out whole.
std::string utf16Cut(std::string_view utf8, size_t units);

// True for the characters that JavaScript's \s matches (ASCII white space, U+00A0, U+1680, U+2000–U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000, U+FEFF).
bool isSpace(char32_t c);

// Collapses every run of white space into one blank and trims both ends.
std::string collapseSpace(std::string_view utf8);
// Trims white space (as isSpace) at both ends.
std::string trim(std::string_view utf8);
// Characters other than white space (counting a character beyond U+FFFF as 2, like the interface).
size_t countNonSpace(std::string_view utf8);

// Empty for empty input; otherwise collapseSpace, and when longer than `limit` units the first `limit`
// units followed by "…".
std::string snippet(std::string_view utf8, size_t limit = 60);

// Decodes one code point at `pos` (advancing it); invalid bytes decode as U+FFFD and advance by one.
char32_t decodeUtf8(std::string_view utf8, size_t& pos);
void appendUtf8(std::string& out, char32_t c);

}  // namespace heye::text
