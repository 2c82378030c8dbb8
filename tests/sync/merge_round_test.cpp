// Merge rounds between several devices (profiles in this process) over a real WebDAV server (rclone) and
// the real heye-sync-server, and the faults a round must survive without losing or half-applying anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/api/command_table.h"
#include "core/records/entries.h"
#include "core/records/image_store.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/meta.h"
#include "core/sync/auto_sync.h"
#include "core/sync/batch_file.h"
#include "core/sync/changeset.h"
#include "core/sync/engine.h"
#include "core/sync/merge_round.h"
#include "core/sync/sync_state.h"
#include "support/cheap_keys.h"
#include "support/devices.h"
#include "support/scripted_http.h"
#include "support/sync_error_kind.h"
#include "support/sync_server.h"
#include "support/webdav_server.h"

namespace heye::sync {
namespace {

namespace fs = std::filesystem;
using Device = testing::SyncDevice;
using testing::ScriptedHttp;
using testing::syncErrorKind;
using testing::WebDavServer;

// Every device that shares a folder needs this same password, or its rounds fail with
// wrongPassword.
constexpr const char* kPassword = "同步 pass 1";

using testing::entryId;

// The live records a user sees, by content.
std::set<std::string> contents() {
  // A set, so order does not matter, but two records with equal content count as one. Tests that
  // count records give each its own text.
  std::set<std::string> out;
  for (const Json& row :
       store::openDatabase()->select("SELECT content FROM entries WHERE deleted_at IS NULL"))
    out.insert(row["content"].get<std::string>());
  return out;
}

// Runs every test once for each channel named at the instantiation. Both server members exist in
// either case, but only the one under test is started.
class Rounds : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (official())
      server.start();
    else
      dav.start();
    // Each reading of the clock is a millisecond later: two devices may write in the same second.
    store::setClock([t = std::make_shared<std::atomic<int64_t>>(1767225600000)] { return t->fetch_add(1); });
  }
  void TearDown() override {
    store::setClock(nullptr);
    store::closeDatabase();
    store::usePaths(store::profilePaths(fs::temp_directory_path() / "heye-test-closed"));
  }
  bool official() const { return GetParam() == "official"; }

  // Makes `d` current and points it at the shared folder.
  void join(Device& d, const std::string& password = kPassword) {
    // The settings go into the current profile, so the switch has to come first. Joining again
    // with another password just overwrites the stored one.
    d.use();
    if (official())
      saveSyncConfig(Json{{"channel", "official"}, {"serverUrl", server.url()}, {"token", token()}});
    else
      saveSyncConfig(Json{{"channel", "webdav"},
                          {"davUrl", dav.url()},
                          {"davUser", WebDavServer::kUser},
                          {"davPass", WebDavServer::kPassword},
                          {"remoteDir", "journal"}});
    saveSyncPassword(password);
  }
  std::string token() {
    // Asked for once and then reused, so that all devices of a test join the same account.
    if (token_.empty()) token_ = server.token("me@example.org");
    return token_;
  }
  // Exists on disk for the WebDAV channel only; a test has to ask official() before it looks here.
  fs::path changesDir() const { return dav.files() / "journal/changes"; }

  testing::CheapKeys keys;
  testing::SyncServerProcess server;
  WebDavServer dav;
  std::string token_;
};

