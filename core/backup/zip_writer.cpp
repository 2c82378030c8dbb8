#include "core/backup/zip_writer.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "core/backup/zip_error.h"
#include "core/records/image_store.h"

namespace heye::backup {

zip_int64_t ImageSource::callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* self = static_cast<ImageSource*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: {
      auto image = records::getImage(self->id);
      if (!image) {
        zip_error_set(&self->error, ZIP_ER_READ, ENOENT);
        return -1;
      }
      self->bytes = std::move(*image);
      self->offset = 0;
      return 0;
    }
    case ZIP_SOURCE_READ: {
      const size_t n = std::min<size_t>(len, self->bytes.size() - self->offset);
      std::memcpy(data, self->bytes.data() + self->offset, n);
      self->offset += n;
      // libzip may close its sources only when the whole archive is written: the photo goes as soon as it
      // has been read to its end, so only one is ever held.
      if (n == 0) std::string().swap(self->bytes);  // assigning an empty string would keep the buffer
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      std::string().swap(self->bytes);  // assigning an empty string would keep the buffer
      if (self->done && !self->counted) self->done();
      self->counted = true;
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&self->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&self->error);
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// The archive is built inside a folder of its own beside the target, readable by the user alone, and
// moved into place when complete: the journal never sits in a file others can read, and a failed or
// stopped export leaves nothing but that private folder (removed on every failure this process sees).
ArchiveWriter::ArchiveWriter(const std::filesystem::path& file) : target_(file) {
  const std::filesystem::path parent = file.parent_path().empty() ? "." : file.parent_path();
  std::string pattern = (parent / ("." + file.filename().string() + ".partXXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
  staging_ = pattern;
  int code = 0;
  zip_ = zip_open((staging_ / "archive.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!zip_) {
    removeStaging();
    throw std::runtime_error(zipErrorText(code));
  }
}

ArchiveWriter::~ArchiveWriter() {
  if (zip_) zip_discard(zip_);
  removeStaging();
}

void ArchiveWriter::removeStaging() {
  std::error_code ec;
  if (!staging_.empty()) std::filesystem::remove_all(staging_, ec);
}

void ArchiveWriter::addBuffer(const std::string& name, const std::string& bytes) {
  zip_source_t* source = zip_source_buffer(zip_, bytes.data(), bytes.size(), 0);
  if (!source) fail();
  add(name, source);
}

void ArchiveWriter::addFile(const std::string& name, const std::filesystem::path& file) {
  zip_source_t* source = zip_source_file(zip_, file.c_str(), 0, -1);
  if (!source) fail();
  add(name, source);
}

void ArchiveWriter::addFileRange(const std::string& name, const std::filesystem::path& file, uint64_t start,
                                 uint64_t length) {
  zip_source_t* source = zip_source_file(zip_, file.c_str(), start, static_cast<zip_int64_t>(length));
  if (!source) fail();
  add(name, source);
}

void ArchiveWriter::addDirectory(const std::string& name) {
  if (zip_dir_add(zip_, name.c_str(), ZIP_FL_ENC_UTF_8) < 0) fail();
}

void ArchiveWriter::addImage(const std::string& name, ImageSource* image) {
  zip_source_t* source = zip_source_function(zip_, &ImageSource::callback, image);
  if (!source) fail();
  add(name, source, ZIP_CM_STORE);
}

void ArchiveWriter::close() {
  if (zip_close(zip_) < 0) fail();
  zip_ = nullptr;
  const std::filesystem::path built = staging_ / "archive.zip";
  ::chmod(built.c_str(), 0600);
  std::error_code ec;
  std::filesystem::rename(built, target_, ec);
  if (ec) throw std::runtime_error("cannot write " + target_.string() + ": " + ec.message());
}

void ArchiveWriter::add(const std::string& name, zip_source_t* source, zip_int32_t method) {
  const zip_int64_t index = zip_file_add(zip_, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(source);
    fail();
  }
  if (zip_set_file_compression(zip_, static_cast<zip_uint64_t>(index), method,
                               method == ZIP_CM_DEFLATE ? 6 : 0) < 0)
    fail();
}

void ArchiveWriter::fail() {
  throw std::runtime_error(zip_strerror(zip_));
}

}  // namespace heye::backup
