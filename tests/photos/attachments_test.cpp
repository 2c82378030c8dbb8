/*
 * Checks image attachments from the picked file to the address a page loads, with the bytes in an
 * image store in kv.sqlite and the rows in life.db. Adding an image compresses it, stores the
 * bytes and then inserts the row, so a failure on the way may leave bytes without a row but no row
 * without bytes. Removal deletes the bytes and keeps the row, marked as deleted. A temporary
 * profile stands for one launch: addresses handed out and a failure to open the image store last
 * as long as it does. The final test sends the same operations through the command table, where
 * bytes travel as Base64.
 */
#include "core/records/attachments.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/api/command_table.h"
#include "core/common/error.h"
#include "core/records/image_codec.h"
#include "core/records/image_store.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/meta.h"
#include "core/crypto/crypto.h"
#include "images.h"
#include "support/profile.h"

namespace heye::records {
namespace {

using testing::makeImage;

// In the order the row gives them, which the comparison checks too.
const std::vector<std::string> kColumns = {"id",         "entry_id",   "file_name", "mime",   "size",
                                           "local_path", "remote_key", "width",     "height", "created_at",
                                           "updated_at", "deleted_at", "device_id"};

// Depends on Json keeping its keys in the order they were added; sorted keys would put created_at
// first.
std::vector<std::string> columnsOf(const Json& row) {
  std::vector<std::string> names;
  for (const auto& [name, value] : row.items()) names.push_back(name);
  return names;
}

std::vector<std::string> idsOf(const Json& rows) {
  std::vector<std::string> ids;
  for (const Json& row : rows) ids.push_back(row["id"].get<std::string>());
  return ids;
}

// How many images the profile's image store holds, read straight from the key-value file.
int64_t storedImages(const testing::TempProfile& profile) {
  // Opens the file on its own instead of asking the image store, so bytes that no row points to
  // are counted as well.
  store::DatabasePort kv(profile.dir() / "kv.sqlite");
  // The cast lets the name match even where it is stored as a BLOB, which SQLite never holds equal
  // to a TEXT.
  return kv.select("SELECT COUNT(*) AS n FROM kv_values WHERE CAST(db AS TEXT) = 'heye-life-blobs'")[0]["n"];
}

// Encoded at the first call and shared by the tests that need a valid picture but not a particular
// one.
const std::string& smallPhoto() {
  static const std::string photo = makeImage({.width = 120, .height = 90, .format = ".jpg"});
  return photo;
}

TEST(Attachments, StoredFileNameReplacesTheLastExtension) {
  // Only the part from the last dot on is replaced. A dot at the end is an empty extension, and a
  // name that begins with its only dot is all extension, so ".hidden" leaves nothing before
  // ".jpg".
  const std::pair<const char*, const char*> cases[] = {
      {"IMG_0001.HEIC", "IMG_0001.jpg"}, {"scan", "scan.jpg"}, {"a.b.png", "a.b.jpg"},
      {"photo.", "photo.jpg"},           {".hidden", ".jpg"},  {"旅行 照片.PNG", "旅行 照片.jpg"},
      {"already.jpg", "already.jpg"},    {"", ".jpg"},
  };
  for (const auto& [picked, stored] : cases) EXPECT_EQ(storedFileName(picked), stored) << picked;
}

TEST(Attachments, AddImageStoresBytesAndRowAndAnswersThePickedName) {
  testing::TempProfile profile;
  store::setClock([] { return int64_t{1700000000000}; });
  // The bytes are a JPEG under a HEIC name, so adding must not depend on the two agreeing.
  const Json added =
      addImage("entry-1", "IMG_0001.HEIC", makeImage({.width = 4000, .height = 3000, .format = ".jpg"}));

  EXPECT_EQ(columnsOf(added), kColumns);
  const std::string id = added["id"];
  EXPECT_EQ(added["entry_id"], "entry-1");
  EXPECT_EQ(added["file_name"], "IMG_0001.HEIC");
  EXPECT_EQ(added["mime"], "image/jpeg");
  EXPECT_EQ(added["local_path"], "blob://" + id);
  EXPECT_TRUE(added["remote_key"].is_null());
  // The longer edge is brought down to 1600, a factor of 0.4, which turns 3000 into 1200.
  EXPECT_EQ(added["width"], 1600);
  EXPECT_EQ(added["height"], 1200);
  EXPECT_EQ(added["created_at"], 1700000000000);
  EXPECT_EQ(added["updated_at"], 1700000000000);
  EXPECT_TRUE(added["deleted_at"].is_null());
  EXPECT_EQ(added["device_id"], store::getDeviceId());

  const auto bytes = attachmentBlob(id);
  ASSERT_TRUE(bytes);
  // The size is that of the compressed bytes, not of the picked file.
  EXPECT_EQ(added["size"], bytes->size());
  // Decodes what was stored, so the width and height in the row are checked against the real
  // pixels.
  const testing::Decoded stored(*bytes);
  EXPECT_EQ(stored.width, 1600);
  EXPECT_EQ(stored.height, 1200);

  // The row holds the stored name; everything else as answered.
  const Json rows = listAttachments("entry-1");
  ASSERT_EQ(rows.size(), 1u);
  Json expected = added;
  expected["file_name"] = "IMG_0001.jpg";
  EXPECT_EQ(rows[0], expected);
}

TEST(Attachments, ListingsShowLiveRowsOldestFirstAndRemovalKeepsTheRow) {
  testing::TempProfile profile;
  int64_t now = 1000;
  store::setClock([&now] { return now; });
  // Ids by entry in order of insertion: for e1, index 0 was added at 3000, index 1 at 1000 and
  // index 2 at 2000. Oldest first is therefore 1, 2, 0.
  std::map<std::string, std::vector<std::string>> added;
  // Added out of time order, so that the ordering comes from created_at, not from insertion.
  for (const auto& [entry, at] : std::vector<std::pair<std::string, int64_t>>{
           {"e1", 3000}, {"e2", 2000}, {"e1", 1000}, {"e1", 2000}, {"e3", 5000}}) {
    now = at;
    added[entry].push_back(addImage(entry, "p.png", smallPhoto())["id"]);
  }
  // Later than all the additions, so a deletion time cannot be mistaken for a creation time.
  now = 9000;

  EXPECT_EQ(idsOf(listAttachments("e1")),
            (std::vector<std::string>{added["e1"][1], added["e1"][2], added["e1"][0]}));
  EXPECT_TRUE(listAttachments("nobody").empty());

  const std::string removed = added["e1"][2];
  // Must be asked for while the bytes exist, since an id with neither bytes nor an address already
  // handed out gets none.
  const auto urlBefore = attachmentUrl(removed);
  ASSERT_TRUE(urlBefore);
  removeAttachment(removed);
  EXPECT_EQ(idsOf(listAttachments("e1")), (std::vector<std::string>{added["e1"][1], added["e1"][0]}));
  EXPECT_FALSE(attachmentBlob(removed));
  EXPECT_FALSE(attachmentBytesForPath(*urlBefore));
  // The address handed out stays for the launch; the row stays for sync, marked deleted.
  EXPECT_EQ(attachmentUrl(removed), urlBefore);
  const Json row = store::openDatabase()->select(
      "SELECT deleted_at, updated_at, created_at FROM attachments WHERE id = ?", Json::array({removed}));
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0]["deleted_at"], 9000);
  EXPECT_EQ(row[0]["updated_at"], 9000);
  EXPECT_EQ(row[0]["created_at"], 2000);

