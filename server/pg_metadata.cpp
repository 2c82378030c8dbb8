/*
 * Keeps accounts, sessions, file and change records and login events in PostgreSQL; of the blobs
 * themselves it holds only the names. Reads and writes go through transact, which borrows a pooled
 * connection, runs a lambda in one transaction and may run that lambda again after a failure.
 * Lambdas therefore hand results out through captured variables that they set afresh on each run.
 * The constructor migrates the schema before the object can be used. Quota checks follow a fixed
 * order: lock the account row, look for an existing row, add up the other bytes, then insert.
 */
#include "server/pg_metadata.h"

#include <pqxx/pqxx>

#include "server/log.h"

namespace heye::server {
namespace {

// pg_advisory_xact_lock's key for schema changes: any number, the same in every server.
constexpr int64_t kSchemaLock = 0x68657965'73796e63;
// Counts the first try too, so a body runs at most three times. There is no pause between tries.
constexpr int kAttempts = 3;

// Each step runs once, in order, inside the migration's transaction.
const char* const kSteps[] = {
    R"(
CREATE TABLE accounts (
  id BIGSERIAL PRIMARY KEY,
  email TEXT NOT NULL,
  email_key TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  created_at BIGINT NOT NULL
);
CREATE TABLE tokens (
  token_hash TEXT COLLATE "C" PRIMARY KEY,
  account_id BIGINT NOT NULL REFERENCES accounts (id),
  created_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL,
  revoked_at BIGINT
);
CREATE INDEX tokens_by_account ON tokens (account_id);
CREATE TABLE files (
  account_id BIGINT NOT NULL REFERENCES accounts (id),
  app TEXT COLLATE "C" NOT NULL,
  kind TEXT COLLATE "C" NOT NULL,
  id TEXT COLLATE "C" NOT NULL,
  blob TEXT COLLATE "C" NOT NULL,
  size BIGINT NOT NULL,
  name TEXT,
  created_at BIGINT NOT NULL,
  PRIMARY KEY (account_id, app, kind, id)
);
CREATE INDEX files_newest ON files (account_id, app, kind, created_at DESC, id DESC);
CREATE TABLE login_events (
  scope TEXT COLLATE "C" NOT NULL,
  key TEXT COLLATE "C" NOT NULL,
  at BIGINT NOT NULL
);
CREATE INDEX login_events_by_key ON login_events (scope, key, at);
CREATE INDEX login_events_by_age ON login_events (at);
CREATE TABLE removals (
  blob TEXT COLLATE "C" PRIMARY KEY,
  at BIGINT NOT NULL
);
)",
    R"(
CREATE TABLE changes (
  account_id BIGINT NOT NULL REFERENCES accounts (id),
  app TEXT COLLATE "C" NOT NULL,
  name TEXT COLLATE "C" NOT NULL,
  seq BIGINT NOT NULL,
  blob TEXT COLLATE "C" NOT NULL,
  size BIGINT NOT NULL,
  sha256 TEXT NOT NULL,
  created_at BIGINT NOT NULL,
  PRIMARY KEY (account_id, app, name),
  UNIQUE (account_id, app, seq)
);
CREATE TABLE change_counters (
  account_id BIGINT NOT NULL REFERENCES accounts (id),
  app TEXT COLLATE "C" NOT NULL,
  last_seq BIGINT NOT NULL,
  PRIMARY KEY (account_id, app)
);
)",
};

