// The serve transport driven in-process over real HTTP on the loopback.
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <regex>
#include <thread>

#include "cli/serve_server.h"
#include "core/backup/export.h"
#include "core/common/json.h"
#include "host/bridge/archive_commands.h"
#include "serve/served.h"
#include "support/profile.h"

namespace heye {
namespace {

// A status of 401 alone would not prove that a refused call had no effect, so the key that the
// setMeta cases try to write is read back at the end with the real token.
TEST_F(ServeTest, RequestsWithoutTheTokenAreRefusedAndChangeNothing) {
  struct Case {
    const char* label;
    std::string method, path;
    httplib::Headers headers;
  };
  const std::string write = R"({"key":"probe","value":"written"})";
  // The first ten characters of the real token are among the cases: a match on a prefix must not
  // be enough. The event stream, media and both archive routes need the token just as bridge calls
  // do.
  const std::vector<Case> cases = {
      {"no token", "POST", "/bridge/setMeta", {}},
      {"wrong header token", "POST", "/bridge/setMeta", {{"X-Heye-Token", "0000"}}},
      {"wrong query token", "POST", "/bridge/setMeta?token=" + std::string(48, 'a'), {}},
      {"token prefix only", "POST", "/bridge/setMeta", {{"X-Heye-Token", server_->token().substr(0, 10)}}},
      {"event stream without token", "GET", "/bridge/events", {}},
      {"media without token", "GET", "/media/some-id", {}},
      {"download without token", "GET", "/archive/0123abcd", {}},
      {"import without token", "POST", "/archive/import", {}},
  };
  for (const auto& c : cases) {
    auto res = c.method == "POST" ? client().Post(c.path, c.headers, write, "application/json")
                                  : client().Get(c.path, c.headers);
    ASSERT_TRUE(res) << c.label;
    EXPECT_EQ(res->status, 401) << c.label;
    EXPECT_EQ(Json::parse(res->body)["ok"], false) << c.label;
  }
  // A null result with ok true means the key was never stored.
  const Json stored = callJson("/bridge/getMeta", R"({"key":"probe"})", withToken());
  EXPECT_EQ(stored, Json({{"ok", true}, {"result", nullptr}}));
}

// The requests carry the valid token, so a 403 can come only from the Host header. This keeps a
// page under another name that resolves to this machine from being served.
TEST_F(ServeTest, OnlyLoopbackHostHeadersOfThisPortAreServed) {
  const std::string port = std::to_string(port_);
  // A neighbouring port that stays in range: 40000 gives 40001, while 65535 gives 1.
  const std::string otherPort = std::to_string(port_ == 65535 ? 1 : port_ + 1);
  struct Case {
    std::string host;
    int status;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:" + port, 200},      {"localhost:" + port, 200},      {"evil.example:" + port, 403},
      {"evil.example", 403},           {"127.0.0.1:" + otherPort, 403}, {"127.0.0.1", 403},
      {"localhost.evil:" + port, 403},
  };
  for (const auto& c : cases) {
    // The check covers the static page as well as bridge calls.
    for (const char* path : {"/", "/bridge/newId"}) {
      httplib::Headers headers = withToken();
      // The client library fills in Host itself only when the request has none, so this value is
      // the one sent.
      headers.emplace("Host", c.host);
      auto res = std::string(path) == "/" ? client().Get(path, headers)
                                          : client().Post(path, headers, "{}", "application/json");
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, c.status) << c.host << " " << path;
    }
  }
}

// A failed command is still HTTP 200, which callJson checks; the outcome is in the ok member, and
// a failure carries an error object with a message.
TEST_F(ServeTest, BridgeCallsAnswerWithResultOrErrorObject) {
  struct Case {
    const char* label;
    std::string path, body;
    bool ok;
    std::string errorKind;  // when !ok
  };
  const std::vector<Case> cases = {
      {"plain call", "/bridge/setMeta", R"({"key":"k","value":"v"})", true, ""},
      {"empty body means no arguments", "/bridge/newId", "", true, ""},
      {"escaped command name", "/bridge/plugin%3Asql%7Cselect",
       R"({"db":"sqlite:life.db","query":"SELECT ? AS n","values":[7]})", true, ""},
      {"malformed body", "/bridge/getMeta", R"({"key":)", false, "bad-arguments"},
      {"arguments not an object", "/bridge/getMeta", "[1,2]", false, "bad-arguments"},
      {"missing argument", "/bridge/getMeta", "{}", false, "bad-arguments"},
      {"unknown command", "/bridge/noSuchCommand", "{}", false, "unknown-command"},
      {"statement error", "/bridge/plugin:sql|select",
       R"({"db":"sqlite:life.db","query":"SELEC 1","values":[]})", false, ""},
  };
  for (const auto& c : cases) {
    const Json answer = callJson(c.path, c.body, withToken());
    ASSERT_TRUE(answer.is_object()) << c.label;
    EXPECT_EQ(answer["ok"], c.ok) << c.label << ": " << answer.dump();
    if (!c.ok) {
      ASSERT_TRUE(answer["error"]["message"].is_string()) << c.label;
      // An empty errorKind on a failing case leaves the kind unchecked, as for the statement
      // error, where only the message is required.
      if (!c.errorKind.empty()) {
        EXPECT_EQ(answer["error"]["kind"], c.errorKind) << c.label;
      }
    }
  }
  // Reads back what the first case wrote, so an ok answer is shown to have had its effect.
  EXPECT_EQ(callJson("/bridge/getMeta", R"({"key":"k"})", withToken())["result"], "v");
  // The path decodes to plugin:sql|select, and the bound 7 must come back as a number under the
  // column's alias.
  EXPECT_EQ(
      callJson("/bridge/plugin%3Asql%7Cselect",
               R"({"db":"sqlite:life.db","query":"SELECT ? AS n","values":[7]})", withToken())["result"],
      Json::parse(R"([{"n":7}])"));
}

// The bridge is built with NoNotifier. Asking for permission succeeds with the answer false,
// whereas trying to notify is itself a failure.
TEST_F(ServeTest, NotificationsAreNeverGrantedWithoutADesktop) {
  EXPECT_EQ(callJson("/bridge/plugin:notification|is_permission_granted", "{}", withToken()),
            Json({{"ok", true}, {"result", false}}));
  const Json shown =
      callJson("/bridge/plugin:notification|notify", R"({"options":{"title":"t","body":"b"}})", withToken());
  EXPECT_EQ(shown["ok"], false);
}

TEST_F(ServeTest, AssetsComeFromTheTableWithTheirContentType) {
  auto page = client().Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("<div id=\"root\""), std::string::npos);
  EXPECT_FALSE(page->get_header_value("Content-Security-Policy").empty());
  // The root path and the explicit file name must lead to the same asset.
  EXPECT_EQ(client().Get("/index.html")->body, page->body);

