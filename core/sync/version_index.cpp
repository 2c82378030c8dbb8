#include "core/sync/version_index.h"

#include "core/common/json_parse.h"
#include "core/sync/snapshot.h"

namespace heye::sync {

VersionIndex readVersionIndex(SyncChannel& channel, const std::string& password) {
  VersionIndex index;
  const auto file = channel.getAttachment(kVersionIndexName);
  if (!file) return index;
  const DecryptedSnapshot opened = decryptSnapshot(*file, password, kVersionIndexName);
  Json parsed;
  try {
    parsed = parseJsonText(opened.data);
  } catch (const JsonTextError&) {
    return index;  // unreadable details are no reason to hide the versions themselves
  }
  if (!parsed.is_object() || !parsed.contains("versions") || !parsed["versions"].is_object()) return index;
  for (const auto& [id, value] : parsed["versions"].items())
    if (isVersionId(id))
      if (auto details = VersionDetails::fromJson(value)) index.emplace(id, std::move(*details));
  return index;
}

void writeVersionIndex(SyncChannel& channel, const std::string& password, const VersionIndex& index) {
  Json versions = Json::object();
  for (const auto& [id, details] : index) versions[id] = details.toJson();
  const std::string plain =
      Json{{"v", 1}, {"versions", versions}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  channel.putAttachment(kVersionIndexName, encryptSnapshot(plain, password, "", kVersionIndexName));
}

}  // namespace heye::sync
