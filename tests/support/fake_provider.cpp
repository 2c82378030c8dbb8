#include "support/fake_provider.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace heye::testing {
namespace {

// A member of another type counts as missing and gives the fallback, without an error.
std::string textOr(const Json& object, const char* name, const std::string& fallback) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// A single string becomes a list of one, a missing member an empty list, and array items that are
// not strings are skipped.
std::vector<std::string> texts(const Json& object, const char* name) {
  std::vector<std::string> out;
  auto it = object.find(name);
  if (it == object.end()) return out;
  if (it->is_string()) return {it->get<std::string>()};
  if (it->is_array())
    for (const Json& item : *it)
      if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

// Splits UTF-8 text into about `pieces` parts without cutting a character.
std::vector<std::string> split(const std::string& text, int pieces) {
  std::vector<std::string> out;
  if (pieces <= 1 || text.size() < 2) return {text};
  // The step is in bytes and at least 1; a step of 0, with more pieces than bytes, would never
  // advance. Widening to whole characters can give fewer parts than asked: "你好" is 6 bytes, so 4
  // pieces give step 1, and each part grows to 3 bytes, making two parts.
  const size_t step = std::max<size_t>(1, text.size() / static_cast<size_t>(pieces));
  size_t start = 0;
  while (start < text.size()) {
    size_t end = std::min(text.size(), start + step);
    // The last part takes what the division left over: 10 bytes in 3 pieces become 3, 3 and 4.
    if (static_cast<int>(out.size()) == pieces - 1) end = text.size();
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

}  // namespace

std::string sseDelta(const Json& delta) {
  Json chunk = {{"id", "chatcmpl-fake"},
                {"object", "chat.completion.chunk"},
                {"choices", Json::array({Json{{"index", 0}, {"delta", delta}}})}};
  // dump() writes one line and escapes newlines inside strings, so text in a delta cannot break
  // the event apart.
  return "data: " + chunk.dump() + "\n\n";
}

FakeReply FakeReply::text(const std::vector<std::string>& pieces) {
  FakeReply r;
  r.chunks.push_back(sseDelta(Json{{"role", "assistant"}, {"content", ""}}));
  for (const auto& p : pieces) r.chunks.push_back(sseDelta(Json{{"content", p}}));
  // [DONE] is an ordinary chunk, so a cut or stall set on this reply comes after it. To break off
  // earlier, give the chunks by hand.
  r.chunks.push_back("data: [DONE]\n\n");
  return r;
}

FakeReply FakeReply::toolCalls(const std::vector<FakeToolCall>& calls, const std::vector<std::string>& text) {
  FakeReply r;
  for (const auto& p : text) r.chunks.push_back(sseDelta(Json{{"content", p}}));
  for (size_t i = 0; i < calls.size(); ++i) {
    const FakeToolCall& c = calls[i];
    const int index = c.index >= 0 ? c.index : static_cast<int>(i);
    // Only this first fragment carries the id and name. The later ones have just the index, which
    // is what a client must join them by.
    r.chunks.push_back(sseDelta(
        Json{{"tool_calls", Json::array({Json{{"index", index},
                                              {"id", c.id},
                                              {"type", "function"},
                                              {"function", {{"name", c.name}, {"arguments", ""}}}}})}}));
    // With 2 pieces, {"a":1} is 7 bytes and arrives as {"a and then ":1}. Empty arguments add no
    // further fragment.
    for (const auto& piece : split(c.arguments, c.pieces))
      if (!piece.empty())
        r.chunks.push_back(sseDelta(Json{
            {"tool_calls", Json::array({Json{{"index", index}, {"function", {{"arguments", piece}}}}})}}));
  }
  r.chunks.push_back("data: [DONE]\n\n");
  return r;
}

FakeReply FakeReply::raw(int status, const std::string& body, const std::string& contentType) {
  FakeReply r;
  r.status = status;
  r.contentType = contentType;
  // An empty body adds no chunk, so the reply consists of its status and its ending.
  if (!body.empty()) r.chunks.push_back(body);
  return r;
}

FakeReply FakeReply::fromJson(const Json& s) {
  if (!s.is_object()) throw std::invalid_argument("a reply must be a JSON object");
  FakeReply r;
  // When several forms are present the first match wins: body, chunks, toolCalls, then text. With
  // none of them the reply is an empty assistant message.
  if (s.contains("body")) {
    r = raw(200, textOr(s, "body", ""), textOr(s, "contentType", "application/json"));
  } else if (s.contains("chunks")) {
    r.chunks = texts(s, "chunks");
  } else if (s.contains("toolCalls")) {
    std::vector<FakeToolCall> calls;
    for (const Json& c : s["toolCalls"]) {
      FakeToolCall call;
      call.id = textOr(c, "id", "call_" + std::to_string(calls.size() + 1));
      call.name = textOr(c, "name", "");
      // Arguments travel as text, so an object is serialized here. A string is passed on
      // unchanged, which lets a script send arguments that are not valid JSON.
      call.arguments = c.contains("arguments") && !c["arguments"].is_string() ? c["arguments"].dump()
                                                                              : textOr(c, "arguments", "");
      call.pieces = c.value("pieces", 1);
      call.index = c.value("index", -1);
      calls.push_back(call);
    }
    r = toolCalls(calls, texts(s, "text"));
  } else {
    r = text(texts(s, "text"));
  }
  // These come after the branches because a builder replaces the whole reply. What the builder
  // chose stays in place as the default.
  r.status = s.value("status", r.status);
  r.contentType = textOr(s, "contentType", r.contentType);
  r.delayMs = s.value("delayMs", 0);
  const std::string end = textOr(s, "end", "finish");
  // An unknown word counts as "finish".
  r.end = end == "cut" ? End::Cut : end == "stall" ? End::Stall : End::Finish;
  return r;
}

struct FakeProvider::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  // Guards stopping, script, fallback and requests, which server threads and the test's own thread
  // both use.
  mutable std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  std::deque<FakeReply> script;
  FakeReply fallback = FakeReply::text({"好的。"});
  std::vector<RecordedRequest> requests;

  // Recording the request and choosing its reply happen under one lock, so the recorded order
  // matches the order in which replies were handed out. Scripted replies are used up; the fallback
  // is copied and can serve any number of requests.
  FakeReply next(const httplib::Request& req) {
    std::lock_guard lock(mutex);
    requests.push_back({req.path, req.get_header_value("Authorization"), req.body});
    if (script.empty()) return fallback;
    FakeReply r = std::move(script.front());
    script.pop_front();
    return r;
  }

  // Waits `ms`, or less when the provider stops; false when it stopped.
  bool pause(int ms) {
    // The wait releases the mutex, so other requests go on meanwhile. wait_for returns the value
    // of stopping, hence the negation: true means the full time passed.
    std::unique_lock lock(mutex);
    return !changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping; });
  }