TEST_P(Rounds, ThreeDevicesKeepInStep) {
  Device a, b, c;
  join(a);
  const std::string first = entryId("A 的第一条");
  entryId("A 的第二条");
  const RoundResult sent = runMergeRound();
  // The figures count rows, not batches: two records went out in this round.
  EXPECT_EQ(sent.sent, 2);
  EXPECT_EQ(sent.received, 0);

  join(b);
  const RoundResult got = runMergeRound();
  EXPECT_EQ(got.received, 2);
  EXPECT_EQ(contents(), (std::set<std::string>{"A 的第一条", "A 的第二条"}));
  records::updateEntry(first, Json{{"content", "B 改过 A 的第一条"}});
  runMergeRound();

  join(c);
  entryId("C 的一条");
  // One round works in both directions: C receives the two earlier records and sends its own.
  runMergeRound();
  EXPECT_EQ(contents(), (std::set<std::string>{"A 的第二条", "B 改过 A 的第一条", "C 的一条"}));

  a.use();
  const RoundResult back = runMergeRound();
  // B's edit and C's record have to arrive. The bound is open above, because the exact number of
  // rows is not what matters here.
  EXPECT_GE(back.received, 2);
  EXPECT_EQ(contents(), (std::set<std::string>{"A 的第二条", "B 改过 A 的第一条", "C 的一条"}));
  b.use();
  runMergeRound();
  EXPECT_EQ(contents(), (std::set<std::string>{"A 的第二条", "B 改过 A 的第一条", "C 的一条"}));
  // Rows received from others must not count as waiting to be sent, or the devices would pass them
  // back and forth forever.
  EXPECT_EQ(pendingRows(*store::openDatabase()), 0);

  // An idle round is one request; one edit costs a listing and the upload, and one request more to fetch.
  RoundResult idle = runMergeRound();
  // A single request has to be enough to learn that nothing is new, since this is what a device
  // repeats while it is idle.
  EXPECT_EQ(idle.requests, 1);
  EXPECT_EQ(idle.sent + idle.received, 0);
  records::updateEntry(first, Json{{"content", "B 又改了"}});
  const RoundResult edit = runMergeRound();
  EXPECT_EQ(edit.sent, 1);
  EXPECT_LE(edit.requests, 4);
  c.use();
  const RoundResult fetched = runMergeRound();
  EXPECT_EQ(fetched.received, 1);
  EXPECT_LE(fetched.requests, 3);
  EXPECT_EQ(records::getEntry(first)["content"], "B 又改了");
}

TEST_P(Rounds, PhotosTravelWithTheirRecords) {
  Device a, b;
  join(a);
  const std::string id = entryId("带图的一条");
  records::putImage("photo-1", "jpeg bytes");
  // The row is written by hand next to the stored image; its size of 10 is the length of the text
  // above.
  store::openDatabase()->run(
      "INSERT INTO attachments (id, entry_id, file_name, mime, size, created_at, updated_at) "
      "VALUES ('photo-1', ?, 'p.jpg', 'image/jpeg', 10, 1, 1)",
      Json::array({id}));
  const RoundResult sent = runMergeRound();
  EXPECT_EQ(sent.photosSent, 1);
  join(b);
  const RoundResult got = runMergeRound();
  // Unlike the pull of a snapshot, a round fetches the photos itself, so no separate download is
  // needed.
  EXPECT_EQ(got.photosReceived, 1);
  EXPECT_EQ(records::getImage("photo-1"), "jpeg bytes");
  EXPECT_EQ(syncState()["photosPending"], 0);
}

TEST_P(Rounds, AFirstSyncOfTwoDevicesWithDataMergesBoth) {
  Device a, b;
  a.use();
  // Written before any channel is set up. Such records have to be sent too once the device joins.
  entryId("A 早就有的");
  b.use();
  entryId("B 早就有的");
  join(a);
  runMergeRound();
  join(b);
  const RoundResult r = runMergeRound();
  // B receives A's record and keeps its own, where a snapshot pull would have replaced it.
  EXPECT_EQ(r.received, 1);
  EXPECT_GE(r.sent, 1);
  EXPECT_EQ(contents(), (std::set<std::string>{"A 早就有的", "B 早就有的"}));
  a.use();
  runMergeRound();
  EXPECT_EQ(contents(), (std::set<std::string>{"A 早就有的", "B 早就有的"}));
}

