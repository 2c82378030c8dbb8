#include "core/store/database.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <fstream>

#include "core/common/error.h"
#include "core/crypto/crypto.h"
#include "core/store/meta.h"
#include "core/store/paths.h"
#include "core/store/schema.h"

namespace heye::store {
namespace {

[[noreturn]] void fail(sqlite3* db, std::string_view what = {}) {
  std::string message = db ? sqlite3_errmsg(db) : "out of memory";
  if (!what.empty()) message = std::string(what) + ": " + message;
  throw SqlError(message);
}

void check(sqlite3* db, int rc) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) fail(db);
}

void bind(sqlite3* db, sqlite3_stmt* stmt, const Json& params) {
  if (!params.is_array()) throw SqlError("parameters must be a list");
  const int expected = sqlite3_bind_parameter_count(stmt);
  if (static_cast<int>(params.size()) > expected)
    throw SqlError("too many parameters: the statement takes " + std::to_string(expected));
  int index = 1;
  for (const Json& value : params) {
    int rc;
    switch (value.type()) {
      case Json::value_t::null:
        rc = sqlite3_bind_null(stmt, index);
        break;
      case Json::value_t::boolean:
        rc = sqlite3_bind_int64(stmt, index, value.get<bool>() ? 1 : 0);
        break;
      case Json::value_t::number_integer:
        rc = sqlite3_bind_int64(stmt, index, value.get<int64_t>());
        break;
      case Json::value_t::number_unsigned:
        rc = sqlite3_bind_int64(stmt, index, static_cast<int64_t>(value.get<uint64_t>()));
        break;
      case Json::value_t::number_float:
        rc = sqlite3_bind_double(stmt, index, value.get<double>());
        break;
      case Json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        rc = sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        break;
      }
      default:
        throw SqlError("parameter " + std::to_string(index) + " must be null, a number or a text");
    }
    check(db, rc);
    ++index;
  }
}

Json columnValue(sqlite3_stmt* stmt, int i) {
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(stmt, i);
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, i);
    case SQLITE_TEXT:
      return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                         static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
    case SQLITE_BLOB: {
      auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i));
      return crypto::base64Encode(std::string_view(reinterpret_cast<const char*>(data),
                                                   static_cast<size_t>(sqlite3_column_bytes(stmt, i))));
    }
    default:
      return nullptr;
  }
}

// Leaves a cached statement ready for its next use, however the current one ended.
struct StatementReset {
  sqlite3_stmt* stmt;
  ~StatementReset() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

// Images leave and enter in rollback-journal form: a WAL flag in the header would make an in-memory copy
// refuse to open.
void clearWalFlag(std::string& image) {
  if (image.size() >= 20 && image[18] == 2 && image[19] == 2) image[18] = image[19] = 1;
}

// Runs the SQLite backup API from `source` into `dest` in one step.
void copyDatabase(sqlite3* source, sqlite3* dest) {
  sqlite3_backup* backup = sqlite3_backup_init(dest, "main", source, "main");
  if (!backup) fail(dest, "backup");
  int rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) fail(dest, "backup");
}

std::string timestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
  return buf;
}

}  // namespace

DatabasePort::DatabasePort(const std::filesystem::path& file) : file_(file) {
  openConnection();
}

DatabasePort::~DatabasePort() {
  closeConnection();
}

void DatabasePort::openConnection() {
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (ec) throw SqlError("cannot create " + file_.parent_path().string() + ": " + ec.message());
  int rc = sqlite3_open_v2(file_.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw SqlError("cannot open " + file_.string() + ": " + message);
  }
  ::chmod(file_.c_str(), 0600);
  sqlite3_busy_timeout(db_, 5000);
  // WAL keeps readers off writers' backs; FULL makes every committed write survive a power cut.
  exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
}

void DatabasePort::closeConnection() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  statements_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

