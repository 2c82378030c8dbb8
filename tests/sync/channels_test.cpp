// The sync channels against real servers (rclone's WebDAV, heye-sync-server) and against a scripted server
// for the answers real servers rarely give.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/crypto/crypto.h"
#include "core/sync/channels.h"
#include "core/sync/http.h"
#include "support/scripted_http.h"
#include "support/sync_error_kind.h"
#include "support/sync_server.h"
#include "support/webdav_server.h"

namespace heye::sync {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedHttp;
using testing::syncErrorKind;
using testing::SyncServerProcess;
using testing::WebDavServer;

// Each call gives a new channel that remembers nothing of earlier requests. The password is a
// parameter for the sake of the test with a wrong account.
std::unique_ptr<SyncChannel> dav(const WebDavServer& server, const std::string& folder = "heye-life",
                                 const std::string& password = WebDavServer::kPassword) {
  return makeWebDavChannel(server.url(), WebDavServer::kUser, password, folder);
}

// Paths are relative to dir and sorted, so they can be compared as a whole. Folders are left out,
// which lets a test expect an empty list even where folders were made; a missing dir gives an
// empty list as well.
std::vector<std::string> filesUnder(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(WebDavAddress, FolderAddressRule) {
  struct Case {
    const char *url, *folder, *sub, *expected;
  } cases[] = {
      {"https://dav.example.org/dav/", "/notes/", "snapshots/",
       "https://dav.example.org/dav/notes/snapshots/"},
      {" http://h/dav// ", "", "", "http://h/dav/heye-life/"},
      {"http://h/dav", "   ", "snapshots/", "http://h/dav/snapshots/"},
      {"http://h/dav", "a//b", "attachments/x.bin", "http://h/dav/a/b/attachments/x.bin"},
      {"http://h/remote.php/dav/files/me%40x.org", "我的 日记", "",
       "http://h/remote.php/dav/files/me%40x.org/%E6%88%91%E7%9A%84%20%E6%97%A5%E8%AE%B0/"},
  };
  for (const auto& c : cases) EXPECT_EQ(webDavFolderUrl(c.url, c.folder, c.sub), c.expected) << c.url;
}

// The faults surface when the channel is made, before any call on it, so a bad setting is reported
// as such and not as a network failure.
TEST(WebDavAddress, BadSettingsAreConfigFaultsWithTheirOwnText) {
  struct Case {
    const char *url, *user, *password;
  } cases[] = {
      {"dav.example.org/dav", "me", "pw"},         // no scheme
      {"http://dav example.org/dav", "me", "pw"},  // a blank inside
      {"ftp://dav.example.org/", "me", "pw"},
      {"http://", "me", "pw"},
      {"http://h/dav", "张三", "pw"},  // beyond Latin-1
      {"http://h/dav", "me", "密码密码"},
  };
  for (const auto& c : cases) {
    try {
      makeWebDavChannel(c.url, c.user, c.password, "");
      ADD_FAILURE() << c.url << " " << c.user << " was accepted";
    } catch (const SyncError& e) {
      EXPECT_EQ(e.kind(), "config");
      EXPECT_NE(e.friendly(), syncFriendly("config")) << "a specific text, not the generic one";
      // The text is meant for display, so it must not repeat the password.
      EXPECT_EQ(std::string(e.friendly()).find(c.password), std::string::npos);
    }
  }
  // Latin-1 beyond ASCII is fine: each character goes as one byte.
  EXPECT_NO_THROW(makeWebDavChannel("http://h/dav", "müller", "pässword", ""));
  // A user name of blanks counts as missing. The official channel likewise refuses an empty
  // address, an empty token and an address without a scheme.
  EXPECT_EQ(syncErrorKind([] { makeWebDavChannel("http://h/dav", " ", "pw", ""); }), "config");
  EXPECT_EQ(syncErrorKind([] { makeOfficialChannel("", "token"); }), "config");
  EXPECT_EQ(syncErrorKind([] { makeOfficialChannel("http://h", ""); }), "config");
  EXPECT_EQ(syncErrorKind([] { makeOfficialChannel("h.example.org", "token"); }), "config");
}

// Builds the shortest listing: hrefs only, with no sizes or dates. Only the prefix D is ever
// declared, so with another prefix the parser has to go by the element name alone. An empty list
// still gives a well-formed answer, which the scripted servers below use for a folder that is
// there.
std::string multistatus(const std::vector<std::string>& hrefs, const char* prefix = "D:") {
  std::string xml = "<?xml version=\"1.0\"?><" + std::string(prefix) + "multistatus xmlns:D=\"DAV:\">";
  for (const auto& h : hrefs)
    xml += "<" + std::string(prefix) + "response><" + prefix + "href>" + h + "</" + prefix + "href></" +
           prefix + "response>";
  return xml + "</" + prefix + "multistatus>";
}

std::vector<std::string> ids(const std::vector<VersionInfo>& list) {
  std::vector<std::string> out;
  for (const auto& v : list) out.push_back(v.id);
  return out;
}

// Only two ids remain of eleven entries. Paths are compared after decoding, so "my notes" matches
// "my%20notes", and a host in front does not matter. The rejected entries with ids from 2099 would
// sort to the very front if one slipped through.
TEST(WebDavListing, KeepsOnlyVersionFilesOfTheFolderNewestFirst) {
  const std::string folder = "/dav/my%20notes/snapshots/";
  const auto list = parseWebDavListing(
      multistatus({"/dav/my%20notes/snapshots/", "/dav/my%20notes/snapshots/20250105-090307.hye1",
                   "http://h:8/dav/my notes/snapshots/20260101-000000.hye1",
                   "/dav/my%20notes/snapshots/20250105-090307.hye1",      // listed twice
                   "/dav/my%20notes/other/20990101-000000.hye1",          // another folder
                   "/dav/my%20notes/snapshots/sub/20990101-000001.hye1",  // a sub-folder
                   "/dav/my%20notes/snapshots/notes.txt", "/dav/my%20notes/snapshots/x.hye1",
                   "/dav/my%20notes/snapshots/..%2F..%2F20990101-000002.hye1",   // escapes after decoding
                   "/dav/my%20notes/snapshots/.20990101-000003.hye1.part-ab12",  // an upload under way
                   "/dav/my%20notes/snapshots/2025-01-05.hye1"}),
      folder);
  EXPECT_EQ(ids(list), (std::vector<std::string>{"20260101-000000", "20250105-090307"}));
  EXPECT_EQ(list[0].name, "20260101-000000.hye1");
  // The answer carries no length and no date; the fields are then 0 and the entry still counts.
  EXPECT_EQ(list[0].size, 0);
  EXPECT_EQ(list[0].createdAt, 0);

  // Any namespace prefix, or none, in any case.
  for (const char* prefix : {"d:", "", "lp1:"}) {
    std::string xml = multistatus({"/dav/my%20notes/snapshots/20250105-090307.hye1"}, prefix);
    if (std::string(prefix).empty())
      xml = multistatus({"/dav/my%20notes/snapshots/20250105-090307.hye1"}, "");
    EXPECT_EQ(parseWebDavListing(xml, folder).size(), 1u) << prefix;
  }

  // Thousands of hrefs.
  std::vector<std::string> many;
  // The running number fills the time part and makes each id unique, so dropping duplicates must
  // not shorten the list: i = 13 gives 20250214-000013. The last one, 20250816-004999, is no real
  // time of day, yet it counts, because the form of an id is checked and not the clock. As months
  // and days cycle, the input is unsorted.
  for (int i = 0; i < 5000; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "2025%02d%02d-%06d", 1 + i % 12, 1 + i % 28, i);
    many.push_back("/dav/my%20notes/snapshots/" + std::string(id) + ".hye1");
  }
  const auto big = parseWebDavListing(multistatus(many), folder);
  EXPECT_EQ(big.size(), 5000u);
  // The comparison is reversed: sorted by "greater" means newest first. Ids of this fixed width
  // sort by time when compared as text.
  EXPECT_TRUE(std::is_sorted(big.begin(), big.end(), [](auto& a, auto& b) { return a.id > b.id; }));
}

// An empty list would tell the user that no versions exist. An empty body, half a listing, HTML
// and JSON must therefore throw, even though no entry in them can be read.
TEST(WebDavListing, NonsenseIsAFailureNotAnEmptyList) {
  const std::string whole = multistatus({"/dav/x/snapshots/20250105-090307.hye1"});
  for (const std::string& body :
       {std::string("<!doctype html><html><body>Welcome</body></html>"), std::string(""),
        whole.substr(0, whole.size() / 2), std::string("{\"versions\":[]}")}) {
    try {
      parseWebDavListing(body, "/dav/x/snapshots/");
      ADD_FAILURE() << "accepted: " << body;
    } catch (const SyncError& e) {
      EXPECT_EQ(e.kind(), "server");
    }
  }
}

// googletest builds a new fixture object for each test, so each one gets its own server and a
// server killed in one test does not affect the next.
class WebDav : public ::testing::Test {
 protected:
  void SetUp() override { server.start(); }
  WebDavServer server;
};

TEST_F(WebDav, MakesItsFoldersAndMovesVersionsAndAttachments) {
  // A nested folder with blanks and Chinese that does not exist yet.
  auto channel = dav(server, "/备份/my notes/");
  // The check passes although the folder is missing, and its message says that the first upload
  // will create it. Once something has been uploaded, the same check gives the shorter message.
  const ChannelTest before = channel->test();
  EXPECT_TRUE(before.ok);
  EXPECT_EQ(before.message, "WebDAV 连接正常，第一次上传时会建好目录");
  EXPECT_TRUE(channel->listVersions().empty());

  // The sizes are far apart, and the attachment goes up small first and large second, so reading
  // it back shows that the second upload took the place of the first.
  const std::string first = crypto::randomBytes(300000), second = crypto::randomBytes(10);
  channel->putSnapshot("20250105-090307", first);
  channel->putSnapshot("20260101-000000", second);
  // A version is never replaced, not even by the same bytes; an attachment is.
  EXPECT_EQ(syncErrorKind([&] { channel->putSnapshot("20250105-090307", second); }), "exists");
  EXPECT_EQ(syncErrorKind([&] { channel->putSnapshot("20250105-090307", first); }), "exists");
  channel->putAttachment("att-1", second);
  channel->putAttachment("att-1", first);

  // A new channel has to find the versions through the server, not through anything the uploading
  // one remembers.
  const auto fresh = dav(server, "/备份/my notes/");
  const ChannelTest test = fresh->test();
  EXPECT_TRUE(test.ok);
  EXPECT_EQ(test.message, "WebDAV 连接正常");
  EXPECT_EQ(ids(fresh->listVersions()), (std::vector<std::string>{"20260101-000000", "20250105-090307"}));
  EXPECT_EQ(fresh->getSnapshot("20250105-090307"), first);
  EXPECT_EQ(fresh->getAttachment("att-1"), first);
  EXPECT_TRUE(fresh->hasAttachment("att-1"));
  EXPECT_FALSE(fresh->hasAttachment("att-2"));
  // A missing attachment is an ordinary answer, given as nullopt, while a missing version throws
  // "notfound".
  EXPECT_EQ(fresh->getAttachment("att-2"), std::nullopt);
  EXPECT_EQ(syncErrorKind([&] { fresh->getSnapshot("20000101-000000"); }), "notfound");

  fresh->removeSnapshot("20260101-000000");
  EXPECT_EQ(ids(fresh->listVersions()), (std::vector<std::string>{"20250105-090307"}));
  // Removing a version twice is an error, unlike removing a change batch, where the second call
  // passes quietly.
  EXPECT_EQ(syncErrorKind([&] { fresh->removeSnapshot("20260101-000000"); }), "notfound");

  // Only the real names are left: no temporary file survives a finished or refused upload.
  EXPECT_EQ(filesUnder(server.files()),
            (std::vector<std::string>{"备份/my notes/attachments/att-1.bin",
                                      "备份/my notes/snapshots/20250105-090307.hye1"}));
}

// test() and hasAttachment() do not throw on a refused login, the other calls do: test() puts the
// reason into its message.
TEST_F(WebDav, WrongAccountIsAnAuthFailure) {
  auto channel = dav(server, "heye-life", "wrong password");
  const ChannelTest test = channel->test();
  EXPECT_FALSE(test.ok);
  EXPECT_EQ(test.message, syncFriendly("auth"));
  EXPECT_EQ(syncErrorKind([&] { channel->listVersions(); }), "auth");
  EXPECT_EQ(syncErrorKind([&] { channel->putSnapshot("20250105-090307", "x"); }), "auth");
  // False here does not prove that the attachment is absent, since the server refused to answer. A
  // caller must not read it as "deleted".
  EXPECT_FALSE(channel->hasAttachment("a"));
  EXPECT_TRUE(filesUnder(server.files()).empty());
}

TEST_F(WebDav, AnUploadCutHalfWayLeavesNothingUnderARealName) {
  auto channel = dav(server);
  const std::string kept = crypto::randomBytes(1000);
  channel->putSnapshot("20250105-090307", kept);

  // The server dies once half the body is on its way.
  const std::string big = crypto::randomBytes(32 << 20);
  std::atomic<bool> killed{false};
  // The observer sees the progress of each request. Without total > 0, a call with a total of 0
  // would satisfy sent >= total / 2 and kill the server too early; exchange(true) lets only the
  // first hit do so.
  setTransferObserverForTesting([&](const HttpRequest& r, int64_t sent, int64_t total, int64_t, int64_t) {
    if (r.method == "PUT" && total > 0 && sent >= total / 2 && !killed.exchange(true)) server.kill();
  });
  EXPECT_EQ(syncErrorKind([&] { channel->putSnapshot("20250105-090308", big); }), "network");
  // The server is already down at this point. The id is the one that holds a version, so the
  // failed attempt must leave the old content in place.
  EXPECT_EQ(syncErrorKind([&] { channel->putSnapshot("20250105-090307", big); }), "network");
  // The observer is global and refers to locals of this test. It has to be taken out before they
  // go out of scope, or a later request would call into dead variables.
  setTransferObserverForTesting(nullptr);
  // Without this the "network" failures could have had another cause, and the checks below would
  // prove nothing about a cut upload.
  ASSERT_TRUE(killed);

  server.start();
  // The address is asked for again after the restart, and the new channel holds no state from
  // before the crash.
  auto after = dav(server);
  EXPECT_EQ(ids(after->listVersions()), (std::vector<std::string>{"20250105-090307"}));
  EXPECT_EQ(after->getSnapshot("20250105-090307"), kept);
  EXPECT_EQ(syncErrorKind([&] { after->getSnapshot("20250105-090308"); }), "notfound");
}

TEST_F(WebDav, ADownloadCutHalfWayIsAFailure) {
  auto channel = dav(server);
  // This upload has to be finished before the observer is set. The observer then looks at GET only
  // and at the last two numbers, the received side.
  channel->putSnapshot("20250105-090307", crypto::randomBytes(32 << 20));
  std::atomic<bool> killed{false};
  setTransferObserverForTesting([&](const HttpRequest& r, int64_t, int64_t, int64_t got, int64_t total) {
    if (r.method == "GET" && total > 0 && got >= total / 2 && !killed.exchange(true)) server.kill();
  });
  // Half of the file must not be returned as if it were the version; the caller gets an exception
  // and no bytes.
  EXPECT_EQ(syncErrorKind([&] { channel->getSnapshot("20250105-090307"); }), "network");
  setTransferObserverForTesting(nullptr);
}

// What each answer of a server means, for the requests of both channels.
TEST(ChannelOutcomes, EveryStatusOutsideTwoHundredIsAFailureOfItsKind) {
  struct Case {
    int status;
    const char* kind;
  } cases[] = {{401, "auth"},   {403, "auth"},   {404, "notfound"}, {409, "server"},
               {423, "server"}, {500, "server"}, {507, "server"},   {302, "server"}};
  for (const auto& c : cases) {
    ScriptedHttp server([&](const ScriptedHttp::Request& r) {
      ScriptedHttp::Reply reply;
      // The folders are there; every upload, move and removal gets the status under test.
      reply.status = r.method == "PROPFIND" ? 207 : c.status;
      reply.body = r.method == "PROPFIND" ? multistatus({}) : "<html>no</html>";
      return reply;
    });
    auto webdav = makeWebDavChannel(server.url() + "/dav", "u", "p", "f");
    auto official = makeOfficialChannel(server.url(), "tok");
    SCOPED_TRACE(c.status);
    EXPECT_EQ(syncErrorKind([&] { webdav->putSnapshot("20250105-090307", "bytes"); }), c.kind);
    EXPECT_EQ(syncErrorKind([&] { webdav->putAttachment("a1", "bytes"); }), c.kind);
    EXPECT_EQ(syncErrorKind([&] { webdav->removeSnapshot("20250105-090307"); }), c.kind);
    EXPECT_EQ(syncErrorKind([&] { webdav->getSnapshot("20250105-090307"); }), c.kind);
    // 409 to a version upload: the id holds another device's file.
    EXPECT_EQ(syncErrorKind([&] { official->putSnapshot("20250105-090307", "bytes"); }),
              c.status == 409 ? "exists" : c.kind);
    EXPECT_EQ(syncErrorKind([&] { official->putAttachment("a1", "bytes"); }), c.kind);
    EXPECT_EQ(syncErrorKind([&] { official->listVersions(); }), c.kind);
    EXPECT_EQ(syncErrorKind([&] { official->getSnapshot("20250105-090307"); }), c.kind);
    // test() catches the failure and reports it in ok, so there is no kind to compare. The WebDAV
    // one is left out because PROPFIND is answered with 207 here.
    EXPECT_FALSE(official->test().ok);
    // Only 404 means that the attachment is absent, and only then is the result nullopt instead of
    // an exception.
    if (c.status == 404) {
      EXPECT_EQ(webdav->getAttachment("a1"), std::nullopt);
      EXPECT_EQ(official->getAttachment("a1"), std::nullopt);
    }
  }
}

// A version moves onto its name only when the name is free; a refused move leaves no temporary file.
TEST(ChannelOutcomes, ARefusedMoveRemovesTheTemporaryFile) {
  struct Case {
    bool version;  // putSnapshot, else putAttachment
    int moveStatus;
    const char* kind;
  } cases[] = {{true, 412, "exists"},
               {true, 423, "exists"},
               {true, 507, "server"},
               {false, 412, "server"},
               {false, 507, "server"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.moveStatus));
    ScriptedHttp server([&](const ScriptedHttp::Request& r) {
      ScriptedHttp::Reply reply;
      // PUT and DELETE both get 201, so the MOVE is the only step that fails and the failure has
      // to come from it.
      reply.status = r.method == "PROPFIND" ? 207 : r.method == "MOVE" ? c.moveStatus : 201;
      if (r.method == "PROPFIND") reply.body = multistatus({});
      return reply;
    });
    auto webdav = makeWebDavChannel(server.url(), "u", "p", "");
    EXPECT_EQ(syncErrorKind([&] {
                if (c.version) {
                  webdav->putSnapshot("20250105-090307", "bytes");
                } else {
                  webdav->putAttachment("a1", "bytes");
                }
              }),
              c.kind);
    const std::string folder = c.version ? "/heye-life/snapshots/" : "/heye-life/attachments/";
    const std::string name = c.version ? "20250105-090307.hye1" : "a1.bin";
    const auto requests = server.requests();
    // Exactly four requests: one before the upload, then PUT, MOVE and DELETE. The count also
    // shows that a refused move is not tried again, and it guards the indexing below.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].method, "PUT");
    // The upload goes to a hidden name in the same folder, such as .20250105-090307.hye1.part- and
    // a suffix. Both listing parsers skip such names, so an unfinished file never appears as a
    // version.
    EXPECT_NE(requests[1].target.find(folder + "." + name + ".part-"), std::string::npos);
    EXPECT_EQ(requests[1].body, "bytes");
    EXPECT_EQ(requests[2].method, "MOVE");
    EXPECT_NE(requests[2].head.find("Destination: " + server.url() + folder + name), std::string::npos);
    // F makes the server itself refuse a taken name, which leaves no gap between a check and the
    // move in which another device could get in. T lets an attachment replace the old one.
    EXPECT_NE(requests[2].head.find(c.version ? "Overwrite: F" : "Overwrite: T"), std::string::npos);
    EXPECT_EQ(requests[3].method, "DELETE");
    // The removal must hit the temporary name that was uploaded, never the real one, which may
    // hold another device's file.
    EXPECT_EQ(requests[3].target, requests[1].target);
    // Basic authentication on every request.
    for (const auto& r : requests) EXPECT_NE(r.head.find("Authorization: Basic dTpw"), std::string::npos);
  }
}

