// Making a database image that came from outside (the db.sqlite of an archive) safe to use.
//
// An image is a whole SQLite file: besides rows it can carry triggers, views, tables and indexes of its
// own, and rows that break the layout's rules (a CHECK, a missing id) because its tables were declared
// without them. Nothing of the file is trusted: rebuildImage makes a fresh database with this program's
// layout and copies into it only the rows of this program's own tables (the columns both sides have),
// each one inserted under the layout's constraints; every other object of the image is left behind, and
// the counting and search triggers are the layout's own. A row that breaks a rule, an id that is missing
// or not a plain id (store/ids.h), or an image that fails SQLite's integrity_check refuses the image with
// an Error whose text begins "数据库镜像无效：".
#pragma once

#include <filesystem>

namespace heye::store {

// Reads the image at `image` and writes the rebuilt database to `out` (replacing it). The rebuilt file
// has the current layout but its search indexes and live count are not yet built.
void rebuildImage(const std::filesystem::path& image, const std::filesystem::path& out);

}  // namespace heye::store
