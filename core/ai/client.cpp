/*
 * Sends one chat request through libcurl's multi interface and turns its outcome into a ChatResult
 * or an exception. chatComplete checks the settings, fills the Handles and drives the transfer on
 * the calling thread. Within that loop libcurl calls onBytes, which feeds the bytes of a 2xx
 * answer to the stream decoder and keeps the start of any other body as error text, with Exchange
 * holding the state both sides share. testConnection and friendlyError turn failures into text for
 * the user.
 */
#include "core/ai/client.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>

#include "core/ai/settings.h"
#include "core/text/text.h"

namespace heye::ai {
namespace {

using Clock = std::chrono::steady_clock;

// How often a transfer that waits for bytes looks at the stop signal and the timer.
constexpr std::chrono::milliseconds kWakeInterval{20};
// Enough of an error response to show its first 300 characters; the rest is read and dropped.
constexpr size_t kErrorBodyKeep = 64 * 1024;
constexpr size_t kErrorMessageUnits = 300;
constexpr int64_t kConnectionTestTimeoutMs = 25000;

struct KindText {
  const char* kind;
  const char* friendly;
};
// The "network" entry must stay: friendlyText falls back to it by calling itself, and would
// recurse without end if it were gone.
constexpr KindText kKinds[] = {
    {"no-key", "还没配置 DeepSeek Key。配好后这里才会有 AI。"},
    {"local-only", "已开启只用本机模型，这个地址不在本机，没有发出请求。"},
    {"auth", "Key 无效或已被撤销，请到「我的 → AI 设置」重新填写。"},
    {"quota", "账户余额不足，请先充值再试。"},
    {"rate-limit", "请求太频繁，等几十秒再试。"},
    {"server", "DeepSeek 服务暂时异常，稍后再试。"},
    {"bad-request", "请求被拒绝（可能是上下文太长或参数不支持）。"},
    {"timeout", "等了 60 秒没有响应，网络可能不稳。"},
    {"aborted", "已停止生成。"},
    {"network", "连不上 DeepSeek，检查一下网络或代理。"},
};

// Requests may start on several threads at once; call_once makes the others wait until the global
// setup has finished.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A null signal counts as not raised, so callers that never stop a request can leave it out.
bool raised(const StopSignal& signal) {
  return signal && signal->load();
}

// One transfer's state, shared with libcurl's write callback.
struct Exchange {
  CURL* easy = nullptr;
  StreamDecoder decoder;
  // Stays 0 until the first body bytes arrive or, for an answer without a body, until the transfer
  // has ended.
  long status = 0;
  size_t received = 0;
  std::string errorBody;
  std::exception_ptr callbackFailure;  // thrown by onDelta; ends the transfer and is passed on

