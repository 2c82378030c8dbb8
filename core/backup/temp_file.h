// A scratch file of one export or import: created empty with mode 0600 in the system's temporary folder
// (never readable by other users, even while it is written), removed when the object goes, whatever path
// the caller leaves by.
#pragma once

#include <filesystem>
#include <string>

namespace heye::backup {

class TempFile {
 public:
  // `stem` names the file for a person looking at the folder ("heye-data" gives heye-data-XXXXXX).
  explicit TempFile(const std::string& stem);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace heye::backup
