// The one JSON type of the core. Ordered, because several stored and wire formats fix their member order.
#pragma once

#include <nlohmann/json.hpp>

namespace heye {
using Json = nlohmann::ordered_json;
}  // namespace heye
