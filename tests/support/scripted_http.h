// A scripted HTTP server for fault tests: 127.0.0.1 on a free port, one thread, one connection at a time.
// Every request (any method, PROPFIND and MOVE included) is handed to the script, whose Reply says what to
// answer: a status and body, a body cut short after some bytes, or no answer at all until the test ends.
// Requests are kept for the test to look at. Stops by itself when it goes out of scope.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace heye::testing {

class ScriptedHttp {
 public:
  struct Request {
    std::string method, target, head, body;
  };
  struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/octet-stream";
    std::optional<size_t> cutAfter;  // send the head announcing the whole body, then this many bytes, close
    bool hang = false;               // read the request, answer nothing until the server stops
    bool closeBeforeBody = false;    // read the head only, then close (an upload cut by the server)
  };
  using Script = std::function<Reply(const Request&)>;

  explicit ScriptedHttp(Script script) : script_(std::move(script)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedHttp() {
    stopping_ = true;
    thread_.join();
    ::close(fd_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // True once a request has arrived whose method is `method` (any method when empty).
  bool received(const std::string& method = {}) {
    std::lock_guard lock(mutex_);
    for (const auto& r : requests_)
      if (method.empty() || r.method == method) return true;
    return false;
  }

 private:
  bool readable(int fd) {
    while (!stopping_) {
      pollfd p{fd, POLLIN, 0};
      const int n = ::poll(&p, 1, 50);
      if (n > 0) return true;
      if (n < 0) return false;
    }
    return false;
  }

  void serve() {
    while (readable(fd_)) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      handle(client);
      ::close(client);
    }
  }

  void handle(int client) {
    std::string data;
    size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
      if (!readable(client)) return;
      char buf[4096];
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, static_cast<size_t>(n));
    }
    Request request;
    request.head = data.substr(0, headEnd);
    request.method = request.head.substr(0, request.head.find(' '));
    const size_t targetStart = request.method.size() + 1;
    request.target = request.head.substr(targetStart, request.head.find(' ', targetStart) - targetStart);
    size_t length = 0;
    std::string lowerHead = request.head;
    for (auto& c : lowerHead) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (const size_t at = lowerHead.find("content-length:"); at != std::string::npos)
      length = std::stoul(lowerHead.substr(at + 15));
    const bool expects = lowerHead.find("expect: 100-continue") != std::string::npos;
    Reply reply = script_(request);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    if (reply.closeBeforeBody) return;
    if (expects) send(client, "HTTP/1.1 100 Continue\r\n\r\n");
    request.body = data.substr(headEnd + 4);
    while (request.body.size() < length) {
      if (!readable(client)) return;
      char buf[65536];
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) return;
      request.body.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard lock(mutex_);
      requests_.back().body = request.body;
    }
    if (reply.hang) {
      while (readable(client)) {
        char buf[256];
        if (::recv(client, buf, sizeof buf, 0) <= 0) return;
      }
      return;
    }
    std::string head =
        "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\nContent-Type: " + reply.contentType +
        "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    send(client, head + (reply.cutAfter ? reply.body.substr(0, *reply.cutAfter) : reply.body));
  }

  static void send(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  Script script_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Request> requests_;
};

}  // namespace heye::testing
