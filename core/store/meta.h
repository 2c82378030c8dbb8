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

// The device id of this launch. It is settled while the Database port opens (deviceIdOf), before any
// caller can hold the port, so asking for it takes no lock and never waits on a write under way.
std::string getDeviceId();

class DatabasePort;
// Reads meta `device_id`; when it is missing or empty, makes one with newId and stores it. Run by the
// opening of the port, on the connection being opened.
std::string deviceIdOf(DatabasePort& db);

}  // namespace heye::store
