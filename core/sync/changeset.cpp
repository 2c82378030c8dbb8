#include "core/sync/changeset.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/common/json_parse.h"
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
  for (const auto& item : *rows) {
    if (!item.is_object()) notTheFormat("a row is not an object");
    const auto t = item.find("t");
    const auto r = item.find("r");
    if (t == item.end() || !t->is_string() || !isSyncedTable(t->get<std::string>()))
      notTheFormat("a row of no synced table");
    if (r == item.end() || !r->is_object()) notTheFormat("a row without columns");
    IncomingRow in{t->get<std::string>(), Json::object(), nullptr};
    for (auto it = r->begin(); it != r->end(); ++it) {
      const Json& value = it.value();
      if (value.is_boolean())
        in.row[it.key()] = value.get<bool>() ? 1 : 0;
      else if (value.is_null() || value.is_number() || value.is_string())
        in.row[it.key()] = value;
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
      if (!b->is_array() || b->size() != 2 || !(*b)[0].is_number_integer() ||
          !((*b)[1].is_string() || (*b)[1].is_null()))
        notTheFormat("a row's base is not [updated_at, device]");
      in.base = *b;
    }
    out.push_back(std::move(in));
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
        "INSERT INTO sync_received (tbl, key, updated_at, device_id) VALUES (?, ?, ?, ?) "
        "ON CONFLICT (tbl, key) DO UPDATE SET updated_at = excluded.updated_at, device_id = "
        "excluded.device_id",
        Json::array(
            {table, store::outboxKey(table, row), updatedAt(row), row.value("device_id", Json(nullptr))}));
  }

 private:
  DatabasePort& db_;
  Layout& layout_;
};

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
    for (const auto& table : store::syncedTables()) {
      const auto& columns = layout.columns(table);
      db.selectEach(
          "SELECT o.seq AS sync_seq, r.updated_at AS sync_base_at, r.device_id AS sync_base_device, t.* "
          "FROM sync_outbox o JOIN " +
              quoted(table) + " t ON " + keyJoin(table, "t", "o") +
              " LEFT JOIN sync_received r ON r.tbl = o.tbl AND r.key = o.key "
              "WHERE o.tbl = ? AND o.seq <= ?",
          Json::array({table, out.upToSeq}), [&](Json& row) {
            const Json base = row["sync_base_at"].is_null()
                                  ? Json(nullptr)
                                  : Json::array({row["sync_base_at"], row["sync_base_device"]});
            found.emplace_back(row["sync_seq"].get<int64_t>(), batchRow(table, row, columns, base));
          });
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& f : found) rows.push_back(std::move(f.second));
  }();
  out.rows = static_cast<int64_t>(rows.size());
  if (out.upToSeq > 0) out.json = batchText(deviceOf(db), rows);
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
  Json rows = Json::array();
  const auto flush = [&] {
    if (rows.empty()) return;
    OutgoingBatch batch{batchText(device, rows), upToSeq, static_cast<int64_t>(rows.size())};
    rows = Json::array();
    sink(std::move(batch));
  };
  for (const auto& table : store::syncedTables()) {
    const auto& columns = layout.columns(table);
    std::vector<Json> page;
    // Read a table in one pass, then hand batches on: the sink may take its time (an upload) without
    // holding a read open.
    db.selectEach("SELECT r.updated_at AS sync_base_at, r.device_id AS sync_base_device, t.* FROM " +
                      quoted(table) + " t LEFT JOIN sync_received r ON r.tbl = ? AND r.key = " +
                      (store::keyColumns(table).size() == 1 ? std::string("t.id")
                                                            : "json_array(t." + store::keyColumns(table)[0] +
                                                                  ", t." + store::keyColumns(table)[1] + ")"),
                  Json::array({table}), [&](Json& row) {
                    const Json base = row["sync_base_at"].is_null()
                                          ? Json(nullptr)
                                          : Json::array({row["sync_base_at"], row["sync_base_device"]});
                    page.push_back(batchRow(table, row, columns, base));
                  });
    for (auto& item : page) {
      rows.push_back(std::move(item));
      if (static_cast<int64_t>(rows.size()) >= maxRows) flush();
    }
  }
  flush();
}

ApplyResult applyBatch(DatabasePort& db, std::string_view json) {
  const std::vector<IncomingRow> incoming = readBatch(json);
  ApplyResult result;
  Layout layout(db);
  try {
    db.transaction([&] {
      store::beginApplying(db);
      Writer writer(db, layout);
      int64_t highest = 0;
      for (const auto& in : incoming) {
        const auto& columns = layout.columns(in.table);
        highest = std::max(highest, updatedAt(in.row));
        const Json local = writer.current(in.table, in.row);
        if (!local.is_null() && compareVersions(in.row, local, columns) <= 0) {
          ++result.skipped;
          continue;
        }
        writer.put(in.table, in.row, !local.is_null());
        writer.remember(in.table, in.row);
        ++result.applied;
      }
      store::endApplying(db);
      if (highest > 0) store::raiseClockAbove(db, highest);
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
