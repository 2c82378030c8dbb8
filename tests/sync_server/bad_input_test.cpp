// What clients can get wrong, on purpose or not: each gets its status, and nothing is stored or damaged.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "sync_server/fixture.h"
#include "sync_server/raw_http.h"

namespace heye::testing {
namespace {

using BadInputTest = SyncServerTest;

// Each row goes as a raw body through auth() and must come back with its status and a JSON error.
// Nearly every row uses ann's address, so a row that slipped through as a registration would make
// the well-formed register call at the end fail.
TEST_F(BadInputTest, AccountCallsRefuseBodiesThatCannotBeCredentials) {
  struct Case {
    const char* label;
    const char* action;
    std::string body;
    int status;
  };
  // The address is 10 012 characters long, yet the row expects 400, not 413: the body around it is
  // still small enough to be read, and the address itself is refused. The last row, with 20 000
  // blanks of padding, is the one that is too large to read.
  const std::string longEmail = std::string(10'000, 'a') + "@example.com";
  // The login rows expect 400, not 401: no account exists yet, so a 401 would mean the body had
  // been taken as real credentials and looked up. In the NUL row the escape turns into a NUL only
  // when the server parses the JSON.
  const std::vector<Case> cases = {
      {"not JSON", "register", R"({"email":"ann@example.com","password":)", 400},
      {"not an object", "login", R"(["ann@example.com","secret-pass"])", 400},
      {"empty body", "register", "", 400},
      {"no password", "register", R"({"email":"ann@example.com"})", 400},
      {"no e-mail", "login", R"({"password":"secret-pass"})", 400},
      {"e-mail is a number", "register", R"({"email":42,"password":"secret-pass"})", 400},
      {"password is null", "login", R"({"email":"ann@example.com","password":null})", 400},
      {"e-mail of 10 000 characters", "register",
       Json({{"email", longEmail}, {"password", "secret-pass"}}).dump(), 400},
      {"e-mail without @", "register", R"({"email":"ann.example.com","password":"secret-pass"})", 400},
      {"e-mail with a blank inside", "register",
       R"({"email":"ann smith@example.com","password":"secret-pass"})", 400},
      {"e-mail with a NUL", "register", R"({"email":"ann\u0000@example.com","password":"secret-pass"})", 400},
      {"empty password", "login", R"({"email":"ann@example.com","password":""})", 400},
      {"password of five characters", "register", R"({"email":"ann@example.com","password":"12345"})", 400},
      {"password of 2 000 bytes", "register",
       Json({{"email", "ann@example.com"}, {"password", std::string(2000, 'p')}}).dump(), 400},
      {"body of 20 KiB", "register",
       Json({{"email", "ann@example.com"}, {"password", "secret-pass"}, {"pad", std::string(20'000, ' ')}})
           .dump(),
       413},
  };
  for (const auto& c : cases) {
    auto res = auth(c.action, c.body);
    // Without an answer there is nothing to dereference, so the test stops here instead of going
    // on to the status.
    ASSERT_TRUE(res) << c.label;
    EXPECT_EQ(res->status, c.status) << c.label << ": " << res->body;
    // With exceptions turned off, parse() yields a discarded value for text that is not JSON, and
    // contains() is false on it. An answer in plain text or HTML therefore fails here too.
    EXPECT_TRUE(Json::parse(res->body, nullptr, false).contains("error")) << c.label;
  }
  // None of them made an account: the e-mail is still free, and a well-formed call works.
  auto fine = auth("register", R"({"email":" ann@example.com ","password":"secret-pass"})");
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->status, 200) << fine->body;
  // The call sent the address with a blank on each side and gets it back without them. Blanks
  // around an address are trimmed, while the row with a blank inside it was refused.
  EXPECT_EQ(Json::parse(fine->body)["email"], "ann@example.com");
}

// One good snapshot is stored first, then hostile targets are tried with each method. The snapshot
// has to survive with its content, because some targets name its exact id and are wrong only in
// their app.
TEST_F(BadInputTest, IdsAndAppsOutsideTheCharacterSetNeverReachTheDisk) {
  const std::string token = server_.token("ann@example.com");
  ASSERT_EQ(put(token, kSnapshotKind, "20250105-090307", "kept")->status, 201);
  // They go out over a raw connection, so dots, percent escapes and the encoded NUL and newline
  // are not tidied up by an HTTP client on the way. The id of 129 letters is refused for its
  // length alone, since plain letters are allowed.
  const std::vector<std::string> targets = {
      "/api/sync/snapshot/../../server.db?app=life",
      "/api/sync/snapshot/..%2F..%2Fserver.db?app=life",
      "/api/sync/snapshot/%2e%2e?app=life",
      "/api/sync/snapshot/%2E%2E%2F%2E%2E%2Flock?app=life",
      "/api/sync/snapshot/a%00b?app=life",
      "/api/sync/snapshot/a/b?app=life",
      "/api/sync/snapshot/a%2Fb?app=life",
      "/api/sync/snapshot/v%0A1?app=life",
      "/api/sync/snapshot/a.b?app=life",
      "/api/sync/snapshot/?app=life",
      "/api/sync/snapshot/" + std::string(129, 'a') + "?app=life",
      "/api/sync/snapshot/20250105-090307",
      "/api/sync/snapshot/20250105-090307?app=",
      "/api/sync/snapshot/20250105-090307?app=..%2F..",
      "/api/sync/attachment/..%2F1%2Flife%2Fsnapshots%2Fx?app=life",
      "/api/sync/versions?app=%2e%2e",
      "/api/sync/versions",
  };
  const std::string body = "overwritten";
  for (const auto& target : targets) {
    for (const std::string method : {"PUT", "GET", "DELETE"}) {
      // The two listing targets carry no id to store or remove, so they are tried with GET alone.
      // That makes 15 × 3 + 2 = 47 requests.
      if (target.find("/versions") != std::string::npos && method != "GET") continue;
      // A new connection for each request keeps unread body bytes, or a connection closed after a
      // refusal, from affecting the next one.
      RawConnection connection(server_.port());
      // GET and DELETE announce a length of 0 and send no body, so the server has no reason to
      // wait for more bytes.
      const size_t length = method == "PUT" ? body.size() : 0;
      ASSERT_TRUE(connection.send(requestHead(method, target, server_.port(), token, length) +
                                  (method == "PUT" ? body : "")));
      EXPECT_EQ(connection.status(), 400) << method << " " << target;
    }
  }
  // A PUT that got through would change the content or add an id, and a DELETE that got through
  // would empty this list. The three checks cover the listing, the bytes and the number of files.
  EXPECT_EQ(ids(versions(token)), std::vector<std::string>{"20250105-090307"});
  EXPECT_EQ(get(token, kSnapshotKind, "20250105-090307")->body, "kept");
  EXPECT_EQ(storedFiles().size(), 1u);
  if (server_.onEngines()) return;
  // Nothing was written anywhere else either.
  const std::set<std::string> own = {
      "data/lock",          "data/server.db",
      "data/server.db-wal", "data/server.db-shm",
      "server.log",         storedFiles().at(0).lexically_relative(server_.data().parent_path())};
  // The walk starts one level above the data directory, so a file written by a target that climbed
  // out of it with ".." is found as well.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(server_.data().parent_path()))
    if (entry.is_regular_file()) {
      EXPECT_TRUE(own.count(entry.path().lexically_relative(server_.data().parent_path()).string()))
          << entry.path();
    }
}

// The rows share one account and run in order, so what one row stores counts against the quota of
// those after it. Moving or removing a row changes the totals the later ones rely on.
TEST_F(BadInputTest, UploadsBeyondTheLimitsAreRefusedWhole) {
  startServer({"--max-snapshot", "64K", "--max-attachment", "16K", "--quota", "190K"});
  const std::string token = server_.token("ann@example.com");
  // The provider is given no total size, so httplib sends the body in chunks and the server learns
  // its length only as the bytes arrive. Limits must then be enforced while reading, not from a
  // Content-Length header.
  const auto chunked = [&](const std::string& id, const std::string& body) {
    return server_.client().Put(
        path(kSnapshotKind, id, "life"), SyncServerProcess::bearer(token),
        [body](size_t offset, httplib::DataSink& sink) {
          // The last piece is cut to what is left, and done() must follow it to end the chunked
          // body. A body of 60 KiB goes out as 15 pieces of 4096 bytes.
          const size_t n = std::min<size_t>(4096, body.size() - offset);
          sink.write(body.data() + offset, n);
          if (offset + n == body.size()) sink.done();
          return true;
        },
        "application/octet-stream");
  };
  struct Case {
    const char* label;
    std::function<httplib::Result()> call;
    int status;
  };
  // The account holds 64K, then 124K with s4 and 184K with s7. There s8 would make 244K and a2
  // 200K, both over 190K. Another 10K for s1 would also be too much at 194K, yet the row expects
  // 409: a taken id is reported before the quota. Removing s1 leaves 120K, a2 makes 136K and s10
  // 186K. Counting the replaced a2 twice would give 202K and a refusal.
  const std::vector<Case> cases = {
      {"snapshot at the limit", [&] { return put(token, kSnapshotKind, "s1", std::string(64 << 10, 'a')); },
       201},
      {"snapshot one byte over",
       [&] { return put(token, kSnapshotKind, "s2", std::string((64 << 10) + 1, 'b')); }, 413},
      {"attachment one byte over",
       [&] { return put(token, kAttachmentKind, "a1", std::string((16 << 10) + 1, 'c')); }, 413},
      {"chunked snapshot over the limit", [&] { return chunked("s3", std::string(100 << 10, 'd')); }, 413},
      {"chunked snapshot within it", [&] { return chunked("s4", std::string(60 << 10, 'e')); }, 201},
      {"empty snapshot", [&] { return put(token, kSnapshotKind, "s5", ""); }, 400},
      {"multipart form",
       [&] {
         httplib::MultipartFormDataItems items = {
             {"file", std::string(100, 'f'), "x.hye1", "application/octet-stream"}};
         return server_.client().Put(path(kSnapshotKind, "s6", "life"), SyncServerProcess::bearer(token),
                                     items);
       },
       415},
      // 64K + 60K + 60K fill the 190K quota; 16K more fits only once the first is removed.
      {"up to the quota", [&] { return put(token, kSnapshotKind, "s7", std::string(60 << 10, 'g')); }, 201},
      {"beyond the quota, chunked", [&] { return chunked("s8", std::string(60 << 10, 'h')); }, 507},
      {"beyond the quota, with its length",
       [&] { return put(token, kAttachmentKind, "a2", std::string(16 << 10, 'i')); }, 507},
      {"a taken version, however small",
       [&] { return put(token, kSnapshotKind, "s1", std::string(10 << 10, 'j')); }, 409},
      {"removing a version", [&] { return remove(token, kSnapshotKind, "s1"); }, 204},
      {"now it fits", [&] { return put(token, kAttachmentKind, "a2", std::string(16 << 10, 'k')); }, 201},
      {"a version up to the quota",
       [&] { return put(token, kSnapshotKind, "s10", std::string(50 << 10, 'l')); }, 201},
      // 60K + 60K + 50K + 16K: the replaced attachment's bytes are not counted twice.
      {"an attachment replaced in a full account",
       [&] { return put(token, kAttachmentKind, "a2", std::string(16 << 10, 'm')); }, 200},
  };
  for (const auto& c : cases) {
    auto res = c.call();
    ASSERT_TRUE(res) << c.label;
    EXPECT_EQ(res->status, c.status) << c.label << ": " << res->body;
  }

  // An upload that announces its length and waits for "100 Continue" is refused before sending its body.
  RawConnection connection(server_.port());
  // The head announces 1 MiB against a snapshot limit of 64K, and no body ever follows. A server
  // that waited for the body before judging the length would leave the next check without its 413.
  ASSERT_TRUE(connection.send(requestHead("PUT", path(kSnapshotKind, "s9", "life"), server_.port(), token,
                                          1 << 20, "Expect: 100-continue\r\n")));
  EXPECT_EQ(connection.status(), 413);

  const Json listed = versions(token);
  std::set<std::string> stored;
  for (const Json& v : listed)
    stored.insert(v["id"].get<std::string>() + ":" + std::to_string(v["size"].get<int>()));
  // The sizes are 50 × 1024 and 60 × 1024 bytes. Attachments are not part of the version listing,
  // so a1 and a2 are checked on their own below.
  EXPECT_EQ(stored, (std::set<std::string>{"s10:51200", "s4:61440", "s7:61440"}));
  EXPECT_EQ(get(token, kAttachmentKind, "a2")->body, std::string(16 << 10, 'm'));
  EXPECT_EQ(get(token, kAttachmentKind, "a1")->status, 404);
  // The four files are the snapshots s4, s7 and s10 and the attachment a2, whose earlier bytes
  // must be gone after the replacement.
  EXPECT_EQ(storedFiles().size(), 4u) << "refused uploads leave nothing behind";
}

TEST_F(BadInputTest, RepeatedFailedLoginsAreSlowedDown) {
  server_.token("ann@example.com", "right-password");
  server_.token("bob@example.com", "bobs-password");
  const auto login = [&](const std::string& email, const std::string& password) {
    return auth("login", Json({{"email", email}, {"password", password}}).dump());
  };
  // Five wrong passwords each still get the ordinary 401; the hold shows from the sixth attempt
  // on. Every guess differs, so the count cannot depend on the same password being repeated.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login("ann@example.com", "guess-" + std::to_string(i))->status, 401);
  // The account is held for a while, even with the right password; others are not.
  auto held = login("ANN@example.com", "right-password");
  ASSERT_TRUE(held);
  EXPECT_EQ(held->status, 429);
  // atoi() gives 0 for a missing header or one that is not a number, so this check also demands
  // that Retry-After is present and counts in seconds.
  EXPECT_GT(std::atoi(held->get_header_value("Retry-After").c_str()), 0);
  // Bob logs in from the same address right after ann is held, which shows that this hold belongs
  // to the account and not to the address.
  EXPECT_EQ(login("bob@example.com", "bobs-password")->status, 200);

  // Login counts outlive a restart (several servers share them), so each part below starts on empty
  // stores, with ann registered from an address of her own.
  const auto freshServer = [&](const std::vector<std::string>& args) {
    // The order matters: reset, register ann under a forwarded address, then restart with the
    // arguments under test. The last start keeps the stores, so ann exists while the address the
    // test itself calls from has used up nothing. A failing ASSERT in here leaves only the lambda,
    // not the test.
    server_.reset();
    startServer({"--trust-forwarded-for"});
    auto res = server_.client().Post("/api/auth/register", {{"X-Forwarded-For", "192.0.2.1"}},
                                     R"({"email":"ann@example.com","password":"right-password"})",
                                     "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    startServer(args);
  };
  // Per address: every account call counts.
  freshServer({"--max-auth-per-address", "3"});
  // A successful login, a failed one and a registration use up the three calls. The fourth call is
  // refused although its password is right, and so is a further registration.
  EXPECT_EQ(login("ann@example.com", "right-password")->status, 200);
  EXPECT_EQ(login("nobody@example.com", "whatever-1")->status, 401);
  EXPECT_EQ(auth("register", R"({"email":"carl@example.com","password":"carls-password"})")->status, 200);
  auto flood = login("ann@example.com", "right-password");
  ASSERT_TRUE(flood);
  EXPECT_EQ(flood->status, 429);
  EXPECT_EQ(auth("register", R"({"email":"dora@example.com","password":"doras-password"})")->status, 429);

  // Behind a proxy, the address is the one the proxy appended last; what the client wrote before it counts
  // for nothing. Without the option the header is ignored.
  struct Forwarded {
    // Empty args mean that the row goes on with the server and the counts of the row before it.
    std::vector<std::string> args;
    std::string header;
    int status;
  };
  const std::vector<Forwarded> forwarded = {
      {{"--max-auth-per-address", "1", "--trust-forwarded-for"}, "198.51.100.7", 200},
      {{}, "198.51.100.7", 429},
      {{}, "203.0.113.9, 198.51.100.7", 429},
      {{}, "198.51.100.8", 200},
      {{"--max-auth-per-address", "1"}, "198.51.100.7", 200},
      {{}, "198.51.100.8", 429},
  };
  for (const auto& f : forwarded) {
    if (!f.args.empty()) freshServer(f.args);
    auto res = server_.client().Post("/api/auth/login", {{"X-Forwarded-For", f.header}},
                                     R"({"email":"ann@example.com","password":"right-password"})",
                                     "application/json");
    ASSERT_TRUE(res) << f.header;
    EXPECT_EQ(res->status, f.status) << f.header;
  }
}

TEST_F(BadInputTest, ExpiredAndRevokedTokensAreRefused) {
  const auto offset = server_.data().parent_path() / "clock-offset";
  // The temporary stream closes at the end of the statement, so the new offset is in the file
  // before the next request goes out.
  const auto setClock = [&](const char* text) { std::ofstream(offset) << text << "\n"; };
  setClock("+0");
  server_.startThrough(clockFrom(offset), {"--token-ttl", "1h"});
  const std::string expiring = server_.token("ann@example.com");
  EXPECT_EQ(versions(expiring), Json::array()) << "fresh tokens work";
  // The token lives one hour, so 59 minutes and 61 minutes lie just on either side of its end,
  // without the test having to wait.
  setClock("+59m");
  EXPECT_EQ(versions(expiring), Json::array()) << "still within its hour";
  setClock("+61m");
  const int status =
      server_.client().Get("/api/sync/versions?app=life", SyncServerProcess::bearer(expiring))->status;
  EXPECT_EQ(status, 401) << "the token outlived its time";
  EXPECT_EQ(put(expiring, kSnapshotKind, "v1", "late")->status, 401);
  // Nothing was ever stored as v1, so a 404 here would mean that the expired token had passed the
  // login check.
  EXPECT_EQ(get(expiring, kSnapshotKind, "v1")->status, 401);

  // An administrator ends every login of one account, while the server runs.
  startServer();
  // Ann gets two tokens, because the revocation has to end all logins of the account and not just
  // the latest one.
  const std::string first = server_.token("ann@example.com");
  const std::string second = server_.token("ann@example.com");
  const std::string other = server_.token("bob@example.com");
  std::string revoke = syncServerBinary();
  // Each word is put in single quotes, since std::system() hands the line to a shell and a blank
  // in a path would otherwise split it.
  for (const std::string& word : server_.storeArgs()) revoke += " '" + word + "'";
  revoke += " revoke ";
  EXPECT_EQ(std::system((revoke + "ANN@example.com > /dev/null").c_str()), 0);
  // An unknown account has to give a non-zero exit status, so a mistyped address is not mistaken
  // for a completed revocation.
  EXPECT_NE(std::system((revoke + "nobody@example.com 2> /dev/null").c_str()), 0);
  for (const auto& token : {first, second})
    EXPECT_EQ(server_.client().Get("/api/sync/versions?app=life", SyncServerProcess::bearer(token))->status,
              401);
  EXPECT_EQ(versions(other), Json::array());
}

// An attachment id is replaced by each upload; a version id keeps its first file and refuses the rest.
TEST_F(BadInputTest, AThousandParallelUploadsOfOneIdLeaveOneWholeFile) {
  const std::string token = server_.token("ann@example.com");
  constexpr int kUploads = 1000;
  constexpr int kThreads = 32;
  struct Case {
    const std::string& kind;
    std::string id;
    int others;  // the status of every upload but the one that made the file
  };
  for (const Case& c : {Case{kAttachmentKind, "photo-1", 200}, Case{kSnapshotKind, "20250105-090307", 409}}) {
    SCOPED_TRACE(c.kind);
    std::vector<std::string> bodies;
    // Each body starts with its number and has its own random bytes and length, from 4098 bytes
    // for the first to 5099 for the last. A file mixed from two uploads would match none of them.
    for (int i = 0; i < kUploads; ++i)
      bodies.push_back(std::to_string(i) + ":" + crypto::randomBytes(4096 + static_cast<size_t>(i)));
    // The set and the bodies are complete before any thread starts and are only read afterwards,
    // so the threads share them without a lock.
    const std::set<std::string> sent(bodies.begin(), bodies.end());

    std::atomic<int> next = 0, created = 0, others = 0, failed = 0, torn = 0, first = -1;
    std::atomic<bool> uploading = true;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        auto client = server_.client();
        // next++ hands each index to exactly one thread. Every thread takes one number too many
        // before it stops, so the counter ends at 1032.
        for (int i = next++; i < kUploads; i = next++) {
          auto res = client.Put(path(c.kind, c.id, "life"), SyncServerProcess::bearer(token),
                                bodies[static_cast<size_t>(i)], "application/octet-stream");
          if (!res) {
            ++failed;
          } else if (res->status == 201) {
            ++created;
            first = i;
          } else if (res->status == c.others) {
            ++others;
          } else {
            ++failed;
          }
        }
      });
    }
    // Readers meanwhile only ever see nothing yet or one whole upload.
    std::thread reader([&] {
      auto client = server_.client();
      while (uploading) {
        auto res = client.Get(path(c.kind, c.id, "life"), SyncServerProcess::bearer(token));
        // A 404 is fine until the first upload is in place, and a 200 must carry one of the sent
        // bodies in full. Anything else, including no answer, counts as torn.
        if (!res || (res->status == 200 && !sent.count(res->body)) ||
            (res->status != 200 && res->status != 404))
          ++torn;
      }
    });
    // The uploads must end before the flag is cleared, and the flag must be cleared before the
    // reader is joined. Joining the reader first would wait forever, since it loops until the flag
    // falls.
    for (auto& t : threads) t.join();
    uploading = false;
    reader.join();

    EXPECT_EQ(failed, 0);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(others, kUploads - 1);
    EXPECT_EQ(torn, 0);
    const std::string last = get(token, c.kind, c.id)->body;
    EXPECT_TRUE(sent.count(last));
    if (c.kind == kSnapshotKind) {
      // Comparing inside EXPECT_TRUE keeps a failure from printing kilobytes of random bytes.
      EXPECT_TRUE(last == bodies[static_cast<size_t>(first.load())]) << "the first file stays";
      const Json listed = versions(token);
      ASSERT_EQ(listed.size(), 1u);
      EXPECT_EQ(listed[0]["size"], last.size());
    }
  }
  // The two files are the attachment and the snapshot, as both rounds of the loop use the same
  // account.
  EXPECT_EQ(storedFiles().size(), 2u) << "every replaced or refused upload's bytes are gone";
}

}  // namespace
}  // namespace heye::testing
