// Three installations doing random work of every kind and exchanging their batches in random orders, with
// duplicates, one clock five minutes slow: in the end they hold the same rows, and every text written
// anywhere, unless a device replaced it knowingly, is still there (in place, in a conflict copy or in a
// joined diary).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>

#include "core/common/error.h"
#include "core/goals/goals.h"
#include "core/records/attachments.h"
#include "core/records/entries.h"
#include "core/records/links.h"
#include "core/records/tags.h"
#include "core/schedule/series_edit.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/ids.h"
#include "core/store/outbox.h"
#include "core/store/schema.h"
#include "core/sync/changeset.h"
#include "support/devices.h"
#include "support/profile.h"

namespace heye::sync {
namespace {

using testing::SyncDevice;

constexpr int64_t kStart = 1'780'000'000'000;
const std::vector<std::string> kDays = {"2026-05-28", "2026-05-29", "2026-05-30"};
const std::vector<std::string> kTagNames = {"旅行", "家", "工作"};
const std::vector<std::string> kKinds = {"moment", "note", "schedule", "diary"};

class World {
 public:
  explicit World(unsigned seed) : rng_(seed) {
    // Fixed device ids, so that a seed plays out the same way on every run: ties between versions of one
    // stamp are settled by the device id.
    for (int i = 0; i < 3; ++i) {
      devices_.push_back(std::make_unique<SyncDevice>());
      devices_.back()->use();
      store::openDatabase()->run("UPDATE meta SET value = ? WHERE key = 'device_id'",
                                 Json::array({"device-" + std::to_string(i)}));
    }
    store::closeDatabase();
  }

  void run(int steps) {
    for (int step = 0; step < steps; ++step) {
      now_ += pick(0, 2) == 0 ? 0 : pick(1, 4000);  // two steps may fall in the same millisecond
      const int d = pick(0, 2);
      use(d);
      const int what = pick(0, 19);
      if (what < 3)
        send(d);
      else if (what < 6)
        receiveSome(d);
      else
        operate();
    }
    settle();
  }

  // Every device's rows of every synced table (the columns that travel), tombstones included.
  Json state(int d) {
    use(d);
    auto db = store::openDatabase();
    Json all = Json::object();
    for (const auto& table : store::syncedTables()) {
      std::string columns;
      for (const auto& c : db->select("SELECT name FROM pragma_table_info(?)", Json::array({table})))
        if (!store::isDeviceLocalColumn(table, c["name"]))
          columns += (columns.empty() ? "" : ", ") + c["name"].get<std::string>();
      std::string order;
      for (const auto& k : store::keyColumns(table)) order += (order.empty() ? "" : ", ") + k;
      all[table] = db->select("SELECT " + columns + " FROM " + table + " ORDER BY " + order);
    }
    return all;
  }

  void checkLocalIndexes(int d) {
    use(d);
    auto db = store::openDatabase();
    // The full-text index matches its table, and the live count the rows.
    EXPECT_NO_THROW(db->exec("INSERT INTO entries_fts(entries_fts) VALUES ('integrity-check')"));
    EXPECT_EQ(db->select("SELECT CAST(value AS INTEGER) AS n FROM meta WHERE key = ?",
                         Json::array({store::kLiveEntriesKey}))[0]["n"],
              db->select("SELECT count(*) AS n FROM entries WHERE deleted_at IS NULL")[0]["n"]);
    EXPECT_EQ(pendingRows(*db), 0);
  }

