#include "cli/serve_server.h"

#include <httplib.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <semaphore>
#include <set>
#include <sstream>
#include <stdexcept>

#include "cli/serve_connections.h"
#include "core/backup/import.h"
#include "core/backup/import_check.h"
#include "core/common/cores.h"
#include "core/common/limits.h"
#include "core/records/attachments.h"
#include "host/assets/assets.h"
#include "host/assets/content_type.h"
#include "host/bridge/archive_commands.h"

namespace heye::serve {
namespace {

// Comment lines keep an idle event stream open through proxies and reveal a client that went away.
constexpr auto kKeepAlive = std::chrono::seconds(15);
// Bridge commands running at once, as in the window: one per core, so every core can answer, and never
// fewer than eight, so a few long commands (an assistant's answer, an export) leave room for the page's
// quick reads. Further calls wait for one to finish.
std::ptrdiff_t commandWorkerCount() {
  return static_cast<std::ptrdiff_t>(std::max<size_t>(8, usableCores()));
}
// Statements of the page's SQL service run on places of their own, so that queries the page keeps busy
// (each up to its time budget) never take the places of the interface's other calls.
constexpr std::ptrdiff_t kPageSqlWorkers = 2;
// Far more than the pages of one person; past it a new stream is refused rather than taking threads.
constexpr size_t kMaxEventStreams = 64;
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

// Every answer of the bridge: JSON that is never cached nor read as anything else.
void sendJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace),
                  "application/json; charset=utf-8");
}

// A refusal before the body was read: the connection ends with it (see serve_connections.h).
httplib::Server::HandlerResponse refuse(httplib::Response& res, int status, const std::string& message,
                                        const std::string& kind) {
  sendJson(res, status, api::errorAnswer(message, kind));
  res.set_header("Connection", "close");
  HttpServer::closeAfterAnswer();
  return httplib::Server::HandlerResponse::Handled;
}

// A declared body length over `limit` (or one that is not a number, which no client sends).
bool bodyTooLarge(const std::string& contentLength, size_t limit) {
  if (contentLength.empty()) return false;
  if (contentLength.size() > 18 || contentLength.find_first_not_of("0123456789") != std::string::npos)
    return true;
  return std::stoull(contentLength) > limit;
}

constexpr const char* kImportPath = "/archive/import";
// A file uploaded to be looked at first and imported by a later command (its id answers).
constexpr const char* kUploadPath = "/archive/upload";

// How long an image or download address handed to the page stays good. Every bridge answer carries a
// fresh grant, so a page in use never holds an expired one.
constexpr auto kGrantLife = std::chrono::hours(1);

std::string hexOf(const unsigned char* bytes, size_t n) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += hex[bytes[i] >> 4];
    out += hex[bytes[i] & 15];
  }
  return out;
}

// Requests of a page of this origin, or typed by the user; a fetch, an <img> or a stream started by a page
// on another port (same-site to the browser) says so here even where it sends no Origin.
bool fetchedFromHere(const httplib::Request& req) {
  if (!req.has_header("Sec-Fetch-Site")) return true;
  const std::string site = req.get_header_value("Sec-Fetch-Site");
  return site == "same-origin" || site == "none";
}

// One open event stream: events queue here until its connection's thread writes them out.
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

// A file of its own in the temporary folder (mode 0600), removed by whoever asked for it.
std::filesystem::path scratchFile(const char* prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("cannot create a temporary file");
  ::close(fd);
  return pattern;
}

// Exports written for this browser: each waits in a temporary file until the page fetches it once from
// /archive/<id>, and what was never fetched goes when the server does. Imports arrive as uploads.
class DownloadArchives : public bridge::ArchivePlaces {
 public:
  struct File {
    std::filesystem::path path;
    std::string fileName;
  };

  ~DownloadArchives() override {
    std::lock_guard lock(mutex_);
    for (const auto& [id, file] : files_) {
      std::error_code ec;
      std::filesystem::remove(file.path, ec);
    }
  }

  std::optional<std::filesystem::path> saveTarget(const std::string&) override {
    return scratchFile("heye-export-");
  }

