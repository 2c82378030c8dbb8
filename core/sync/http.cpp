/*
 * Runs one HTTP exchange on a fresh libcurl handle and returns its status and body, or throws.
 * sendRequest keeps the call's state in a Transfer on its stack; while curl_easy_perform runs,
 * libcurl passes that Transfer to onRead, onWrite and onProgress. What they leave there, together
 * with the result code, decides which exception is thrown. Calls share only the observer, kept
 * under a mutex, and the atomic settings and counters.
 */
#include "core/sync/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace heye::sync {
namespace {

std::mutex observerMutex;
TransferObserver observer;
std::atomic<long> stallSeconds{120};
std::atomic<uint64_t> sentCount{0};
std::atomic<uint64_t> bytesMoved{0};

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  const HttpRequest* request = nullptr;
  size_t uploaded = 0;  // bytes of the body handed to libcurl
  std::string received;
  bool tooLarge = false;
  TransferObserver observer;
};

size_t onRead(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string& body = t->request->body;
  // With a 100000-byte body and 65536-byte buffers the calls give 65536, then 34464; a further one
  // gives 0, which libcurl takes as the end.
  const size_t n = std::min(size * count, body.size() - t->uploaded);
  std::memcpy(buffer, body.data() + t->uploaded, n);
  t->uploaded += n;
  return n;
}

size_t onWrite(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Checked before appending, so the buffer never passes the limit: with a limit of 10 and 8 held,
  // 2 more bytes fit and 3 do not.
  if (t->received.size() + size * count > t->request->maxAnswerBytes) {
    t->tooLarge = true;
    return 0;  // ends the transfer
  }
  t->received.append(data, size * count);
  return size * count;
}

// libcurl passes download counts first, the observer takes upload counts first. A nonzero return
// aborts the transfer.
int onProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->observer) t->observer(*t->request, ulNow, ulTotal, dlNow, dlTotal);
  return t->request->stop && t->request->stop->load() ? 1 : 0;
}

struct Easy {
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
  // Also runs when sendRequest throws. The list goes last because the handle refers to it without
  // copying.
  ~Easy() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
};

}  // namespace

HttpResponse sendRequest(const HttpRequest& request) {
  if (request.stop && request.stop->load()) throw Stopped();
  initCurlOnce();
  Easy h;
  if (!h.easy) throw TransportFailure("cannot start a transfer");
  Transfer t;
  t.request = &request;
  {
    // Copied under the lock, so the observer runs unlocked and a replacement affects later
    // requests only.
    std::lock_guard lock(observerMutex);
    t.observer = observer;
  }
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    h.headers = curl_slist_append(h.headers, line.c_str());
  }
  char errorText[CURL_ERROR_SIZE] = {0};
  CURL* e = h.easy;
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  // Progress calls are off by default; without this neither the stop signal nor the observer would
  // work during a transfer.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  // Refuses a declared length over the limit early; onWrite catches bodies of undeclared length.
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxAnswerBytes));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, stallSeconds.load());
  if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (request.method == "PUT") {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, onRead);
    curl_easy_setopt(e, CURLOPT_READDATA, &t);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.hasBody) {
    // libcurl keeps this pointer without copying, so the request must outlive the transfer. The
    // explicit size lets the body hold zero bytes.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers);
  sentCount.fetch_add(1);
  const CURLcode result = curl_easy_perform(e);
  // Needs both conditions: a stop raised after the transfer completed still returns the answer.
  if (result == CURLE_ABORTED_BY_CALLBACK && request.stop && request.stop->load()) throw Stopped();
  // Tested before the general failure, since onWrite's refusal also makes the result an error.
  if (t.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
    throw ResponseTooLarge("the answer is larger than " + std::to_string(request.maxAnswerBytes) + " bytes");
  if (result != CURLE_OK)
    throw TransportFailure(errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(result)));
  HttpResponse response;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &response.status);
  // Reached only by completed exchanges, whereas sentCount also includes failed ones.
  bytesMoved.fetch_add(t.uploaded + (request.hasBody && request.method != "PUT" ? request.body.size() : 0) +
                       t.received.size());
  response.body = std::move(t.received);
  return response;
}

void setTransferObserverForTesting(TransferObserver next) {
  std::lock_guard lock(observerMutex);
  observer = std::move(next);
}

void setStallSecondsForTesting(long seconds) {
  stallSeconds = seconds;
}

uint64_t requestsSent() {
  return sentCount.load();
}

uint64_t bodyBytesMoved() {
  return bytesMoved.load();
}

}  // namespace heye::sync