std::string emailKey(const std::string& email) {
  std::string out = email;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

FileRow fileFrom(const pqxx::row& row) {
  FileRow file;
  file.id = row["id"].c_str();
  file.blob = row["blob"].c_str();
  file.size = row["size"].as<uint64_t>();
  // A NULL name stays an empty optional, which keeps "no name given" apart from a name that is the
  // empty string.
  if (!row["name"].is_null()) file.name = row["name"].c_str();
  file.createdAt = row["created_at"].as<int64_t>();
  return file;
}

// fileFrom reads these columns by name, so their order is free, but dropping one makes it throw.
constexpr const char* kFileColumns = "id, blob, size, name, created_at";

std::optional<FileRow> findIn(pqxx::dbtransaction& tx, const FileKey& key) {
  const auto rows =
      tx.exec_params(std::string("SELECT ") + kFileColumns +
                         " FROM files WHERE account_id = $1 AND app = $2 AND kind = $3 AND id = $4",
                     key.account, key.app, key.kind, key.id);
  if (rows.empty()) return std::nullopt;
  return fileFrom(rows[0]);
}

// Sums the account's stored bytes without the entry under `key`, because a replaced entry gives
// its bytes back. With 100 bytes stored, 30 of them under `key`, the answer is 70, and a new size
// of 40 is weighed as 110. A change is addressed with kind "change" and its name as the id. SUM
// over BIGINT yields NUMERIC, hence the cast back. The figure holds until commit only if
// lockAccount ran first in the same transaction.
uint64_t usedIn(pqxx::dbtransaction& tx, const FileKey& key) {
  return tx
      .exec_params(
          "SELECT ((SELECT COALESCE(SUM(size), 0) FROM files "
          "         WHERE account_id = $1 AND NOT (app = $2 AND kind = $3 AND id = $4)) + "
          "        (SELECT COALESCE(SUM(size), 0) FROM changes "
          "         WHERE account_id = $1 AND NOT ($3 = 'change' AND app = $2 AND name = $4)))::BIGINT",
          key.account, key.app, key.kind, key.id)[0][0]
      .as<uint64_t>();
}

// Ends in a space because callers append their WHERE clause directly.
constexpr const char* kChangeColumns = "SELECT name, seq, blob, size, sha256, created_at FROM changes ";

ChangeRow changeFrom(const pqxx::row& row) {
  ChangeRow change;
  change.name = row["name"].c_str();
  change.seq = row["seq"].as<int64_t>();
  change.blob = row["blob"].c_str();
  change.size = row["size"].as<uint64_t>();
  change.sha256 = row["sha256"].c_str();
  change.createdAt = row["created_at"].as<int64_t>();
  return change;
}

std::optional<ChangeRow> findChangeIn(pqxx::dbtransaction& tx, int64_t account, const std::string& app,
                                      const std::string& name) {
  const auto rows = tx.exec_params(
      std::string(kChangeColumns) + "WHERE account_id = $1 AND app = $2 AND name = $3", account, app, name);
  if (rows.empty()) return std::nullopt;
  return changeFrom(rows[0]);
}

// Uploads of one account weigh its quota one at a time.
void lockAccount(pqxx::dbtransaction& tx, int64_t account) {
  // The lock lasts until the transaction ends. Under the default READ COMMITTED level, statements
  // after it see what the previous holder committed, so the sum must be read after this call, not
  // before. An unknown account locks nothing; a later insert for it then fails on the foreign key.
  tx.exec_params("SELECT id FROM accounts WHERE id = $1 FOR UPDATE", account);
}

// With `replace` the new row overwrites the one under the same key, creation time included;
// without it an existing row stays untouched and no error is raised.
void insertFile(pqxx::dbtransaction& tx, const FileKey& key, const FileRow& row, bool replace) {
  const std::string sql =
      std::string(
          "INSERT INTO files (account_id, app, kind, id, blob, size, name, created_at) "
          "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT (account_id, app, kind, id) ") +
      (replace ? "DO UPDATE SET blob = excluded.blob, size = excluded.size, name = excluded.name, "
                 "created_at = excluded.created_at"
               : "DO NOTHING");
  // Two calls because a missing name has another argument type: nullptr is sent as SQL NULL.
  if (row.name)
    tx.exec_params(sql, key.account, key.app, key.kind, key.id, row.blob, row.size, *row.name, row.createdAt);
  else
    tx.exec_params(sql, key.account, key.app, key.kind, key.id, row.blob, row.size, nullptr, row.createdAt);
}

}  // namespace

