/*
 * Makes an empty file with a unique name on construction and deletes it on destruction.
 */
#include "core/backup/temp_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace heye::backup {

TempFile::TempFile(const std::string& stem) {
  std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());  // mkstemp creates it 0600
  if (fd < 0) throw std::runtime_error("无法创建临时文件");
  ::close(fd);
  // mkstemp has replaced the X's in place, so pattern now holds the real name.
  path_ = pattern;
}

TempFile::~TempFile() {
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

}  // namespace heye::backup
