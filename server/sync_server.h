// heye-sync-server's HTTP service: the official-cloud sync protocol over one data directory, or over shared
// stores (PostgreSQL and an S3-compatible bucket) that any number of these servers use at once.
//
//   POST   /api/auth/register            {email, password} → {email, token}; 409 e-mail taken, 400 bad input
//   POST   /api/auth/login               {email, password} → {email, token}; 401 wrong e-mail or password
//   POST   /api/auth/logout              revokes the presented token → 204
//   GET    /api/sync/versions?app=A      {versions: [{id, name?, size, createdAt}]}, newest first
//   PUT    /api/sync/snapshot/ID?app=A   body: the file → 201 new: {id, size, createdAt}; a version is never
//                                        replaced: 409 when ID holds another file, 200 (and the stored file's
//                                        {id, size, createdAt}) when it holds these very bytes (a retry)
//   GET    /api/sync/snapshot/ID?app=A   the file's bytes; 404 when there is none
//   DELETE /api/sync/snapshot/ID?app=A   204; 404 when there is none
//   PUT|GET|DELETE /api/sync/attachment/ID?app=A   the same for attachment files, except that a PUT
//                                        replaces: 201 new, 200 replaced
//   GET    /api/sync/attachments?app=A   {attachments: [{id, size}]}: the attachment files stored
//   PUT    /api/sync/changes/NAME?app=A  body: a sealed change batch → 201 {seq, name, size}; never
//                                        replaced: 409 when NAME holds other bytes, 200 with the stored seq
//                                        when it holds these very bytes (a retry); 413 beyond --max-change
//   GET    /api/sync/changes?app=A&after=S&limit=N   {v: 1, changes: [{name, seq, size}], next, more}: the
//                                        changes with seq above S (0: all) in seq order, at most N (1–1000,
//                                        default 1000); next is the last seq listed (S when none)
//   GET    /api/sync/changes/NAME?app=A  the batch's bytes; 404 when there is none
//   DELETE /api/sync/changes/NAME?app=A  204; 404 when there is none
//   GET    /api/health                   {ok: true}
//
// Every /api/sync call needs "Authorization: Bearer <token>" (401 otherwise) and touches only the files of
// that token's account. Every answer carries "Heye-Sync-Protocol: 1". Ids and change names are 1–128
// letters, digits and "-", apps 1–32 of them (400 otherwise). Other statuses: 413 body beyond the size
// limit, 415 multipart bodies, 429 too many login attempts (with Retry-After), 507 quota or disk full.
// Error bodies are {"error": reason}. An upload that announces "Expect: 100-continue" is refused before
// its body is sent whenever the refusal is already known.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "server/options.h"

namespace heye::server {

class SyncServer {
 public:
  // Opens (creating) the data directory and takes its lock, so one directory has one server; removes
  // what an earlier run left unfinished. Throws std::runtime_error when any of that fails.
  explicit SyncServer(const Options& options);
  ~SyncServer();

  // Binds the listening address; answers the base URL ("http://127.0.0.1:PORT"). Throws when it cannot.
  std::string bind();
  // Serves until stop(). Call after bind().
  void run();
  // Safe from any thread; ends run() once open requests are done.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Revokes every login of one account in the data directory or the shared database, which may be in use by
// running servers. Answers the number of tokens revoked, or -1 when there is no such account.
int64_t revokeLogins(const Options& options, const std::string& email);

class MetadataStore;
class BlobStore;
// The stores the options name: PostgreSQL or DIR/server.db, the bucket or DIR/accounts.
std::unique_ptr<MetadataStore> openMetadata(const Options& options);
std::unique_ptr<BlobStore> openBlobs(const Options& options);

// Holds DIR/lock so that one data directory has one user (a server or a migration); throws when another has
// it. unlockDataDir lets go.
int lockDataDir(const std::filesystem::path& data);
void unlockDataDir(int fd);

}  // namespace heye::server
