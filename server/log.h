// Structured log lines of heye-sync-server: one compact JSON object per line on stderr,
//   {"ts":"2025-01-05T01:03:07.123Z","level":"info","event":"request",…fields}
// Lines are written whole, from any thread. Callers never pass passwords, tokens, e-mail addresses or file
// contents; accounts appear by their number.
#pragma once

#include <string_view>

#include "core/common/json.h"

namespace heye::server::log {

void info(std::string_view event, const Json& fields = Json::object());
void warn(std::string_view event, const Json& fields = Json::object());
void error(std::string_view event, const Json& fields = Json::object());

}  // namespace heye::server::log
