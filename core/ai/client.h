// The chat-completion client: every exchange with the AI provider is one streamed POST made here.
//
// chatComplete loads the AI settings anew for each call, POSTs {model, messages, tools?, stream: true,
// temperature: 0.4} (members in that order) to the base URL without one trailing "/" plus
// "/chat/completions" with a bearer key, reads the streamed answer (see stream.h) and hands each text piece
// to onDelta as it arrives. There are no retries. Every failure is an AiError whose kind picks the text the
// user sees; the key never appears in an error, a log or a result.
//
// The whole exchange, streaming included, is bounded by timeoutMs. A raised stop signal ends the transfer
// within a few tens of milliseconds, also while no byte arrives; a signal raised before the call means no
// request is made. Proxies come from the environment as libcurl reads them (http_proxy, https_proxy,
// no_proxy, …); only http and https addresses are used.
//
// Calls are independent and may run on several threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai/settings.h"
#include "core/ai/stream.h"
#include "core/common/error.h"
#include "core/common/json.h"

namespace heye::ai {

// The caller's stop request, raised from any thread (cancelRequest, Ctrl-C, a closed panel).
using StopSignal = std::shared_ptr<std::atomic<bool>>;

// A failed exchange. what() is the technical detail (the first 300 characters of an error response's
// body, "missing key", "empty body", or the transport's own text); kind(), friendly() and status() say
// what the user is told. Kinds: "no-key", "auth", "quota", "rate-limit", "server", "bad-request",
// "timeout", "aborted", "network", "local-only".
class AiError : public Error {
 public:
  AiError(const std::string& kind, const std::string& message, int status = 0);
};

// The user-facing text of a kind ("network"'s text for a kind it does not know).
std::string friendlyText(std::string_view kind);
// The kind an HTTP status outside 2xx stands for.
std::string kindOfStatus(int status);

struct ChatOptions {
  Json messages = Json::array();  // chat messages, sent as they are
  Json tools = Json::array();     // left out of the request when empty
  std::function<void(const std::string& text)> onDelta;
  StopSignal signal;
  int64_t timeoutMs = 60000;
  bool useReasoner = false;  // the settings' reasonerModel instead of model
  // Settings to use instead of the stored ones (the connection test of values not saved yet).
  std::optional<AiSettings> settings;
};

struct ChatResult {
  std::string content;  // the whole answer text; empty when the model only called tools
  std::vector<ToolCall> toolCalls;
};

// Throws AiError before any network activity: "no-key" when no key is configured for an address outside
// this machine (a local server needs none, and gets no Authorization header then), "local-only" when
// "只用本机模型" is on and the address is elsewhere. With "只用本机模型" no proxy is used either, so not a
// packet leaves for another host.
ChatResult chatComplete(const ChatOptions& options);

// The endpoint for a base URL: one trailing "/" removed, then "/chat/completions".
std::string completionsUrl(std::string_view baseUrl);

struct ConnectionCheck {
  bool ok = false;
  std::string message;  // "连通正常，模型回复：" + the first 20 characters, or the failure's friendly text
};
// One short question to the chat model within 25 s, with `settings` when given (what the sheet shows,
// saved or not), else the stored ones. Never throws.
ConnectionCheck testConnection(StopSignal signal = nullptr, std::optional<AiSettings> settings = {});

// The text to show for a failure: an AiError's friendly text, "出了点问题，稍后再试。" for anything else.
std::string friendlyError(const std::exception& failure);
std::string friendlyError(const std::exception_ptr& failure);

}  // namespace heye::ai
