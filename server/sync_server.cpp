/*
 * Answers the sync protocol over HTTP: account calls, uploads, downloads and deletes of files,
 * listings and a health check. A file request is turned into a FileKey from its bearer token, path
 * and `app` parameter and handed to Files; account calls go to Accounts. Both work on a metadata
 * store and a blob store picked from the options, and uploads and downloads pass through in
 * chunks. A thread-local context collects what the closing log line needs. Call bind() first, then
 * run(), which blocks until another thread calls stop(). With shared metadata, a background thread
 * sweeps and reaps blobs beside the requests.
 */
#include "server/sync_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <regex>
#include <thread>

#include "server/accounts.h"
#include "server/disk_blob_store.h"
#include "server/files.h"
#include "server/log.h"
#include "server/metadata.h"
#include "server/object_blob_store.h"
#include "server/pg_metadata.h"

namespace heye::server {
namespace fs = std::filesystem;
namespace {

// Account calls carry two short fields.
constexpr size_t kMaxAuthBody = 16 * 1024;
// A refused request's body up to this size is read and dropped, so the client, which may still be sending
// it, gets to read the answer and the connection stays usable; a larger one closes the connection.
constexpr uint64_t kDropBytes = 4 << 20;
// Upper bound of the buffer one download step allocates, so a download's buffer does not grow with
// its file.
constexpr size_t kReadChunk = 256 * 1024;
constexpr size_t kLoggedPath = 200;
// Applies to each wait on the socket, not to a whole request, so a long upload that keeps moving
// is not cut off.
constexpr time_t kIoTimeoutSeconds = 30;

// The id part takes anything, even nothing or line breaks, which `.` would not match. A bad id
// therefore still reaches fileTarget() and gets its 400 instead of a 404 from routing.
const char* const kFilePattern = R"(/api/sync/(snapshot|attachment|changes)/([\s\S]*))";
const std::regex kFilePath(kFilePattern);
// The answer every client checks before trusting a body: the change endpoints' format.
constexpr const char* kProtocolHeader = "Heye-Sync-Protocol";
constexpr const char* kProtocolVersion = "1";
// Both the largest page of listChanges() and its default. The 400 answer there spells the number
// out, so the two must change together.
constexpr int64_t kMaxChangeListing = 1000;

// A whole number in [min, max] written as plain decimal digits, or nullopt.
std::optional<int64_t> decimal(const std::string& text, int64_t min, int64_t max) {
  int64_t value = 0;
  // Only digits may pass, since from_chars would also take a minus sign. 19 digits are as many as
  // INT64_MAX has; a 19-digit number above it, such as 9999999999999999999, gets past this test
  // and is refused by from_chars as out of range.
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || value < min || value > max)
    return std::nullopt;
  return value;
}

// Wall-clock time, for what is handed to the stores and accounts. Request durations use
// steady_clock instead, which does not jump when the system clock is set.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What the request log line needs beyond the request and response themselves. Each request runs on one
// worker thread from routing to logging.
struct RequestContext {
  std::chrono::steady_clock::time_point start;
  // 0 means no account is known; logRequest() then leaves the field out.
  int64_t account = 0;
  // Counts what passes through receive(), dropped bytes included.
  uint64_t bytesIn = 0;
};
// Workers go from one request to the next, so this must be reset at the start of each, or a log
// line would show the previous request's account and bytes.
thread_local RequestContext context;

// Invalid UTF-8 in a string is written as the replacement character. With the default error
// handler dump() would throw, and the answer would be lost.
void sendJson(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace),
                  "application/json; charset=utf-8");
}

void sendError(httplib::Response& res, int status, const std::string& reason) {
  sendJson(res, status, {{"error", reason}});
  // HTTP requires a 401 to name the scheme the client should authenticate with.
  if (status == 401) res.set_header("WWW-Authenticate", "Bearer");
}

// The connection cannot carry another request: part of this one's body was never read.
void closeAfter(httplib::Response& res) {
  res.set_header("Connection", "close");
}

