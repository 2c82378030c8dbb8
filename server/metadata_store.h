// What the server keeps about accounts and files apart from the files' bytes: accounts, login tokens, file
// rows (each naming the blob that holds its bytes) and the login limits' events. Two implementations:
//
//   Metadata    (server/metadata.h)     one SQLite file in the data directory, for one server process
//   PgMetadata  (server/pg_metadata.h)  PostgreSQL, shared by any number of server processes
//
// Every member may be called from any thread. Anything another server process needs is here, never in a
// process's memory: login limits count in the store, and a revoked token is refused by every server at once.
// Times are milliseconds since the epoch. A store that cannot be reached throws MetadataUnavailable; the
// server answers 503 and nothing changed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace heye::server {

class MetadataUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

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

class MetadataStore {
 public:
  virtual ~MetadataStore() = default;

  // nullopt when the e-mail is taken (compared without regard to ASCII case).
  virtual std::optional<int64_t> createAccount(const std::string& email, const std::string& passwordHash,
                                               int64_t now) = 0;
  virtual std::optional<AccountRow> findAccount(const std::string& email) = 0;

  virtual void addToken(const std::string& tokenHash, int64_t account, int64_t now, int64_t expiresAt) = 0;
  // The account of a token that is neither expired nor revoked.
  virtual std::optional<int64_t> accountOfToken(const std::string& tokenHash, int64_t now) = 0;
  virtual bool revokeToken(const std::string& tokenHash, int64_t now) = 0;
  virtual int64_t revokeTokensOf(int64_t account, int64_t now) = 0;
  virtual void dropDeadTokens(int64_t now) = 0;

  // Login limits: events per (scope, key) in a sliding window of `windowMs`. blockedFor answers 0 while
  // the key has had fewer than `limit` events in the window ending at `now`, else the milliseconds until
  // the oldest of them leaves it. A limit of 0 never blocks.
  virtual int64_t blockedFor(const std::string& scope, const std::string& key, uint32_t limit,
                             int64_t windowMs, int64_t now) = 0;
  virtual void recordEvent(const std::string& scope, const std::string& key, int64_t windowMs,
                           int64_t now) = 0;
  virtual void forgetEvents(const std::string& scope, const std::string& key) = 0;

  // Files of one account, app and kind, newest first (by upload time, then id).
  virtual std::vector<FileRow> listFiles(int64_t account, const std::string& app,
                                         const std::string& kind) = 0;
  virtual std::optional<FileRow> findFile(const FileKey& key) = 0;
  // Points `key` at `row` (inserting or replacing) when the account's stored bytes, with the replaced file's
  // size taken off and row.size added, stay within `quota` — checked in the same transaction.
  virtual PutOutcome putFile(const FileKey& key, const FileRow& row, uint64_t quota) = 0;
  // For files that are never replaced (versions): inserts `row` under a free `key` within `quota`. A key
  // that is taken is left as it is; `sameAs` names a blob the caller found to hold row's very bytes, and
  // when the key still points at it the outcome is `repeated` rather than `taken`.
  struct AddOutcome {
    enum Result { added, repeated, taken, overQuota } result = taken;
    std::optional<FileRow> existing;  // the file under the key, unless it was free
  };
  virtual AddOutcome addFile(const FileKey& key, const FileRow& row, uint64_t quota,
                             const std::optional<std::string>& sameAs) = 0;
  // The removed file's blob, or nullopt when there was no such file.
  virtual std::optional<std::string> removeFile(const FileKey& key) = 0;
  // Bytes the account stores in all its files and changes but the one under `key` (kind "change": the
  // change of that name).
  virtual uint64_t usedBytesBeside(const FileKey& key) = 0;

  // Records `row` (its seq is ignored) as the change `row.name` of (account, app) when the name is free and
  // the account's stored bytes plus row.size stay within `quota`, assigning it the next seq of (account,
  // app). What a backend must guarantee:
  //  - the seq is taken in the same transaction that makes the row visible, from a counter row which the
  //    transaction holds locked until it commits (never a sequence: nextval is not rolled back and hands
  //    out seqs in an order other than commit order); so seqs of one (account, app) become visible in
  //    increasing order, and a listing that shows seq N+1 also shows N, unless N was removed. Reading the
  //    highest stored seq instead of a counter would reuse the seq of a removed change.
  //  - a refused add (name taken, over quota, any failure) leaves the counter as it was, so seqs stay dense;
  //  - the quota check sees every committed file and change of the account, with concurrent adds of the
  //    same account serialised.
  // A taken name is left as it is and answered as `repeated` when it holds the same size and sha256 (the
  // very bytes again: a retry whose answer was lost), otherwise `taken`.
  struct ChangeOutcome {
    enum Result { added, repeated, taken, overQuota } result = taken;
    ChangeRow row;  // added: the stored row with its seq; repeated or taken: the row already there
  };
  virtual ChangeOutcome addChange(int64_t account, const std::string& app, const ChangeRow& row,
                                  uint64_t quota) = 0;
  virtual std::optional<ChangeRow> findChange(int64_t account, const std::string& app,
                                              const std::string& name) = 0;
  // Up to `limit` changes with seq above `after`, in seq order. A listing reads one committed state.
  virtual std::vector<ChangeRow> listChanges(int64_t account, const std::string& app, int64_t after,
                                             int64_t limit) = 0;
  // The removed change's blob, or nullopt when there was none. Its seq is not given out again.
  virtual std::optional<std::string> removeChange(int64_t account, const std::string& app,
                                                  const std::string& name) = 0;
  virtual std::unordered_set<std::string> allBlobs() = 0;

  // Runs `body` while no member of this store runs elsewhere, where the store can promise that (one SQLite
  // connection); a shared store runs it as it is, and its callers defer blob removal instead.
  virtual void exclusive(const std::function<void()>& body) = 0;
  // Whether other server processes may be using the store at the same time.
  virtual bool shared() const = 0;
  // Throws MetadataUnavailable unless the store answers a query now (for health checks); a local file
  // always does.
  virtual void probe() {}

  // Blobs no row names any more, whose removal waits until no reader of another server can still be
  // reading them. deferRemoval records one; dueRemovals answers those recorded before `before` (up to
  // `limit`), and forgetRemoval drops one once it is gone.
  virtual void deferRemoval(const std::string& blob, int64_t now) = 0;
  virtual std::vector<std::string> dueRemovals(int64_t before, size_t limit) = 0;
  virtual void forgetRemoval(const std::string& blob) = 0;
};

}  // namespace heye::server
