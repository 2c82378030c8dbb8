// Merge sync's rows between devices held in this process (each its own profile and life.db): the outbox,
// the hybrid clock, collecting and applying batches, refusing bad ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "core/api/command_table.h"
#include "core/goals/goals.h"
#include "core/records/attachments.h"
#include "core/records/entries.h"
#include "core/records/tags.h"
#include "core/schedule/series_edit.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/device_local.h"
#include "core/store/meta.h"
#include "core/store/outbox.h"
#include "core/store/paths.h"
#include "core/store/schema.h"
#include "core/sync/changeset.h"
#include "core/sync/channels.h"
#include "support/devices.h"
#include "support/profile.h"

namespace heye::sync {
namespace {

using testing::SyncDevice;

constexpr int64_t kMinute = 60'000;
constexpr int64_t kStart = 1'780'000'000'000;  // a fixed day in 2026

// Creates a moment on the device in use and returns its id. Its stamps follow the clock set by the
// last setNow.
std::string momentId(const std::string& content) {
  return records::createEntry(Json{{"kind", "moment"}, {"content", content}})["id"];
}

TEST(Outbox, HoldsEachWrittenRowOnceUntilSent) {
  SyncDevice a;
  // Makes this device's profile the one that later store and records calls reach, so the database
  // is opened after it.
  a.use();
  testing::setNow(kStart);
  auto db = store::openDatabase();
  EXPECT_EQ(pendingRows(*db), 0);

  const std::string id = momentId("一");
  records::updateEntry(id, Json{{"content", "二"}});
  records::setEntryTags(id, {"旅行"});
  // The entry once, the tag, and the pair that links them (a composite key).
  EXPECT_EQ(pendingRows(*db), 3);

  // Collecting clears nothing. Rows leave the outbox only when acknowledgeSent is given the
  // batch's upToSeq.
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
  // The rewrite took a sequence number above first.upToSeq, so the tag and the pair are cleared
  // and the entry stays.
  acknowledgeSent(*db, first.upToSeq);
  EXPECT_EQ(pendingRows(*db), 1);
  const OutgoingBatch second = collectOutgoing(*db);
  EXPECT_EQ(Json::parse(second.json)["rows"][0]["r"]["content"], "三");
  acknowledgeSent(*db, second.upToSeq);
  EXPECT_EQ(pendingRows(*db), 0);
  // An empty outbox gives a batch of zero rows, which is what the sending loops below stop on.
  EXPECT_EQ(collectOutgoing(*db).rows, 0);
}

TEST(Outbox, ARowWrittenAgainAfterItLeftIsStampedLaterUnderAStillClock) {
  SyncDevice a;
  a.use();
  testing::setNow(kStart);
  auto db = store::openDatabase();
  const std::string id = momentId("一");
  // Until it is collected only the newest version can leave: the stamp may stay.
  records::updateEntry(id, Json{{"content", "二"}});
  EXPECT_EQ(records::getEntry(id)["updated_at"], kStart);
  // The batch itself is not needed: collecting is enough, without any acknowledgement. From here
  // on the second version may be on another device with the stamp kStart, and a third version with
  // an equal stamp could not count as later there.
  collectOutgoing(*db);
  records::updateEntry(id, Json{{"content", "三"}});
  // The clock still reads kStart, so the stamp moves one millisecond past the previous one.
  EXPECT_EQ(records::getEntry(id)["updated_at"], kStart + 1);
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
    // Five rows with a limit of two come as 2, 2 and 1, and then an empty batch ends the loop.
    const OutgoingBatch batch = collectOutgoing(*db, 2);
    if (batch.rows == 0) break;
    EXPECT_LE(batch.rows, 2);
    const Json parsed = Json::parse(batch.json);
    for (const auto& row : parsed["rows"]) sent.push_back(row["r"]["id"]);
    // Without this the next call would collect the same two rows again and the loop would never
    // end.
    acknowledgeSent(*db, batch.upToSeq);
  }
  EXPECT_EQ(sent, ids);
}

TEST(Apply, BringsRowsOverOnceAndSendsNothingBack) {
  SyncDevice a, b;
  // Asking for the id also leaves A as the device in use. The moment below is written on A, as the
  // check of its device_id on B confirms.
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
  // Applied rows must not enter B's own outbox, or two devices would keep handing the same rows
  // back and forth.
  EXPECT_EQ(pendingRows(*db), 0);
  // The full-text index and the live count follow applied rows.
  EXPECT_EQ(db->select("SELECT count(*) AS n FROM entries_fts WHERE entries_fts MATCH ?",
                       Json::array({"\"A\""}))[0]["n"],
            1);
  EXPECT_EQ(records::countEntries(), 1);

  // The same batch can arrive twice, for instance when an acknowledgement is lost. Rows that are
  // already there in the same version are counted as skipped and nothing is written.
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
  // Set before the batch is applied, so B meets a stamp five minutes ahead of its own clock.
  testing::setNow(kStart - 5 * kMinute);
  applyBatch(*store::openDatabase(), toB);
  records::updateEntry(id, Json{{"content", "B 后来改的"}});
  const Json edited = records::getEntry(id);
  // Applying A's row moved B's hybrid clock up to kStart, so the edit is stamped above that
  // although B's wall clock reads earlier. With the plain wall time, A would take B's newer text
  // for the older version.
  EXPECT_GT(edited["updated_at"].get<int64_t>(), kStart);
  // Wall time stays wall time.
  const std::string other = momentId("B 新写的");
  EXPECT_EQ(records::getEntry(other)["created_at"], kStart - 5 * kMinute);
  // The two fields part here: created_at shows the time the user saw, while updated_at, which
  // decides merges, comes from the hybrid clock.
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
  // A complete row that would be applied by itself, so each refusal below is caused by its
  // partner.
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
  // The good row comes first, so an apply that stopped at the bad one without rolling back would
  // leave e-good in the table.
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
  // The cases go from the envelope to the rows. meta counts as an unknown table because it is not
  // one of the tables that travel.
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

  // A newer format is told apart from a broken batch: its own kind and message ask the user to
  // update the app, where the cases above report a server error.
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

// Everything `d` has not sent yet, as batches, acknowledged.
std::vector<std::string> sendAll(SyncDevice& d) {
  d.use();
  auto db = store::openDatabase();
  std::vector<std::string> out;
  for (OutgoingBatch b = collectOutgoing(*db); b.rows > 0; b = collectOutgoing(*db)) {
    out.push_back(b.json);
    // Acknowledged before anyone has received it, so the returned batches are all that is left of
    // these changes for the other devices; a caller that drops them loses them.
    acknowledgeSent(*db, b.upToSeq);
  }
  return out;
}

ApplyResult receive(SyncDevice& d, const std::vector<std::string>& batches) {
  // Leaves `d` as the device in use, and several tests read its records directly after the call.
  d.use();
  ApplyResult total;
  for (const auto& b : batches) {
    const ApplyResult r = applyBatch(*store::openDatabase(), b);
    total.applied += r.applied;
    total.skipped += r.skipped;
    total.conflicts += r.conflicts;
  }
  return total;
}

// Rounds of everyone sending and everyone receiving the others' batches until nothing is pending.
void settle(std::vector<SyncDevice*> devices) {
  for (int round = 0; round < 8; ++round) {
    // All devices send before any of them receives, so edits made apart really do cross. Changes
    // that a merge itself produces, such as a conflict copy, go out in the next round.
    std::vector<std::vector<std::string>> sent;
    bool any = false;
    for (auto* d : devices) {
      sent.push_back(sendAll(*d));
      any = any || !sent.back().empty();
    }
    // Settled means that a whole round passed in which no device had anything to send.
    if (!any) return;
    for (size_t i = 0; i < devices.size(); ++i)
      for (size_t j = 0; j < devices.size(); ++j)
        if (i != j) receive(*devices[i], sent[j]);
  }
  // The limit turns devices that keep answering each other into a failure instead of an endless
  // loop. FAIL leaves only this function; the calling test goes on.
  FAIL() << "devices still had changes to send after eight rounds";
}

Json liveEntries(SyncDevice& d) {
  d.use();
  // The stamp and the writing device are selected too, so equal results on two devices mean the
  // same version of each row and not just the same text. The order by id makes them comparable.
  return store::openDatabase()->select(
      "SELECT id, kind, title, content, day_key, conflict_of, updated_at, device_id FROM entries "
      "WHERE deleted_at IS NULL ORDER BY id");
}

TEST(Outbox, AnOlderDatabaseStartsEmptyAndSendsEverythingThroughCollectAll) {
  SyncDevice a, b;
  a.use();
  testing::setNow(kStart);
  const std::string id = momentId("早就写了");
  records::setEntryTags(id, {"旧"});
  // As a database made before merge sync: no outbox, clock or triggers of its own.
  {
    auto db = store::openDatabase();
    // A bare underscore in LIKE matches any character. Escaped with ! it stands for itself, so
    // only triggers whose names begin with sync_ are dropped.
    for (const auto& t : db->select(
             "SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'sync!_%' ESCAPE '!'"))
      db->exec("DROP TRIGGER \"" + t["name"].get<std::string>() + "\"");
    db->exec(
        "DROP TABLE sync_outbox; DROP TABLE sync_clock; DROP TABLE sync_received; DROP TABLE sync_merged;");
  }
  // Taken up again as at a new launch, after which the dropped tables must be back, or counting
  // the pending rows would fail.
  a.use();
  auto db = store::openDatabase();
  // Rows from before the outbox existed are not queued afterwards. Sending them is the job of
  // collectAll.
  EXPECT_EQ(pendingRows(*db), 0);
  // Its rows count as seen: a clock set back still stamps a new change later.
  testing::setNow(kStart - 60'000);
  records::updateEntry(id, Json{{"content", "后来改的"}});
  EXPECT_GE(records::getEntry(id)["updated_at"].get<int64_t>(), kStart);

  std::vector<std::string> everything;
  int64_t upTo = -1;
  collectAll(
      *db,
      [&](OutgoingBatch batch) {
        everything.push_back(batch.json);
        // Each batch overwrites the value, so the last one's is used for the single
        // acknowledgement below.
        upTo = batch.upToSeq;
      },
      2);
  EXPECT_EQ(everything.size(), 2u);  // the entry, the tag and their pair, two rows a batch
  EXPECT_EQ(pendingRows(*db), 1);    // collectAll leaves the outbox alone
  // The edit was made before collectAll ran and is contained in its batches, so acknowledging them
  // clears it.
  acknowledgeSent(*db, upTo);
  EXPECT_EQ(pendingRows(*db), 0);

  receive(b, everything);
  EXPECT_EQ(records::getEntry(id)["content"], "后来改的");
  EXPECT_EQ(records::listEntryTags(id)[0]["name"], "旧");
}

TEST(Outbox, CollectAllHandsOnEveryRowOnceWhileRowsAreWrittenBetweenBatches) {
  SyncDevice a, b;
  a.use();
  testing::setNow(kStart);
  std::vector<std::string> ids;
  for (int i = 0; i < 7; ++i) ids.push_back(momentId("第 " + std::to_string(i) + " 条"));
  records::setEntryTags(ids[0], {"甲", "乙"});
  records::setEntryTags(ids[6], {"乙"});
  auto db = store::openDatabase();
  // The rows present before the first batch: seven entries, two tags and three entry-tag pairs.
  // Each must be handed on exactly once, whatever is written meanwhile.
  std::set<std::string> rowsThere;
  for (const auto& table : store::syncedTables())
    for (const auto& row : db->select("SELECT * FROM \"" + table + "\""))
      rowsThere.insert(table + " " + store::outboxKey(table, row));

  // Batches of three cut tables (entries, tags, pairs keyed by two columns) across pages; the writes a
  // user makes meanwhile land before, inside and after the page being read.
  std::multiset<std::string> collected;
  std::vector<std::string> batches;
  int64_t upTo = -1;
  int n = 0;
  collectAll(
      *db,
      [&](OutgoingBatch batch) {
        EXPECT_LE(batch.rows, 3);
        const Json parsed = Json::parse(batch.json);
        EXPECT_EQ(static_cast<int64_t>(parsed["rows"].size()), batch.rows);
        for (const auto& item : parsed["rows"])
          collected.insert(item["t"].get<std::string>() + " " + store::outboxKey(item["t"], item["r"]));
        batches.push_back(batch.json);
        upTo = batch.upToSeq;
        // Each callback moves the clock on by a minute, so the writes made in it are later than
        // the versions already collected.
        testing::setNow(kStart + ++n * kMinute);
        // The first callback edits ids[1], the second ids[2] and so on, whether or not the reading
        // has passed that row.
        records::updateEntry(ids[static_cast<size_t>(n) % ids.size()], Json{{"content", "中途改的"}});
        momentId("中途新写的 " + std::to_string(n));
      },
      3);
  // The multiset keeps repeats and the set does not, so equal sizes mean that no row was handed on
  // twice, new ones included.
  EXPECT_EQ(std::set<std::string>(collected.begin(), collected.end()).size(), collected.size());
  // Only the rows that were there at the start are required. A moment written meanwhile may or may
  // not be in these batches.
  for (const auto& row : rowsThere) EXPECT_EQ(collected.count(row), 1u) << row;

  // What was written meanwhile is still pending, so the device that took these batches gets it next.
  acknowledgeSent(*db, upTo);
  const OutgoingBatch rest = collectOutgoing(*db);
  // Each callback edited one entry and created another, which makes two rows a call. All of them
  // are still pending, so acknowledging the last batch must not reach past the first of these
  // writes, even where a batch already held the newer version.
  EXPECT_EQ(rest.rows, 2 * n);
  batches.push_back(rest.json);
  // Reads whichever device is in use at the call: A just below, and B after receive has switched
  // to it.
  const auto contents = [] {
    return store::openDatabase()->select("SELECT id, content, updated_at FROM entries ORDER BY id");
  };
  const Json here = contents();
  receive(b, batches);
  EXPECT_EQ(contents(), here);
}

TEST(Outbox, ALoadedImageBringsNoSyncStateAndKeepsThisDevice) {
  SyncDevice a, b;
  const std::string aDevice = a.deviceId();
  b.use();
  testing::setNow(kStart);
  const std::string id = momentId("B 的快照里");
  const std::string image = store::openDatabase()->exportBinary();
  // B has a row waiting at this moment, so the image contains a filled outbox. That is what gives
  // the zero found on A further down its meaning.
  ASSERT_EQ(pendingRows(*store::openDatabase()), 1);

  a.use();
  store::loadBinaryKeepingDeviceLocal(*store::openDatabase(), image);
  a.use();  // the next launch
  auto db = store::openDatabase();
  EXPECT_EQ(db->deviceId(), aDevice);
  EXPECT_EQ(pendingRows(*db), 0);
  testing::setNow(kStart + 1000);
  records::updateEntry(id, Json{{"content", "A 改的"}});
  // The entry came from B's image, but an edit made here has to carry A's id.
  EXPECT_EQ(records::getEntry(id)["device_id"], aDevice);
  EXPECT_EQ(pendingRows(*db), 1);
}

TEST(Merge, ConcurrentEditsOfANoteKeepTheLoserAsAConflictCopy) {
  SyncDevice a, b;
  a.use();
  testing::setNow(kStart);
  const std::string id =
      records::createEntry(Json{{"kind", "note"}, {"title", "读书"}, {"content", "原文"}})["id"];
  // Both devices now hold the same version, so the two edits that follow start from one base and
  // neither has seen the other.
  settle({&a, &b});

  a.use();
  testing::setNow(kStart + 1000);
  records::updateEntry(id, Json{{"content", "A 改的"}});
  b.use();
  // One second after A's edit, which makes B's the winner and A's text the one that goes into a
  // copy.
  testing::setNow(kStart + 2000);
  records::updateEntry(id, Json{{"content", "B 改的"}});
  settle({&a, &b});

  const Json onA = liveEntries(a);
  // Both devices see the conflict, and they have to arrive at the same copy with the same id. A
  // copy made separately on each would leave more than the two rows expected next.
  EXPECT_EQ(onA, liveEntries(b));
  ASSERT_EQ(onA.size(), 2u);
  a.use();
  EXPECT_EQ(records::getEntry(id)["content"], "B 改的");
  const Json conflicts = listConflicts(*store::openDatabase());
  ASSERT_EQ(conflicts.size(), 1u);
  EXPECT_EQ(conflicts[0]["conflictOf"], id);
  EXPECT_EQ(conflicts[0]["title"], "读书");
  const std::string copy = conflicts[0]["id"];
  EXPECT_EQ(records::getEntry(copy)["content"], "A 改的");
  EXPECT_EQ(records::getEntry(copy)["conflictOf"], id);

  // Kept as an ordinary record on one device (through the bridge, as the page asks), and so on the other.
  b.use();
  testing::setNow(kStart + 3000);
  const api::CommandTable& bridge = api::commands();
  EXPECT_EQ(bridge.dispatch("listConflicts", Json::object())["result"]["items"], conflicts);
  // Dismissing is itself a change to the row: it clears conflictOf on B and reaches A in the
  // settle below, with the copy's text left as it was.
  EXPECT_EQ(bridge.dispatch("dismissConflict", Json{{"id", copy}})["result"], Json({{"ok", true}}));
  settle({&a, &b});
  a.use();
  EXPECT_EQ(bridge.dispatch("listConflicts", Json::object())["result"]["items"], Json::array());
  EXPECT_EQ(records::getEntry(copy)["content"], "A 改的");
  EXPECT_TRUE(records::getEntry(copy)["conflictOf"].is_null());
}

TEST(Merge, AnEditMadeAfterSeeingTheOtherMakesNoCopy) {
  SyncDevice a, b;
  a.use();
  testing::setNow(kStart);
  const std::string id = momentId("A 写的");
  settle({&a, &b});
  for (int i = 0; i < 3; ++i) {
    // B edits first, then A, then B again. The settle at the end of each turn means the editor has
    // always seen the previous text, so no edit is concurrent.
    SyncDevice& editor = i % 2 ? a : b;
    editor.use();
    testing::setNow(kStart + (i + 1) * 1000);
    records::updateEntry(id, Json{{"content", "第 " + std::to_string(i) + " 次"}});
    settle({&a, &b});
  }
  EXPECT_EQ(liveEntries(a), liveEntries(b));
  EXPECT_EQ(liveEntries(a).size(), 1u);
  a.use();
  EXPECT_EQ(records::getEntry(id)["content"], "第 2 次");
}

TEST(Merge, AnEditThatLosesToADeletionSurvivesAsACopy) {
  SyncDevice a, b;
  a.use();
  testing::setNow(kStart);
  const std::string id = momentId("原来的");
  settle({&a, &b});
  b.use();
  testing::setNow(kStart + 1000);
  records::updateEntry(id, Json{{"content", "B 补了一句"}});
  a.use();
  // The deletion is later than B's edit and wins, so the original stays deleted on both devices.
  // The unseen sentence lives on in a new entry that points back to it.
  testing::setNow(kStart + 2000);
  schedule::deleteEntry(id, schedule::EditScope::One);
  settle({&a, &b});

  const Json live = liveEntries(a);
  EXPECT_EQ(live, liveEntries(b));
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0]["content"], "B 补了一句");
  EXPECT_EQ(live[0]["conflict_of"], id);
}

TEST(Merge, TwoDiariesOfOneDayBecomeOneWithBothTexts) {
  // C writes nothing. It receives both diaries and has to reach the same merged entry as the two
  // devices that wrote them.
  SyncDevice a, b, c;
  const std::string day = "2026-05-29";
  a.use();
  testing::setNow(kStart);
  records::saveDiary(day, Json{{"content", "A 的日记"}, {"mood", 4}});
  b.use();
  testing::setNow(kStart + 500);
  const std::string onB = records::saveDiary(day, Json{{"content", "B 的日记"}})["id"];
  records::insertAttachment(onB, records::PreparedImage{"p-b", "海.jpg", "image/jpeg", 10, 4, 3});
  records::setEntryTags(onB, {"心情"});
  settle({&a, &b, &c});

  const Json live = liveEntries(a);
  // Since stamps and ids are compared as well, each device must choose the same diary to keep and
  // build the same text.
  EXPECT_EQ(live, liveEntries(b));
  EXPECT_EQ(live, liveEntries(c));
  ASSERT_EQ(live.size(), 1u);
  const std::string text = live[0]["content"];
  EXPECT_NE(text.find("A 的日记"), std::string::npos) << text;
  EXPECT_NE(text.find("B 的日记"), std::string::npos) << text;
  EXPECT_NE(text.find(kMergedDiaryLine), std::string::npos) << text;
  // What hung on the retired diary (its photo, its tag) hangs on the kept one.
  for (SyncDevice* d : {&a, &b, &c}) {
    d->use();
    // Looked up through the surviving entry, so the test does not fix in advance which of the two
    // diaries is kept.
    const Json photos = records::listAttachments(live[0]["id"]);
    ASSERT_EQ(photos.size(), 1u);
    EXPECT_EQ(photos[0]["id"], "p-b");
    ASSERT_EQ(records::listEntryTags(live[0]["id"]).size(), 1u);
    EXPECT_EQ(records::listEntryTags(live[0]["id"])[0]["name"], "心情");
  }
  a.use();
  // The retired diary must have left the live count too.
  EXPECT_EQ(records::countEntries(), 1);
  // The day takes new writes as usual afterwards.
  testing::setNow(kStart + 5000);
  // Replaces the merged text on the one remaining diary. A second diary for the day would bring
  // the merge back.
  records::saveDiary(day, Json{{"content", "合好了"}});
  settle({&a, &b, &c});
  c.use();
  EXPECT_EQ(records::getDiary(day)["content"], "合好了");
}

TEST(Merge, TagsOfOneNameBecomeOneAndKeepTheirEntries) {
  SyncDevice a, b;
  a.use();
  testing::setNow(kStart);
  const std::string onA = momentId("A 的");
  records::setEntryTags(onA, {"旅行"});
  b.use();
  testing::setNow(kStart + 700);
  const std::string onB = momentId("B 的");
  // B creates its own 旅行 without knowing of A's, so two tags of one name meet when the devices
  // settle.
  records::setEntryTags(onB, {"旅行", "家"});
  settle({&a, &b});

  for (SyncDevice* d : {&a, &b}) {
    d->use();
    const Json tags =
        store::openDatabase()->select("SELECT id FROM tags WHERE name = '旅行' AND deleted_at IS NULL");
    // Only one tag of the name stays live, and it has to be a single one on each device.
    ASSERT_EQ(tags.size(), 1u);
    for (const auto& entry : {onA, onB}) {
      std::vector<std::string> named;
      for (const auto& tag : records::listEntryTags(entry))
        if (tag["name"] == "旅行") named.push_back(tag["id"]);
      // Each entry lists the name once and under the surviving id, so a link to the retired tag
      // was moved over and not lost or doubled.
      EXPECT_EQ(named, std::vector<std::string>{tags[0]["id"]}) << entry;
    }
  }
}

TEST(Merge, CheckInsOfOneDayBecomeOneAndTheGoalCountsIt) {
  SyncDevice a, b;
  a.use();
  testing::setNow(kStart);
  goals::NewGoal run;
  run.title = "跑步";
  run.targetValue = 30;
  const std::string goal = goals::createGoal(run)["id"];
  // Shared before the devices part. It shows below that a merge on the 28th leaves the other day's
  // check-in in the sum.
  goals::checkinGoal(goal, 1, "2026-05-27");
  settle({&a, &b});
  a.use();
  testing::setNow(kStart + 1000);
  goals::checkinGoal(goal, 2, "2026-05-28");
  b.use();
  testing::setNow(kStart + 2000);
  goals::checkinGoal(goal, 5, "2026-05-28");
  settle({&a, &b});

  for (SyncDevice* d : {&a, &b}) {
    d->use();
    const Json day = store::openDatabase()->select(
        "SELECT value FROM goal_checkins WHERE goal_id = ? AND date = '2026-05-28' AND deleted_at IS NULL",
        Json::array({goal}));
    ASSERT_EQ(day.size(), 1u);
    EXPECT_EQ(day[0]["value"], 5.0);  // the later check-in of the day
    // The goal's value is 1 from the 27th plus 5 from the 28th. Had the losing check-in still been
    // counted, it would be 8.
    EXPECT_EQ(goals::getGoal(goal)["current_value"], 6.0);
  }
}

TEST(Merge, PhotoPathsStayOnTheirMachineAndUploadKeysTravel) {
  SyncDevice a, b;
  a.use();
  testing::setNow(kStart);
  const std::string entry = momentId("有照片");
  const Json photo =
      records::insertAttachment(entry, records::PreparedImage{"p-1", "雪.jpg", "image/jpeg", 10, 4, 3});
  store::openDatabase()->run(
      "UPDATE attachments SET remote_key = 'attachments/p-1.hye1', updated_at = ? WHERE id = 'p-1'",
      Json::array({kStart + 10}));
  settle({&a, &b});
  b.use();
  Json there =
      store::openDatabase()->select("SELECT local_path, remote_key FROM attachments WHERE id = 'p-1'");
  // The path names a place on A only, so it is left out of what B receives, while the upload key
  // is needed on each device.
  EXPECT_TRUE(there[0]["local_path"].is_null());
  EXPECT_EQ(there[0]["remote_key"], "attachments/p-1.hye1");
  testing::setNow(kStart + 1000);
  // Removed on B, whose row has no local path. When the deletion arrives on A, that missing value
  // must not wipe the path A holds.
  records::removeAttachment("p-1");
  settle({&a, &b});
  a.use();
  Json here =
      store::openDatabase()->select("SELECT local_path, deleted_at FROM attachments WHERE id = 'p-1'");
  EXPECT_EQ(here[0]["local_path"], "blob://p-1");
  EXPECT_FALSE(here[0]["deleted_at"].is_null());
}

}  // namespace
}  // namespace heye::sync
