/*
 * Stores blobs as files under accounts, filling each one in tmp first. A writer buffers into a
 * randomly named part file; commit() syncs it, renames it to the key's path and syncs the folder,
 * so the final name never shows partial bytes. Keys become paths only through pathOf(), which
 * refuses unsafe ones. A reader keeps its descriptor open, so its bytes outlast remove(). sweep()
 * empties tmp and must therefore not overlap a running writer.
 */
#include "server/disk_blob_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/crypto/crypto.h"

namespace heye::server {
namespace fs = std::filesystem;
namespace {

constexpr size_t kWriteBuffer = 1 << 20;

// A full disk or used-up quota gets its own exception type, so callers can tell it from other
// failures. err is passed in because cleanup such as close() may overwrite errno.
[[noreturn]] void failErrno(const std::string& what, int err) {
  const std::string message = what + ": " + std::strerror(err);
  if (err == ENOSPC || err == EDQUOT) throw StorageFullError(message);
  throw std::runtime_error(message);
}

void syncPath(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (fd < 0) failErrno("open " + path.string(), errno);
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) failErrno("fsync " + path.string(), err);
}

// Creates the missing folders of `dir` one by one, each made durable in its parent.
void makeFolders(const fs::path& dir) {
  if (fs::is_directory(dir)) return;
  makeFolders(dir.parent_path());
  // EEXIST is accepted because another writer may create the same folder between the check above
  // and this call.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) failErrno("mkdir " + dir.string(), errno);
  syncPath(dir.parent_path());
}

// Accepts a key only if each "/"-separated part can stand as a plain file name: "1/app/a.b"
// passes, "1//a" and "1/../a" do not. After the last part start becomes size() + 1, which ends the
// loop.
bool safeKey(const std::string& key) {
  if (key.empty() || key.front() == '/' || key.back() == '/') return false;
  size_t start = 0;
  while (start <= key.size()) {
    size_t end = key.find('/', start);
    if (end == std::string::npos) end = key.size();
    const std::string_view part(key.data() + start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return false;
    start = end + 1;
  }
  return true;
}

class DiskWriter : public BlobWriter {
 public:
  DiskWriter(fs::path temp, fs::path final) : temp_(std::move(temp)), final_(std::move(final)) {
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) failErrno("create " + temp_.string(), errno);
    buffer_.reserve(kWriteBuffer);
  }
  ~DiskWriter() override {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(temp_.c_str());
  }

  void write(const char* data, size_t size) override {
    // Flushing first keeps the bytes in order. With 600 KiB buffered, a 500 KiB piece would exceed
    // the 1 MiB limit, so the 600 go out and the 500 are buffered; a piece of 1 MiB or more is
    // written directly.
    if (buffer_.size() + size > kWriteBuffer) flush();
    if (size >= kWriteBuffer) {
      writeAll(data, size);
    } else {
      buffer_.insert(buffer_.end(), data, data + size);
    }
  }

  void commit() override {
    flush();
    // The bytes must be durable before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(fd_) != 0) failErrno("fsync " + temp_.string(), errno);
    const int rc = ::close(fd_);
    // Cleared before the check so that the destructor never closes the descriptor a second time.
    fd_ = -1;
    if (rc != 0) failErrno("close " + temp_.string(), errno);
    makeFolders(final_.parent_path());
    if (::rename(temp_.c_str(), final_.c_str()) != 0) failErrno("rename into " + final_.string(), errno);
    // The part name is gone after the rename, so nothing is left to unlink even if the folder sync
    // throws.
    committed_ = true;
    syncPath(final_.parent_path());
  }

 private:
  void flush() {
    writeAll(buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  void writeAll(const char* data, size_t size) {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        failErrno("write " + temp_.string(), errno);
      }
      data += n;
      size -= static_cast<size_t>(n);
    }
  }

  fs::path temp_, final_;
  int fd_ = -1;
  bool committed_ = false;
  std::vector<char> buffer_;
};

class DiskReader : public BlobReader {
 public:
  DiskReader(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~DiskReader() override { ::close(fd_); }
  uint64_t size() const override { return size_; }
  size_t read(uint64_t offset, char* out, size_t size) override {
    for (;;) {
      const ssize_t n = ::pread(fd_, out, size, static_cast<off_t>(offset));
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) failErrno("read", errno);
    }
  }

 private:
  int fd_;
  uint64_t size_;
};

}  // namespace

DiskBlobStore::DiskBlobStore(fs::path dir) : blobs_(dir / "accounts"), tmp_(dir / "tmp") {
  makeFolders(blobs_);
  makeFolders(tmp_);
}

fs::path DiskBlobStore::pathOf(const std::string& key) const {
  if (!safeKey(key)) throw std::invalid_argument("unsafe blob key");
  return blobs_ / key;
}

std::unique_ptr<BlobWriter> DiskBlobStore::create(const std::string& key) {
  return std::make_unique<DiskWriter>(tmp_ / (crypto::toHex(crypto::randomBytes(16)) + ".part"), pathOf(key));
}

std::unique_ptr<BlobReader> DiskBlobStore::open(const std::string& key) {
  const fs::path path = pathOf(key);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return nullptr;
    failErrno("open " + path.string(), errno);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int err = errno;
    ::close(fd);
    failErrno("stat " + path.string(), err);
  }
  return std::make_unique<DiskReader>(fd, static_cast<uint64_t>(info.st_size));
}

void DiskBlobStore::remove(const std::string& key) {
  const fs::path path = pathOf(key);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) failErrno("remove " + path.string(), errno);
}

size_t DiskBlobStore::sweep(const std::function<bool(const std::string& key)>& keep) {
  for (const auto& entry : fs::directory_iterator(tmp_)) fs::remove_all(entry.path());
  size_t removed = 0;
  // Paths are collected first so that no blob is deleted while the recursive iterator is still
  // walking the tree.
  std::vector<fs::path> doomed;
  for (const auto& entry : fs::recursive_directory_iterator(blobs_)) {
    if (entry.is_directory()) continue;
    const std::string key = entry.path().lexically_relative(blobs_).generic_string();
    if (!keep(key)) doomed.push_back(entry.path());
  }
  for (const auto& path : doomed) {
    fs::remove(path);
    ++removed;
  }
  return removed;
}

}  // namespace heye::server
