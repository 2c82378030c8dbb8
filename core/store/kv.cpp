#include "core/store/kv.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include "core/store/database.h"
#include "core/store/paths.h"
#include "core/store/sqlite_setup.h"

namespace heye::store {
namespace {

// The one connection to kv.sqlite of the current profile, shared by every named database.
class KvFile {
 public:
  explicit KvFile(const std::filesystem::path& file) {
    std::error_code ec;
    createPrivateDirectories(file.parent_path(), ec);
    configureSqlite();
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      db_ = nullptr;
      throw SqlError("cannot open " + file.string() + ": " + message);
    }
    ::chmod(file.c_str(), 0600);
    sqlite3_busy_timeout(db_, kBusyWaitMs);
    enterWalMode(db_);
    exec("PRAGMA synchronous=FULL;");
    // The tables are made under the write lock taken first: a CREATE … IF NOT EXISTS that reads the schema
    // and only then writes fails at once, without waiting, when another process made them in between
    // (processes that start together on a fresh profile).
    exec("BEGIN IMMEDIATE");
    try {
      exec(
          "CREATE TABLE IF NOT EXISTS kv_databases (name TEXT PRIMARY KEY, version INTEGER NOT NULL);"
          "CREATE TABLE IF NOT EXISTS kv_values (db TEXT NOT NULL, store TEXT NOT NULL, key TEXT NOT NULL,"
          " value BLOB NOT NULL, UNIQUE (db, store, key));"
          "COMMIT");
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
    moveOffWithoutRowid();
  }
  ~KvFile() { sqlite3_close_v2(db_); }

  // Files made before kept kv_values WITHOUT ROWID: every value then lives inside its key, and a lookup
  // reads in full each photo it passes on its way down the tree (about 2 MB per lookup at 300 photos).
  // Such a table is moved once, in one transaction, to a rowid table whose index holds the keys alone.
  void moveOffWithoutRowid() {
    auto withoutRowid = [&] {
      const auto sql = step("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'kv_values'", {});
      return sql && sql->find("WITHOUT ROWID") != std::string::npos;
    };
    if (!withoutRowid()) return;
    exec("BEGIN IMMEDIATE");
    try {
      if (withoutRowid()) {  // another process may have moved it while this one waited
        exec(
            "CREATE TABLE kv_values_keyed (db TEXT NOT NULL, store TEXT NOT NULL, key TEXT NOT NULL,"
            " value BLOB NOT NULL, UNIQUE (db, store, key));"
            "INSERT INTO kv_values_keyed (db, store, key, value) SELECT db, store, key, value FROM kv_values;"
            "DROP TABLE kv_values;"
            "ALTER TABLE kv_values_keyed RENAME TO kv_values;");
      }
      exec("COMMIT");
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  void exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      std::string text = message ? message : sqlite3_errmsg(db_);
      sqlite3_free(message);
      throw SqlError(text);
    }
  }

  // One statement with text parameters; answers the first column of the first row when there is one.
  std::optional<std::string> step(const char* sql, std::initializer_list<std::string_view> params) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) throw SqlError(sqlite3_errmsg(db_));
    int i = 1;
    for (auto p : params)
      sqlite3_bind_blob(stmt, i++, p.data(), static_cast<int>(p.size()), SQLITE_TRANSIENT);
    std::optional<std::string> out;
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, 0));
      out = std::string(data ? data : "", static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw SqlError(sqlite3_errmsg(db_));
    return out;
  }

  // Taken by the callers, since exec and step do not lock. It also keeps the statements of one
  // update together.
  std::mutex mutex;

 private:
  sqlite3* db_ = nullptr;
};

std::shared_ptr<KvFile> kvFile() {
  static std::mutex mutex;
  static std::shared_ptr<KvFile> file;
  static uint64_t generation = 0;
  std::lock_guard lock(mutex);
  if (!file || generation != profileGeneration()) {
    // Forget the previous profile's file first: when this open fails, the next call must try again rather
    // than answer the old profile's values.
    file.reset();
    // Read before the paths: if the profile changes in between, the older number is stored and the
    // next call opens again.
    const uint64_t current = profileGeneration();
    file = std::make_shared<KvFile>(currentPaths().kvFile());
    generation = current;
  }
  return file;
}

class SqliteKvDatabase : public KvDatabase {
 public:
  SqliteKvDatabase(std::string name, std::shared_ptr<KvFile> file)
      : KvDatabase(std::move(name)), file_(std::move(file)) {}

  std::optional<std::string> get(const std::string& store, const std::string& key) override {
    std::lock_guard lock(file_->mutex);
    return file_->step("SELECT value FROM kv_values WHERE db = ? AND store = ? AND key = ?",
                       {name(), store, key});
  }

  bool has(const std::string& store, const std::string& key) override {
    std::lock_guard lock(file_->mutex);
    return file_->step("SELECT 1 FROM kv_values WHERE db = ? AND store = ? AND key = ?", {name(), store, key})
        .has_value();
  }

  void put(const std::string& store, const std::string& key, const std::string& value) override {
    std::lock_guard lock(file_->mutex);
    file_->step("INSERT OR REPLACE INTO kv_values (db, store, key, value) VALUES (?, ?, ?, ?)",
                {name(), store, key, value});
  }

  void remove(const std::string& store, const std::string& key) override {
    std::lock_guard lock(file_->mutex);
    file_->step("DELETE FROM kv_values WHERE db = ? AND store = ? AND key = ?", {name(), store, key});
  }

  std::optional<std::string> update(
      const std::string& store, const std::string& key,
      const std::function<std::optional<std::string>(const std::optional<std::string>&)>& decide) override {
    std::lock_guard lock(file_->mutex);
    file_->exec("BEGIN IMMEDIATE");
    try {
      auto current = file_->step("SELECT value FROM kv_values WHERE db = ? AND store = ? AND key = ?",
                                 {name(), store, key});
      auto next = decide(current);
      if (next)
        file_->step("INSERT OR REPLACE INTO kv_values (db, store, key, value) VALUES (?, ?, ?, ?)",
                    {name(), store, key, *next});
      file_->exec("COMMIT");
      return next ? next : current;
    } catch (...) {
      try {
        file_->exec("ROLLBACK");
      } catch (...) {
      }
      throw;
    }
  }

 private:
  std::shared_ptr<KvFile> file_;
};

}  // namespace

std::shared_ptr<KvDatabase> openKv(const std::string& name, int version) {
  auto file = kvFile();
  {
    std::lock_guard lock(file->mutex);
    // The version is stored on the first opening only: opening a name with 1 and later with 2
    // leaves 1 in the row.
    file->step("INSERT INTO kv_databases (name, version) VALUES (?, ?) ON CONFLICT(name) DO NOTHING",
               {name, std::to_string(version)});
  }
  return std::make_shared<SqliteKvDatabase>(name, file);
}

}  // namespace heye::store
