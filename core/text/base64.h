// Base64 (RFC 4648, standard alphabet) for bytes that travel inside JSON.
#pragma once

#include <string>
#include <string_view>

namespace heye::text {

// With "=" padding.
std::string base64Encode(std::string_view bytes);

// Accepts the text with or without padding; line breaks and spaces between groups are skipped. Any other
// character outside the alphabet, or a length that no encoding can have, throws std::invalid_argument.
std::string base64Decode(std::string_view text);

}  // namespace heye::text