  // A client that takes Brotli gets the stored bytes, which decode to the same page.
  auto packed = client().Get("/", {{"Accept-Encoding", "br"}});
  ASSERT_TRUE(packed);
  EXPECT_EQ(packed->get_header_value("Content-Encoding"), "br");
  // Exactly one header: a second one would declare the bytes to be encoded twice.
  EXPECT_EQ(packed->get_header_value_count("Content-Encoding"), 1u);

  // Only an exact asset path is found. A folder, a path continuing below a file and one climbing
  // with dots all answer 404 rather than falling back to the page.
  for (const char* missing : {"/no-such-file.js", "/assets/", "/index.html/x", "/../index.html"}) {
    auto res = client().Get(missing);
    ASSERT_TRUE(res) << missing;
    EXPECT_EQ(res->status, 404) << missing;
  }
}

TEST_F(ServeTest, MediaComesFromTheBridgeSource) {
  EXPECT_EQ(client().Get("/media/p1", withToken())->status, 404);  // no source yet
  // The source is set while the server is already running, and the next request must use it. The
  // explicit length of 7 keeps the zero byte, at which a plain C string would end after two bytes.
  bridge_->setMediaSource([](const std::string& id) -> std::optional<bridge::Media> {
    if (id != "p1") return std::nullopt;
    return bridge::Media{std::string("\xff\xd8\x00jpeg", 7), "image/jpeg"};
  });
  auto found = client().Get("/media/p1", withToken());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->status, 200);
  EXPECT_EQ(found->get_header_value("Content-Type"), "image/jpeg");
  EXPECT_EQ(found->body, std::string("\xff\xd8\x00jpeg", 7));
  // When the source returns nullopt, the answer is the same 404 as with no source at all.
  EXPECT_EQ(client().Get("/media/p2", withToken())->status, 404);
}

