#include "core/sync/changeset.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "core/common/json_parse.h"
#include "core/crypto/crypto.h"
#include "core/store/clock.h"
#include "core/store/meta.h"
#include "core/store/outbox.h"
#include "core/store/schema.h"
#include "core/sync/channels.h"

namespace heye::sync {
namespace {

using store::DatabasePort;

[[noreturn]] void notTheFormat(const std::string& why) {
  throw SyncError("server", "变更批次格式不对：" + why);
}

std::string quoted(const std::string& name) {
  return "\"" + name + "\"";  // names come from the layout, never from a batch
}

std::string deviceOf(DatabasePort& db) {
  return db.deviceId().empty() ? store::deviceIdOf(db) : db.deviceId();
}

bool isSyncedTable(const std::string& table) {
  const auto& tables = store::syncedTables();
  return std::find(tables.begin(), tables.end(), table) != tables.end();
}

// The columns of a synced table that travel, in the layout's order.
class Layout {
 public:
  explicit Layout(DatabasePort& db) : db_(db) {}

  const std::vector<std::string>& columns(const std::string& table) {
    auto it = columns_.find(table);
    if (it != columns_.end()) return it->second;
    std::vector<std::string> names;
    for (const auto& c : db_.select("SELECT name FROM pragma_table_info(?)", Json::array({table}))) {
      const std::string name = c["name"];
      if (!store::isDeviceLocalColumn(table, name)) names.push_back(name);
    }
    return columns_.emplace(table, std::move(names)).first->second;
  }

