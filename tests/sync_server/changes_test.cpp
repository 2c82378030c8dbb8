// The change endpoints of merge sync, as clients use them, against the real server over loopback HTTP.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "sync_server/fixture.h"
#include "sync_server/raw_http.h"

namespace heye::testing {
namespace {

namespace fs = std::filesystem;

// The helpers send one request each and hand back the raw result, so a test can look at status,
// header and body itself. Just changes() checks the answer on its own.
class ChangesTest : public SyncServerTest {
 protected:
  // The name goes into the path unescaped, which lets a test pass an empty or forbidden name
  // straight to the server.
  static std::string changePath(const std::string& name, const std::string& app = "life") {
    return "/api/sync/changes/" + name + "?app=" + app;
  }
  httplib::Result putChange(const std::string& token, const std::string& name, const std::string& body,
                            const std::string& app = "life") {
    return server_.client().Put(changePath(name, app), SyncServerProcess::bearer(token), body,
                                "application/octet-stream");
  }
  httplib::Result getChange(const std::string& token, const std::string& name,
                            const std::string& app = "life") {
    return server_.client().Get(changePath(name, app), SyncServerProcess::bearer(token));
  }
  httplib::Result removeChange(const std::string& token, const std::string& name) {
    return server_.client().Delete(changePath(name), SyncServerProcess::bearer(token));
  }
  // The query is passed on as text, so a test can send a missing app or a limit that is not a
  // number.
  httplib::Result listing(const std::string& token, const std::string& query) {
    return server_.client().Get("/api/sync/changes?" + query, SyncServerProcess::bearer(token));
  }
  // The listing as the server answers it; fails the test on anything but 200.
  Json changes(const std::string& token, const std::string& query = "app=life") {
    auto res = listing(token, query);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. An empty object stands in when there was no answer.
    EXPECT_TRUE(res);
    if (!res) return Json::object();
    EXPECT_EQ(res->status, 200) << res->body;
    const Json answer = Json::parse(res->body, nullptr, false);
    EXPECT_EQ(answer.value("v", 0), 1) << res->body;
    return answer;
  }
  // The pairs keep the order of the listing, so comparing them with an expected vector checks the
  // order as well as the content.
  static std::vector<std::pair<std::string, int64_t>> namesAndSeqs(const Json& answer) {
    std::vector<std::pair<std::string, int64_t>> out;
    for (const Json& c : answer.at("changes")) out.emplace_back(c.at("name"), c.at("seq").get<int64_t>());
    return out;
  }
  // An answer that is not a JSON object or has no seq gives -1, which no test expects as a seq.
  // The result must hold an answer, since it is dereferenced unchecked.
  static int64_t seqOf(const httplib::Result& res) {
    const Json answer = Json::parse(res->body, nullptr, false);
    return answer.is_object() ? answer.value("seq", int64_t{-1}) : -1;
  }
};

// The server lets go of an unfinished upload only after it notices that the connection has ended,
// so the directory is polled every 20 ms. After a minute without success the caller gets false.
bool tmpEmpty(const fs::path& data) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::is_empty(data / "tmp")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool partWritten(const fs::path& data) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    // With an error code, a tmp directory that cannot be opened gives an empty range instead of an
    // exception, and the loop simply tries again.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(data / "tmp", ec))
      if (entry.is_regular_file() && entry.file_size(ec) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST_F(ChangesTest, AnUploadIsAnsweredByWhatItsNameHolds) {
  startServer({"--max-change", "8K"});
  const std::string token = server_.token("ann@example.com");
  const std::string first = crypto::randomBytes(3000);
  const std::string second = crypto::randomBytes(5000);
  const std::string dev = "device-7f3a-000001";

  struct Case {
    const char* label;
    std::string name, body;
    int status;
    int64_t seq;  // expected in the answer; 0: the answer has none
  };
  // Only a 201 uses up a seq: the retry gets its old 1 back, and the refused rows in between leave
  // 2 for the next new name. The row with random bytes of equal length shows that contents are
  // compared and not just sizes. 8 KiB and 128 characters are the last values accepted; one more
  // is refused.
  const std::vector<Case> cases = {
      {"a new name", dev, first, 201, 1},
      {"the very bytes again (a retry)", dev, first, 200, 1},
      {"other bytes of the same length", dev, crypto::randomBytes(first.size()), 409, 0},
      {"other bytes of another length", dev, second, 409, 0},
      {"the next name", "device-7f3a-000002", second, 201, 2},
      {"the first again, after another", dev, first, 200, 1},
      {"up to the size limit", "at-the-limit", std::string(8 << 10, 'x'), 201, 3},
      {"beyond the size limit", "too-large", std::string((8 << 10) + 1, 'x'), 413, 0},
      {"an empty body", "empty", "", 400, 0},
      {"an underscore in the name", "device_1", first, 400, 0},
      {"a dot in the name", "device.1", first, 400, 0},
      {"a name of 128 characters", std::string(128, 'n'), "short", 201, 4},
      {"a name of 129 characters", std::string(129, 'n'), "short", 400, 0},
      {"no name at all", "", first, 400, 0},
  };
  // The rows must run in this order, since the expected seqs count up from one row to the next.
  for (const auto& c : cases) {
    auto res = putChange(token, c.name, c.body);
    ASSERT_TRUE(res) << c.label;
    EXPECT_EQ(res->status, c.status) << c.label << ": " << res->body;
    if (c.seq) {
      EXPECT_EQ(seqOf(res), c.seq) << c.label << ": " << res->body;
    } else {
      EXPECT_FALSE(Json::parse(res->body, nullptr, false).contains("seq")) << c.label;
    }
    EXPECT_EQ(res->get_header_value("Heye-Sync-Protocol"), "1") << c.label;
  }
  auto noApp = server_.client().Put("/api/sync/changes/x1", SyncServerProcess::bearer(token), "b",
                                    "application/octet-stream");
  ASSERT_TRUE(noApp);
  EXPECT_EQ(noApp->status, 400);

  const std::vector<std::pair<std::string, int64_t>> stored = {
      {dev, 1}, {"device-7f3a-000002", 2}, {"at-the-limit", 3}, {std::string(128, 'n'), 4}};
  EXPECT_EQ(namesAndSeqs(changes(token)), stored);
  EXPECT_TRUE(getChange(token, dev)->body == first);
  EXPECT_TRUE(getChange(token, "device-7f3a-000002")->body == second);
  EXPECT_EQ(storedFiles().size(), 4u) << "refused and repeated uploads leave no bytes behind";

  // Compaction removes a batch; its seq is never handed out again, so a client whose cursor passed it
  // still sees what comes next.
  auto removed = removeChange(token, dev);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->status, 204);
  // A second removal finds nothing and says so with 404, the same answer as for a name that was
  // never stored.
  EXPECT_EQ(removeChange(token, dev)->status, 404);
  EXPECT_EQ(getChange(token, dev)->status, 404);
  EXPECT_EQ(getChange(token, "never-stored")->status, 404);
  auto again = putChange(token, dev, first);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 201) << "a removed name is free again";
  // Seqs 1 to 4 have been handed out, so the same name with the same bytes now gets 5 and not its
  // old 1.
  EXPECT_EQ(seqOf(again), 5);
  ASSERT_EQ(removeChange(token, dev)->status, 204);
  ASSERT_EQ(putChange(token, "after-removal", "z")->status, 201);
  // Seq 5 was removed again, so the listing goes from 4 straight to 6. A client must therefore
  // accept gaps that removals leave.
  EXPECT_EQ(namesAndSeqs(changes(token, "app=life&after=4")),
            (std::vector<std::pair<std::string, int64_t>>{{"after-removal", 6}}));