// Gives nullopt both for a missing header and for one that is not a plain number that fits;
// dropBody() has to tell the two apart itself.
std::optional<uint64_t> contentLength(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return std::nullopt;
  const std::string text = req.get_header_value("Content-Length");
  uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// Receives a body into `keep` until it refuses, then drops the rest up to kDropBytes. Answers whether the
// whole body was read.
bool receive(const httplib::ContentReader& reader, const std::function<bool(const char*, size_t)>& keep) {
  // Once `keep` has refused a chunk it is not called again, and that chunk already counts as
  // dropped. If the first chunk is refused, a 3 MiB body is still read to its end and gives true,
  // while a 5 MiB one is abandoned past 4 MiB and gives false. True therefore does not mean that
  // the body was kept: callers note a refusal in flags of their own.
  bool refused = false;
  uint64_t dropped = 0;
  return reader([&](const char* data, size_t size) {
    context.bytesIn += size;
    if (!refused && keep(data, size)) return true;
    refused = true;
    dropped += size;
    return dropped <= kDropBytes;
  });
}

// For a body that is not wanted (a refused upload, a call that takes none): drops a small one, closes the
// connection after a large one; never keeps it in memory.
void dropBody(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
  const auto length = contentLength(req);
  // A stated length decides directly, and an unreadable one counts as large. Without the header
  // the size is unknown, so reading is tried and the count in receive() sets the bound.
  const bool small = length ? *length <= kDropBytes : !req.has_header("Content-Length");
  // The library cannot read multipart bodies without a receiver for each part.
  if (small && !req.is_multipart_form_data() && receive(reader, [](const char*, size_t) { return false; }))
    return;
  // Reached for large and multipart bodies and for a read that stopped partway: unread bytes would
  // otherwise be taken for the start of the next request.
  closeAfter(res);
}

// The limit counts bytes: a path of 500 bytes is logged as its first 200 and an ellipsis.
std::string pathForLog(const std::string& path) {
  return path.size() <= kLoggedPath ? path : path.substr(0, kLoggedPath) + "…";
}

// A directory that exists is used as it is, permissions included; only a newly made one is
// narrowed to its owner.
void makeDataDir(const fs::path& data) {
  if (fs::exists(data)) {
    if (!fs::is_directory(data)) throw std::runtime_error(data.string() + " is not a directory");
    return;
  }
  fs::create_directories(data);
  // create_directories follows the process umask, so the mode has to be set in a second step.
  fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
}

// The library listens with a backlog of five connections; a burst beyond that (devices syncing at once,
// a client's parallel uploads) gets connections dropped. Listening again on the bound socket widens it.
class HttpServer : public httplib::Server {
 public:
  // Needs a bound socket, so it is called after binding and before the accept loop starts. Calling
  // listen() on a socket that already listens changes just its backlog.
  void widenBacklog() {
    if (::listen(svr_sock_, SOMAXCONN) != 0)
      throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
  }
};

// A store that failed on its side or cannot be reached: the client tries again later.
bool unavailable(std::exception_ptr ep) {
  // An exception_ptr shows its type only when it is thrown again.
  try {
    std::rethrow_exception(ep);
  } catch (const MetadataUnavailable&) {
    return true;
  } catch (const BlobStoreUnavailable&) {
    return true;
  } catch (...) {
    return false;
  }
}

// How often a server on shared stores removes the blobs whose grace period is over.
constexpr auto kReapEvery = std::chrono::minutes(10);

}  // namespace

// The caller owns the returned descriptor and must keep it open as long as it uses the directory,
// because the lock lives with the open file and not with the file's existence. The system drops it
// when the process dies, so a leftover `lock` file does not block the next start.
int lockDataDir(const fs::path& data) {
  const fs::path file = data / "lock";
  // O_CLOEXEC keeps the descriptor, and the lock with it, from passing to a program started from
  // this process.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + file.string() + ": " + std::strerror(errno));
  // LOCK_NB makes a second server fail at once instead of waiting for the first to end.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    throw std::runtime_error("another heye-sync-server is using " + data.string());
  }
  return fd;
}

// Closing the descriptor releases the lock. A negative value means none was taken.
void unlockDataDir(int fd) {
  if (fd >= 0) ::close(fd);
}

// The choice of metadata store is independent of the one in openBlobs(), so a database can go with
// blobs on disk, and server.db with an object store.
std::unique_ptr<MetadataStore> openMetadata(const Options& options) {
  if (!options.db.empty()) return std::make_unique<PgMetadata>(options.db, options.threads + 2);
  return std::make_unique<Metadata>(options.data / "server.db");
}

std::unique_ptr<BlobStore> openBlobs(const Options& options) {
  if (options.blobs.empty()) return std::make_unique<DiskBlobStore>(options.data);
  ObjectStoreConfig config;
  try {
    parseBlobsUrl(options.blobs, config);
  } catch (const std::invalid_argument& e) {
    // Turned into the type that makeDataDir() and lockDataDir() throw as well, with the text
    // unchanged.
    throw std::runtime_error(e.what());
  }
  config.endpoint = options.s3Endpoint;
  config.region = options.s3Region;
  config.accessKey = options.s3AccessKey;
  config.secretKey = options.s3SecretKey;
  return std::make_unique<ObjectBlobStore>(std::move(config));
}