// The page never names a file: an export waits in a temporary file for one download, an import arrives as
// an upload that may be larger than any command and streams to disk.
TEST_F(ServeTest, ArchivesAreDownloadedOnceAndUploadedAsFiles) {
  // This single entry is what the archive holds: the summary below and the later import results
  // count it as 1.
  callJson("/bridge/createEntry", R"({"kind":"moment","content":"带走"})", withToken());
  // The suggested name climbs out of its folder; only its last part may survive in the answer.
  const Json exported =
      callJson("/bridge/exportArchive", R"({"fileName":"../../heye-life-x-导入前备份.zip"})", withToken());
  ASSERT_EQ(exported["ok"], true) << exported.dump();
  const Json& result = exported["result"];
  EXPECT_EQ(result["fileName"], "heye-life-x-导入前备份.zip");
  EXPECT_EQ(result["summary"], "1 条记录 / 0 张图");
  const std::string address = result["download"];

  // An <a download> of the page carries the grant of a bridge answer, not the header. Read raw: the client
  // library would decode the percent-encoded name.
  const std::string granted = address + "?grant=" + server_->mediaGrant();
  RawConnection connection(port_);
  connection.send("GET " + granted + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n");
  const RawConnection::Answer download = connection.read();
  ASSERT_EQ(download.status, 200) << download.head;
  EXPECT_NE(download.head.find("Content-Type: application/zip"), std::string::npos) << download.head;
  // The plain filename has one underscore for each byte outside ASCII: five characters of three
  // UTF-8 bytes make 15. The real name follows percent-encoded in filename*, where the same 15
  // bytes appear as %E5 to %BD.
  EXPECT_NE(
      download.head.find("Content-Disposition: attachment; filename=\"heye-life-x-_______________.zip\"; "
                         "filename*=UTF-8''heye-life-x-%E5%AF%BC%E5%85%A5%E5%89%8D%E5%A4%87%E4%BB%BD.zip"),
      std::string::npos)
      << download.head;
  // A zip file begins with the letters PK.
  EXPECT_EQ(download.body.substr(0, 2), "PK");
  // The grant is the same as before, so the 404 means that the archive itself is gone after its
  // one download.
  EXPECT_EQ(client().Get(granted)->status, 404);  // once only

  // There is no file dialog here, so choosing yields null, and importArchive fails both for a file
  // id and for a path on the server's own disk.
  EXPECT_EQ(callJson("/bridge/chooseImportArchive", "{}", withToken())["result"], nullptr);
  EXPECT_EQ(callJson("/bridge/importArchive", R"({"fileId":"a1"})", withToken())["ok"], false);
  EXPECT_EQ(callJson("/bridge/importArchive", R"({"path":"/etc/passwd"})", withToken())["ok"], false);

  struct Case {
    const char* label;
    bool chunked;
    std::string body;
    const char* mode;  // null: refused
  };
  // The first two cases send back the very bytes downloaded above, so export and import are
  // checked as a round trip.
  const std::vector<Case> cases = {
      {"an archive with its length", false, download.body, "sqlite"},
      {"an archive sent in chunks", true, download.body, "sqlite"},
      {"not a zip", false, "not a zip", nullptr},
      {"nothing", false, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // An entry added after the export makes the database differ from the archive. A successful
    // import must report 1 entry, the exported one; a refused one must leave the count equal to
    // before, which includes the new entry.
    callJson("/bridge/createEntry", R"({"kind":"moment","content":"后来的"})", withToken());
    const Json before = callJson("/bridge/countEntries", "{}", withToken())["result"];
    auto answer = c.chunked ? client().Post(
                                  "/archive/import", withToken(),
                                  [&](size_t offset, httplib::DataSink& sink) {
                                    // Passing a provider without a length makes the client send
                                    // the body chunked. Each call gives at most 1000 bytes from
                                    // offset: a body of 2500 goes out as 1000, 1000 and 500, and
                                    // done() after the last ends the upload.
                                    const size_t n = std::min<size_t>(1000, c.body.size() - offset);
                                    sink.write(c.body.data() + offset, n);
                                    if (offset + n == c.body.size()) sink.done();
                                    return true;
                                  },
                                  "application/zip")
                            : client().Post("/archive/import", withToken(), c.body, "application/zip");
    ASSERT_TRUE(answer);
    const Json body = Json::parse(answer->body);
    // A null mode doubles as the expectation of a refusal.
    EXPECT_EQ(body["ok"], c.mode != nullptr) << body.dump();
    if (c.mode) {
      EXPECT_EQ(body["result"]["mode"], c.mode);
      EXPECT_EQ(body["result"]["entries"], 1);
    } else {
      EXPECT_NE(body["error"]["message"].get<std::string>().find("zip"), std::string::npos);
      EXPECT_EQ(callJson("/bridge/countEntries", "{}", withToken())["result"], before);
    }
  }

  // The declared length is 8589934593, one byte over 8 GiB, yet only two bytes of body follow. The
  // refusal must therefore come from the head alone; a server that first read the body would keep
  // waiting.
  RawConnection huge(port_);
  huge.send("POST /archive/import HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
            "\r\nX-Heye-Token: " + server_->token() +
            "\r\nContent-Length: " + std::to_string((uint64_t{1} << 33) + 1) + "\r\n\r\nPK");
  const RawConnection::Answer refusedHuge = huge.read();
  EXPECT_EQ(refusedHuge.status, 413) << refusedHuge.head;
  EXPECT_NE(refusedHuge.body.find("GB"), std::string::npos) << refusedHuge.body;

  // Only the upload may leave its length undeclared.
  auto chunkedCall = client().Post(
      "/bridge/setMeta", withToken(),
      [](size_t, httplib::DataSink& sink) {
        const std::string text = R"({"key":"chunked","value":"x"})";
        sink.write(text.data(), text.size());
        sink.done();
        return true;
      },
      "application/json");
  ASSERT_TRUE(chunkedCall);
  // 411 means that a length is required. The null read back next shows that the command did not
  // run either.
  EXPECT_EQ(chunkedCall->status, 411);
  EXPECT_EQ(callJson("/bridge/getMeta", R"({"key":"chunked"})", withToken())["result"], nullptr);
}

// The name a page suggests for an archive is only ever a plain name ending in .zip.
TEST(ArchiveFileName, KeepsAPlainZipNameOnly) {
  const std::string fallback = backup::exportFileName();
  // Folders are cut at either kind of slash, and the newline and quote, which would break a quoted
  // header value, are removed. The fallback replaces names whose last part starts with a dot, as
  // .bashrc.zip does, names with another ending, and the empty name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"heye-life-2026-12-15-导入前备份.zip", "heye-life-2026-12-15-导入前备份.zip"},
      {"../../.bashrc.zip", fallback},
      {"/etc/cron.d/x.zip", "x.zip"},
      {"C:\\Users\\a\\b.zip", "b.zip"},
      {"a\nb\".zip", "ab.zip"},
      {"notes.txt", fallback},
      {".zip", fallback},
      {"", fallback},
  };
  for (const auto& [given, kept] : cases) EXPECT_EQ(bridge::archiveFileName(given), kept) << given;
}

// Without Access-Control headers a browser keeps another origin's script from reading the answer.
// The preflight must not grant anything either, or such a script could send the token header.
TEST_F(ServeTest, NoCrossOriginHeadersEvenWhenAsked) {
  httplib::Headers headers = withToken();
  headers.emplace("Origin", "http://evil.example");
  auto res = client().Post("/bridge/newId", headers, "{}", "application/json");
  ASSERT_TRUE(res);
  for (const auto& [name, value] : res->headers)
    EXPECT_EQ(name.rfind("Access-Control-", 0), std::string::npos) << name;
  auto preflight = client().Options("/bridge/newId", headers);
  ASSERT_TRUE(preflight);
  EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Origin"));
}

TEST_F(ServeTest, EventStreamDeliversEmittedEvents) {
  std::mutex mutex;
  std::condition_variable changed;
  std::string received;
  // The lock is needed because the main thread reads connected while this callback runs on the
  // reader thread.
  bool connected = false;
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", port_);
    c.Get("/bridge/events", withToken(), [&](const char* data, size_t length) {
      std::lock_guard lock(mutex);
      received.append(data, length);
      connected = true;
      changed.notify_all();
      // Returning false ends the Get, which lets the reader thread finish and the join below
      // return.
      return received.find("event: reminder") == std::string::npos;  // stop reading after the event
    });
  });
  {
    // Emitting waits for the first bytes of the stream, so the event meets an open connection.
    // This relies on the server sending something before any event; the predicate covers bytes
    // that arrive before the wait begins.
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return connected; });
  }
  bridge_->events().emit("reminder", Json{{"title", "开会"}, {"id", 3}});
  reader.join();
  // The text is matched exactly: members in the order given, Chinese characters unescaped, and the
  // blank line that ends an event.
  EXPECT_NE(received.find("event: reminder\ndata: {\"title\":\"开会\",\"id\":3}\n\n"), std::string::npos)
      << received;
}

