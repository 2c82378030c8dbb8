// Settings that belong to this installation rather than to the journal. A restored version or a whole
// database loaded from an archive carries the meta table of the device that made it; these keys are put
// back as this device had them (a key this device did not have is removed again), so a restore never
// changes the theme, never brings another device's sealed secrets that this Device key cannot open, and
// never makes two devices share one device id.
//
// What is device-local and lives outside life.db needs nothing here: the Device key (kv.sqlite
// "heye-life-secret") and merge sync's knowledge of each folder (kv.sqlite "heye-life-sync") are never in an
// image. meta "sync_round_mark" is deliberately not listed: it names the database, so a restored one must
// bring its own.
//
// The list lives here and nowhere else. A new device-local setting is one more line in it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/json.h"

namespace heye::store {

class DatabasePort;

// meta keys kept across a restore.
const std::vector<std::string>& deviceLocalMetaKeys();
bool isDeviceLocalMetaKey(std::string_view key);

// The device-local keys as they stand (value as stored, nullopt for a key that is not there).
struct DeviceLocalSettings {
  std::vector<std::pair<std::string, std::optional<Json>>> values;
};
DeviceLocalSettings captureDeviceLocal(DatabasePort& db);
// Writes them back in one transaction.
void restoreDeviceLocal(DatabasePort& db, const DeviceLocalSettings& settings);

// loadBinary with this device's own settings kept.
void loadBinaryKeepingDeviceLocal(DatabasePort& db, std::string_view image);

}  // namespace heye::store
