/*
 * Carries file bodies from uploads into blobs and back out to readers, while the metadata decides
 * which blob a key names. An upload runs through begin(), then write() as often as needed, then
 * finish(), which commits the blob before it asks for a row, so no row is added for bytes that are
 * not yet durable. From that commit on, destroying the Upload no longer discards anything, so the
 * paths that end without a new row remove the blob themselves. Deletions go the other way round:
 * the row changes first, then discard() deals with the bytes.
 */
#include "server/files.h"

#include <chrono>

#include "core/crypto/crypto.h"
#include "core/sync/snapshot.h"
#include "core/text/text.h"
#include "server/log.h"

namespace heye::server {
namespace {

// A snapshot header is at most 6 + 65535 bytes into the file.
constexpr size_t kHeaderSpan = 6 + 65535;
// Names are the user's notes or "快照 {time}"; a longer one is cut for the listing.
constexpr size_t kNameUnits = 200;

// Plain range checks keep the locale out of it and refuse bytes from 0x80 up. Since "/" and "."
// are refused too, an id cannot leave its folder, nor be mixed up with the random suffix that
// begin() adds after a dot.
bool idCharacters(std::string_view text, size_t max) {
  if (text.empty() || text.size() > max) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
      return false;
  return true;
}

// An unreadable header and an empty name both give nullopt, so the version is stored without a
// name rather than refused.
std::optional<std::string> snapshotName(std::string_view head) {
  const auto header = sync::readSnapshotHeader(head);
  if (!header || header->name.empty()) return std::nullopt;
  return text::utf16Cut(header->name, kNameUnits);
}

// Lets open() treat a change like any other file. The digest and seq are dropped, and the name
// stays unset.
std::optional<FileRow> changeFile(std::optional<ChangeRow> change) {
  if (!change) return std::nullopt;
  FileRow row;
  row.id = std::move(change->name);
  row.blob = std::move(change->blob);
  row.size = change->size;
  row.createdAt = change->createdAt;
  return row;
}

}  // namespace

bool isValidFileId(std::string_view id) {
  return idCharacters(id, 128);
}
bool isValidApp(std::string_view app) {
  return idCharacters(app, 32);
}

bool Upload::write(const char* data, size_t size) {
  if (tooLarge_) return false;
  // size_ never passes limit_, so this subtraction cannot wrap, whereas size_ + size could. With a
  // limit of 100 and 90 bytes held, 10 more are taken and 11 are refused as a whole.
  if (size > limit_ - size_) {
    tooLarge_ = true;
    return false;
  }
  // Takes only what the header span still lacks: with 65000 bytes held, a chunk of 16384 adds 541,
  // which makes 65541. The rest of the body is not kept in memory.
  if (key_.kind == kSnapshot && head_.size() < kHeaderSpan)
    head_.append(data, std::min(size, kHeaderSpan - head_.size()));
  if (hash_) hash_->update(std::string_view(data, size));
  writer_->write(data, size);
  size_ += size;
  return true;
}

Files::Files(MetadataStore& metadata, BlobStore& blobs, const Limits& limits)
    : metadata_(metadata), blobs_(blobs), limits_(limits) {}

size_t Files::sweep() {
  // Removals are stamped with the wall clock in discard(), so due ones are judged by the same
  // clock here.
  if (metadata_.shared())
    reap(std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
             .count());
  // The set is read once, before the sweep. A blob whose row is added later looks unreferenced
  // here; on a shared store only the sparing of young blobs protects it.
  const auto referenced = metadata_.allBlobs();
  return blobs_.sweep([&](const std::string& key) { return referenced.count(key) > 0; });
}

uint64_t Files::sizeLimit(const std::string& kind) const {
  if (kind == kChange) return limits_.maxChangeBytes;
  return kind == kSnapshot ? limits_.maxSnapshotBytes : limits_.maxAttachmentBytes;
}

// Answers 0 instead of wrapping when the account is already over, as after a lowered quota: with a
// quota of 100, 30 used leaves 70 and 120 used leaves 0. It reserves nothing; the deciding check
// is made in the metadata's transaction.
uint64_t Files::room(const FileKey& key) {
  const uint64_t used = metadata_.usedBytesBeside(key);
  return used >= limits_.quotaBytes ? 0 : limits_.quotaBytes - used;
}

std::unique_ptr<Upload> Files::begin(const FileKey& key) {
  auto upload = std::make_unique<Upload>();
  upload->key_ = key;
  // The parts are joined unchecked, so app and id must have passed isValidApp() and
  // isValidFileId(). Eight random bytes become 16 hex digits, which keeps two uploads under one id
  // in separate blobs.
  upload->blob_ = std::to_string(key.account) + "/" + key.app + "/" + key.kind + "s/" + key.id + "." +
                  crypto::toHex(crypto::randomBytes(8));
  upload->writer_ = blobs_.create(upload->blob_);
  upload->limit_ = sizeLimit(key.kind);
  if (key.kind == kChange) upload->hash_ = std::make_unique<crypto::Sha256Stream>();
  return upload;
}

Files::Stored Files::finish(Upload& upload, int64_t now) {
  // If this throws, no row has been touched. Do not finish an upload whose write() answered false:
  // size_ then counts only the chunks before the refused one.
  upload.writer_->commit();
  FileRow row;
  row.id = upload.key_.id;
  row.blob = upload.blob_;
  row.size = upload.size_;
  row.createdAt = now;
  if (upload.key_.kind == kSnapshot) {
    row.name = snapshotName(upload.head_);
    return finishVersion(upload, row);
  }
  if (upload.key_.kind == kChange) return finishChange(upload, row);
  PutOutcome outcome;
  try {
    outcome = metadata_.putFile(upload.key_, row, limits_.quotaBytes);
  } catch (...) {
    blobs_.remove(row.blob);
    throw;
  }
  if (!outcome.stored) {
    blobs_.remove(row.blob);
    throw QuotaExceeded();
  }
  // Only now has the row let go of the old blob; discarding it earlier would leave the file
  // without bytes if the transaction failed.
  if (outcome.replacedBlob) discard(*outcome.replacedBlob);
  return {outcome.created, row};
}

Files::Stored Files::finishVersion(Upload& upload, const FileRow& row) {
  // Compared before the transaction, which then only checks that the key still names the compared blob:
  // reading two files under the database's hold would stall every other request.
  std::optional<std::string> sameAs;
  // Comparing sizes first spares reading both blobs when they cannot be equal. With the id still
  // free, sameAs stays empty.
  if (const auto previous = metadata_.findFile(upload.key_);
      previous && previous->size == row.size && sameBytes(previous->blob, row.blob))
    sameAs = previous->blob;
  MetadataStore::AddOutcome outcome;
  try {
    outcome = metadata_.addFile(upload.key_, row, limits_.quotaBytes, sameAs);
  } catch (...) {
    blobs_.remove(row.blob);
    throw;
  }
  if (outcome.result == MetadataStore::AddOutcome::added) return {true, row};
  blobs_.remove(row.blob);
  if (outcome.result == MetadataStore::AddOutcome::overQuota) throw QuotaExceeded();
  if (outcome.result == MetadataStore::AddOutcome::taken) throw VersionTaken();
  // A retry gets the row stored the first time, with its original blob and time, not those of this
  // upload.
  return {false, *outcome.existing};
}

Files::Stored Files::finishChange(Upload& upload, const FileRow& row) {
  const FileKey& key = upload.key_;
  ChangeRow change;
  change.name = key.id;
  change.blob = row.blob;
  change.size = row.size;
  change.sha256 = upload.hash_->finishHex();
  change.createdAt = row.createdAt;
  MetadataStore::ChangeOutcome outcome;
  try {
    // No comparison is needed beforehand, unlike in finishVersion(): size and digest are both in
    // the row, so the transaction itself can tell a retry from another change.
    outcome = metadata_.addChange(key.account, key.app, change, limits_.quotaBytes);
  } catch (...) {
    blobs_.remove(row.blob);
    throw;
  }
  if (outcome.result != MetadataStore::ChangeOutcome::added) blobs_.remove(row.blob);
  if (outcome.result == MetadataStore::ChangeOutcome::overQuota) throw QuotaExceeded();
  if (outcome.result == MetadataStore::ChangeOutcome::taken) throw VersionTaken();
  // For a repeated change these fields come from the stored row, since the blob just written is
  // already gone.
  FileRow stored = row;
  stored.blob = outcome.row.blob;
  stored.size = outcome.row.size;
  stored.createdAt = outcome.row.createdAt;
  return {outcome.result == MetadataStore::ChangeOutcome::added, stored, outcome.row.seq};
}

bool Files::sameBytes(const std::string& blob, const std::string& other) {
  const auto a = blobs_.open(blob);
  const auto b = blobs_.open(other);
  if (!a || !b || a->size() != b->size()) return false;
  constexpr size_t kChunk = 256 * 1024;
  std::string left(kChunk, '\0'), right(kChunk, '\0');
  for (uint64_t at = 0; at < a->size();) {
    const size_t n = a->read(at, left.data(), kChunk);
    // A read of 0 before the end counts as a difference; without that test the loop would never
    // advance.
    if (n == 0 || b->read(at, right.data(), n) != n || left.compare(0, n, right, 0, n) != 0) return false;
    at += n;
  }
  return true;
}

std::optional<OpenedFile> Files::open(const FileKey& key) {
  std::optional<OpenedFile> opened;
  // Looking up and opening under one hold: a replacement cannot remove the blob in between.
  metadata_.exclusive([&] {
    auto row = key.kind == kChange ? changeFile(metadata_.findChange(key.account, key.app, key.id))
                                   : metadata_.findFile(key);
    if (!row) return;
    auto reader = blobs_.open(row->blob);
    // nullopt is kept for a missing row. A row without its blob is a broken store and must not
    // look like a file that does not exist.
    if (!reader) throw std::runtime_error("blob missing for a stored file");
    opened = OpenedFile{std::move(*row), std::move(reader)};
  });
  return opened;
}

bool Files::remove(const FileKey& key) {
  const auto blob =
      key.kind == kChange ? metadata_.removeChange(key.account, key.app, key.id) : metadata_.removeFile(key);
  if (!blob) return false;
  discard(*blob);
  return true;
}

void Files::discard(const std::string& blob) {
  try {
    // On one server, a reader that opened the blob keeps reading it whole (the disk's unlink); readers on
    // other servers get their grace period instead.
    if (metadata_.shared()) {
      metadata_.deferRemoval(blob, std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    } else {
      blobs_.remove(blob);
    }
  } catch (const std::exception& e) {
    // The file's row is already changed; the old bytes are only garbage now, and a sweep removes them.
    log::warn("blob_remove_failed", {{"error", e.what()}});
  }
}

size_t Files::reap(int64_t now) {
  size_t removed = 0;
  for (;;) {
    // Each blob is forgotten only after its removal, so a crash in between merely repeats a
    // removal, which a missing key allows. Forgetting also moves the loop on, as dueRemovals()
    // would otherwise answer the same batch again. With 250 due, the batches are 100, 100 and 50,
    // and the short one ends the loop.
    const auto due = metadata_.dueRemovals(now - kRemovalGraceMs, 100);
    for (const std::string& blob : due) {
      blobs_.remove(blob);
      metadata_.forgetRemoval(blob);
      ++removed;
    }
    if (due.size() < 100) return removed;
  }
}

std::vector<FileRow> Files::versions(int64_t account, const std::string& app) {
  return metadata_.listFiles(account, app, kSnapshot);
}

std::vector<FileRow> Files::attachments(int64_t account, const std::string& app) {
  return metadata_.listFiles(account, app, kAttachment);
}

std::vector<ChangeRow> Files::changes(int64_t account, const std::string& app, int64_t after, int64_t limit) {
  return metadata_.listChanges(account, app, after, limit);
}

}  // namespace heye::server