  // A restart keeps every change, its bytes and the counter.
  EXPECT_EQ(server_.stop(), 0);
  startServer({"--max-change", "8K"});
  const Json afterRestart = changes(token);
  // The four are the seqs 2, 3, 4 and 6. The next upload gets 7, so the counter is carried on from
  // before the restart.
  EXPECT_EQ(afterRestart["changes"].size(), 4u) << afterRestart.dump();
  EXPECT_TRUE(getChange(token, "device-7f3a-000002")->body == second);
  EXPECT_EQ(seqOf(putChange(token, "after-restart", "r")), 7);
}

TEST_F(ChangesTest, EveryAnswerCarriesTheProtocolVersion) {
  const std::string token = server_.token("ann@example.com");
  ASSERT_EQ(putChange(token, "c1", "bytes")->status, 201);
  auto c = server_.client();
  const auto bearer = SyncServerProcess::bearer(token);
  // The list is filled by a lambda called on the spot, because httplib::Result can be moved but
  // not copied and so does not fit in an initializer list. The calls run from top to bottom, and
  // the deletion comes last because the fetch needs c1.
  const std::vector<std::pair<const char*, httplib::Result>> answers = [&] {
    std::vector<std::pair<const char*, httplib::Result>> out;
    out.emplace_back("listing", c.Get("/api/sync/changes?app=life", bearer));
    out.emplace_back("fetch", c.Get(changePath("c1"), bearer));
    out.emplace_back("missing", c.Get(changePath("c2"), bearer));
    out.emplace_back("bad limit", c.Get("/api/sync/changes?app=life&limit=0", bearer));
    out.emplace_back("no login", c.Get("/api/sync/changes?app=life"));
    out.emplace_back("unknown path", c.Get("/api/sync/nothing", bearer));
    out.emplace_back("health", c.Get("/api/health"));
    out.emplace_back("versions", c.Get("/api/sync/versions?app=life", bearer));
    out.emplace_back("delete", c.Delete(changePath("c1"), bearer));
    return out;
  }();
  for (const auto& [label, res] : answers) {
    ASSERT_TRUE(res) << label;
    EXPECT_EQ(res->get_header_value("Heye-Sync-Protocol"), "1") << label << " (" << res->status << ")";
  }
  // Also an upload refused before its body is sent.
  RawConnection connection(server_.port());
  // The head announces 32 MiB, more than the server takes for one change by default, and the body
  // is never sent. The refusal comes before the normal handling of a body, so its header is
  // checked separately.
  ASSERT_TRUE(connection.send(
      requestHead("PUT", changePath("c3"), server_.port(), token, 32 << 20, "Expect: 100-continue\r\n")));
  const std::string head = connection.head();
  EXPECT_EQ(head.rfind("HTTP/1.1 413", 0), 0u) << head;
  // The line end is part of the search, so a version such as 10 would not pass for 1.
  EXPECT_NE(head.find("Heye-Sync-Protocol: 1\r\n"), std::string::npos) << head;
}

TEST_F(ChangesTest, ListingsPageInSeqOrder) {
  const std::string token = server_.token("ann@example.com");
  // Change ci gets seq i and i × 10 bytes, so each listed entry can be checked from its name
  // alone: c3 must have seq 3 and size 30.
  for (int i = 1; i <= 7; ++i)
    ASSERT_EQ(
        putChange(token, "c" + std::to_string(i), std::string(static_cast<size_t>(i) * 10, 'b'))->status,
        201);

  struct Case {
    std::string query;
    std::vector<int64_t> seqs;
    int64_t next;
    bool more;
  };
  // The row after=4&limit=3 fills its page exactly and still expects more to be false, so a full
  // page alone does not mean that more follows. An empty page hands the cursor back unchanged,
  // even one far past the end such as 90.
  const std::vector<Case> cases = {
      {"app=life", {1, 2, 3, 4, 5, 6, 7}, 7, false},
      {"app=life&after=0&limit=1000", {1, 2, 3, 4, 5, 6, 7}, 7, false},
      {"app=life&after=0&limit=3", {1, 2, 3}, 3, true},
      {"app=life&after=3&limit=3", {4, 5, 6}, 6, true},
      {"app=life&after=6&limit=3", {7}, 7, false},
      {"app=life&after=4&limit=3", {5, 6, 7}, 7, false},
      {"app=life&after=7", {}, 7, false},
      {"app=life&after=7&limit=1", {}, 7, false},
      {"app=life&after=90", {}, 90, false},
  };
  for (const auto& c : cases) {
    const Json answer = changes(token, c.query);
    std::vector<int64_t> seqs;
    for (const Json& change : answer["changes"]) {
      seqs.push_back(change["seq"].get<int64_t>());
      const std::string name = change["name"];
      EXPECT_EQ(change["size"], std::stoi(name.substr(1)) * 10) << c.query;
      EXPECT_EQ("c" + std::to_string(seqs.back()), name) << c.query;
    }
    EXPECT_EQ(seqs, c.seqs) << c.query;
    EXPECT_EQ(answer["next"], c.next) << c.query;
    EXPECT_EQ(answer["more"], c.more) << c.query;
  }

  // The limit runs from 1 to 1000, both ends of which are accepted above. The value of twenty
  // digits does not fit in 64 bits and must be refused rather than wrap around. The last query has
  // no app.
  for (const std::string query :
       {"app=life&limit=0", "app=life&limit=1001", "app=life&limit=-1", "app=life&limit=x",
        "app=life&limit=", "app=life&after=-1", "app=life&after=1.5", "app=life&after=abc",
        "app=life&after=99999999999999999999", "app=li_fe", "after=0"}) {
    auto res = listing(token, query);
    ASSERT_TRUE(res) << query;
    EXPECT_EQ(res->status, 400) << query << ": " << res->body;
  }
}

// Several devices upload at once while others follow the listing with their cursor: every change gets one
// seq, the seqs have no gaps, and no follower ever steps past a change that shows up later.
TEST_F(ChangesTest, ConcurrentUploadsKeepSeqsDenseAndFollowersMissNothing) {
  const std::string token = server_.token("ann@example.com");
  constexpr int kDevices = 6;
  constexpr int kEach = 25;
  std::atomic<int> writersLeft{kDevices};
  std::atomic<bool> failed{false};

  // The outer vector has its full size before the writers start, and each writer appends only to
  // its own entry, so no lock is needed.
  std::vector<std::vector<int64_t>> seqsOf(kDevices);
  std::vector<std::thread> writers;
  for (int d = 0; d < kDevices; ++d) {
    writers.emplace_back([&, d] {
      auto client = server_.client();
      for (int i = 0; i < kEach; ++i) {
        const std::string name = "d" + std::to_string(d) + "-" + std::to_string(i);
        auto res = client.Put(changePath(name), SyncServerProcess::bearer(token),
                              crypto::randomBytes(200 + static_cast<size_t>(i)), "application/octet-stream");
        // A writer that fails sets the flag and leaves its loop, but still counts itself out
        // below. Otherwise the followers would wait for it forever.
        if (!res || res->status != 201) {
          failed = true;
          break;
        }
        seqsOf[d].push_back(seqOf(res));
      }
      --writersLeft;
    });
  }

  // A follower keeps `next` as its cursor, as a device does between syncs.
  struct Follower {
    std::vector<std::pair<std::string, int64_t>> seen;
    std::string fault;
  };
  // The vector never grows after this, so the references the reader threads hold to its entries
  // stay valid.
  std::vector<Follower> followers(2);
  std::vector<std::thread> readers;
  for (auto& follower : followers) {
    readers.emplace_back([&] {
      auto client = server_.client();
      int64_t cursor = 0;
      for (bool last = false; !last;) {
        // The counter is read before the pass, not after it. Once it is 0, every upload has been
        // answered, so the pass that follows must see them all; reading it afterwards could miss
        // changes stored in between.
        last = writersLeft == 0;  // one more pass after the writers are done picks up the rest
        for (bool more = true; more;) {
          // A limit of 7 spreads the 150 changes over many pages, so the cursor has to hold across
          // page borders too.
          auto res = client.Get("/api/sync/changes?app=life&limit=7&after=" + std::to_string(cursor),
                                SyncServerProcess::bearer(token));
          if (!res || res->status != 200) {
            follower.fault = "listing failed";
            return;
          }
          const Json answer = Json::parse(res->body);
          for (const Json& c : answer["changes"]) {
            const int64_t seq = c["seq"].get<int64_t>();
            // Nothing is removed in this test, so each seq must be exactly one above the last. If
            // 5 became visible before 4, the follower would record "seq 5 after 3" here.
            if (seq != cursor + 1)
              follower.fault = "seq " + std::to_string(seq) + " after " + std::to_string(cursor);
            follower.seen.emplace_back(c["name"], seq);
            cursor = seq;
          }
          // This holds for an empty page as well: next must then repeat the cursor that was sent.
          if (answer["next"].get<int64_t>() != cursor) follower.fault = "next is not the last seq listed";
          more = answer["more"].get<bool>();
        }
      }
    });
  }
  // The readers finish by themselves once the last writer has counted itself out. Both groups are
  // joined before the first ASSERT, because leaving the test with a running thread would end the
  // whole program.
  for (auto& t : writers) t.join();
  for (auto& t : readers) t.join();
  ASSERT_FALSE(failed) << server_.log();

  // Each device's own uploads took increasing seqs; together they are 1 … N with none twice.
  std::set<int64_t> all;
  for (const auto& seqs : seqsOf) {
    ASSERT_EQ(seqs.size(), static_cast<size_t>(kEach));
    EXPECT_TRUE(std::is_sorted(seqs.begin(), seqs.end()));
    all.insert(seqs.begin(), seqs.end());
  }
  // 150 different values with 1 as the smallest and 150 as the largest leave no room for a gap or
  // a repeat.
  ASSERT_EQ(all.size(), static_cast<size_t>(kDevices * kEach));
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), kDevices * kEach);

  // The query names no limit, so all 150 changes have to fit on the default page for the
  // comparison with the followers.
  const Json listed = changes(token);
  const auto final = namesAndSeqs(listed);
  ASSERT_EQ(final.size(), static_cast<size_t>(kDevices * kEach));
  std::set<std::string> names;
  for (size_t i = 0; i < final.size(); ++i) {
    EXPECT_EQ(final[i].second, static_cast<int64_t>(i + 1));
    names.insert(final[i].first);
  }
  EXPECT_EQ(names.size(), final.size()) << "no change listed twice";
  for (const auto& follower : followers) {
    EXPECT_EQ(follower.fault, "");
    EXPECT_EQ(follower.seen, final) << "a follower saw every change once, in order";
  }
}

