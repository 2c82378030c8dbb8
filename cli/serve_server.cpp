#include "cli/serve_server.h"

#include "core/records/attachments.h"

#include <httplib.h>
#include <openssl/rand.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "host/assets/assets.h"
#include "host/assets/content_type.h"

namespace heye::serve {
namespace {

// Comment lines keep an idle event stream open through proxies and reveal a client that went away.
constexpr auto kKeepAlive = std::chrono::seconds(15);
// Each open event stream holds one worker, so leave room for several pages besides the bridge calls.
constexpr size_t kWorkers = 32;
// An event stream whose reader stopped reading is dropped rather than buffering without end.
constexpr size_t kMaxQueuedEvents = 4096;
// A page makes many calls over one connection; the library's default of 5 would reconnect every fifth.
constexpr size_t kKeepAliveRequests = 1000;
// Connections waiting to be accepted: a burst of calls from a page (or eight clients) must not overflow it.
constexpr int kListenBacklog = 128;

// The page may talk only to this origin; inline styles come from the interface's components.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; "
    "form-action 'none'";

std::string randomToken() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no secure random source");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Compares without an early exit, so response timing says nothing about how much of a guess matched.
bool sameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

bool acceptsBrotli(const httplib::Request& req) {
  const std::string accepted = req.get_header_value("Accept-Encoding");
  size_t pos = 0;
  while ((pos = accepted.find("br", pos)) != std::string::npos) {
    const bool startOk = pos == 0 || accepted[pos - 1] == ' ' || accepted[pos - 1] == ',';
    const bool endOk = pos + 2 == accepted.size() || accepted[pos + 2] == ',' || accepted[pos + 2] == ';' ||
                       accepted[pos + 2] == ' ';
    if (startOk && endOk) return accepted.find("br;q=0", pos) != pos;
    pos += 2;
  }
  return false;
}

void sendJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace),
                  "application/json; charset=utf-8");
}

// One open event stream: events queue here until its worker writes them out.
struct Stream {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> queue;
  bool closed = false;
  bool overflowed = false;
};

std::string sseFrame(const std::string& name, const Json& payload) {
  // JSON text from dump() has no raw newlines, so one data line carries the whole payload.
  return "event: " + name + "\ndata: " + payload.dump(-1, ' ', false, Json::error_handler_t::replace) +
         "\n\n";
}

}  // namespace

struct Server::Impl {
  std::shared_ptr<bridge::Bridge> bridge;
  httplib::Server http;
  std::string token = randomToken();
  int port = 0;
  std::filesystem::path uiDir;

  socket_t listening = INVALID_SOCKET;

  std::mutex streamsMutex;
  std::set<std::shared_ptr<Stream>> streams;
  bool stopping = false;

  bool hostAllowed(const httplib::Request& req) const {
    const std::string host = req.get_header_value("Host");
    const std::string suffix = ":" + std::to_string(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
  }

  bool tokenPresented(const httplib::Request& req) const {
    std::string given = req.get_header_value("X-Heye-Token");
    if (given.empty()) given = req.get_param_value("token");
    return !given.empty() && sameSecret(given, token);
  }

  void handleCall(const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    sendJson(res, 200, bridge->call(name, req.body));
  }

  void handleEvents(httplib::Response& res) {
    auto stream = std::make_shared<Stream>();
    {
      std::lock_guard lock(streamsMutex);
      if (stopping) {
        res.status = 503;
        return;
      }
      streams.insert(stream);
    }
    const uint64_t listener =
        bridge->events().addListener([stream](const std::string& name, const Json& payload) {
          std::lock_guard lock(stream->mutex);
          if (stream->closed) return;
          if (stream->queue.size() >= kMaxQueuedEvents) {
            stream->overflowed = true;
          } else {
            stream->queue.push_back(sseFrame(name, payload));
          }
          stream->wake.notify_one();
        });
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [stream, first = true](size_t, httplib::DataSink& sink) mutable {
          if (first) {
            // Sent at once so the client sees the stream open before the first event.
            first = false;
            const std::string hello = "retry: 1000\n: connected\n\n";
            return sink.write(hello.data(), hello.size());
          }
          std::deque<std::string> out;
          {
            std::unique_lock lock(stream->mutex);
            stream->wake.wait_for(lock, kKeepAlive, [&] {
              return stream->closed || stream->overflowed || !stream->queue.empty();
            });
            if (stream->closed || stream->overflowed) {
              sink.done();
              return true;
            }
            out.swap(stream->queue);
          }
          if (out.empty()) out.push_back(": keep-alive\n\n");
          for (const auto& frame : out)
            if (!sink.write(frame.data(), frame.size())) return false;
          return true;
        },
        [this, stream, listener](bool) {
          bridge->events().removeListener(listener);
          {
            std::lock_guard lock(stream->mutex);
            stream->closed = true;
          }
          std::lock_guard lock(streamsMutex);
          streams.erase(stream);
        });
  }

