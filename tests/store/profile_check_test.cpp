/*
 * Prepares profile folders in many states, hands each to checkProfile, and compares the outcome
 * with the message expected, or with none. Every case builds its files under a temporary scratch
 * folder, so real profiles play no part. A second test covers peekMeta, which reads one stored
 * value straight from a database path and must leave the disk as it was. Databases are made
 * through the core's shared paths and connection, so helpers close them before the check looks at
 * the files.
 */
#include "core/store/profile_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "core/store/database.h"
#include "core/store/meta.h"
#include "support/profile.h"

namespace heye::store {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders first, so a case can name a nested path. The temporary stream
// closes at the end of its statement, so the bytes are written before any check reads them.
void writeFile(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// A real database file made by the core, holding the meta rows given.
void makeDatabase(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& meta) {
  // openDatabase takes no path, so the folder must be chosen before it.
  usePaths(profilePaths(dir));
  openDatabase();
  for (const auto& [key, value] : meta) setMeta(key, value);
  closeDatabase();
}

TEST(ProfileCheck, NamesWhatStopsALaunch) {
  testing::TempProfile scratch;
  const bool root = ::geteuid() == 0;  // permission bits do not stop root
  struct Case {
    std::string name;
    // Returns the paths to check, which lets a case use separate config and data folders or the
    // layout of profilePaths.
    std::function<Paths(const fs::path&)> setUp;
    std::string problem;  // empty: the profile is fine; otherwise a part of the message
    bool needsPermissions = false;
  };
  const std::vector<Case> cases = {
      {"fresh folders are created",
       [](const fs::path& d) {
         return Paths{d / "config", d / "data"};
       },
       ""},
      {"an empty life.db is a new database",
       [](const fs::path& d) {
         writeFile(d / "life.db", "");
         return profilePaths(d);
       },
       ""},
      {"a real database",
       [](const fs::path& d) {
         makeDatabase(d, {{"theme", "dark"}});
         return profilePaths(d);
       },
       ""},
      {"life.db holding text",
       [](const fs::path& d) {
         writeFile(d / "life.db", "these are my notes, not a database\n");
         return profilePaths(d);
       },
       "life.db 不是 SQLite 数据库"},
      {"life.db shorter than a header",
       [](const fs::path& d) {
         writeFile(d / "life.db", "SQL");
         return profilePaths(d);
       },
       "life.db 不是 SQLite 数据库"},
      {"kv.sqlite that is not a database",
       [](const fs::path& d) {
         // 4096 bytes are more than SQLite's 100-byte header, so the refusal here has to come from
         // the content, not the length.
         writeFile(d / "data" / "kv.sqlite", std::string(4096, '\x7f'));
         return Paths{d / "config", d / "data"};
       },
       "kv.sqlite 不是 SQLite 数据库"},
      {"life.db that is a folder",
       [](const fs::path& d) {
         fs::create_directories(d / "life.db");
         return profilePaths(d);
       },
       "life.db 应该是一个数据库文件"},
      {"the folder's place taken by a file",
       [](const fs::path& d) {
         writeFile(d / "config", "x");
         return Paths{d / "config", d / "data"};
       },
       "应该是一个文件夹"},
      {"a folder that cannot be made",
       [](const fs::path& d) {
         // The parent is a regular file, so creating "config" below it fails even for root.
         writeFile(d / "blocked", "x");
         return Paths{d / "blocked" / "config", d / "data"};
       },
       "无法创建文件夹"},
      {"a folder without write permission",
       [](const fs::path& d) {
         fs::create_directories(d / "locked");
         ::chmod((d / "locked").c_str(), 0500);
         return profilePaths(d / "locked");
       },
       "不可写", true},
      {"a read-only life.db",
       [](const fs::path& d) {
         // The database is made while the file is still writable; mode 0400 then leaves it
         // readable, in a folder that still accepts writes.
         makeDatabase(d, {});
         ::chmod((d / "life.db").c_str(), 0400);
         return profilePaths(d);
       },
       "life.db 不可写", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    if (c.needsPermissions && root) continue;
    // Each case that runs gets its own numbered folder, so what one leaves behind cannot affect
    // the next.
    const fs::path dir = scratch.dir() / std::to_string(n++);
    fs::create_directories(dir);
    const Paths paths = c.setUp(dir);
    const auto problem = checkProfile(paths);
    if (c.problem.empty()) {
      EXPECT_FALSE(problem) << c.name << ": " << problem.value_or("");
      EXPECT_TRUE(fs::is_directory(paths.configDir) && fs::is_directory(paths.dataDir)) << c.name;
    } else {
      // ASSERT rather than EXPECT, because the next line dereferences the optional.
      ASSERT_TRUE(problem) << c.name;
      EXPECT_NE(problem->find(c.problem), std::string::npos) << c.name << ": " << *problem;
    }
    ::chmod((dir / "locked").c_str(), 0700);
  }
}

TEST(ProfileCheck, PeekReadsTheStoredThemeAndTouchesNothing) {
  testing::TempProfile scratch;
  const fs::path dir = scratch.dir() / "profile";
  makeDatabase(dir, {{"theme", "dark"}});
  EXPECT_EQ(peekMeta(dir / "life.db", "theme"), "dark");
  EXPECT_EQ(peekMeta(dir / "life.db", "font_scale"), std::nullopt);

  // A write still in the write-ahead log of an open connection is seen.
  usePaths(profilePaths(dir));
  setMeta("theme", "light");
  EXPECT_EQ(peekMeta(dir / "life.db", "theme"), "light");
  // Closed only after the peek: closing the last connection normally moves the log into life.db,
  // and the case above would no longer be tested.
  closeDatabase();

  writeFile(scratch.dir() / "text" / "life.db", "not a database at all, just some words\n");
  EXPECT_EQ(peekMeta(scratch.dir() / "text" / "life.db", "theme"), std::nullopt);

  const fs::path missing = scratch.dir() / "missing" / "life.db";
  EXPECT_EQ(peekMeta(missing, "theme"), std::nullopt);
  // A plain SQLite open creates a missing file, so both the file and its folder are checked.
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(fs::exists(missing.parent_path()));
}

}  // namespace
}  // namespace heye::store
