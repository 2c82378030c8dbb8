// Several heye-sync-server processes on one PostgreSQL database and one S3 bucket, as behind a load
// balancer: clients alternate between them, servers die mid-upload, the database restarts, the object store
// goes away, and a single server's data directory moves over. Runs on the engines only (engines.* in CTest).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "server/object_blob_store.h"
#include "sync_server/fixture.h"
#include "sync_server/raw_http.h"

namespace heye::testing {
namespace {

// Base class members outlive those of a derived class, so other_ is destroyed before the server_
// it was built from. Tests stop, kill and restart either one while the other keeps answering.
class SharedStoresTest : public SyncServerTest {
 protected:
  // GTEST_SKIP returns from SetUp, so without the engines neither the base SetUp nor the second
  // server runs, and the test body is skipped too. The base SetUp has to come first because other_
  // is constructed from server_.
  void SetUp() override {
    if (!onEngines()) GTEST_SKIP() << "needs the engines (HEYE_TEST_ENGINES=1)";
    SyncServerTest::SetUp();
    other_ = std::make_unique<SyncServerProcess>(server_, 0);
    other_->start();
  }

  // The two servers, alternately, as a balancer hands out connections.
  SyncServerProcess& nth(int i) { return i % 2 == 0 ? server_ : *other_; }

  // The name goes into the path unescaped, so callers pass names that need no URL encoding.
  static httplib::Result putChange(SyncServerProcess& at, const std::string& token, const std::string& name,
                                   const std::string& body) {
    return at.client().Put("/api/sync/changes/" + name + "?app=life", SyncServerProcess::bearer(token), body,
                           "application/octet-stream");
  }
  // One page of changes with a seq greater than `after`: with 1, the first entry can be seq 2. A
  // lost connection or a status other than 200 gives a null Json, and an unparsable body gives a
  // discarded one because exceptions are off. is_object() is false for both, which is how callers
  // tell a failure from an empty page.
  static Json listing(SyncServerProcess& at, const std::string& token, int64_t after) {
    auto res = at.client().Get("/api/sync/changes?app=life&after=" + std::to_string(after),
                               SyncServerProcess::bearer(token));
    if (!res || res->status != 200) return Json();
    return Json::parse(res->body, nullptr, false);
  }
  // 0 stands for no response at all. It matches no HTTP status, so a dropped connection fails the
  // comparison instead of dereferencing an empty result.
  static int status(const httplib::Result& res) { return res ? res->status : 0; }