  void answer(const httplib::Request& req, httplib::Response& res) {
    // httplib calls the content callback after this function has returned, so the reply and the
    // position in it are shared with the callback rather than kept on the stack.
    auto reply = std::make_shared<FakeReply>(next(req));
    res.status = reply->status;
    auto index = std::make_shared<size_t>(0);
    res.set_chunked_content_provider(reply->contentType,
                                     [this, reply, index](size_t, httplib::DataSink& sink) {
                                       // Each call writes one chunk, and httplib calls again until
                                       // done() is called or false is returned, which drops the
                                       // connection.
                                       if (*index < reply->chunks.size()) {
                                         if (reply->delayMs > 0 && !pause(reply->delayMs)) return false;
                                         const std::string& chunk = reply->chunks[(*index)++];
                                         return sink.write(chunk.data(), chunk.size());
                                       }
                                       if (reply->end == FakeReply::End::Cut)
                                         return false;  // no last chunk: the stream is cut
                                       if (reply->end == FakeReply::End::Stall) {
                                         // Silent until the client leaves or the provider stops.
                                         while (sink.is_writable())
                                           if (!pause(20)) return false;
                                         return false;
                                       }
                                       // Sends the closing chunk of the chunked encoding, so the
                                       // client sees a complete response.
                                       sink.done();
                                       return true;
                                     });
  }
};