  // An id given twice makes one group, and an entry without attachments gets no key at all, not an
  // empty list.
  const Json grouped = listAttachmentsFor({"e3", "e1", "nobody", "e1"});
  EXPECT_EQ(grouped.size(), 2u);
  EXPECT_EQ(idsOf(grouped["e1"]), (std::vector<std::string>{added["e1"][1], added["e1"][0]}));
  EXPECT_EQ(idsOf(grouped["e3"]), added["e3"]);
  EXPECT_FALSE(grouped.contains("e2"));
  EXPECT_FALSE(grouped.contains("nobody"));
}

TEST(Attachments, AnEmptyIdListNeedsNoDatabase) {
  testing::TempProfile profile;
  // life.db cannot be opened here: a directory stands where the file would be.
  std::filesystem::create_directory(profile.dir() / "life.db");
  // The empty list has to be answered before the database is opened. The next check shows that the
  // obstacle is real: with one id the same call fails.
  EXPECT_EQ(listAttachmentsFor({}), Json::object());
  EXPECT_ANY_THROW(listAttachmentsFor({"e1"}));
}

TEST(Attachments, DisplayAddressesAppearOnceBytesDoAndServeAnyId) {
  testing::TempProfile profile;
  const std::string bytes = smallPhoto();
  // Holds characters that would otherwise split the path, start a query or a fragment, or look
  // like an escape, and some outside ASCII.
  const std::string odd = "a/b ../照片?#%";
  for (const std::string& id : {std::string("plain-id"), odd}) {
    SCOPED_TRACE(id);
    // A miss must not be remembered, or the call after putImage would still find nothing.
    EXPECT_FALSE(attachmentUrl(id));  // nothing stored yet, and nothing remembered
    putImage(id, bytes);
    const auto url = attachmentUrl(id);
    ASSERT_TRUE(url);
    EXPECT_EQ(*url, attachmentPath(id));
    EXPECT_EQ(attachmentBytesForPath(*url), bytes);
    // The query is cut off before the id is decoded, which is why a question mark inside an id has
    // to travel as %3F.
    EXPECT_EQ(attachmentBytesForPath(*url + "?token=abc"), bytes);
  }
  // Each UTF-8 byte is escaped by itself, so one Chinese character becomes three escapes. The dots
  // stay as they are; with the slash escaped, they cannot act as a step up.
  EXPECT_EQ(attachmentPath(odd), "/media/a%2Fb%20..%2F%E7%85%A7%E7%89%87%3F%23%25");

  // Stored under "a" so that loose matching would show: a path such as "/x/media/a" or
  // "/media/../a" would then find these bytes.
  putImage("a", "A");
  const char* refused[] = {
      "/media/", "/media/a/b",  "/media/a%2",     "/media/%zz", "/medium/a",
      "media/a", "/media/../a", "/media/missing", "/x/media/a", ""};
  for (const char* path : refused) EXPECT_FALSE(attachmentBytesForPath(path)) << path;
  // An escape is decoded even where none was needed: %61 is "a".
  EXPECT_EQ(attachmentBytesForPath("/media/%61"), "A");

  const auto& headers = attachmentResponseHeaders();
  // Tells a browser to keep to the declared type and not to guess one from the bytes.
  EXPECT_NE(std::find(headers.begin(), headers.end(),
                      std::pair<std::string, std::string>("X-Content-Type-Options", "nosniff")),
            headers.end());
}