  std::unique_ptr<SyncServerProcess> other_;
};

// The steps build on each other: the logout needs the two separate logins, and the quota part
// needs a second account, since by then Ann holds 20 MiB and her logins are refused.
TEST_F(SharedStoresTest, TwoServersBehindOneAddressServeOneSetOfAccountsAndFiles) {
  // Registered on one, logged in on the other; files put through one come back through the other.
  const std::string token = server_.token("ann@example.com", "ann-password");
  // A second login to the same account gives a second token. The logout below ends the first and
  // must leave this one working.
  const std::string again = other_->token("ann@example.com", "ann-password");
  const std::string snapshot = snapshotLike("两台之一", 20 << 20);  // a multipart upload
  ASSERT_EQ(
      status(server_.client().Put("/api/sync/snapshot/20250105-090307?app=life",
                                  SyncServerProcess::bearer(token), snapshot, "application/octet-stream")),
      201);
  auto listed = other_->client().Get("/api/sync/versions?app=life", SyncServerProcess::bearer(again));
  ASSERT_EQ(status(listed), 200);
  EXPECT_EQ(Json::parse(listed->body)["versions"][0]["name"], "两台之一");
  auto fetched =
      other_->client().Get("/api/sync/snapshot/20250105-090307?app=life", SyncServerProcess::bearer(token));
  ASSERT_EQ(status(fetched), 200);
  // Comparing inside EXPECT_TRUE means a mismatch reports a plain false, where EXPECT_EQ would
  // print both 20 MiB bodies.
  EXPECT_TRUE(fetched->body == snapshot);

  // A logout on one ends the token on both; the other login lives on.
  ASSERT_EQ(
      status(other_->client().Post("/api/auth/logout", SyncServerProcess::bearer(token), "", "text/plain")),
      204);
  EXPECT_EQ(status(server_.client().Get("/api/sync/versions?app=life", SyncServerProcess::bearer(token))),
            401);
  EXPECT_EQ(status(server_.client().Get("/api/sync/versions?app=life", SyncServerProcess::bearer(again))),
            200);

  // Failed logins count on both: five guesses spread over the two hold the account on either.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(status(nth(i).client().Post("/api/auth/login",
                                          Json({{"email", "ann@example.com"}, {"password", "guess"}}).dump(),
                                          "application/json")),
              401);
  // The right password is refused as well. The loop above sent guesses 0, 2 and 4 to server_ and 1
  // and 3 to other_, so neither saw five itself, and a 429 from both shows that the count is
  // shared.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(
        status(nth(i).client().Post("/api/auth/login",
                                    Json({{"email", "ann@example.com"}, {"password", "ann-password"}}).dump(),
                                    "application/json")),
        429);

  // Two uploads through two servers cannot both slip under the quota.
  server_.stop();
  // Both servers are down before either restarts, so no process with the earlier quota is left to
  // accept an upload.
  other_->stop();
  server_.start({"--quota", "21M"});
  other_->start({"--quota", "21M"});
  const std::string bob = server_.token("bob@example.com");
  std::atomic<int> stored = 0, refused = 0, other = 0;
  std::vector<std::thread> uploads;
  for (int i = 0; i < 6; ++i)
    uploads.emplace_back([&, i] {
      // i is captured by value because the loop variable changes while the threads run. Even
      // uploads go to server_ and odd ones to other_, three each, all racing for the same
      // account's quota.
      const int s = status(nth(i).client().Put("/api/sync/attachment/p" + std::to_string(i) + "?app=life",
                                               SyncServerProcess::bearer(bob), std::string(5 << 20, 'x'),
                                               "application/octet-stream"));
      // The conditional picks one of the three atomics and increments it. `other` also collects
      // the 0 of a missing response, so stored and refused count real answers.
      ++(s == 201 ? stored : s == 507 ? refused : other);
    });
  for (auto& t : uploads) t.join();
  // Four files take 20 MiB and a fifth would make 25 MiB, so exactly four of the six fit,
  // whichever servers they reach.
  EXPECT_EQ(stored.load(), 4) << "21M holds four 5M files";
  EXPECT_EQ(refused.load(), 2);
  EXPECT_EQ(other.load(), 0);
}