  Json placed(const std::filesystem::path& target, const std::string& fileName) override {
    const std::string id = randomToken();
    std::lock_guard lock(mutex_);
    files_[id] = {target, fileName};
    return {{"download", "/archive/" + id}};
  }

  void abandoned(const std::filesystem::path& target) override {
    std::error_code ec;
    std::filesystem::remove(target, ec);
  }

  std::optional<std::filesystem::path> chooseArchive() override { return std::nullopt; }

  std::optional<File> take(const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto it = files_.find(id);
    if (it == files_.end()) return std::nullopt;
    File file = std::move(it->second);
    files_.erase(it);
    return file;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, File> files_;
};

}  // namespace

struct Server::Impl {
  std::shared_ptr<bridge::Bridge> bridge;
  HttpServer http;
  std::string token = randomToken();
  int port = 0;
  std::filesystem::path uiDir;
  std::shared_ptr<DownloadArchives> archives = std::make_shared<DownloadArchives>();
  std::counting_semaphore<> commandWorkers{commandWorkerCount()};
  std::counting_semaphore<kPageSqlWorkers> pageSqlWorkers{kPageSqlWorkers};

  socket_t listening = INVALID_SOCKET;

  std::mutex streamsMutex;
  std::set<std::shared_ptr<Stream>> streams;
  bool stopping = false;

  const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

  int64_t secondsSinceStart() const {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
        .count();
  }

