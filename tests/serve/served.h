// A `serve` server on a fresh profile, driven in-process over real HTTP on the loopback, and a raw
// client for requests that no well-behaved HTTP client sends.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "cli/serve_server.h"
#include "core/common/json.h"
#include "support/profile.h"

namespace heye {

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge_ = std::make_shared<bridge::Bridge>(std::make_shared<bridge::NoNotifier>());
    server_ = std::make_unique<serve::Server>(bridge_);
    port_ = server_->bind(0);
    thread_ = std::thread([this] { server_->run(); });
  }
  void TearDown() override {
    server_->stop();
    thread_.join();
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30, 0);
    return c;
  }
  httplib::Headers withToken() const { return {{"X-Heye-Token", server_->token()}}; }

  Json callJson(const std::string& path, const std::string& body, const httplib::Headers& headers) {
    auto res = client().Post(path, headers, body, "application/json");
    EXPECT_TRUE(res) << path;
    if (!res) return nullptr;
    EXPECT_EQ(res->status, 200) << path;
    return Json::parse(res->body);
  }

  testing::TempProfile profile_;
  std::shared_ptr<bridge::Bridge> bridge_;
  std::unique_ptr<serve::Server> server_;
  int port_ = 0;
  std::thread thread_;
};

// One TCP connection to the server, written and read byte by byte as the test wants.
class RawConnection {
 public:
  struct Answer {
    int status = 0;  // 0: the connection ended before a whole head arrived
    std::string head;
    std::string body;  // by Content-Length; a streamed body is left unread
  };

  // `waitSeconds` bounds each read, so a server that never answers fails the test instead of hanging it.
  explicit RawConnection(int port, int waitSeconds = 600) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval wait{waitSeconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False once the server no longer takes bytes (it closed the connection).
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  Answer read() {
    Answer answer;
    size_t end;
    while ((end = buffered_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return answer;
    answer.head = buffered_.substr(0, end + 4);
    buffered_.erase(0, end + 4);
    answer.status = std::atoi(answer.head.substr(9, 3).c_str());
    const std::string length = headerValue(answer.head, "Content-Length");
    if (!length.empty()) {
      const size_t want = std::stoul(length);
      while (buffered_.size() < want)
        if (!fill()) break;
      answer.body = buffered_.substr(0, want);
      buffered_.erase(0, std::min(want, buffered_.size()));
    }
    return answer;
  }

  // Reads until the server ends the connection; false when it is still open after the read bound.
  bool endedByServer() {
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }

  static std::string headerValue(const std::string& head, const std::string& name) {
    const std::string key = "\r\n" + name + ": ";
    const size_t at = head.find(key);
    if (at == std::string::npos) return {};
    const size_t start = at + key.size();
    return head.substr(start, head.find("\r\n", start) - start);
  }

 private:
  bool fill() {
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffered_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  std::string buffered_;
};

}  // namespace heye
