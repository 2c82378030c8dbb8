// The sync engine between two devices (two profiles in this process) over a real WebDAV server and the
// real official-cloud server, and its faults: each failure is reported and leaves the local data as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include "core/ai/settings.h"
#include "core/api/command_table.h"
#include "core/crypto/crypto.h"
#include "core/records/entries.h"
#include "core/records/image_store.h"
#include "core/store/database.h"
#include "core/store/meta.h"
#include "core/store/paths.h"
#include "core/sync/engine.h"
#include "core/sync/snapshot.h"
#include "support/cheap_keys.h"
#include "support/devices.h"
#include "support/profile.h"
#include "support/scripted_http.h"
#include "support/sync_server.h"
#include "support/webdav_server.h"

namespace heye::sync {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedHttp;
using testing::WebDavServer;

// Nine characters, two of them Chinese, with spaces inside. Both devices have to store exactly
// this text, because a snapshot sealed under one password does not open under another.
constexpr const char* kPassword = "同步 pass 1";

using testing::CheapKeys;

using testing::addPhoto;
using testing::entryId;

// What a user would miss: the live records and the photo bytes.
Json localState() {
  // Reads whichever profile is current, so a test has to call this on the same device before and
  // after the step it checks. The result is one Json value that compares as a whole.
  auto db = store::openDatabase();
  Json state;
  // There is no filter on deleted_at, so a row that was merely marked deleted is compared too. The
  // ordering keeps two readings of the same data equal.
  state["entries"] = db->select("SELECT id, content, updated_at FROM entries ORDER BY id");
  state["attachments"] = db->select("SELECT id, remote_key FROM attachments ORDER BY id");
  Json photos = Json::object();
  for (const auto& row : state["attachments"]) {
    const auto bytes = records::getImage(row["id"]);
    // A row without its image gives an empty string, which no hash can equal, so losing a photo or
    // gaining one shows up as a difference.
    photos[row["id"].get<std::string>()] = bytes ? crypto::sha256Hex(*bytes) : "";
  }
  state["photos"] = photos;
  // The settings carry lastSyncAt and lastVersionId. A failed push that still recorded itself as a
  // sync would therefore change this value.
  state["config"] = loadSyncConfig().toJson();
  state["log"] = db->select("SELECT kind, detail FROM sync_log ORDER BY created_at");
  return state;
}

// Writes into the current profile, so use() has to come first. The WebDAV login and the sync
// password are two different secrets: the first opens the server, the second seals the snapshots.
void setUpDav(const WebDavServer& server, const std::string& password = kPassword) {
  saveSyncConfig(Json{{"channel", "webdav"},
                      {"davUrl", server.url()},
                      {"davUser", WebDavServer::kUser},
                      {"davPass", WebDavServer::kPassword},
                      {"remoteDir", "journal"}});
  saveSyncPassword(password);
}

// Turns an exception into its text so that a test can compare it. An empty answer means that f
// returned normally, which is why comparing against "" with EXPECT_NE is enough to demand a
// failure.
std::string failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(SyncSettings, SecretsAreStoredSealedInTheirPlaceAndOrder) {
  testing::TempProfile profile;
  // A new profile has no stored settings yet, so these values are the built-in defaults.
  SyncConfig defaults = loadSyncConfig();
  EXPECT_EQ(defaults.channel, "local");
  EXPECT_EQ(defaults.remoteDir, "heye-life");
  EXPECT_FALSE(defaults.lastSyncAt);

  saveSyncConfig(Json{{"channel", "official"},
                      {"serverUrl", "http://h"},
                      {"token", "tok-123"},
                      {"davPass", "dav-secret"},
                      {"email", "me@x.org"}});
  const SyncConfig loaded = loadSyncConfig();
  EXPECT_EQ(loaded.token, "tok-123");
  EXPECT_EQ(loaded.email, "me@x.org");
  EXPECT_EQ(loadDavPassword(), "dav-secret");
  // Reads the raw stored text, past loadSyncConfig and its unsealing, to see what really lies in
  // the database.
  const std::string stored = store::getMeta(kSyncConfigKey).value();
  EXPECT_EQ(stored.find("tok-123"), std::string::npos);
  EXPECT_EQ(stored.find("dav-secret"), std::string::npos);
  std::vector<std::string> keys;
  const Json parsed = Json::parse(stored);
  for (auto& [key, value] : parsed.items()) keys.push_back(key);
  // The list is not alphabetical, so this also needs Json to keep the stored order of keys. The
  // two secrets appear solely under their sealed names at the end; there is no plain token or
  // davPass key.
  EXPECT_EQ(keys, (std::vector<std::string>{"channel", "serverUrl", "email", "davUrl", "davUser", "remoteDir",
                                            "lastSyncAt", "lastVersionId", "autoPush", "lastSyncCounter",
                                            "tokenSealed", "davPassSealed"}));
  // The page learns that a password is stored, never its text.
  const api::CommandTable& bridge = api::commands();
  EXPECT_EQ(bridge.dispatch("davPasswordSet", Json::object())["result"], true);
  // The command has to be refused, and the whole answer is searched, so the password may not slip
  // out through an error text either.
  const Json asked = bridge.dispatch("loadDavPassword", Json::object());
  EXPECT_EQ(asked["ok"], false);
  EXPECT_EQ(asked.dump().find("dav-secret"), std::string::npos);
  // A patch without davPass keeps it; an empty one clears it.
  saveSyncConfig(Json{{"davUser", "me"}});
  EXPECT_EQ(loadDavPassword(), "dav-secret");
  // An absent key and an empty value mean different things in a patch: the first leaves the stored
  // password alone, the second removes it.
  saveSyncConfig(Json{{"davPass", ""}});
  EXPECT_EQ(loadDavPassword(), "");
  EXPECT_EQ(bridge.dispatch("davPasswordSet", Json::object())["result"], false);
  // The token was set by the first save and was named in neither later patch, so it has to survive
  // both of them.
  EXPECT_EQ(loadSyncConfig().token, "tok-123");

  // Settings that do not parse are read as the defaults instead of throwing, so a damaged row
  // leaves the profile on the local channel.
  store::setMeta(kSyncConfigKey, "{not json");
  EXPECT_EQ(loadSyncConfig().channel, "local");
}

TEST(SyncSettings, SyncPasswordAndChannelGaps) {
  testing::TempProfile profile;
  // Length is counted in characters after blanks are discounted. The six spaces and the six
  // alternating tabs and spaces count as nothing, and the last sample is 5 characters although it
  // takes 15 bytes in UTF-8.
  for (const char* weak : {"", "12345", "      ", "\t \t \t ", "五个字符呀"}) {
    EXPECT_EQ(failureOf([&] { saveSyncPassword(weak); }), "同步密码至少 6 位") << weak;
    EXPECT_EQ(loadSyncPassword(), "");
  }
  // Seven characters, of which six remain without the leading space, so this is just long enough.
  // The space itself is kept, since the loaded text must equal the typed one.
  saveSyncPassword(" six ch");
  EXPECT_EQ(loadSyncPassword(), " six ch");
  EXPECT_EQ(store::getMeta(kSyncPasswordKey).value().find("six"), std::string::npos);

  // The profile is still on the default local channel, which has no cloud behind it.
  EXPECT_EQ(failureOf([] { openChannel(loadSyncConfig()); }), "当前是\"仅本机\"，没有可用的云端");
  saveSyncConfig(Json{{"channel", "official"}, {"serverUrl", "http://h"}});
  EXPECT_EQ(failureOf([] { openChannel(loadSyncConfig()); }), "还没登录官方云");
  // The sync password from above is still stored and only davPass is missing, so the refusal can
  // come from nothing but the incomplete login.
  saveSyncConfig(Json{{"channel", "webdav"}, {"davUrl", "http://h/dav"}, {"davUser", "me"}});
  EXPECT_EQ(failureOf([] { pushSnapshot(std::nullopt); }), "WebDAV 地址、账号、密码要填全");
  saveSyncConfig(Json{{"davPass", "pw"}});
  // The row is deleted directly because saveSyncPassword refuses an empty password. The WebDAV
  // login is complete by now, so the missing sync password is the one gap left.
  store::openDatabase()->run("DELETE FROM meta WHERE key = ?", Json::array({kSyncPasswordKey}));
  EXPECT_EQ(failureOf([] { pushSnapshot(std::nullopt); }), "还没设置同步密码");
}

// Each save is a read, a change and a write of one shared settings row. If two saves could
// interleave, the later write would put back the old value of the field the other had just set.
TEST(SyncSettings, SavesAtOnceAtAFreshLaunchLoseNothing) {
  testing::TempProfile profile;
  const std::vector<std::pair<std::string, Json>> fields = {
      {"channel", "webdav"}, {"serverUrl", "http://h"},
      {"email", "me@x.org"}, {"davUrl", "http://h/dav"},
      {"davUser", "me"},     {"remoteDir", "notes"},
      {"lastSyncAt", 12345}, {"lastVersionId", "20250105-090307"}};
  std::vector<std::thread> threads;
  // The lambdas capture references to elements of fields, not to loop copies. That is sound
  // because fields outlives the threads, which are joined before it is read again.
  for (const auto& [key, value] : fields)
    threads.emplace_back([&key, &value] {
      saveSyncConfig(Json{{key, value}});
      // Mixes reads of the status in with the writes, so both paths meet on the fresh profile.
      syncStatus();
    });
  for (auto& t : threads) t.join();
  const Json saved = loadSyncConfig().toJson();
  for (const auto& [key, value] : fields) EXPECT_EQ(saved[key], value) << key;
}

// Both devices live in one process, and the store has one current profile at a time. Every call
// into the engine acts on the device whose use() ran last, so a test has to switch before it acts
// for the other side.
class TwoDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    // Every reading of the clock is one second later, so no two pushes share a version id.
    store::setClock(
        [t = std::make_shared<std::atomic<int64_t>>(1767225600000)] { return t->fetch_add(1000); });
  }
  // Runs before the members are destroyed, so the database is closed while both devices still
  // exist. The paths then move to a neutral profile, and nothing that runs later reopens one of a
  // finished device.
  void TearDown() override {
    store::setClock(nullptr);
    store::closeDatabase();
    store::usePaths(store::profilePaths(fs::temp_directory_path() / "heye-test-closed"));
  }
  CheapKeys keys;
  WebDavServer server;
  testing::SyncDevice a, b;
};

