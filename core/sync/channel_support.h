// What the two sync channels share: sending a request with failures turned into SyncErrors, the checked
// server address, and the id rule. Internal to core/sync.
#pragma once

#include <string>
#include <string_view>

#include "core/sync/channels.h"
#include "core/sync/http.h"

namespace heye::sync::detail {

// Sends a request. A stop becomes kind "aborted", a transport failure kind "network"; every status is
// handed back.
HttpResponse exchange(const HttpRequest& request);

// The address as typed, without blanks around it or "/" at its end. Throws SyncError config with
// `friendly` unless it is http(s) with a host and holds no blank or control character.
std::string checkedBase(const std::string& address, const char* friendly);

// 1–128 letters, digits and "-": what may go into a path unescaped.
bool isChannelId(std::string_view id);

// A test's outcome from the failure that ended it.
ChannelTest failedTest(const std::exception_ptr& failure);

}  // namespace heye::sync::detail
