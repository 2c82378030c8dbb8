// The server's own database, DIR/server.db (SQLite in WAL mode, synchronous=FULL): accounts, login tokens
// and the metadata of stored files. File bytes live in the blob store; a file exists exactly when its row
// does, and the row names the blob that holds its bytes.
//
//   accounts(id, email UNIQUE NOCASE, password_hash, created_at)
//   tokens(token_hash PRIMARY KEY, account_id, created_at, expires_at, revoked_at)
//   files(account_id, app, kind, id, blob, size, name, created_at) PRIMARY KEY (account_id, app, kind, id)
//   login_events(scope, key, at)      the login limits' sliding windows
//   changes(account_id, app, name, seq, blob, size, sha256, created_at) PRIMARY KEY (account_id, app, name),
//           UNIQUE (account_id, app, seq)
//   change_counters(account_id, app, last_seq) PRIMARY KEY (account_id, app)
//
// Changes are the merge-sync batches: never replaced, listed by seq. A change's seq comes from its
// (account, app) counter row, which only ever grows, so a seq is never handed out twice even after the
// change holding it was removed (a client whose cursor passed a removed seq must still see what follows).
// The quota counts files and changes together.
//
// Tokens are kept only as SHA-256 hex; passwords only as Argon2id hashes. Every member may be called from
// any thread (the one connection serialises them). Times are milliseconds since the epoch.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/store/database.h"
#include "server/metadata_store.h"

namespace heye::server {

class Metadata : public MetadataStore {
 public:
  explicit Metadata(const std::filesystem::path& file);

  // nullopt when the e-mail is taken (compared without regard to ASCII case).
  std::optional<int64_t> createAccount(const std::string& email, const std::string& passwordHash,
                                       int64_t now) override;
  std::optional<AccountRow> findAccount(const std::string& email) override;

  void addToken(const std::string& tokenHash, int64_t account, int64_t now, int64_t expiresAt) override;
  // The account of a token that is neither expired nor revoked.
  std::optional<int64_t> accountOfToken(const std::string& tokenHash, int64_t now) override;
  bool revokeToken(const std::string& tokenHash, int64_t now) override;
  int64_t revokeTokensOf(int64_t account, int64_t now) override;
  void dropDeadTokens(int64_t now) override;

  std::vector<FileRow> listFiles(int64_t account, const std::string& app, const std::string& kind) override;
  std::optional<FileRow> findFile(const FileKey& key) override;
  // Points `key` at `row` (inserting or replacing) when the account's stored bytes, with the replaced file's
  // size taken off and row.size added, stay within `quota`.
  PutOutcome putFile(const FileKey& key, const FileRow& row, uint64_t quota) override;
  AddOutcome addFile(const FileKey& key, const FileRow& row, uint64_t quota,
                     const std::optional<std::string>& sameAs) override;
  // The removed file's blob, or nullopt when there was no such file.
  std::optional<std::string> removeFile(const FileKey& key) override;
  // Bytes the account stores in all its files but the one under `key`.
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

  void exclusive(const std::function<void()>& body) override { db_.transaction(body); }
  bool shared() const override { return false; }

  int64_t blockedFor(const std::string& scope, const std::string& key, uint32_t limit, int64_t windowMs,
                     int64_t now) override;
  void recordEvent(const std::string& scope, const std::string& key, int64_t windowMs, int64_t now) override;
  void forgetEvents(const std::string& scope, const std::string& key) override;

  void deferRemoval(const std::string& blob, int64_t now) override;
  std::vector<std::string> dueRemovals(int64_t before, size_t limit) override;
  void forgetRemoval(const std::string& blob) override;

  // Everything, for moving the data to another store (heye-sync-server migrate).
  struct Dump {
    struct Account {
      int64_t id;
      std::string email, passwordHash;
      int64_t createdAt;
    };
    struct Token {
      std::string hash;
      int64_t account, createdAt, expiresAt;
      std::optional<int64_t> revokedAt;
    };
    std::vector<Account> accounts;
    std::vector<Token> tokens;
    std::vector<std::pair<FileKey, FileRow>> files;
    struct Change {
      int64_t account;
      std::string app;
      ChangeRow row;
    };
    std::vector<Change> changes;
    struct Counter {
      int64_t account;
      std::string app;
      int64_t lastSeq;
    };
    std::vector<Counter> counters;
  };
  Dump dump();

 private:
  store::DatabasePort db_;
};

}  // namespace heye::server
