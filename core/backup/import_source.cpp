/*
 * Lists and reads the files of an import behind one interface, with a zip and a folder as its two
 * sources. open() or single() picks the source, which holds a file list and a map from name to
 * position; callers take names from files() or find() and pass them to read(), which looks the
 * name up and checks the limits before it opens the file. Each source keeps a running total of the
 * bytes it has returned, so a file read twice counts twice against kMaxImportTotal. The functions
 * at the end work on plain name and link strings.
 */
#include "core/backup/import_source.h"

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <unordered_map>

#include "core/common/error.h"

namespace heye::backup {
namespace {

// DEFLATE cannot shrink honest data much beyond 1000:1; a member claiming more is a bomb.
constexpr uint64_t kMaxRatio = 1000;
// Members of up to 1 MiB skip the ratio test: they cost little memory however far they inflate.
constexpr uint64_t kRatioFloor = 1ull << 20;

// Checks the name one "/"-separated part at a time: "a/../b" is refused at its second part, while
// "..a" and "a..b" pass, because a part must be exactly two dots.
bool unsafeName(const std::string& name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return true;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t end = std::min(name.find('/', start), name.size());
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

[[noreturn]] void tooLarge(const std::string& name) {
  throw Error("“" + name + "”解压后大得不合常理，没有导入");
}

class ZipSource : public ImportSource {
 public:
  explicit ZipSource(const std::filesystem::path& file) {
    int code = 0;
    zip_ = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!zip_) {
      const std::string reason = zipOpenReason(code, file);
      throw Error((reason == "文件不完整或已损坏" ? std::string("这个 zip 不完整或已损坏") : reason) +
                  "，没有导入");
    }
    const zip_int64_t count = zip_get_num_entries(zip_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t st;
      zip_stat_init(&st);
      if (zip_stat_index(zip_, static_cast<zip_uint64_t>(i), 0, &st) < 0 || !(st.valid & ZIP_STAT_NAME))
        throw Error("这个 zip 不完整或已损坏，没有导入");
      const std::string name = st.name;
      if (unsafeName(name)) throw Error("zip 里有不安全的文件名“" + name + "”，没有导入");
      if (name.back() == '/') continue;
      // An undeclared size becomes 0, so read() refuses such a member at its first byte. libzip
      // gives the time in seconds, hence the factor 1000.
      SourceFile file{name, (st.valid & ZIP_STAT_SIZE) ? st.size : 0,
                      (st.valid & ZIP_STAT_MTIME) ? static_cast<int64_t>(st.mtime) * 1000 : 0};
      // Folder entries were skipped above, so positions in files_ and entry numbers in the zip
      // drift apart: after "a/" and "a/x", files_[0] is entry 1. index_ holds the entry number for
      // each position and must grow in step with files_.
      index_.push_back(static_cast<zip_uint64_t>(i));
      // Runs before the push_back, so files_.size() is the position this file is about to take.
      // emplace keeps the first of two equal names, so read() returns the earlier one.
      byName_.emplace(file.name, files_.size());
      files_.push_back(std::move(file));
    }
  }
  ~ZipSource() override {
    if (zip_) zip_discard(zip_);
  }

  const std::vector<SourceFile>& files() const override { return files_; }

  std::string read(const std::string& name, uint64_t limit) override {
    const auto found = byName_.find(name);
    if (found == byName_.end()) throw Error("找不到“" + name + "”");
    const SourceFile* it = &files_[found->second];
    const zip_uint64_t index = index_[found->second];
    zip_stat_t st;
    zip_stat_init(&st);
    zip_stat_index(zip_, index, 0, &st);
    const uint64_t size = it->size;
    const uint64_t packed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    // The ratio is a whole-number division: 5,000,000 bytes from 4,000 packed give 1250 and are
    // refused, while 4,000,000 give exactly 1000 and pass. A packed size that is 0 or unknown is
    // divided by as 1.
    if (size > limit || (size > kRatioFloor && size / std::max<uint64_t>(packed, 1) > kMaxRatio) ||
        total_ + size > kMaxImportTotal)
      tooLarge(name);
    zip_file_t* file = zip_fopen_index(zip_, index, 0);
    if (!file) throw Error("“" + name + "”已损坏，读不出来");
    std::string bytes;
    // The full size is reserved only now that the checks above have bounded it.
    bytes.reserve(size);
    char buffer[1 << 16];
    for (;;) {
      const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
      if (n < 0) {
        zip_fclose(file);
        throw Error("“" + name + "”已损坏，读不出来");
      }
      if (n == 0) break;
      // The declared size may lie; never inflate past it.
      if (bytes.size() + static_cast<uint64_t>(n) > size) {
        zip_fclose(file);
        tooLarge(name);
      }
      bytes.append(buffer, static_cast<size_t>(n));
    }
    zip_fclose(file);
    total_ += bytes.size();
    return bytes;
  }

 private:
  zip_t* zip_ = nullptr;
  std::vector<SourceFile> files_;
  std::vector<zip_uint64_t> index_;
  std::unordered_map<std::string, size_t> byName_;
  uint64_t total_ = 0;
};

class FolderSource : public ImportSource {
 public:
  FolderSource(const std::filesystem::path& root, std::vector<SourceFile> files)
      : root_(root), files_(std::move(files)) {
    for (size_t i = 0; i < files_.size(); ++i) byName_.emplace(files_[i].name, i);
  }