TEST_P(Rounds, AWrongPasswordAppliesAndSendsNothingUntilItIsFixed) {
  Device a, b;
  join(a);
  entryId("A 写的");
  runMergeRound();

  join(b, "另一个密码 wrong");
  entryId("B 写的");
  // The password is found wrong before anything is applied or sent, so neither side is left with
  // rows the other cannot read.
  EXPECT_EQ(syncErrorKind([] { runMergeRound(); }), "wrongPassword");
  EXPECT_EQ(contents(), (std::set<std::string>{"B 写的"}));
  EXPECT_EQ(pendingRows(*store::openDatabase()), 1) << "nothing sent under the wrong password";
  EXPECT_EQ(syncState()["state"], "wrongPassword");
  EXPECT_EQ(syncState()["text"], "同步密码不对");
  // The next round knows without fetching anything again.
  EXPECT_EQ(syncErrorKind([] { runMergeRound(); }), "wrongPassword");

  // Storing a new password has to lift the remembered refusal; otherwise the next round would fail
  // again without trying.
  saveSyncPassword(kPassword);
  const RoundResult fixed = runMergeRound();
  // The batch that could not be opened earlier is taken up again and not treated as done.
  EXPECT_EQ(fixed.received, 1);
  EXPECT_EQ(contents(), (std::set<std::string>{"A 写的", "B 写的"}));
  EXPECT_EQ(syncState()["state"], "synced");
  EXPECT_EQ(syncState()["text"], "已同步 · 刚刚");
  // A can read what B sent after the correction, so B's rows were sealed under the shared
  // password.
  a.use();
  runMergeRound();
  EXPECT_EQ(contents(), (std::set<std::string>{"A 写的", "B 写的"}));
}

TEST_P(Rounds, ARestoredSnapshotFetchesWhatItLacksAgain) {
  Device a, b;
  join(a);
  entryId("快照里有的");
  runMergeRound();
  // The version holds the first record only; the next one is written after it and travels by round
  // alone.
  const std::string version = pushSnapshot(std::nullopt).versionId;
  entryId("快照之后写的");
  runMergeRound();
  join(b);
  entryId("B 写的");
  runMergeRound();

  // A goes back to its version: the rows written and received since are not in that database, though
  // this device's record of the folder says they were applied.
  a.use();
  // Replaces the database of A, so the later record of A itself is missing as well as the one from
  // B.
  pullSnapshot(version);
  EXPECT_EQ(contents(), (std::set<std::string>{"快照里有的"}));
  runMergeRound();
  EXPECT_EQ(contents(), (std::set<std::string>{"快照里有的", "快照之后写的", "B 写的"}));
  b.use();
  // B never lost anything, and A's return to an older state must not remove records here.
  runMergeRound();
  EXPECT_EQ(contents(), (std::set<std::string>{"快照里有的", "快照之后写的", "B 写的"}));
}

TEST_P(Rounds, ACopiedProfileTakesANewDeviceId) {
  Device a, copy;
  join(a);
  entryId("复制前写的");
  runMergeRound();
  // Closed before the copy, so the files on disk are complete and not in use.
  store::closeDatabase();
  fs::copy(a.dir(), copy.dir(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);

  a.use();
  const std::string original = store::getDeviceId();
  entryId("原来那台写的");
  // The original sends again after the copy was made. The folder now holds work under the shared
  // device id that the copy has no record of.
  runMergeRound();
  copy.use();
  EXPECT_EQ(store::getDeviceId(), original);
  entryId("复制的那台写的");
  const RoundResult r = runMergeRound();
  // The copy notices the clash in its round and takes a new id. It still has to receive the record
  // sent under the old one and not skip it as its own.
  EXPECT_TRUE(r.rekeyed);
  EXPECT_NE(store::getDeviceId(), original);
  EXPECT_EQ(contents(), (std::set<std::string>{"复制前写的", "复制的那台写的", "原来那台写的"}));
  a.use();
  runMergeRound();
  EXPECT_EQ(contents(), (std::set<std::string>{"复制前写的", "复制的那台写的", "原来那台写的"}));
  EXPECT_EQ(store::getDeviceId(), original) << "only one of the two re-keys";
}

TEST_P(Rounds, CompactionLeavesABaseThatANewDeviceStartsFrom) {
  Device a, b, fresh;
  RoundOptions options;
  // A sends three batches, and the round of B brings the fourth, which reaches the limit and makes
  // B compact.
  options.compactAt = 4;
  join(a);
  for (int i = 0; i < 3; ++i) {
    entryId("A 第" + std::to_string(i) + "条");
    runMergeRound({}, options);
  }
  join(b);
  entryId("B 的");
  const RoundResult compacting = runMergeRound({}, options);
  EXPECT_TRUE(compacting.compacted);
  a.use();
  const RoundResult after = runMergeRound({}, options);
  // A already has its own three records, so of everything in the base just the one from B counts
  // as received.
  EXPECT_EQ(after.received, 1);
  EXPECT_FALSE(after.compacted);
  EXPECT_EQ(contents().size(), 4u);

  join(fresh);
  const RoundResult start = runMergeRound({}, options);
  EXPECT_EQ(contents().size(), 4u);
  EXPECT_LE(start.batchesReceived, 2) << "the base, not every batch";
  // Only the WebDAV server keeps its files where the test can list them.
  if (!official()) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(changesDir())) names.push_back(e.path().filename().string());
    // Counts the files that are not a base; none may remain once the base covers them.
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](auto& n) { return !n.starts_with("base-"); }), 0)
        << "the covered batches are removed";
  }
  // A device that was away while the batches were removed finds them in the base.
  b.use();
  entryId("B 又写了");
  // B made the base itself and has to go on sending ordinary changes after it.
  runMergeRound({}, options);
  fresh.use();
  runMergeRound({}, options);
  EXPECT_EQ(contents().size(), 5u);
}

