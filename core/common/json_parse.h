// Reading JSON text that came from outside the process (bridge arguments, stored settings, file headers).
//
// The library's own parser builds ordered objects by searching every earlier member before adding one,
// which is quadratic in the member count, and the values it builds are later copied and printed
// recursively, so a value nested tens of thousands deep ends the process. parseJsonText builds the same
// ordered value in linear time (a repeated key keeps its first place and takes the last value, as the
// library does) and refuses nesting beyond `maxDepth` before going that deep.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string_view>

#include "core/common/json.h"

namespace heye {

// Deeper than any value the system exchanges; shallow enough that printing or copying one is safe on
// any thread's stack.
inline constexpr size_t kMaxJsonDepth = 256;

// Malformed or too deeply nested text; what() says which ("not valid JSON", "nested deeper than N
// levels"), in English, for logs and error objects.
class JsonTextError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The value of `text` (which must hold exactly one JSON value). Throws JsonTextError.
Json parseJsonText(std::string_view text, size_t maxDepth = kMaxJsonDepth);

}  // namespace heye
