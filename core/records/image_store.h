// The image store: attachment image bytes by attachment id, kept in the local key-value store
// ("heye-life-blobs", version 1, store "blobs") and never in life.db.
//
// The store's database is opened on first use and the connection is shared by every call of the launch
// (a profile switch counts as a new launch). When opening fails, that failure is remembered: every later
// image operation of the launch throws the same error again rather than retrying.
//
// Ids are keys, any text at all; they never name files. Safe to call from several threads at once.
#pragma once

#include <optional>
#include <string>

namespace heye::records {

inline constexpr const char* kImageDatabase = "heye-life-blobs";
inline constexpr int kImageDatabaseVersion = 1;
inline constexpr const char* kImageStore = "blobs";

// Stores or replaces the bytes under `id`; durable when it returns.
void putImage(const std::string& id, const std::string& bytes);
// The bytes, or nullopt when none are stored under `id`.
std::optional<std::string> getImage(const std::string& id);
// Whether bytes are stored under `id`, without reading them.
bool hasImage(const std::string& id);
// Removes the bytes (nothing happens when there are none).
void deleteImage(const std::string& id);

}  // namespace heye::records
