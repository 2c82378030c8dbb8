// What the two sync channels share: sending a request with failures turned into SyncErrors, the checked
// server address, and the id rule. Internal to core/sync.
#pragma once

#include <string>
#include <string_view>

#include "core/sync/channels.h"
#include "core/sync/http.h"

namespace heye::sync::detail {

// The most of a downloaded snapshot or attachment file kept in memory: an answer beyond it is no file this
// program stored.
inline constexpr uint64_t kMaxSnapshotAnswerBytes = uint64_t{4} << 30;
inline constexpr uint64_t kMaxAttachmentAnswerBytes = uint64_t{256} << 20;

// Sends a request. A stop becomes kind "aborted", a transport failure kind "network", an answer over the
// request's limit kind "server"; every status is handed back.
HttpResponse exchange(const HttpRequest& request);

// The address as typed, without blanks around it or "/" at its end. Throws SyncError config with
// `friendly` unless it is http(s) with a host and holds no blank or control character.
std::string checkedBase(const std::string& address, const char* friendly);

// 1–128 letters, digits and "-": what may go into a path unescaped.
bool isChannelId(std::string_view id);

// True when the official server's answer to the upload of `id` confirms it stored `size` bytes under it
// ({id, size, …} with 200 or 201).
bool confirmsUpload(const HttpResponse& answer, const std::string& id, size_t size);

// A test's outcome from the failure that ended it.
ChannelTest failedTest(const std::exception_ptr& failure);

}  // namespace heye::sync::detail
