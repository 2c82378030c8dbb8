// Merge sync's rows between devices held in this process (each its own profile and life.db): the outbox,
// the hybrid clock, collecting and applying batches, refusing bad ones.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/records/entries.h"
#include "core/records/tags.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/meta.h"
#include "core/store/paths.h"
#include "core/sync/changeset.h"
#include "core/sync/channels.h"
#include "support/devices.h"
#include "support/profile.h"

namespace heye::sync {
namespace {

using testing::SyncDevice;

constexpr int64_t kMinute = 60'000;
constexpr int64_t kStart = 1'780'000'000'000;  // a fixed day in 2026

std::string momentId(const std::string& content) {
  return records::createEntry(Json{{"kind", "moment"}, {"content", content}})["id"];
}

TEST(Outbox, HoldsEachWrittenRowOnceUntilSent) {
  SyncDevice a;
  a.use();
  testing::setNow(kStart);
  auto db = store::openDatabase();
  EXPECT_EQ(pendingRows(*db), 0);

  const std::string id = momentId("一");
  records::updateEntry(id, Json{{"content", "二"}});
  records::setEntryTags(id, {"旅行"});
  // The entry once, the tag, and the pair that links them (a composite key).
  EXPECT_EQ(pendingRows(*db), 3);

  const OutgoingBatch first = collectOutgoing(*db);
  EXPECT_EQ(first.rows, 3);
  const Json batch = Json::parse(first.json);
  EXPECT_EQ(batch["v"], kChangeFormat);
  EXPECT_EQ(batch["device"], db->deviceId());
  EXPECT_EQ(batch["rows"][0]["t"], "entries");
  EXPECT_EQ(batch["rows"][0]["r"]["content"], "二");

  // Written again between collecting and acknowledging: it stays pending.
  testing::setNow(kStart + 1000);
  records::updateEntry(id, Json{{"content", "三"}});
  acknowledgeSent(*db, first.upToSeq);
  EXPECT_EQ(pendingRows(*db), 1);
  const OutgoingBatch second = collectOutgoing(*db);
  EXPECT_EQ(Json::parse(second.json)["rows"][0]["r"]["content"], "三");
  acknowledgeSent(*db, second.upToSeq);
  EXPECT_EQ(pendingRows(*db), 0);
  EXPECT_EQ(collectOutgoing(*db).rows, 0);
}

TEST(Outbox, BatchesAreCutAtMaxRowsOldestFirst) {
  SyncDevice a;
  a.use();
  testing::setNow(kStart);
  auto db = store::openDatabase();
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(momentId("m" + std::to_string(i)));
  std::vector<std::string> sent;
  while (true) {
    const OutgoingBatch batch = collectOutgoing(*db, 2);
    if (batch.rows == 0) break;
    EXPECT_LE(batch.rows, 2);
    const Json parsed = Json::parse(batch.json);
    for (const auto& row : parsed["rows"]) sent.push_back(row["r"]["id"]);
    acknowledgeSent(*db, batch.upToSeq);
  }
  EXPECT_EQ(sent, ids);
}

TEST(Apply, BringsRowsOverOnceAndSendsNothingBack) {
  SyncDevice a, b;
  const std::string aDevice = a.deviceId();
  testing::setNow(kStart);
  const std::string id = momentId("在 A 写的");
  records::setEntryTags(id, {"家"});
  const OutgoingBatch batch = collectOutgoing(*store::openDatabase());

  b.use();
  auto db = store::openDatabase();
  const ApplyResult first = applyBatch(*db, batch.json);
  EXPECT_EQ(first.applied, 3);
  EXPECT_EQ(records::getEntry(id)["content"], "在 A 写的");
  EXPECT_EQ(records::getEntry(id)["device_id"], aDevice);
  EXPECT_EQ(pendingRows(*db), 0);
  // The full-text index and the live count follow applied rows.
  EXPECT_EQ(db->select("SELECT count(*) AS n FROM entries_fts WHERE entries_fts MATCH ?",
                       Json::array({"\"A\""}))[0]["n"],
            1);
  EXPECT_EQ(records::countEntries(), 1);

  const ApplyResult again = applyBatch(*db, batch.json);
  EXPECT_EQ(again.applied, 0);
  EXPECT_EQ(again.skipped, 3);
}

TEST(Apply, LaterEditWinsEvenFromASlowClock) {
  SyncDevice a, b;
  a.use();
  testing::setNow(kStart);
  const std::string id = momentId("A 的第一版");
  const std::string toB = collectOutgoing(*store::openDatabase()).json;

  // B's clock is five minutes behind A's, yet B edits after it has seen A's version.
  b.use();
  testing::setNow(kStart - 5 * kMinute);
  applyBatch(*store::openDatabase(), toB);
  records::updateEntry(id, Json{{"content", "B 后来改的"}});
  const Json edited = records::getEntry(id);
  EXPECT_GT(edited["updated_at"].get<int64_t>(), kStart);
  // Wall time stays wall time.
  const std::string other = momentId("B 新写的");
  EXPECT_EQ(records::getEntry(other)["created_at"], kStart - 5 * kMinute);
  EXPECT_GT(records::getEntry(other)["updated_at"].get<int64_t>(), kStart);
  const std::string toA = collectOutgoing(*store::openDatabase()).json;

  a.use();
  applyBatch(*store::openDatabase(), toA);
  EXPECT_EQ(records::getEntry(id)["content"], "B 后来改的");
}

TEST(Apply, RefusesBatchesItCannotReadAndAppliesNothing) {
  SyncDevice a;
  a.use();
  testing::setNow(kStart);
  auto db = store::openDatabase();
  const Json good = {{"t", "entries"},
                     {"r",
                      {{"id", "e-good"},
                       {"kind", "moment"},
                       {"content", "好"},
                       {"occurred_at", kStart},
                       {"day_key", "2026-05-29"},
                       {"created_at", kStart},
                       {"updated_at", kStart},
                       {"device_id", "other"}}}};
  const auto withRow = [&](const Json& bad) {
    return Json{{"v", 1}, {"device", "other"}, {"rows", Json::array({good, bad})}}.dump();
  };
  Json badKind = good;
  badKind["r"]["id"] = "e-bad";
  badKind["r"]["kind"] = "poem";  // fails the table's CHECK
  Json noKey = good;
  noKey["r"].erase("id");
  Json nested = good;
  nested["r"]["title"] = Json::object();
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"not JSON", "{\"v\":1,"},
      {"no format number", R"({"device":"x","rows":[]})"},
      {"no device", R"({"v":1,"rows":[]})"},
      {"rows not a list", R"({"v":1,"device":"x","rows":{}})"},
      {"unknown table", withRow(Json{{"t", "meta"}, {"r", {{"key", "theme"}}}})},
      {"row without its key", withRow(noKey)},
      {"value that is not plain", withRow(nested)},
      {"row the table refuses", withRow(badKind)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      applyBatch(*db, c.text);
      ADD_FAILURE() << "applied";
    } catch (const SyncError& e) {
      EXPECT_EQ(e.kind(), "server");
    }
    EXPECT_TRUE(db->select("SELECT 1 FROM entries").empty());
  }

  try {
    applyBatch(*db,
               Json{{"v", kChangeFormat + 1}, {"device", "other"}, {"rows", Json::array({good})}}.dump());
    ADD_FAILURE() << "applied a newer format";
  } catch (const SyncError& e) {
    EXPECT_EQ(e.kind(), "newer");
    EXPECT_EQ(e.friendly(), "请更新禾页");
  }
  EXPECT_TRUE(db->select("SELECT 1 FROM entries").empty());
  // The triggers are back at work after a refused batch.
  momentId("之后");
  EXPECT_EQ(pendingRows(*db), 1);
}

}  // namespace
}  // namespace heye::sync