// The channel name becomes the end of the test name, so a failure shows which server it belongs
// to.
INSTANTIATE_TEST_SUITE_P(Channels, Rounds, ::testing::Values("webdav", "official"),
                         [](const auto& info) { return info.param; });

// Events as a page would receive them.
class Events : public api::EventSink {
 public:
  // Events can come from the thread of the automatic sync while the test waits, hence the lock
  // around the list.
  void emit(const std::string& name, const Json& payload) override {
    std::lock_guard lock(mutex_);
    seen_.push_back({name, payload});
    changed_.notify_all();
  }
  // Waits (up to a minute) for an event that satisfies `match`, counting from the `from`-th event.
  bool waitFor(const std::function<bool(const std::string&, const Json&)>& match, size_t from = 0) {
    std::unique_lock lock(mutex_);
    // Looks through the stored events and not just new ones, so an event that came before the wait
    // is still found. Gives false after the minute. The lock is held while match runs, so match
    // must not call back into this object.
    return changed_.wait_for(lock, std::chrono::minutes(1), [&] {
      for (size_t i = from; i < seen_.size(); ++i)
        if (match(seen_[i].first, seen_[i].second)) return true;
      return false;
    });
  }
  // Take this before an action and pass it to waitFor, so that earlier events of the same kind do
  // not satisfy the wait.
  size_t count() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, Json>> seen_;
};

class WebDavRounds : public ::testing::Test {
 protected:
  void SetUp() override { dav.start(); }
  void TearDown() override {
    store::closeDatabase();
    store::usePaths(store::profilePaths(fs::temp_directory_path() / "heye-test-closed"));
  }
  // Takes the address so that a test can point a device at a faulty server, or at none, and later
  // back at the real one.
  void join(Device& d, const std::string& url) {
    d.use();
    saveSyncConfig(Json{{"channel", "webdav"},
                        {"davUrl", url},
                        {"davUser", WebDavServer::kUser},
                        {"davPass", WebDavServer::kPassword},
                        {"remoteDir", "journal"}});
    saveSyncPassword(kPassword);
  }
  testing::CheapKeys keys;
  WebDavServer dav;
};

TEST_F(WebDavRounds, ATamperedBatchIsSkippedAndTheRestApplied) {
  Device a, b;
  join(a, dav.url());
  entryId("第一批");
  runMergeRound();
  entryId("第二批");
  runMergeRound();
  // A byte of the first batch changes on the server.
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dav.files() / "journal/changes")) files.push_back(e.path());
  // Sorted by name, the batch sent first comes first.
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 2u);
  {
    // Opened for reading and writing, which keeps the content; one byte 20 places before the end
    // is replaced and the length stays. The block closes the file before B reads it.
    std::fstream f(files[0], std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(-20, std::ios::end);
    f.put('\x5a');
  }
  join(b, dav.url());
  // The round reports the damage at its end and not at once: the second batch is still applied, as
  // the content below shows.
  EXPECT_EQ(syncErrorKind([] { runMergeRound(); }), "damaged");
  EXPECT_EQ(syncState()["state"], "error");
  EXPECT_EQ(syncState()["text"], "有一批改动已损坏，跳过了它");
  EXPECT_EQ(contents(), (std::set<std::string>{"第二批"}));
  // Not fetched again under the same password: the next round is clean and idle.
  const RoundResult next = runMergeRound();
  EXPECT_EQ(next.requests, 1);
  EXPECT_EQ(syncState()["state"], "synced");
}