  static std::unique_ptr<FolderSource> scan(const std::filesystem::path& root) {
    std::vector<SourceFile> files;
    std::error_code error;
    // Links are not followed: a vault's files are the vault's, not whatever a link points at.
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      const auto relative = std::filesystem::relative(it->path(), root, error).generic_string();
      if (!relative.empty() && relative.front() == '.') {  // .obsidian, .git, .trash
        // Without this the iterator would go on into the skipped folder and list its contents.
        if (it->is_directory()) it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file() || it->is_symlink()) continue;
      const auto mtime = std::filesystem::last_write_time(it->path(), error);
      int64_t modified = 0;
      if (!error) {
        // The file clock may count from another epoch than 1970, so the time is converted before
        // it becomes milliseconds.
        const auto system = std::chrono::file_clock::to_sys(mtime);
        modified = std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
      }
      files.push_back({relative, static_cast<uint64_t>(it->file_size(error)), modified});
    }
    if (error) throw Error("无法读取这个文件夹，没有导入");
    // Directory iteration has no defined order; sorting makes the list repeatable.
    std::sort(files.begin(), files.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.name < b.name; });
    return std::make_unique<FolderSource>(root, std::move(files));
  }

  const std::vector<SourceFile>& files() const override { return files_; }

  std::string read(const std::string& name, uint64_t limit) override {
    const auto found = byName_.find(name);
    if (found == byName_.end()) throw Error("找不到“" + name + "”");
    const SourceFile* it = &files_[found->second];
    if (it->size > limit || total_ + it->size > kMaxImportTotal) tooLarge(name);
    std::ifstream in(root_ / name, std::ios::binary);
    if (!in) throw Error("“" + name + "”读不出来");
    // The size found when the list was made fixes the buffer: a file that has grown since is cut
    // off there, and one that has shrunk is trimmed to gcount().
    std::string bytes(static_cast<size_t>(it->size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    total_ += bytes.size();
    return bytes;
  }

 private:
  std::filesystem::path root_;
  std::vector<SourceFile> files_;
  std::unordered_map<std::string, size_t> byName_;
  uint64_t total_ = 0;
};

}  // namespace

std::unique_ptr<ImportSource> ImportSource::open(const std::filesystem::path& where) {
  std::error_code error;
  if (std::filesystem::is_directory(where, error)) return FolderSource::scan(where);
  if (!std::filesystem::is_regular_file(where, error)) throw Error("找不到要导入的文件");
  return std::make_unique<ZipSource>(where);
}

std::unique_ptr<ImportSource> ImportSource::single(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) throw Error("找不到要导入的文件");
  const uint64_t size = std::filesystem::file_size(file, error);
  std::vector<SourceFile> files = {{file.filename().string(), size, 0}};
  // A folder source over the parent with a list of one: for "/x/notes.html", root_ is "/x" and the
  // only name is "notes.html", which read() joins again. Its neighbours stay out of reach, because
  // read() accepts listed names only.
  return std::make_unique<FolderSource>(file.parent_path(), std::move(files));
}

std::optional<SourceFile> ImportSource::find(const std::string& name) const {
  auto lower = [](std::string text) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
  };
  // The exact pass comes first so that, with both "A.md" and "a.md" present, each is found under
  // its own name.
  for (const auto& file : files())
    if (file.name == name) return file;
  const std::string wanted = lower(name);
  for (const auto& file : files())
    if (lower(file.name) == wanted) return file;
  return std::nullopt;
}

std::string zipOpenReason(int code, std::string_view head) {
  // A head shorter than four bytes cannot match the signature. A file that does start with it
  // falls through to the last message, incomplete or damaged.
  if (code == ZIP_ER_NOZIP && head.substr(0, 4) != std::string_view("PK\x03\x04", 4))
    return "这不是 zip 文件";
  if (code == ZIP_ER_OPEN || code == ZIP_ER_READ || code == ZIP_ER_NOENT) return "无法打开这个文件";
  if (code == ZIP_ER_MEMORY) return "内存不够";
  return "文件不完整或已损坏";
}

std::string zipOpenReason(int code, const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  char head[4] = {};
  in.read(head, sizeof head);
  return zipOpenReason(code, std::string_view(head, static_cast<size_t>(in.gcount())));
}

std::string baseName(const std::string& name) {
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Only the last dot counts: "a/b.tar.gz" gives "b.tar". A dot at the very start begins no
// extension, so ".env" stays whole.
std::string stemOf(const std::string& name) {
  const std::string base = baseName(name);
  const size_t dot = base.rfind('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

std::string percentDecoded(const std::string& text) {
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits are checked first, so stoi cannot throw. The output is not scanned again:
    // "%2520" becomes "%20", not a space.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) && hex(text[i + 2])) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits at the same dot as stemOf(): "x/A.JPEG" gives "jpeg", while ".env" and "name." give "".
std::string extensionOf(const std::string& name) {
  const std::string base = baseName(name);
  const size_t dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string ext = base.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

}  // namespace heye::backup
