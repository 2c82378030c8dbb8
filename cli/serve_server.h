// The interface served to a browser: the Asset table plus the bridge over HTTP, for this machine only.
//
// Listens on 127.0.0.1 alone and refuses, before reading any body:
//   - a Host header other than 127.0.0.1:PORT or localhost:PORT (403), which keeps pages of other sites
//     from reaching the server through a rebound DNS name;
//   - an Origin header other than this server's own (403): no page of another site may call the bridge,
//     and no CORS headers are ever sent;
//   - a body larger than kMaxRequestBytes (413, "too-large"), or one without a declared length (411); the
//     archive upload alone may be larger, up to kMaxArchiveBytes, and may come in chunks;
//   - a request of the bridge, the media or the archives that the browser marks as started by a page of
//     another origin (Sec-Fetch-Site other than same-origin or none: another port of this machine is
//     "same-site", and no-cors GETs send no Origin) (403);
//   - a bridge call, event stream or archive upload without the launch's random token in the X-Heye-Token
//     header, or an attachment or archive download without it there or a valid grant in the address
//     ("?grant=…") (401, "unauthorized").
// The token reaches the page once, in the start address "/?token=…", and is never set in a cookie: cookies
// are not kept apart by port, so every other server on 127.0.0.1 would receive it. Every bridge answer
// carries a grant in its X-Heye-Media header ("<expiry>.<HMAC of it under the token>", good for an hour)
// that the page appends to image and download addresses. A token in the query of any address is ignored.
// A refused request's connection is closed, so an unread body is never taken for the next request.
//
//   POST /bridge/<name>       body: the JSON arguments -> {"ok":true,"result":…} | {"ok":false,"error":{…}}
//   GET  /bridge/events       Server-Sent Events: "event: <name>" and "data: <payload JSON>"
//   GET  /media/<id>          attachment bytes from the bridge's media source (404 while it has none)
//   GET  /archive/<id>        an archive that exportArchive wrote for this browser ("download" in its
//                             answer): sent once as an attachment, then removed; 404 after that
//   POST /archive/import      body: a zip, streamed to a temporary file and imported -> like a bridge call
//   GET  /… anything else     the Asset table ("/" is /index.html), 404 for a path it lacks
//
// Connections are served by threads of their own, started as clients connect, and bridge commands run
// on a fixed set of command workers (as in the window), so open event streams and slow clients never take
// the place of a bridge call; the SQL service's statements have two places of their own, so the page's
// long queries never take the others'. A request's head must arrive within a few seconds of its first byte and its
// body within a minute; a client that dawdles is cut off. Answers of the bridge are never cached or
// sniffed (Cache-Control: no-store, X-Content-Type-Options: nosniff).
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
  // Ends run(), every open connection and every open event stream. Safe from any thread.
  void stop();

  const std::string& token() const;
  int port() const;
  std::string address() const;  // "http://127.0.0.1:PORT/?token=…"
  // A grant for image and download addresses, as bridge answers carry it.
  std::string mediaGrant() const;

  // Serves the interface from a folder on disk instead of the Asset table (development).
  void serveFromDirectory(const std::string& dir);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace heye::serve