TEST_F(WebDavRounds, ABatchOfALaterFormatAsksForAnUpdate) {
  Device a, b;
  join(a, dav.url());
  entryId("A 写的");
  runMergeRound();
  // Another device with a later build sends a batch this build does not read.
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dav.files() / "journal/changes")) files.push_back(e.path());
  ASSERT_EQ(files.size(), 1u);
  std::ifstream in(files[0], std::ios::binary);
  // The salt is taken from a real batch, so the planted one is sealed under the same folder key.
  // It opens normally, and only its version number stands in the way.
  const auto info = readBatchFileInfo(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(info);
  auto channel = makeWebDavChannel(dav.url(), WebDavServer::kUser, WebDavServer::kPassword, "journal");
  channel->putChange("later-1", sealBatch(R"({"v":99,"device":"later","rows":[]})",
                                          folderKey(kPassword, info->salt), "later-1"));

  join(b, dav.url());
  EXPECT_EQ(syncErrorKind([] { runMergeRound(); }), "newer");
  EXPECT_EQ(syncState()["state"], "needsUpdate");
  EXPECT_EQ(syncState()["text"], "请更新禾页");
  EXPECT_EQ(contents(), (std::set<std::string>{"A 写的"})) << "what this build reads is applied";
}

TEST_F(WebDavRounds, SyncNowAnswersItsFiguresAndAnnouncesThem) {
  Device a, b;
  join(a, dav.url());
  entryId("A 写的");
  const api::CommandTable& bridge = api::commands();
  Events events;
  // The context carries the receiver of the events; the command announces its progress there
  // besides answering.
  api::CallContext ctx;
  ctx.events = &events;
  const Json sent = bridge.dispatch("syncNow", Json::object(), ctx);
  ASSERT_EQ(sent["ok"], true) << sent.dump();
  EXPECT_EQ(sent["result"]["sent"], 1);
  for (const char* key : {"received", "conflicts", "requests", "photosSent", "photosReceived"})
    EXPECT_TRUE(sent["result"][key].is_number()) << key;
  EXPECT_TRUE(events.waitFor([](auto& name, auto& p) { return name == "sync" && p["state"] == "synced"; }));

  join(b, dav.url());
  const Json got = bridge.dispatch("syncNow", Json::object(), ctx);
  EXPECT_EQ(got["result"]["received"], 1);
  // A round that brought in rows also sends a refresh with their number, so a page knows to read
  // its records again.
  EXPECT_TRUE(events.waitFor([](auto& name, auto& p) { return name == "refresh" && p["received"] == 1; }));
  const Json state = bridge.dispatch("syncState", Json::object())["result"];
  EXPECT_EQ(state["state"], "synced");
  EXPECT_EQ(state["channel"], "webdav");
  EXPECT_EQ(state["pending"], 0);
  EXPECT_EQ(state["running"], false);

  // A failure answers the Chinese text.
  saveSyncConfig(Json{{"davUrl", "http://127.0.0.1:1/dav"}});
  const Json failed = bridge.dispatch("syncNow", Json::object(), ctx);
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(failed["error"]["friendly"], "连不上云端，检查网络与地址");
  EXPECT_EQ(bridge.dispatch("syncState", Json::object())["result"]["state"], "offline");
}