// Members are destroyed in reverse order: `files` and `accounts` are built on the two stores and
// must stay declared after them, so that they go first.
struct SyncServer::Impl {
  Options options;
  // Stays -1 when the metadata is in a database, as no lock is taken then.
  int lockFd = -1;
  std::unique_ptr<MetadataStore> metadata;
  std::unique_ptr<BlobStore> blobs;
  std::unique_ptr<Files> files;
  std::unique_ptr<Accounts> accounts;
  HttpServer http;
  std::string url;
  // run() and stop() use these to find each other across threads; see run() for the order they
  // depend on.
  std::atomic<bool> stopping{false}, started{false}, finished{false};
  std::mutex reaperMutex;
  std::condition_variable reaperWake;
  // Guarded by reaperMutex.
  bool reaperDone = false;
  // Started only when the metadata store is shared; otherwise it stays empty and not joinable.
  std::thread reaper;

  explicit Impl(const Options& given) : options(given) {
    // A data directory holds the SQLite file or the blobs of one server; shared stores need none.
    if (options.db.empty() || options.blobs.empty()) {
      makeDataDir(options.data);
      // Taken before openMetadata() touches server.db, so a second server on the same directory
      // fails without having opened it.
      if (options.db.empty()) lockFd = lockDataDir(options.data);
    }
    metadata = openMetadata(options);
    blobs = openBlobs(options);
    files = std::make_unique<Files>(*metadata, *blobs, options.limits);
    accounts = std::make_unique<Accounts>(*metadata, options.limits, options.allowRegister);
    // Done once per start; reapLoop() does not repeat it.
    metadata->dropDeadTokens(nowMs());
    if (metadata->shared()) {
      // A shared bucket may hold millions of objects: its sweep runs beside the requests, and only ever
      // removes what is old enough to be nobody's upload in flight.
      reaper = std::thread([this] { reapLoop(); });
    } else {
      // Runs to its end before the constructor returns, and so before a port is bound: no upload
      // can be under way.
      const size_t swept = files->sweep();
      if (swept > 0) log::info("sweep", {{"removed", swept}});
    }
    // Comes last because the handlers use the stores, `files` and `accounts` through `this`.
    install();
  }

  ~Impl() {
    {
      // Setting the flag under the mutex matters: otherwise the reaper could check it, miss the
      // change and the wake-up, and sleep for the rest of its interval.
      std::lock_guard lock(reaperMutex);
      reaperDone = true;
    }
    reaperWake.notify_all();
    // Waits for a sweep or reap in progress, since that thread uses members which are destroyed
    // right after this body.
    if (reaper.joinable()) reaper.join();
    unlockDataDir(lockFd);
  }

  // One sweep at once, then a reap after each interval. Exceptions are caught inside the loop
  // because one that left the thread would end the process; a failed reap is tried again at the
  // next interval.
  void reapLoop() {
    try {
      if (const size_t swept = files->sweep()) log::info("sweep", {{"removed", swept}});
    } catch (const std::exception& e) {
      log::warn("sweep_failed", {{"error", e.what()}});
    }
    std::unique_lock lock(reaperMutex);
    // With a predicate, wait_for returns its value: false after a full interval, which leads to a
    // reap, and true once the destructor has set the flag. A spurious wake-up just goes on
    // waiting.
    while (!reaperWake.wait_for(lock, kReapEvery, [this] { return reaperDone; })) {
      // Released while the store works, so the destructor can set the flag meanwhile. The next
      // wait_for looks at the flag before it sleeps and returns at once.
      lock.unlock();
      try {
        if (const size_t removed = files->reap(nowMs())) log::info("reaped", {{"removed", removed}});
      } catch (const std::exception& e) {
        log::warn("reap_failed", {{"error", e.what()}});
      }
      lock.lock();
    }
  }

  // Proxies append to X-Forwarded-For, so the last entry comes from the nearest one, while earlier
  // ones may be whatever the client sent. "a, b" gives "b"; an empty or blank last entry falls
  // back to the peer's own address.
  std::string clientAddress(const httplib::Request& req) const {
    if (options.trustForwardedFor && req.has_header("X-Forwarded-For")) {
      const std::string chain = req.get_header_value("X-Forwarded-For");
      const size_t comma = chain.rfind(',');
      std::string last = comma == std::string::npos ? chain : chain.substr(comma + 1);
      // For an entry of spaces alone both searches find nothing: the first erase empties the
      // string and the second starts at npos + 1, which is 0.
      last.erase(0, last.find_first_not_of(' '));
      last.erase(last.find_last_not_of(' ') + 1);
      if (!last.empty()) return last;
    }
    return req.remote_addr;
  }

