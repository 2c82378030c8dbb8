// One HTTP exchange of the sync channels over libcurl: a method, a URL, headers and a body in, a status and
// the whole response body out, up to the request's limit: a longer body (declared or sent) ends the
// exchange with ResponseTooLarge and is never buffered further.
//
// A transport failure (no connection, name not resolved, refused, a connection cut in the middle of a body,
// a malformed URL) throws TransportFailure with libcurl's own text; any status, 4xx and 5xx included, is a
// normal answer for the caller to judge. Redirects are not followed (a moved folder is the user's to fix).
// There is no overall time limit, but a connection on which nothing moves for a long while counts as cut.
//
// A raised stop signal ends the exchange within a short while, also while no byte moves, with Stopped.
// Calls are independent and may run on several threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace heye::sync {

using StopSignal = std::shared_ptr<std::atomic<bool>>;

// The most of an answer's body kept unless the request names another limit: far beyond any listing or
// JSON answer. Downloads of files name their own.
inline constexpr uint64_t kMaxAnswerBytes = uint64_t{16} << 20;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool hasBody = false;  // send `body` (also when empty), as PUT and POST do
  StopSignal stop;
  uint64_t maxAnswerBytes = kMaxAnswerBytes;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

class TransportFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ResponseTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Stopped : public std::runtime_error {
 public:
  Stopped() : std::runtime_error("stopped") {}
};

HttpResponse sendRequest(const HttpRequest& request);

// Called from inside transfers with the bytes moved so far; for tests that cut a transfer half way (the
// observer may end the server). Null removes it.
using TransferObserver = std::function<void(const HttpRequest& request, int64_t sent, int64_t sendTotal,
                                            int64_t received, int64_t receiveTotal)>;
void setTransferObserverForTesting(TransferObserver observer);

// Seconds without a byte moving after which a connection counts as cut (default 120). For tests.
void setStallSecondsForTesting(long seconds);

// Every request sent through this module so far, for counting the requests of a sync.
uint64_t requestsSent();
// Body bytes sent and received through this module so far (headers not counted), for a sync's cost.
uint64_t bodyBytesMoved();

}  // namespace heye::sync