FakeProvider::FakeProvider(int port) : impl_(std::make_unique<Impl>()) {
  // The handlers capture the heap-allocated Impl, whose address stays the same for as long as the
  // server runs.
  Impl* m = impl_.get();
  // Any prefix is accepted, so a base URL works with or without a path such as /v1.
  m->server.Post(R"(.*/chat/completions)",
                 [m](const httplib::Request& req, httplib::Response& res) { m->answer(req, res); });
  m->server.Post("/__script", [m](const httplib::Request& req, httplib::Response& res) {
    try {
      const Json script = Json::parse(req.body);
      // All replies are built before the lock is taken, so a malformed one gives 400 and leaves
      // the current script as it was.
      std::deque<FakeReply> replies;
      for (const Json& r : script.is_array() ? script : script.value("replies", Json::array()))
        replies.push_back(FakeReply::fromJson(r));
      std::lock_guard lock(m->mutex);
      m->script = std::move(replies);
      if (script.is_object() && script.contains("fallback"))
        m->fallback = FakeReply::fromJson(script["fallback"]);
      res.set_content("{\"ok\":true}", "application/json");
    } catch (const std::exception& e) {
      res.status = 400;
      res.set_content(Json{{"error", e.what()}}.dump(), "application/json");
    }
  });
  m->server.Post("/__reply", [m](const httplib::Request& req, httplib::Response& res) {
    try {
      FakeReply reply = FakeReply::fromJson(Json::parse(req.body));
      std::lock_guard lock(m->mutex);
      m->script.push_back(std::move(reply));
      res.set_content("{\"ok\":true}", "application/json");
    } catch (const std::exception& e) {
      res.status = 400;
      res.set_content(Json{{"error", e.what()}}.dump(), "application/json");
    }
  });
  m->server.Get("/__requests", [m](const httplib::Request&, httplib::Response& res) {
    Json out = Json::array();
    std::lock_guard lock(m->mutex);
    for (const auto& r : m->requests) {
      // Parsing without exceptions gives a discarded value for a body that is not JSON, which is
      // then reported as plain text.
      Json body = Json::parse(r.body, nullptr, false);
      out.push_back(Json{{"path", r.path},
                         {"authorization", r.authorization},
                         {"body", body.is_discarded() ? Json(r.body) : body}});
    }
    res.set_content(out.dump(), "application/json");
  });
  m->server.Post("/__reset", [m](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lock(m->mutex);
    m->script.clear();
    m->requests.clear();
    // Unlike clear(), a reset also restores the first fallback.
    m->fallback = FakeReply::text({"好的。"});
    res.set_content("{\"ok\":true}", "application/json");
  });

  m->port = port == 0 ? m->server.bind_to_any_port("127.0.0.1")
                      : (m->server.bind_to_port("127.0.0.1", port) ? port : -1);
  // Thrown before the thread is started, so there is none to join when construction fails.
  if (m->port <= 0) throw std::runtime_error("fake provider: cannot bind 127.0.0.1");
  // The socket listens from bind on, so a request made before the thread runs waits in the backlog.
  m->thread = std::thread([m] { m->server.listen_after_bind(); });
  // A stop() before the loop runs would be lost, and the loop would then never end.
  while (!m->server.is_running()) std::this_thread::yield();
}

FakeProvider::~FakeProvider() {
  // The stop has to come first, or the join would wait for a loop that nobody ends. The thread may
  // already be joined if wait() was used.
  stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void FakeProvider::stop() {
  {
    // Setting the flag under the mutex keeps a reply in pause() from missing the wake-up between
    // its test and its sleep.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->changed.notify_all();
  impl_->server.stop();
}

// Blocks until the server loop ends, so stop() has to come from another thread.
void FakeProvider::wait() {
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeProvider::baseUrl() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}
int FakeProvider::port() const {
  return impl_->port;
}

void FakeProvider::push(FakeReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->script.push_back(std::move(reply));
}

void FakeProvider::setFallback(FakeReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(reply);
}

void FakeProvider::clear() {
  std::lock_guard lock(impl_->mutex);
  impl_->script.clear();
  impl_->requests.clear();
}

std::vector<RecordedRequest> FakeProvider::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::string FakeProvider::allBodies() const {
  std::string out;
  // requests() returns a copy, so the loop runs without holding the lock while new requests
  // arrive.
  for (const auto& r : requests()) out += r.body + "\n";
  return out;
}

std::vector<Json> FakeProvider::bodies() const {
  std::vector<Json> out;
  // A body that is not JSON leaves a discarded value in its place, so positions still match those
  // of requests().
  for (const auto& r : requests()) out.push_back(Json::parse(r.body, nullptr, false));
  return out;
}

}  // namespace heye::testing
