// A look at this installation's folders and files before anything opens them, so that a launch can say
// plainly what is wrong (a folder it cannot write, a life.db that is not a database) instead of failing
// later with SQLite's words, or leaving the user at an empty window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/store/paths.h"

namespace heye::store {

// Creates the folders of `paths` when they are missing, then checks that this user may write in them and
// that life.db and kv.sqlite, where they exist, are SQLite databases this user may read and write.
// Returns the first problem as a short Chinese text naming the path, or nothing when all is well.
// Changes nothing but the folders it creates.
std::optional<std::string> checkProfile(const Paths& paths);

// The text stored under `key` in the `meta` table of the database file `file`, read without creating,
// changing or migrating anything. Nothing when the file, the table or the key is missing or unreadable.
std::optional<std::string> peekMeta(const std::filesystem::path& file, const std::string& key);

}  // namespace heye::store