  std::optional<int64_t> account(const httplib::Request& req) {
    auto id = accounts->authenticate(req.get_header_value("Authorization"), nowMs());
    // Noted here so that a request refused later, for a bad id or a full quota, is still logged
    // with its account.
    if (id) context.account = *id;
    return id;
  }

  // The target of a file request, or an error answer already set in `res`: 401, then 400.
  std::optional<FileKey> fileTarget(const httplib::Request& req, httplib::Response& res) {
    std::smatch match;
    // Matched again although the route has matched, because the captures are needed here and
    // expectContinue() calls this before routing. `match` points into req.path.
    if (!std::regex_match(req.path, match, kFilePath)) {
      sendError(res, 404, "not found");
      return std::nullopt;
    }
    const auto id = account(req);
    if (!id) {
      sendError(res, 401, "unauthorized");
      return std::nullopt;
    }
    // The path says "changes" where the stored kind is kChange; the other two words serve as the
    // kind unchanged.
    const std::string kind = match[1].str() == "changes" ? std::string(kChange) : match[1].str();
    FileKey key{*id, req.get_param_value("app"), kind, match[2].str()};
    if (!isValidApp(key.app)) {
      sendError(res, 400, "app missing or invalid");
      return std::nullopt;
    }
    if (!isValidFileId(key.id)) {
      sendError(res, 400, "invalid id");
      return std::nullopt;
    }
    return key;
  }

  // Everything that can refuse an upload before its body is read.
  std::optional<FileKey> checkUpload(const httplib::Request& req, httplib::Response& res) {
    // Runs twice for a client that sends Expect: 100-continue: once before the body is invited,
    // and again in putFile().
    auto key = fileTarget(req, res);
    if (!key) return std::nullopt;
    if (req.is_multipart_form_data()) {
      sendError(res, 415, "send the file as the raw body");
      return std::nullopt;
    }
    // A chunked upload states no length and skips these checks; putFile() applies the limits to it
    // while reading.
    if (const auto length = contentLength(req)) {
      if (*length > files->sizeLimit(key->kind)) {
        sendError(res, 413, "body too large");
        return std::nullopt;
      }
      if (*length > files->room(*key)) {
        sendError(res, 507, "quota exceeded");
        return std::nullopt;
      }
    }
    return key;
  }

  int expectContinue(const httplib::Request& req, httplib::Response& res) {
    // This handler runs ahead of the pre-routing one, and a request refused here never gets there,
    // so the log context has to be started here too.
    context = RequestContext{std::chrono::steady_clock::now(), 0, 0};
    // Only uploads are checked ahead of their body. Returning 100 tells the client to send it.
    if (req.method != "PUT" || !std::regex_match(req.path, kFilePath)) return 100;
    if (checkUpload(req, res)) return 100;
    // This answer is written as it stands, without the library's finishing touches; the client may send
    // the body all the same, so the connection ends with it.
    res.set_header("Content-Length", std::to_string(res.body.size()));
    closeAfter(res);
    return res.status;
  }

