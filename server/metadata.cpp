/*
 * Keeps accounts, tokens, file and change rows, rate-limit events and pending blob removals in one
 * SQLite database. Methods that decide on what they read before writing do both inside one
 * db_.transaction, so existence, quota and seq are judged on the very state that is then changed.
 * Expected refusals come back as values: an empty optional, false or an outcome. Blob bytes are
 * never touched here; a method that replaces or deletes a row hands back the old blob's key, and
 * the caller disposes of it. The time is always passed in by the caller.
 */
#include "server/metadata.h"

namespace heye::server {
namespace {

// Runs at every opening. IF NOT EXISTS adds what is missing but leaves existing tables as they
// are, so altering a column takes a step of its own. NOCASE on the e-mail makes both the UNIQUE
// check and look-ups ignore ASCII case. The counters have their own table so that deleting changes
// cannot bring a seq back.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY,
  email TEXT NOT NULL UNIQUE COLLATE NOCASE,
  password_hash TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS tokens (
  token_hash TEXT PRIMARY KEY,
  account_id INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  revoked_at INTEGER
);
CREATE INDEX IF NOT EXISTS tokens_by_account ON tokens (account_id);
CREATE TABLE IF NOT EXISTS files (
  account_id INTEGER NOT NULL,
  app TEXT NOT NULL,
  kind TEXT NOT NULL,
  id TEXT NOT NULL,
  blob TEXT NOT NULL,
  size INTEGER NOT NULL,
  name TEXT,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, app, kind, id)
) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS files_newest ON files (account_id, app, kind, created_at DESC, id DESC);
CREATE TABLE IF NOT EXISTS login_events (
  scope TEXT NOT NULL,
  key TEXT NOT NULL,
  at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS login_events_by_key ON login_events (scope, key, at);
CREATE INDEX IF NOT EXISTS login_events_by_age ON login_events (at);
CREATE TABLE IF NOT EXISTS removals (
  blob TEXT PRIMARY KEY,
  at INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS changes (
  account_id INTEGER NOT NULL,
  app TEXT NOT NULL,
  name TEXT NOT NULL,
  seq INTEGER NOT NULL,
  blob TEXT NOT NULL,
  size INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (account_id, app, name),
  UNIQUE (account_id, app, seq)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS change_counters (
  account_id INTEGER NOT NULL,
  app TEXT NOT NULL,
  last_seq INTEGER NOT NULL,
  PRIMARY KEY (account_id, app)
) WITHOUT ROWID;
PRAGMA user_version = 2;
)";

// The query must select all five columns under these names. A NULL name stays unset, which is
// different from an empty one.
FileRow fileFrom(const Json& row) {
  FileRow file;
  file.id = row["id"].get<std::string>();
  file.blob = row["blob"].get<std::string>();
  file.size = row["size"].get<uint64_t>();
  if (row["name"].is_string()) file.name = row["name"].get<std::string>();
  file.createdAt = row["created_at"].get<int64_t>();
  return file;
}

ChangeRow changeFrom(const Json& row) {
  ChangeRow change;
  change.name = row["name"].get<std::string>();
  change.seq = row["seq"].get<int64_t>();
  change.blob = row["blob"].get<std::string>();
  change.size = row["size"].get<uint64_t>();
  change.sha256 = row["sha256"].get<std::string>();
  change.createdAt = row["created_at"].get<int64_t>();
  return change;
}

// The trailing space matters, as callers append their WHERE directly.
constexpr const char* kChangeColumns = "SELECT name, seq, blob, size, sha256, created_at FROM changes ";

// The order is fixed by the statements that bind it: account, app, kind, id, which are also ?1 to
// ?4 in usedBytesBeside().
Json keyParams(const FileKey& key) {
  return Json::array({key.account, key.app, key.kind, key.id});
}

}  // namespace

Metadata::Metadata(const std::filesystem::path& file) : db_(file) {
  db_.exec(kSchema);
}

std::optional<int64_t> Metadata::createAccount(const std::string& email, const std::string& passwordHash,
                                               int64_t now) {
  // The insert is itself the check for a taken e-mail, so two registrations at the same moment
  // cannot both succeed. lastInsertId means something only when a row went in, hence the test of
  // `changes` first; it equals the account's id because that column is the rowid.
  const auto result = db_.run(
      "INSERT INTO accounts (email, password_hash, created_at) VALUES (?, ?, ?) ON CONFLICT DO NOTHING",
      Json::array({email, passwordHash, now}));
  if (result.changes == 0) return std::nullopt;
  return result.lastInsertId;
}

std::optional<AccountRow> Metadata::findAccount(const std::string& email) {
  // Matches without regard to ASCII case through the column's collation, and answers the e-mail as
  // it was registered, not as it was asked for.
  const Json rows =
      db_.select("SELECT id, email, password_hash FROM accounts WHERE email = ?", Json::array({email}));
  if (rows.empty()) return std::nullopt;
  return AccountRow{rows[0]["id"].get<int64_t>(), rows[0]["email"].get<std::string>(),
                    rows[0]["password_hash"].get<std::string>()};
}

void Metadata::addToken(const std::string& tokenHash, int64_t account, int64_t now, int64_t expiresAt) {
  db_.run("INSERT INTO tokens (token_hash, account_id, created_at, expires_at) VALUES (?, ?, ?, ?)",
          Json::array({tokenHash, account, now, expiresAt}));
}

// A token with expires_at 1000 is live at 999 and dead at 1000, the exact counterpart of the <= in
// dropDeadTokens(). The join also refuses a token whose account row is gone.
std::optional<int64_t> Metadata::accountOfToken(const std::string& tokenHash, int64_t now) {
  const Json rows = db_.select(
      "SELECT t.account_id FROM tokens t JOIN accounts a ON a.id = t.account_id "
      "WHERE t.token_hash = ? AND t.revoked_at IS NULL AND t.expires_at > ?",
      Json::array({tokenHash, now}));
  if (rows.empty()) return std::nullopt;
  return rows[0]["account_id"].get<int64_t>();
}

// A second revocation changes nothing and answers false, so the first revoked_at stands. Expiry is
// not looked at: an expired token that has not been dropped yet still answers true.
bool Metadata::revokeToken(const std::string& tokenHash, int64_t now) {
  return db_.run("UPDATE tokens SET revoked_at = ? WHERE token_hash = ? AND revoked_at IS NULL",
                 Json::array({now, tokenHash}))
             .changes > 0;
}

// Counts the tokens not revoked before, including expired ones that still have a row.
int64_t Metadata::revokeTokensOf(int64_t account, int64_t now) {
  return db_
      .run("UPDATE tokens SET revoked_at = ? WHERE account_id = ? AND revoked_at IS NULL",
           Json::array({now, account}))
      .changes;
}

void Metadata::dropDeadTokens(int64_t now) {
  db_.run("DELETE FROM tokens WHERE expires_at <= ? OR revoked_at IS NOT NULL", Json::array({now}));
}

std::vector<FileRow> Metadata::listFiles(int64_t account, const std::string& app, const std::string& kind) {
  // The id breaks ties between files of the same millisecond, so the order stays the same from one
  // call to the next. The files_newest index has this very order.
  const Json rows = db_.select(
      "SELECT id, blob, size, name, created_at FROM files WHERE account_id = ? AND app = ? AND kind = ? "
      "ORDER BY created_at DESC, id DESC",
      Json::array({account, app, kind}));
  std::vector<FileRow> files;
  files.reserve(rows.size());
  for (const Json& row : rows) files.push_back(fileFrom(row));
  return files;
}

std::optional<FileRow> Metadata::findFile(const FileKey& key) {
  const Json rows = db_.select(
      "SELECT id, blob, size, name, created_at FROM files WHERE account_id = ? AND app = ? AND kind = ? AND "
      "id = ?",
      keyParams(key));
  if (rows.empty()) return std::nullopt;
  return fileFrom(rows[0]);
}

PutOutcome Metadata::putFile(const FileKey& key, const FileRow& row, uint64_t quota) {
  PutOutcome outcome;
  db_.transaction([&] {
    // Read before the upsert, which overwrites the only record of the old blob's key.
    const std::optional<FileRow> previous = findFile(key);
    // The file being replaced does not count. With a quota of 100, an old file of 40 and 50 in
    // others, a new one of 50 fits exactly and 51 is refused.
    if (usedBytesBeside(key) + row.size > quota) return;
    db_.run(
        "INSERT INTO files (account_id, app, kind, id, blob, size, name, created_at) VALUES (?, ?, ?, ?, ?, "
        "?, ?, ?) "
        "ON CONFLICT (account_id, app, kind, id) DO UPDATE SET blob = excluded.blob, size = excluded.size, "
        "name = excluded.name, created_at = excluded.created_at",
        Json::array({key.account, key.app, key.kind, key.id, row.blob, row.size,
                     row.name ? Json(*row.name) : Json(nullptr), row.createdAt}));
    outcome.stored = true;
    outcome.created = !previous;
    if (previous) outcome.replacedBlob = previous->blob;
  });
  return outcome;
}

Metadata::AddOutcome Metadata::addFile(const FileKey& key, const FileRow& row, uint64_t quota,
                                       const std::optional<std::string>& sameAs) {
  AddOutcome outcome;
  db_.transaction([&] {
    outcome.existing = findFile(key);
    if (outcome.existing) {
      // Only blob keys are compared, since the caller has already compared the bytes. If the file
      // was deleted and uploaded anew since then, its fresh key differs and the answer is `taken`;
      // if it was only deleted, there is no existing row and this upload is added as a new one.
      outcome.result = sameAs && outcome.existing->blob == *sameAs ? AddOutcome::repeated : AddOutcome::taken;
      return;
    }
    // Checked after the look-up, so the retry of a stored upload is still recognised when the
    // account is full.
    if (usedBytesBeside(key) + row.size > quota) {
      outcome.result = AddOutcome::overQuota;
      return;
    }
    db_.run(
        "INSERT INTO files (account_id, app, kind, id, blob, size, name, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        Json::array({key.account, key.app, key.kind, key.id, row.blob, row.size,
                     row.name ? Json(*row.name) : Json(nullptr), row.createdAt}));
    outcome.result = AddOutcome::added;
  });
  return outcome;
}

