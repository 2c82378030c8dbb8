// The `meta` table (local settings of this installation) and the installation's device id.
// Each call opens the shared Database port first; database errors reach the caller.
#pragma once

#include <optional>
#include <string>

#include "core/common/json.h"

namespace heye::store {

std::optional<std::string> getMeta(const std::string& key);
void setMeta(const std::string& key, const std::string& value);
// The stored text parsed as JSON; `fallback` when missing, empty or not JSON. Never throws on bad text.
Json getJson(const std::string& key, const Json& fallback);
void setJson(const std::string& key, const Json& value);

// The device id of this launch: read from meta `device_id` (made with newId and stored when missing or
// empty) on first call, then remembered for the launch.
std::string getDeviceId();

}  // namespace heye::store