// Three processes start against the same empty database, so their schema setup overlaps. Success
// means that all three come up, that one of them reports the migration, and that the version table
// holds a single row.
TEST_F(SharedStoresTest, ServersStartingTogetherCreateTheSchemaOnce) {
  SyncServerProcess fresh;  // a database no server has touched yet
  // Three servers forked at once from this thread (the harness starts one at a time).
  struct Started {
    pid_t pid;
    FILE* out;
    std::filesystem::path log;
  };
  // For each process: its pid, the read end of its stdout pipe, and the file that takes its
  // stderr.
  std::vector<Started> all;
  for (int i = 0; i < 3; ++i) {
    const auto log = fresh.data().parent_path() / ("together-" + std::to_string(i) + ".log");
    // With exec the server replaces the shell, so the forked pid is the server's own and the
    // SIGTERM below reaches it. Port 0 lets the system choose a free port for each process, so the
    // three don't collide. The URL is then read from stdout.
    std::string command = "exec " + syncServerBinary() + " --listen 127.0.0.1:0";
    for (const auto& word : fresh.storeArgs()) command += " '" + word + "'";
    command += " 2>'" + log.string() + "'";
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent has closed its write end by now, before the next fork could copy it. Were it
    // still open, the fgets below would wait forever for a server that died without printing a
    // line. The FILE takes over the descriptor, and fclose releases it.
    all.push_back({pid, ::fdopen(out[0], "r"), log});
  }
  std::vector<std::string> urls;
  // fgets blocks until a server prints its first line or exits. All three are waited for before
  // any is signalled, so none is stopped while still starting. One that exits early leaves an
  // empty string, which fails the URL check.
  for (auto& s : all) {
    char line[256] = {};
    urls.emplace_back(std::fgets(line, sizeof line, s.out) ? line : "");
  }
  int migrations = 0;
  for (auto& s : all) {
    ::kill(s.pid, SIGTERM);
    ::waitpid(s.pid, nullptr, 0);
    std::fclose(s.out);
    std::ifstream in(s.log);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Occurrences are added up over all three logs, each read after waitpid so that its process
    // has finished writing. Moving one character past each hit keeps the search from finding the
    // same one again.
    for (size_t at = 0; (at = log.find("\"schema_migrated\"", at)) != std::string::npos; ++at) ++migrations;
  }
  for (const auto& url : urls) EXPECT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << "every server started";
  EXPECT_EQ(migrations, 1);
  pqxx::connection db(fresh.database());
  pqxx::work tx(db);
  EXPECT_EQ(tx.exec("SELECT version FROM schema_version").size(), 1u);
}

// Many devices upload change batches through both servers at once while followers page through the listing
// with their cursors: every follower sees every batch exactly once, in seq order, with no gap.
TEST_F(SharedStoresTest, ConcurrentChangeUploadsOnTwoServersListInCommitOrder) {
  const std::string token = server_.token("ann@example.com");
  constexpr int kDevices = 12;
  constexpr int kEach = 25;
  std::atomic<bool> done = false;
  std::atomic<int> failures = 0;
  struct Follower {
    // Name and seq of each batch, in the order the listing gave them.
    std::vector<std::pair<std::string, int64_t>> seen;
    std::string fault;
  };
  // Each follower is written by one thread and read here after the join, so it needs no lock. The
  // vector has its full size before the threads start, so the references they hold stay valid.
  std::vector<Follower> followers(2);
  auto follow = [&](Follower& f, int which) {
    int64_t cursor = 0;
    for (int round = 0;; ++round) {
      // done has to be read before the pages are drained. If it was already set, every upload had
      // been answered, and this pass is sure to cover them all. Read after the drain, it could
      // turn true for batches committed in between, and the follower would leave without them.
      const bool last = done.load();
      for (;;) {
        // Follower 0 begins on server_ and follower 1 on other_, and each changes server every
        // round while keeping its cursor. A cursor handed out by one server must therefore mean
        // the same on the other.
        const Json page = listing(nth(which + round), token, cursor);
        if (!page.is_object()) {
          f.fault = "listing failed";
          return;
        }
        for (const Json& c : page["changes"]) {
          const int64_t seq = c["seq"].get<int64_t>();
          // If 7 came straight after 5, batch 6 became visible too late: the cursor is past it and
          // would not return. The first fault is kept, since later ones may just follow from it.
          // The very first seq has no predecessor here and is checked after the join.
          if (!f.seen.empty() && seq != f.seen.back().second + 1 && f.fault.empty())
            f.fault = "gap after seq " + std::to_string(f.seen.back().second);
          f.seen.emplace_back(c["name"].get<std::string>(), seq);
        }
        cursor = page["next"].get<int64_t>();
        if (!page["more"].get<bool>()) break;
      }
      if (last) return;
    }
  };
  std::vector<std::thread> threads;
  // The followers start before the devices, so they page through the listing while batches are
  // still being committed.
  for (int i = 0; i < 2; ++i) threads.emplace_back([&, i] { follow(followers[i], i); });
  std::vector<std::thread> devices;
  for (int d = 0; d < kDevices; ++d)
    devices.emplace_back([&, d] {
      for (int i = 0; i < kEach; ++i) {
        const std::string name = "d" + std::to_string(d) + "-" + std::to_string(i);
        // d + i sends a device's successive batches to alternate servers. Failures go into an
        // atomic counter, which is checked once the threads have been joined.
        if (status(putChange(nth(d + i), token, name, crypto::randomBytes(2000))) != 201) ++failures;
      }
    });
  for (auto& t : devices) t.join();
  // Set after every device has been joined and before the followers are, because they loop until
  // they see it.
  done = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (const auto& f : followers) {
    EXPECT_EQ(f.fault, "");
    // 12 devices with 25 batches each make 300. The loop below then requires seqs 1 to 300 in
    // order, which also catches a listing that starts above 1.
    ASSERT_EQ(f.seen.size(), static_cast<size_t>(kDevices * kEach));
    std::set<std::string> names;
    for (size_t i = 0; i < f.seen.size(); ++i) {
      EXPECT_EQ(f.seen[i].second, static_cast<int64_t>(i + 1));
      names.insert(f.seen[i].first);
    }
    EXPECT_EQ(names.size(), f.seen.size()) << "no batch listed twice";
  }
}