  void putFile(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    const auto key = checkUpload(req, res);
    if (!key) return dropBody(req, res, reader);
    // A reading from the start of the upload. Others may use up the space meanwhile, so finish()
    // can still throw QuotaExceeded.
    const uint64_t room = files->room(*key);
    auto upload = files->begin(*key);
    // receive() reports only whether the body was read to its end, so the reason for a refusal is
    // kept in these three.
    bool overQuota = false;
    std::string diskFull, storeDown;
    const bool whole = receive(reader, [&](const char* data, size_t size) {
      // Tested before writing: with room for 1000 bytes and 900 written, a chunk of 200 is refused
      // whole.
      if (upload->size() + size > room) {
        overQuota = true;
        return false;
      }
      // Caught inside the callback so that the rest of a small body can still be dropped and the
      // connection kept; thrown further, the exception handler would close it.
      try {
        return upload->write(data, size);
      } catch (const StorageFullError& e) {
        diskFull = e.what();
        return false;
      } catch (const BlobStoreUnavailable& e) {
        storeDown = e.what();
        return false;
      }
    });
    // Refusals are answered before `whole` is looked at, because a large refused body is not whole
    // either and would be reported as cut short.
    if (!storeDown.empty()) {
      if (!whole) closeAfter(res);
      log::error("store_unavailable", {{"error", storeDown}});
      res.set_header("Retry-After", "5");
      return sendError(res, 503, "storage unavailable");
    }
    // When several reasons hold, a full disk is named first, then the quota, then the size limit.
    if (upload->tooLarge() || overQuota || !diskFull.empty()) {
      if (!whole) closeAfter(res);
      if (!diskFull.empty()) {
        log::error("storage_full", {{"error", diskFull}});
        return sendError(res, 507, "storage full");
      }
      return overQuota ? sendError(res, 507, "quota exceeded") : sendError(res, 413, "body too large");
    }
    // Nothing was refused here, so the client stopped sending or the connection failed.
    if (!whole) {
      closeAfter(res);
      return sendError(res, 400, "body cut short");
    }
    if (upload->size() == 0) return sendError(res, 400, "empty body");
    Files::Stored stored;
    try {
      // A BlobStoreUnavailable thrown here is not caught below; it goes to the exception handler
      // and becomes a 503.
      stored = files->finish(*upload, nowMs());
    } catch (const QuotaExceeded&) {
      return sendError(res, 507, "quota exceeded");
    } catch (const VersionTaken&) {
      const char* reason = key->kind == kChange ? "change exists" : "version exists";
      log::info("refused", {{"account", key->account}, {"kind", key->kind}, {"reason", reason}});
      return sendError(res, 409, reason);
    } catch (const StorageFullError& e) {
      log::error("storage_full", {{"error", e.what()}});
      return sendError(res, 507, "storage full");
    }
    // `created` being false is logged as a replacement for an attachment and as a repeat for the
    // other kinds.
    log::info("stored", {{"account", key->account},
                         {"kind", key->kind},
                         {"size", stored.row.size},
                         {"replaced", !stored.created && key->kind == kAttachment},
                         {"repeated", !stored.created && key->kind != kAttachment}});
    if (key->kind == kChange)
      return sendJson(res, stored.created ? 201 : 200,
                      {{"seq", stored.seq}, {"name", stored.row.id}, {"size", stored.row.size}});
    sendJson(res, stored.created ? 201 : 200,
             {{"id", stored.row.id}, {"size", stored.row.size}, {"createdAt", stored.row.createdAt}});
  }

  void getFile(const httplib::Request& req, httplib::Response& res) {
    const auto key = fileTarget(req, res);
    if (!key) return;
    auto opened = files->open(*key);
    if (!opened) return sendError(res, 404, "not found");
    // The library keeps the provider in a std::function, which needs a copyable callable, and
    // calls it after this method has returned. The shared pointer keeps the blob open until then.
    std::shared_ptr<BlobReader> blob = std::move(opened->reader);
    res.status = 200;
    res.set_content_provider(blob->size(), "application/octet-stream",
                             [blob](size_t offset, size_t length, httplib::DataSink& sink) {
                               // Called again with the next offset until everything is sent: a
                               // blob of 600 KiB goes out as 256, 256 and 88 KiB if each read
                               // fills its buffer.
                               std::string buffer(std::min(length, kReadChunk), '\0');
                               const size_t n = blob->read(offset, buffer.data(), buffer.size());
                               // A blob never shrinks while it is open; coming up short means the disk failed
                               // under us.
                               if (n == 0) return false;
                               // Sends the n bytes actually read, which may be fewer than asked;
                               // the next call goes on after them.
                               return sink.write(buffer.data(), n);
                             });
  }

  void deleteFile(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
    // Dropped before the target is checked, so that every answer below finds the body dealt with.
    dropBody(req, res, reader);
    const auto key = fileTarget(req, res);
    if (!key) return;
    if (!files->remove(*key)) return sendError(res, 404, "not found");
    log::info("removed", {{"account", key->account}, {"kind", key->kind}});
    res.status = 204;
  }

  void listVersions(const httplib::Request& req, httplib::Response& res) {
    const auto id = account(req);
    if (!id) return sendError(res, 401, "unauthorized");
    const std::string app = req.get_param_value("app");
    if (!isValidApp(app)) return sendError(res, 400, "app missing or invalid");
    Json versions = Json::array();
    for (const FileRow& row : files->versions(*id, app)) {
      Json version = {{"id", row.id}};
      // A row without a name leaves the field out instead of sending null.
      if (row.name) version["name"] = *row.name;
      version["size"] = row.size;
      version["createdAt"] = row.createdAt;
      versions.push_back(std::move(version));
    }
    sendJson(res, 200, {{"versions", std::move(versions)}});
  }

