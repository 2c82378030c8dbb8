/*
 * Moves a server's data from its SQLite file and disk blobs into the PostgreSQL store and the blob
 * store that the options select. The metadata is dumped into memory at once, then written in
 * dependency order: accounts, tokens, files, change counters, changes. Each blob is streamed
 * across in chunks and its row imported after the commit, so a run that stopped halfway can be
 * repeated and passes over files and changes already present. A last pass reads the blobs of both
 * sides again and compares their digests.
 */
#include "server/migrate.h"

#include <openssl/evp.h>

#include <filesystem>
#include <memory>

#include "server/disk_blob_store.h"
#include "server/metadata.h"
#include "server/object_blob_store.h"
#include "server/pg_metadata.h"
#include "server/sync_server.h"

namespace heye::server {
namespace {

constexpr size_t kChunk = 1 << 20;

// Digest over data fed in pieces. hex() finalises the context, so it is called once, after the
// last add().
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void add(const char* data, size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }
  std::string hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_.get(), out, &n);
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < n; ++i) {
      // High half of the byte first: 0xa7 gives "a7", and the 32 bytes of a SHA-256 give 64
      // characters.
      text += digits[out[i] >> 4];
      text += digits[out[i] & 15];
    }
    return text;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// Reads a whole blob through `each`; answers its digest and size.
std::pair<std::string, uint64_t> digest(BlobReader& reader,
                                        const std::function<void(const char*, size_t)>& each) {
  Sha256 sha;
  std::string buffer(kChunk, '\0');
  uint64_t at = 0;
  while (at < reader.size()) {
    // A read may return less than the buffer holds, so the offset advances by what came back. Zero
    // bytes before size() is reached must throw, or the loop would never end.
    const size_t n = reader.read(at, buffer.data(), buffer.size());
    if (n == 0) throw std::runtime_error("a blob ended early");
    sha.add(buffer.data(), n);
    if (each) each(buffer.data(), n);
    at += n;
  }
  return {sha.hex(), at};
}

}  // namespace

// Conflicting rows and missing source blobs throw, leaving what was already imported in place.
// Differing digests are only counted, so the caller has to look at `mismatched`.
MigrationReport migrate(const Options& options, const std::function<void(const std::string&)>& progress) {
  const std::filesystem::path dir = options.migrateFrom;
  if (!std::filesystem::exists(dir / "server.db"))
    throw std::runtime_error("no server data in " + dir.string());
  const int lock = lockDataDir(dir);
  // Declared before the source stores, so it is destroyed after them: the directory stays locked
  // until both are closed, also when an exception leaves the function.
  struct Unlock {
    int fd;
    ~Unlock() { unlockDataDir(fd); }
  } unlock{lock};

  Metadata source(dir / "server.db");
  DiskBlobStore sourceBlobs(dir);
  Options target = options;
  target.threads = 2;
  auto metadata = openMetadata(target);
  // The import calls are made on PgMetadata itself; with any other backend this cast throws
  // std::bad_cast before anything is copied.
  auto& db = dynamic_cast<PgMetadata&>(*metadata);
  auto blobs = openBlobs(target);

  MigrationReport report;
  const Metadata::Dump dump = source.dump();
  for (const auto& account : dump.accounts) {
    // Ids are carried over unchanged because tokens, files and changes refer to accounts by id.
    if (!db.importAccount(account.id, account.email, account.passwordHash, account.createdAt))
      throw std::runtime_error("account " + std::to_string(account.id) +
                               " is another account in the target database: migrate into an empty one");
    ++report.accounts;
  }
  db.settleAccountIds();
  progress("accounts " + std::to_string(report.accounts));
  for (const auto& token : dump.tokens) {
    db.importToken(token.hash, token.account, token.createdAt, token.expiresAt, token.revokedAt);
    ++report.tokens;
  }
  progress("logins " + std::to_string(report.tokens));

  const size_t total = dump.files.size();
  for (const auto& [key, row] : dump.files) {
    // Counts skipped files too, unlike `copied`: with 10 files of which 4 are already there,
    // `files` ends at 10 and `copied` at 6.
    ++report.files;
    report.bytes += row.size;
    const auto present = db.findFile(key);
    if (present && present->blob == row.blob) continue;
    if (present)
      throw std::runtime_error("file " + key.kind + " " + key.id + " of account " +
                               std::to_string(key.account) + " is another file in the target database");
    auto reader = sourceBlobs.open(row.blob);
    if (!reader) throw std::runtime_error("the blob of a stored file is missing: " + row.blob);
    auto writer = blobs->create(row.blob);
    // The digest is dropped here; the call serves as the read loop that feeds the writer.
    digest(*reader, [&](const char* data, size_t n) { writer->write(data, n); });
    writer->commit();
    // Only now, with the bytes whole in the bucket, does the file exist there.
    db.importFile(key, row);
    ++report.copied;
    progress("copied " + std::to_string(report.files) + "/" + std::to_string(total));
  }

  // Changes keep their seqs, so every device's cursor stays right; counters first, so a change a device
  // uploads to the new servers meanwhile never takes a seq the old server handed out.
  for (const auto& counter : dump.counters) db.importCounter(counter.account, counter.app, counter.lastSeq);
  for (const auto& change : dump.changes) {
    ++report.files;
    report.bytes += change.row.size;
    if (const auto present = db.findChange(change.account, change.app, change.row.name)) {
      if (present->blob == change.row.blob) continue;
      throw std::runtime_error("change " + change.row.name + " of account " + std::to_string(change.account) +
                               " is another change in the target database");
    }
    auto reader = sourceBlobs.open(change.row.blob);
    if (!reader) throw std::runtime_error("the blob of a stored change is missing: " + change.row.blob);
    auto writer = blobs->create(change.row.blob);
    digest(*reader, [&](const char* data, size_t n) { writer->write(data, n); });
    writer->commit();
    db.importChange(change.account, change.app, change.row);
    ++report.copied;
    progress("copied change " + change.row.name);
  }

  // One entry per file and change, skipped ones included, so its length equals `report.files` and
  // the subtraction in the last message cannot go below zero.
  std::vector<std::string> every;
  for (const auto& [key, row] : dump.files) every.push_back(row.blob);
  for (const auto& change : dump.changes) every.push_back(change.row.blob);
  for (const std::string& blob : every) {
    auto from = sourceBlobs.open(blob);
    auto to = blobs->open(blob);
    // A blob missing on either side counts as a mismatch. The compared pairs hold both digest and
    // length.
    const bool same = from && to && digest(*from, {}) == digest(*to, {});
    if (!same) {
      ++report.mismatched;
      progress("MISMATCH " + blob);
    }
  }
  progress("verified " + std::to_string(report.files - report.mismatched) + "/" +
           std::to_string(report.files) + " files, " + std::to_string(report.bytes) + " bytes");
  return report;
}

}  // namespace heye::server