// A server killed part way through an upload leaves nothing visible, on either server or in the bucket.
TEST_F(SharedStoresTest, AServerKilledMidUploadLeavesNoHalfFile) {
  const std::string token = server_.token("ann@example.com");
  const std::string kept = snapshotLike("留着", 1000);
  ASSERT_EQ(status(other_->client().Put("/api/sync/snapshot/20250105-090307?app=life",
                                        SyncServerProcess::bearer(token), kept, "application/octet-stream")),
            201);
  // Counted after the kept snapshot is stored, so this is the number to which the bucket must
  // return after each cut upload.
  const size_t objects = bucket().list().size();
  for (const std::string kind : {"snapshot", "changes"}) {
    SCOPED_TRACE(kind);
    const std::string target =
        kind == "snapshot" ? "/api/sync/snapshot/20250106-000000?app=life" : "/api/sync/changes/cut?app=life";
    {
      // 15 MiB announced, 10 MiB sent: the first 8 MiB part is in the bucket as an open multipart upload.
      RawConnection upload(server_.port());
      // The head promises 15 MiB, so after the 10 MiB below the server is still waiting for 5 MiB
      // and cannot treat the upload as complete.
      ASSERT_TRUE(upload.send(requestHead("PUT", target, server_.port(), token, 15 << 20)));
      ASSERT_TRUE(upload.send(crypto::randomBytes(10 << 20)));
      // send returns once the kernel has taken the bytes, not once the server has handled them.
      // The pause gives it time to read them and pass the first part on.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // The connection is still open here. It closes at the end of the block, so the upload is cut
      // by the server's death and not by the client hanging up.
      server_.kill();
    }
    auto listed = other_->client().Get("/api/sync/versions?app=life", SyncServerProcess::bearer(token));
    ASSERT_EQ(status(listed), 200);
    EXPECT_EQ(Json::parse(listed->body)["versions"].size(), 1u);
    EXPECT_EQ(listing(*other_, token, 0)["changes"].size(), 0u);
    EXPECT_EQ(bucket().list().size(), objects) << "no object appeared for the cut upload";
    EXPECT_EQ(status(other_->client().Get(target, SyncServerProcess::bearer(token))), 404);
    // Restarted for the next kind, and for the whole upload after the loop. The port is asked for
    // again on each pass, and the token from before the kill is used throughout.
    server_.start();
  }
  // The same names take a whole upload afterwards.
  EXPECT_EQ(status(putChange(server_, token, "cut", "whole")), 201);
}