std::optional<std::string> Metadata::removeFile(const FileKey& key) {
  std::optional<std::string> blob;
  // One transaction makes sure that the blob answered belongs to the row deleted, not to one that
  // a replacement put there in between.
  db_.transaction([&] {
    if (auto previous = findFile(key)) {
      db_.run("DELETE FROM files WHERE account_id = ? AND app = ? AND kind = ? AND id = ?", keyParams(key));
      blob = previous->blob;
    }
  });
  return blob;
}

uint64_t Metadata::usedBytesBeside(const FileKey& key) {
  // Sums over all apps of the account. Changes live in their own table, so the key leaves out a
  // row of `files` or, for the kind 'change', a row of `changes`. With files of 30 and 20 and a
  // change of 5, the key of the 20-byte file gives 35. COALESCE is needed because SUM over no rows
  // is NULL.
  const Json rows = db_.select(
      "SELECT (SELECT COALESCE(SUM(size), 0) FROM files "
      "        WHERE account_id = ?1 AND NOT (app = ?2 AND kind = ?3 AND id = ?4)) + "
      "       (SELECT COALESCE(SUM(size), 0) FROM changes "
      "        WHERE account_id = ?1 AND NOT (?3 = 'change' AND app = ?2 AND name = ?4)) AS used",
      keyParams(key));
  return rows[0]["used"].get<uint64_t>();
}