sqlite3_stmt* DatabasePort::prepare(std::string_view sql) {
  std::string key(sql);
  if (auto it = statements_.find(key); it != statements_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v3(db_, key.c_str(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT,
                              &stmt, &tail);
  if (rc != SQLITE_OK) fail(db_);
  if (!stmt) throw SqlError("empty statement");
  statements_.emplace(std::move(key), stmt);
  return stmt;
}

Json DatabasePort::select(std::string_view sql, const Json& params) {
  std::lock_guard lock(mutex_);
  sqlite3_stmt* stmt = prepare(sql);
  StatementReset reset{stmt};
  bind(db_, stmt, params);
  Json rows = Json::array();
  const int columns = sqlite3_column_count(stmt);
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    Json row = Json::object();
    for (int i = 0; i < columns; ++i) row[sqlite3_column_name(stmt, i)] = columnValue(stmt, i);
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) fail(db_);
  return rows;
}

RunResult DatabasePort::run(std::string_view sql, const Json& params) {
  std::lock_guard lock(mutex_);
  sqlite3_stmt* stmt = prepare(sql);
  StatementReset reset{stmt};
  bind(db_, stmt, params);
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) fail(db_);
  return {sqlite3_changes64(db_), sqlite3_last_insert_rowid(db_)};
}

void DatabasePort::exec(std::string_view sql) {
  std::lock_guard lock(mutex_);
  std::string script(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_, script.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db_);
    sqlite3_free(message);
    throw SqlError(text);
  }
}