  // Attachment files are not versions: listed only so a device can tell which photos are here already
  // (after a channel switch, or a cut pass) without sending them again.
  void listAttachments(const httplib::Request& req, httplib::Response& res) {
    const auto id = account(req);
    if (!id) return sendError(res, 401, "unauthorized");
    const std::string app = req.get_param_value("app");
    if (!isValidApp(app)) return sendError(res, 400, "app missing or invalid");
    Json attachments = Json::array();
    for (const FileRow& row : files->attachments(*id, app))
      attachments.push_back({{"id", row.id}, {"size", row.size}});
    sendJson(res, 200, {{"attachments", std::move(attachments)}});
  }

  void listChanges(const httplib::Request& req, httplib::Response& res) {
    const auto id = account(req);
    if (!id) return sendError(res, 401, "unauthorized");
    const std::string app = req.get_param_value("app");
    if (!isValidApp(app)) return sendError(res, 400, "app missing or invalid");
    // A missing `after` lists from the start, while one that is present but empty or malformed is
    // refused, so a client's broken cursor does not silently restart the listing.
    const auto after = req.has_param("after") ? decimal(req.get_param_value("after"), 0, INT64_MAX)
                                              : std::optional<int64_t>(0);
    if (!after) return sendError(res, 400, "after must be a seq (0 or more)");
    const auto limit = req.has_param("limit") ? decimal(req.get_param_value("limit"), 1, kMaxChangeListing)
                                              : std::optional<int64_t>(kMaxChangeListing);
    if (!limit) return sendError(res, 400, "limit must be 1 to 1000");
    // One row beyond the page tells whether there is more, from the same committed state.
    std::vector<ChangeRow> rows = files->changes(*id, app, *after, *limit + 1);
    // With limit 100, 101 rows are asked for. If all 101 come, the last is removed and `more` is
    // true; it then comes first on the next page, as `next` is the seq of the 100th.
    const bool more = static_cast<int64_t>(rows.size()) > *limit;
    if (more) rows.pop_back();
    Json changes = Json::array();
    for (const ChangeRow& row : rows)
      changes.push_back({{"name", row.name}, {"seq", row.seq}, {"size", row.size}});
    // `next` is what the client sends as `after` the next time. An empty page gives back the value
    // received, so the cursor does not move.
    sendJson(res, 200,
             {{"v", 1},
              {"changes", std::move(changes)},
              {"next", rows.empty() ? *after : rows.back().seq},
              {"more", more}});
  }