Metadata::ChangeOutcome Metadata::addChange(int64_t account, const std::string& app, const ChangeRow& row,
                                            uint64_t quota) {
  ChangeOutcome outcome;
  db_.transaction([&] {
    if (auto existing = findChange(account, app, row.name)) {
      // Size and digest together stand for the content. Either way the stored row is answered, and
      // with it the seq that a retry needs.
      outcome.result = existing->size == row.size && existing->sha256 == row.sha256 ? ChangeOutcome::repeated
                                                                                    : ChangeOutcome::taken;
      outcome.row = std::move(*existing);
      return;
    }
    if (usedBytesBeside(FileKey{account, app, "change", row.name}) + row.size > quota) {
      outcome.result = ChangeOutcome::overQuota;
      return;
    }
    // Starts at 1 and only grows. Taking the highest seq in `changes` plus one would go wrong
    // after a deletion: with change 3 removed, the next would be 3 again, and a client that asks
    // for changes after 3 would never see it. Coming after the quota check, it uses up no number
    // on a refused upload; sharing the transaction with the insert, it lets no lower seq appear
    // after a higher one.
    const Json counter = db_.select(
        "INSERT INTO change_counters (account_id, app, last_seq) VALUES (?, ?, 1) "
        "ON CONFLICT (account_id, app) DO UPDATE SET last_seq = last_seq + 1 RETURNING last_seq",
        Json::array({account, app}));
    outcome.row = row;
    outcome.row.seq = counter.at(0)["last_seq"].get<int64_t>();
    db_.run(
        "INSERT INTO changes (account_id, app, name, seq, blob, size, sha256, created_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        Json::array(
            {account, app, row.name, outcome.row.seq, row.blob, row.size, row.sha256, row.createdAt}));
    outcome.result = ChangeOutcome::added;
  });
  return outcome;
}