TEST(Attachments, FailedStepsLeaveWhatTheOrderPromises) {
  testing::TempProfile profile;
  addImage("e1", "first.jpg", smallPhoto());
  ASSERT_EQ(storedImages(profile), 1);

  // Compression fails first: neither bytes nor row.
  EXPECT_THROW(addImage("e1", "notes.txt", "not an image"), Error);
  EXPECT_EQ(storedImages(profile), 1);
  EXPECT_EQ(listAttachments("e1").size(), 1u);

  // The row insert fails after the bytes were stored: the bytes stay, without a row.
  store::openDatabase()->exec("ALTER TABLE attachments RENAME TO attachments_away");
  // With the table renamed, the insert alone fails; compression and the image store work as
  // before.
  EXPECT_THROW(addImage("e1", "second.jpg", smallPhoto()), store::SqlError);
  store::openDatabase()->exec("ALTER TABLE attachments_away RENAME TO attachments");
  // The first photo and the one whose row failed.
  EXPECT_EQ(storedImages(profile), 2);
  EXPECT_EQ(listAttachments("e1").size(), 1u);
}

TEST(Attachments, AnImageStoreThatWillNotOpenFailsTheWholeLaunchAlike) {
  std::string firstError;
  {
    // The inner block bounds the first launch: the profile has to be gone before the next one is
    // made.
    testing::TempProfile profile;
    // kv.sqlite cannot be opened: a directory stands where the file would be.
    std::filesystem::create_directory(profile.dir() / "kv.sqlite");
    try {
      addImage("e1", "a.jpg", smallPhoto());
      FAIL() << "stored an image without a store";
    } catch (const std::exception& e) {
      firstError = e.what();
    }
    EXPECT_TRUE(listAttachments("e1").empty());  // no row without bytes
    // The obstacle goes away, but the launch keeps the failure it met.
    std::filesystem::remove(profile.dir() / "kv.sqlite");
    // attachmentUrl belongs with the others because it has to look for the bytes of an id it has
    // not handed out before.
    for (const auto& op :
         std::vector<std::function<void()>>{[] { putImage("x", "y"); }, [] { getImage("x"); },
                                            [] { deleteImage("x"); }, [] { attachmentUrl("x"); }}) {
      try {
        op();
        ADD_FAILURE() << "an image operation worked after the store failed to open";
      } catch (const std::exception& e) {
        // The same text shows that the first failure is repeated, not that a new attempt failed in
        // its own way.
        EXPECT_EQ(e.what(), firstError);
      }
    }
  }
  // A new launch (profile) opens afresh.
  testing::TempProfile next;
  putImage("x", "y");
  EXPECT_EQ(getImage("x"), "y");
}

