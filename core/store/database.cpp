#include "core/store/database.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "core/common/cores.h"
#include "core/common/error.h"
#include "core/crypto/crypto.h"
#include "core/store/clock.h"
#include "core/store/image_check.h"
#include "core/store/local_time.h"
#include "core/store/meta.h"
#include "core/store/page_sql.h"
#include "core/store/paths.h"
#include "core/store/schema.h"
#include "core/store/sqlite_setup.h"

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

// The member names of a statement's rows, read once per select rather than looked up for every value. A
// name that repeats (SELECT a, a) keeps its first place and takes the last value, like any object member
// written twice; only such rows pay for a search.
class RowShape {
 public:
  explicit RowShape(sqlite3_stmt* stmt) {
    const int columns = sqlite3_column_count(stmt);
    names_.reserve(static_cast<size_t>(columns));
    for (int i = 0; i < columns; ++i) {
      const char* name = sqlite3_column_name(stmt, i);
      names_.emplace_back(name ? name : "");
    }
    for (size_t i = 0; i < names_.size() && !repeats_; ++i)
      for (size_t j = 0; j < i && !repeats_; ++j) repeats_ = names_[i] == names_[j];
  }

  Json row(sqlite3_stmt* stmt) const {
    Json row(Json::value_t::object);
    auto& members = row.get_ref<Json::object_t&>();
    if (repeats_) {
      for (size_t i = 0; i < names_.size(); ++i) row[names_[i]] = columnValue(stmt, static_cast<int>(i));
      return row;
    }
    // The object's members are a vector in column order: appending skips the search for a name already
    // present, which distinct names never are.
    auto& ordered = static_cast<Json::object_t::Container&>(members);
    ordered.reserve(names_.size());
    for (size_t i = 0; i < names_.size(); ++i)
      ordered.emplace_back(names_[i], columnValue(stmt, static_cast<int>(i)));
    return row;
  }

 private:
  std::vector<std::string> names_;
  bool repeats_ = false;
};

// Leaves a cached statement ready for its next use, however the current one ended.
struct StatementReset {
  sqlite3_stmt* stmt;
  ~StatementReset() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

// True when what follows a statement holds no other statement: blanks, semicolons and comments only.
bool nothingButBlanks(const char* tail) {
  const char* p = tail;
  while (p && *p) {
    if (*p == ';' || *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') {
      ++p;
    } else if (p[0] == '-' && p[1] == '-') {
      while (*p && *p != '\n') ++p;
    } else if (p[0] == '/' && p[1] == '*') {
      const char* end = std::strstr(p + 2, "*/");
      if (!end) return true;  // an unterminated comment runs to the end
      p = end + 2;
    } else {
      return false;
    }
  }
  return true;
}

// Images leave and enter in rollback-journal form: a WAL flag in the header would make an in-memory copy
// refuse to open.
void clearWalFlag(std::string& image) {
  if (image.size() >= 20 && image[18] == 2 && image[19] == 2) image[18] = image[19] = 1;
}

// Bytes 18 and 19 of the header are 2 in a database that is in WAL mode (and 1 in rollback mode).
bool walModeInHeader(const std::filesystem::path& file) {
  unsigned char header[20];
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool wal = ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
                   header[18] == 2 && header[19] == 2;
  ::close(fd);
  return wal;
}

// Runs the SQLite backup API from `source` into `dest` in one step.
void copyDatabase(sqlite3* source, sqlite3* dest) {
  sqlite3_backup* backup = sqlite3_backup_init(dest, "main", source, "main");
  if (!backup) fail(dest, "backup");
  int rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) fail(dest, "backup");
}

void execOn(sqlite3* db, std::string_view sql) {
  std::string script(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    throw SqlError(text);
  }
}

}  // namespace

void enterWalMode(sqlite3* db) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyWaitMs);
  for (int pauseMs = 1;; pauseMs = std::min(pauseMs * 2, 50)) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return;
    std::string text = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    if ((rc & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() > deadline) throw SqlError(text);
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
}