std::optional<ChangeRow> Metadata::findChange(int64_t account, const std::string& app,
                                              const std::string& name) {
  const Json rows = db_.select(std::string(kChangeColumns) + "WHERE account_id = ? AND app = ? AND name = ?",
                               Json::array({account, app, name}));
  if (rows.empty()) return std::nullopt;
  return changeFrom(rows[0]);
}

std::vector<ChangeRow> Metadata::listChanges(int64_t account, const std::string& app, int64_t after,
                                             int64_t limit) {
  // `after` is exclusive, so a caller pages by passing the last seq it got. With seqs 1, 2 and 4
  // and a limit of 2, after 0 gives 1 and 2, and after 2 gives 4. Gaps are normal where changes
  // were removed.
  const Json rows = db_.select(
      std::string(kChangeColumns) + "WHERE account_id = ? AND app = ? AND seq > ? ORDER BY seq LIMIT ?",
      Json::array({account, app, after, limit}));
  std::vector<ChangeRow> changes;
  changes.reserve(rows.size());
  for (const Json& row : rows) changes.push_back(changeFrom(row));
  return changes;
}

std::optional<std::string> Metadata::removeChange(int64_t account, const std::string& app,
                                                  const std::string& name) {
  std::optional<std::string> blob;
  db_.transaction([&] {
    // The counter is left alone, so the seq of a removed change is not given out again.
    if (auto previous = findChange(account, app, name)) {
      db_.run("DELETE FROM changes WHERE account_id = ? AND app = ? AND name = ?",
              Json::array({account, app, name}));
      blob = previous->blob;
    }
  });
  return blob;
}

std::unordered_set<std::string> Metadata::allBlobs() {
  std::unordered_set<std::string> blobs;
  // Blobs waiting in `removals` are not included, as no row names them any more.
  for (const Json& row : db_.select("SELECT blob FROM files UNION ALL SELECT blob FROM changes"))
    blobs.insert(row["blob"].get<std::string>());
  return blobs;
}

int64_t Metadata::blockedFor(const std::string& scope, const std::string& key, uint32_t limit,
                             int64_t windowMs, int64_t now) {
  // A limit of 0 means no limit at all. Without this line the empty result would pass the size
  // test below and rows.back() would have nothing to read.
  if (limit == 0) return 0;
  const Json rows = db_.select(
      "SELECT at FROM login_events WHERE scope = ? AND key = ? AND at > ? ORDER BY at DESC LIMIT ?",
      Json::array({scope, key, now - windowMs, limit}));
  if (rows.size() < limit) return 0;
  // The last row is the oldest of the newest `limit` events; once it leaves the window, fewer than
  // `limit` remain. With a limit of 3, a window of 60000, events at 10000, 20000, 30000 and 40000
  // and now 50000, that row is 20000 and the wait is 30000. The query's `at > now - windowMs`
  // keeps the result above 0.
  return rows.back()["at"].get<int64_t>() + windowMs - now;
}