TEST_F(WebDavRounds, ListingFaultsChangeNothingLocal) {
  Device a;
  struct Case {
    const char* what;
    int status;
    std::string body;
    const char* kind;
  } cases[] = {
      {"an HTML page", 200, "<!doctype html><html><body>请登录</body></html>", "server"},
      {"a cut listing", 207, "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:hr",
       "server"},
      {"over quota", 507, "", "server"},
      {"a server fault", 502, "bad gateway", "server"},
  };
  // The device stays the same through all cases, so a loss caused by one fault would show in the
  // next.
  for (const auto& c : cases) {
    ScriptedHttp server([&](const ScriptedHttp::Request&) {
      ScriptedHttp::Reply r;
      r.status = c.status;
      r.body = c.body;
      return r;
    });
    join(a, server.url() + "/dav");
    // Written in the first round of the loop only; after that the record has to be there still.
    if (contents().empty()) entryId("本机的一条");
    // Counted before the round: a failed listing must not mark the waiting rows as sent.
    const int64_t pending = pendingRows(*store::openDatabase());
    EXPECT_EQ(syncErrorKind([] { runMergeRound(); }), c.kind) << c.what;
    EXPECT_EQ(pendingRows(*store::openDatabase()), pending) << c.what;
    EXPECT_EQ(contents(), (std::set<std::string>{"本机的一条"})) << c.what;
    EXPECT_EQ(syncState()["state"], "error") << c.what;
  }
  // No server at all: offline, and the rows wait.
  join(a, "http://127.0.0.1:1/dav");
  EXPECT_EQ(syncErrorKind([] { runMergeRound(); }), "network");
  EXPECT_EQ(syncState()["state"], "offline");
  EXPECT_EQ(syncState()["text"], "离线，恢复网络后自动同步");
  // Back online: the rows go.
  join(a, dav.url());
  // The one record written in the first case is still waiting after every fault and goes out now.
  EXPECT_EQ(runMergeRound().sent, 1);
}

TEST_F(WebDavRounds, TheAutomaticSyncStartsOnceAChannelIsSetUp) {
  Device a;
  a.use();
  entryId("设好之前写的");
  Events events;
  AutoSync::Options options;
  options.watchMs = 20;
  AutoSync autoSync(&events, options);
  autoSync.start();
  EXPECT_TRUE(events.waitFor([](auto& name, auto& p) { return name == "sync" && p["state"] == "off"; }));
  // With no channel set up, the loop has to stay quiet after its first announcement instead of
  // repeating it.
  EXPECT_EQ(events.count(), 1u) << "仅本机: nothing to announce beyond the line";
  // No five-minute wait once the channel and password are there.
  join(a, dav.url());
  EXPECT_TRUE(events.waitFor([](auto& name, auto& p) { return name == "sync" && p["state"] == "synced"; }));
  // Stopped before the rows are counted, so that no round in the background changes them
  // meanwhile.
  autoSync.stop();
  EXPECT_EQ(pendingRows(*store::openDatabase()), 0);
}

TEST_F(WebDavRounds, TheAutomaticSyncSendsSettledWritesAndAnnouncesWhatArrives) {
  Device a, b;
  join(b, dav.url());
  entryId("B 先写的");
  runMergeRound();
  join(a, dav.url());
  Events events;
  AutoSync::Options options;
  // Short delays keep the test quick; the pause after a write is still ten times the interval of
  // the watch.
  options.settleMs = 200;
  options.watchMs = 20;
  AutoSync autoSync(&events, options);
  autoSync.start();
  // The round at start brings B's row, announces it, and the line settles on synced.
  EXPECT_TRUE(events.waitFor([](auto& name, auto& p) { return name == "refresh" && p["received"] == 1; }));
  EXPECT_TRUE(events.waitFor([](auto& name, auto& p) { return name == "sync" && p["state"] == "synced"; }));
  EXPECT_EQ(contents(), (std::set<std::string>{"B 先写的"}));

  // A write is sent once it has settled, without anyone asking.
  const size_t before = events.count();
  entryId("A 自动发出的");
  EXPECT_TRUE(
      events.waitFor([](auto& name, auto& p) { return name == "sync" && p["state"] == "pending"; }, before));
  EXPECT_TRUE(
      events.waitFor([](auto& name, auto& p) { return name == "sync" && p["state"] == "synced"; }, before));
  autoSync.stop();
  EXPECT_EQ(pendingRows(*store::openDatabase()), 0);
  b.use();
  // The record reached the server without a call to runMergeRound on A, so B receives exactly one
  // row.
  EXPECT_EQ(runMergeRound().received, 1);
}

}  // namespace
}  // namespace heye::sync