void DatabasePort::transaction(const std::function<void()>& body) {
  std::lock_guard lock(mutex_);
  if (transactionDepth_ > 0) {
    ++transactionDepth_;
    try {
      body();
    } catch (...) {
      --transactionDepth_;
      throw;
    }
    --transactionDepth_;
    return;
  }
  exec("BEGIN IMMEDIATE");
  transactionDepth_ = 1;
  try {
    body();
  } catch (...) {
    transactionDepth_ = 0;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  transactionDepth_ = 0;
  try {
    exec("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::string DatabasePort::exportBinary() {
  std::lock_guard lock(mutex_);
  sqlite3* memory = nullptr;
  if (sqlite3_open(":memory:", &memory) != SQLITE_OK) {
    sqlite3_close(memory);
    throw SqlError("cannot open a memory database");
  }
  std::string image;
  try {
    copyDatabase(db_, memory);
    sqlite3_int64 size = 0;
    unsigned char* bytes = sqlite3_serialize(memory, "main", &size, 0);
    if (!bytes) fail(memory, "serialize");
    image.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
    sqlite3_free(bytes);
  } catch (...) {
    sqlite3_close(memory);
    throw;
  }
  sqlite3_close(memory);
  clearWalFlag(image);
  return image;
}

void DatabasePort::loadBinary(std::string_view given) {
  static const char kHeader[] = "SQLite format 3";  // followed by a NUL byte
  if (given.size() < 512 || std::memcmp(given.data(), kHeader, sizeof kHeader) != 0)
    throw Error("数据库镜像无效：不是 SQLite 数据库文件");
  std::string image(given);
  clearWalFlag(image);

  // The image is checked, and brought up to the current layout, as a file of its own beside life.db before
  // anything of the current database is touched.
  auto incomingFile = file_;
  incomingFile += ".incoming";
  const auto removeIncoming = [&incomingFile] {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
      std::filesystem::remove(incomingFile.string() + suffix, ec);
  };
  removeIncoming();  // a leftover of an interrupted load must not mix with this image
  struct Cleanup {
    std::function<void()> run;
    ~Cleanup() { run(); }
  } cleanup{removeIncoming};
  {
    std::ofstream out(incomingFile, std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    if (!out.flush()) throw SqlError("cannot write " + incomingFile.string());
  }
  ::chmod(incomingFile.c_str(), 0600);
  try {
    DatabasePort checked(incomingFile);
    Json verdict = checked.select("PRAGMA quick_check");
    if (verdict.size() != 1 || verdict[0].begin().value() != "ok")
      throw Error("数据库镜像无效：" +
                  (verdict.empty() ? std::string("quick_check") : verdict[0].begin().value().dump()));
    if (checked.select("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'entries'").empty())
      throw Error("数据库镜像无效：缺少 entries 表");
    // Search indexes are rebuilt here, on the image itself, so the copy below arrives in step.
    migrateDatabase(checked, MigrateOptions{.rebuildSearch = true});
    checked.exec("PRAGMA journal_mode=DELETE");
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(std::string("数据库镜像无效：") + e.what());
  }

  sqlite3* incoming = nullptr;
  if (sqlite3_open_v2(incomingFile.c_str(), &incoming, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::string message = sqlite3_errmsg(incoming);
    sqlite3_close(incoming);
    throw SqlError("cannot reopen the checked image: " + message);
  }
  struct Closer {
    sqlite3* db;
    ~Closer() { sqlite3_close(db); }
  } closer{incoming};

  std::lock_guard lock(mutex_);
  if (transactionDepth_ > 0) throw SqlError("cannot load an image inside a transaction");

  // Keep the database being replaced, in case the user wants it back.
  auto keep = file_;
  keep += "." + timestamp() + ".bak";
  {
    sqlite3* copy = nullptr;
    if (sqlite3_open_v2(keep.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      std::string message = sqlite3_errmsg(copy);
      sqlite3_close(copy);
      throw SqlError("cannot keep the previous database: " + message);
    }
    try {
      copyDatabase(db_, copy);
    } catch (...) {
      sqlite3_close(copy);
      throw;
    }
    sqlite3_close(copy);
    ::chmod(keep.c_str(), 0600);
  }

  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  statements_.clear();
  // A WAL database cannot take pages of another size; the copy runs in rollback mode and WAL comes back
  // after.
  exec("PRAGMA journal_mode=DELETE");
  try {
    copyDatabase(incoming, db_);
  } catch (...) {
    exec("PRAGMA journal_mode=WAL");
    throw;
  }
  exec("PRAGMA journal_mode=WAL");
  migrateDatabase(*this);
}

namespace {

struct SharedPort {
  std::mutex mutex;
  std::condition_variable settled;
  std::shared_ptr<DatabasePort> port;
  uint64_t generation = 0;
  bool opening = false;
  uint64_t attempts = 0;
  uint64_t failedAttempt = 0;
  std::exception_ptr failure;
};

SharedPort& shared() {
  static SharedPort s;
  return s;
}

}  // namespace

std::shared_ptr<DatabasePort> openDatabase() {
  auto& s = shared();
  std::unique_lock lock(s.mutex);
  if (s.generation != profileGeneration()) {
    s.port.reset();
    s.generation = profileGeneration();
  }
  if (s.port) return s.port;
  if (s.opening) {
    const uint64_t attempt = s.attempts;
    s.settled.wait(lock, [&] { return !s.opening; });
    if (s.port) return s.port;
    if (s.failedAttempt == attempt && s.failure) std::rethrow_exception(s.failure);
  }
  s.opening = true;
  const uint64_t attempt = ++s.attempts;
  const auto file = currentPaths().databaseFile();
  lock.unlock();
  try {
    auto port = std::make_shared<DatabasePort>(file);
    migrateDatabase(*port);
    // Settled here, before anyone holds the port: a write inside a transaction that needs the id must
    // never wait for a caller that is itself waiting for that transaction.
    port->setDeviceId(deviceIdOf(*port));
    lock.lock();
    s.port = port;
    s.opening = false;
    s.failure = nullptr;
    s.settled.notify_all();
    return port;
  } catch (...) {
    if (!lock.owns_lock()) lock.lock();
    s.opening = false;
    s.failedAttempt = attempt;
    s.failure = std::current_exception();
    s.settled.notify_all();
    throw;
  }
}

void closeDatabase() {
  auto& s = shared();
  std::lock_guard lock(s.mutex);
  s.port.reset();
}

}  // namespace heye::store