TEST(ChannelOutcomes, NonsenseAnswersAreClearFailures) {
  ScriptedHttp html([](const ScriptedHttp::Request&) {
    ScriptedHttp::Reply reply;
    reply.contentType = "text/html";
    reply.body = "<!doctype html><html><body>Welcome to my blog</body></html>";
    return reply;
  });
  auto webdav = makeWebDavChannel(html.url(), "u", "p", "");
  // A status of 200 is not enough for the check: the message names the status and says that the
  // address is no WebDAV folder.
  const ChannelTest test = webdav->test();
  EXPECT_FALSE(test.ok);
  EXPECT_EQ(test.message, "服务端返回 200，但这个地址不是 WebDAV 目录");
  EXPECT_EQ(syncErrorKind([&] { webdav->listVersions(); }), "server");
  auto official = makeOfficialChannel(html.url(), "tok");
  EXPECT_EQ(syncErrorKind([&] { official->listVersions(); }), "server");
  EXPECT_FALSE(official->test().ok);
  EXPECT_EQ(syncErrorKind([&] { cloudAuth(html.url(), "login", "a@b.c", "pw"); }), "server");

  // JSON of another shape; versions whose ids are not version ids are left out.
  ScriptedHttp shapes([](const ScriptedHttp::Request& r) {
    ScriptedHttp::Reply reply;
    // One script serves two purposes: requests for versions get the list, others a token that is a
    // number instead of text, which cloudAuth must refuse.
    reply.body =
        r.target.find("versions") != std::string::npos
            ? R"({"versions":[{"id":"20250105-090307","size":5,"createdAt":7,"name":"n"},{"id":"../x"},
                          {"id":5},"text",{"id":"20250105-090308","size":"big"}]})"
            : R"({"token":5})";
    return reply;
  });
  const auto list = makeOfficialChannel(shapes.url(), "tok")->listVersions();
  // Two of five entries remain. An id with a path in it, an id that is a number and a bare string
  // are dropped one by one, without failing the whole list. The last entry stays, because only its
  // size is unusable, and that becomes 0.
  ASSERT_EQ(ids(list), (std::vector<std::string>{"20250105-090307", "20250105-090308"}));
  EXPECT_EQ(list[0].toJson(), Json::parse(R"({"id":"20250105-090307","name":"n","size":5,"createdAt":7})"));
  EXPECT_EQ(list[1].size, 0);
  EXPECT_EQ(syncErrorKind([&] { cloudAuth(shapes.url(), "login", "a@b.c", "pw"); }), "server");
}

