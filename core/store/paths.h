// Where this installation keeps its files.
//
// `life.db` lives in the configuration directory and `kv.sqlite` (the local key-value store) in the data
// directory: $XDG_CONFIG_HOME/<app-id>/ and $XDG_DATA_HOME/<app-id>/ by default, or one profile directory
// for both when the program is given one (`heye-cli --profile DIR`, every test).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace heye::store {

inline constexpr const char* kAppId = "app.heye.life";

struct Paths {
  std::filesystem::path configDir;  // holds life.db
  std::filesystem::path dataDir;    // holds kv.sqlite

  std::filesystem::path databaseFile() const { return configDir / "life.db"; }
  std::filesystem::path kvFile() const { return dataDir / "kv.sqlite"; }
};

// The XDG defaults (falling back to ~/.config and ~/.local/share).
Paths defaultPaths();
// Both files under one directory.
Paths profilePaths(const std::filesystem::path& dir);

// The paths of this process. Changing them forgets the open database, the key-value store and every
// per-launch cache, as a new launch would (tests switch profiles this way).
Paths currentPaths();
void usePaths(const Paths& paths);

// Creates `dir` and each missing folder above it readable by this user alone (0700, whatever the umask);
// folders that exist are left as they are. Reports failure through `error`.
void createPrivateDirectories(const std::filesystem::path& dir, std::error_code& error);

// Grows by one at every usePaths. A module that keeps per-launch state (device id, Device key, the image
// store's connection) remembers the generation it was made in and makes it again when this has moved.
uint64_t profileGeneration();

}  // namespace heye::store
