// A stand-in for the AI provider: an HTTP server on 127.0.0.1 (a free port) that speaks the streamed
// chat-completion format and answers each request with the next reply of its script. It records every
// request it receives (path, Authorization header, body), so a test can check exactly what left the core.
// The core reaches it through the AI settings' base URL, as it reaches the real provider.
//
// In-process use (C++ tests, benchmarks):
//   FakeProvider provider;
//   provider.push(FakeReply::text({"你好", "世界"}));
//   saveAiSettings({.apiKey = "sk-test", .baseUrl = provider.baseUrl()});
//
// Out of process (end-to-end tests): the `fake-provider` program (fake_provider_main.cpp) prints its base
// URL and takes the same replies as JSON on its control routes:
//   POST /__script    {"replies": [reply, …], "fallback": reply?}   replaces the script
//   POST /__reply     reply                                         appends one reply
//   GET  /__requests  [{"path", "authorization", "body"}, …]        body parsed when it is JSON
//   POST /__reset                                                   forgets script and requests
// A reply as JSON (every member optional):
//   {"status": 200, "text": ["piece", …], "toolCalls": [{"id", "name", "arguments", "pieces", "index"}],
//    "body": "raw body" | "chunks": ["raw chunk", …], "contentType": "…",
//    "delayMs": 0, "end": "finish" | "cut" | "stall"}
// "text" and "toolCalls" become "data:" lines of content deltas and tool-call fragments (a call's name in
// its first fragment, its arguments split into "pieces" fragments), then "data: [DONE]". "body" or "chunks"
// send bytes exactly as given instead. "delayMs" pauses before every chunk. "end": "cut" drops the
// connection after the last chunk without ending the stream; "stall" keeps it open and silent until the
// client goes away or the provider stops.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/json.h"

namespace heye::testing {

struct FakeToolCall {
  std::string id;
  std::string name;
  std::string arguments;
  int pieces = 1;  // fragments the arguments arrive in
  int index = -1;  // the provider's call index; -1: its place in the list
};

struct FakeReply {
  enum class End { Finish, Cut, Stall };

  int status = 200;
  std::string contentType = "text/event-stream";
  std::vector<std::string> chunks;  // each written and flushed on its own
  int delayMs = 0;
  End end = End::Finish;

  // Content deltas, one chunk each, then [DONE].
  static FakeReply text(const std::vector<std::string>& pieces);
  // Optional text, then the calls as fragments, then [DONE].
  static FakeReply toolCalls(const std::vector<FakeToolCall>& calls,
                             const std::vector<std::string>& text = {});
  // A non-stream answer: the body as it stands.
  static FakeReply raw(int status, const std::string& body,
                       const std::string& contentType = "application/json");
  static FakeReply fromJson(const Json& script);

  FakeReply& slow(int ms) {
    delayMs = ms;
    return *this;
  }
  FakeReply& cutAfter() {
    end = End::Cut;
    return *this;
  }
  FakeReply& stallAfter() {
    end = End::Stall;
    return *this;
  }
};

// One "data:" line of a chunk whose first choice carries `delta`, with its blank line.
std::string sseDelta(const Json& delta);

struct RecordedRequest {
  std::string path;
  std::string authorization;
  std::string body;
};

class FakeProvider {
 public:
  // Binds 127.0.0.1 on `port` (0: a free one) and starts serving at once.
  explicit FakeProvider(int port = 0);
  // Stops serving; stalled replies end.
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  std::string baseUrl() const;  // "http://127.0.0.1:PORT"
  int port() const;

  void push(FakeReply reply);
  // The reply for requests beyond the script (at first: the text "好的。").
  void setFallback(FakeReply reply);
  void clear();

  std::vector<RecordedRequest> requests() const;
  // Every recorded body, in order, joined by newlines (for "never contains" checks).
  std::string allBodies() const;
  // Request bodies parsed as JSON.
  std::vector<Json> bodies() const;

  // Serves until stop() (for the stand-alone program).
  void wait();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace heye::testing