  explicit Exchange(StreamDecoder::DeltaHandler onDelta) : decoder(std::move(onDelta)) {}
};

bool success(long status) {
  return status >= 200 && status < 300;
}

// Returning any count other than n makes libcurl fail the transfer, so error bytes beyond the kept
// part are still reported as taken.
size_t onBytes(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t n = size * count;
  if (x->status == 0) curl_easy_getinfo(x->easy, CURLINFO_RESPONSE_CODE, &x->status);
  x->received += n;
  if (!success(x->status)) {
    if (x->errorBody.size() < kErrorBodyKeep)
      x->errorBody.append(data, std::min(n, kErrorBodyKeep - x->errorBody.size()));
    return n;
  }
  try {
    x->decoder.feed(std::string_view(data, n));
  } catch (...) {
    // An exception must not unwind through libcurl's C frames, so it is parked here and rethrown
    // by chatComplete once the loop has ended.
    x->callbackFailure = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// The easy and multi handles and the header list of one call, released whatever happens.
struct Handles {
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  curl_slist* headers = nullptr;
  bool added = false;
  // The easy handle has to leave the multi handle before either is cleaned up. The header list
  // goes last because libcurl uses it without copying it.
  ~Handles() {
    if (added) curl_multi_remove_handle(multi, easy);
    if (multi) curl_multi_cleanup(multi);
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
};

std::string requestBody(const ChatOptions& options, const AiSettings& settings) {
  Json body = Json::object();
  body["model"] = options.useReasoner ? settings.reasonerModel : settings.model;
  body["messages"] = options.messages;
  if (options.tools.is_array() && !options.tools.empty()) body["tools"] = options.tools;
  body["stream"] = true;
  body["temperature"] = 0.4;
  // The replace handler swaps invalid UTF-8 for U+FFFD; the default one would throw, and one
  // damaged record in the messages would then block the whole request.
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

AiError::AiError(const std::string& kind, const std::string& message, int status)
    : Error(message, kind, friendlyText(kind), status) {}

std::string friendlyText(std::string_view kind) {
  for (const auto& k : kKinds)
    if (kind == k.kind) return k.friendly;
  return friendlyText("network");
}

// Whatever has no case of its own ends as "bad-request": 400 and 404, but also a 3xx, since
// redirects are not followed.
std::string kindOfStatus(int status) {
  if (status == 401 || status == 403) return "auth";
  if (status == 402) return "quota";
  if (status == 429) return "rate-limit";
  if (status >= 500) return "server";
  return "bad-request";
}

std::string completionsUrl(std::string_view baseUrl) {
  std::string url(baseUrl);
  if (url.ends_with('/')) url.pop_back();
  return url + "/chat/completions";
}

ChatResult chatComplete(const ChatOptions& options) {
  const AiSettings settings = options.settings ? *options.settings : loadAiSettings();
  const std::string key = text::trim(settings.apiKey);
  const bool local = isLocalAddress(settings.baseUrl);
  // This comes before the key check, so a refused address is reported as "local-only" even when no
  // key is set either.
  if (settings.localOnly && !local) throw AiError("local-only", "address outside this machine refused");
  if (key.empty() && !local) throw AiError("no-key", "missing key");
  // The clock starts before the transfer is set up, so connecting, sending and streaming all share
  // the one time limit.
  const auto deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMs);
  if (raised(options.signal)) throw AiError("aborted", "stopped before the request was sent");

  initCurlOnce();
  Handles h;
  if (!h.easy || !h.multi) throw AiError("network", "cannot start a transfer");
  const std::string url = completionsUrl(settings.baseUrl);
  const std::string body = requestBody(options, settings);
  const std::string authorization = "Authorization: Bearer " + key;
  h.headers = curl_slist_append(h.headers, "Content-Type: application/json");
  if (!key.empty()) h.headers = curl_slist_append(h.headers, authorization.c_str());
  // libcurl would otherwise ask for "100 Continue" before a larger body and wait for it.
  h.headers = curl_slist_append(h.headers, "Expect:");

  Exchange x(options.onDelta);
  x.easy = h.easy;
  char errorText[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h.easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.easy, CURLOPT_PROTOCOLS_STR, "http,https");
  if (settings.localOnly) curl_easy_setopt(h.easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h.easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.easy, CURLOPT_HTTPHEADER, h.headers);
  // libcurl keeps only this pointer and copies nothing, so body must live until the transfer is
  // over. Setting it also makes the request a POST.
  curl_easy_setopt(h.easy, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h.easy, CURLOPT_WRITEFUNCTION, onBytes);
  curl_easy_setopt(h.easy, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(h.easy, CURLOPT_ERRORBUFFER, errorText);
  curl_multi_add_handle(h.multi, h.easy);
  h.added = true;

  // The multi interface lets this loop look at the stop signal and the timer between waits, so neither has
  // to wait for the next byte.
  const char* interrupted = nullptr;
  int running = 1;
  while (true) {
    if (curl_multi_perform(h.multi, &running) != CURLM_OK) break;
    // Completion is looked at before the signal and the deadline, so an answer that finishes in
    // this very pass is still delivered although a stop was raised meanwhile.
    if (!running) break;
    if (raised(options.signal)) {
      interrupted = "aborted";
      break;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      interrupted = "timeout";
      break;
    }
    const auto wait = std::min<Clock::duration>(kWakeInterval, deadline - now);
    // Rounding up with a floor of 1 keeps the loop from spinning: with 0.3 ms left it waits 1 ms
    // instead of 0, with 5 ms left it waits 5, and with 3 s left it waits the usual 20. Arriving
    // bytes end the wait sooner.
    const int waitMs =
        std::max(1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
    curl_multi_poll(h.multi, nullptr, 0, waitMs, nullptr);
  }
  if (interrupted) {
    if (std::string_view(interrupted) == "aborted") throw AiError("aborted", "stopped by the caller");
    throw AiError("timeout", "no complete answer within " + std::to_string(options.timeoutMs) + " ms");
  }
  // This has to precede the check of the transfer's result: a failed callback also ends the
  // transfer with a write error, which would otherwise be reported as "network" and hide the
  // caller's own exception.
  if (x.callbackFailure) std::rethrow_exception(x.callbackFailure);

  CURLcode result = CURLE_OK;
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(h.multi, &left))
    if (msg->msg == CURLMSG_DONE) result = msg->data.result;
  // onBytes never runs for an answer without a body, so the status is fetched here; a bare 401 is
  // thus still reported as "auth".
  if (x.status == 0) curl_easy_getinfo(h.easy, CURLINFO_RESPONSE_CODE, &x.status);

  // A status outside 2xx decides the kind even when its body could not be read to the end.
  if (x.status != 0 && !success(x.status))
    throw AiError(kindOfStatus(static_cast<int>(x.status)), text::utf16Cut(x.errorBody, kErrorMessageUnits),
                  static_cast<int>(x.status));
  if (result != CURLE_OK)
    throw AiError("network", errorText[0] ? std::string(errorText) : curl_easy_strerror(result));
  if (x.received == 0) throw AiError("server", "empty body", static_cast<int>(x.status));
  x.decoder.finish();
  return ChatResult{x.decoder.content(), x.decoder.toolCalls()};
}

// A completed exchange counts as ok even when the model's text is empty; the message then ends
// after the colon. Failures of any other type are shown with the "network" text.
ConnectionCheck testConnection(StopSignal signal, std::optional<AiSettings> settings) {
  ChatOptions options;
  options.settings = std::move(settings);
  options.messages = Json::array({Json{{"role", "user"}, {"content", "回复两个字：可用"}}});
  options.timeoutMs = kConnectionTestTimeoutMs;
  options.signal = std::move(signal);
  try {
    const ChatResult answer = chatComplete(options);
    return {true, "连通正常，模型回复：" + text::utf16Cut(answer.content, 20)};
  } catch (const AiError& e) {
    return {false, e.friendly()};
  } catch (...) {
    return {false, friendlyText("network")};
  }
}

std::string friendlyError(const std::exception& failure) {
  if (const auto* ai = dynamic_cast<const AiError*>(&failure)) return ai->friendly();
  return "出了点问题，稍后再试。";
}

// A null pointer and a thrown value that is not a std::exception both fall through to the general
// text.
std::string friendlyError(const std::exception_ptr& failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return friendlyError(e);
  } catch (...) {
  }
  return "出了点问题，稍后再试。";
}

}  // namespace heye::ai
