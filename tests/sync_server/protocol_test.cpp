// The official-cloud protocol as a client speaks it, against the real server over loopback HTTP.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "sync_server/fixture.h"

namespace heye::testing {
namespace {

using ProtocolTest = SyncServerTest;

// Speaks the protocol to a running server and checks status codes, JSON answers and what is left
// in storage. The fixture's SetUp starts the server before each test body. A test first gets a
// token from a registration, a login or server_.token(), then passes it to put, get, versions and
// remove, while storedFiles looks behind the protocol at the stored bytes. Where a result is
// checked with ASSERT_TRUE first, a failed connection ends the test there instead of dereferencing
// an empty result.
TEST_F(ProtocolTest, AccountsRegisterLogInAndLogOut) {
  auto reg = auth("register", R"({"email":"Ann@Example.com","password":"first-pass"})");
  ASSERT_TRUE(reg);
  ASSERT_EQ(reg->status, 200) << reg->body;
  const Json registered = Json::parse(reg->body);
  EXPECT_EQ(registered["email"], "Ann@Example.com");
  const std::string first = registered["token"];
  EXPECT_EQ(first.size(), 64u);

  // The e-mail is one account whatever its letter case.
  auto again = auth("register", R"({"email":"ann@example.COM","password":"other-pass"})");
  ASSERT_TRUE(again);
  // The refused call carried another password. The first login row below tries that same password
  // and must get 401, so a refused registration cannot have changed the account.
  EXPECT_EQ(again->status, 409);

  struct Case {
    const char* label;
    std::string body;
    int status;
  };
  // A wrong password and an unknown e-mail give the same status. Just the last row succeeds, and
  // it fills `second` for the checks after the loop.
  const std::vector<Case> logins = {
      {"wrong password", R"({"email":"Ann@Example.com","password":"other-pass"})", 401},
      {"unknown e-mail", R"({"email":"bob@example.com","password":"first-pass"})", 401},
      {"other letter case", R"({"email":"ann@example.com","password":"first-pass"})", 200},
  };
  std::string second;
  for (const auto& c : logins) {
    auto res = auth("login", c.body);
    ASSERT_TRUE(res) << c.label;
    EXPECT_EQ(res->status, c.status) << c.label << ": " << res->body;
    if (res->status == 200) {
      const Json answer = Json::parse(res->body);
      EXPECT_EQ(answer["email"], "Ann@Example.com") << "the e-mail as registered";
      second = answer["token"];
    } else {
      EXPECT_FALSE(Json::parse(res->body).contains("token")) << c.label;
    }
  }
  ASSERT_FALSE(second.empty());
  // A login hands out a token of its own rather than repeating the one from registration; the
  // logout below depends on the two being distinct.
  EXPECT_NE(first, second);

  // Both logins are live until one logs out; the other stays.
  EXPECT_EQ(versions(first), Json::array());
  EXPECT_EQ(versions(second), Json::array());
  auto out = server_.client().Post("/api/auth/logout", SyncServerProcess::bearer(first), "", "text/plain");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 204);
  // Called directly because versions() expects 200 and would fail the test on the 401 wanted here.
  auto refused = server_.client().Get("/api/sync/versions?app=life", SyncServerProcess::bearer(first));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(versions(second), Json::array());
}

TEST_F(ProtocolTest, VersionsGoUpListNewestFirstComeBackWholeAndGo) {
  const std::string token = server_.token("ann@example.com");
  const std::string plain = "SQLite format 3" + std::string(4000, 'x');
  // The password is never sent to the server, yet the listing must show this file's name, so the
  // name has to be readable without decrypting.
  const std::string sealed = sync::encryptSnapshot(plain, "同步密码 123", "本地覆盖上传");
  const std::string named = snapshotLike("快照 2025/1/5 09:03:08", 3000);
  const std::string opaque = crypto::randomBytes(777);  // not a snapshot file: stored all the same, no name

  struct Push {
    std::string id, body;
    // Without a value, the listed entry must have no "name" key at all; an empty name would fail
    // too.
    std::optional<std::string> name;
  };
  // Kept in upload order with rising ids, because the listing check walks this table backwards.
  const std::vector<Push> pushes = {
      {"20250105-090307", sealed, "本地覆盖上传"},
      {"20250105-090308", named, "快照 2025/1/5 09:03:08"},
      {"20250106-000000", opaque, std::nullopt},
  };
  for (const auto& p : pushes) {
    auto res = put(token, kSnapshotKind, p.id, p.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 201) << p.id << ": " << res->body;
    const Json answer = Json::parse(res->body);
    EXPECT_EQ(answer["id"], p.id);
    EXPECT_EQ(answer["size"], p.body.size());
  }

  const Json listed = versions(token);
  ASSERT_EQ(listed.size(), 3u);
  // The largest value lets the first entry pass the comparison with its predecessor.
  int64_t previous = INT64_MAX;
  for (size_t i = 0; i < listed.size(); ++i) {
    // With three pushes, i = 0 picks index 2, the id 20250106-000000, and i = 2 picks index 0.
    const Push& p = pushes[pushes.size() - 1 - i];
    const Json& v = listed[i];
    EXPECT_EQ(v["id"], p.id) << "newest first";
    EXPECT_EQ(v["size"], p.body.size()) << p.id;
    if (p.name) {
      EXPECT_EQ(v["name"], *p.name) << p.id;
    } else {
      EXPECT_FALSE(v.contains("name")) << p.id;
    }
    const int64_t createdAt = v["createdAt"].get<int64_t>();
    EXPECT_GT(createdAt, 0);
    // Equal times are allowed, since uploads this close together may get the same timestamp.
    EXPECT_LE(createdAt, previous);
    previous = createdAt;
  }

  for (const auto& p : pushes) {
    auto res = get(token, kSnapshotKind, p.id);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200) << p.id;
    EXPECT_TRUE(res->body == p.body) << p.id << ": bytes differ";
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
  }
  // Goes one step past equal bytes: the downloaded file still opens with its password and gives
  // back the plain data.
  const auto opened = sync::decryptSnapshot(get(token, kSnapshotKind, pushes[0].id)->body, "同步密码 123");
  EXPECT_EQ(opened.data, plain);
  EXPECT_TRUE(opened.verified);

