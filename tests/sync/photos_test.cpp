// Photos between devices over a real WebDAV server and the real official server: where each photo's mark
// says it is, what stays pending after a channel or folder switch, and passes that are cut and resumed.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "core/crypto/crypto.h"
#include "core/records/image_store.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/sync/changeset.h"
#include "core/sync/engine.h"
#include "core/sync/http.h"
#include "core/sync/snapshot.h"
#include "support/cheap_keys.h"
#include "support/devices.h"
#include "support/sync_server.h"
#include "support/webdav_server.h"

namespace heye::sync {
namespace {

using testing::addPhoto;
using testing::entryId;

constexpr const char* kPassword = "同步 pass 1";

std::string photoBytes(int i, size_t size = 3000) {
  return "photo " + std::to_string(i) + " " + crypto::randomBytes(size);
}

// Requests and bytes the sync channels sent while it lived.
class Traffic {
 public:
  Traffic() : before_(requestsSent()) {
    setTransferObserverForTesting([this](const HttpRequest& r, int64_t sent, int64_t, int64_t got, int64_t) {
      std::lock_guard lock(mutex_);
      auto& [up, down] = bytes_[&r];
      up = std::max(up, sent);
      down = std::max(down, got);
    });
  }
  ~Traffic() { setTransferObserverForTesting(nullptr); }
  uint64_t requests() const { return requestsSent() - before_; }
  int64_t bytesUp() const { return sum(true); }
  int64_t bytesDown() const { return sum(false); }

 private:
  int64_t sum(bool up) const {
    std::lock_guard lock(mutex_);
    int64_t total = 0;
    for (const auto& [request, moved] : bytes_) total += up ? moved.first : moved.second;
    return total;
  }
  uint64_t before_;
  mutable std::mutex mutex_;
  std::map<const HttpRequest*, std::pair<int64_t, int64_t>> bytes_;
};

class Photos : public ::testing::Test {
 protected:
  void SetUp() override {
    dav.start();
    cloud.start();
    store::setClock(
        [t = std::make_shared<std::atomic<int64_t>>(1767225600000)] { return t->fetch_add(1000); });
  }
  void TearDown() override {
    store::setClock(nullptr);
    store::closeDatabase();
    store::usePaths(store::profilePaths(std::filesystem::temp_directory_path() / "heye-test-closed"));
  }
  void useDav(const std::string& folder, const std::string& url = {}) {
    saveSyncConfig(Json{{"channel", "webdav"},
                        {"davUrl", url.empty() ? dav.url() : url},
                        {"davUser", testing::WebDavServer::kUser},
                        {"davPass", testing::WebDavServer::kPassword},
                        {"remoteDir", folder}});
    saveSyncPassword(kPassword);
  }
  void useCloud(const std::string& email) {
    saveSyncConfig(Json{{"channel", "official"},
                        {"serverUrl", cloud.url()},
                        {"email", email},
                        {"token", cloud.token(email)}});
    saveSyncPassword(kPassword);
  }
  // Adds `count` photos numbered from `first`; answers their bytes by id.
  std::map<std::string, std::string> addPhotos(int first, int count, size_t size = 3000) {
    std::map<std::string, std::string> added;
    const std::string entry = entryId("带图的一条 " + std::to_string(first));
    for (int i = first; i < first + count; ++i) {
      const std::string id = "photo-" + std::to_string(i);
      added[id] = photoBytes(i, size);
      addPhoto(entry, id, added[id]);
    }
    return added;
  }
  static int64_t photosHeld(const std::map<std::string, std::string>& photos) {
    int64_t held = 0;
    for (const auto& [id, bytes] : photos) held += records::getImage(id) == bytes;
    return held;
  }