TEST_F(ChangesTest, ACutUploadNeverShowsUp) {
  if (server_.onEngines()) GTEST_SKIP() << "watches the data directory; the shared stores have their own test";
  struct Case {
    const char* label;
    bool serverDies;  // the server is killed mid-upload; otherwise the client goes away
  };
  // Both rounds use the same account, and the counter goes on between them: the first takes the
  // seqs 1 and 2, the second 3 and 4. That is why seq is read from the answer below and not
  // written as 1.
  for (const Case& c : {Case{"client gone", false}, Case{"server killed", true}}) {
    SCOPED_TRACE(c.label);
    startServer();
    const std::string token = server_.token("ann@example.com");
    auto before = putChange(token, "before", "kept");
    ASSERT_EQ(before->status, 201);
    const int64_t seq = seqOf(before);
    {
      // Announce 8 MiB and send 3 MiB of it (beyond the server's write buffer, so some reaches the disk).
      RawConnection upload(server_.port());
      ASSERT_TRUE(upload.send(requestHead("PUT", changePath("cut"), server_.port(), token, 8 << 20)));
      ASSERT_TRUE(upload.send(crypto::randomBytes(3 << 20)));
      // Waiting until some bytes are in tmp makes sure there is something to clean up. Without it,
      // the connection could end before anything was written, and the checks below would pass
      // without showing anything.
      ASSERT_TRUE(partWritten(server_.data())) << server_.log();
      // The server dies while the connection is still open, so it gets no chance to tidy up, and
      // the new one has to deal with the leftover. In the other round the upload ends when the
      // block is left.
      if (c.serverDies) {
        server_.kill();
        startServer();
      }
    }
    ASSERT_TRUE(tmpEmpty(server_.data())) << "the cut upload's bytes are let go";
    EXPECT_EQ(namesAndSeqs(changes(token)), (std::vector<std::pair<std::string, int64_t>>{{"before", seq}}));
    // The partial bytes must not be reachable by name either, not just absent from the listing.
    EXPECT_EQ(getChange(token, "cut")->status, 404);
    // The cut upload took no seq: the next one follows without a gap, and the name is free.
    auto whole = putChange(token, "cut", "whole now");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 201);
    EXPECT_EQ(seqOf(whole), seq + 1);
    EXPECT_EQ(storedFiles().size(), 2u);
    // Both changes are removed so that the next round finds an empty listing and no stored files.
    ASSERT_EQ(removeChange(token, "before")->status, 204);
    ASSERT_EQ(removeChange(token, "cut")->status, 204);
  }
}