// A photo replaced through one server while another is still sending its old bytes: that download ends
// whole, with the old bytes (the replaced blob outlives its row by a grace period), and the next one gets
// the new bytes.
TEST_F(SharedStoresTest, ADownloadOutlivesAReplacementOnAnotherServer) {
  const std::string token = server_.token("ann@example.com");
  const std::string path = "/api/sync/attachment/photo?app=life";
  // The old and new bodies differ in size as well as content, so a mix of the two cannot pass for
  // either.
  const std::string before = crypto::randomBytes(24 << 20), after = crypto::randomBytes(1000);
  ASSERT_EQ(status(server_.client().Put(path, SyncServerProcess::bearer(token), before,
                                        "application/octet-stream")),
            201);
  std::string received;
  bool replaced = false;
  // The receiver runs during the download. On the first chunk, with most of the 24 MiB still to
  // come, it replaces the photo through the other server and waits for the answer. A 200 marks a
  // replacement, where a new file gets 201. Returning true lets the download go on.
  auto res = server_.client().Get(path, SyncServerProcess::bearer(token), [&](const char* data, size_t n) {
    received.append(data, n);
    if (!replaced) {
      replaced = true;
      EXPECT_EQ(status(other_->client().Put(path, SyncServerProcess::bearer(token), after,
                                            "application/octet-stream")),
                200);
    }
    return true;
  });
  ASSERT_EQ(status(res), 200);
  EXPECT_TRUE(replaced);
  EXPECT_EQ(received.size(), before.size());
  EXPECT_TRUE(received == before) << "the download that began before the replacement ends with the old bytes";
  auto again = other_->client().Get(path, SyncServerProcess::bearer(token));
  ASSERT_EQ(status(again), 200);
  EXPECT_TRUE(again->body == after);
}

// The limit here belongs to the store's user and not to the server, so the refusal comes from the
// object store during the upload and has to reach the client as 507.
TEST_F(SharedStoresTest, AFullObjectStoreRefusesTheUploadAndKeepsWhatWasStored) {
  const auto [access, secret] = engines().userWithQuota("small", 3 << 20);
  const auto secretFile = server_.data().parent_path() / "s3-secret";
  // The temporary stream is closed at the end of this statement, so the secret is on disk before
  // the server is started with its path.
  std::ofstream(secretFile) << secret << "\n";
  server_.reset();
  server_.start({"--s3-access-key", access, "--s3-secret-key-file", secretFile.string()});
  const std::string token = server_.token("ann@example.com");
  const std::string kept = crypto::randomBytes(2 << 20);
  ASSERT_EQ(status(put(token, kAttachmentKind, "kept", kept)), 201);
  // Well within the server's own quota, beyond what the store lets this user keep.
  for (const std::string& id : {std::string("big"), std::string("kept")}) {
    // The user may keep 3 MiB and "kept" holds 2, so 4 MiB is too much even on its own. "big"
    // tries it as a new file and "kept" as a replacement, which must leave the old bytes readable.
    auto res = put(token, kAttachmentKind, id, crypto::randomBytes(4 << 20));
    ASSERT_TRUE(res) << id;
    EXPECT_EQ(res->status, 507) << id << ": " << res->body;
    EXPECT_EQ(Json::parse(res->body, nullptr, false)["error"], "storage full") << id;
  }
  EXPECT_EQ(status(get(token, kAttachmentKind, "big")), 404);
  auto res = get(token, kAttachmentKind, "kept");
  ASSERT_EQ(status(res), 200);
  EXPECT_TRUE(res->body == kept);
}