void Metadata::recordEvent(const std::string& scope, const std::string& key, int64_t windowMs, int64_t now) {
  db_.transaction([&] {
    db_.run("INSERT INTO login_events (scope, key, at) VALUES (?, ?, ?)", Json::array({scope, key, now}));
    // Events that left every window are never read again.
    db_.run("DELETE FROM login_events WHERE at <= ?", Json::array({now - windowMs}));
  });
}

void Metadata::forgetEvents(const std::string& scope, const std::string& key) {
  db_.run("DELETE FROM login_events WHERE scope = ? AND key = ?", Json::array({scope, key}));
}

void Metadata::deferRemoval(const std::string& blob, int64_t now) {
  // A blob already waiting keeps its first time, so deferring it again does not prolong its wait.
  db_.run("INSERT INTO removals (blob, at) VALUES (?, ?) ON CONFLICT DO NOTHING", Json::array({blob, now}));
}

std::vector<std::string> Metadata::dueRemovals(int64_t before, size_t limit) {
  std::vector<std::string> due;
  // Oldest first, and strictly before the given time. Rows are only read here and stay until
  // forgetRemoval(), so a removal that fails is offered again.
  for (const Json& row :
       db_.select("SELECT blob FROM removals WHERE at < ? ORDER BY at LIMIT ?", Json::array({before, limit})))
    due.push_back(row["blob"].get<std::string>());
  return due;
}

void Metadata::forgetRemoval(const std::string& blob) {
  db_.run("DELETE FROM removals WHERE blob = ?", Json::array({blob}));
}

Metadata::Dump Metadata::dump() {
  Dump out;
  // All the tables are read in one transaction, so each token, file, change and counter fits the
  // others even while requests go on. Login events and pending removals are not part of the dump.
  db_.transaction([&] {
    for (const Json& row :
         db_.select("SELECT id, email, password_hash, created_at FROM accounts ORDER BY id"))
      out.accounts.push_back({row["id"].get<int64_t>(), row["email"].get<std::string>(),
                              row["password_hash"].get<std::string>(), row["created_at"].get<int64_t>()});
    for (const Json& row :
         db_.select("SELECT token_hash, account_id, created_at, expires_at, revoked_at FROM tokens"))
      out.tokens.push_back(
          {row["token_hash"].get<std::string>(), row["account_id"].get<int64_t>(),
           row["created_at"].get<int64_t>(), row["expires_at"].get<int64_t>(),
           row["revoked_at"].is_number() ? std::optional(row["revoked_at"].get<int64_t>()) : std::nullopt});
    for (const Json& row :
         db_.select("SELECT account_id, app, kind, id, blob, size, name, created_at FROM files "
                    "ORDER BY account_id, app, kind, id"))
      out.files.emplace_back(FileKey{row["account_id"].get<int64_t>(), row["app"].get<std::string>(),
                                     row["kind"].get<std::string>(), row["id"].get<std::string>()},
                             fileFrom(row));
    for (const Json& row :
         db_.select("SELECT account_id, app, name, seq, blob, size, sha256, created_at FROM "
                    "changes ORDER BY account_id, app, seq"))
      out.changes.push_back(
          {row["account_id"].get<int64_t>(), row["app"].get<std::string>(), changeFrom(row)});
    // Kept apart from the changes, because last_seq can be higher than any seq still listed, or
    // belong to an app whose changes are all gone. A copy without it could give out old numbers
    // again.
    for (const Json& row : db_.select("SELECT account_id, app, last_seq FROM change_counters"))
      out.counters.push_back(
          {row["account_id"].get<int64_t>(), row["app"].get<std::string>(), row["last_seq"].get<int64_t>()});
  });
  return out;
}

}  // namespace heye::server