  // The {email, password} body of an account call, or an error answer set in `res`.
  std::optional<std::pair<std::string, std::string>> credentials(const httplib::Request& req,
                                                                 httplib::Response& res,
                                                                 const httplib::ContentReader& reader) {
    const auto length = contentLength(req);
    // A body known from its headers to be unusable is refused unread. One without a length is
    // measured while it is read below.
    if ((length && *length > kMaxAuthBody) || req.is_multipart_form_data()) {
      sendError(res, req.is_multipart_form_data() ? 415 : 413,
                req.is_multipart_form_data() ? "send a JSON body" : "body too large");
      dropBody(req, res, reader);
      return std::nullopt;
    }
    std::string body;
    bool tooLarge = false;
    const bool whole = receive(reader, [&](const char* data, size_t size) {
      // Stays true once set, because receive() does not call this again after a refusal.
      tooLarge = body.size() + size > kMaxAuthBody;
      if (!tooLarge) body.append(data, size);
      return !tooLarge;
    });
    if (!whole) closeAfter(res);
    if (tooLarge || !whole) {
      sendError(res, tooLarge ? 413 : 400, tooLarge ? "body too large" : "body cut short");
      return std::nullopt;
    }
    // With exceptions turned off, a syntax error gives a discarded value instead of throwing.
    const Json parsed = Json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
      sendError(res, 400, "malformed JSON");
      return std::nullopt;
    }
    const auto email = parsed.find("email");
    const auto password = parsed.find("password");
    // The end checks must come first: the iterators may be dereferenced only if the fields were
    // found.
    if (email == parsed.end() || password == parsed.end() || !email->is_string() || !password->is_string()) {
      sendError(res, 400, "email and password are required");
      return std::nullopt;
    }
    return std::make_pair(email->get<std::string>(), password->get<std::string>());
  }

  void authCall(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader,
                bool registering) {
    const auto given = credentials(req, res, reader);
    if (!given) return;
    const std::string address = clientAddress(req);
    // Only AuthError is answered here; an unreachable store passes on to the exception handler and
    // becomes a 503.
    try {
      const Session session = registering
                                  ? accounts->registerAccount(given->first, given->second, address, nowMs())
                                  : accounts->login(given->first, given->second, address, nowMs());
      // This path does not go through account(), so the log context is filled by hand.
      context.account = session.account;
      log::info(registering ? "registered" : "logged_in", {{"account", session.account}, {"addr", address}});
      sendJson(res, 200, {{"email", session.email}, {"token", session.token}});
    } catch (const AuthError& e) {
      if (e.status() == 429) {
        // Rounded up to whole seconds, so the client does not return too early: 1 ms gives 1, 1000
        // ms give 1, 1001 ms give 2.
        res.set_header("Retry-After", std::to_string((e.retryAfterMs() + 999) / 1000));
        log::warn("rate_limited", {{"addr", address}, {"reason", e.what()}});
      } else if (e.status() == 401) {
        log::warn("login_failed", {{"addr", address}});
      }
      sendError(res, e.status(), e.what());
    }
  }

  void logRequest(const httplib::Request& req, const httplib::Response& res) {
    const auto elapsed = std::chrono::steady_clock::now() - context.start;
    // `in` adds two sources: bytes that went through receive(), and a body the library read by
    // itself into req.body.
    Json fields = {{"method", req.method},
                   {"path", pathForLog(req.path)},
                   {"status", res.status},
                   {"addr", clientAddress(req)},
                   {"in", context.bytesIn + req.body.size()},
                   {"ms", std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()}};
    if (context.account) fields["account"] = context.account;
    log::info("request", fields);
  }

  void install() {
    const unsigned threads = options.threads;
    // The library calls this when it starts listening and takes ownership of the pool. A worker
    // stays with a connection while it is kept alive, so the thread count also bounds the
    // connections served at once.
    http.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // One ceiling for all routes, hence the largest of the limits. The tighter limit for each kind
    // is applied in checkUpload(), putFile() and credentials().
    http.set_payload_max_length(std::max({options.limits.maxSnapshotBytes, options.limits.maxAttachmentBytes,
                                          options.limits.maxChangeBytes, uint64_t{kMaxAuthBody}}));
    http.set_read_timeout(kIoTimeoutSeconds);
    http.set_write_timeout(kIoTimeoutSeconds);
    http.set_default_headers({{"Cache-Control", "no-store"},
                              {"X-Content-Type-Options", "nosniff"},
                              {kProtocolHeader, kProtocolVersion}});

    http.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
      context = RequestContext{std::chrono::steady_clock::now(), 0, 0};
      // Unhandled lets normal routing go on.
      return httplib::Server::HandlerResponse::Unhandled;
    });
    http.set_expect_100_continue_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return expectContinue(req, res); });
    http.set_logger(
        [this](const httplib::Request& req, const httplib::Response& res) { logRequest(req, res); });
    http.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      // Handlers that refuse a request have written their reason already. This fills in the
      // library's own refusals, such as the 404 for an unknown path, so that they carry JSON too.
      if (!res.body.empty()) return;
      const char* reason = res.status == 404   ? "not found"
                           : res.status == 413 ? "body too large"
                           : res.status == 400 ? "bad request"
                                               : "request refused";
      sendError(res, res.status, reason);
    });
    http.set_exception_handler(
        [](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
          std::string what = "unknown";
          try {
            std::rethrow_exception(ep);
          } catch (const std::exception& e) {
            what = e.what();
          } catch (...) {
          }
          // The exception's text goes to the log only; the client gets a general reason.
          log::error("exception", {{"method", req.method}, {"path", pathForLog(req.path)}, {"error", what}});
          if (unavailable(ep)) {
            res.set_header("Retry-After", "5");
            sendError(res, 503, "storage unavailable");
          } else {
            sendError(res, 500, "internal error");
          }
          // The exception may have come while part of the body was still unread.
          closeAfter(res);
        });

    http.Post("/api/auth/register",
              [this](const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& reader) { authCall(req, res, reader, true); });
    http.Post("/api/auth/login",
              [this](const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& reader) { authCall(req, res, reader, false); });
    http.Post("/api/auth/logout", [this](const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader& reader) {
      dropBody(req, res, reader);
      if (!accounts->logout(req.get_header_value("Authorization"), nowMs()))
        return sendError(res, 401, "unauthorized");
      res.status = 204;
    });
    http.Get("/api/sync/versions",
             [this](const httplib::Request& req, httplib::Response& res) { listVersions(req, res); });
    http.Get("/api/sync/attachments",
             [this](const httplib::Request& req, httplib::Response& res) { listAttachments(req, res); });
    http.Get("/api/sync/changes",
             [this](const httplib::Request& req, httplib::Response& res) { listChanges(req, res); });
    // The same text as kFilePath, so that routing and fileTarget() agree on what a file path is.
    // The name hides the member `files` for the rest of this method.
    const std::string files = kFilePattern;
    http.Put(files, [this](const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& reader) { putFile(req, res, reader); });
    http.Get(files, [this](const httplib::Request& req, httplib::Response& res) { getFile(req, res); });
    http.Delete(files, [this](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) { deleteFile(req, res, reader); });
    http.Get("/api/health", [this](const httplib::Request&, httplib::Response& res) {
      // A balancer in front of several servers takes one out of rotation while its stores do not answer;
      // a single server's own file and disk need no asking.
      Json body{{"ok", true}};
      // Each store is probed in its own try, so one that fails does not keep the other from being
      // reported. Any failure turns the whole answer into a 503.
      const auto check = [&](const char* name, bool asked, const std::function<void()>& probe) {
        if (!asked) return;
        try {
          probe();
          body[name] = "ok";
        } catch (const std::exception& e) {
          log::warn("health_failed", {{"store", name}, {"error", e.what()}});
          body[name] = "unreachable";
          body["ok"] = false;
        }
      };
      check("database", metadata->shared(), [&] { metadata->probe(); });
      check("objectStore", !options.blobs.empty(), [&] { blobs->probe(); });
      sendJson(res, body["ok"] == true ? 200 : 503, body);
    });
  }
};