// At least one connection is allowed even when 0 is asked for, since transact would otherwise wait
// forever for a free slot. An unreachable database or a failed migration makes the constructor
// throw.
PgMetadata::PgMetadata(std::string url, size_t connections)
    : url_(std::move(url)), capacity_(std::max<size_t>(1, connections)) {
  migrate();
}

PgMetadata::~PgMetadata() = default;

// Turns a failed connect into MetadataUnavailable, which transact catches and retries like a
// connection lost midway.
std::unique_ptr<pqxx::connection> PgMetadata::connect() {
  try {
    return std::make_unique<pqxx::connection>(url_);
  } catch (const pqxx::broken_connection& e) {
    // libpq's text names the host and port, never the password.
    throw MetadataUnavailable(std::string("database unreachable: ") + e.what());
  }
}

// `body` can run up to kAttempts times, so it must reset whatever it writes outside the database.
// It must not call transact itself: the outer call keeps its slot, and with a capacity of 1 the
// inner one would wait without end. An exception from `body` rolls the transaction back, while a
// plain return commits, even when nothing was written.
void PgMetadata::transact(const std::function<void(pqxx::dbtransaction&)>& body) {
  for (int attempt = 1;; ++attempt) {
    std::unique_ptr<pqxx::connection> conn;
    {
      std::unique_lock lock(mutex_);
      // Idle plus lent connections never exceed capacity_: a new one is opened only when none is
      // idle and a slot is free. With a capacity of 2 and both lent, a third caller sleeps here
      // until giveBack.
      returned_.wait(lock, [&] { return !idle_.empty() || lent_ < capacity_; });
      if (!idle_.empty()) {
        conn = std::move(idle_.back());
        idle_.pop_back();
      }
      // The slot is counted before the connection exists, so connecting can happen outside the
      // mutex without blocking other callers or overshooting the capacity.
      ++lent_;
    }
    // Stays false until the connection is known to be usable; a connection not kept is closed when
    // `conn` goes out of scope, and a later call opens another.
    bool keep = false;
    // Must run exactly once on each way out of an attempt. Skipping it would lose a slot for good;
    // running it twice would let the pool grow past its capacity.
    auto giveBack = [&] {
      std::lock_guard lock(mutex_);
      --lent_;
      if (keep && conn) idle_.push_back(std::move(conn));
      returned_.notify_one();
    };
    try {
      // A pooled connection already known to be closed is replaced here without using up an
      // attempt.
      if (!conn || !conn->is_open()) conn = connect();
      pqxx::work tx(*conn);
      body(tx);
      tx.commit();
      keep = true;
      giveBack();
      return;
    } catch (const pqxx::in_doubt_error& e) {
      giveBack();
      // The commit may or may not have happened: running it again could do it twice.
      throw MetadataUnavailable(std::string("database connection lost during commit: ") + e.what());
    } catch (const pqxx::broken_connection& e) {
      giveBack();
      // The connection broke before the commit was in doubt, so nothing was stored and the body
      // can run again. The third failure reaches the caller as MetadataUnavailable.
      if (attempt >= kAttempts) throw MetadataUnavailable(std::string("database unreachable: ") + e.what());
    } catch (const MetadataUnavailable&) {
      giveBack();
      if (attempt >= kAttempts) throw;
    } catch (const pqxx::serialization_failure&) {
      // PostgreSQL cancelled the transaction, but the connection itself still works and goes back
      // to the pool. By now `tx` has been destroyed, so the rollback is done before another caller
      // can borrow it.
      keep = true;
      giveBack();
      if (attempt >= kAttempts) throw;
    } catch (const pqxx::deadlock_detected&) {
      keep = true;
      giveBack();
      if (attempt >= kAttempts) throw;
    } catch (...) {
      // Other errors, such as a constraint violation or an exception thrown by `body`, would most
      // likely recur, so they go to the caller unretried. `conn` can be null here if connecting
      // failed in an unexpected way.
      keep = conn && conn->is_open();
      giveBack();
      throw;
    }
  }
}

