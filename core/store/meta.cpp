#include "core/store/meta.h"

#include "core/common/json_parse.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/ids.h"

namespace heye::store {

std::optional<std::string> getMeta(const std::string& key) {
  auto rows = openDatabase()->select("SELECT value FROM meta WHERE key = ?", Json::array({key}));
  // A value that is not text, such as NULL, counts as missing.
  if (rows.empty() || !rows[0]["value"].is_string()) return std::nullopt;
  return rows[0]["value"].get<std::string>();
}

void setMeta(const std::string& key, const std::string& value) {
  openDatabase()->run(
      "INSERT INTO meta(key, value, updated_at) VALUES(?,?,?) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      Json::array({key, value, nowMs()}));
}

Json getJson(const std::string& key, const Json& fallback) {
  auto text = getMeta(key);
  if (!text || text->empty()) return fallback;
  // The stored text may come from an imported database or the SQL service: read it within the limits.
  try {
    return parseJsonText(*text);
  } catch (const JsonTextError&) {
    return fallback;
  }
}

void setJson(const std::string& key, const Json& value) {
  setMeta(key, value.dump());
}

std::string getDeviceId() {
  return openDatabase()->deviceId();
}

std::string deviceIdOf(DatabasePort& db) {
  std::string id;
  const auto read = [&] {
    const Json rows = db.select("SELECT value FROM meta WHERE key = 'device_id'");
    if (!rows.empty() && rows[0]["value"].is_string()) id = rows[0]["value"].get<std::string>();
  };
  // Every opening after the first finds the id with a plain read, without taking the write lock.
  read();
  if (!id.empty()) return id;
  db.transaction([&] {
    read();
    if (!id.empty()) return;
    id = newId();
    db.run(
        "INSERT INTO meta(key, value, updated_at) VALUES('device_id',?,?) "
        "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
        Json::array({id, nowMs()}));
  });
  return id;
}

}  // namespace heye::store
