// Sealed change batches: what the server can see of them, and every way a file can fail to open.
#include <gtest/gtest.h>

#include "core/common/json.h"
#include "core/crypto/crypto.h"
#include "core/sync/batch_file.h"
#include "core/sync/channels.h"
#include "core/sync/snapshot.h"
#include "support/cheap_keys.h"
#include "support/sync_error_kind.h"

namespace heye::sync {
namespace {

// The text depends only on `rows`, with ids e0, e1 and so on and times one millisecond apart, so
// the tests can compare what openBatch returns with the exact string that was sealed.
std::string batchOf(int rows) {
  Json list = Json::array();
  for (int i = 0; i < rows; ++i)
    list.push_back({{"t", "entries"},
                    {"r",
                     {{"id", "e" + std::to_string(i)},
                      {"title", "第" + std::to_string(i) + "条"},
                      {"updated_at", 1767225600000 + i}}}});
  return Json{{"v", 1}, {"device", "dev-a"}, {"rows", list}}.dump();
}

TEST(BatchFile, HeaderTellsNothingAndSizesAreBuckets) {
  testing::CheapKeys cheap;
  const FolderKey key = folderKey("同步 pass 1", newFolderSalt());
  const std::string small = batchOf(1), large = batchOf(4000);
  const std::string a = sealBatch(small, key, "dev-a-1");
  const std::string b = sealBatch(batchOf(3), key, "dev-a-2");
  // Small batches of different sizes look alike.
  EXPECT_EQ(a.size(), b.size());
  EXPECT_EQ(a.size(), 4096u);
  const SnapshotParts parts = splitSnapshotFile(a);
  // "name", "size" and "sha256" are fields a snapshot header does carry; "rows" and "device" are
  // keys of the sealed JSON itself.
  for (const char* leak : {"name", "size", "sha256", "rows", "device"})
    EXPECT_FALSE(parts.header.contains(leak)) << leak;
  EXPECT_EQ(parts.header["bind"], "change:dev-a-1");
  // The closing quote matters: the header's binding holds dev-a-1 in plain text, so a search for
  // dev-a alone would match it. With the quote, only the batch's own "device" value can match.
  EXPECT_EQ(a.find("dev-a\""), std::string::npos);
  EXPECT_EQ(openBatch(a, key, "dev-a-1"), small);

  // A large batch is compressed, then rounded up by at most an eighth.
  const std::string big = sealBatch(large, key, "dev-a-3");
  EXPECT_LT(big.size(), large.size() / 3);
  // A padded size is its own bucket, so padding it again must leave it unchanged.
  EXPECT_EQ(static_cast<int64_t>(big.size()), paddedFileSize(static_cast<int64_t>(big.size())));
  EXPECT_EQ(openBatch(big, key, "dev-a-3"), large);
  // The sizes sit just past 4096 and on both sides of 65536, where rounding is likeliest to slip.
  // For 4097 the limit is 4097 + 512 + 1 = 4610.
  for (int64_t n : {4097, 5000, 65536, 65537, 1000000, 123456789}) {
    const int64_t padded = paddedFileSize(n);
    EXPECT_GE(padded, n);
    EXPECT_LE(padded, n + n / 8 + 1) << n;
  }
  // The same batch sealed twice gives two different files.
  EXPECT_NE(sealBatch(small, key, "dev-a-1"), a);
}

TEST(BatchFile, OneDerivationPerFolderAndPassword) {
  testing::CheapKeys cheap;
  forgetFolderKeys();
  const std::string salt = newFolderSalt();
  // The counter is a running total, so the checks below use differences from this value.
  const int64_t before = folderKeyDerivations();
  const FolderKey key = folderKey("同步 pass 1", salt);
  for (int i = 0; i < 20; ++i) {
    const std::string name = "dev-a-" + std::to_string(i);
    // The salt is read back from each sealed file, as a reader holding only the file and the
    // password would do. All twenty rounds must reuse the first key.
    const FolderKey again = folderKey("同步 pass 1", readBatchFileInfo(sealBatch("{}", key, name))->salt);
    EXPECT_EQ(again.key, key.key);
  }
  EXPECT_EQ(folderKeyDerivations() - before, 1);
  folderKey("another pass", salt);
  EXPECT_EQ(folderKeyDerivations() - before, 2);
  forgetFolderKeys();
  folderKey("同步 pass 1", salt);
  EXPECT_EQ(folderKeyDerivations() - before, 3);
  // A password of spaces alone counts as missing. It is refused with an exception that is not a
  // SyncError, hence the "other: " prefix.
  EXPECT_EQ(testing::syncErrorKind([&] { folderKey("      ", salt); }), "other: 需要同步密码");
}

TEST(BatchFile, FilesThatDoNotOpen) {
  testing::CheapKeys cheap;
  const std::string salt = newFolderSalt();
  const FolderKey key = folderKey("同步 pass 1", salt);
  // Same salt as `key`, so the password is the only difference.
  const FolderKey other = folderKey("wrong pass 2", salt);
  const std::string json = batchOf(5);
  const std::string file = sealBatch(json, key, "dev-a-1");
  // The 6 is four bytes of "HYE1" plus two of header length, which makes this the offset of the
  // first body byte.
  const size_t headerEnd = 6 + splitSnapshotFile(file).headerText.size();

  auto flip = [&](size_t at) {
    std::string f = file;
    f[at] = static_cast<char>(f[at] ^ 0x01);
    return f;
  };
  // The length bytes are rebuilt, high byte first (300 becomes 1 and 44), so the file still splits
  // properly and the failure comes from the changed field, not from broken framing.
  auto withHeader = [&](const std::function<void(Json&)>& change) {
    Json h = splitSnapshotFile(file).header;
    change(h);
    const std::string text = h.dump();
    std::string f = "HYE1";
    f += static_cast<char>(text.size() >> 8);
    f += static_cast<char>(text.size() & 0xff);
    return f + text + std::string(splitSnapshotFile(file).body);
  };
  // `name` is what the reader asks for, not always what was sealed. In the changed binding case
  // the two agree, so comparing names alone would miss the edit. The later format case also has an
  // altered header yet must report "newer", so the version has to be judged before the damage.
  struct Case {
    const char* what;
    std::string file;
    std::string name;
    const FolderKey* key;
    const char* kind;
  } cases[] = {
      {"another password", file, "dev-a-1", &other, "wrongPassword"},
      {"a byte of the body", flip(headerEnd + 10), "dev-a-1", &key, "damaged"},
      {"a byte of the tag", flip(file.size() - 1), "dev-a-1", &key, "damaged"},
      {"a byte of the header", withHeader([](Json& h) { h["t"] = 4; }), "dev-a-1", &key, "damaged"},
      {"served under another name", file, "dev-a-2", &key, "damaged"},
      {"the binding changed", withHeader([](Json& h) { h["bind"] = "change:dev-a-2"; }), "dev-a-2", &key,
       "damaged"},
      {"cut short", file.substr(0, file.size() / 2), "dev-a-1", &key, "damaged"},
      {"cut in the header", file.substr(0, 20), "dev-a-1", &key, "damaged"},
      {"a snapshot file", encryptSnapshot(json, "同步 pass 1", "x", "change:dev-a-1"), "dev-a-1", &key,
       "damaged"},
      {"an HTML page", "<html><body>Not found</body></html>", "dev-a-1", &key, "damaged"},
      {"a later format", withHeader([](Json& h) { h["v"] = 4; }), "dev-a-1", &key, "newer"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(testing::syncErrorKind([&] { openBatch(c.file, *c.key, c.name); }), c.kind) << c.what;
  // The untouched file still opens, which shows the failures above come from each change and not
  // from the setup.
  EXPECT_EQ(openBatch(file, key, "dev-a-1"), json);
}

}  // namespace
}  // namespace heye::sync
