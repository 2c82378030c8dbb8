// The server's own database, DIR/server.db (SQLite in WAL mode, synchronous=FULL): accounts, login tokens
// and the metadata of stored files. File bytes live in the blob store; a file exists exactly when its row
// does, and the row names the blob that holds its bytes.
//
//   accounts(id, email UNIQUE NOCASE, password_hash, created_at)
//   tokens(token_hash PRIMARY KEY, account_id, created_at, expires_at, revoked_at)
//   files(account_id, app, kind, id, blob, size, name, created_at) PRIMARY KEY (account_id, app, kind, id)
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

namespace heye::server {

struct AccountRow {
  int64_t id = 0;
  std::string email;
  std::string passwordHash;
};

struct FileKey {
  int64_t account = 0;
  std::string app;
  std::string kind;  // "snapshot" or "attachment"
  std::string id;
};

struct FileRow {
  std::string id;
  std::string blob;
  uint64_t size = 0;
  std::optional<std::string> name;
  int64_t createdAt = 0;
};

struct PutOutcome {
  bool stored = false;                      // false: the account's quota would be exceeded, nothing changed
  bool created = false;                     // no file had this key before
  std::optional<std::string> replacedBlob;  // the blob the key pointed to until now
};

struct ChangeRow {
  std::string name;
  int64_t seq = 0;
  std::string blob;
  uint64_t size = 0;
  std::string sha256;  // hex of the bytes, so a retried upload is known without reading the stored blob
  int64_t createdAt = 0;
};

class Metadata {
 public:
  explicit Metadata(const std::filesystem::path& file);

  // nullopt when the e-mail is taken (compared without regard to ASCII case).
  std::optional<int64_t> createAccount(const std::string& email, const std::string& passwordHash,
                                       int64_t now);
  std::optional<AccountRow> findAccount(const std::string& email);

  void addToken(const std::string& tokenHash, int64_t account, int64_t now, int64_t expiresAt);
  // The account of a token that is neither expired nor revoked.
  std::optional<int64_t> accountOfToken(const std::string& tokenHash, int64_t now);
  bool revokeToken(const std::string& tokenHash, int64_t now);
  int64_t revokeTokensOf(int64_t account, int64_t now);
  void dropDeadTokens(int64_t now);

  // Snapshots of one account and app, newest first (by upload time, then id).
  std::vector<FileRow> listFiles(int64_t account, const std::string& app, const std::string& kind);
  std::optional<FileRow> findFile(const FileKey& key);
  // Points `key` at `row` (inserting or replacing) when the account's stored bytes, with the replaced file's
  // size taken off and row.size added, stay within `quota`.
  PutOutcome putFile(const FileKey& key, const FileRow& row, uint64_t quota);
  // For files that are never replaced (versions): inserts `row` under a free `key` within `quota`. A key
  // that is taken is left as it is; `sameAs` names a blob the caller found to hold row's very bytes, and
  // when the key still points at it the outcome is `repeated` rather than `taken`.
  struct AddOutcome {
    enum Result { added, repeated, taken, overQuota } result = taken;
    std::optional<FileRow> existing;  // the file under the key, unless it was free
  };
  AddOutcome addFile(const FileKey& key, const FileRow& row, uint64_t quota,
                     const std::optional<std::string>& sameAs);
  // The removed file's blob, or nullopt when there was no such file.
  std::optional<std::string> removeFile(const FileKey& key);
  // Bytes the account stores in all its files and changes but the one under `key` (kind "change": the
  // change of that name).
  uint64_t usedBytesBeside(const FileKey& key);

  // Records `row` (its seq is ignored) as the change `row.name` of (account, app) when the name is free and
  // the account's stored bytes plus row.size stay within `quota`, assigning it the next seq of (account,
  // app). What a backend must guarantee, as this one does with one transaction on one writer:
  //  - the seq is taken in the same transaction that makes the row visible, from the counter row, which the
  //    transaction holds locked until it commits (SELECT … FOR UPDATE / UPDATE … RETURNING in PostgreSQL,
  //    never a sequence: nextval is not rolled back and hands out seqs in an order other than commit order);
  //    so seqs of one (account, app) become visible in increasing order, and a listing that shows seq N+1
  //    also shows N, unless N was removed. Reading the highest stored seq instead of a counter would reuse
  //    the seq of a removed change.
  //  - a refused add (name taken, over quota, any failure) leaves the counter as it was, so seqs stay dense;
  //  - the quota check sees every committed file and change of the account, with concurrent adds of the
  //    same account serialised (PostgreSQL: lock the account row first).
  // A taken name is left as it is and answered as `repeated` when it holds the same size and sha256 (the
  // very bytes again: a retry whose answer was lost), otherwise `taken`.
  struct ChangeOutcome {
    enum Result { added, repeated, taken, overQuota } result = taken;
    ChangeRow row;  // added: the stored row with its seq; repeated or taken: the row already there
  };
  ChangeOutcome addChange(int64_t account, const std::string& app, const ChangeRow& row, uint64_t quota);
  std::optional<ChangeRow> findChange(int64_t account, const std::string& app, const std::string& name);
  // Up to `limit` changes with seq above `after`, in seq order. A listing reads one committed state.
  std::vector<ChangeRow> listChanges(int64_t account, const std::string& app, int64_t after, int64_t limit);
  // The removed change's blob, or nullopt when there was none. Its seq is not given out again.
  std::optional<std::string> removeChange(int64_t account, const std::string& app, const std::string& name);
  std::unordered_set<std::string> allBlobs();

  // Runs `body` while no other member runs, so what it reads stays current until it returns.
  void exclusive(const std::function<void()>& body) { db_.transaction(body); }

 private:
  store::DatabasePort db_;
};

}  // namespace heye::server