// Versions, attachments and changes of one account are counted together, so a change can fill the
// room a photo would need and the other way round.
TEST_F(ChangesTest, ChangesShareTheAccountsQuota) {
  startServer({"--quota", "10K"});
  const std::string token = server_.token("ann@example.com");
  struct Case {
    const char* label;
    std::function<httplib::Result()> call;
    int status;
  };
  // The version and c1 make 9K of 10K, so 2K more is refused for a change and a photo alike. The
  // retry of c1 is not counted again; otherwise it would need 14K. c3 fills the quota to exactly
  // 10K, removing c1 leaves 5K, and c2 then makes 7K.
  const std::vector<Case> cases = {
      {"a version", [&] { return put(token, kSnapshotKind, "s1", std::string(4 << 10, 's')); }, 201},
      {"a change within the quota", [&] { return putChange(token, "c1", std::string(5 << 10, 'a')); }, 201},
      {"a change beyond it", [&] { return putChange(token, "c2", std::string(2 << 10, 'b')); }, 507},
      {"a photo beyond it", [&] { return put(token, kAttachmentKind, "p1", std::string(2 << 10, 'p')); },
       507},
      {"a retry of a stored change", [&] { return putChange(token, "c1", std::string(5 << 10, 'a')); }, 200},
      {"a change up to the quota", [&] { return putChange(token, "c3", std::string(1 << 10, 'c')); }, 201},
      {"removing a change", [&] { return removeChange(token, "c1"); }, 204},
      {"now it fits", [&] { return putChange(token, "c2", std::string(2 << 10, 'b')); }, 201},
  };
  for (const auto& c : cases) {
    auto res = c.call();
    ASSERT_TRUE(res) << c.label;
    EXPECT_EQ(res->status, c.status) << c.label << ": " << res->body;
  }
  // The refused upload took no seq.
  EXPECT_EQ(namesAndSeqs(changes(token)),
            (std::vector<std::pair<std::string, int64_t>>{{"c3", 2}, {"c2", 3}}));
  // The three files are the version s1 and the changes c3 and c2.
  EXPECT_EQ(storedFiles().size(), 3u);
}

