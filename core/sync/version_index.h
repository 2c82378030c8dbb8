// The details of the versions on a channel, in one small sealed file beside them, so that listing them
// costs one download rather than opening every version. The file is stored like a photo, under the name
// kVersionIndexName (photo names are UUIDs, so it meets none), sealed as a change batch is (batch_file.h:
// padded, nothing in its header, bound to its name) with the folder key of its salt, so the one derivation
// of the session opens it and the server learns nothing but a rounded size.
//
//   plain text: {"v":1,"versions":{"<version id>":{details of version_file.h}, …}}
//
// The index is a convenience. Each version carries its own details inside its seal; two devices writing
// the index at once may lose an entry, and a version missing from it is listed without details.
#pragma once

#include <map>
#include <string>

#include "core/sync/channels.h"
#include "core/sync/version_file.h"

namespace heye::sync {

inline constexpr const char* kVersionIndexName = "versions-index";

using VersionIndex = std::map<std::string, VersionDetails>;

// The index on the channel, empty when there is none; `salt`, when given, receives the salt it was sealed
// with. Throws SyncError "wrongPassword" when it was sealed under another password, "damaged" when it is
// no such file, and the channel's failures.
VersionIndex readVersionIndex(SyncChannel& channel, const std::string& password, std::string* salt = nullptr);
// Seals under the folder key of `salt` (a fresh salt when empty) and stores it, replacing the old one.
void writeVersionIndex(SyncChannel& channel, const std::string& password, const VersionIndex& index,
                       const std::string& salt);

}  // namespace heye::sync
