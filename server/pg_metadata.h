// The metadata store on PostgreSQL (libpqxx), shared by any number of server processes.
//
//   accounts(id BIGSERIAL, email, email_key UNIQUE, password_hash, created_at)   email_key: ASCII-lowered
//   tokens(token_hash PRIMARY KEY, account_id, created_at, expires_at, revoked_at)
//   files(account_id, app, kind, id, blob, size, name, created_at) PRIMARY KEY (account_id, app, kind, id)
//   login_events(scope, key, at)     the login limits' sliding windows
//   removals(blob PRIMARY KEY, at)   blobs waiting out their grace period before removal
//   changes(account_id, app, name, seq, blob, size, sha256, created_at) PRIMARY KEY (account_id, app, name)
//   change_counters(account_id, app, last_seq)   the last seq handed out per account and app
//   schema_version(version)
//
// Whoever starts first brings the schema up to date, under an advisory lock, so servers starting together
// migrate it once. Every write that weighs an account's stored bytes first locks that account's row
// (SELECT … FOR UPDATE), so two uploads on two servers cannot both slip under the quota. A change's seq is
// taken from its counter row in the transaction that inserts it, with the account row locked: seqs of one
// account become visible in commit order, so a listing never shows seq N+1 while N can still appear.
//
// Connections come from a pool of `connections`; one that broke (the database restarted) is replaced on the
// next call, and a call whose transaction was cut before it committed runs once more on a fresh connection.
// When the database cannot be reached, calls throw MetadataUnavailable.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <pqxx/pqxx>
#include <string>
#include <vector>

#include "server/metadata_store.h"

namespace heye::server {

class PgMetadata : public MetadataStore {
 public:
  // `url`: a libpq connection URI (postgresql://user@host:port/db?…). Connects once and migrates the schema.
  PgMetadata(std::string url, size_t connections);
  ~PgMetadata() override;

  std::optional<int64_t> createAccount(const std::string& email, const std::string& passwordHash,
                                       int64_t now) override;
  std::optional<AccountRow> findAccount(const std::string& email) override;
  void addToken(const std::string& tokenHash, int64_t account, int64_t now, int64_t expiresAt) override;
  std::optional<int64_t> accountOfToken(const std::string& tokenHash, int64_t now) override;
  bool revokeToken(const std::string& tokenHash, int64_t now) override;
  int64_t revokeTokensOf(int64_t account, int64_t now) override;
  void dropDeadTokens(int64_t now) override;

  int64_t blockedFor(const std::string& scope, const std::string& key, uint32_t limit, int64_t windowMs,
                     int64_t now) override;
  void recordEvent(const std::string& scope, const std::string& key, int64_t windowMs, int64_t now) override;
  void forgetEvents(const std::string& scope, const std::string& key) override;

  std::vector<FileRow> listFiles(int64_t account, const std::string& app, const std::string& kind) override;
  std::optional<FileRow> findFile(const FileKey& key) override;
  PutOutcome putFile(const FileKey& key, const FileRow& row, uint64_t quota) override;
  AddOutcome addFile(const FileKey& key, const FileRow& row, uint64_t quota,
                     const std::optional<std::string>& sameAs) override;
  std::optional<std::string> removeFile(const FileKey& key) override;
  uint64_t usedBytesBeside(const FileKey& key) override;
  std::unordered_set<std::string> allBlobs() override;

  ChangeOutcome addChange(int64_t account, const std::string& app, const ChangeRow& row,
                          uint64_t quota) override;
  std::optional<ChangeRow> findChange(int64_t account, const std::string& app,
                                      const std::string& name) override;
  std::vector<ChangeRow> listChanges(int64_t account, const std::string& app, int64_t after,
                                     int64_t limit) override;
  std::optional<std::string> removeChange(int64_t account, const std::string& app,
                                          const std::string& name) override;

  void exclusive(const std::function<void()>& body) override { body(); }
  bool shared() const override { return true; }
  void probe() override;

  void deferRemoval(const std::string& blob, int64_t now) override;
  std::vector<std::string> dueRemovals(int64_t before, size_t limit) override;
  void forgetRemoval(const std::string& blob) override;

  // For moving a single server's data here (heye-sync-server migrate): rows keep their ids, and a row that
  // is already here is left alone, so a cut migration runs again from the start. importAccount answers
  // false when the id holds another e-mail.
  bool importAccount(int64_t id, const std::string& email, const std::string& passwordHash,
                     int64_t createdAt);
  void importToken(const std::string& hash, int64_t account, int64_t createdAt, int64_t expiresAt,
                   std::optional<int64_t> revokedAt);
  // Inserts the row when the key is free; answers the row under the key afterwards.
  FileRow importFile(const FileKey& key, const FileRow& row);
  // A change under its seq, and the counter at least at `lastSeq`.
  void importChange(int64_t account, const std::string& app, const ChangeRow& row);
  void importCounter(int64_t account, const std::string& app, int64_t lastSeq);
  // Moves the account id sequence past every imported id.
  void settleAccountIds();

  // Runs `body` in one transaction on a pooled connection (see the header comment for retries).
  void transact(const std::function<void(pqxx::dbtransaction&)>& body);

 private:
  std::unique_ptr<pqxx::connection> connect();
  void migrate();

  std::string url_;
  size_t capacity_;
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<pqxx::connection>> idle_;
  size_t lent_ = 0;
};

}  // namespace heye::server