TEST_F(ServeTest, ListensOnTheLoopbackAddressOnly) {
  // 127.0.0.2 reaches this machine too, so a server bound to every address would answer it.
  httplib::Client other("127.0.0.2", port_);
  // Caps the attempt at two seconds where the connection is dropped silently instead of refused.
  other.set_connection_timeout(2, 0);
  EXPECT_FALSE(other.Get("/"));
  // Shows that the failure above was due to the address, not to a server that had stopped.
  EXPECT_TRUE(client().Get("/"));
}

// The command itself: prints the address, serves, and ends cleanly on SIGTERM.
TEST(ServeCommand, PrintsItsAddressAndStopsOnTerm) {
  const char* cli = std::getenv("HEYE_CLI");
  if (!cli) GTEST_SKIP() << "HEYE_CLI is not set";
  testing::TempProfile profile;
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  // The child's standard output becomes the pipe. If execl fails, _exit leaves at once without
  // running the exit handlers copied from the test process.
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execl(cli, cli, "--profile", profile.dir().c_str(), "serve", nullptr);
    _exit(127);
  }
  // The parent must drop its own write end: otherwise a child that died before printing a line
  // would leave the read below blocked instead of at end of file.
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  std::smatch m;
  // The first group is the port, the second a token of at least 32 hex digits; the requests below
  // use nothing but this printed line.
  ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32,}))")))
      << line;
  httplib::Client client("127.0.0.1", std::stoi(m[1]));
  auto page = client.Get("/?token=" + m[2].str());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  auto answer = client.Post("/bridge/newId", {{"X-Heye-Token", m[2].str()}}, "{}", "application/json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(Json::parse(answer->body)["ok"], true);

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // WIFEXITED is false for a process killed by the signal's default action, so this holds only if
  // the command handled SIGTERM and returned 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(out[0]);
}

}  // namespace
}  // namespace heye
