/*
 * Reads and writes the sealed map from version id to details through the channel's attachment
 * calls. Reading takes the salt from the file header, derives the key, opens the seal and then
 * keeps the usable entries; writing runs the other way and replaces the whole file, so a caller
 * must pass the full map and not just a new entry.
 */
#include "core/sync/version_index.h"

#include "core/common/json_parse.h"
#include "core/sync/batch_file.h"

namespace heye::sync {

VersionIndex readVersionIndex(SyncChannel& channel, const std::string& password, std::string* salt) {
  VersionIndex index;
  const auto file = channel.getAttachment(kVersionIndexName);
  if (!file) return index;
  const auto info = readBatchFileInfo(*file);
  if (!info) throw SyncError("damaged", "version index is no sealed file");
  // Set before the seal is opened, so the caller has the salt even when openBatch throws.
  if (salt) *salt = info->salt;
  const std::string plain = openBatch(*file, folderKey(password, info->salt), kVersionIndexName);
  Json parsed;
  try {
    parsed = parseJsonText(plain);
  } catch (const JsonTextError&) {
    return index;  // unreadable details are no reason to hide the versions themselves
  }
  if (!parsed.is_object() || !parsed.contains("versions") || !parsed["versions"].is_object()) return index;
  for (const auto& [id, value] : parsed["versions"].items())
    if (isVersionId(id))
      if (auto details = VersionDetails::fromJson(value)) index.emplace(id, std::move(*details));
  return index;
}

void writeVersionIndex(SyncChannel& channel, const std::string& password, const VersionIndex& index,
                       const std::string& salt) {
  Json versions = Json::object();
  for (const auto& [id, details] : index) versions[id] = details.toJson();
  const std::string plain =
      Json{{"v", 1}, {"versions", versions}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  const FolderKey key = folderKey(password, salt.empty() ? newFolderSalt() : salt);
  channel.putAttachment(kVersionIndexName, sealBatch(plain, key, kVersionIndexName));
}

}  // namespace heye::sync