// All opening of stores and the data directory happens here, so those failures are thrown before a
// port is taken.
SyncServer::SyncServer(const Options& options) : impl_(std::make_unique<Impl>(options)) {}

// Defined here because destroying the unique_ptr needs the complete Impl.
SyncServer::~SyncServer() = default;

// The library's bind calls already listen, so clients can connect once this returns; they wait in
// the backlog until run() accepts them. With port 0 the system picks a free one, and the returned
// URL tells which.
std::string SyncServer::bind() {
  const auto& o = impl_->options;
  int port = o.port;
  if (port == 0) {
    port = impl_->http.bind_to_any_port(o.host);
    if (port < 0) throw std::runtime_error("cannot listen on " + o.host);
  } else if (!impl_->http.bind_to_port(o.host, port)) {
    throw std::runtime_error("cannot listen on " + o.host + ":" + std::to_string(port));
  }
  impl_->http.widenBacklog();
  // A host with a colon is an IPv6 address, which needs brackets in a URL to keep it apart from
  // the port.
  const std::string host = o.host.find(':') != std::string::npos ? "[" + o.host + "]" : o.host;
  impl_->url = "http://" + host + ":" + std::to_string(port);
  log::info("listening", {{"url", impl_->url},
                          {"data", o.data.string()},
                          {"metadata", o.db.empty() ? "sqlite" : "postgresql"},
                          {"blobs", o.blobs.empty() ? "disk" : o.blobs},
                          {"maxSnapshot", o.limits.maxSnapshotBytes},
                          {"maxAttachment", o.limits.maxAttachmentBytes},
                          {"maxChange", o.limits.maxChangeBytes},
                          {"quota", o.limits.quotaBytes},
                          {"register", o.allowRegister}});
  return impl_->url;
}

void SyncServer::run() {
  // `started` is set before `stopping` is read, and stop() sets `stopping` before it reads
  // `started`. So at least one side sees the other: either run() skips listening, or stop() waits
  // for the loop.
  impl_->started = true;
  if (!impl_->stopping) impl_->http.listen_after_bind();
  // Ends the wait in stop() when listening was skipped or has ended by itself.
  impl_->finished = true;
}

// Before run() it returns at once, and the later run() does not listen. Once run() has started it
// has to come from another thread, as run() blocks its own.
void SyncServer::stop() {
  impl_->stopping = true;
  // The library's stop does nothing until its listening loop runs, and a stop can come in between run()
  // looking at `stopping` and that loop starting (a SIGTERM right after the address is printed): wait for
  // the loop, so such a stop is never lost.
  while (impl_->started && !impl_->finished) {
    if (impl_->http.is_running()) {
      impl_->http.stop();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Opens just the metadata: no lock, no blob store and no HTTP. A result of -1 means revokeAll()
// gave no count, which keeps that case apart from a count of 0.
int64_t revokeLogins(const Options& options, const std::string& email) {
  // Checked before opening, so a mistyped directory is reported instead of being passed on to
  // openMetadata().
  if (options.db.empty() && !fs::exists(options.data / "server.db"))
    throw std::runtime_error("no server data in " + options.data.string());
  Options one = options;
  // This one call needs no store sized for a full set of request threads.
  one.threads = 1;
  const auto metadata = openMetadata(one);
  Accounts accounts(*metadata, Limits{}, false);
  const auto revoked = accounts.revokeAll(email, nowMs());
  return revoked ? *revoked : -1;
}

}  // namespace heye::server