// Servers and proxies that answer 2xx to an upload they did not store, or an answer without end: each is
// a failure, never a version or a photo counted as uploaded.
TEST(ChannelOutcomes, AnUploadIsDoneOnlyWhenTheServerShowsItStored) {
  const std::string file = "sealed bytes of a version";
  // The same answer serves the look at the folder and the check after the upload. Only the length
  // matters here; the href does not name the uploaded file.
  const auto listing = [](size_t length) {
    return "<?xml version=\"1.0\"?><D:multistatus "
           "xmlns:D=\"DAV:\"><D:response><D:href>/x</D:href><D:propstat>"
           "<D:prop><D:getcontentlength>" +
           std::to_string(length) +
           "</D:getcontentlength></D:prop></D:propstat></D:response></D:multistatus>";
  };
  struct Case {
    const char* label;
    ScriptedHttp::Script script;
    const char* webdav;    // the kind of the WebDAV upload's failure; null when it succeeds
    const char* official;  // the same for the official channel's uploads
  };
  const std::vector<Case> cases = {
      {"a page of HTML for everything",
       [](const ScriptedHttp::Request&) {
         ScriptedHttp::Reply reply;
         reply.contentType = "text/html";
         reply.body = "<!doctype html><title>Portal</title>";
         return reply;
       },
       "server", "server"},
      {"200 and nothing for everything", [](const ScriptedHttp::Request&) { return ScriptedHttp::Reply{}; },
       "server", "server"},
      {"a listing that shows another size",
       [&](const ScriptedHttp::Request& r) {
         ScriptedHttp::Reply reply;
         reply.status = r.method == "PROPFIND" ? 207 : 201;
         // The file has 25 bytes and the listing shows 24, so the check after the move has to
         // notice a difference of a single byte.
         if (r.method == "PROPFIND") reply.body = listing(file.size() - 1);
         if (r.method == "PUT") reply.body = R"({"id":"other","size":1})";
         return reply;
       },
       "server", "server"},
      {"the protocols' own answers",
       [&](const ScriptedHttp::Request& r) {
         ScriptedHttp::Reply reply;
         reply.status = r.method == "PROPFIND" ? 207 : 201;
         if (r.method == "PROPFIND") reply.body = listing(file.size());
         // The id is 15 characters long: 8 digits, a dash, 6 digits. For the official upload this
         // cuts it out of the address. For a WebDAV upload the cut gives part of the temporary
         // name, and as that upload still succeeds, it does not depend on this body.
         const std::string id = r.target.substr(r.target.rfind('/') + 1, 15);
         if (r.method == "PUT") reply.body = Json{{"id", id}, {"size", file.size()}, {"createdAt", 1}}.dump();
         return reply;
       },
       nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedHttp server(c.script);
    auto webdav = makeWebDavChannel(server.url(), "u", "p", "");
    const std::string davKind = syncErrorKind([&] { webdav->putSnapshot("20250105-090307", file); });
    // A null kind is turned into "", which is what syncErrorKind gives when nothing is thrown.
    EXPECT_EQ(davKind, c.webdav ? c.webdav : "");
    auto official = makeOfficialChannel(server.url(), "tok");
    EXPECT_EQ(syncErrorKind([&] { official->putSnapshot("20250105-090307", file); }),
              c.official ? c.official : "");
  }

  // An answer that never ends is cut off at its limit, not held in memory to the last byte.
  ScriptedHttp endless([](const ScriptedHttp::Request&) {
    ScriptedHttp::Reply reply;
    // One byte over the limit is enough to fail, in both channels.
    reply.body = std::string(kMaxAnswerBytes + 1, 'x');
    return reply;
  });
  EXPECT_EQ(syncErrorKind([&] { makeOfficialChannel(endless.url(), "tok")->listVersions(); }), "server");
  EXPECT_EQ(syncErrorKind([&] { makeWebDavChannel(endless.url(), "u", "p", "")->listVersions(); }), "server");
}

TEST(ChannelOutcomes, TransportFailuresAreNetworkFailures) {
  int port;
  {
    // A server is started only to obtain a port and is gone at the end of the block, so
    // connections to that port find nobody listening.
    ScriptedHttp closed([](const ScriptedHttp::Request&) { return ScriptedHttp::Reply{}; });
    // rfind takes the last colon, the one before the port, and not the one after http.
    port = std::stoi(closed.url().substr(closed.url().rfind(':') + 1));
  }
  const std::string gone = "http://127.0.0.1:" + std::to_string(port);
  auto webdav = makeWebDavChannel(gone, "u", "p", "");
  EXPECT_EQ(syncErrorKind([&] { webdav->listVersions(); }), "network");
  EXPECT_EQ(syncErrorKind([&] { webdav->putSnapshot("20250105-090307", "x"); }), "network");
  EXPECT_EQ(webdav->test().message, syncFriendly("network"));
  EXPECT_EQ(syncErrorKind([&] { makeOfficialChannel(gone, "t")->listVersions(); }), "network");
  EXPECT_EQ(syncErrorKind([&] { cloudAuth(gone, "login", "a@b.c", "pw"); }), "network");

  // A body cut short by the server, and an upload the server stops reading.
  ScriptedHttp cut([](const ScriptedHttp::Request& r) {
    ScriptedHttp::Reply reply;
    reply.body = std::string(100000, 'x');
    // A download breaks off after 5000 of 100000 bytes and must not pass for a short file. For a
    // PUT the server closes before reading the body, so the 8 MiB upload fails on the sending
    // side.
    reply.cutAfter = 5000;
    reply.closeBeforeBody = r.method == "PUT";
    return reply;
  });
  auto official = makeOfficialChannel(cut.url(), "t");
  EXPECT_EQ(syncErrorKind([&] { official->getSnapshot("20250105-090307"); }), "network");
  EXPECT_EQ(syncErrorKind([&] { official->putSnapshot("20250105-090307", crypto::randomBytes(8 << 20)); }),
            "network");
}

TEST(ChannelOutcomes, AStopEndsARequestThatGetsNoAnswer) {
  ScriptedHttp silent([](const ScriptedHttp::Request&) {
    ScriptedHttp::Reply reply;
    reply.hang = true;
    return reply;
  });
  auto official = makeOfficialChannel(silent.url(), "t");
  // The flag is shared between the channel and the thread that sets it, hence the shared pointer
  // and the atomic.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  official->setStopSignal(stop);
  // The stop is given only once the server has received the request, so it meets a call that is
  // already waiting and not one yet to start.
  std::thread stopper([&] {
    while (!silent.received()) std::this_thread::yield();
    *stop = true;
  });
  // Stopping has a kind of its own, so a caller can tell it from a network failure.
  EXPECT_EQ(syncErrorKind([&] { official->getSnapshot("20250105-090307"); }), "aborted");
  // The thread refers to locals of this test and must be joined before they go; destroying a
  // std::thread that is still joinable ends the program.
  stopper.join();
}

class OfficialCloud : public ::testing::Test {
 protected:
  void SetUp() override { server.start(); }
  SyncServerProcess server;
};

TEST_F(OfficialCloud, AccountsAndFilesRoundTrip) {
  // Extra slashes at the end of the address must not spoil the request path; the channel below
  // gets one as well.
  const Json registered = cloudAuth(server.url() + "//", "register", "me@example.org", "secret-pass");
  EXPECT_EQ(registered["email"], "me@example.org");
  const std::string token = registered["token"];
  EXPECT_EQ(cloudAuth(server.url(), "login", "me@example.org", "secret-pass")["email"], "me@example.org");
  // Both refusals are of kind "auth", so only the text tells a wrong password from an address that
  // is already registered.
  for (auto [action, password, message] :
       {std::tuple{"login", "wrong-pass", "密码不对"},
        std::tuple{"register", "secret-pass", "这个邮箱已经注册过了，直接登录"}}) {
    try {
      cloudAuth(server.url(), action, "me@example.org", password);
      ADD_FAILURE() << action;
    } catch (const SyncError& e) {
      EXPECT_EQ(e.kind(), "auth");
      EXPECT_STREQ(e.what(), message);
    }
  }

  auto channel = makeOfficialChannel(server.url() + "/", token);
  // The message carries the number of versions, 0 here and 1 after the uploads; the attachment is
  // not counted.
  EXPECT_EQ(channel->test().message, "连通正常，云端有 0 个版本");
  // The name is passed inside the file only, and the listing below must return it. Two calls with
  // equal arguments give different bytes, which is why the second file counts as another device's.
  const std::string file = testing::snapshotLike("快照 2025/1/5 09:03:07", 2000);
  channel->putSnapshot("20250105-090307", file);
  // Another device's file in the same second is refused; this one's retry of the same bytes is not.
  EXPECT_EQ(syncErrorKind([&] {
              channel->putSnapshot("20250105-090307", testing::snapshotLike("快照 2025/1/5 09:03:07", 2000));
            }),
            "exists");
  // The WebDAV channel refuses even the same bytes under a taken id. Here the retry passes, and
  // the list below still holds one version.
  channel->putSnapshot("20250105-090307", file);
  channel->putAttachment("att-1", "photo");
  const auto list = channel->listVersions();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "20250105-090307");
  EXPECT_EQ(list[0].name, "快照 2025/1/5 09:03:07");
  EXPECT_EQ(list[0].size, static_cast<int64_t>(file.size()));
  EXPECT_GT(list[0].createdAt, 0);
  EXPECT_EQ(channel->getSnapshot("20250105-090307"), file);
  EXPECT_EQ(channel->getAttachment("att-1"), "photo");
  EXPECT_TRUE(channel->hasAttachment("att-1"));
  EXPECT_EQ(channel->getAttachment("att-2"), std::nullopt);
  EXPECT_FALSE(channel->hasAttachment("att-2"));
  EXPECT_EQ(channel->test().message, "连通正常，云端有 1 个版本");
  channel->removeSnapshot("20250105-090307");
  EXPECT_TRUE(channel->listVersions().empty());

  auto stranger = makeOfficialChannel(server.url(), "not-a-token");
  EXPECT_EQ(syncErrorKind([&] { stranger->listVersions(); }), "auth");
  EXPECT_EQ(stranger->test().message, syncFriendly("auth"));
}

// The cut upload goes to an id that already holds a version. After the restart the old bytes must
// be there, and the token from before must still be accepted.
TEST_F(OfficialCloud, AnUploadCutHalfWayNeverShowsUp) {
  const std::string token = server.token("cut@example.org");
  auto channel = makeOfficialChannel(server.url(), token);
  const std::string kept = testing::snapshotLike("kept", 100);
  channel->putSnapshot("20250105-090307", kept);
  std::atomic<bool> killed{false};
  setTransferObserverForTesting([&](const HttpRequest& r, int64_t sent, int64_t total, int64_t, int64_t) {
    if (r.method == "PUT" && total > 0 && sent >= total / 2 && !killed.exchange(true)) server.kill();
  });
  EXPECT_EQ(
      syncErrorKind([&] { channel->putSnapshot("20250105-090307", testing::snapshotLike("big", 32 << 20)); }),
      "network");
  setTransferObserverForTesting(nullptr);
  // Makes sure that the upload was cut by the kill and did not fail for some other reason.
  ASSERT_TRUE(killed);
  server.start();
  auto after = makeOfficialChannel(server.url(), token);
  EXPECT_EQ(after->getSnapshot("20250105-090307"), kept);
}

}  // namespace
}  // namespace heye::sync