// Names and seqs belong to one account and one app. The test uses the same names across both
// borders and checks that neither the bytes nor the counters mix.
TEST_F(ChangesTest, AccountsAndAppsNeverSeeEachOthersChanges) {
  const std::string ann = server_.token("ann@example.com");
  const std::string bob = server_.token("bob@example.com");
  ASSERT_EQ(putChange(ann, "shared-name", "ann's batch")->status, 201);
  ASSERT_EQ(putChange(ann, "ann-only", "ann's other batch")->status, 201);

  const Json bobs = changes(bob);
  EXPECT_EQ(bobs["changes"], Json::array());
  // An account without changes starts at 0, the cursor that asks for everything.
  EXPECT_EQ(bobs["next"], 0);
  // The answer is the same 404 as for a name that does not exist, so Bob cannot tell that Ann uses
  // it.
  EXPECT_EQ(getChange(bob, "ann-only")->status, 404);
  EXPECT_EQ(removeChange(bob, "ann-only")->status, 404);

  // The same name in Bob's account is his own, numbered in his own sequence.
  auto own = putChange(bob, "shared-name", "bob's batch");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->status, 201) << "not Ann's name";
  EXPECT_EQ(seqOf(own), 1);
  EXPECT_EQ(getChange(ann, "shared-name")->body, "ann's batch");
  EXPECT_EQ(getChange(bob, "shared-name")->body, "bob's batch");
  EXPECT_EQ(changes(ann)["changes"].size(), 2u);

  // Another app of the same account is another space.
  EXPECT_EQ(changes(ann, "app=notes")["changes"], Json::array());
  EXPECT_EQ(getChange(ann, "ann-only", "notes")->status, 404);
  // Ann has already used two seqs under life, but notes counts from 1 on its own.
  EXPECT_EQ(seqOf(putChange(ann, "ann-only", "notes batch", "notes")), 1);
  EXPECT_EQ(getChange(ann, "ann-only")->body, "ann's other batch");

  // Without a live login nothing is listed, fetched, stored or removed.
  auto c = server_.client();
  const httplib::Headers none;
  const httplib::Headers wrong = {{"Authorization", "Bearer " + std::string(64, 'a')}};
  // The first round sends no Authorization header, the second a token that no login handed out.
  // Both have to end in 401 before the name is looked at, also for ann-only, which does exist.
  for (const auto& headers : {none, wrong}) {
    EXPECT_EQ(c.Get("/api/sync/changes?app=life", headers)->status, 401);
    EXPECT_EQ(c.Get(changePath("ann-only"), headers)->status, 401);
    EXPECT_EQ(c.Put(changePath("intruder"), headers, "x", "application/octet-stream")->status, 401);
    EXPECT_EQ(c.Delete(changePath("ann-only"), headers)->status, 401);
  }
  // The count is still two, so neither the PUT nor the DELETE without a login had any effect on
  // Ann's changes.
  EXPECT_EQ(changes(ann)["changes"].size(), 2u);
}

}  // namespace
}  // namespace heye::testing
