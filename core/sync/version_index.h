// The details of the versions on a channel, in one small sealed file beside them, so that listing them
// costs one download and one key derivation rather than opening every version. The file is stored like a
// photo, under the name kVersionIndexName (photo names are UUIDs, so it meets none), sealed for that place
// with the sync password: the server learns nothing from it but its size.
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

// The index on the channel, empty when there is none. A file that does not open with `password` fails
// with the snapshot format's error ("同步密码不对，或快照已损坏").
VersionIndex readVersionIndex(SyncChannel& channel, const std::string& password);
void writeVersionIndex(SyncChannel& channel, const std::string& password, const VersionIndex& index);

}  // namespace heye::sync
