// A real heye-sync-server for tests: the built executable (HEYE_SYNC_SERVER, or the path CMake compiled in)
// started on 127.0.0.1 with a free port and its own data directory, driven over HTTP. The process dies with
// the test program, and its log lines are kept in the data directory's parent for failure messages.
//
//   SyncServerProcess server;            // fresh data directory, removed at the end
//   server.start({"--quota", "1M"});     // waits for the address line the server prints once it listens
//   auto res = server.client().Get("/api/health");
//   server.kill();  server.start();      // same data directory, new port
//
// On the engines (support/engines.h) the server keeps its data in a database and a bucket of its own
// instead of the data directory; several processes can share them (SyncServerProcess(other) starts one on
// the same stores).
#pragma once

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "core/crypto/crypto.h"
#include "core/sync/snapshot.h"
#include "support/engines.h"

namespace heye::testing {

inline std::string syncServerBinary() {
  if (const char* path = std::getenv("HEYE_SYNC_SERVER")) return path;
#ifdef HEYE_SYNC_SERVER_BIN
  return HEYE_SYNC_SERVER_BIN;
#else
  throw std::runtime_error("HEYE_SYNC_SERVER is not set");
#endif
}

// A file laid out as a snapshot (real header, random bytes where the ciphertext goes), without paying a
// key derivation: the server never opens a snapshot, it only reads the name from the header.
inline std::string snapshotLike(const std::string& name, size_t bodySize) {
  sync::SnapshotHeader header;
  header.salt = crypto::base64Encode(crypto::randomBytes(16));
  header.iv = crypto::base64Encode(crypto::randomBytes(12));
  header.name = name;
  header.size = static_cast<int64_t>(bodySize);
  const std::string body = crypto::randomBytes(bodySize);
  header.sha256 = crypto::sha256Hex(body);
  const std::string json = header.toJson().dump();
  std::string file = "HYE1";
  file += static_cast<char>(json.size() >> 8);
  file += static_cast<char>(json.size() & 0xff);
  return file + json + body + crypto::randomBytes(16);
}

class SyncServerProcess {
 public:
  SyncServerProcess() {
    std::string pattern = (std::filesystem::temp_directory_path() / "heye-sync-server-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    data_ = root_ / "data";
    freshStores();
  }
  // A server on a data directory, also when the tests run on the engines.
  struct OnDisk {};
  explicit SyncServerProcess(OnDisk) {
    std::string pattern = (std::filesystem::temp_directory_path() / "heye-sync-server-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    data_ = root_ / "data";
  }
  // A second server on the same database and bucket as `other` (on the engines only).
  explicit SyncServerProcess(const SyncServerProcess& other, int) : SyncServerProcess() {
    db_ = other.db_;
    bucket_ = other.bucket_;
  }
  ~SyncServerProcess() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  SyncServerProcess(const SyncServerProcess&) = delete;
  SyncServerProcess& operator=(const SyncServerProcess&) = delete;

  // Starts the server on the data directory with `args` added, and waits until it prints its address.
  // Throws, with the server's log, when it exits instead.
  void start(const std::vector<std::string>& args = {}) { startThrough({}, args); }
  // The same, with the server's command line handed to `launcher` (a program and its first words, such as
  // a wrapper that gives the server a different view of the machine).
  void startThrough(const std::vector<std::string>& launcher, const std::vector<std::string>& args = {}) {
    stop();
    std::vector<std::string> words = launcher;
    for (std::string word : {syncServerBinary(), std::string("--listen"), std::string("127.0.0.1:0")})
      words.push_back(std::move(word));
    for (std::string word : storeArgs()) words.push_back(std::move(word));
    words.insert(words.end(), args.begin(), args.end());
    // Everything the child needs is made before fork: between fork and exec only system calls run.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string logPath = logFile().string();
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::dup2(out[1], STDOUT_FILENO);
      const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (log >= 0) ::dup2(log, STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (line.find('\n') == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{out[0], POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[256];
      const ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    const size_t colon = line.rfind(':');
    if (line.rfind("http://127.0.0.1:", 0) != 0 || colon == std::string::npos) {
      stop();
      throw std::runtime_error("heye-sync-server did not start; its log:\n" + log());
    }
    url_ = line.substr(0, line.find('\n'));
    port_ = std::stoi(url_.substr(colon + 1));
  }

  // Stops the server and forgets everything it stored: the next start begins on empty stores.
  void reset() {
    stop();
    std::filesystem::remove_all(data_);
    freshStores();
  }
  bool onEngines() const { return !db_.empty(); }
  // What tells a server (or a command such as revoke) where this one keeps its data.
  std::vector<std::string> storeArgs() const {
    if (!onEngines()) return {"--data", data_.string()};
    return {"--db", db_, "--blobs", "s3://" + bucket_};
  }
  const std::string& database() const { return db_; }
  const std::string& bucket() const { return bucket_; }
  pid_t pid() const { return pid_; }

  // Ends the server as SIGTERM does (a clean stop) and answers its exit status.
  int stop() { return end(SIGTERM); }
  // Ends the server at once, as a crash or power cut would (nothing gets to finish).
  int kill() { return end(SIGKILL); }
  bool running() const { return pid_ > 0; }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(120, 0);
    c.set_write_timeout(120, 0);
    c.set_connection_timeout(30, 0);
    return c;
  }

  // Registers (or, when the e-mail is taken, logs in) and answers the token.
  std::string token(const std::string& email, const std::string& password = "secret-pass") {
    const Json body = {{"email", email}, {"password", password}};
    auto res = client().Post("/api/auth/register", body.dump(), "application/json");
    if (res && res->status == 409) res = client().Post("/api/auth/login", body.dump(), "application/json");
    if (!res || res->status != 200)
      throw std::runtime_error("cannot sign in " + email + ": " +
                               (res ? res->body : std::string("no answer")));
    return Json::parse(res->body).at("token").get<std::string>();
  }

  static httplib::Headers bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

  const std::string& url() const { return url_; }
  int port() const { return port_; }
  const std::filesystem::path& data() const { return data_; }
  std::filesystem::path logFile() const { return root_ / "server.log"; }
  std::string log() const {
    std::ifstream in(logFile());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  int end(int sig) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, sig);
    int status = 0;
    // A clean stop lets open requests finish; should one hang, the test still ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      ::usleep(10'000);
    }
    pid_ = -1;
    return status;
  }

  void freshStores() {
    if (!heye::testing::onEngines()) return;
    db_ = engines().newDatabase();
    bucket_ = Engines::newBucket();
  }

  std::filesystem::path root_, data_;
  std::string db_, bucket_;
  pid_t pid_ = -1;
  std::string url_;
  int port_ = 0;
};

}  // namespace heye::testing
