// Requests that a hostile page or local program may send to `serve`: each is refused or answered with a
// clear error, the server keeps serving, and nothing is written where it should not be.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "serve/served.h"

namespace heye {
namespace {

class HostileRequests : public ServeTest {
 protected:
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // A whole POST with `headers` (each ending in \r\n) and `body`.
  std::string post(const std::string& path, const std::string& headers, const std::string& body) const {
    return "POST " + path + " HTTP/1.1\r\nHost: " + host() + "\r\nContent-Type: application/json\r\n" +
           headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  std::string token() const { return "X-Heye-Token: " + server_->token() + "\r\n"; }
  std::string sql(const std::string& command, const std::string& query) const {
    return post("/bridge/plugin:sql%7C" + command, token(),
                Json{{"db", "sqlite:life.db"}, {"query", query}, {"values", Json::array()}}.dump());
  }
};

TEST_F(HostileRequests, AreRefusedAndChangeNothing) {
  const std::filesystem::path outside = profile_.dir() / "outside";
  std::filesystem::create_directory(outside);
  const std::string elsewhere = (outside / "copy.db").string();

  std::string members = R"({"key":"k")";
  for (int i = 0; i < 1'000'000; ++i) members += ",\"m" + std::to_string(i) + "\":0";
  members += "}";
  // The body of a refused request, written as a request of its own that would store a value.
  const std::string smuggled = post("/bridge/setMeta", token(), R"({"key":"smuggled","value":"x"})");

  struct Case {
    const char* label;
    std::string request;  // sent at once: a head and as much of the body as the client sends
    int status;
    const char* kind;  // the error kind of the answer; null for an answer that succeeded
  };
  const std::vector<Case> cases = {
      {"a value nested 100 000 deep",
       post("/bridge/setJson", token(),
            R"({"key":"deep","value":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}"),
       200, "bad-arguments"},
      {"arguments of a million members", post("/bridge/getMeta", token(), members), 200, nullptr},
      {"a body of 100 MB, of which the head only is sent",
       "POST /bridge/setMeta HTTP/1.1\r\nHost: " + host() + "\r\n" + token() +
           "Content-Type: application/json\r\nContent-Length: 104857600\r\n\r\n{\"key\":\"big\",\"value\":\"",
       413, "too-large"},
      {"no token, and a call inside the body", post("/bridge/newId", "", smuggled), 401, "unauthorized"},
      {"the token in the query only",
       post("/bridge/setMeta?token=" + server_->token(), "", R"({"key":"query","value":"x"})"), 401,
       "unauthorized"},
      {"the event stream with the token in the query only",
       "GET /bridge/events?token=" + server_->token() + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n", 401,
       "unauthorized"},
      {"an image with the token in the query only",
       "GET /media/p1?token=" + server_->token() + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n", 401,
       "unauthorized"},
      {"a page of another site",
       post("/bridge/setMeta", token() + "Origin: http://evil.example\r\n",
            R"({"key":"origin","value":"x"})"),
       403, "forbidden"},
      {"a page on another port of this machine",
       post("/bridge/setMeta", token() + "Origin: http://127.0.0.1:" + std::to_string(port_ + 1) + "\r\n",
            R"({"key":"origin","value":"x"})"),
       403, "forbidden"},
      {"a sandboxed page",
       post("/bridge/setMeta", token() + "Origin: null\r\n", R"({"key":"origin","value":"x"})"), 403,
       "forbidden"},
      {"VACUUM INTO a file outside the profile", sql("execute", "VACUUM INTO '" + elsewhere + "'"), 200, ""},
      {"VACUUM INTO through a read", sql("select", "VACUUM INTO '" + elsewhere + "'"), 200, ""},
      {"ATTACH a file outside the profile", sql("execute", "ATTACH '" + elsewhere + "' AS other"), 200, ""},
      {"journaling switched off", sql("select", "PRAGMA journal_mode=OFF"), 200, ""},
      {"durability lowered", sql("execute", "PRAGMA synchronous=OFF"), 200, ""},
      {"the schema made writable", sql("execute", "PRAGMA writable_schema=ON"), 200, ""},
      {"a transaction left open", sql("execute", "BEGIN IMMEDIATE"), 200, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RawConnection connection(port_);
    connection.send(c.request);
    const RawConnection::Answer answer = connection.read();
    ASSERT_EQ(answer.status, c.status) << answer.head;
    const Json body = Json::parse(answer.body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << answer.body.substr(0, 200);
    EXPECT_EQ(body["ok"], c.kind == nullptr) << answer.body.substr(0, 200);
    if (c.kind && *c.kind) {
      EXPECT_EQ(body["error"].value("kind", ""), c.kind);
    }
    if (c.status != 200) {
      EXPECT_TRUE(connection.endedByServer());
    }
  }

  for (const char* key : {"deep", "big", "smuggled", "query", "origin"})
    EXPECT_EQ(callJson("/bridge/getMeta", Json{{"key", key}}.dump(), withToken())["result"], nullptr) << key;
  EXPECT_FALSE(std::filesystem::exists(elsewhere));
  EXPECT_EQ(
      callJson("/bridge/plugin:sql%7Cselect",
               R"({"db":"sqlite:life.db","query":"PRAGMA journal_mode","values":[]})", withToken())["result"],
      Json::parse(R"([{"journal_mode":"wal"}])"));
  // Writes of the core still go through: no transaction was left open on them.
  EXPECT_EQ(callJson("/bridge/setMeta", R"({"key":"after","value":"ok"})", withToken())["ok"], true);
  EXPECT_EQ(callJson("/bridge/saveDiary", R"({"dayKey":"2024-03-05","patch":{"content":"还在"}})",
                     withToken())["ok"],
            true);
}

// The token reaches the browser once, in the start address, and is never set in a cookie: the browser
// would send it to every other server of this machine. Images and downloads go by a grant that the
// bridge's answers hand out; requests a page of another port starts are refused even without an Origin.
TEST_F(HostileRequests, TheTokenNeverLeavesInACookieAndImagesGoByGrant) {
  for (const std::string& start :
       {"/?token=" + server_->token(), "/index.html?token=" + server_->token(), std::string("/")}) {
    auto answer = client().Get(start);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->has_header("Set-Cookie")) << start;
  }

  bridge_->setMediaSource([](const std::string&) { return bridge::Media{"jpeg", "image/jpeg"}; });
  auto answer = client().Post("/bridge/newId", withToken(), "{}", "application/json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(answer->get_header_value("X-Content-Type-Options"), "nosniff");
  const std::string grant = answer->get_header_value("X-Heye-Media");
  ASSERT_FALSE(grant.empty());
  EXPECT_EQ(grant.find(server_->token()), std::string::npos);

  const std::string expiry = grant.substr(0, grant.find('.'));
  const std::string signature = grant.substr(grant.find('.') + 1);
  std::string flipped = signature;
  flipped[0] = flipped[0] == '0' ? '1' : '0';
  struct Case {
    const char* label;
    std::string path;
    httplib::Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"an image with the grant", "/media/p1?grant=" + grant, {}, 200},
      {"an image with the grant, from this page",
       "/media/p1?grant=" + grant,
       {{"Sec-Fetch-Site", "same-origin"}},
       200},
      {"an image without it", "/media/p1", {}, 401},
      {"an altered signature", "/media/p1?grant=" + expiry + "." + flipped, {}, 401},
      {"a later expiry under the same signature", "/media/p1?grant=9" + expiry + "." + signature, {}, 401},
      {"the old cookie",
       "/media/p1",
       {{"Cookie", "heye_token_" + std::to_string(port_) + "=" + server_->token()}},
       401},
      {"an image for a page of another port",
       "/media/p1?grant=" + grant,
       {{"Sec-Fetch-Site", "same-site"}},
       403},
      {"an image for a page of another site",
       "/media/p1?grant=" + grant,
       {{"Sec-Fetch-Site", "cross-site"}},
       403},
      {"the event stream by grant", "/bridge/events?grant=" + grant, {}, 401},
      {"the event stream for a page of another port",
       "/bridge/events",
       {{"X-Heye-Token", server_->token()}, {"Sec-Fetch-Site", "same-site"}},
       403},
  };
  for (const Case& c : cases) {
    auto got = client().Get(c.path, c.headers);
    ASSERT_TRUE(got) << c.label;
    EXPECT_EQ(got->status, c.status) << c.label;
  }
  EXPECT_EQ(client().Post("/bridge/newId?grant=" + grant, "{}", "application/json")->status, 401);
}

// Clients that hold a connection open without finishing a request, and pages' event streams, never keep
// a bridge call from being answered.
TEST_F(HostileRequests, BridgeCallsAreAnsweredWhileConnectionsHang) {
  struct Crowd {
    const char* label;
    int connections;
    std::string opening;  // sent when each connects
    std::string trickle;  // sent on each connection every half second while the call is out
  };
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::vector<Crowd> crowds = {
      {"slow clients", 40, "GET / HTTP/1.1\r\n" + host, "X-Slow: 1\r\n"},
      {"event streams", 32,
       "GET /bridge/events HTTP/1.1\r\n" + host + "X-Heye-Token: " + server_->token() + "\r\n\r\n", ""},
  };
  for (const Crowd& crowd : crowds) {
    SCOPED_TRACE(crowd.label);
    std::vector<std::unique_ptr<RawConnection>> hanging;
    for (int i = 0; i < crowd.connections; ++i) {
      hanging.push_back(std::make_unique<RawConnection>(port_));
      hanging.back()->send(crowd.opening);
    }
    if (crowd.trickle.empty()) {
      // Streams count once the server has answered them.
      for (auto& c : hanging) ASSERT_EQ(c->read().status, 200);
    }
    std::atomic<bool> answered{false};
    std::atomic<bool> letGo{false};
    std::thread keepThemHanging([&] {
      // Bounded: ends with the call, or after two minutes, when the crowd lets go.
      for (int round = 0; round < 240 && !answered; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        if (!crowd.trickle.empty())
          for (auto& c : hanging) c->send(crowd.trickle);
      }
      if (!answered) {
        letGo = true;
        hanging.clear();
      }
    });
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(600, 0);
    auto res = c.Post("/bridge/newId", withToken(), "{}", "application/json");
    const bool whileHanging = !letGo;
    answered = true;
    keepThemHanging.join();
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body)["ok"], true);
    EXPECT_TRUE(whileHanging) << "answered only after the crowd let go";
  }
}

// A request head that arrives a line at a time, each line within the read timeout, is cut off all the same.
TEST_F(HostileRequests, AHeadThatNeverEndsIsCutOff) {
  RawConnection slow(port_);
  slow.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n");
  bool cut = false;
  // Bounded: two minutes of lines, far beyond what the server allows a head.
  for (int line = 0; line < 240 && !cut; ++line) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cut = !slow.send("X-Slow: " + std::to_string(line) + "\r\n");
  }
  EXPECT_TRUE(cut);
}

}  // namespace
}  // namespace heye
