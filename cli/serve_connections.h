// The connections of `serve`: cpp-httplib parses and routes each request, this class runs the connection.
//
// The library's own loop holds one thread of a fixed pool for the whole life of a connection, waits for a
// request head for as long as its bytes keep trickling in, and after an answer given before the body was
// read (a refusal) takes the unread body for the next request. HttpServer runs each connection its own
// way instead:
//   - a connection that is waiting for its next request holds no thread: it is parked with one watcher
//     thread (poll) until its first byte arrives, or closed when it stays idle past the keep-alive
//     timeout, so a crowd of idle connections (a thousand and more) never delays anyone's request; at most
//     maxParked wait at once, further idle ones are closed;
//   - a connection with bytes to read has a thread of its own, up to maxConnectionThreads at once (further
//     connections wait their turn), so a long event stream or a slow client never holds a thread that
//     another request needs;
//   - a request's head must arrive whole within headTime of its first byte and be at most maxHeadBytes;
//     its body must arrive within bodyTime; a read that waits longer than the read timeout fails; between
//     requests a connection may stay idle for the keep-alive timeout. A client that dawdles is cut off;
//   - after a request whose body was not read to its end, or whose handler asked for it (a refusal), the
//     connection is closed: the server stops sending and drops what still arrives for up to two seconds,
//     so that the client can read the answer, and never takes those bytes for a request;
//   - stopAll() stops listening and ends every open connection at once.
// The keep-alive count and timeouts and the read and write timeouts are the library's own settings.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace heye::serve {

struct ConnectionLimits {
  std::chrono::milliseconds headTime{10'000};
  std::chrono::milliseconds bodyTime{60'000};
  size_t maxHeadBytes = 64 * 1024;
  size_t maxConnectionThreads = 1024;
  size_t maxParked = 8192;
};

class HttpServer : public httplib::Server {
 public:
  explicit HttpServer(ConnectionLimits limits = {});
  ~HttpServer() override;

  // Stops listening and shuts every open connection; listen_after_bind() returns once they have ended.
  void stopAll();

  // Called by a handler (on the connection's own thread): the connection ends after this answer.
  static void closeAfterAnswer();

 private:
  struct Parked {
    socket_t sock;
    std::chrono::steady_clock::time_point until;
  };

  bool process_and_close_socket(socket_t sock) override;
  // Hands an idle connection to the watcher; false when it cannot take it (stopping, or full).
  bool park(socket_t sock);
  void watch();
  void stopWatching();
  void closeSocket(socket_t sock);

  ConnectionLimits limits_;
  std::mutex socketsMutex_;
  std::set<socket_t> sockets_;
  bool stopping_ = false;

  httplib::TaskQueue* queue_ = nullptr;  // the library's queue of this listen, made by new_task_queue
  std::mutex parkedMutex_;
  std::vector<Parked> parked_;
  bool watching_ = true;
  int wake_ = -1;  // an eventfd that tells the watcher the parked set changed
  std::thread watcher_;
};

}  // namespace heye::serve