// Makes a round trip to the server, and so throws MetadataUnavailable when the database cannot be
// reached after the retries.
void PgMetadata::probe() {
  transact([](pqxx::dbtransaction& tx) { tx.exec("SELECT 1"); });
}

void PgMetadata::migrate() {
  transact([&](pqxx::dbtransaction& tx) {
    // Held to the end of this transaction: a second server starting now waits, then finds the work done.
    tx.exec_params("SELECT pg_advisory_xact_lock($1)", kSchemaLock);
    tx.exec0("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    const auto rows = tx.exec("SELECT version FROM schema_version");
    // The version is the number of steps already applied. At version 1 with two steps, only
    // kSteps[1] runs and 2 is stored. New schema changes must therefore be appended: an edited old
    // step would not run on databases that already have it.
    int version = rows.empty() ? 0 : rows[0][0].as<int>();
    const int target = static_cast<int>(std::size(kSteps));
    // An older server must not work on tables whose layout it does not know. This error is not
    // retried and stops the constructor.
    if (version > target)
      throw std::runtime_error("the database was made by a newer heye-sync-server (schema " +
                               std::to_string(version) + ")");
    if (version == target) return;
    // PostgreSQL rolls back table creation too, so a failing step leaves neither half a schema nor
    // a raised version number.
    for (int step = version; step < target; ++step) tx.exec0(kSteps[step]);
    // `rows` was read before the steps ran; empty means a fresh database, whose version row has to
    // be inserted, as an UPDATE would match nothing.
    if (rows.empty())
      tx.exec_params("INSERT INTO schema_version (version) VALUES ($1)", target);
    else
      tx.exec_params("UPDATE schema_version SET version = $1", target);
    log::info("schema_migrated", {{"from", version}, {"to", target}});
  });
}

// Leaves the decision to the UNIQUE constraint on email_key, so of two servers registering one
// address at once, one gets an id and the other nullopt. The address is stored as typed, next to
// its folded key.
std::optional<int64_t> PgMetadata::createAccount(const std::string& email, const std::string& passwordHash,
                                                 int64_t now) {
  std::optional<int64_t> id;
  transact([&](pqxx::dbtransaction& tx) {
    const auto rows = tx.exec_params(
        "INSERT INTO accounts (email, email_key, password_hash, created_at) VALUES ($1, $2, $3, $4) "
        "ON CONFLICT (email_key) DO NOTHING RETURNING id",
        email, emailKey(email), passwordHash, now);
    id = rows.empty() ? std::nullopt : std::optional(rows[0][0].as<int64_t>());
  });
  return id;
}

std::optional<AccountRow> PgMetadata::findAccount(const std::string& email) {
  std::optional<AccountRow> found;
  transact([&](pqxx::dbtransaction& tx) {
    const auto rows =
        tx.exec_params("SELECT id, email, password_hash FROM accounts WHERE email_key = $1", emailKey(email));
    // Clears what an earlier, cut attempt may have left, since the next line assigns only when a
    // row was found.
    found.reset();
    if (!rows.empty()) found = AccountRow{rows[0][0].as<int64_t>(), rows[0][1].c_str(), rows[0][2].c_str()};
  });
  return found;
}

void PgMetadata::addToken(const std::string& tokenHash, int64_t account, int64_t now, int64_t expiresAt) {
  transact([&](pqxx::dbtransaction& tx) {
    tx.exec_params(
        "INSERT INTO tokens (token_hash, account_id, created_at, expires_at) VALUES ($1, $2, $3, $4)",
        tokenHash, account, now, expiresAt);
  });
}

// A token is already dead at the very millisecond of expires_at; dropDeadTokens uses the matching
// `<=`, so it cannot delete a token that still passes here at the same time.
std::optional<int64_t> PgMetadata::accountOfToken(const std::string& tokenHash, int64_t now) {
  std::optional<int64_t> account;
  transact([&](pqxx::dbtransaction& tx) {
    const auto rows = tx.exec_params(
        "SELECT account_id FROM tokens WHERE token_hash = $1 AND revoked_at IS NULL AND expires_at > $2",
        tokenHash, now);
    account = rows.empty() ? std::nullopt : std::optional(rows[0][0].as<int64_t>());
  });
  return account;
}

// Answers true only for the call that ended the session. A second call matches no row and leaves
// the first revocation time in place.
bool PgMetadata::revokeToken(const std::string& tokenHash, int64_t now) {
  bool revoked = false;
  transact([&](pqxx::dbtransaction& tx) {
    revoked = tx.exec_params("UPDATE tokens SET revoked_at = $1 WHERE token_hash = $2 AND revoked_at IS NULL",
                             now, tokenHash)
                  .affected_rows() > 0;
  });
  return revoked;
}

// The count includes tokens that have expired but were not yet dropped or revoked.
int64_t PgMetadata::revokeTokensOf(int64_t account, int64_t now) {
  int64_t revoked = 0;
  transact([&](pqxx::dbtransaction& tx) {
    revoked = tx.exec_params("UPDATE tokens SET revoked_at = $1 WHERE account_id = $2 AND revoked_at IS NULL",
                             now, account)
                  .affected_rows();
  });
  return revoked;
}

void PgMetadata::dropDeadTokens(int64_t now) {
  transact([&](pqxx::dbtransaction& tx) {
    tx.exec_params("DELETE FROM tokens WHERE expires_at <= $1 OR revoked_at IS NOT NULL", now);
  });
}

int64_t PgMetadata::blockedFor(const std::string& scope, const std::string& key, uint32_t limit,
                               int64_t windowMs, int64_t now) {
  // A limit of 0 switches the check off; the query below would otherwise fetch no rows and leave
  // no last row to read.
  if (limit == 0) return 0;
  int64_t wait = 0;
  transact([&](pqxx::dbtransaction& tx) {
    const auto rows = tx.exec_params(
        "SELECT at FROM login_events WHERE scope = $1 AND key = $2 AND at > $3 ORDER BY at DESC LIMIT $4",
        scope, key, now - windowMs, limit);
    // Fetches the newest `limit` events; if there are that many, the oldest of them decides when
    // the count falls below the limit. With limit 5, a window of 900000 and now at 1000000, a
    // fifth-newest event at 400000 gives 400000 + 900000 - 1000000 = 300000 ms. The query's `at >
    // now - windowMs` keeps the result above zero.
    wait = rows.size() < limit ? 0 : rows[rows.size() - 1][0].as<int64_t>() + windowMs - now;
  });
  return wait;
}

void PgMetadata::recordEvent(const std::string& scope, const std::string& key, int64_t windowMs,
                             int64_t now) {
  transact([&](pqxx::dbtransaction& tx) {
    tx.exec_params("INSERT INTO login_events (scope, key, at) VALUES ($1, $2, $3)", scope, key, now);
    // Prunes across scopes and keys, not just this one, so callers must share one window length: a
    // shorter one would delete events that a longer one still counts.
    tx.exec_params("DELETE FROM login_events WHERE at <= $1", now - windowMs);
  });
}

void PgMetadata::forgetEvents(const std::string& scope, const std::string& key) {
  transact([&](pqxx::dbtransaction& tx) {
    tx.exec_params("DELETE FROM login_events WHERE scope = $1 AND key = $2", scope, key);
  });
}

std::vector<FileRow> PgMetadata::listFiles(int64_t account, const std::string& app, const std::string& kind) {
  std::vector<FileRow> files;
  transact([&](pqxx::dbtransaction& tx) {
    files.clear();
    for (const auto& row : tx.exec_params(std::string("SELECT ") + kFileColumns +
                                              " FROM files WHERE account_id = $1 AND app = $2 AND kind = $3 "
                                              "ORDER BY created_at DESC, id DESC",
                                          account, app, kind))
      files.push_back(fileFrom(row));
  });
  return files;
}

std::optional<FileRow> PgMetadata::findFile(const FileKey& key) {
  std::optional<FileRow> found;
  transact([&](pqxx::dbtransaction& tx) { found = findIn(tx, key); });
  return found;
}

// Answers with `stored` false when the row would exceed the quota; filling it exactly is allowed.
// After a replacement, replacedBlob names the blob the old row pointed to, which this method does
// not delete.
PutOutcome PgMetadata::putFile(const FileKey& key, const FileRow& row, uint64_t quota) {
  PutOutcome outcome;
  transact([&](pqxx::dbtransaction& tx) {
    outcome = PutOutcome{};
    lockAccount(tx, key.account);
    const auto previous = findIn(tx, key);
    // Returning here commits an empty transaction, which also releases the account lock.
    if (usedIn(tx, key) + row.size > quota) return;
    insertFile(tx, key, row, true);
    outcome.stored = true;
    outcome.created = !previous;
    if (previous) outcome.replacedBlob = previous->blob;
  });
  return outcome;
}

// Never overwrites. A taken key is checked before the quota, so repeating an upload that already
// succeeded is answered `repeated` even when the account is full. Without `sameAs`, an existing
// row always counts as `taken`.
MetadataStore::AddOutcome PgMetadata::addFile(const FileKey& key, const FileRow& row, uint64_t quota,
                                              const std::optional<std::string>& sameAs) {
  AddOutcome outcome;
  transact([&](pqxx::dbtransaction& tx) {
    outcome = AddOutcome{};
    lockAccount(tx, key.account);
    outcome.existing = findIn(tx, key);
    if (outcome.existing) {
      outcome.result = sameAs && outcome.existing->blob == *sameAs ? AddOutcome::repeated : AddOutcome::taken;
      return;
    }
    if (usedIn(tx, key) + row.size > quota) {
      outcome.result = AddOutcome::overQuota;
      return;
    }
    insertFile(tx, key, row, false);
    outcome.result = AddOutcome::added;
  });
  return outcome;
}

// Deleting and reading the blob name are one statement, so when two callers remove the same file
// only one gets the name. No account lock is needed, as a removal can only lower the bytes used.
std::optional<std::string> PgMetadata::removeFile(const FileKey& key) {
  std::optional<std::string> blob;
  transact([&](pqxx::dbtransaction& tx) {
    const auto rows = tx.exec_params(
        "DELETE FROM files WHERE account_id = $1 AND app = $2 AND kind = $3 AND id = $4 RETURNING blob",
        key.account, key.app, key.kind, key.id);
    blob = rows.empty() ? std::nullopt : std::optional<std::string>(rows[0][0].c_str());
  });
  return blob;
}

// Takes no lock, so the figure may be outdated as soon as it returns; putFile and addFile weigh
// the quota again under the lock.
uint64_t PgMetadata::usedBytesBeside(const FileKey& key) {
  uint64_t used = 0;
  transact([&](pqxx::dbtransaction& tx) { used = usedIn(tx, key); });
  return used;
}

// One statement reads the three tables from a single snapshot. Blobs awaiting removal are
// included, and names that occur more than once collapse in the set.
std::unordered_set<std::string> PgMetadata::allBlobs() {
  std::unordered_set<std::string> blobs;
  transact([&](pqxx::dbtransaction& tx) {
    blobs.clear();
    for (const auto& row : tx.exec(
             "SELECT blob FROM files UNION ALL SELECT blob FROM changes UNION ALL SELECT blob FROM removals"))
      blobs.insert(row[0].c_str());
  });
  return blobs;
}

MetadataStore::ChangeOutcome PgMetadata::addChange(int64_t account, const std::string& app,
                                                   const ChangeRow& row, uint64_t quota) {
  ChangeOutcome outcome;
  transact([&](pqxx::dbtransaction& tx) {
    outcome = ChangeOutcome{};
    // The account row's lock serialises this account's adds on every server: the seq below is taken and
    // made visible by one transaction at a time, so seqs appear in commit order.
    lockAccount(tx, account);
    // A retry with the same name, size and hash is `repeated` and gets the stored row with its
    // original seq; the same name with other content is `taken`.
    if (auto existing = findChangeIn(tx, account, app, row.name)) {
      outcome.result = existing->size == row.size && existing->sha256 == row.sha256 ? ChangeOutcome::repeated
                                                                                    : ChangeOutcome::taken;
      outcome.row = std::move(*existing);
      return;
    }
    if (usedIn(tx, FileKey{account, app, "change", row.name}) + row.size > quota) {
      outcome.result = ChangeOutcome::overQuota;
      return;
    }
    // The first change of an account and app gets 1, later ones the counter plus 1. Repeats and
    // refusals return before this step and use no number, and a rollback undoes the increment
    // along with the insert.
    const auto counter = tx.exec_params(
        "INSERT INTO change_counters (account_id, app, last_seq) VALUES ($1, $2, 1) "
        "ON CONFLICT (account_id, app) DO UPDATE SET last_seq = change_counters.last_seq + 1 RETURNING "
        "last_seq",
        account, app);
    outcome.row = row;
    // Replaces whatever seq the caller passed in `row`.
    outcome.row.seq = counter[0][0].as<int64_t>();
    tx.exec_params(
        "INSERT INTO changes (account_id, app, name, seq, blob, size, sha256, created_at) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
        account, app, row.name, outcome.row.seq, row.blob, row.size, row.sha256, row.createdAt);
    outcome.result = ChangeOutcome::added;
  });
  return outcome;
}

std::optional<ChangeRow> PgMetadata::findChange(int64_t account, const std::string& app,
                                                const std::string& name) {
  std::optional<ChangeRow> found;
  transact([&](pqxx::dbtransaction& tx) { found = findChangeIn(tx, account, app, name); });
  return found;
}

// `after` is exclusive, so a reader pages by passing the last seq it received: after 40 with limit
// 2 gives, say, 41 and 43. Gaps are normal, as removed changes leave them.
std::vector<ChangeRow> PgMetadata::listChanges(int64_t account, const std::string& app, int64_t after,
                                               int64_t limit) {
  std::vector<ChangeRow> changes;
  transact([&](pqxx::dbtransaction& tx) {
    changes.clear();
    for (const auto& row :
         tx.exec_params(std::string(kChangeColumns) +
                            "WHERE account_id = $1 AND app = $2 AND seq > $3 ORDER BY seq LIMIT $4",
                        account, app, after, limit))
      changes.push_back(changeFrom(row));
  });
  return changes;
}

// Leaves the counter alone, so a seq is not handed out again: after removing change 2, the next
// one still gets 3.
std::optional<std::string> PgMetadata::removeChange(int64_t account, const std::string& app,
                                                    const std::string& name) {
  std::optional<std::string> blob;
  transact([&](pqxx::dbtransaction& tx) {
    const auto rows =
        tx.exec_params("DELETE FROM changes WHERE account_id = $1 AND app = $2 AND name = $3 RETURNING blob",
                       account, app, name);
    blob = rows.empty() ? std::nullopt : std::optional<std::string>(rows[0][0].c_str());
  });
  return blob;
}

// Skips the row if either its name or its seq is already present. It does not move the counter;
// importCounter must do that, or a later addChange could draw a seq already in use and fail on the
// UNIQUE constraint.
void PgMetadata::importChange(int64_t account, const std::string& app, const ChangeRow& row) {
  transact([&](pqxx::dbtransaction& tx) {
    tx.exec_params(
        "INSERT INTO changes (account_id, app, name, seq, blob, size, sha256, created_at) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) ON CONFLICT DO NOTHING",
        account, app, row.name, row.seq, row.blob, row.size, row.sha256, row.createdAt);
  });
}

// GREATEST keeps a rerun from turning the counter back: with 12 stored, importing 9 leaves 12.
void PgMetadata::importCounter(int64_t account, const std::string& app, int64_t lastSeq) {
  transact([&](pqxx::dbtransaction& tx) {
    tx.exec_params(
        "INSERT INTO change_counters (account_id, app, last_seq) VALUES ($1, $2, $3) ON CONFLICT "
        "(account_id, app) "
        "DO UPDATE SET last_seq = GREATEST(change_counters.last_seq, excluded.last_seq)",
        account, app, lastSeq);
  });
}

// A blob deferred twice keeps its first time, so its waiting period is not extended.
void PgMetadata::deferRemoval(const std::string& blob, int64_t now) {
  transact([&](pqxx::dbtransaction& tx) {
    tx.exec_params("INSERT INTO removals (blob, at) VALUES ($1, $2) ON CONFLICT DO NOTHING", blob, now);
  });
}

// Oldest first and only reads: a blob is returned again by later calls until forgetRemoval drops
// its row.
std::vector<std::string> PgMetadata::dueRemovals(int64_t before, size_t limit) {
  std::vector<std::string> due;
  transact([&](pqxx::dbtransaction& tx) {
    due.clear();
    for (const auto& row :
         tx.exec_params("SELECT blob FROM removals WHERE at < $1 ORDER BY at LIMIT $2", before, limit))
      due.push_back(row[0].c_str());
  });
  return due;
}

void PgMetadata::forgetRemoval(const std::string& blob) {
  transact([&](pqxx::dbtransaction& tx) { tx.exec_params("DELETE FROM removals WHERE blob = $1", blob); });
}

bool PgMetadata::importAccount(int64_t id, const std::string& email, const std::string& passwordHash,
                               int64_t createdAt) {
  bool ok = false;
  transact([&](pqxx::dbtransaction& tx) {
    tx.exec_params(
        "INSERT INTO accounts (id, email, email_key, password_hash, created_at) VALUES ($1, $2, $3, $4, $5) "
        "ON CONFLICT DO NOTHING",
        id, email, emailKey(email), passwordHash, createdAt);
    // The insert may have been skipped over the id or over the e-mail, so the row under `id` is
    // read back. It answers true for a new row or a rerun, and false when the id belongs to
    // another address or when the address already sits under another id and `id` is free.
    const auto rows = tx.exec_params("SELECT email_key FROM accounts WHERE id = $1", id);
    ok = !rows.empty() && rows[0][0].c_str() == emailKey(email);
  });
  return ok;
}

void PgMetadata::importToken(const std::string& hash, int64_t account, int64_t createdAt, int64_t expiresAt,
                             std::optional<int64_t> revokedAt) {
  transact([&](pqxx::dbtransaction& tx) {
    const std::string sql =
        "INSERT INTO tokens (token_hash, account_id, created_at, expires_at, revoked_at) "
        "VALUES ($1, $2, $3, $4, $5) ON CONFLICT DO NOTHING";
    if (revokedAt)
      tx.exec_params(sql, hash, account, createdAt, expiresAt, *revokedAt);
    else
      tx.exec_params(sql, hash, account, createdAt, expiresAt, nullptr);
  });
}

// Skips the account lock and the quota. Reading the row back in the same transaction shows the
// caller whether its own blob or an earlier one is stored under the key.
FileRow PgMetadata::importFile(const FileKey& key, const FileRow& row) {
  FileRow stored;
  transact([&](pqxx::dbtransaction& tx) {
    insertFile(tx, key, row, false);
    stored = *findIn(tx, key);
  });
  return stored;
}

// Must follow the account imports, since explicit ids do not advance the sequence and
// createAccount would then draw an id already in use. The final `false` makes the next id exactly
// the value set: 42 when the highest is 41, and 1 for an empty table.
void PgMetadata::settleAccountIds() {
  transact([&](pqxx::dbtransaction& tx) {
    tx.exec(
        "SELECT setval(pg_get_serial_sequence('accounts', 'id'), (SELECT COALESCE(MAX(id), 0) + 1 FROM "
        "accounts), "
        "false)");
  });
}

}  // namespace heye::server
