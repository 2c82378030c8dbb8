// The Database port: the only way the core reaches SQLite.
//
// One port serves the whole process; openDatabase() opens it on first use (single-flight: concurrent first
// callers share one opening, and a failed opening is forgotten so the next call tries again) and runs the
// schema runner on it before anyone sees it.
//
// Values are JSON: null, whole numbers, floating numbers and texts (a bool binds as 0 or 1). Parameters bind
// in order to `?` placeholders; rows are JSON objects keyed by result column name, in column order.
//
// Every member may be called from any thread; statements are serialised on the one connection. Statement
// errors, constraint violations included, are thrown as heye::store::SqlError with SQLite's message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/common/json.h"

struct sqlite3;
struct sqlite3_stmt;

namespace heye::store {

class SqlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RunResult {
  int64_t changes = 0;
  std::optional<int64_t> lastInsertId;
};

class DatabasePort {
 public:
  // Opens (creating when missing) the SQLite file at `file`. The schema runner is not run here.
  explicit DatabasePort(const std::filesystem::path& file);
  ~DatabasePort();
  DatabasePort(const DatabasePort&) = delete;
  DatabasePort& operator=(const DatabasePort&) = delete;

  // A JSON array of row objects.
  Json select(std::string_view sql, const Json& params = Json::array());
  RunResult run(std::string_view sql, const Json& params = Json::array());
  // A script of one or more statements, trigger bodies included; no parameters.
  void exec(std::string_view sql);

  // A consistent image of the whole database (SQLite's backup API into memory).
  std::string exportBinary();
  // Replaces the whole database by `image`. The image must be a sound SQLite database (header,
  // quick_check) holding an `entries` table; otherwise this throws and nothing changes. The previous file
  // is kept beside it as life.db.<time>.bak, and the schema runner then runs on the loaded database (search
  // indexes rebuilt) so an older image gains its columns.
  void loadBinary(std::string_view image);

  std::string kind() const { return "desktop"; }
  bool hasFts() const { return hasFts_; }
  void setHasFts(bool value) { hasFts_ = value; }
  // True when the substring index beside the full-text index exists and may be queried.
  bool hasSubstringIndex() const { return hasSubstringIndex_; }
  void setHasSubstringIndex(bool value) { hasSubstringIndex_ = value; }
  const std::filesystem::path& file() const { return file_; }

  // The installation's device id, settled by openDatabase before the port is handed out and kept for the
  // launch (a loaded image does not change it).
  const std::string& deviceId() const { return deviceId_; }
  void setDeviceId(std::string id) { deviceId_ = std::move(id); }

  // Runs `body` inside one transaction on this connection; other threads wait until it ends. Nested calls
  // join the outer transaction. A throw rolls everything back and is passed on.
  void transaction(const std::function<void()>& body);

 private:
  sqlite3_stmt* prepare(std::string_view sql);
  void openConnection();
  void closeConnection();

  std::filesystem::path file_;
  sqlite3* db_ = nullptr;
  std::recursive_mutex mutex_;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
  bool hasFts_ = true;
  bool hasSubstringIndex_ = false;
  int transactionDepth_ = 0;
  std::string deviceId_;
};

// The shared port of this process, opened (and migrated) on first call. Throws the opening's error.
std::shared_ptr<DatabasePort> openDatabase();

// Forgets the shared port (the next openDatabase opens afresh). Used when the profile changes.
void closeDatabase();

}  // namespace heye::store
