/*
 * Examines a profile's folders and database files through the filesystem and reports the first
 * obstacle. Folders are handled before files, and each check hands back either a message or an
 * empty optional, so the first message ends the run. A separate lookup reads one meta value over
 * its own short-lived read-only connection and answers an SQLite failure with an empty result.
 */
#include "core/store/profile_check.h"

#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "core/store/sqlite_setup.h"

namespace heye::store {
namespace {

namespace fs = std::filesystem;

std::string reason(int error) {
  return std::generic_category().message(error);
}

std::optional<std::string> checkFolder(const fs::path& dir) {
  // The error is kept for the message only; whether a folder stands there afterwards decides, so
  // one that already existed passes.
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir)) {
    if (fs::exists(dir)) return dir.string() + " 应该是一个文件夹，但它是一个文件";
    return "无法创建文件夹 " + dir.string() + "：" + (ec ? ec.message() : reason(ENOENT));
  }
  // Creating a file in a folder takes search permission as well as write permission, hence both
  // bits.
  if (::access(dir.c_str(), W_OK | X_OK) != 0)
    return "文件夹 " + dir.string() + " 不可写（" + reason(errno) +
           "），禾页无法在这里保存数据。请检查它的权限。";
  return std::nullopt;
}

// SQLite treats an empty file as an empty database; anything else must start with its header.
std::optional<std::string> checkDatabaseFile(const fs::path& file) {
  std::error_code ec;
  const auto status = fs::status(file, ec);
  if (!fs::exists(status)) return std::nullopt;
  if (!fs::is_regular_file(status)) return file.string() + " 应该是一个数据库文件，但它不是普通文件";
  std::ifstream in(file, std::ios::binary);
  if (!in) return "无法读取 " + file.string() + "：" + reason(errno);
  static constexpr char kHeader[16] = "SQLite format 3";  // with its closing NUL byte
  std::array<char, sizeof kHeader> head{};
  in.read(head.data(), head.size());
  // Zero bytes read passes as an empty database; 5 bytes fail as too short, and from 16 on the
  // first 16 must match, NUL included.
  if (in.gcount() > 0 && (in.gcount() < static_cast<std::streamsize>(head.size()) ||
                          std::memcmp(head.data(), kHeader, sizeof kHeader) != 0))
    return file.string() +
           " 不是 SQLite 数据库，禾页无法打开它。文件没有改动：把它移走或从备份恢复后再启动禾页。";
  if (::access(file.c_str(), R_OK | W_OK) != 0)
    return file.string() + " 不可写（" + reason(errno) + "），禾页无法保存。请检查它的权限。";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> checkProfile(const Paths& paths) {
  for (const fs::path& dir : {paths.configDir, paths.dataDir})
    if (auto problem = checkFolder(dir)) return problem;
  for (const fs::path& file : {paths.databaseFile(), paths.kvFile()})
    if (auto problem = checkDatabaseFile(file)) return problem;
  return std::nullopt;
}

std::optional<std::string> peekMeta(const fs::path& file, const std::string& key) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  sqlite3* db = nullptr;
  std::optional<std::string> value;
  configureSqlite();
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    // A missing meta table fails at the prepare, and a NULL value fails the type test; either way
    // value stays empty.
    if (sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE key = ?", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_bind_text(stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) == SQLITE_TEXT)
      value.emplace(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                    static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    sqlite3_finalize(stmt);
  }
  // A failed open can still hand back a handle that needs closing; closing a null one does
  // nothing.
  sqlite3_close_v2(db);
  return value;
}

}  // namespace heye::store