// Both servers stay up through the restart, so each has to replace its broken connections by
// itself, and seqs must continue where they were.
TEST_F(SharedStoresTest, ARestartedDatabaseIsReconnectedWithNothingLost) {
  const std::string token = server_.token("ann@example.com");
  ASSERT_EQ(status(putChange(server_, token, "before", "kept")), 201);
  engines().restartDatabase();
  // The pooled connections broke; each server reconnects on the next call.
  for (int i = 0; i < 2; ++i) {
    const Json page = listing(nth(i), token, 0);
    ASSERT_TRUE(page.is_object()) << "server " << i;
    ASSERT_EQ(page["changes"].size(), 1u);
    EXPECT_EQ(page["changes"][0]["name"], "before");
  }
  EXPECT_EQ(status(putChange(*other_, token, "after", "new")), 201);
  // Asking for changes after 1 skips "before", and the new batch must have seq 2: the restart
  // neither resets the numbering nor skips a number.
  EXPECT_EQ(listing(server_, token, 1)["changes"][0]["seq"], 2);
}

TEST_F(SharedStoresTest, AStoppedObjectStoreRefusesUploadsAndShowsNothingHalfDone) {
  const std::string token = server_.token("ann@example.com");
  const std::string kept = snapshotLike("留着", 1000);
  ASSERT_EQ(status(server_.client().Put("/api/sync/snapshot/20250105-090307?app=life",
                                        SyncServerProcess::bearer(token), kept, "application/octet-stream")),
            201);
  engines().stopObjectStore();
  struct Call {
    const char* label;
    std::function<httplib::Result()> call;
  };
  // The requests are stored as functions and run in the loop below, with the store already
  // stopped. They cover a small and a multipart upload, a change and a read, over both servers.
  // Each must be answered with 503 and a Retry-After, not with a dropped connection.
  const std::vector<Call> calls = {
      {"a new version",
       [&] {
         return server_.client().Put("/api/sync/snapshot/20250106-000000?app=life",
                                     SyncServerProcess::bearer(token), snapshotLike("新", 1000),
                                     "application/octet-stream");
       }},
      {"a large version",
       [&] {
         return other_->client().Put("/api/sync/snapshot/20250106-000001?app=life",
                                     SyncServerProcess::bearer(token), snapshotLike("大", 10 << 20),
                                     "application/octet-stream");
       }},
      {"a change", [&] { return putChange(server_, token, "c1", "batch"); }},
      {"reading a version",
       [&] {
         return other_->client().Get("/api/sync/snapshot/20250105-090307?app=life",
                                     SyncServerProcess::bearer(token));
       }},
  };
  for (const auto& c : calls) {
    const auto res = c.call();
    ASSERT_TRUE(res) << c.label;
    EXPECT_EQ(res->status, 503) << c.label << ": " << res->body;
    EXPECT_FALSE(res->get_header_value("Retry-After").empty()) << c.label;
  }
  // What the database alone answers still works, and shows none of the refused uploads.
  auto listed = other_->client().Get("/api/sync/versions?app=life", SyncServerProcess::bearer(token));
  ASSERT_EQ(status(listed), 200);
  EXPECT_EQ(Json::parse(listed->body)["versions"].size(), 1u);
  EXPECT_EQ(listing(server_, token, 0)["changes"].size(), 0u);
  engines().startObjectStore();
  // 201 and not 200: the refused attempt left no "c1" behind that this upload would replace.
  EXPECT_EQ(status(putChange(server_, token, "c1", "batch")), 201);
  auto fetched =
      other_->client().Get("/api/sync/snapshot/20250105-090307?app=life", SyncServerProcess::bearer(token));
  ASSERT_EQ(status(fetched), 200);
  EXPECT_TRUE(fetched->body == kept);
}