  void handleMedia(const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.matches[1];
    std::optional<bridge::Media> found = bridge->media(id);
    if (!found) return notFound(res);
    // Restored archives may hold any bytes under an id: never let them be sniffed into a page.
    for (const auto& [name, value] : records::attachmentResponseHeaders())
      if (name != "Content-Type") res.set_header(name, value);
    sendBytes(res, std::move(found->bytes), found->contentType);
  }

  // Answers with a known length, which also keeps the HTTP library from compressing the body again:
  // compression buys nothing on the loopback, and the bytes may be Brotli already.
  static void sendBytes(httplib::Response& res, std::string bytes, const std::string& contentType) {
    auto body = std::make_shared<std::string>(std::move(bytes));
    res.set_content_provider(
        body->size(), contentType, [body](size_t offset, size_t length, httplib::DataSink& sink) {
          return sink.write(body->data() + offset, std::min(length, body->size() - offset));
        });
  }

  static void notFound(httplib::Response& res) {
    res.status = 404;
    res.set_content("not found", "text/plain; charset=utf-8");
  }

  void handleAsset(const httplib::Request& req, httplib::Response& res) {
    res.set_header("Content-Security-Policy", kContentSecurityPolicy);
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", "no-cache");
    if (!uiDir.empty()) return handleDiskAsset(req, res);
    const assets::Asset* asset = assets::find(req.path);
    if (!asset) return notFound(res);
    res.set_header("Vary", "Accept-Encoding");
    if (acceptsBrotli(req)) {
      res.set_header("Content-Encoding", "br");
      sendBytes(res, std::string(asset->brotli), std::string(asset->contentType));
    } else {
      sendBytes(res, assets::decompress(*asset), std::string(asset->contentType));
    }
  }

  // Development: the interface straight from its build folder, so a rebuilt interface shows without
  // rebuilding this program. Only plain names below the folder are served.
  void handleDiskAsset(const httplib::Request& req, httplib::Response& res) {
    std::string path = req.path == "/" ? "/index.html" : req.path;
    for (size_t start = 1; start <= path.size();) {
      const size_t end = std::min(path.find('/', start), path.size());
      const std::string segment = path.substr(start, end - start);
      if (segment.empty() || segment == "." || segment == ".." || segment.find('\0') != std::string::npos)
        return notFound(res);
      start = end + 1;
    }
    const std::filesystem::path file = uiDir / path.substr(1);
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return notFound(res);
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    sendBytes(res, bytes.str(), std::string(assets::contentTypeFor(path)));
  }
};

Server::Server(std::shared_ptr<bridge::Bridge> bridge) : impl_(std::make_unique<Impl>()) {
  Impl* s = impl_.get();
  s->bridge = std::move(bridge);
  s->http.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  // Headers and body leave in separate writes; without this each answer waits for the peer's delayed ACK.
  s->http.set_tcp_nodelay(true);
  s->http.set_keep_alive_max_count(kKeepAliveRequests);
  s->http.set_socket_options([s](socket_t sock) {
    httplib::default_socket_options(sock);
    s->listening = sock;
  });

  s->http.set_pre_routing_handler([s](const httplib::Request& req, httplib::Response& res) {
    if (!s->hostAllowed(req)) {
      res.status = 403;
      res.set_content("forbidden host", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.path.rfind("/bridge/", 0) == 0 || req.path.rfind("/media/", 0) == 0) {
      if (!s->tokenPresented(req)) {
        sendJson(
            res, 401,
            {{"ok", false}, {"error", {{"message", "missing or wrong token"}, {"kind", "unauthorized"}}}});
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  s->http.Get("/bridge/events",
              [s](const httplib::Request&, httplib::Response& res) { s->handleEvents(res); });
  s->http.Post(R"(/bridge/(.+))",
               [s](const httplib::Request& req, httplib::Response& res) { s->handleCall(req, res); });
  s->http.Get(R"(/media/([^/]+))",
              [s](const httplib::Request& req, httplib::Response& res) { s->handleMedia(req, res); });
  s->http.Get(R"(/.*)",
              [s](const httplib::Request& req, httplib::Response& res) { s->handleAsset(req, res); });
}

Server::~Server() {
  stop();
}

int Server::bind(int port) {
  if (port == 0) {
    impl_->port = impl_->http.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
  } else {
    if (!impl_->http.bind_to_port("127.0.0.1", port))
      throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    impl_->port = port;
  }
  // The library listens with a queue of 5; listening again on the bound socket only lengthens the queue.
  if (impl_->listening != INVALID_SOCKET) ::listen(impl_->listening, kListenBacklog);
  return impl_->port;
}

void Server::run() {
  impl_->http.listen_after_bind();
}

void Server::stop() {
  {
    std::lock_guard lock(impl_->streamsMutex);
    impl_->stopping = true;
    for (const auto& stream : impl_->streams) {
      std::lock_guard streamLock(stream->mutex);
      stream->closed = true;
      stream->wake.notify_all();
    }
  }
  impl_->http.stop();
}

const std::string& Server::token() const {
  return impl_->token;
}
int Server::port() const {
  return impl_->port;
}
std::string Server::address() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

void Server::serveFromDirectory(const std::string& dir) {
  impl_->uiDir = dir;
}

}  // namespace heye::serve
