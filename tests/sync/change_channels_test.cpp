// The channels' change batches: a real WebDAV server (rclone) and scripted answers for the faults.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/crypto/crypto.h"
#include "core/sync/channels.h"
#include "core/sync/http.h"
#include "support/scripted_http.h"
#include "support/sync_error_kind.h"
#include "support/sync_server.h"
#include "support/webdav_server.h"

namespace heye::sync {
namespace {

using testing::ScriptedHttp;
using testing::syncErrorKind;
using testing::WebDavServer;

// The order of the listing is kept, so comparing against a list of names checks the sort order as
// well as the content.
std::vector<std::string> names(const ChangeListing& listing) {
  std::vector<std::string> out;
  for (const auto& c : listing.changes) out.push_back(c.name);
  return out;
}

// Two channel objects share one folder: the first uploads, the second starts with no memory of the
// folder and must find everything by asking the server.
TEST(WebDavChanges, PutListGetRemoveOnAFlatFolder) {
  WebDavServer server;
  server.start();
  auto dav = makeWebDavChannel(server.url(), WebDavServer::kUser, WebDavServer::kPassword, "notes/life");
  // Nothing sent yet: an empty listing, in one request.
  uint64_t before = requestsSent();
  EXPECT_TRUE(dav->listChanges("").changes.empty());
  // requestsSent() is a running total, so each check takes the difference across one call. A
  // listing of a folder that does not exist yet must not cost a second request.
  EXPECT_EQ(requestsSent() - before, 1u);

  // The two sizes differ, so the size in a listing shows which content is stored under a name.
  const std::string a = crypto::randomBytes(5000), b = crypto::randomBytes(4096);
  dav->putChange("dev-a-1", a);
  dav->putChange("dev-b-1", b);
  dav->putChange("dev-a-1", a);  // a retried upload of the same bytes
  // The name is the identity of a batch: the same bytes again count as success, other bytes are
  // refused. The read that follows shows that the refused upload did not replace the first
  // content.
  EXPECT_EQ(syncErrorKind([&] { dav->putChange("dev-a-1", b); }), "exists");
  EXPECT_EQ(dav->getChange("dev-a-1"), a);

  auto fresh = makeWebDavChannel(server.url(), WebDavServer::kUser, WebDavServer::kPassword, "notes/life");
  before = requestsSent();
  const ChangeListing listing = fresh->listChanges("");
  EXPECT_EQ(requestsSent() - before, 1u);
  EXPECT_EQ(names(listing), (std::vector<std::string>{"dev-a-1", "dev-b-1"}));
  EXPECT_EQ(listing.changes[0].size, 5000);
  EXPECT_FALSE(listing.more);
  // Once listed, a batch goes up without probing the folder: PUT, MOVE and the check of what is stored.
  before = requestsSent();
  fresh->putChange("dev-b-2", b);
  EXPECT_EQ(requestsSent() - before, 3u);
  // No temporary file stays behind, and each change is one file in one flat folder.
  std::vector<std::string> files;
  // The iterator is not recursive and entries are not filtered by type, so a stray sub-folder
  // would show up in the list and fail the comparison too. Its order is unspecified, hence the
  // sort.
  for (const auto& e : std::filesystem::directory_iterator(server.files() / "notes/life/changes"))
    files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"dev-a-1.hye1", "dev-b-1.hye1", "dev-b-2.hye1"}));

  fresh->removeChange("dev-a-1");
  fresh->removeChange("dev-a-1");  // gone already: still fine
  EXPECT_EQ(syncErrorKind([&] { fresh->getChange("dev-a-1"); }), "notfound");
  EXPECT_EQ(names(fresh->listChanges("")), (std::vector<std::string>{"dev-b-1", "dev-b-2"}));
  // A name becomes part of a file path, so an empty name, a path upwards, a blank and letters
  // beyond ASCII are each refused as "config".
  for (const char* bad : {"", "../x", "a b", "名字"})
    EXPECT_EQ(syncErrorKind([&] { fresh->putChange(bad, a); }), "config") << bad;
}