  // A version is never replaced: another file under a taken id is refused and changes nothing; the very
  // bytes again (a retry whose answer was lost) are answered as stored.
  const Json before = versions(token);
  auto refused = put(token, kSnapshotKind, "20250105-090307", snapshotLike("另一台设备同一秒", 5000));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 409) << refused->body;
  EXPECT_EQ(Json::parse(refused->body)["error"], "version exists");
  // Random bytes of exactly the stored length, so a server that compared sizes alone would take
  // this for a retry and answer 200.
  auto sameSize = put(token, kSnapshotKind, "20250105-090307", crypto::randomBytes(sealed.size()));
  ASSERT_TRUE(sameSize);
  EXPECT_EQ(sameSize->status, 409) << "as long as the original, other bytes";
  auto retried = put(token, kSnapshotKind, "20250105-090307", sealed);
  ASSERT_TRUE(retried);
  // 200 instead of 201 tells the client that nothing new was created.
  EXPECT_EQ(retried->status, 200) << retried->body;
  EXPECT_EQ(Json::parse(retried->body)["size"], sealed.size());
  EXPECT_EQ(versions(token), before) << "same order, sizes and times";
  EXPECT_TRUE(get(token, kSnapshotKind, "20250105-090307")->body == sealed);
  // The count also covers unfinished uploads in tmp/ when the server uses a data directory, so a
  // leftover from the 409 answers would show up here.
  EXPECT_EQ(storedFiles().size(), 3u) << "refused and repeated uploads leave no bytes behind";

  // Removal, then every call on the removed id is 404.
  auto removed = remove(token, kSnapshotKind, "20250105-090308");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->status, 204);
  EXPECT_EQ(get(token, kSnapshotKind, "20250105-090308")->status, 404);
  EXPECT_EQ(remove(token, kSnapshotKind, "20250105-090308")->status, 404);
  EXPECT_EQ(get(token, kSnapshotKind, "20991231-235959")->status, 404);
  EXPECT_EQ(ids(versions(token)), (std::vector<std::string>{"20250106-000000", "20250105-090307"}));
  // Removed files leave no bytes behind.
  EXPECT_EQ(storedFiles().size(), 2u);
}

