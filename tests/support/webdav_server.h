// A real WebDAV server for tests: `rclone serve webdav` on 127.0.0.1 with a free port, a user and password,
// serving a fresh directory (removed at the end). The process dies with the test program.
//
//   WebDavServer dav;                 // not started yet
//   dav.start();                      // waits for the address rclone prints once it listens
//   dav.url()                         // "http://127.0.0.1:PORT/dav" (served under --baseurl /dav)
//   dav.kill(); dav.start();          // same directory, new port
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace heye::testing {

class WebDavServer {
 public:
  static constexpr const char* kUser = "heye";
  static constexpr const char* kPassword = "dav-Pass 1";

  WebDavServer() {
    std::string pattern = (std::filesystem::temp_directory_path() / "heye-webdav-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    std::filesystem::create_directories(root_ / "files");
  }
  ~WebDavServer() {
    kill();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  WebDavServer(const WebDavServer&) = delete;
  WebDavServer& operator=(const WebDavServer&) = delete;

  void start() {
    kill();
    std::vector<std::string> words = {"rclone",    "serve",
                                      "webdav",    files().string(),
                                      "--addr",    "127.0.0.1:0",
                                      "--baseurl", "/dav",
                                      "--user",    kUser,
                                      "--pass",    kPassword,
                                      "--config",  (root_ / "rclone.conf").string()};
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // rclone's log goes to a file: Go ends a program whose stderr pipe has no reader any more.
    const std::string logPath = (root_ / "rclone.log").string();
    const size_t logStart = std::filesystem::exists(logPath) ? std::filesystem::file_size(logPath) : 0;
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (log >= 0) ::dup2(log, STDERR_FILENO);
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) ::dup2(null, STDOUT_FILENO);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    // rclone logs "… WebDav Server started on http://127.0.0.1:PORT/dav/" once it listens.
    std::string text;
    const std::string marker = "started on ";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    size_t at = std::string::npos;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(logPath, std::ios::binary);
      in.seekg(static_cast<std::streamoff>(logStart));
      text.assign(std::istreambuf_iterator<char>(in), {});
      at = text.find(marker);
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) break;
      at = std::string::npos;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      ::usleep(20'000);
    }
    if (at == std::string::npos) {
      kill();
      throw std::runtime_error(
          "rclone serve webdav did not start (is rclone installed? run scripts/setup):\n" + text);
    }
    std::string address = text.substr(at + marker.size(), text.find('\n', at) - at - marker.size());
    while (!address.empty() && (address.back() == '/' || address.back() == '\r' || address.back() == ' '))
      address.pop_back();
    url_ = address;
  }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  bool running() const { return pid_ > 0; }

  const std::string& url() const { return url_; }
  std::filesystem::path files() const { return root_ / "files"; }

 private:
  std::filesystem::path root_;
  pid_t pid_ = -1;
  std::string url_;
};

}  // namespace heye::testing