  // Texts written and not knowingly replaced by the device that replaced them, missing from `d`'s live
  // entries.
  std::vector<std::string> lostTexts(int d) {
    use(d);
    std::string live;
    for (const auto& row :
         store::openDatabase()->select("SELECT title, content FROM entries WHERE deleted_at IS NULL"))
      live += textOf(row["title"]) + "\n" + textOf(row["content"]) + "\n";
    std::vector<std::string> lost;
    for (const auto& token : written_)
      if (!superseded_.count(token) && live.find(token) == std::string::npos)
        lost.push_back(token + " (" + origin_[token] + ")");
    return lost;
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  template <typename T>
  const T& any(const std::vector<T>& items) {
    return items[static_cast<size_t>(pick(0, static_cast<int>(items.size()) - 1))];
  }

  static std::string textOf(const Json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

  void use(int d) {
    if (current_ != d) devices_[static_cast<size_t>(d)]->use();
    current_ = d;
    // Device 2's clock runs five minutes slow.
    testing::setNow(now_ + (d == 2 ? -5 * 60'000 : d));
  }

  // A mark for one write, remembered with where it was made (for the failure message).
  std::string token(const std::string& what) {
    const std::string t = "«w" + std::to_string(written_.size()) + "»";
    written_.push_back(t);
    origin_[t] = what + " on device " + std::to_string(current_) + " at " + std::to_string(now_ - kStart);
    return t;
  }

  // The texts of a record this device is about to replace: it has them in view.
  void replacing(const Json& row) {
    static const std::regex mark("«w[0-9]+»");
    const std::string text = textOf(row["title"]) + textOf(row["content"]);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), mark); it != std::sregex_iterator(); ++it)
      superseded_.insert(it->str());
  }

  Json liveRows(const std::string& sql) { return store::openDatabase()->select(sql); }

  void operate() {
    const Json entries =
        liveRows("SELECT id, kind, title, content, day_key FROM entries WHERE deleted_at IS NULL");
    const int what = pick(0, 11);
    if (what <= 2 || entries.empty()) {
      const std::string kind = any(kKinds);
      if (kind == "diary") {
        const std::string day = any(kDays);
        const Json diary = records::getDiary(day);
        if (!diary.is_null()) replacing(diary);
        records::saveDiary(day, Json{{"content", "日记 " + token("diary of " + day)}, {"mood", pick(1, 5)}});
      } else {
        records::createEntry(Json{{"kind", kind},
                                  {"title", kind == "note" ? "题 " + token("title of a new note") : ""},
                                  {"content", "内容 " + token("new " + kind)},
                                  {"occurred_at", now_}});
      }
      return;
    }
    const Json& entry = entries[static_cast<size_t>(pick(0, static_cast<int>(entries.size()) - 1))];
    const std::string id = entry["id"];
    switch (what) {
      case 3:
      case 4:
        replacing(entry);
        records::updateEntry(id, Json{{"content", "改 " + token("edit of " + id)}});
        break;
      case 5:
        replacing(entry);
        schedule::deleteEntry(id, schedule::EditScope::One);
        break;
      case 6: {
        const Json gone = liveRows("SELECT id FROM entries WHERE deleted_at IS NOT NULL");
        if (gone.empty()) break;
        try {
          schedule::restoreEntry(any(std::vector<Json>(gone.begin(), gone.end()))["id"]);
        } catch (const Error&) {
          // A diary whose day was written again stays deleted.
        }
        break;
      }
      case 7: {
        std::vector<std::string> names;
        for (const auto& n : kTagNames)
          if (pick(0, 1)) names.push_back(n);
        records::setEntryTags(id, names);
        break;
      }
      case 8: {
        const Json& target = entries[static_cast<size_t>(pick(0, static_cast<int>(entries.size()) - 1))];
        if (textOf(target["title"]).empty()) break;
        records::syncLinks(id, "见 [[" + textOf(target["title"]) + "]]");
        break;
      }
      case 9: {
        const Json goals = liveRows("SELECT id FROM goals WHERE deleted_at IS NULL");
        if (goals.empty() || pick(0, 2) == 0) {
          goals::NewGoal g;
          g.title = "目标 " + std::to_string(written_.size());
          g.targetValue = 10;
          goals::createGoal(g);
        } else {
          goals::checkinGoal(any(std::vector<Json>(goals.begin(), goals.end()))["id"], pick(1, 3),
                             any(kDays));
        }
        break;
      }
      case 10: {
        const Json photos = liveRows("SELECT id FROM attachments WHERE deleted_at IS NULL");
        if (photos.empty() || pick(0, 1)) {
          records::insertAttachment(
              id, records::PreparedImage{store::newId(), "照片.jpg", "image/jpeg", 100, 4, 3});
        } else {
          records::removeAttachment(any(std::vector<Json>(photos.begin(), photos.end()))["id"]);
        }
        break;
      }
      default: {
        const Json copies = listConflicts(*store::openDatabase());
        if (!copies.empty()) dismissConflict(*store::openDatabase(), copies[0]["id"]);
        break;
      }
    }
  }

  void send(int d) {
    auto db = store::openDatabase();
    for (OutgoingBatch b = collectOutgoing(*db, pick(1, 6)); b.rows > 0;
         b = collectOutgoing(*db, pick(1, 6))) {
      batches_.push_back({d, b.json});
      acknowledgeSent(*db, b.upToSeq);
    }
  }

  void deliver(std::vector<std::string> texts) {
    std::shuffle(texts.begin(), texts.end(), rng_);
    for (const auto& text : texts) applyBatch(*store::openDatabase(), text);
  }

  // Some of the others' batches, any of them, in any order, some twice.
  void receiveSome(int d) {
    std::vector<std::string> texts;
    for (const auto& [from, text] : batches_)
      if (from != d && pick(0, 2) > 0) {
        texts.push_back(text);
        if (pick(0, 5) == 0) texts.push_back(text);
      }
    deliver(texts);
  }

  // Everyone sends everything, everyone receives every batch of the others, until nothing is left.
  void settle() {
    for (int round = 0; round < 10; ++round) {
      bool pending = false;
      for (int d = 0; d < 3; ++d) {
        use(d);
        pending = pending || pendingRows(*store::openDatabase()) > 0;
        send(d);
      }
      for (int d = 0; d < 3; ++d) {
        use(d);
        std::vector<std::string> texts;
        for (const auto& [from, text] : batches_)
          if (from != d) texts.push_back(text);
        deliver(texts);
      }
      if (!pending && round > 0) {
        bool quiet = true;
        for (int d = 0; d < 3; ++d) {
          use(d);
          quiet = quiet && pendingRows(*store::openDatabase()) == 0;
        }
        if (quiet) return;
      }
    }
    ADD_FAILURE() << "the devices never settled";
  }

  std::mt19937 rng_;
  std::vector<std::unique_ptr<SyncDevice>> devices_;
  int current_ = -1;
  int64_t now_ = kStart;
  std::vector<std::pair<int, std::string>> batches_;
  std::vector<std::string> written_;
  std::set<std::string> superseded_;
  std::map<std::string, std::string> origin_;
};

class Convergence : public ::testing::TestWithParam<unsigned> {};

TEST_P(Convergence, ThreeDevicesEndAlikeAndLoseNoText) {
  World world(GetParam());
  world.run(160);
  const Json first = world.state(0);
  for (int d = 1; d < 3; ++d) {
    const Json other = world.state(d);
    for (const auto& table : store::syncedTables())
      EXPECT_EQ(first[table], other[table]) << table << " on " << d;
  }
  for (int d = 0; d < 3; ++d) {
    SCOPED_TRACE(d);
    world.checkLocalIndexes(d);
    EXPECT_EQ(world.lostTexts(d), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, Convergence, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

}  // namespace
}  // namespace heye::sync