  std::string grantSignature(const std::string& expiry) const {
    const std::string message = "media " + expiry;
    unsigned char mac[32];
    unsigned int length = sizeof mac;
    HMAC(EVP_sha256(), token.data(), static_cast<int>(token.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &length);
    return hexOf(mac, 16);
  }

  // "<expiry>.<signature>": lets the page's <img> and <a download> addresses through until the expiry
  // (seconds of this server's run), without the token itself ever leaving the page's memory.
  std::string grant() const {
    const std::string expiry = std::to_string(
        secondsSinceStart() + std::chrono::duration_cast<std::chrono::seconds>(kGrantLife).count());
    return expiry + "." + grantSignature(expiry);
  }

  bool grantValid(const std::string& given) const {
    const size_t dot = given.find('.');
    if (dot == std::string::npos || dot == 0 || dot > 12) return false;
    const std::string expiry = given.substr(0, dot);
    if (expiry.find_first_not_of("0123456789") != std::string::npos) return false;
    if (std::stoll(expiry) < secondsSinceStart()) return false;
    return sameSecret(given.substr(dot + 1), grantSignature(expiry));
  }

  bool hostAllowed(const httplib::Request& req) const {
    const std::string host = req.get_header_value("Host");
    const std::string suffix = ":" + std::to_string(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
  }

  // Browsers name the page behind a request in Origin whenever it is a POST or goes to another site; a
  // request without one is a page's own GET or comes from a program.
  bool originAllowed(const httplib::Request& req) const {
    if (!req.has_header("Origin")) return true;
    const std::string origin = req.get_header_value("Origin");
    const std::string suffix = ":" + std::to_string(port);
    return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
  }

  bool isToken(const std::string& given) const { return !given.empty() && sameSecret(given, token); }

  // The token travels in its header only, never in a cookie (which the browser would also send to every
  // other server on this machine) nor an address; images and downloads, which the page cannot give
  // headers to, may show a grant in their address instead.
  bool authorized(const httplib::Request& req, bool grantAllowed) const {
    if (isToken(req.get_header_value("X-Heye-Token"))) return true;
    return grantAllowed && grantValid(req.get_param_value("grant"));
  }

  httplib::Server::HandlerResponse checkRequest(const httplib::Request& req, httplib::Response& res) {
    if (!hostAllowed(req)) return refuse(res, 403, "forbidden host", "forbidden");
    if (!originAllowed(req)) return refuse(res, 403, "requests from other sites are refused", "forbidden");
    // Only an archive upload may be larger than a command, and it is counted while it streams to disk;
    // every other body must declare a length within the limit before any of it is read.
    const bool upload = req.method == "POST" && (req.path == kImportPath || req.path == kUploadPath);
    if (bodyTooLarge(req.get_header_value("Content-Length"), upload ? kMaxArchiveBytes : kMaxRequestBytes))
      return refuse(res, 413, upload ? archiveTooLargeMessage() : api::tooLargeMessage(), "too-large");
    if (!upload && req.has_header("Transfer-Encoding"))
      return refuse(res, 411, "a request body must declare its length", "bad-arguments");
    const bool bridgePath = req.path.rfind("/bridge/", 0) == 0;
    const bool guarded =
        bridgePath || req.path.rfind("/media/", 0) == 0 || req.path.rfind("/archive/", 0) == 0;
    if (!guarded) return httplib::Server::HandlerResponse::Unhandled;
    if (!fetchedFromHere(req)) return refuse(res, 403, "requests from other sites are refused", "forbidden");
    const bool grantAllowed = req.method == "GET" && !bridgePath;
    if (!authorized(req, grantAllowed)) return refuse(res, 401, "missing or wrong token", "unauthorized");
    if (req.method == "POST") res.set_header("X-Heye-Media", grant());
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void handleCall(const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    const bool pageSql = name.rfind("plugin:sql|", 0) == 0;
    if (pageSql) {
      pageSqlWorkers.acquire();
    } else {
      commandWorkers.acquire();
    }
    struct Release {
      Impl& impl;
      bool pageSql;
      ~Release() {
        if (pageSql) {
          impl.pageSqlWorkers.release();
        } else {
          impl.commandWorkers.release();
        }
      }
    } release{*this, pageSql};
    sendJson(res, 200, bridge->call(name, req.body));
  }

  void handleEvents(httplib::Response& res) {
    auto stream = std::make_shared<Stream>();
    {
      std::lock_guard lock(streamsMutex);
      if (stopping || streams.size() >= kMaxEventStreams) {
        sendJson(res, 503, api::errorAnswer("too many event streams", "unavailable"));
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

  static std::string archiveTooLargeMessage() {
    return "这个 zip 超过了 " + std::to_string(kMaxArchiveBytes >> 30) + " GB，没有导入";
  }

  // Content-Disposition for a file name that may hold Chinese: an ASCII stand-in for old readers, the
  // real name percent-encoded as UTF-8 for the rest.
  static std::string attachmentDisposition(const std::string& name) {
    static const char* hex = "0123456789ABCDEF";
    std::string ascii, encoded;
    for (unsigned char c : name) {
      const bool plain = std::isalnum(c) || c == '-' || c == '.' || c == '_';
      ascii += plain ? static_cast<char>(c) : '_';
      if (plain) {
        encoded += static_cast<char>(c);
      } else {
        encoded += '%';
        encoded += hex[c >> 4];
        encoded += hex[c & 15];
      }
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + encoded;
  }

  // Sends a written archive once and removes it; an unknown or already fetched id is not found.
  void handleDownload(const std::string& id, httplib::Response& res) {
    const auto file = archives->take(id);
    if (!file) return notFound(res);
    auto in = std::make_shared<std::ifstream>(file->path, std::ios::binary);
    std::error_code error;
    const auto size = std::filesystem::file_size(file->path, error);
    if (!*in || error) {
      std::filesystem::remove(file->path, error);
      return notFound(res);
    }
    res.set_header("Content-Disposition", attachmentDisposition(file->fileName));
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content_provider(
        size,
        file->fileName.size() > 4 && file->fileName.compare(file->fileName.size() - 4, 4, ".ics") == 0
            ? "text/calendar"
            : "application/zip",
        [in](size_t offset, size_t length, httplib::DataSink& sink) {
          std::vector<char> chunk(std::min<size_t>(length, 1 << 16));
          in->seekg(static_cast<std::streamoff>(offset));
          in->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
          return in->gcount() > 0 && sink.write(chunk.data(), static_cast<size_t>(in->gcount()));
        },
        [in, path = file->path](bool) {
          in->close();
          std::error_code ec;
          std::filesystem::remove(path, ec);
        });
  }

  // The request body into `file`, streamed (never held in memory) and cut off at the archive limit.
  static void receiveInto(const httplib::ContentReader& reader, const std::filesystem::path& file) {
    std::ofstream out(file, std::ios::binary);
    uint64_t received = 0;
    bool tooLarge = false;
    const bool whole = reader([&](const char* data, size_t length) {
      received += length;
      if (received > kMaxArchiveBytes) {
        tooLarge = true;
        return false;
      }
      out.write(data, static_cast<std::streamsize>(length));
      return static_cast<bool>(out);
    });
    if (tooLarge) throw std::runtime_error(archiveTooLargeMessage());
    if (!out) throw std::runtime_error("上传的 zip 没能存下，没有导入");
    if (!whole) throw std::runtime_error("上传的 zip 没有传完，没有导入");
  }

  // A file uploaded to be checked or previewed before it is imported: kept under a fresh id (the bridge's
  // chosen files remove it later), answered as chooseImportFile answers. The name keeps only its extension,
  // which tells a page from a zip.
  void handleUpload(const httplib::Request& req, const httplib::ContentReader& reader,
                    httplib::Response& res) {
    std::filesystem::path file;
    try {
      const std::string name = std::filesystem::path(req.get_param_value("name")).filename().string();
      std::string ext = std::filesystem::path(name).extension().string();
      if (ext.size() > 8 ||
          ext.find_first_not_of(".abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") !=
              std::string::npos)
        ext.clear();
      file = scratchFile("heye-upload-");
      receiveInto(reader, file);
      std::filesystem::path named = file.string() + ext;
      std::filesystem::rename(file, named);
      file = named;
      const auto size = std::filesystem::file_size(file);
      const std::string id = bridge::rememberChosenFile(file, true);
      file.clear();
      sendJson(res, 200, {{"ok", true}, {"result", {{"fileId", id}, {"name", name}, {"size", size}}}});
    } catch (const std::exception& e) {
      sendJson(res, 200, api::errorAnswer(e.what()));
    }
    std::error_code ec;
    if (!file.empty()) std::filesystem::remove(file, ec);
  }

  // An archive uploaded as the request body, kept in a temporary file (never in memory) while it is read,
  // then imported and removed.
  void handleImport(const httplib::ContentReader& reader, httplib::Response& res) {
    std::filesystem::path file;
    try {
      file = scratchFile("heye-import-");
      receiveInto(reader, file);
      backup::checkArchive(file);
      const Json result = backup::importArchive(file).toJson();
      sendJson(res, 200, {{"ok", true}, {"result", result}});
    } catch (const std::exception& e) {
      sendJson(res, 200, api::errorAnswer(e.what()));
    }
    std::error_code ec;
    if (!file.empty()) std::filesystem::remove(file, ec);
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
  // Only the archive upload may send a body without a declared length (checkRequest refuses the others);
  // it is cut off at its own limit while it is read.
  s->http.set_payload_max_length(kMaxArchiveBytes);
  bridge::registerArchiveCommands(*s->bridge, s->archives);
  s->http.set_pre_routing_handler(
      [s](const httplib::Request& req, httplib::Response& res) { return s->checkRequest(req, res); });
  // Headers and body leave in separate writes; without this each answer waits for the peer's delayed ACK.
  s->http.set_tcp_nodelay(true);
  s->http.set_keep_alive_max_count(kKeepAliveRequests);
  s->http.set_socket_options([s](socket_t sock) {
    httplib::default_socket_options(sock);
    s->listening = sock;
  });

  s->http.Get("/bridge/events",
              [s](const httplib::Request&, httplib::Response& res) { s->handleEvents(res); });
  s->http.Post(R"(/bridge/(.+))",
               [s](const httplib::Request& req, httplib::Response& res) { s->handleCall(req, res); });
  s->http.Get(R"(/archive/([0-9a-f]+))", [s](const httplib::Request& req, httplib::Response& res) {
    s->handleDownload(req.matches[1], res);
  });
  s->http.Post(kImportPath, [s](const httplib::Request&, httplib::Response& res,
                                const httplib::ContentReader& reader) { s->handleImport(reader, res); });
  s->http.Post(kUploadPath, [s](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& reader) { s->handleUpload(req, reader, res); });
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
  impl_->http.stopAll();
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
std::string Server::mediaGrant() const {
  return impl_->grant();
}

void Server::serveFromDirectory(const std::string& dir) {
  impl_->uiDir = dir;
}

}  // namespace heye::serve