  testing::CheapKeys keys;
  testing::WebDavServer dav;
  testing::SyncServerProcess cloud;
  testing::SyncDevice a, b;
};

// Photos sent to WebDAV, then the channel switched to the official cloud: each is pending there and sent
// again, and a new device restoring from the cloud gets every one of them.
TEST_F(Photos, AfterAChannelSwitchEveryPhotoIsSentAgainAndANewDeviceGetsAll) {
  a.use();
  useDav("journal");
  auto photos = addPhotos(1, 44);
  const PushResult toDav = pushSnapshot(std::nullopt);
  EXPECT_EQ(toDav.attachmentsUploaded, 44);
  EXPECT_EQ(syncStatus().attachmentsPending, 0);

  useCloud("ann@example.com");
  EXPECT_EQ(syncStatus().attachmentsPending, 44) << "none of them is on the cloud";
  EXPECT_EQ(pendingAttachments(), 44);
  photos.merge(addPhotos(45, 3));
  EXPECT_EQ(syncStatus().attachmentsPending, 47);
  const PushResult toCloud = pushSnapshot(std::nullopt);
  EXPECT_EQ(toCloud.attachmentsUploaded, 47);
  EXPECT_EQ(toCloud.attachmentsFailed, 0);
  EXPECT_EQ(syncStatus().attachmentsPending, 0);

  b.use();
  useCloud("ann@example.com");
  pullSnapshot(toCloud.versionId);
  EXPECT_EQ(syncStatus().attachmentsPending, 0) << "the marks say every photo is on the cloud";
  const AttachmentDownload got = downloadMissingAttachments();
  EXPECT_EQ(got.downloaded, 47);
  EXPECT_EQ(got.failed, 0);
  EXPECT_EQ(photosHeld(photos), 47);
}

// A mark names a channel and folder; each new one gets every photo once, a place already holding them
// (written another way, or gone back to) costs nothing.
TEST_F(Photos, EachChannelAndFolderGetsEveryPhotoOnce) {
  a.use();
  useDav("journal");
  const auto photos = addPhotos(1, 3);
  ASSERT_EQ(uploadPendingAttachments().uploaded, 3);

  struct Step {
    const char* label;
    std::function<void()> choose;
    int64_t pending;  // before the pass, and so sent by it
  };
  const std::vector<Step> steps = {
      {"the same folder written another way", [&] { useDav("/journal/", dav.url() + "/"); }, 0},
      {"another folder", [&] { useDav("journal-2"); }, 3},
      {"the official cloud", [&] { useCloud("ann@example.com"); }, 3},
      {"another account on the same server", [&] { useCloud("bob@example.com"); }, 3},
      {"the first account again, in capitals", [&] { useCloud("ANN@example.com"); }, 0},
      {"the first folder again", [&] { useDav("journal"); }, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    step.choose();
    EXPECT_EQ(pendingAttachments(), step.pending);
    const Traffic traffic;
    const AttachmentUpload up = uploadPendingAttachments();
    EXPECT_EQ(up.uploaded, step.pending);
    EXPECT_EQ(up.alreadyThere, 0);
    EXPECT_EQ(pendingAttachments(), 0);
    if (step.pending == 0) {
      EXPECT_EQ(traffic.requests(), 0u) << "nothing to send costs no request";
    }
  }

  // Every place the photos went to holds them: a device that syncs with any of them gets them all.
  b.use();
  useDav("journal-2");
  const PushResult pushed = [&] {
    a.use();
    useDav("journal-2");
    return pushSnapshot(std::nullopt);
  }();
  b.use();
  useDav("journal-2");
  pullSnapshot(pushed.versionId);
  EXPECT_EQ(downloadMissingAttachments().downloaded, 3);
  EXPECT_EQ(photosHeld(photos), 3);
}

// Merge sync sends whole rows: a photo's mark reaches the other device and tells it where to fetch the
// photo. When a later write of the row from elsewhere drops a place, the photo is found there again, not
// sent again.
TEST_F(Photos, MarksTravelWithMergedRowsAndALostPlaceIsFoundAgain) {
  auto sendRows = [](testing::SyncDevice& from, testing::SyncDevice& to) {
    from.use();
    const OutgoingBatch batch = collectOutgoing(*store::openDatabase());
    acknowledgeSent(*store::openDatabase(), batch.upToSeq);
    to.use();
    if (batch.rows > 0) applyBatch(*store::openDatabase(), batch.json);
  };
  a.use();
  useCloud("ann@example.com");
  const auto photos = addPhotos(1, 3);
  ASSERT_EQ(uploadPendingAttachments().uploaded, 3);
  b.use();
  useCloud("ann@example.com");
  sendRows(a, b);
  EXPECT_EQ(pendingAttachments(), 0) << "the marks say the photos are on the cloud";
  EXPECT_EQ(downloadMissingAttachments().downloaded, 3);
  EXPECT_EQ(photosHeld(photos), 3);

  // B also sends them to a WebDAV folder, while A sends them to another folder later on.
  useDav("journal");
  ASSERT_EQ(uploadPendingAttachments().uploaded, 3);
  a.use();
  useDav("journal-a");
  ASSERT_EQ(uploadPendingAttachments().uploaded, 3);
  sendRows(b, a);
  sendRows(a, b);  // A's later rows win, and they do not name B's folder
  EXPECT_EQ(pendingAttachments(), 3);
  const Traffic traffic;
  const AttachmentUpload again = uploadPendingAttachments();
  EXPECT_EQ(again.alreadyThere, 3);
  EXPECT_EQ(again.uploaded, 0) << "found in the folder, not sent again";
  EXPECT_LE(traffic.bytesUp(), 4096);
  EXPECT_EQ(pendingAttachments(), 0);
}

// Marks "remote:{id}" of older builds say a photo went somewhere, not where: pending wherever the device
// syncs now, looked for there before anything is sent, and fetched from there by a device that lacks it.
TEST_F(Photos, MarksOfOlderBuildsAreLookedForNotTrusted) {
  struct Channel {
    const char* label;
    std::function<void()> choose;
    uint64_t requests;  // of the upload pass: the listing, then one photo's upload
  };
  const std::vector<Channel> channels = {
      {"official", [&] { useCloud("ann@example.com"); }, 1 + 1},
      {"webdav", [&] { useDav("journal"); }, 1 + 3},
  };
  for (const Channel& c : channels) {
    SCOPED_TRACE(c.label);
    testing::SyncDevice older, newer;
    older.use();
    c.choose();
    const auto photos = addPhotos(1, 3);
    // What an older build left: photo-1 on this channel, photo-2 sent elsewhere, photo-3's image gone
    // from this device.
    openChannel(loadSyncConfig())
        ->putAttachment("photo-1", encryptSnapshot(photos.at("photo-1"), kPassword, "attachment:photo-1",
                                                   "attachment:photo-1"));
    store::openDatabase()->run("UPDATE attachments SET remote_key = 'remote:' || id");
    records::deleteImage("photo-3");
    EXPECT_EQ(syncStatus().attachmentsPending, 3);

    const Traffic traffic;
    const AttachmentUpload up = uploadPendingAttachments();
    EXPECT_EQ(up.alreadyThere, 1) << "photo-1 is marked, not sent again";
    EXPECT_EQ(up.uploaded, 1);
    EXPECT_EQ(up.pending, 1) << "photo-3 has no image here to send";
    EXPECT_EQ(traffic.requests(), c.requests);
    EXPECT_EQ(pendingAttachments(), 1);

    // Another device holding only older marks fetches what the channel has.
    newer.use();
    c.choose();
    const std::string entry = entryId("旧版本的图");
    for (int i = 1; i <= 3; ++i) {
      const std::string id = "photo-" + std::to_string(i);
      addPhoto(entry, id, "placeholder");
      records::deleteImage(id);
    }
    store::openDatabase()->run("UPDATE attachments SET remote_key = 'remote:' || id");
    const AttachmentDownload got = downloadMissingAttachments();
    EXPECT_EQ(got.downloaded, 2);
    EXPECT_EQ(records::getImage("photo-1"), photos.at("photo-1"));
    EXPECT_EQ(records::getImage("photo-2"), photos.at("photo-2"));
    EXPECT_FALSE(records::hasImage("photo-3"));
  }
}

// A pass cut in the middle goes on where it stopped: what is whole on the server is not sent again, and a
// download cut half way stores nothing under the photo's id.
TEST_F(Photos, ACutPassResumesWhereItStopped) {
  a.use();
  useCloud("ann@example.com");
  // Large enough that each transfer reports progress before it ends.
  const auto photos = addPhotos(1, 5, 3'000'000);

  SyncWork work;
  work.stop = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::pair<int64_t, int64_t>> progress;
  work.progress = [&](int64_t done, int64_t total, const std::string& label) {
    EXPECT_EQ(label, "上传图片");
    progress.emplace_back(done, total);
  };
  std::atomic<int> puts{0};
  setTransferObserverForTesting([&](const HttpRequest& r, int64_t sent, int64_t total, int64_t, int64_t) {
    if (r.method == "PUT" && sent > 0 && sent < total && r.url.find("photo-3") != std::string::npos)
      *work.stop = true;
    if (r.method == "PUT" && sent == total) ++puts;
  });
  try {
    uploadPendingAttachments(nullptr, {}, work);
    ADD_FAILURE() << "a cut pass reported success";
  } catch (const SyncError& e) {
    EXPECT_EQ(e.kind(), "aborted");
  }
  setTransferObserverForTesting(nullptr);
  EXPECT_EQ(progress.front(), (std::pair<int64_t, int64_t>{0, 5}));
  EXPECT_EQ(pendingAttachments(), 3) << "photos 1 and 2 are marked on the cloud";

  progress.clear();
  work.stop = nullptr;
  const Traffic traffic;
  const AttachmentUpload resumed = uploadPendingAttachments(nullptr, {}, work);
  EXPECT_EQ(resumed.uploaded, 3);
  EXPECT_EQ(traffic.requests(), 3u) << "photos 1 and 2 are not sent again";
  EXPECT_EQ(progress, (std::vector<std::pair<int64_t, int64_t>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
  const PushResult pushed = pushSnapshot(std::nullopt);

  // The new device's download is cut during the second photo.
  b.use();
  useCloud("ann@example.com");
  pullSnapshot(pushed.versionId);
  SyncWork fetch;
  fetch.stop = std::make_shared<std::atomic<bool>>(false);
  setTransferObserverForTesting([&](const HttpRequest& r, int64_t, int64_t, int64_t got, int64_t total) {
    if (r.method == "GET" && got > 0 && got < total && r.url.find("photo-2") != std::string::npos)
      *fetch.stop = true;
  });
  EXPECT_THROW(downloadMissingAttachments(fetch), SyncError);
  setTransferObserverForTesting(nullptr);
  EXPECT_EQ(records::getImage("photo-1"), photos.at("photo-1"));
  EXPECT_FALSE(records::hasImage("photo-2")) << "no half photo under its id";
  std::vector<std::string> labels;
  fetch.stop = nullptr;
  fetch.progress = [&](int64_t, int64_t, const std::string& label) { labels.push_back(label); };
  EXPECT_EQ(downloadMissingAttachments(fetch).downloaded, 4);
  EXPECT_EQ(photosHeld(photos), 5);
  EXPECT_EQ(labels.front(), "下载图片");
}

// What a photo costs on each channel, and a pass with nothing to do.
TEST_F(Photos, OnePhotoCostsOneUploadAndAnIdlePassNothing) {
  struct Channel {
    const char* label;
    std::function<void()> choose;
  };
  const std::vector<Channel> channels = {
      {"official", [&] { useCloud("ann@example.com"); }},
      {"webdav", [&] { useDav("journal"); }},
  };
  a.use();
  int next = 1;
  for (const Channel& c : channels) {
    SCOPED_TRACE(c.label);
    c.choose();
    uploadPendingAttachments();  // the photos of the channel before
    const auto one = addPhotos(next++, 1, 100'000);
    {
      const Traffic traffic;
      ASSERT_EQ(uploadPendingAttachments().uploaded, 1);
      std::cout << "[photo cost] " << c.label << ": one photo of " << one.begin()->second.size()
                << " bytes: " << traffic.requests() << " requests, " << traffic.bytesUp() << " bytes up, "
                << traffic.bytesDown() << " bytes down\n";
      if (std::string(c.label) == "official") {
        EXPECT_EQ(traffic.requests(), 1u);
      }
    }
    const Traffic idle;
    EXPECT_EQ(uploadPendingAttachments().uploaded, 0);
    EXPECT_EQ(downloadMissingAttachments().downloaded, 0);
    EXPECT_EQ(idle.requests(), 0u) << "an idle photo pass sends nothing";
  }
}

}  // namespace
}  // namespace heye::sync