// Cursors drive this test: the one from the empty listing must lead to both later uploads, and the
// one from that listing only to what was added after it.
TEST(OfficialChanges, PutListGetRemoveThroughTheSyncServer) {
  testing::SyncServerProcess server;
  server.start();
  auto cloud = makeOfficialChannel(server.url(), server.token("me@example.org"));
  uint64_t before = requestsSent();
  const ChangeListing empty = cloud->listChanges("");
  EXPECT_EQ(requestsSent() - before, 1u);
  EXPECT_TRUE(empty.changes.empty());

  const std::string a = crypto::randomBytes(5000), b = crypto::randomBytes(4096);
  before = requestsSent();
  cloud->putChange("dev-a-1", a);
  // One request is enough here, where the WebDAV upload above takes three: the answer to the PUT
  // itself confirms the storing.
  EXPECT_EQ(requestsSent() - before, 1u);
  cloud->putChange("dev-b-1", b);
  cloud->putChange("dev-a-1", a);  // a retried upload of the same bytes
  EXPECT_EQ(syncErrorKind([&] { cloud->putChange("dev-a-1", b); }), "exists");
  EXPECT_EQ(cloud->getChange("dev-b-1"), b);

  const ChangeListing all = cloud->listChanges(empty.cursor);
  EXPECT_EQ(names(all), (std::vector<std::string>{"dev-a-1", "dev-b-1"}));
  EXPECT_EQ(all.changes[0].size, 5000);
  // dev-a-1 was sent again after dev-b-1. Had that retry been given a new seq, it would now be the
  // higher one and this would fail.
  EXPECT_LT(all.changes[0].seq, all.changes[1].seq);
  // After the cursor only what came later is listed.
  cloud->putChange("dev-a-2", b);
  EXPECT_EQ(names(cloud->listChanges(all.cursor)), (std::vector<std::string>{"dev-a-2"}));

  cloud->removeChange("dev-a-1");
  cloud->removeChange("dev-a-1");
  EXPECT_EQ(syncErrorKind([&] { cloud->getChange("dev-a-1"); }), "notfound");
  // The order is that of arrival, not of the name: dev-a-2 was uploaded after dev-b-1 and so comes
  // last, although it sorts first as text.
  EXPECT_EQ(names(cloud->listChanges("")), (std::vector<std::string>{"dev-b-1", "dev-a-2"}));
  // Another account sees none of it.
  auto other = makeOfficialChannel(server.url(), server.token("other@example.org"));
  EXPECT_TRUE(other->listChanges("").changes.empty());
}

// Without cutAfter the whole body is sent; with a number the connection breaks off after that many
// bytes of it.
ScriptedHttp::Reply reply(int status, std::string body, std::optional<size_t> cutAfter = std::nullopt) {
  ScriptedHttp::Reply r;
  r.status = status;
  r.body = std::move(body);
  r.cutAfter = cutAfter;
  return r;
}

// The first response is the folder itself, marked as a collection, so even an empty list of files
// gives a valid answer for an existing folder. The hrefs go in as they are and must not need XML
// escaping.
std::string multistatus(const std::vector<std::pair<std::string, int>>& files) {
  std::string xml = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">";
  xml +=
      "<D:response><D:href>/dav/heye-life/changes/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/"
      ">"
      "</D:resourcetype></D:prop></D:propstat></D:response>";
  for (const auto& [href, size] : files)
    xml += "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop><D:getcontentlength>" +
           std::to_string(size) +
           "</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status>"
           "</D:propstat></D:response>";
  return xml + "</D:multistatus>";
}

// Two of the seven entries remain. The full address with a host is matched by its path, and the
// result is sorted by name: dev-b-2 comes first in the answer but second in the list.
TEST(WebDavChanges, ListingKeepsChangeFilesOfTheFolderOnly) {
  const auto list = parseWebDavChanges(
      multistatus({{"/dav/heye-life/changes/dev-b-2.hye1", 8192},
                   {"http://h/dav/heye-life/changes/dev-a-1.hye1", 4096},
                   {"/dav/heye-life/changes/.dev-a-2.hye1.part-0a1b2c", 10},  // an upload under way
                   {"/dav/heye-life/changes/sub/dev-c-1.hye1", 10},
                   {"/dav/heye-life/snapshots/20250105-090307.hye1", 10},
                   {"/dav/heye-life/changes/%E5%90%8D.hye1", 10},
                   {"/dav/heye-life/changes/notes.txt", 10}}),
      "/dav/heye-life/changes/");
  // A wrong count has to end the test here, since the next lines index into the list.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "dev-a-1");
  EXPECT_EQ(list[0].size, 4096);
  EXPECT_EQ(list[1].name, "dev-b-2");
  EXPECT_EQ(list[1].size, 8192);
}