TEST_F(ProtocolTest, AttachmentsAreKeptApartFromVersions) {
  const std::string token = server_.token("ann@example.com");
  const std::string id = "3f2b8c1e-4a5d-4e6f-8a9b-0c1d2e3f4a5b";
  const std::string image = snapshotLike("attachment:" + id, 20000);
  auto res = put(token, kAttachmentKind, id, image);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 201);
  auto back = get(token, kAttachmentKind, id);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->status, 200);
  EXPECT_TRUE(back->body == image);

  EXPECT_EQ(versions(token), Json::array()) << "attachments are not versions";
  // The kind is part of a file's identity, so the same id can be used once as a snapshot and once
  // as an attachment.
  EXPECT_EQ(get(token, kSnapshotKind, id)->status, 404) << "a snapshot of the same id is another file";
  EXPECT_EQ(get(token, kAttachmentKind, "0d6f0a4e-0000-4000-8000-000000000000")->status, 404);
  EXPECT_EQ(versions(token, "life"), Json::array());

  // Listed apart, so a device can tell which photos are stored without sending them again.
  ASSERT_EQ(put(token, kAttachmentKind, "second", "tiny")->status, 201);
  auto listed = server_.client().Get("/api/sync/attachments?app=life", SyncServerProcess::bearer(token));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->status, 200) << listed->body;
  // A set, so the test does not depend on the order of the listing. The size of "second" is 4, the
  // length of "tiny".
  std::set<std::pair<std::string, size_t>> stored;
  const Json answer = Json::parse(listed->body);
  for (const Json& a : answer.at("attachments")) stored.emplace(a.at("id"), a.at("size"));
  EXPECT_EQ(stored, (std::set<std::pair<std::string, size_t>>{{id, image.size()}, {"second", 4}}));
  const std::string other = server_.token("bob@example.com");
  auto none = server_.client().Get("/api/sync/attachments?app=life", SyncServerProcess::bearer(other));
  ASSERT_TRUE(none);
  EXPECT_EQ(Json::parse(none->body).at("attachments"), Json::array()) << "another account's are not listed";
}

