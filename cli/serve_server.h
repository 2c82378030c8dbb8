// The interface served to a browser: the Asset table plus the bridge over HTTP, for this machine only.
//
// Listens on 127.0.0.1 alone. Every launch makes a random token; bridge calls and the event stream
// must present it (header X-Heye-Token or query "token") or get 401 and touch nothing. Requests whose
// Host header is not 127.0.0.1:PORT or localhost:PORT get 403, which keeps pages of other sites from
// reaching the server through a rebound DNS name. No CORS headers are ever sent.
//
//   POST /bridge/<name>       body: the JSON arguments -> {"ok":true,"result":…} | {"ok":false,"error":{…}}
//   GET  /bridge/events       Server-Sent Events: "event: <name>" and "data: <payload JSON>"
//   GET  /media/<id>          attachment bytes from the bridge's media source (404 while it has none)
//   GET  /… anything else     the Asset table ("/" is /index.html), 404 for a path it lacks
#pragma once

#include <memory>
#include <string>

#include "host/bridge/bridge.h"

namespace heye::serve {

class Server {
 public:
  explicit Server(std::shared_ptr<bridge::Bridge> bridge);
  ~Server();

  // Binds 127.0.0.1:port (0 picks a free port); returns the port, throws when it cannot bind.
  int bind(int port);
  // Serves until stop(); call after bind().
  void run();
  // Ends run() and every open event stream. Safe from any thread.
  void stop();

  const std::string& token() const;
  int port() const;
  std::string address() const;  // "http://127.0.0.1:PORT/?token=…"

  // Serves the interface from a folder on disk instead of the Asset table (development).
  void serveFromDirectory(const std::string& dir);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace heye::serve