 private:
  DatabasePort& db_;
  std::map<std::string, std::vector<std::string>> columns_;
};

std::string keyCondition(const std::string& table, const std::string& prefix = "") {
  std::string where;
  for (const auto& c : store::keyColumns(table))
    where += (where.empty() ? "" : " AND ") + prefix + c + " = ?";
  return where;
}

Json keyParams(const std::string& table, const Json& row) {
  Json params = Json::array();
  for (const auto& c : store::keyColumns(table)) params.push_back(row.at(c));
  return params;
}

int64_t updatedAt(const Json& row) {
  const auto it = row.find("updated_at");
  return it != row.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

std::string deviceText(const Json& row) {
  const auto it = row.find("device_id");
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The row's travelling columns in layout order, as one text: the last word between two rows of one version.
std::string rowText(const Json& row, const std::vector<std::string>& columns) {
  Json values = Json::array();
  for (const auto& c : columns) {
    const auto it = row.find(c);
    values.push_back(it == row.end() ? Json(nullptr) : *it);
  }
  return values.dump();
}

// Negative when a is older than b, 0 for the same row.
int compareVersions(const Json& a, const Json& b, const std::vector<std::string>& columns) {
  const int64_t ua = updatedAt(a), ub = updatedAt(b);
  if (ua != ub) return ua < ub ? -1 : 1;
  const int byDevice = deviceText(a).compare(deviceText(b));
  if (byDevice != 0) return byDevice < 0 ? -1 : 1;
  const int byText = rowText(a, columns).compare(rowText(b, columns));
  return byText < 0 ? -1 : byText > 0 ? 1 : 0;
}

// Names one version's text: merges on different devices may give two versions one stamp.
std::string versionDigest(const Json& row, const std::vector<std::string>& columns) {
  return crypto::sha256Hex(rowText(row, columns)).substr(0, 16);
}

// A row of a batch, checked.
struct IncomingRow {
  std::string table;
  Json row;   // column: value
  Json base;  // [updated_at, device] or null
};

std::vector<IncomingRow> readBatch(std::string_view text) {
  Json batch;
  try {
    batch = parseJsonText(text);
  } catch (const JsonTextError& e) {
    notTheFormat(e.what());
  }
  if (!batch.is_object()) notTheFormat("not an object");
  const auto v = batch.find("v");
  if (v == batch.end() || !v->is_number_integer() || v->get<int64_t>() < 1) notTheFormat("no format number");
  if (v->get<int64_t>() > kChangeFormat)
    throw SyncError("newer", "batch format " + std::to_string(v->get<int64_t>()), "请更新禾页");
  const auto device = batch.find("device");
  if (device == batch.end() || !device->is_string() || device->get<std::string>().empty())
    notTheFormat("no device");
  const auto rows = batch.find("rows");
  if (rows == batch.end() || !rows->is_array()) notTheFormat("no rows");

  std::vector<IncomingRow> out;
  out.reserve(rows->size());
  // Each row's values move out of the parsed batch: a large batch is never held twice.
  for (auto& item : *rows) {
    if (!item.is_object()) notTheFormat("a row is not an object");
    const auto t = item.find("t");
    const auto r = item.find("r");
    if (t == item.end() || !t->is_string() || !isSyncedTable(t->get<std::string>()))
      notTheFormat("a row of no synced table");
    if (r == item.end() || !r->is_object()) notTheFormat("a row without columns");
    IncomingRow in{t->get<std::string>(), Json::object(), nullptr};
    for (auto it = r->begin(); it != r->end(); ++it) {
      Json& value = it.value();
      if (value.is_boolean())
        in.row[it.key()] = value.get<bool>() ? 1 : 0;
      else if (value.is_null() || value.is_number() || value.is_string())
        in.row[it.key()] = std::move(value);
      else
        notTheFormat(in.table + "." + it.key() + " is not a plain value");
    }
    for (const auto& c : store::keyColumns(in.table)) {
      const auto key = in.row.find(c);
      if (key == in.row.end() || !key->is_string() || key->get<std::string>().empty())
        notTheFormat(in.table + " row without " + c);
    }
    for (const char* c : {"updated_at", "created_at"}) {
      const auto stamp = in.row.find(c);
      if (stamp == in.row.end() || !stamp->is_number_integer()) notTheFormat(in.table + " row without " + c);
    }
    const auto b = item.find("b");
    if (b != item.end() && !b->is_null()) {
      if (!b->is_array() || b->size() < 2 || b->size() > 3 || !(*b)[0].is_number_integer() ||
          !((*b)[1].is_string() || (*b)[1].is_null()) || (b->size() == 3 && !(*b)[2].is_string()))
        notTheFormat("a row's base is not [updated_at, device, digest]");
      in.base = std::move(*b);
    }
    out.push_back(std::move(in));
    item = nullptr;
  }
  return out;
}

// Writing rows while the outbox's triggers stand aside.
class Writer {
 public:
  Writer(DatabasePort& db, Layout& layout) : db_(db), layout_(layout) {}

  Json current(const std::string& table, const Json& row) {
    const Json found =
        db_.select("SELECT * FROM " + quoted(table) + " WHERE " + keyCondition(table), keyParams(table, row));
    return found.empty() ? Json(nullptr) : found[0];
  }

  // Writes `row` (a whole row of travelling columns) over whatever the table holds under its key; columns
  // the row lacks keep their value (or their default on a new row).
  void put(const std::string& table, const Json& row, bool exists) {
    const auto& columns = layout_.columns(table);
    Json params = Json::array();
    if (!exists) {
      std::string names, marks;
      for (const auto& c : columns) {
        const auto it = row.find(c);
        if (it == row.end()) continue;
        names += (names.empty() ? "" : ", ") + quoted(c);
        marks += marks.empty() ? "?" : ", ?";
        params.push_back(*it);
      }
      db_.run("INSERT INTO " + quoted(table) + " (" + names + ") VALUES (" + marks + ")", params);
      return;
    }
    const auto& keys = store::keyColumns(table);
    std::string sets;
    for (const auto& c : columns) {
      if (std::find(keys.begin(), keys.end(), c) != keys.end()) continue;
      const auto it = row.find(c);
      if (it == row.end()) continue;
      sets += (sets.empty() ? "" : ", ") + quoted(c) + " = ?";
      params.push_back(*it);
    }
    for (const auto& k : keyParams(table, row)) params.push_back(k);
    db_.run("UPDATE " + quoted(table) + " SET " + sets + " WHERE " + keyCondition(table), params);
  }

  void remember(const std::string& table, const Json& row) {
    db_.run(
        "INSERT INTO sync_received (tbl, key, updated_at, device_id, digest) VALUES (?, ?, ?, ?, ?) "
        "ON CONFLICT (tbl, key) DO UPDATE SET updated_at = excluded.updated_at, device_id = "
        "excluded.device_id, digest = excluded.digest",
        Json::array({table, store::outboxKey(table, row), updatedAt(row),
                     row.value("device_id", Json(nullptr)), versionDigest(row, layout_.columns(table))}));
  }

 private:
  DatabasePort& db_;
  Layout& layout_;
};

// The base a collected row names: the version that last arrived here, or null.
Json baseOf(const Json& row) {
  Json base = Json::array({row["sync_base_at"], row["sync_base_device"]});
  if (row["sync_base_digest"].is_string()) base.push_back(row["sync_base_digest"]);
  return base;
}

// The travelling columns of a stored row, with its base, as a batch row.
Json batchRow(const std::string& table, const Json& stored, const std::vector<std::string>& columns,
              const Json& base) {
  Json r = Json::object();
  for (const auto& c : columns) {
    const auto it = stored.find(c);
    if (it != stored.end()) r[c] = *it;
  }
  Json item = {{"t", table}, {"r", std::move(r)}};
  if (!base.is_null()) item["b"] = base;
  return item;
}

std::string batchText(const std::string& device, const Json& rows) {
  Json batch = {{"v", kChangeFormat}, {"device", device}, {"rows", rows}};
  return batch.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string keyJoin(const std::string& table, const char* row, const char* outbox) {
  const auto& keys = store::keyColumns(table);
  if (keys.size() == 1) return std::string(row) + "." + keys[0] + " = " + outbox + ".key";
  std::string on;
  for (size_t i = 0; i < keys.size(); ++i)
    on += (i ? " AND " : "") + std::string(row) + "." + keys[i] + " = json_extract(" + outbox + ".key, '$[" +
          std::to_string(i) + "]')";
  return on;
}

bool isLive(const Json& row) {
  const auto it = row.find("deleted_at");
  return it == row.end() || it->is_null();
}

std::string textOf(const Json& row, const char* column) {
  const auto it = row.find(column);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool blank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// The other text of a day under the marked line: each of its parts (it may hold texts joined before) that
// the kept text does not already hold.
std::string joinDiaryTexts(const std::string& kept, const std::string& other) {
  const std::string line = std::string("\n\n") + kMergedDiaryLine + "\n\n";
  std::string joined = kept;
  size_t from = 0;
  while (from <= other.size()) {
    size_t end = other.find(line, from);
    if (end == std::string::npos) end = other.size();
    const std::string part = other.substr(from, end - from);
    if (!blank(part) && joined.find(part) == std::string::npos)
      joined = blank(joined) ? part : joined + line + part;
    from = end + line.size();
  }
  return joined;
}

// An id in the form of newId's, fixed by the version it comes from: every device making the same copy of
// the same version makes the same row, and making it twice makes one.
std::string derivedId(const std::string& purpose, const Json& version) {
  std::string hex = crypto::sha256Hex(purpose + "\n" + textOf(version, "id") + "\n" +
                                      std::to_string(updatedAt(version)) + "\n" + deviceText(version));
  hex[12] = '4';
  hex[16] = "89ab"[std::stoi(hex.substr(16, 1), nullptr, 16) % 4];
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

// (created_at, id): which of two rows keeps its place when two are merged into one.
bool keepsPlace(const Json& a, const Json& b) {
  const auto ca = a.value("created_at", Json(0)).get<int64_t>(),
             cb = b.value("created_at", Json(0)).get<int64_t>();
  if (ca != cb) return ca < cb;
  return textOf(a, "id") < textOf(b, "id");
}

// One batch's merge, inside the caller's transaction with the triggers standing aside.
class Merger {
 public:
  Merger(DatabasePort& db, ApplyResult& result)
      : db_(db), layout_(db), writer_(db, layout_), me_(deviceOf(db)), result_(result) {}

  void apply(const IncomingRow& in) {
    const auto& columns = layout_.columns(in.table);
    highestSeen_ = std::max(highestSeen_, updatedAt(in.row));
    const Json local = writer_.current(in.table, in.row);
    if (!local.is_null() && in.table == "entries" && sameStampDiaries(in.row, local)) {
      joinSameStamp(in, local, columns);
      return;
    }
    if (!local.is_null() && compareVersions(in.row, local, columns) <= 0) {
      ++result_.skipped;
      return;
    }
    // This device's own change, about to be replaced by one made without it in view.
    const bool ownLost =
        !local.is_null() && in.table == "entries" && unseenOwnChange(local, in) && isLive(local);
    const bool foldDiary = ownLost && textOf(local, "kind") == "diary";
    if (ownLost && !foldDiary) keepAsConflictCopy(local, in.row);
    writer_.remember(in.table, in.row);
    place(in.table, in.row, !local.is_null());
    ++result_.applied;
    if (foldDiary) foldIntoDiary(local);
    if (in.table == "tags") tagsTouched_.insert(textOf(in.row, "id"));
    if (in.table == "entry_tags") tagsTouched_.insert(textOf(in.row, "tag_id"));
    if (in.table == "goals") goalsTouched_.insert(textOf(in.row, "id"));
    if (in.table == "goal_checkins") goalsTouched_.insert(textOf(in.row, "goal_id"));
  }

  // What the batch as a whole leaves to settle, then the clock.
  void finish() {
    for (const auto& tag : tagsTouched_) {
      const Json row = writer_.current("tags", Json{{"id", tag}});
      if (row.is_null() || isLive(row)) continue;
      // A pair that arrived for a tag merged into another of its name follows it there.
      const Json live = db_.select("SELECT id FROM tags WHERE name = ? AND deleted_at IS NULL AND id != ?",
                                   Json::array({row["name"], tag}));
      if (!live.empty()) repointTag(tag, live[0]["id"]);
    }
    for (const auto& goal : goalsTouched_) recountGoal(goal);
    const int64_t top = std::max(highestSeen_, ownHighest_);
    if (top > 0) store::raiseClockAbove(db_, top);
  }

 private:
  bool unseenOwnChange(const Json& local, const IncomingRow& in) {
    if (deviceText(local) != me_ && !mergedHere(local)) return false;
    return !(in.base.is_array() && in.base[0] == local["updated_at"] &&
             in.base[1] == local.value("device_id", Json(nullptr)) &&
             (in.base.size() < 3 || in.base[2] == versionDigest(local, layout_.columns("entries"))));
  }

  // Two different live diaries under one stamp: joins of a day made from different versions by different
  // devices. Picking one would drop what only the other holds.
  static bool sameStampDiaries(const Json& a, const Json& b) {
    return updatedAt(a) == updatedAt(b) && deviceText(a) == deviceText(b) && isLive(a) && isLive(b) &&
           textOf(a, "kind") == "diary" && textOf(b, "kind") == "diary" &&
           textOf(a, "content") != textOf(b, "content");
  }

  void joinSameStamp(const IncomingRow& in, const Json& local, const std::vector<std::string>& columns) {
    const bool arrivingWins = compareVersions(in.row, local, columns) > 0;
    const Json& winner = arrivingWins ? in.row : local;
    const Json& loser = arrivingWins ? local : in.row;
    Json joined = winner;
    joined["content"] = joinDiaryTexts(textOf(winner, "content"), textOf(loser, "content"));
    if (joined["content"] == winner["content"]) {
      if (!arrivingWins) return void(++result_.skipped);
      writer_.remember(in.table, in.row);
      writer_.put(in.table, in.row, true);
      ++result_.applied;
      return;
    }
    joined["updated_at"] = updatedAt(winner) + 1;
    writer_.remember(in.table, in.row);
    writeMerged("entries", joined, true);
    ++result_.applied;
    ++result_.conflicts;
  }

  bool mergedHere(const Json& row) {
    return !db_.select(
                   "SELECT 1 FROM sync_merged WHERE tbl = 'entries' AND key = ? AND updated_at = ? AND "
                   "device_id IS ?",
                   Json::array({row["id"], row["updated_at"], row.value("device_id", Json(nullptr))}))
                .empty();
  }

  // A version two rows merge into, which every device merging them makes alike.
  void writeMerged(const std::string& table, const Json& row, bool exists) {
    writeOwn(table, row, exists);
    db_.run(
        "INSERT INTO sync_merged (tbl, key, updated_at, device_id) VALUES (?, ?, ?, ?) "
        "ON CONFLICT (tbl, key) DO UPDATE SET updated_at = excluded.updated_at, device_id = "
        "excluded.device_id",
        Json::array(
            {table, store::outboxKey(table, row), updatedAt(row), row.value("device_id", Json(nullptr))}));
  }

  // A row this merge makes: it goes out like any local change, and a later change here is made over it.
  void writeOwn(const std::string& table, const Json& row, bool exists) {
    writer_.put(table, row, exists);
    writer_.remember(table, row);
    const std::string key = store::outboxKey(table, row);
    db_.run("DELETE FROM sync_outbox WHERE tbl = ? AND key = ?", Json::array({table, key}));
    db_.run("INSERT INTO sync_outbox (tbl, key) VALUES (?, ?)", Json::array({table, key}));
    ownHighest_ = std::max(ownHighest_, updatedAt(row));
  }

  // Writes an arriving row, settling the two unique rules (one live diary a day, one live tag a name) by
  // merging instead of failing.
  void place(const std::string& table, const Json& row, bool exists) {
    if (table == "entries" && isLive(row) && textOf(row, "kind") == "diary") {
      const Json other = db_.select(
          "SELECT * FROM entries WHERE kind = 'diary' AND day_key = ? AND deleted_at IS NULL AND id != ?",
          Json::array({row["day_key"], row["id"]}));
      if (!other.empty()) return mergeDiaries(row, exists, other[0]);
    }
    if (table == "tags" && isLive(row)) {
      const Json other = db_.select("SELECT * FROM tags WHERE name = ? AND deleted_at IS NULL AND id != ?",
                                    Json::array({row["name"], row["id"]}));
      if (!other.empty()) return mergeTags(row, exists, other[0]);
    }
    if (table == "goal_checkins" && isLive(row)) {
      const Json other = db_.select(
          "SELECT * FROM goal_checkins WHERE goal_id = ? AND date = ? AND deleted_at IS NULL AND id != ?",
          Json::array({row["goal_id"], row["date"], row["id"]}));
      if (!other.empty()) return mergeCheckins(row, exists, other[0]);
    }
    writer_.put(table, row, exists);
  }

  // Two live check-ins of one goal and day (a check-in of the day replaces its value): the earlier made
  // stays with the value of the later written, the other is retired.
  void mergeCheckins(const Json& arriving, bool arrivingExists, const Json& here) {
    const bool arrivingKept = keepsPlace(arriving, here);
    const Json& first = arrivingKept ? arriving : here;
    const Json& second = arrivingKept ? here : arriving;
    const Json& later =
        compareVersions(arriving, here, layout_.columns("goal_checkins")) > 0 ? arriving : here;
    const int64_t at = std::max(updatedAt(first), updatedAt(second)) + 1;
    Json retired = second;
    retired["deleted_at"] = at;
    retired["updated_at"] = at;
    Json kept = first;
    kept["value"] = later["value"];
    kept["note"] = later.value("note", Json(nullptr));
    kept["updated_at"] = at;
    writeMerged("goal_checkins", retired, arrivingKept ? true : arrivingExists);
    writeMerged("goal_checkins", kept, arrivingKept ? arrivingExists : true);
  }

  // Two live diaries of one day: the earlier made keeps both texts, the other is retired. Both new rows
  // depend on the two rows alone.
  void mergeDiaries(const Json& arriving, bool arrivingExists, const Json& here) {
    const bool arrivingKept = keepsPlace(arriving, here);
    const Json& first = arrivingKept ? arriving : here;
    const Json& second = arrivingKept ? here : arriving;
    const int64_t at = std::max(updatedAt(first), updatedAt(second)) + 1;
    Json retired = second;
    retired["deleted_at"] = at;
    retired["updated_at"] = at;
    Json kept = first;
    kept["content"] = joinDiaryTexts(textOf(first, "content"), textOf(second, "content"));
    kept["updated_at"] = at;
    writeMerged("entries", retired, arrivingKept ? true : arrivingExists);
    writeMerged("entries", kept, arrivingKept ? arrivingExists : true);
    movePhotos(textOf(second, "id"), textOf(first, "id"));
    movePairs("entry_tags", "entry_id", textOf(second, "id"), textOf(first, "id"));
    ++result_.conflicts;
  }

  // Two live tags of one name: the earlier made stays, the other is retired and its pairs move over.
  void mergeTags(const Json& arriving, bool arrivingExists, const Json& here) {
    const bool arrivingKept = keepsPlace(arriving, here);
    const Json& second = arrivingKept ? here : arriving;
    Json retired = second;
    retired["deleted_at"] = std::max(updatedAt(arriving), updatedAt(here)) + 1;
    retired["updated_at"] = retired["deleted_at"];
    writeOwn("tags", retired, arrivingKept ? true : arrivingExists);
    if (arrivingKept) writer_.put("tags", arriving, arrivingExists);
    repointTag(textOf(second, "id"), textOf(arrivingKept ? arriving : here, "id"));
  }

  void repointTag(const std::string& from, const std::string& to) {
    movePairs("entry_tags", "tag_id", from, to);
  }

  // The live pairs naming `from` in `column` come to name `to`: each old pair is retired and its new one
  // written (unless one there is later), both one millisecond after the old, so every device moves alike.
  void movePairs(const std::string& table, const std::string& column, const std::string& from,
                 const std::string& to) {
    const auto& columns = layout_.columns(table);
    for (const Json& pair : db_.select(
             "SELECT * FROM " + quoted(table) + " WHERE " + quoted(column) + " = ? AND deleted_at IS NULL",
             Json::array({from}))) {
      const int64_t at = updatedAt(pair) + 1;
      Json retired = pair;
      retired["deleted_at"] = at;
      retired["updated_at"] = at;
      writeOwn(table, retired, true);
      Json moved = pair;
      moved[column] = to;
      moved["updated_at"] = at;
      const Json there = writer_.current(table, moved);
      if (there.is_null() || compareVersions(moved, there, columns) > 0)
        writeOwn(table, moved, !there.is_null());
    }
  }

  // The photos of a diary merged into another follow it.
  void movePhotos(const std::string& from, const std::string& to) {
    for (Json photo : db_.select("SELECT * FROM attachments WHERE entry_id = ? AND deleted_at IS NULL",
                                 Json::array({from}))) {
      photo["entry_id"] = to;
      photo["updated_at"] = updatedAt(photo) + 1;
      writeOwn("attachments", photo, true);
    }
  }

  // This device's text record lost to a change made without it: it stays, as a copy naming the winner.
  void keepAsConflictCopy(const Json& mine, const Json& winner) {
    if (isLive(winner) && textOf(mine, "title") == textOf(winner, "title") &&
        textOf(mine, "content") == textOf(winner, "content") &&
        textOf(mine, "content_json") == textOf(winner, "content_json"))
      return;  // nothing written would be lost
    Json copy = mine;
    copy["id"] = derivedId("conflict", mine);
    copy["conflict_of"] = mine["id"];
    // A copy is a record of its own, never a member of the series the original belonged to.
    copy["rrule"] = nullptr;
    copy["series_id"] = nullptr;
    copy["created_at"] = updatedAt(mine);
    if (!writer_.current("entries", copy).is_null()) return;
    writeOwn("entries", copy, false);
    ++result_.conflicts;
  }

  // This device's diary text lost to a change made without it: it joins the day's diary, or comes back
  // when the day has none left.
  void foldIntoDiary(const Json& mine) {
    const std::string text = textOf(mine, "content");
    if (blank(text)) return;
    const Json day =
        db_.select("SELECT * FROM entries WHERE kind = 'diary' AND day_key = ? AND deleted_at IS NULL",
                   Json::array({mine["day_key"]}));
    if (!day.empty()) {
      const std::string together = joinDiaryTexts(textOf(day[0], "content"), text);
      if (together == textOf(day[0], "content")) return;
      Json joined = day[0];
      joined["content"] = together;
      joined["updated_at"] = std::max(updatedAt(day[0]), updatedAt(mine)) + 1;
      joined["device_id"] = me_;
      writeOwn("entries", joined, true);
    } else {
      const Json there = writer_.current("entries", mine);
      Json back = mine;
      back["updated_at"] = std::max(there.is_null() ? 0 : updatedAt(there), updatedAt(mine)) + 1;
      back["device_id"] = me_;
      writeOwn("entries", back, !there.is_null());
    }
    ++result_.conflicts;
  }

  // A goal's progress is the sum of its check-ins, which may have come from several devices.
  void recountGoal(const std::string& goal) {
    const Json row = writer_.current("goals", Json{{"id", goal}});
    if (row.is_null() || !isLive(row)) return;
    const Json sum = db_.select(
        "SELECT count(*) AS n, TOTAL(value) AS total, coalesce(max(updated_at), 0) AS at FROM goal_checkins "
        "WHERE goal_id = ? AND deleted_at IS NULL",
        Json::array({goal}));
    if (sum[0]["n"].get<int64_t>() == 0) return;
    const double total = sum[0]["total"].get<double>();
    if (row["current_value"].is_number() && row["current_value"].get<double>() == total) return;
    Json recounted = row;
    recounted["current_value"] = total;
    recounted["updated_at"] = std::max(updatedAt(row), sum[0]["at"].get<int64_t>()) + 1;
    writeOwn("goals", recounted, true);
  }

  DatabasePort& db_;
  Layout layout_;
  Writer writer_;
  std::string me_;
  ApplyResult& result_;
  int64_t highestSeen_ = 0;
  int64_t ownHighest_ = 0;
  std::set<std::string> tagsTouched_;
  std::set<std::string> goalsTouched_;
};

}  // namespace

OutgoingBatch collectOutgoing(DatabasePort& db, int64_t maxRows) {
  OutgoingBatch out;
  if (maxRows < 1) maxRows = 1;
  Layout layout(db);
  Json rows = Json::array();
  // No transaction: a row written while this reads moves past upToSeq in the outbox and simply goes next
  // time, and writers never wait for a collection.
  [&] {
    const Json last = db.select(
        "SELECT seq FROM (SELECT seq FROM sync_outbox ORDER BY seq LIMIT ?) ORDER BY seq DESC LIMIT 1",
        Json::array({maxRows}));
    if (last.empty()) return;
    out.upToSeq = last[0]["seq"].get<int64_t>();
    std::vector<std::pair<int64_t, Json>> found;
    // Only the tables that have changes: one small edit reads one table.
    const std::vector<std::string> changed =
        db.selectTexts("SELECT DISTINCT tbl FROM sync_outbox WHERE seq <= ?", Json::array({out.upToSeq}));
    for (const auto& table : store::syncedTables()) {
      if (std::find(changed.begin(), changed.end(), table) == changed.end()) continue;
      const auto& columns = layout.columns(table);
      db.selectEach(
          "SELECT o.seq AS sync_seq, r.updated_at AS sync_base_at, r.device_id AS sync_base_device, "
          "r.digest AS sync_base_digest, t.* "
          "FROM sync_outbox o JOIN " +
              quoted(table) + " t ON " + keyJoin(table, "t", "o") +
              " LEFT JOIN sync_received r ON r.tbl = o.tbl AND r.key = o.key "
              "WHERE o.tbl = ? AND o.seq <= ?",
          Json::array({table, out.upToSeq}), [&](Json& row) {
            const Json base = row["sync_base_at"].is_null() ? Json(nullptr) : baseOf(row);
            found.emplace_back(row["sync_seq"].get<int64_t>(), batchRow(table, row, columns, base));
          });
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& f : found) rows.push_back(std::move(f.second));
  }();
  out.rows = static_cast<int64_t>(rows.size());
  if (out.upToSeq > 0) {
    out.json = batchText(deviceOf(db), rows);
    store::markCollected(db, out.upToSeq);
  }
  return out;
}

void acknowledgeSent(DatabasePort& db, int64_t upToSeq) {
  db.run("DELETE FROM sync_outbox WHERE seq <= ?", Json::array({upToSeq}));
}

int64_t pendingRows(DatabasePort& db) {
  return db.select("SELECT count(*) AS n FROM sync_outbox")[0]["n"].get<int64_t>();
}

void collectAll(DatabasePort& db, const std::function<void(OutgoingBatch)>& sink, int64_t maxRows) {
  if (maxRows < 1) maxRows = 1;
  Layout layout(db);
  const std::string device = deviceOf(db);
  const Json top = db.select("SELECT coalesce(max(seq), 0) AS seq FROM sync_outbox");
  const int64_t upToSeq = top[0]["seq"].get<int64_t>();
  store::markCollected(db, upToSeq);
  Json rows = Json::array();
  const auto flush = [&] {
    if (rows.empty()) return;
    OutgoingBatch batch{batchText(device, rows), upToSeq, static_cast<int64_t>(rows.size())};
    rows = Json::array();
    sink(std::move(batch));
  };
  for (const auto& table : store::syncedTables()) {
    const auto& columns = layout.columns(table);
    const auto& keys = store::keyColumns(table);
    // Read in the table's own order, a batch's worth at a time, and hand each on before reading the next: a
    // table is never held whole, and the sink may take its time (an upload) without a read open. A row
    // written between two pages has its change in the outbox after upToSeq, so it goes out with the next
    // collection whichever version of it a page saw; a row written anew lands after the rows read (rowids
    // move only under a VACUUM, which this program never runs).
    const std::string received =
        keys.size() == 1 ? "t." + keys[0] : "json_array(t." + keys[0] + ", t." + keys[1] + ")";
    const std::string page =
        "SELECT t.rowid AS sync_rowid, r.updated_at AS sync_base_at, r.device_id AS sync_base_device, "
        "r.digest AS sync_base_digest, t.* FROM " +
        quoted(table) + " t LEFT JOIN sync_received r ON r.tbl = ? AND r.key = " + received +
        " WHERE t.rowid > ? ORDER BY t.rowid LIMIT ?";
    int64_t after = std::numeric_limits<int64_t>::min();
    while (true) {
      const int64_t room = maxRows - static_cast<int64_t>(rows.size());
      int64_t read = 0;
      db.selectEach(page, Json::array({table, after, room}), [&](Json& row) {
        after = row["sync_rowid"].get<int64_t>();
        const Json base = row["sync_base_at"].is_null() ? Json(nullptr) : baseOf(row);
        rows.push_back(batchRow(table, row, columns, base));
        ++read;
      });
      if (static_cast<int64_t>(rows.size()) >= maxRows) flush();
      if (read < room) break;
    }
  }
  flush();
}

ApplyResult applyBatch(DatabasePort& db, std::string_view json) {
  const std::vector<IncomingRow> incoming = readBatch(json);
  ApplyResult result;
  try {
    db.transaction([&] {
      store::beginApplying(db);
      Merger merger(db, result);
      for (const auto& in : incoming) merger.apply(in);
      merger.finish();
      store::endApplying(db);
    });
  } catch (const store::SqlError& e) {
    throw SyncError("server", std::string("变更批次写不进来：") + e.what());
  }
  return result;
}

Json listConflicts(DatabasePort& db) {
  Json items = Json::array();
  for (const auto& row :
       db.select("SELECT id, kind, title, conflict_of, created_at, device_id FROM entries "
                 "WHERE conflict_of IS NOT NULL AND deleted_at IS NULL ORDER BY created_at DESC, id")) {
    items.push_back({{"id", row["id"]},
                     {"kind", row["kind"]},
                     {"title", row["title"]},
                     {"conflictOf", row["conflict_of"]},
                     {"createdAt", row["created_at"]},
                     {"device", row["device_id"]}});
  }
  return items;
}

void dismissConflict(DatabasePort& db, const std::string& id) {
  db.run("UPDATE entries SET conflict_of = NULL, updated_at = ? WHERE id = ? AND conflict_of IS NOT NULL",
         Json::array({store::nowMs(), id}));
}

}  // namespace heye::sync
