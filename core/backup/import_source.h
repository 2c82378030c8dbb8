// The files of another program's export, read from a zip or from a folder, for the importers.
//
// Names are relative, "/"-separated, as the archive or the folder holds them; they are keys, never paths
// this program writes to. An archive that holds a name climbing out of it ("../", an absolute name, a
// backslash or a NUL) is refused as a whole when it is opened: something made it on purpose. Reads are
// bounded like the own import's: a member larger than its limit, or inflating far beyond its packed size
// (a zip bomb), is refused with a message naming it, and all reads of one source together stop at
// kMaxImportTotal. Every failure is a heye::Error with a Chinese text; libzip's own words never reach it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace heye::backup {

// What all reads of one source may inflate to together.
inline constexpr uint64_t kMaxImportTotal = 8ull << 30;

struct SourceFile {
  std::string name;        // "photos/ab12.jpeg"
  uint64_t size = 0;       // as declared (a zip) or on disk (a folder)
  int64_t modifiedAt = 0;  // ms since the epoch, 0 when unknown
};

class ImportSource {
 public:
  virtual ~ImportSource() = default;
  // A zip file or a folder; anything else (a missing file, an unreadable or cut-short zip) fails.
  static std::unique_ptr<ImportSource> open(const std::filesystem::path& where);
  // A single file read as the only member, under its own file name (an .html or .ics given directly).
  static std::unique_ptr<ImportSource> single(const std::filesystem::path& file);

  // Every regular file, in a stable order (archive order; sorted names for a folder).
  virtual const std::vector<SourceFile>& files() const = 0;
  // The file's bytes, at most `limit` of them (more fails with the file's name).
  virtual std::string read(const std::string& name, uint64_t limit) = 0;

  // The file with exactly this name, or, failing that, the one whose name matches ignoring ASCII case.
  std::optional<SourceFile> find(const std::string& name) const;
};

// Why libzip could not open an archive, in words for the user ("这不是 zip 文件", "文件不完整或已损坏", …):
// `code` is libzip's error code, `head` the file's first bytes (a zip cut short has lost its directory at the
// end, so the reader takes it for no zip at all; its first bytes still say what it was).
std::string zipOpenReason(int code, std::string_view head);
// The same for a file, reading its first bytes.
std::string zipOpenReason(int code, const std::filesystem::path& file);

// The last part of a "/"-separated name, and that without its extension.
std::string baseName(const std::string& name);
std::string stemOf(const std::string& name);
// "%XX" escapes of a link target decoded ("my%20pic.png" -> "my pic.png"); a broken escape stays as it is.
std::string percentDecoded(const std::string& text);
// The extension in lower case without the dot ("" when none).
std::string extensionOf(const std::string& name);

}  // namespace heye::backup