// One SQLite connection with its cache of prepared statements; used by one thread at a time.
class DatabasePort::Connection {
 public:
  Connection(const std::filesystem::path& file, bool readOnly) {
    // A read connection refuses writes by query_only rather than by opening the file read-only: the last
    // connection of a process to close folds the log back into the file and removes it, which only a
    // connection that may write can do, and in a process that only reads (a call from a terminal) the
    // write connection never opens the log.
    const int flags = SQLITE_OPEN_READWRITE | (readOnly ? 0 : SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX;
    configureSqlite();
    if (sqlite3_open_v2(file.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close_v2(db_);
      throw SqlError("cannot open " + file.string() + ": " + message);
    }
    sqlite3_busy_timeout(db_, kBusyWaitMs);
    if (readOnly) sqlite3_exec(db_, "PRAGMA query_only = 1", nullptr, nullptr, nullptr);
    installPageSqlRules(db_);
    // Reads walk many pages (a search through the newest entries, say; the opening's check that the
    // search indexes are in step counts every row): mapped, they are memory reads instead of a system call
    // each. The map shares the system's file cache, so it costs no memory of ours. Writes still go through
    // the file.
    sqlite3_exec(db_, "PRAGMA mmap_size = 268435456", nullptr, nullptr, nullptr);
  }
  ~Connection() {
    forgetStatements();
    sqlite3_close_v2(db_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* db() const { return db_; }

  sqlite3_stmt* prepare(std::string_view sql) {
    // Statements of the page are prepared under its rules and must never be handed to the core, or back.
    std::string key = inPageSql() ? "page:" + std::string(sql) : std::string(sql);
    if (auto it = statements_.find(key); it != statements_.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                &stmt, &tail);
    if (rc != SQLITE_OK) fail(db_);
    if (!stmt) throw SqlError("empty statement");
    // Anything after the first statement would be silently dropped.
    if (!nothingButBlanks(tail)) {
      sqlite3_finalize(stmt);
      throw SqlError("one statement at a time: several statements run only as a script without values");
    }
    statements_.emplace(std::move(key), stmt);
    return stmt;
  }

  void forgetStatements() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
  }

 private:
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

size_t DatabasePort::defaultReaders() {
  // One per core, so that as many reads run at once as the machine can step; two at least, so that a long
  // read never holds up every other.
  return std::max<size_t>(usableCores(), 2);
}

DatabasePort::DatabasePort(const std::filesystem::path& file, size_t readers)
    : file_(file), maxReaders_(std::max<size_t>(readers, 1)) {
  std::error_code ec;
  createPrivateDirectories(file_.parent_path(), ec);
  if (ec) throw SqlError("cannot create " + file_.parent_path().string() + ": " + ec.message());
  writer_ = std::make_unique<Connection>(file_, false);
  ::chmod(file_.c_str(), 0600);
  // WAL lets the read connections work beside the writer. A file already in WAL mode says so in its
  // header and opens in it; switching would read the whole layout on this connection, which a process
  // that only reads (a call from a terminal) never needs.
  if (!walModeInHeader(file_)) enterWalMode(writer_->db());
}

DatabasePort::~DatabasePort() = default;

DatabasePort::Connection& DatabasePort::writer() {
  if (!writerReady_) {
    // FULL makes every committed write survive a power cut. Set before the connection's first statement
    // rather than at opening, as the pragma reads the whole layout.
    execOn(writer_->db(), "PRAGMA synchronous=FULL");
    writerReady_ = true;
  }
  return *writer_;
}

bool DatabasePort::ownsWriter() const {
  return writerOwner_.load() == std::this_thread::get_id();
}

std::unique_ptr<DatabasePort::Connection> DatabasePort::takeReader() {
  std::unique_lock lock(poolMutex_);
  poolChanged_.wait(
      lock, [this] { return !readersClosed_ && (!idleReaders_.empty() || openReaders_ < maxReaders_); });
  if (!idleReaders_.empty()) {
    auto reader = std::move(idleReaders_.back());
    idleReaders_.pop_back();
    return reader;
  }
  ++openReaders_;
  lock.unlock();
  try {
    return std::make_unique<Connection>(file_, true);
  } catch (...) {
    lock.lock();
    --openReaders_;
    poolChanged_.notify_all();
    throw;
  }
}

void DatabasePort::returnReader(std::unique_ptr<Connection> reader) {
  // A read that left a transaction open would pin its snapshot for every later reader of this connection.
  if (!sqlite3_get_autocommit(reader->db()))
    sqlite3_exec(reader->db(), "ROLLBACK", nullptr, nullptr, nullptr);
  std::lock_guard lock(poolMutex_);
  idleReaders_.push_back(std::move(reader));
  poolChanged_.notify_all();
}

void DatabasePort::closeReaders() {
  std::unique_lock lock(poolMutex_);
  readersClosed_ = true;
  poolChanged_.wait(lock, [this] { return idleReaders_.size() == openReaders_; });
  idleReaders_.clear();
  openReaders_ = 0;
}

void DatabasePort::reopenReaders() {
  std::lock_guard lock(poolMutex_);
  readersClosed_ = false;
  poolChanged_.notify_all();
}

// Holds one read connection for the length of a read and gives it back, however the read ends.
class DatabasePort::ReaderLease {
 public:
  explicit ReaderLease(DatabasePort& port) : port_(port), reader_(port.takeReader()) {}
  ~ReaderLease() { giveBack(); }
  Connection& operator*() const { return *reader_; }
  Connection* operator->() const { return reader_.get(); }
  void giveBack() {
    if (reader_) port_.returnReader(std::move(reader_));
  }

 private:
  DatabasePort& port_;
  std::unique_ptr<Connection> reader_;
};

Json DatabasePort::selectOn(Connection& connection, sqlite3_stmt* stmt, const Json& params) {
  StatementReset reset{stmt};
  bind(connection.db(), stmt, params);
  Json rows = Json::array();
  const RowShape shape(stmt);
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) rows.push_back(shape.row(stmt));
  if (rc != SQLITE_DONE) fail(connection.db());
  return rows;
}

template <typename Read>
auto DatabasePort::readWith(std::string_view sql, const Json& params, Read read) {
  if (ownsWriter()) {
    std::lock_guard lock(writeMutex_);
    return read(writer(), writer().prepare(sql), params);
  }
  ReaderLease reader(*this);
  sqlite3_stmt* stmt = nullptr;
  try {
    stmt = reader->prepare(sql);
  } catch (const SqlError&) {
    // What a read connection cannot prepare (a temporary table of the writer's, say) may still run there;
    // a plain mistake fails there with the same message.
    reader.giveBack();
    std::lock_guard lock(writeMutex_);
    return read(writer(), writer().prepare(sql), params);
  }
  if (!sqlite3_stmt_readonly(stmt)) {
    reader.giveBack();  // never wait for the writer while holding a reader
    std::lock_guard lock(writeMutex_);
    return read(writer(), writer().prepare(sql), params);
  }
  return read(*reader, stmt, params);
}

Json DatabasePort::select(std::string_view sql, const Json& params) {
  return readWith(sql, params,
                  [this](Connection& c, sqlite3_stmt* stmt, const Json& p) { return selectOn(c, stmt, p); });
}

void DatabasePort::stepRows(Connection& connection, sqlite3_stmt* stmt, const Json& params,
                            const std::function<void(Json& row)>& each) {
  StatementReset reset{stmt};
  bind(connection.db(), stmt, params);
  const int columns = sqlite3_column_count(stmt);
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    Json row = Json::object();
    for (int i = 0; i < columns; ++i) row[sqlite3_column_name(stmt, i)] = columnValue(stmt, i);
    each(row);
  }
  if (rc != SQLITE_DONE) fail(connection.db());
}

void DatabasePort::selectEach(std::string_view sql, const Json& params,
                              const std::function<void(Json& row)>& each) {
  readWith(sql, params, [&](Connection& connection, sqlite3_stmt* stmt, const Json& bound) {
    if (!sqlite3_stmt_readonly(stmt)) throw SqlError("selectEach takes read statements only");
    stepRows(connection, stmt, bound, each);
  });
}

std::vector<std::string> DatabasePort::selectTexts(std::string_view sql, const Json& params) {
  return readWith(sql, params, [](Connection& c, sqlite3_stmt* stmt, const Json& p) {
    StatementReset reset{stmt};
    bind(c.db(), stmt, p);
    std::vector<std::string> texts;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
      if (sqlite3_column_count(stmt) > 0 && sqlite3_column_type(stmt, 0) == SQLITE_TEXT)
        texts.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                           static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    if (rc != SQLITE_DONE) fail(c.db());
    return texts;
  });
}

RunResult DatabasePort::run(std::string_view sql, const Json& params) {
  std::lock_guard lock(writeMutex_);
  sqlite3* db = writer().db();
  sqlite3_stmt* stmt = writer().prepare(sql);
  StatementReset reset{stmt};
  bind(db, stmt, params);
  const sqlite3_int64 before = sqlite3_total_changes64(db);
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) fail(db);
  // sqlite3_changes keeps the count of the last INSERT, UPDATE or DELETE: a statement that changed nothing
  // (DDL, a SELECT) must not report it again.
  const bool changed = sqlite3_total_changes64(db) != before;
  return {changed ? sqlite3_changes64(db) : 0, sqlite3_last_insert_rowid(db)};
}

void DatabasePort::exec(std::string_view sql) {
  std::lock_guard lock(writeMutex_);
  execOn(writer().db(), sql);
}

void DatabasePort::transaction(const std::function<void()>& body) {
  std::lock_guard lock(writeMutex_);
  sqlite3* db = writer().db();
  if (transactionDepth_ > 0) {
    execOn(db, "SAVEPOINT nested");
    ++transactionDepth_;
    try {
      body();
    } catch (...) {
      --transactionDepth_;
      sqlite3_exec(db, "ROLLBACK TO nested; RELEASE nested", nullptr, nullptr, nullptr);
      throw;
    }
    --transactionDepth_;
    execOn(db, "RELEASE nested");
    return;
  }
  execOn(db, "BEGIN IMMEDIATE");
  const std::thread::id previousOwner = writerOwner_.exchange(std::this_thread::get_id());
  transactionDepth_ = 1;
  try {
    body();
  } catch (...) {
    transactionDepth_ = 0;
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    writerOwner_ = previousOwner;
    throw;
  }
  transactionDepth_ = 0;
  try {
    execOn(db, "COMMIT");
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    writerOwner_ = previousOwner;
    throw;
  }
  writerOwner_ = previousOwner;
}

std::string DatabasePort::exportBinary() {
  sqlite3* memory = nullptr;
  if (sqlite3_open(":memory:", &memory) != SQLITE_OK) {
    sqlite3_close(memory);
    throw SqlError("cannot open a memory database");
  }
  std::string image;
  try {
    if (ownsWriter()) {
      std::lock_guard lock(writeMutex_);
      copyDatabase(writer().db(), memory);
    } else {
      ReaderLease reader(*this);
      copyDatabase(reader->db(), memory);
    }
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

void DatabasePort::exportBinaryTo(const std::filesystem::path& file) {
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  // Created by us first so the image never exists readable by others, not even for a moment.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw SqlError("cannot create " + file.string());
  ::close(fd);
  sqlite3* dest = nullptr;
  if (sqlite3_open_v2(file.c_str(), &dest, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(dest);
    throw SqlError("cannot open " + file.string());
  }
  try {
    if (ownsWriter()) {
      std::lock_guard lock(writeMutex_);
      copyDatabase(writer().db(), dest);
    } else {
      ReaderLease reader(*this);
      copyDatabase(reader->db(), dest);
    }
    // A copy of a WAL database keeps the WAL mark in its header; the image is one file, so it gets the
    // rollback-journal mark like exportBinary's.
    execOn(dest, "PRAGMA journal_mode=DELETE");
  } catch (...) {
    sqlite3_close(dest);
    throw;
  }
  sqlite3_close(dest);
}

std::string DatabasePort::keptCopyName() const {
  const LocalTime t = toLocal(nowMs());
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d-%03d", t.year, t.month, t.day, t.hour,
                t.minute, t.second, t.millisecond);
  for (int n = 1;; ++n) {
    std::string name = file_.string() + "." + stamp + (n > 1 ? "-" + std::to_string(n) : "") + ".bak";
    std::error_code ec;
    if (!std::filesystem::exists(name, ec)) return name;
  }
}

std::string DatabasePort::keepCopy() {
  std::lock_guard lock(writeMutex_);
  sqlite3* db = writer().db();
  const std::string keep = keptCopyName();
  {
    sqlite3* copy = nullptr;
    if (sqlite3_open_v2(keep.c_str(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
      std::string message = sqlite3_errmsg(copy);
      sqlite3_close(copy);
      throw SqlError("cannot keep the previous database: " + message);
    }
    try {
      copyDatabase(db, copy);
    } catch (...) {
      sqlite3_close(copy);
      throw;
    }
    sqlite3_close(copy);
    ::chmod(keep.c_str(), 0600);
  }

  return keep;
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
  // What is loaded is a database of our own making that holds the image's rows, never the image itself.
  auto rebuiltFile = file_;
  rebuiltFile += ".rebuilt";
  const auto removeRebuilt = [&rebuiltFile] {
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
      std::filesystem::remove(rebuiltFile.string() + suffix, ec);
  };
  struct CleanupRebuilt {
    std::function<void()> run;
    ~CleanupRebuilt() { run(); }
  } cleanupRebuilt{removeRebuilt};
  try {
    rebuildImage(incomingFile, rebuiltFile);
    ::chmod(rebuiltFile.c_str(), 0600);
    DatabasePort checked(rebuiltFile, 1);
    // Search indexes are rebuilt here, on the image itself, so the copy below arrives in step.
    migrateDatabase(checked, MigrateOptions{.rebuildSearch = true});
    checked.closeReaders();  // leaving WAL needs the file to itself
    checked.exec("PRAGMA journal_mode=DELETE");
  } catch (const Error&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(std::string("数据库镜像无效：") + e.what());
  }

  sqlite3* incoming = nullptr;
  if (sqlite3_open_v2(rebuiltFile.c_str(), &incoming, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::string message = sqlite3_errmsg(incoming);
    sqlite3_close(incoming);
    throw SqlError("cannot reopen the checked image: " + message);
  }
  struct Closer {
    sqlite3* db;
    ~Closer() { sqlite3_close(db); }
  } closer{incoming};

  std::lock_guard lock(writeMutex_);
  if (transactionDepth_ > 0) throw SqlError("cannot load an image inside a transaction");
  sqlite3* db = writer().db();

  // Keep the database being replaced, in case the user wants it back.
  keepCopy();

  // Reads wait from here until the loaded database has its layout and indexes; this thread's own reads go
  // to the write connection meanwhile.
  closeReaders();
  writerOwner_ = std::this_thread::get_id();
  struct Reopen {
    DatabasePort& port;
    ~Reopen() {
      port.writerOwner_ = std::thread::id();
      port.reopenReaders();
    }
  } reopen{*this};

  writer().forgetStatements();
  // A WAL database cannot take pages of another size; the copy runs in rollback mode and WAL comes back
  // after.
  execOn(db, "PRAGMA journal_mode=DELETE");
  try {
    copyDatabase(incoming, db);
  } catch (...) {
    enterWalMode(db);
    throw;
  }
  enterWalMode(db);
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
    openLayout(*port);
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
