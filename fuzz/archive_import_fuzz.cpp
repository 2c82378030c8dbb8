// Feeds arbitrary bytes to the archive import as a zip, against a real profile that holds one record.
//
// Checks: the import either answers or throws heye::Error (never another exception, never a crash); when
// it throws, the record it started with is still there, and whatever it answers, the journal still takes a
// write. Seeds in fuzz/corpus/archive_import are small archives of both modes. The profile lives for the
// whole run and is removed when the run ends.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/backup/import.h"
#include "core/common/error.h"
#include "core/records/entries.h"
#include "core/store/database.h"
#include "core/store/paths.h"

namespace {

std::filesystem::path profileDir;

// Runs after the process's own statics (the open database among them) are gone: the files are removed
// from under their closed or dying connections, which Linux allows.
void removeProfile() {
  std::error_code ec;
  if (!profileDir.empty()) std::filesystem::remove_all(profileDir, ec);
}

bool hasKeeper() {
  return !heye::store::openDatabase()->select("SELECT 1 FROM entries WHERE id = 'keeper'").empty();
}

void addKeeper() {
  if (!hasKeeper()) heye::records::createEntry({{"kind", "moment"}, {"content", "留着"}}, "keeper");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "Asia/Shanghai", 1);
  std::string pattern = (std::filesystem::temp_directory_path() / "heye-fuzz-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  profileDir = pattern;
  heye::store::usePaths(heye::store::profilePaths(pattern));
  std::atexit(removeProfile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  addKeeper();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    heye::backup::importArchiveBytes(bytes);
  } catch (const heye::Error&) {
    if (!hasKeeper()) {
      std::fprintf(stderr, "a refused import changed the journal\n");
      std::abort();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "an import failed without a user's message: %s\n", e.what());
    std::abort();
  }
  heye::records::createEntry({{"kind", "moment"}, {"content", "之后"}});
  // Kept copies of the journal pile up with every import: drop them so the disk does not fill.
  std::error_code ec;
  for (const auto& file : std::filesystem::directory_iterator(profileDir, ec))
    if (file.path().extension() == ".bak") std::filesystem::remove(file.path(), ec);
  return 0;
}
