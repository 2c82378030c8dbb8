#include "core/store/device_local.h"

#include <algorithm>

#include "core/store/clock.h"
#include "core/store/database.h"

namespace heye::store {

const std::vector<std::string>& deviceLocalMetaKeys() {
  static const std::vector<std::string> keys = {
      "device_id",             // who writes here: two devices must never share it
      "theme",                 // appearance is chosen per screen
      "font_scale",            //
      "ai_config_v1",          // the AI key is sealed with this installation's Device key
      "sync_config_v1",        // channel, account and the sealed token and WebDAV password
      "sync_password_sealed",  // sealed with the Device key as well
      "sync_auto",             // whether merge sync runs by itself here (sync/auto_sync.h)
  };
  return keys;
}

bool isDeviceLocalMetaKey(std::string_view key) {
  const auto& keys = deviceLocalMetaKeys();
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

DeviceLocalSettings captureDeviceLocal(DatabasePort& db) {
  DeviceLocalSettings settings;
  for (const std::string& key : deviceLocalMetaKeys()) {
    const Json rows = db.select("SELECT value FROM meta WHERE key = ?", Json::array({key}));
    settings.values.emplace_back(key, rows.empty() ? std::nullopt : std::optional<Json>(rows[0]["value"]));
  }
  return settings;
}

void restoreDeviceLocal(DatabasePort& db, const DeviceLocalSettings& settings) {
  db.transaction([&] {
    for (const auto& [key, value] : settings.values) {
      if (!value) {
        db.run("DELETE FROM meta WHERE key = ?", Json::array({key}));
        continue;
      }
      db.run(
          "INSERT INTO meta(key, value, updated_at) VALUES(?,?,?) "
          "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
          Json::array({key, *value, nowMs()}));
    }
  });
}

void loadBinaryKeepingDeviceLocal(DatabasePort& db, std::string_view image) {
  const DeviceLocalSettings own = captureDeviceLocal(db);
  db.loadBinary(image);
  restoreDeviceLocal(db, own);
}

}  // namespace heye::store