// The object store refuses signatures made more than a quarter of an hour off its own clock.
TEST_F(SharedStoresTest, AServerWhoseClockIsOffStillStoresAndReads) {
  const auto offset = server_.data().parent_path() / "clock-offset";
  // One day fast is far beyond the quarter of an hour the store tolerates, so requests signed with
  // the uncorrected clock would be refused.
  std::ofstream(offset) << "+1d\n";
  // Its start opens the bucket: without learning the store's clock it would not start at all.
  other_->startThrough(clockFrom(offset));
  const std::string token = other_->token("ann@example.com");
  const std::string snapshot = snapshotLike("钟快一天", 10 << 20);  // a multipart upload
  ASSERT_EQ(
      status(other_->client().Put("/api/sync/snapshot/20250105-090307?app=life",
                                  SyncServerProcess::bearer(token), snapshot, "application/octet-stream")),
      201);
  ASSERT_EQ(status(putChange(*other_, token, "c1", "batch")), 201);
  for (int i = 0; i < 2; ++i) {
    // Server 0 has the true clock and server 1 the shifted one, so the snapshot is read back both
    // by a server with normal time and by the one that stored it.
    auto fetched =
        nth(i).client().Get("/api/sync/snapshot/20250105-090307?app=life", SyncServerProcess::bearer(token));
    ASSERT_EQ(status(fetched), 200) << "server " << i;
    EXPECT_TRUE(fetched->body == snapshot) << "server " << i;
  }
  EXPECT_EQ(status(other_->client().Get("/api/health")), 200);
}

TEST_F(SharedStoresTest, HealthSaysWhichStoreDoesNotAnswer) {
  // Status and parsed body together, or 0 and a null Json when nothing answered.
  const auto health = [](SyncServerProcess& at) {
    auto res = at.client().Get("/api/health");
    return res ? std::make_pair(res->status, Json::parse(res->body, nullptr, false))
               : std::make_pair(0, Json());
  };
  for (int i = 0; i < 2; ++i) {
    const auto [code, body] = health(nth(i));
    EXPECT_EQ(code, 200) << "server " << i;
    // The whole object is compared, so an extra or missing field fails as well.
    EXPECT_EQ(body, Json({{"ok", true}, {"database", "ok"}, {"objectStore", "ok"}})) << "server " << i;
  }
  // `down` and `up` are keys of the health body: the store that is stopped and the one that must
  // still be reported as ok.
  struct Case {
    const char* down;
    const char* up;
    std::function<void()> stop, start;
  };
  const std::vector<Case> cases = {
      {"database", "objectStore", [] { engines().stopDatabase(); }, [] { engines().startDatabase(); }},
      {"objectStore", "database", [] { engines().stopObjectStore(); }, [] { engines().startObjectStore(); }},
  };
  // One store is down at a time. Each is started again before the next case, which relies on the
  // other store being up.
  for (const auto& c : cases) {
    c.stop();
    for (int i = 0; i < 2; ++i) {
      const auto [code, body] = health(nth(i));
      EXPECT_EQ(code, 503) << c.down << " down, server " << i;
      EXPECT_EQ(body["ok"], false) << c.down;
      EXPECT_EQ(body[c.down], "unreachable") << c.down;
      EXPECT_EQ(body[c.up], "ok") << c.down;
    }
    c.start();
    // Back in rotation once the store answers again, with no restart of the servers.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(health(nth(i)).first, 200) << c.down << " back, server " << i;
  }
}