TEST(AttachmentCommands, BytesTravelAsBase64) {
  testing::TempProfile profile;
  const auto& table = api::commands();
  // Hands back the whole answer, so that refusals can be examined as well as results.
  const auto call = [&](const std::string& name, const Json& args) { return table.dispatch(name, args); };

  const std::string photo = makeImage({.width = 400, .height = 300, .format = ".png"});
  // 400 by 300 with a longest edge of 200 is halved to 200 by 150.
  const Json compressed = call("compressImage", {{"base64", crypto::base64Encode(photo)}, {"maxEdge", 200}});
  ASSERT_TRUE(compressed["ok"]) << compressed.dump();
  EXPECT_EQ(compressed["result"]["width"], 200);
  EXPECT_EQ(compressed["result"]["height"], 150);
  EXPECT_EQ(compressed["result"]["mime"], "image/jpeg");
  EXPECT_EQ(testing::Decoded(crypto::base64Decode(compressed["result"]["base64"].get<std::string>()).value()).width,
            200);

  const Json added =
      call("addImage", {{"entryId", "e1"}, {"fileName", "a.png"}, {"base64", crypto::base64Encode(photo)}});
  ASSERT_TRUE(added["ok"]) << added.dump();
  const std::string id = added["result"]["id"];
  EXPECT_EQ(added["result"]["file_name"], "a.png");
  EXPECT_EQ(call("listAttachmentsFor", {{"entryIds", {"e1", "e2"}}})["result"]["e1"][0]["id"], id);
  EXPECT_EQ(call("listAttachmentsFor", {{"entryIds", Json::array()}})["result"], Json::object());
  EXPECT_EQ(call("attachmentUrl", {{"id", id}})["result"], attachmentPath(id));

  // Three bytes that are not valid UTF-8, so they could not travel as plain JSON text. The bits of
  // 01 02 FF regroup into the values 0, 16, 11 and 63, which Base64 writes as "AQL/".
  EXPECT_EQ(call("putImage", {{"id", "x"}, {"base64", crypto::base64Encode("\x01\x02\xff")}})["result"],
            nullptr);
  EXPECT_EQ(call("getImage", {{"id", "x"}})["result"], Json({{"base64", "AQL/"}}));
  // The image has no attachment row, so the bytes are found by id alone.
  EXPECT_EQ(call("attachmentBlob", {{"id", "x"}})["result"], Json({{"base64", "AQL/"}}));
  EXPECT_TRUE(call("deleteImage", {{"id", "x"}})["ok"]);
  // An image that is gone is answered with null, not with an error.
  EXPECT_EQ(call("getImage", {{"id", "x"}})["result"], nullptr);
  EXPECT_TRUE(call("removeAttachment", {{"id", id}})["ok"]);
  EXPECT_EQ(call("listAttachments", {{"entryId", "e1"}})["result"], Json::array());

  struct Bad {
    const char* name;
    Json args;
    // Null where only the refusal is checked and not its wording.
    const char* message;
  };
  // The first two fail at different stages: "hello" is valid Base64 but no picture, so the decoder
  // refuses it, while the second is stopped when the argument is read.
  const Bad bad[] = {
      {"addImage",
       {{"entryId", "e1"}, {"fileName", "a.txt"}, {"base64", crypto::base64Encode("hello")}},
       kDecodeFailed},
      {"addImage",
       {{"entryId", "e1"}, {"fileName", "a.png"}, {"base64", "@@not base64@@"}},
       "argument \"base64\" is not valid Base64"},
      {"compressImage", {{"base64", crypto::base64Encode(photo)}, {"maxEdge", 0}}, nullptr},
      {"compressImage", {{"base64", crypto::base64Encode(photo)}, {"quality", 82}}, nullptr},
      {"putImage", {{"id", "x"}}, "missing argument \"base64\""},
  };
  for (const Bad& b : bad) {
    const Json answer = call(b.name, b.args);
    EXPECT_FALSE(answer["ok"]) << b.name << " " << b.args.dump();
    if (b.message) {
      EXPECT_EQ(answer["error"]["message"], b.message);
    }
  }
  // The one attachment was removed before the loop, so any row here would come from a refused
  // addImage.
  EXPECT_EQ(call("listAttachments", {{"entryId", "e1"}})["result"], Json::array());
}

}  // namespace
}  // namespace heye::records
