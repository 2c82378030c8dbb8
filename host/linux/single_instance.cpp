#include "host/linux/single_instance.h"

#include <glib-unix.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/crypto/crypto.h"

namespace heye::host {
namespace {

using Clock = std::chrono::steady_clock;

// How long a later launch waits for the first one to answer. A first launch that is still starting
// answers once its event loop runs, which on a busy machine can take several seconds.
constexpr auto kAnswerWait = std::chrono::seconds(60);
// How long the first launch waits for a connected later launch to say what it wants.
constexpr auto kRequestWait = std::chrono::seconds(2);
constexpr size_t kMaxLine = 1024;

struct Address {
  sockaddr_un sockaddr{};
  socklen_t length = 0;
};

Address addressFor(const std::string& appId, const std::filesystem::path& profile) {
  std::error_code ec;
  const auto folder = std::filesystem::weakly_canonical(profile, ec);
  const std::string name = appId + "/" + std::to_string(::getuid()) + "/" +
                           crypto::sha256Hex((ec ? profile : folder).string()).substr(0, 32);
  Address a;
  a.sockaddr.sun_family = AF_UNIX;
  // A leading NUL byte puts the name in the abstract namespace.
  const size_t n = std::min(name.size(), sizeof a.sockaddr.sun_path - 1);
  std::memcpy(a.sockaddr.sun_path + 1, name.data(), n);
  a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return a;
}

bool sameUser(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::getuid();
}

// One line without its "\n", or nothing when the peer closed, fell silent until `deadline` or sent too much.
std::optional<std::string> readLine(int fd, Clock::time_point deadline) {
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[256];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    line.append(buffer, static_cast<size_t>(got));
    if (auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
    if (line.size() > kMaxLine) return std::nullopt;
  }
}

bool sendAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// The token a launcher gives a program so that its window may take the focus: Wayland's activation
// token or X11's startup notification id. Only printable characters travel.
std::string activationToken() {
  for (const char* variable : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(variable);
    if (!value || !*value) continue;
    std::string token(value);
    if (token.size() <= kMaxLine / 2 &&
        std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 127; }))
      return token;
  }
  return {};
}

enum class Answer { Raised, Gone, Silent, Stranger };

// Asks the holder of the name to bring its window to the front.
Answer askHolder(const Address& address, const std::string& token, Clock::time_point deadline) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Answer::Gone;
  Answer answer = Answer::Gone;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.sockaddr), address.length) == 0) {
    if (!sameUser(fd)) {
      answer = Answer::Stranger;
    } else if (sendAll(fd, "raise " + token + "\n")) {
      const auto line = readLine(fd, deadline);
      answer = line == "ok" ? Answer::Raised : Clock::now() >= deadline ? Answer::Silent : Answer::Gone;
    }
  }
  ::close(fd);
  return answer;
}

std::shared_ptr<InstanceClaim> unguarded(const char* step, int error) {
  std::fprintf(stderr, "[host] cannot make sure only one window is open (%s: %s); going on without\n", step,
               std::strerror(error));
  return std::make_shared<InstanceClaim>(-1);
}

}  // namespace

InstanceClaim::InstanceClaim(int fd) : fd_(fd) {}

InstanceClaim::~InstanceClaim() {
  if (source_) g_source_remove(source_);
  if (fd_ >= 0) ::close(fd_);
}

void InstanceClaim::answer(std::function<void(const std::string&)> raise) {
  raise_ = std::move(raise);
  if (fd_ >= 0 && !source_) source_ = g_unix_fd_add(fd_, G_IO_IN, onConnection, this);
}

gboolean InstanceClaim::onConnection(int fd, GIOCondition, gpointer self) {
  auto* claim = static_cast<InstanceClaim*>(self);
  const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return G_SOURCE_CONTINUE;
  if (sameUser(peer)) {
    const auto line = readLine(peer, Clock::now() + kRequestWait);
    // Without a window to raise (this launch is ending) the later one hears nothing and takes over.
    if (line && line->rfind("raise ", 0) == 0 && claim->raise_) {
      claim->raise_(line->substr(6));
      sendAll(peer, "ok\n");
    } else if (line == "quit" && claim->quit_) {
      sendAll(peer, "ok\n");
      claim->quit_();
    }
  }
  ::close(peer);
  return G_SOURCE_CONTINUE;
}

void InstanceClaim::answerQuit(std::function<void()> quit) {
  quit_ = std::move(quit);
  if (fd_ >= 0 && !source_) source_ = g_unix_fd_add(fd_, G_IO_IN, onConnection, this);
}

bool askToQuit(const HostConfig& config, const std::filesystem::path& profile) {
  const Address address = addressFor(config.appId, profile);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.sockaddr), address.length) == 0 &&
      sameUser(fd) && sendAll(fd, "quit\n"))
    ok = readLine(fd, Clock::now() + kAnswerWait) == "ok";
  ::close(fd);
  return ok;
}

void bringForward(GtkWindow* window, const std::string& token) {
  if (!token.empty()) {
    gtk_window_set_startup_id(window, token.c_str());
    gtk_window_present(window);
    return;
  }
#ifdef GDK_WINDOWING_X11
  // Started from a terminal there is no token; the X server's time stands in for the user's action.
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdkWindow && GDK_IS_X11_WINDOW(gdkWindow)) {
    gtk_window_present_with_time(window, gdk_x11_get_server_time(gdkWindow));
    return;
  }
#endif
  gtk_window_present(window);
}

std::shared_ptr<InstanceClaim> claimInstance(const HostConfig& config, const std::filesystem::path& profile) {
  const Address address = addressFor(config.appId, profile);
  const std::string token = activationToken();
  const auto deadline = Clock::now() + kAnswerWait;
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return unguarded("socket", errno);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.sockaddr), address.length) == 0) {
      if (::listen(fd, 16) == 0) return std::make_shared<InstanceClaim>(fd);
      const int error = errno;
      ::close(fd);
      return unguarded("listen", error);
    }
    const int error = errno;
    ::close(fd);
    if (error != EADDRINUSE) return unguarded("bind", error);

    switch (askHolder(address, token, deadline)) {
      case Answer::Raised:
        return nullptr;
      case Answer::Stranger:
        return unguarded("the name is held by another user", EPERM);
      case Answer::Silent:
        throw std::runtime_error("禾页已经在运行，但它的窗口没有回应。请关掉它，再重新打开。");
      case Answer::Gone:
        break;
    }
    // The holder is between taking the name and listening, or has just ended: look again shortly.
    if (Clock::now() >= deadline)
      throw std::runtime_error("禾页已经在运行，但它的窗口没有回应。请关掉它，再重新打开。");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace heye::host
