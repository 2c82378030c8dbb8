// The Database port: the only way the core reaches SQLite.
//
// One port serves the whole process; openDatabase() opens it on first use (single-flight: concurrent first
// callers share one opening, and a failed opening is forgotten so the next call tries again), runs the
// schema runner on it unless the layout is still the one the runner stamped (store/schema.h), and settles
// the device id before anyone sees it.
//
// Values are JSON: null, whole numbers, floating numbers and texts (a bool binds as 0 or 1). Parameters bind
// in order to `?` placeholders; rows are JSON objects keyed by result column name, in column order. select
// and run take exactly one statement (a trailing ";" is fine); exec takes a script.
//
// Connections. The file is in WAL mode: writes (run, exec, transaction, anything that is not a plain read)
// go through one write connection, one at a time; reads go through a small pool of read-only connections,
// so readers neither wait for writers nor for each other. A read sees every write that committed before it
// started. Inside a transaction, the thread that holds it reads on the write connection and so sees its own
// uncommitted writes; other threads keep seeing the last commit.
//
// Every member may be called from any thread. Locks: the write connection's, then the read pool's; nothing
// here calls out to other modules while holding either. Statement errors, constraint violations included,
// are thrown as heye::store::SqlError with SQLite's message.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/common/json.h"

struct sqlite3;
struct sqlite3_stmt;

namespace heye::store {

class SqlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How long a connection waits for another process to finish writing before it reports the file busy. The
// first opening of a profile, an import or a rebuild of the search index may hold the lock for many seconds
// on a busy machine, and several processes may be queued behind it: giving up sooner fails a call that only
// had to wait.
inline constexpr int kBusyWaitMs = 60'000;

// Puts a connection's file in WAL mode. Switching a new file takes a lock that SQLite does not wait for
// (the busy handler is not asked), so this retries while the file is busy, as long as a busy wait would:
// processes that start together on a fresh profile all open it at once.
void enterWalMode(sqlite3* db);

struct RunResult {
  int64_t changes = 0;  // rows the statement itself inserted, updated or deleted (0 for any other statement)
  std::optional<int64_t> lastInsertId;
};

class DatabasePort {
 public:
  // Opens (creating when missing) the SQLite file at `file`. The schema runner is not run here. At most
  // `readers` read connections are opened, on demand.
  explicit DatabasePort(const std::filesystem::path& file, size_t readers = defaultReaders());
  ~DatabasePort();
  DatabasePort(const DatabasePort&) = delete;
  DatabasePort& operator=(const DatabasePort&) = delete;

  // A JSON array of row objects. A statement that writes is run on the write connection.
  Json select(std::string_view sql, const Json& params = Json::array());
  // A read statement whose rows are handed to `each` one at a time as it steps, all from one snapshot, so a
  // result of any size passes through bounded memory. `each` must not call into the port (the connection
  // is busy with the statement until it ends). A statement that writes is refused.
  void selectEach(std::string_view sql, const Json& params, const std::function<void(Json& row)>& each);
  // The first column of each row whose first value is a text, in row order; for reads of many short
  // texts (day keys, ids) that need no row objects.
  std::vector<std::string> selectTexts(std::string_view sql, const Json& params = Json::array());
  RunResult run(std::string_view sql, const Json& params = Json::array());
  // A script of one or more statements, trigger bodies included; no parameters.
  void exec(std::string_view sql);

  // A consistent image of the whole database (SQLite's backup API into memory), taken on a read connection.
  std::string exportBinary();
  // The same image written to `file` (created or replaced, mode 0600) page by page, so memory stays small
  // whatever the database weighs.
  void exportBinaryTo(const std::filesystem::path& file);
  // Replaces the whole database by `image`. The image must be a sound SQLite database (header,
  // integrity_check) holding an `entries` table; only the rows of the layout's own tables are taken from
  // it, each under the layout's rules (store/image_check.h); otherwise this throws and nothing changes. The
  // previous file is kept beside it as life.db.<local time to the millisecond>.bak (never overwriting an
  // earlier copy), and the schema runner then runs on the loaded database (search indexes rebuilt) so an
  // older image gains its columns. Reads wait until the new database is complete.
  void loadBinary(std::string_view image);
  // Writes a copy of the current database beside it, named as loadBinary names the previous file, and
  // answers its path. Waits for a transaction of another thread to end.
  std::string keepCopy();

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

  // Runs `body` inside one transaction on the write connection; other writers wait until it ends. A nested
  // call is a savepoint inside it: its throw undoes only its own writes before passing on. A throw out of
  // the outermost call rolls everything back and is passed on.
  void transaction(const std::function<void()>& body);

  // The number of read connections a port keeps at most on this machine.
  static size_t defaultReaders();

 private:
  class Connection;
  class ReaderLease;

  Json selectOn(Connection& connection, sqlite3_stmt* stmt, const Json& params);
  // Runs `read(connection, statement, params)` where select runs: on a read connection, or on the write
  // connection for the thread inside a transaction and for what a read connection cannot run.
  template <typename Read>
  auto readWith(std::string_view sql, const Json& params, Read read);
  void stepRows(Connection& connection, sqlite3_stmt* stmt, const Json& params,
                const std::function<void(Json& row)>& each);
  // The write connection, set up for writes at its first use; call with writeMutex_ held.
  Connection& writer();
  bool ownsWriter() const;
  std::unique_ptr<Connection> takeReader();
  void returnReader(std::unique_ptr<Connection> reader);
  // Waits until no read is under way, closes every read connection and keeps new reads waiting until
  // reopenReaders().
  void closeReaders();
  void reopenReaders();
  std::string keptCopyName() const;

  std::filesystem::path file_;

  std::recursive_mutex writeMutex_;
  std::unique_ptr<Connection> writer_;
  bool writerReady_ = false;                    // under writeMutex_
  std::atomic<std::thread::id> writerOwner_{};  // the thread inside a transaction (or a load)
  int transactionDepth_ = 0;

  std::mutex poolMutex_;
  std::condition_variable poolChanged_;
  std::vector<std::unique_ptr<Connection>> idleReaders_;
  size_t openReaders_ = 0;
  size_t maxReaders_;
  bool readersClosed_ = false;

  std::atomic<bool> hasFts_{true};
  std::atomic<bool> hasSubstringIndex_{false};
  std::string deviceId_;
};

// The shared port of this process, opened (and migrated) on first call. Throws the opening's error.
std::shared_ptr<DatabasePort> openDatabase();

// Forgets the shared port (the next openDatabase opens afresh). Used when the profile changes.
void closeDatabase();

}  // namespace heye::store