TEST_F(TwoDevices, RecordsAndPhotosTravelAndConflictsAreReal) {
  a.use();
  setUpDav(server);
  const std::string first = entryId("A 的第一条");
  addPhoto(first, "photo-a", "jpeg bytes of A");
  EXPECT_FALSE(syncStatus().localChanges) << "never synced: nothing to be in conflict with";
  const PushResult pushed = pushSnapshot(std::nullopt);
  EXPECT_EQ(pushed.attachmentsUploaded, 1);
  EXPECT_EQ(pushed.attachmentsFailed, 0);
  EXPECT_TRUE(isVersionId(pushed.versionId));
  EXPECT_FALSE(syncStatus().localChanges) << "just pushed";
  EXPECT_EQ(syncStatus().attachmentsPending, 0);
  // Reads the file from the server's own directory instead of through the channel, to see exactly
  // what a server holds. Snapshots lie under the remote directory, named by version id.
  const auto remote = readSnapshotHeader([&] {
    std::ifstream in(server.files() / "journal/snapshots" / (pushed.versionId + ".hye1"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }());
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->name, "") << "the note travels inside the seal, not in the header a server reads";

  b.use();
  setUpDav(server);
  // This record has to vanish: a pull replaces the records of the device and does not merge them,
  // so the count below is 1 and not 2.
  entryId("B 自己的，会被换掉");
  const auto versions = listCloudVersions();
  ASSERT_EQ(versions.size(), 1u);
  const PullResult pulled = pullSnapshot(versions[0].id);
  EXPECT_EQ(pulled.entries, 1);
  EXPECT_TRUE(pulled.verified);
  // B keeps its own account and password, so it can fetch the photos and push right away.
  EXPECT_EQ(loadSyncPassword(), kPassword);
  EXPECT_EQ(loadDavPassword(), WebDavServer::kPassword);
  // The snapshot brings the attachment rows without the image bytes, which is why the photo takes
  // a second step after the pull.
  EXPECT_EQ(downloadMissingAttachments().downloaded, 1);
  EXPECT_EQ(records::getImage("photo-a"), "jpeg bytes of A");
  EXPECT_FALSE(syncStatus().localChanges) << "just pulled";
  // Edits the record that came from A, so the change is measured against the pulled state.
  records::updateEntry(first, Json{{"content", "B 改过了"}});
  EXPECT_TRUE(syncStatus().localChanges);
  const PushResult fromB = pushSnapshot(std::string("B 的版本"));
  // The only photo is already in the cloud from A's push, so B has nothing to send again.
  EXPECT_EQ(fromB.attachmentsUploaded, 0);

  a.use();
  // Local changes are measured against this device's own last sync. A newer version in the cloud
  // does not count as a change here.
  EXPECT_FALSE(syncStatus().localChanges) << "A changed nothing: B's push is no conflict for A";
  entryId("A 又写了一条");
  EXPECT_TRUE(syncStatus().localChanges);
  // A keeps the cloud copy as a file, then pushes its own: both stay.
  const std::string image = fetchSnapshotImage(fromB.versionId);
  // The length is given because the SQLite header is 15 visible characters and a closing zero
  // byte. Without it the string would end before the zero and be one byte short.
  EXPECT_EQ(image.substr(0, 16), std::string("SQLite format 3\0", 16));
  const PushResult fromA = pushSnapshot(std::string("冲突备份：本地版本"));
  const auto after = listCloudVersions();
  EXPECT_GE(after.size(), 2u);
  // The listing is ordered newest first, so A's latest push leads it.
  EXPECT_EQ(after[0].id, fromA.versionId);
  EXPECT_FALSE(syncStatus().localChanges);
  const Json log =
      store::openDatabase()->select("SELECT id, kind, target, detail FROM sync_log ORDER BY created_at");
  // The log belongs to the device: A made two pushes, while the push and pull of B are in B's own
  // database. Fetching the image of a version adds no row.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["kind"], "push");
  EXPECT_EQ(log[1]["target"], "webdav");
  EXPECT_EQ(log[1]["detail"], fromA.versionId + " · " + std::to_string(fromA.bytes) + "B");
}

TEST_F(TwoDevices, MarkingPhotosUploadedIsNoChangeOfTheUser) {
  a.use();
  setUpDav(server);
  entryId("一条");
  pushSnapshot(std::nullopt);
  addPhoto(entryId("带图"), "p1", "bytes");
  // Sends p1 as part of the push, so that p2 is the one photo left to upload further down.
  pushSnapshot(std::nullopt);
  addPhoto(entryId("又一张"), "p2", "bytes 2");
  // This image has no attachment row and is gone again at once, so it adds nothing to the counts
  // below.
  records::putImage("missing-photo", "x");
  records::deleteImage("missing-photo");
  // An attachment row that has no image behind it. It can never be uploaded from here, yet it must
  // neither fail the upload nor block the sync.
  store::openDatabase()->run(
      "INSERT INTO attachments (id, entry_id, file_name, created_at, updated_at) VALUES "
      "('gone','e','g.jpg',1,1)");
  EXPECT_TRUE(syncStatus().localChanges);
  // Three rows exist by now: p1 was already sent, p2 goes up here, and gone stays pending. That
  // gives one uploaded, none failed and one pending.
  const AttachmentUpload up = uploadPendingAttachments();
  EXPECT_EQ(up.uploaded, 1);
  EXPECT_EQ(up.failed, 0);
  EXPECT_EQ(up.pending, 1) << "a row without its image stays pending and is no failure";
  EXPECT_TRUE(syncStatus().localChanges) << "the new photo itself is still a change";
  pushSnapshot(std::nullopt);
  // The push has taken in the new photo, so nothing is left to report as changed, although the row
  // without an image still counts as pending.
  EXPECT_FALSE(syncStatus().localChanges);
  EXPECT_EQ(syncStatus().attachmentsPending, 1);
}

// Each fault of a pull is reported and leaves every local record, photo and setting as it was.
TEST_F(TwoDevices, AFailedPullChangesNothingLocal) {
  a.use();
  setUpDav(server);
  entryId("云端那份");
  const std::string good = pushSnapshot(std::nullopt).versionId;
  // Files are planted through the server, as another client would put them there.
  auto remote = makeWebDavChannel(server.url(), WebDavServer::kUser, WebDavServer::kPassword, "journal");
  // The sealed bytes as the server stores them; the damaged copies below are made from this file.
  const std::string file = remote->getSnapshot(good);
  auto plant = [&](const std::string& id, const std::string& bytes) { remote->putSnapshot(id, bytes); };
  std::string tampered = file;
  // Flips one bit far behind the header, which stands at the start of the file. The header still
  // reads well, so the fault has to be caught when the sealed data is checked.
  tampered[tampered.size() - 40] ^= 1;
  plant("20000101-000001", tampered);
  // Sealed correctly under the right password, so decryption succeeds and the pull has to fail
  // later, when the content turns out to be no database.
  plant("20000101-000002", encryptSnapshot("not a database at all", kPassword, "x"));
  plant("20000101-000003", "<html>not a snapshot</html>");
  plant("20000101-000004", file.substr(0, file.size() / 2));
  // An older version served under a newer id: the file names the id it was sealed for.
  plant("20991231-000001", file);

  b.use();
  // B starts with a password that does not match, so the first pull fails on an intact file.
  setUpDav(server, "another password");
  entryId("B 的记录");
  addPhoto(entryId("B 的图"), "b-photo", "B bytes");
  const Json before = localState();
  const std::string kWrong = "同步密码不对，或快照已损坏";
  EXPECT_EQ(failureOf([&] { pullSnapshot(good); }), kWrong);
  saveSyncPassword(kPassword);
  // A second baseline, taken once the right password is stored. Comparing its entries with the
  // earlier one at the end also covers the pull made under the wrong password.
  const Json withPassword = localState();
  EXPECT_EQ(failureOf([&] { pullSnapshot("20000101-000001"); }), kWrong);
  EXPECT_NE(failureOf([&] { pullSnapshot("20000101-000002"); }), "");
  EXPECT_EQ(failureOf([&] { pullSnapshot("20000101-000003"); }), "不是 HYE1 快照文件");
  EXPECT_EQ(failureOf([&] { pullSnapshot("20000101-000004"); }), kWrong);
  // No file was planted under this id, so the server's own answer comes through.
  EXPECT_EQ(failureOf([&] { pullSnapshot("20991231-235959"); }), "not found");
  EXPECT_EQ(failureOf([&] { pullSnapshot("20991231-000001"); }), kWrongPlace);
  // Fetching a version as a file applies the same check of the id as a pull, although it does not
  // touch the local records.
  EXPECT_EQ(failureOf([&] { fetchSnapshotImage("20991231-000001"); }), kWrongPlace);
  EXPECT_EQ(localState(), withPassword);
  EXPECT_EQ(before["entries"], withPassword["entries"]);

  // The server dies in the middle of the download.
  std::atomic<bool> killed{false};
  // The kill waits until some bytes of a download have arrived. The observer is called repeatedly
  // during a transfer, and the exchange makes sure that the server is killed once.
  setTransferObserverForTesting([&](const HttpRequest& r, int64_t, int64_t, int64_t got, int64_t total) {
    if (r.method == "GET" && total > 0 && got > 0 && !killed.exchange(true)) server.kill();
  });
  // 24 << 20 is 25,165,824 bytes, large enough that the transfer is still running when the first
  // bytes are reported.
  const std::string big = encryptSnapshot(crypto::randomBytes(24 << 20), kPassword, "big");
  // The file has to be uploaded before the pull, while the server is alive. This upload is a PUT,
  // so the observer lets it pass.
  plant("20000101-000005", big);
  EXPECT_NE(failureOf([&] { pullSnapshot("20000101-000005"); }), "");
  // The observer refers to local variables of this test and must be gone before they are.
  setTransferObserverForTesting(nullptr);
  // Shows that the failure above really happened with the server killed during the download.
  EXPECT_TRUE(killed);
  EXPECT_EQ(localState(), withPassword);
  EXPECT_FALSE(syncStatus().lastSyncAt);
}

TEST(VersionIds, TheNextSecondFollowsTheCalendar) {
  struct Case {
    const char* id;
    const char* next;
  } cases[] = {
      {"20270102-090307", "20270102-090308"}, {"20270102-095959", "20270102-100000"},
      {"20271231-235959", "20280101-000000"}, {"20280228-235959", "20280229-000000"},
      {"20280229-235959", "20280301-000000"}, {"20270228-235959", "20270301-000000"},
      {"20270314-015959", "20270314-020000"},  // the hour New York skips is still a text id
  };
  // The zone has a skipped hour on 14 March 2027. Counting through local time could turn 02:00:00,
  // which does not exist there that day, into another hour; the id has to be counted as plain
  // calendar text.
  testing::ZoneGuard zone("America/New_York");
  for (const auto& c : cases) EXPECT_EQ(nextVersionId(c.id), c.next) << c.id;
}

// The contents of the live entries once `versionId` is pulled onto the current device.
std::vector<std::string> contentsOf(const std::string& versionId) {
  // Replaces the records of the current device with the version, so call it after everything that
  // still needs the old ones. Calls in a row do not add up: each one shows its own version alone.
  pullSnapshot(versionId);
  std::vector<std::string> contents;
  for (const Json& row :
       store::openDatabase()->select("SELECT content FROM entries WHERE deleted_at IS NULL ORDER BY content"))
    contents.push_back(row["content"]);
  return contents;
}

// Two devices pushing within one second both keep their versions, on either channel: the later push sees
// the id listed and takes the next second, and when a third upload lands in that second between its
// listing and its own upload, the channel refuses it the name and it takes the one after.
TEST_F(TwoDevices, PushesInTheSameSecondKeepEveryVersion) {
  testing::SyncServerProcess cloud;
  cloud.start();
  // Both devices use this one token, so they push into the same account.
  const std::string token = cloud.token("family@example.org");
  struct Channel {
    const char* name;
    std::function<void()> setUp;
    std::function<std::unique_ptr<SyncChannel>()> open;  // another client of the same folder or account
  };
  // The functions refer to the servers and the token of this test by reference and have to be used
  // before it ends.
  const std::vector<Channel> channels = {
      {"webdav", [&] { setUpDav(server); },
       [&] {
         return makeWebDavChannel(server.url(), WebDavServer::kUser, WebDavServer::kPassword, "journal");
       }},
      {"official",
       [&] {
         saveSyncConfig(Json{{"channel", "official"}, {"serverUrl", cloud.url()}, {"token", token}});
         saveSyncPassword(kPassword);
       },
       [&] { return makeOfficialChannel(cloud.url(), token); }},
  };
  const int64_t now = 1798851787250;  // 2 January 2027, 01:03:07.250 UTC
  // The id is written in local time, so the expected names are computed and not spelled out. In
  // UTC they would be 20270102-010307, 20270102-010308 and 20270102-010309.
  const std::string second = versionIdAt(now);
  const std::string next = nextVersionId(second), afterNext = nextVersionId(next);
  for (const Channel& c : channels) {
    SCOPED_TRACE(c.name);
    testing::SyncDevice one, two;
    // Pinned for each round: a device going away puts the clock back.
    store::setClock([now] { return now; });
    one.use();
    c.setUp();
    entryId("一号设备的");
    EXPECT_EQ(pushSnapshot(std::nullopt).versionId, second);
    // Kept byte for byte: it serves as the content of the planted upload and later proves that the
    // first version was not overwritten.
    const std::string firstFile = c.open()->getSnapshot(second);

    two.use();
    c.setUp();
    entryId("二号设备的");
    // The third upload goes in through another client, on its own thread, while this push is sending.
    std::atomic<bool> planted{false};
    std::string plantedId;
    // Acts on the first snapshot upload that carries a version id. The planted upload passes
    // through this same observer, but the flag is already set by then, so it returns at once and
    // does not plant another.
    setTransferObserverForTesting([&](const HttpRequest& r, int64_t, int64_t, int64_t, int64_t) {
      std::smatch id;
      if (r.method != "PUT" || r.url.find("snapshot") == std::string::npos ||
          !std::regex_search(r.url, id, std::regex(R"(\d{8}-\d{6})")) || planted.exchange(true))
        return;
      plantedId = id.str();
      // Runs on another thread because this one is in the middle of its own transfer. Waiting for
      // the result makes sure that the name is taken before the push goes on.
      std::async(std::launch::async, [&] { c.open()->putSnapshot(plantedId, firstFile); }).get();
    });
    // The listing shows the first second, so the push tries the next one. That name is refused
    // because of the planted file, and the push succeeds with the one after it.
    const PushResult pushed = pushSnapshot(std::nullopt);
    setTransferObserverForTesting(nullptr);
    ASSERT_TRUE(planted);
    EXPECT_EQ(plantedId, next) << "the listed second is skipped before anything is sent";
    EXPECT_EQ(pushed.versionId, afterNext);
    // The settings and the log have to name the id that was finally used, not the one that was
    // refused.
    EXPECT_EQ(loadSyncConfig().lastVersionId, afterNext);
    EXPECT_EQ(store::openDatabase()->select("SELECT detail FROM sync_log")[0]["detail"],
              afterNext + " · " + std::to_string(pushed.bytes) + "B");

    std::vector<std::string> listed;
    for (const VersionInfo& v : listCloudVersions()) listed.push_back(v.id);
    // The ids have a fixed width, so sorting them as text puts them in order of time.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{second, next, afterNext}));
    EXPECT_EQ(c.open()->getSnapshot(second), firstFile) << "the first device's version is untouched";
    // Compared as raw bytes only: the planted file was sealed for the first id, and a pull under
    // this one would be refused as being in the wrong place.
    EXPECT_EQ(c.open()->getSnapshot(next), firstFile);
    EXPECT_EQ(contentsOf(second), (std::vector<std::string>{"一号设备的"}));
    EXPECT_EQ(contentsOf(afterNext), (std::vector<std::string>{"二号设备的"}));
  }
}

// The hour the clocks go back gives the same local seconds twice; the second push an hour later keeps the
// first one's version.
TEST_F(TwoDevices, TheRepeatedHourOfAClockChangeReplacesNoVersion) {
  testing::ZoneGuard zone("America/New_York");
  const int64_t daylight = 1825565400000;           // 7 November 2027, 01:30:00 EDT
  const int64_t standard = daylight + 3600 * 1000;  // 01:30:00 again, EST
  // The two moments are an hour apart but give the same id, which is the clash this test depends
  // on.
  ASSERT_EQ(versionIdAt(daylight), versionIdAt(standard));
  a.use();
  setUpDav(server);
  entryId("夏令时写的");
  store::setClock([daylight] { return daylight; });
  const std::string first = pushSnapshot(std::nullopt).versionId;
  entryId("冬令时写的");
  store::setClock([standard] { return standard; });
  const std::string second = pushSnapshot(std::nullopt).versionId;
  EXPECT_EQ(first, "20271107-013000");
  // The id of the repeated second is already listed, so the push moves on by one second, from
  // 013000 to 013001.
  EXPECT_EQ(second, "20271107-013001");
  EXPECT_EQ(contentsOf(first), (std::vector<std::string>{"夏令时写的"}));
  // The second push holds both records, since the first was still on the device. They come back
  // ordered by content, not by time of writing.
  EXPECT_EQ(contentsOf(second), (std::vector<std::string>{"冬令时写的", "夏令时写的"}));
}

// Each fault of a push is reported as a failure and records no sync.
TEST(PushFaults, AFailedPushIsNeverASuccess) {
  CheapKeys keys;
  testing::TempProfile profile;
  addPhoto(entryId("本地"), "local-photo", "bytes");
  store::openDatabase()->run("UPDATE attachments SET remote_key = 'remote:local-photo'");
  addPhoto(entryId("云端的图"), "cloud-photo", "bytes");
  records::deleteImage("cloud-photo");
  // Marks both photos as uploaded, so the push has no photo to send. The image of cloud-photo was
  // deleted above, which gives the later download something to ask for.
  store::openDatabase()->run("UPDATE attachments SET remote_key = 'remote:' || id");
  saveSyncPassword(kPassword);
  for (int status : {401, 403, 404, 409, 423, 500, 507}) {
    ScriptedHttp server([&](const ScriptedHttp::Request& r) {
      ScriptedHttp::Reply reply;
      // The listing succeeds and is empty, so the push gets past it; every other request meets the
      // fault.
      reply.status = r.method == "PROPFIND" ? 207 : status;
      reply.body = "<D:multistatus xmlns:D=\"DAV:\"></D:multistatus>";
      return reply;
    });
    saveSyncConfig(Json{{"channel", "webdav"}, {"davUrl", server.url()}, {"davUser", "u"}, {"davPass", "p"}});
    // Taken after the settings are saved, because the server address changes in each round and is
    // part of the compared state.
    const Json before = localState();
    try {
      pushSnapshot(std::nullopt);
      ADD_FAILURE() << status << " reported as success";
    } catch (const SyncError& e) {
      EXPECT_EQ(e.status(), status);
    }
    EXPECT_EQ(localState(), before) << status;
    EXPECT_FALSE(syncStatus().lastSyncAt);
    // The same answers to a download.
    EXPECT_THROW(pullSnapshot("20250105-090307"), SyncError) << status;
    try {
      // Two outcomes are accepted: an answer of no downloads, or a SyncError. A count above zero
      // is not.
      EXPECT_EQ(downloadMissingAttachments().downloaded, 0) << status;
    } catch (const SyncError&) {
    }
    EXPECT_EQ(localState(), before) << status;
  }
}

TEST(PushFaults, AStoppedPushStopsAndRecordsNothing) {
  CheapKeys keys;
  testing::TempProfile profile;
  entryId("本地");
  saveSyncPassword(kPassword);
  ScriptedHttp silent([](const ScriptedHttp::Request& r) {
    ScriptedHttp::Reply reply;
    reply.status = 207;
    reply.body = "<D:multistatus xmlns:D=\"DAV:\"></D:multistatus>";
    // The upload is received but never answered, so the push can end only through the stop flag.
    reply.hang = r.method == "PUT";
    return reply;
  });
  saveSyncConfig(Json{{"channel", "webdav"}, {"davUrl", silent.url()}, {"davUser", "u"}, {"davPass", "p"}});
  SyncWork work;
  // Shared between the push and the thread that sets it, hence an atomic behind a shared pointer.
  work.stop = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::string> labels;
  work.progress = [&](int64_t, int64_t, const std::string& label) { labels.push_back(label); };
  // Waits until the upload has reached the server, so the stop comes in the middle of the transfer
  // and not before it begins.
  std::thread stopper([&] {
    while (!silent.received("PUT")) std::this_thread::yield();
    *work.stop = true;
  });
  try {
    pushSnapshot(std::nullopt, work);
    ADD_FAILURE() << "a stopped push succeeded";
  } catch (const SyncError& e) {
    // A stop has its own kind of error, so a caller can tell it from a network fault.
    EXPECT_EQ(e.kind(), "aborted");
  }
  stopper.join();
  EXPECT_FALSE(labels.empty());
  EXPECT_FALSE(syncStatus().lastSyncAt);
}

TEST(OfficialSync, PushAndPullThroughTheSyncServer) {
  CheapKeys keys;
  testing::SyncServerProcess server;
  server.start();
  testing::TempProfile profile;
  saveSyncConfig(
      Json{{"channel", "official"}, {"serverUrl", server.url()}, {"token", server.token("me@example.org")}});
  saveSyncPassword(kPassword);
  const std::string id = entryId("上云");
  addPhoto(id, "ph", "photo");
  // The blanks around the note are there to be trimmed; the index below returns it without them.
  const PushResult pushed = pushSnapshot(std::string("  我的备注 "));
  const auto versions = listCloudVersions();
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].name, "") << "the server never learns the note";
  // The note is read from the index this client can open, while the server's listing above has an
  // empty name.
  EXPECT_EQ(listSnapshotVersions().index.at(pushed.versionId).note, "我的备注");
  EXPECT_EQ(versions[0].size, pushed.bytes);
  // The record is changed and the photo deleted so that the pull has something to undo.
  records::updateEntry(id, Json{{"content", "改了"}});
  records::deleteImage("ph");
  const PullResult pulled = pullSnapshot(pushed.versionId);
  EXPECT_EQ(pulled.entries, 1);
  EXPECT_EQ(records::getEntry(id)["content"], "上云");
  // The pull restores the row alone; the image deleted above has to be fetched from the server.
  EXPECT_EQ(downloadMissingAttachments().downloaded, 1);
  EXPECT_EQ(records::getImage("ph"), "photo");
  // The pull writes its row last, so it is the final one in order of time.
  EXPECT_EQ(
      store::openDatabase()->select("SELECT kind, detail FROM sync_log ORDER BY created_at").back()["detail"],
      pushed.versionId + " · verified=true");
}

}  // namespace
}  // namespace heye::sync