// An empty listing means that there is nothing new, so a broken answer taken for one would hide
// changes without a word. Each of these answers must throw instead.
TEST(ChangeChannels, ListingFaultsFailInsteadOfListingNothing) {
  // Used in two ways. Taking 30 characters off the end removes the closing multistatus tag (16),
  // the closing response tag (13) and one more character: a complete answer with broken XML, so
  // "server". Breaking the connection half-way through the body is "network".
  const std::string whole = multistatus({{"/dav/heye-life/changes/dev-a-1.hye1", 4096}});
  const std::string listing =
      R"({"v":1,"changes":[{"name":"dev-a-1","seq":3,"size":4096}],"next":3,"more":false})";
  struct Case {
    const char* what;
    bool dav;
    ScriptedHttp::Reply reply;
    const char* kind;
  } cases[] = {
      {"dav: an HTML page with 207", true, reply(207, "<!doctype html><html><body>Login</body></html>"),
       "server"},
      {"dav: an HTML page with 200", true, reply(200, "<html></html>"), "server"},
      {"dav: a cut listing", true, reply(207, whole.substr(0, whole.size() - 30)), "server"},
      {"dav: the body cut by the connection", true, reply(207, whole, whole.size() / 2), "network"},
      {"dav: 507", true, reply(507, ""), "server"},
      {"dav: 503", true, reply(503, "busy"), "server"},
      {"dav: 401", true, reply(401, ""), "auth"},
      {"official: an HTML page", false, reply(200, "<html><body>Welcome</body></html>"), "server"},
      {"official: cut JSON", false, reply(200, listing.substr(0, listing.size() / 2)), "server"},
      {"official: no next", false, reply(200, R"({"v":1,"changes":[]})"), "server"},
      {"official: an entry of the wrong shape", false,
       reply(200, R"({"v":1,"changes":[{"name":7}],"next":1})"), "server"},
      {"official: a later protocol", false, reply(200, R"({"v":2,"changes":[],"next":0,"more":false})"),
       "newer"},
      {"official: 507", false, reply(507, ""), "server"},
      {"official: 500", false, reply(500, ""), "server"},
      {"official: 401", false, reply(401, ""), "auth"},
  };
  for (const auto& c : cases) {
    // The reply is the same for whatever is asked, and server and channel are new for each case,
    // so nothing learnt from an earlier answer can help.
    ScriptedHttp server([&](const ScriptedHttp::Request&) { return c.reply; });
    auto channel = c.dav ? makeWebDavChannel(server.url() + "/dav", "me", "pw", "")
                         : makeOfficialChannel(server.url(), "token");
    EXPECT_EQ(syncErrorKind([&] { channel->listChanges(""); }), c.kind) << c.what;
  }
  // The well-formed answers, for contrast.
  ScriptedHttp official([&](const ScriptedHttp::Request& r) {
    // The caller's cursor "2" travels as the after parameter, and the number in next comes back as
    // the new cursor "3".
    EXPECT_NE(r.target.find("/api/sync/changes?app=life&after=2&limit=1000"), std::string::npos) << r.target;
    return reply(200, listing);
  });
  const ChangeListing got = makeOfficialChannel(official.url(), "token")->listChanges("2");
  EXPECT_EQ(names(got), (std::vector<std::string>{"dev-a-1"}));
  EXPECT_EQ(got.changes[0].seq, 3);
  EXPECT_EQ(got.cursor, "3");
}

// An empty kind stands for an upload that did not throw. The status alone does not decide: 200
// with a seq is a success, 200 with a page of HTML is a failure.
TEST(ChangeChannels, UploadRefusalsAreFailures) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    const char* kind;
  } cases[] = {
      {"stored", 201, R"({"seq":4})", ""},
      {"the same bytes were there", 200, R"({"seq":4})", ""},
      {"the name holds other bytes", 409, "", "exists"},
      {"too large", 413, "", "server"},
      {"over quota", 507, "", "server"},
      {"a proxy's page", 200, "<html>ok</html>", "server"},
  };
  for (const auto& c : cases) {
    ScriptedHttp server([&](const ScriptedHttp::Request&) { return reply(c.status, c.body); });
    EXPECT_EQ(
        syncErrorKind([&] { makeOfficialChannel(server.url(), "token")->putChange("dev-a-1", "bytes"); }),
        c.kind)
        << c.what;
  }
  // The folder exists and any other request gets 204, so the failure can come only from the 507 to
  // the PUT.
  ScriptedHttp full([](const ScriptedHttp::Request& r) {
    if (r.method == "PUT") return reply(507, "");
    if (r.method == "PROPFIND") return reply(207, multistatus({}));
    return reply(204, "");
  });
  EXPECT_EQ(syncErrorKind(
                [&] { makeWebDavChannel(full.url() + "/dav", "me", "pw", "")->putChange("dev-a-1", "x"); }),
            "server");
}

}  // namespace
}  // namespace heye::sync