// A single server's data directory moves to the shared stores: a run cut part way is started again and
// completes, and afterwards the devices carry on with their logins, versions, photos and change cursors.
TEST_F(SharedStoresTest, AMigrationCutPartWayIsResumedAndKeepsEverything) {
  // Both servers are stopped first, so the migration has their database and bucket to itself.
  other_->stop();
  server_.stop();
  SyncServerProcess disk{SyncServerProcess::OnDisk{}};
  ASSERT_FALSE(disk.onEngines());
  disk.start();
  const std::string ann = disk.token("ann@example.com", "ann-password");
  const std::string bob = disk.token("bob@example.com", "bob-password");
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 12; ++i) {
    // The first file is 9 MiB, larger than an 8 MiB upload part, and the others are about 3000
    // bytes, each one byte longer than the last. Even files belong to Ann and odd ones to Bob.
    const std::string body = crypto::randomBytes(i == 0 ? (9 << 20) : 3000 + i);
    const std::string path = "/api/sync/attachment/p" + std::to_string(i) + "?app=life";
    ASSERT_EQ(status(disk.client().Put(path, SyncServerProcess::bearer(i % 2 ? bob : ann), body,
                                       "application/octet-stream")),
              201);
    files.emplace_back(path, body);
  }
  // The three batches get seqs 1 to 3. Deleting c0 leaves 2 and 3, so a migration that renumbered
  // them from 1 would show up in the listing at the end.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(status(putChange(disk, ann, "c" + std::to_string(i), "batch")), 201);
  ASSERT_EQ(status(disk.client().Delete("/api/sync/changes/c0?app=life", SyncServerProcess::bearer(ann))),
            204);
  disk.stop();

  std::string command = syncServerBinary() + " migrate --from '" + disk.data().string() + "' --to '" +
                        server_.database() + "' --blobs s3://" + server_.bucket();
  const std::string errors = (disk.data().parent_path() / "migrate.err").string();
  const auto errorText = [&] {
    std::ifstream in(errors);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  {
    // Cut (as a crash would) once the third file is across.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::execl("/bin/sh", "sh", "-c", ("exec " + command + " 2>>'" + errors + "'").c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* lines = ::fdopen(out[0], "r");
    char line[512];
    int copied = 0;
    // The count is tested before fgets, so reading stops at the third "copied" line. A run that
    // ends early closes the pipe, the loop finishes with fewer than 3, and the assertion below
    // prints its stderr.
    while (copied < 3 && std::fgets(line, sizeof line, lines))
      if (std::string(line).rfind("copied", 0) == 0) ++copied;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::fclose(lines);
    ASSERT_EQ(copied, 3) << errorText();
  }
  const std::string out = (disk.data().parent_path() / "migrate.out").string();
  ASSERT_EQ(std::system((command + " > '" + out + "' 2>&1").c_str()), 0);
  std::ifstream in(out);
  std::string report, line;
  int copiedAgain = 0;
  while (std::getline(in, line)) {
    report += line + "\n";
    if (line.rfind("copied", 0) == 0) ++copiedAgain;
  }
  // 12 attachments and the 2 remaining change batches make 14 files.
  EXPECT_NE(report.find("verified 14/14 files"), std::string::npos) << report;
  // 14 files less the 3 reported before the kill leave 11 for this run.
  EXPECT_EQ(copiedAgain, 11) << "the second run carries on where the first stopped\n" << report;

  server_.start();
  other_->start();
  for (size_t i = 0; i < files.size(); ++i) {
    // The index picks server and owner alike: Ann's even files are read through server_ and Bob's
    // odd ones through other_, with the tokens issued by the on-disk server.
    auto res =
        nth(static_cast<int>(i)).client().Get(files[i].first, SyncServerProcess::bearer(i % 2 ? bob : ann));
    ASSERT_EQ(status(res), 200) << files[i].first << " with the login made before the move";
    EXPECT_TRUE(res->body == files[i].second) << files[i].first;
  }
  const Json page = listing(*other_, ann, 0);
  ASSERT_TRUE(page.is_object());
  ASSERT_EQ(page["changes"].size(), 2u);
  EXPECT_EQ(page["changes"][0]["seq"], 2) << "seqs are kept";
  // A new batch follows the old server's seqs, and the passwords still work.
  EXPECT_EQ(status(putChange(server_, ann, "c3", "next")), 201);
  // The highest seq that was moved is 3, so the next batch must be 4. Starting again at a lower
  // number would hide it from devices whose cursor is already at 3.
  EXPECT_EQ(listing(server_, ann, 3)["changes"][0]["seq"], 4);
  EXPECT_NO_THROW(other_->token("bob@example.com", "bob-password"));
  EXPECT_EQ(
      status(server_.client().Post(
          "/api/auth/register", Json({{"email", "carl@example.com"}, {"password", "carl-password"}}).dump(),
          "application/json")),
      200)
      << "new accounts take ids past the moved ones";
}

}  // namespace
}  // namespace heye::testing
