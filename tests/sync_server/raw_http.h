// HTTP bytes exactly as written, for requests an ordinary client would tidy up (paths with "..", NUL or
// encoded slashes) and for uploads cut off part way.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace heye::testing {

class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False once the peer is gone.
  bool send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // The status code of the first response line (0 when the connection ends first); reads the head only.
  int status() { return statusOf(read("\r\n")); }
  // The whole response head, status line and header lines (empty when the connection ends first).
  std::string head() {
    std::string text = read("\r\n\r\n");
    return text.find("\r\n\r\n") == std::string::npos ? std::string() : text;
  }

 private:
  static int statusOf(const std::string& head) {
    if (head.rfind("HTTP/1.1 ", 0) != 0 || head.size() < 12) return 0;
    return std::stoi(head.substr(9, 3));
  }
  // Bytes up to `until` (or what came before the connection ended or a minute passed).
  std::string read(const std::string& until) {
    std::string head;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (head.find(until) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[512];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    return head;
  }

  int fd_ = -1;
};

// A request head with Host and Authorization, ready for a body of `length` bytes.
inline std::string requestHead(const std::string& method, const std::string& target, int port,
                               const std::string& token, size_t length, const std::string& extra = {}) {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAuthorization: Bearer " + token +
         "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(length) + "\r\n" +
         extra + "\r\n";
}

}  // namespace heye::testing
