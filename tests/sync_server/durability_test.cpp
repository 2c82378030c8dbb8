// What survives the server going away: a crash in the middle of an upload, a restart, a second server.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "sync_server/fixture.h"
#include "sync_server/raw_http.h"

namespace heye::testing {
namespace {

namespace fs = std::filesystem;
using DurabilityTest = SyncServerTest;

// Waits until the server has put part of an upload on disk: a file in tmp/ with bytes in it.
bool partWritten(const fs::path& data) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(data / "tmp", ec))
      if (entry.is_regular_file() && entry.file_size(ec) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool tmpEmpty(const fs::path& data) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::is_empty(data / "tmp")) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST_F(DurabilityTest, AnUploadCutShortShowsNoHalfVersion) {
  if (server_.onEngines())
    GTEST_SKIP() << "watches the data directory; the shared stores have their own test";
  struct Case {
    const char* label;
    std::string id;
    bool existing;    // the upload would replace a stored version
    bool serverDies;  // the server is killed; otherwise the client goes away
  };
  const std::vector<Case> cases = {
      {"server killed, new version", "20250106-000000", false, true},
      {"server killed, replacing a version", "20250105-090307", true, true},
      {"client gone, new version", "20250106-000000", false, false},
      {"client gone, replacing a version", "20250105-090307", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    startServer();
    const std::string token = server_.token("ann@example.com");
    const std::string before = snapshotLike("上一版", 50'000);
    ASSERT_EQ(put(token, kSnapshotKind, "20250105-090307", before)->status, 201);

    {
      // Announce 8 MiB and send 3 MiB of it; cut it off once the server is writing.
      RawConnection upload(server_.port());
      ASSERT_TRUE(
          upload.send(requestHead("PUT", path(kSnapshotKind, c.id, "life"), server_.port(), token, 8 << 20)));
      ASSERT_TRUE(upload.send(snapshotLike("半截", 3 << 20)));
      ASSERT_TRUE(partWritten(server_.data())) << server_.log();
      if (c.serverDies) {
        server_.kill();
        startServer();
      }
    }
    if (!c.serverDies) {
      EXPECT_TRUE(tmpEmpty(server_.data())) << "the server let go of the cut upload";
    }

    const Json listed = versions(token);
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0]["id"], "20250105-090307");
    EXPECT_EQ(listed[0]["size"], before.size());
    EXPECT_TRUE(get(token, kSnapshotKind, "20250105-090307")->body == before);
    if (!c.existing) {
      EXPECT_EQ(get(token, kSnapshotKind, c.id)->status, 404);
    }
    EXPECT_EQ(storedFiles().size(), 1u) << "the cut upload's bytes are gone";
    EXPECT_EQ(remove(token, kSnapshotKind, "20250105-090307")->status, 204);
  }
}

TEST_F(DurabilityTest, ARestartKeepsAccountsLoginsAndFiles) {
  const std::string ann = server_.token("ann@example.com", "anns-password");
  const std::string bob = server_.token("bob@example.com", "bobs-password");
  struct File {
    std::string token, kind, id, body;
  };
  const std::vector<File> files = {
      {ann, kSnapshotKind, "20250105-090307", snapshotLike("周日", 100'000)},
      {ann, kSnapshotKind, "20250105-100000", snapshotLike("周一", 1000)},
      {ann, kAttachmentKind, "a-1", crypto::randomBytes(3000)},
      {bob, kSnapshotKind, "20250105-090307", snapshotLike("Bob", 500)},
  };
  for (const auto& f : files) ASSERT_EQ(put(f.token, f.kind, f.id, f.body)->status, 201);
  const Json annList = versions(ann);
  const Json bobList = versions(bob);

  EXPECT_EQ(server_.stop(), 0) << "a clean stop exits 0";
  startServer();

  EXPECT_EQ(versions(ann), annList);
  EXPECT_EQ(versions(bob), bobList);
  for (const auto& f : files) EXPECT_TRUE(get(f.token, f.kind, f.id)->body == f.body) << f.id;
  auto login = auth("login", R"({"email":"ann@example.com","password":"anns-password"})");
  ASSERT_TRUE(login);
  EXPECT_EQ(login->status, 200);
  EXPECT_EQ(auth("register", R"({"email":"bob@example.com","password":"anything-1"})")->status, 409);
}

TEST_F(DurabilityTest, BytesNoFileNamesAreSweptAtStart) {
  if (server_.onEngines()) GTEST_SKIP() << "writes into the data directory";
  const std::string token = server_.token("ann@example.com");
  ASSERT_EQ(put(token, kSnapshotKind, "20250105-090307", "kept")->status, 201);
  server_.kill();
  // What a crash between putting a blob in place and recording it would leave.
  const fs::path folder = storedFiles().at(0).parent_path();
  std::ofstream(folder / "20250106-000000.00ff00ff00ff00ff") << "orphan";
  std::ofstream(server_.data() / "tmp" / "0123.part") << "unfinished";

  startServer();
  EXPECT_EQ(ids(versions(token)), std::vector<std::string>{"20250105-090307"});
  EXPECT_EQ(get(token, kSnapshotKind, "20250105-090307")->body, "kept");
  EXPECT_EQ(storedFiles().size(), 1u);
}

// The data directory on a small file system of its own (a tmpfs mounted in a private mount namespace, which
// needs no privileges where user namespaces are open), so a disk can fill up under an upload.
TEST_F(DurabilityTest, ADiskThatFillsDuringAnUploadRefusesItAndKeepsWhatWasStored) {
  if (server_.onEngines()) GTEST_SKIP() << "a disk of the data directory's own";
  if (std::system("unshare -rm true > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "no private mount namespace on this machine";
  server_.stop();
  const std::vector<std::string> onSmallDisk = {
      "/usr/bin/unshare",
      "-rm",
      "/bin/sh",
      "-c",
      R"(mount -t tmpfs -o size=4m,mode=0700 tmpfs "$1" && shift && exec "$@")",
      "small-disk",
      server_.data().string()};
  server_.startThrough(onSmallDisk);
  const std::string token = server_.token("ann@example.com");
  const std::string before = snapshotLike("上一版", 1 << 20);
  ASSERT_EQ(put(token, kSnapshotKind, "20250105-090307", before)->status, 201);

  // Larger than the room left on the disk, well inside the quota and the size limit.
  for (const std::string& id : {std::string("20250106-000000"), std::string("20250105-090307")}) {
    auto res = put(token, kSnapshotKind, id, snapshotLike("太大", 5 << 20));
    ASSERT_TRUE(res) << id;
    EXPECT_EQ(res->status, 507) << id << ": " << res->body;
    EXPECT_EQ(Json::parse(res->body, nullptr, false)["error"], "storage full");
  }
  const Json listed = versions(token);
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["size"], before.size());
  EXPECT_TRUE(get(token, kSnapshotKind, "20250105-090307")->body == before);
  // The refused bytes were let go: what still fits on the disk is taken.
  const std::string fits = snapshotLike("放得下", 2 << 20);
  ASSERT_EQ(put(token, kSnapshotKind, "20250106-000000", fits)->status, 201) << server_.log();
  EXPECT_TRUE(get(token, kSnapshotKind, "20250106-000000")->body == fits);
}

TEST_F(DurabilityTest, ADataDirectoryServesOneServerAtATime) {
  if (server_.onEngines()) GTEST_SKIP() << "shared stores serve any number of servers";
  const std::string command = "timeout 60 " + syncServerBinary() + " --data '" + server_.data().string() +
                              "' --listen 127.0.0.1:0 > /dev/null 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << "a second server on the same data exits with an error";
  EXPECT_EQ(server_.client().Get("/api/health")->status, 200) << "the first one serves on";
}

}  // namespace
}  // namespace heye::testing
