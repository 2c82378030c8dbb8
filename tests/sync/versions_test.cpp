// Database versions as the sync screen shows and restores them: what survives a restore, what the listing
// tells without plain metadata on the server, old files opening beside packed ones, the cloud copy kept as
// an archive, and which versions a push removes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include "core/ai/settings.h"
#include "core/backup/export.h"
#include "core/backup/import.h"
#include "core/backup/import_check.h"
#include "core/backup/temp_file.h"
#include "core/common/error.h"
#include "core/crypto/crypto.h"
#include "core/records/entries.h"
#include "core/records/image_store.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "core/store/local_time.h"
#include "core/store/meta.h"
#include "core/sync/engine.h"
#include "core/sync/retention.h"
#include "core/sync/snapshot.h"
#include "core/sync/sync_queue.h"
#include "core/sync/version_file.h"
#include "core/sync/version_index.h"
#include "support/cheap_keys.h"
#include "support/devices.h"
#include "support/profile.h"
#include "support/webdav_server.h"

namespace heye::sync {
namespace {

namespace fs = std::filesystem;
using Device = testing::SyncDevice;
using testing::WebDavServer;

// Both ends of a version need the same password: setUp saves it by default on each device, and the
// pre-packing test seals with it directly. It mixes Chinese characters with spaces, so text that
// is not plain ASCII goes through the whole path.
constexpr const char* kPassword = "同步 pass 1";

// Reads bytes as they are, without newline translation. A file that cannot be opened comes back as
// an empty string rather than a failure, so a search for text that must be absent means something
// only once the content is known to be there.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives the message of what f threw, or an empty string when it returned normally. Comparing the
// result with a non-empty message therefore also proves that something was thrown.
std::string failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

void moment(const std::string& content) {
  records::createEntry(Json{{"kind", "moment"}, {"content", content}});
}

// Counts in the database of the device in use. Entries marked with a deletion time keep their row
// but are left out.
int64_t liveEntries() {
  return store::openDatabase()->select("SELECT COUNT(*) AS n FROM entries WHERE deleted_at IS NULL")[0]["n"];
}

// The first case, traced: both versions of 27 December lie in the week and stay; of 26 December
// only 23:00 stays; 4 December is the last day judged by day. From 3 December back it goes by
// month, so 13:00 stays for December although later December days are kept too, and 15 November
// stays for November. An id that is not a date is never offered for removal.
TEST(VersionRetention, KeepsAWeekThenOneADayThenOneAMonth) {
  struct Case {
    const char* what;
    // Listed newest first.
    std::vector<std::string> ids;
    // Versions in use: they stay even where the rule would let them go.
    std::set<std::string> keep;
    // Compared as a list, so the order counts as well as the content.
    std::vector<std::string> pruned;
  };
  // Today is 2027-01-02: the week reaches back to 2026-12-27, the month to 2026-12-04, across the year's end.
  const std::vector<Case> cases = {
      {"the rule",
       {"20270102-090000", "20270102-080000", "20261227-110000", "20261227-100000", "20261226-230000",
        "20261226-100000", "20261204-120000", "20261203-130000", "20261203-120000", "20261115-000000",
        "20261101-000000", "not-a-version"},
       {},
       {"20261226-100000", "20261203-120000", "20261101-000000"}},
      {"the newest stays however old", {"20250102-000000", "20250101-000000"}, {}, {"20250101-000000"}},
      {"a version in use stays", {"20250102-000000", "20250101-000000"}, {"20250101-000000"}, {}},
      {"another device's clock ahead", {"20991231-000000", "20991230-000000", "20261101-000000"}, {}, {}},
      {"nothing listed", {}, {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(versionsToPrune(c.ids, "2027-01-02", c.keep), c.pruned) << c.what;
}

TEST(VersionFile, PackedAndBareImagesBothOpen) {
  testing::TempProfile profile;
  // Near-identical entries repeat a lot of text, which is what lets the size check below ask for
  // such a small packed file.
  for (int i = 0; i < 300; ++i) moment("今天去公园散步，天气很好 " + std::to_string(i));
  const std::string image = store::openDatabase()->exportBinary();
  VersionDetails details;
  details.createdAt = 1767225600000;
  details.device = "dev-1";
  details.deviceName = "书房的电脑";
  details.note = "出差前";
  details.entries = 300;
  details.dbBytes = static_cast<int64_t>(image.size());

  const std::string packed = packVersion(image, details);
  EXPECT_LT(packed.size() * 3, image.size()) << "a journal packs to well under a third";
  const UnpackedVersion opened = unpackVersion(packed);
  EXPECT_EQ(opened.image, image);
  ASSERT_TRUE(opened.details);
  EXPECT_EQ(opened.details->toJson(), details.toJson());

  const UnpackedVersion bare = unpackVersion(image);
  EXPECT_EQ(bare.image, image) << "versions from before packing hold the bare image";
  // The missing details are how a caller tells a bare image from a packed one; it is not an error.
  EXPECT_FALSE(bare.details);

  const std::string kForeign = "快照里没有禾页的数据库";
  const std::string kDamaged = "快照内容损坏，解不开";
  std::string longHead = packed;
  // Damage this early, in the fifth byte, gets the same message as a file that was never a
  // version, while the cuts and changes near the end below are reported as damaged content.
  longHead[4] = '\x7f';
  std::string flipped = packed;
  // XOR with a non-zero value changes the byte whatever it held, so the damage is certain.
  flipped[packed.size() - 5] ^= 0x55;
  // Both too little and too much are refused: bytes after the end count as damage and are not
  // ignored.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"not a database at all", kForeign},
      {"", kForeign},
      {"HYV1", kForeign},
      {longHead, kForeign},
      {packed.substr(0, packed.size() - 10), kDamaged},
      {packed + "tail", kDamaged},
  };
  for (const auto& [plain, message] : bad)
    EXPECT_EQ(failureOf([&] { unpackVersion(plain); }), message) << plain.size();
  EXPECT_EQ(failureOf([&] { unpackVersion(flipped); }), kDamaged);
}

// Three devices share one server and one clock. Calling use() on a device makes it the current
// one, and the store and sync calls that follow act on it, so each test calls use() first and
// setUp() after it, once per device.
class Versions : public ::testing::Test {
 protected:
  void SetUp() override {
    server.start();
    // Every reading of the clock is one second later, so no two pushes share a version id.
    store::setClock([t = clock] { return t->fetch_add(1000); });
  }
  // Runs before the fixture's members are destroyed, so the database is closed while its device
  // still exists. The paths then move to a neutral folder, and nothing later reopens a device's
  // files by accident.
  void TearDown() override {
    store::setClock(nullptr);
    store::closeDatabase();
    store::usePaths(store::profilePaths(fs::temp_directory_path() / "heye-test-closed"));
  }
  // Not gtest's SetUp, which differs only in case: this one is called by the tests and connects
  // the current device to the server. An empty password leaves the device with a channel but no
  // password saved by this call.
  void setUp(const std::string& password = kPassword) {
    saveSyncConfig(Json{{"channel", "webdav"},
                        {"davUrl", server.url()},
                        {"davUser", WebDavServer::kUser},
                        {"davPass", WebDavServer::kPassword},
                        {"remoteDir", "journal"}});
    if (!password.empty()) saveSyncPassword(password);
  }
  // A direct way to the same remote folder, for placing a file as no push would. Server, user and
  // folder must match those in setUp, or the devices would not see it.
  std::unique_ptr<SyncChannel> channel() {
    return makeWebDavChannel(server.url(), WebDavServer::kUser, WebDavServer::kPassword, "journal");
  }
  // Milliseconds. It is atomic because pushes and restores also run on other threads, and shared
  // because the clock function holds its own reference. The first reading returns the start value
  // itself, the next one 1000 more.
  std::shared_ptr<std::atomic<int64_t>> clock = std::make_shared<std::atomic<int64_t>>(1767225600000);
  testing::CheapKeys keys;
  WebDavServer server;
  Device a, b, c;
};

TEST_F(Versions, TheListingTellsWhatEachVersionIsWithoutTellingTheServer) {
  a.use();
  setUp();
  moment("一");
  moment("二");
  const PushResult pushed = pushSnapshot(std::string("出差前的版本"));
  const std::string deviceA = store::getDeviceId();

  b.use();
  setUp();
  const VersionListing listing = listSnapshotVersions();
  EXPECT_EQ(listing.details, "ok");
  ASSERT_EQ(listing.versions.size(), 1u);
  ASSERT_EQ(listing.index.count(pushed.versionId), 1u);
  const VersionDetails& d = listing.index.at(pushed.versionId);
  EXPECT_EQ(d.note, "出差前的版本");
  EXPECT_EQ(d.device, deviceA);
  EXPECT_EQ(d.deviceName, thisDeviceName());
  EXPECT_EQ(d.entries, 2);
  EXPECT_GT(d.dbBytes, 0);
  EXPECT_EQ(d.createdAt % 1000, 0);
  // Ids are exact to the second. The time in the details must be in whole seconds and lead back to
  // the same id, or the two would name different moments.
  EXPECT_EQ(versionIdAt(d.createdAt), pushed.versionId);

  // Nothing the server stores says it in plain: not the version's header, not the index beside it.
  const std::string version = readFile(server.files() / "journal/snapshots" / (pushed.versionId + ".hye1"));
  const std::string index =
      readFile(server.files() / "journal/attachments" / (std::string(kVersionIndexName) + ".bin"));
  ASSERT_FALSE(index.empty());
  for (const std::string& file : {version, index}) {
    EXPECT_EQ(file.find("出差前"), std::string::npos);
    EXPECT_EQ(file.find(deviceA), std::string::npos);
    // The header is read here without any password, so whatever it held would be open to the
    // server.
    EXPECT_EQ(readSnapshotHeader(file)->name, "");
  }

  // The versions stay listed when their details cannot be opened here.
  c.use();
  setUp("another password");
  // A password that does not fit is reported as a state of the listing, not thrown, so the
  // versions can still be shown.
  EXPECT_EQ(listSnapshotVersions().details, "wrongPassword");
  EXPECT_EQ(listSnapshotVersions().versions.size(), 1u);
  store::openDatabase()->run("DELETE FROM meta WHERE key = ?", Json::array({kSyncPasswordKey}));
  const VersionListing closed = listSnapshotVersions();
  EXPECT_EQ(closed.details, "noPassword");
  EXPECT_EQ(closed.versions.size(), 1u);
  EXPECT_TRUE(closed.index.empty());
  EXPECT_TRUE(closed.toJson()["versions"][0]["details"].is_null());
}

TEST_F(Versions, AVersionSealedBeforePackingStillRestores) {
  a.use();
  setUp();
  moment("旧版本里的");
  const std::string image = store::openDatabase()->exportBinary();
  const std::string id = "20251231-235959";
  // The bare image is sealed without packVersion and uploaded past pushSnapshot, so no index entry
  // is written for it.
  channel()->putSnapshot(id, encryptSnapshot(image, kPassword, "旧的说明", id));

  b.use();
  setUp();
  moment("B 的");
  const VersionListing listing = listSnapshotVersions();
  ASSERT_EQ(listing.versions.size(), 1u);
  EXPECT_EQ(listing.index.count(id), 0u) << "no details for it, and no failure either";
  const PullResult pulled = pullSnapshot(id);
  EXPECT_TRUE(pulled.verified);
  EXPECT_EQ(pulled.entries, 1);
  // B also had exactly one entry, so the count alone could not tell the two databases apart; the
  // content shows that A's replaced B's.
  EXPECT_EQ(store::openDatabase()->select("SELECT content FROM entries")[0]["content"], "旧版本里的");
}

// Each device keeps its own look, its AI key, its sync settings and password and its identity when it
// restores another device's version or imports its archive; a setting it did not have stays unset.
TEST_F(Versions, DeviceLocalSettingsSurviveARestore) {
  a.use();
  setUp();
  store::setMeta("theme", "dark");
  store::setMeta("font_scale", "xl");
  ai::saveAiSettings(ai::AiSettingsUpdate{.apiKey = std::optional<std::string>("sk-of-a"),
                                          .model = std::optional<std::string>("model-a")});
  moment("A 的记录");
  const std::string version = pushSnapshot(std::nullopt).versionId;
  backup::TempFile zip("heye-device-local");
  backup::exportArchive(zip.path());

  // The two ways of taking over A's data run through the same checks, each on its own device so
  // that neither starts from what the other left.
  struct Way {
    const char* name;
    Device* device;
    std::function<void()> restore;
  };
  const std::vector<Way> ways = {{"a version pulled", &b, [&] { pullSnapshot(version); }},
                                 {"an archive imported", &c, [&] { backup::importArchive(zip.path()); }}};
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    way.device->use();
    setUp("b 的同步密码");
    // Replaces the password saved one line above. The pull needs the one A sealed with, and this
    // is the one that must still be there afterwards.
    saveSyncPassword(kPassword);
    store::setMeta("theme", "light");
    // The model is left out on purpose of the check below: after the restore it must be the
    // default, not A's "model-a".
    ai::saveAiSettings(ai::AiSettingsUpdate{.apiKey = std::optional<std::string>("sk-of-b")});
    const std::string deviceB = store::getDeviceId();
    const Json configB = loadSyncConfig().toJson();
    way.restore();
    EXPECT_EQ(liveEntries(), 1);

    // As the next launch sees them.
    store::closeDatabase();
    // Asked both through the function and as the stored row, since a restore that brought A's row
    // along would change the identity at the next launch.
    EXPECT_EQ(store::getDeviceId(), deviceB);
    EXPECT_EQ(store::getMeta("device_id"), deviceB);
    EXPECT_EQ(store::getMeta("theme"), "light");
    EXPECT_EQ(store::getMeta("font_scale"), std::nullopt);
    EXPECT_EQ(ai::loadAiSettings().apiKey, "sk-of-b");
    EXPECT_EQ(ai::loadAiSettings().model, ai::kDefaultModel);
    EXPECT_EQ(loadSyncPassword(), kPassword);
    Json config = loadSyncConfig().toJson();
    Json expected = configB;
    // The restore may itself update these records of the last sync, so they are taken out of both
    // sides before comparing.
    for (const char* changed : {"lastSyncAt", "lastVersionId", "lastSyncCounter"}) {
      config.erase(changed);
      expected.erase(changed);
    }
    EXPECT_EQ(config, expected);
    EXPECT_EQ(loadDavPassword(), WebDavServer::kPassword);
  }
}

TEST_F(Versions, KeepingTheCloudSideGivesAnArchiveTheImportTakes) {
  a.use();
  setUp();
  for (const char* text : {"云端一", "云端二", "云端三"}) moment(text);
  const std::string version = pushSnapshot(std::nullopt).versionId;

  b.use();
  setUp();
  moment("本地的");
  backup::TempFile zip("heye-cloud-test");
  const backup::ExportResult kept = exportVersionArchive(version, zip.path());
  EXPECT_EQ(kept.entries, 3);
  EXPECT_EQ(liveEntries(), 1) << "keeping a copy changes nothing here";
  const backup::ArchiveCheck check = backup::checkArchive(zip.path());
  EXPECT_EQ(check.mode, "sqlite");
  EXPECT_EQ(check.entries, 3);
  backup::importArchive(zip.path());
  // Three, not four: the import replaces the local entry rather than adding to it.
  EXPECT_EQ(liveEntries(), 3);
  EXPECT_EQ(failureOf([&] { exportVersionArchive("20991231-000000", zip.path()); }), "not found");
}

TEST_F(Versions, APushRemovesWhatTheRuleLetsGoAndTheirDetails) {
  a.use();
  setUp();
  moment("一条");
  // Local noon on a given day (the clock then moves on a second per reading).
  auto at = [&](const std::string& day, int hour) {
    // Sets the clock outright, so the days must be pushed in ascending order to keep later pushes
    // newer. Hour 9 is 32,400,000 ms after the day's local start.
    clock->store(store::dayRange(day).from + hour * 3600 * 1000LL);
  };
  std::vector<std::string> pushed;
  for (const auto& [day, hour] : std::vector<std::pair<std::string, int>>{{"2026-11-23", 9},
                                                                          {"2026-11-23", 18},
                                                                          {"2026-12-23", 9},
                                                                          {"2026-12-23", 18},
                                                                          {"2027-01-01", 9},
                                                                          {"2027-01-02", 9},
                                                                          {"2027-01-02", 12}}) {
    at(day, hour);
    pushed.push_back(pushSnapshot(std::nullopt).versionId);
  }
  std::vector<std::string> left;
  for (const VersionInfo& v : listCloudVersions()) left.push_back(v.id);
  // Seen from 2 January 2027: 23 November is judged by month and 23 December by day, so each keeps
  // its 18:00 push, [1] and [3], and loses its 9:00 one, [0] and [2]. The last three lie within
  // the week and all stay.
  const std::vector<std::string> expected = {pushed[6], pushed[5], pushed[4], pushed[3], pushed[1]};
  EXPECT_EQ(left, expected);
  const VersionListing listing = listSnapshotVersions();
  // Equal size together with each id found means the index holds exactly the remaining versions,
  // with no details left over from removed ones.
  EXPECT_EQ(listing.index.size(), expected.size());
  for (const std::string& id : expected) EXPECT_EQ(listing.index.count(id), 1u) << id;
}

// A push pressed while a restore runs waits for it (and says so), then uploads the restored database: never
// the one the restore is replacing.
TEST_F(Versions, APushDuringARestoreWaitsAndSendsTheRestoredDatabase) {
  a.use();
  setUp();
  moment("云端的那条");
  const std::string version = pushSnapshot(std::nullopt).versionId;

  b.use();
  setUp();
  moment("本地被换掉的那条");
  // The restore stops inside its key derivation until released.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  // Only the first derivation stops. Later ones, such as the push's own, must run through, and a
  // second set_value on the promise would throw.
  std::atomic<bool> armed{true};
  setSnapshotKeyDeriverForTesting([&](std::string_view password, std::string_view salt) {
    if (armed.exchange(false)) {
      entered.set_value();
      released.wait();
    }
    // Must give the same key that A's push sealed with, or the restore could not open the version.
    return crypto::sha256(std::string(password) + "|" + std::string(salt));
  });
  auto pull = std::async(std::launch::async, [&] { return pullSnapshot(version); });
  // From here on the restore is known to be in the middle of its work, so the push below cannot
  // get in ahead of it.
  entered.get_future().wait();
  EXPECT_TRUE(syncTurnBusy());

  std::promise<std::string> first;
  std::atomic<bool> told{false};
  auto tell = [&](const std::string& what) {
    // The first of the two reports wins; the flag keeps a later one from setting the promise
    // twice.
    if (!told.exchange(true)) first.set_value(what);
  };
  SyncWork work;
  work.progress = [&](int64_t, int64_t, const std::string& label) {
    if (label.starts_with("等")) tell("waits");
  };
  auto push = std::async(std::launch::async, [&] {
    PushResult r = pushSnapshot(std::string("恢复时按的"), work);
    // Without waiting, the push would report this first and the test would fail instead of
    // hanging. After a proper wait it changes nothing.
    tell("pushed at once");
    return r;
  });
  EXPECT_EQ(first.get_future().get(), "waits");
  // Released only after the push has reported its wait; earlier, the restore might end before the
  // push ever met it.
  release.set_value();
  EXPECT_EQ(pull.get().entries, 1);
  const PushResult pushed = push.get();
  // Fetches what actually reached the server and opens it. The texts can be searched for directly
  // in the image's bytes.
  const std::string image = fetchSnapshotImage(pushed.versionId);
  EXPECT_NE(image.find("云端的那条"), std::string::npos);
  EXPECT_EQ(image.find("本地被换掉的那条"), std::string::npos);
}

}  // namespace
}  // namespace heye::sync