TEST_F(ProtocolTest, SyncCallsWithoutALiveTokenAreRefusedAndChangeNothing) {
  const std::string token = server_.token("ann@example.com");
  ASSERT_EQ(put(token, kSnapshotKind, "20250105-090307", "kept")->status, 201);
  // This token comes from a real account and is then logged out, so it is well formed and was once
  // valid, unlike the made-up ones in the table.
  const std::string revoked = server_.token("old@example.com");
  auto out = server_.client().Post("/api/auth/logout", SyncServerProcess::bearer(revoked), "", "text/plain");
  ASSERT_EQ(out->status, 204);
  std::string upper = token;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

  // Several rows are near misses: 64 letters have the length of a real token but belong to nobody,
  // and the live token with a "0" added catches a check that compares just the beginning.
  const std::vector<std::pair<const char*, httplib::Headers>> credentials = {
      {"no header", {}},
      {"empty bearer", {{"Authorization", "Bearer "}}},
      {"malformed token", {{"Authorization", "Bearer not-a-token"}}},
      {"unknown token", {{"Authorization", "Bearer " + std::string(64, 'a')}}},
      {"one character too many", {{"Authorization", "Bearer " + token + "0"}}},
      {"upper-case token", {{"Authorization", "Bearer " + upper}}},
      {"revoked token", {{"Authorization", "Bearer " + revoked}}},
      {"other scheme", {{"Authorization", "Basic " + crypto::base64Encode("ann@example.com:secret-pass")}}},
      {"token without scheme", {{"Authorization", token}}},
  };
  for (const auto& [label, headers] : credentials) {
    auto c = server_.client();
    // httplib::Result can be moved but not copied, so the vector is filled with emplace_back
    // inside a lambda instead of from an initializer list. All eight calls have run before the
    // first answer is checked.
    const std::vector<std::pair<std::string, httplib::Result>> calls = [&] {
      std::vector<std::pair<std::string, httplib::Result>> out;
      out.emplace_back("list", c.Get("/api/sync/versions?app=life", headers));
      out.emplace_back("put snapshot", c.Put(path(kSnapshotKind, "20250105-090307", "life"), headers, "evil",
                                             "application/octet-stream"));
      out.emplace_back("get snapshot", c.Get(path(kSnapshotKind, "20250105-090307", "life"), headers));
      out.emplace_back("delete snapshot", c.Delete(path(kSnapshotKind, "20250105-090307", "life"), headers));
      out.emplace_back("put attachment", c.Put(path(kAttachmentKind, "a1", "life"), headers, "evil",
                                               "application/octet-stream"));
      out.emplace_back("get attachment", c.Get(path(kAttachmentKind, "a1", "life"), headers));
      out.emplace_back("list attachments", c.Get("/api/sync/attachments?app=life", headers));
      out.emplace_back("logout", c.Post("/api/auth/logout", headers, "", "text/plain"));
      return out;
    }();
    for (const auto& [call, res] : calls) {
      ASSERT_TRUE(res) << label << " / " << call;
      EXPECT_EQ(res->status, 401) << label << " / " << call;
      // Logout must answer 401 as well, but this header is not required of it.
      if (call != "logout") {
        EXPECT_EQ(res->get_header_value("WWW-Authenticate"), "Bearer") << label << " / " << call;
      }
    }
  }
  // Looks again with the live token: the version is still listed after the refused deletes, its
  // body is not "evil", and attachment a1 was never created.
  EXPECT_EQ(ids(versions(token)), std::vector<std::string>{"20250105-090307"});
  EXPECT_EQ(get(token, kSnapshotKind, "20250105-090307")->body, "kept");
  EXPECT_EQ(get(token, kAttachmentKind, "a1")->status, 404);
}

TEST_F(ProtocolTest, LogLinesAreStructuredAndHoldNoSecrets) {
  const std::string email = "secret-holder@example.com";
  const std::string password = "pa55-w0rd-never-logged";
  const std::string token = server_.token(email, password);
  auto login = auth("login", Json({{"email", email}, {"password", password}}).dump());
  ASSERT_EQ(login->status, 200);
  const std::string second = Json::parse(login->body)["token"];
  ASSERT_EQ(put(token, kSnapshotKind, "20250105-090307", "payload-bytes-never-logged")->status, 201);
  // The rejected password contains the real one, so the search for `password` below also catches a
  // log line that prints a failed attempt.
  ASSERT_EQ(auth("login", Json({{"email", email}, {"password", "wrong-" + password}}).dump())->status, 401);
  // Stopped before the log is read, so the checks see the lines of the whole run.
  server_.stop();

  const std::string log = server_.log();
  for (const std::string& secret :
       {email, password, token, second, std::string("payload-bytes-never-logged")})
    EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds " << secret;
  // Nor the object store's keys, on the shared stores.
  if (server_.onEngines()) {
    for (const std::string& key : {engines().accessKey(), engines().secretKey()})
      EXPECT_EQ(log.find(key), std::string::npos) << "the log holds an object store key";
  }

  std::istringstream lines(log);
  std::string line;
  std::vector<int> statuses;
  while (std::getline(lines, line)) {
    // With exceptions turned off, a line that is not JSON gives a discarded value. That is no
    // object, so the assertion fails and prints the line.
    const Json entry = Json::parse(line, nullptr, false);
    ASSERT_TRUE(entry.is_object()) << line;
    EXPECT_TRUE(entry.contains("ts") && entry.contains("level") && entry.contains("event")) << line;
    if (entry["event"] == "request") statuses.push_back(entry["status"].get<int>());
  }
  // One entry per request, in order: the registration behind token(), the login, the upload and
  // the failed login. An empty log would pass the searches above but fails here, as does a request
  // logged twice.
  EXPECT_EQ(statuses, (std::vector<int>{200, 200, 201, 401}));
}

}  // namespace
}  // namespace heye::testing
