/*
 * Keeps a table from short ids to files on disk and adds the commands that write, check and read
 * archives. An import runs in order: a file enters the table through a dialog or an upload, the
 * page gets its id back, and checkImportArchive and importArchive turn that id into a path again.
 * An export asks places for a target, writes there, then calls placed() on success or abandoned()
 * on failure. The table is shared by the whole process and has its own mutex, because commands run
 * on worker threads.
 */
#include "host/bridge/archive_commands.h"

#include <map>
#include <mutex>
#include <vector>

#include "core/backup/export.h"
#include "core/backup/import.h"
#include "core/backup/import_check.h"
#include "core/common/error.h"
#include "core/sync/engine.h"
#include "host/bridge/bridge.h"
#include "host/bridge/import_commands.h"

namespace heye::bridge {
namespace {

// With 8 kept, adding a ninth owned file deletes the first one from disk and its id becomes
// unknown.
constexpr size_t kOwnedFilesKept = 8;

// files_ holds every known id, while owned_ lists only the owned ones, oldest first. Files picked
// in a dialog stay out of owned_, so they are neither counted towards the limit nor deleted.
class ChosenFiles {
 public:
  ~ChosenFiles() {
    for (const auto& [id, file] : files_)
      if (file.owned) remove(file.path);
  }
  std::string add(const std::filesystem::path& path, bool owned) {
    std::lock_guard lock(mutex_);
    // The counter is raised before use, so ids run "a1", "a2" and so on, and an id is not given
    // out again after its file was dropped.
    const std::string id = "a" + std::to_string(++last_);
    files_[id] = {path, owned};
    if (owned) {
      owned_.push_back(id);
      if (owned_.size() > kOwnedFilesKept) {
        // The path is read from the map entry, so the file has to go before the entry is erased.
        remove(files_[owned_.front()].path);
        files_.erase(owned_.front());
        owned_.erase(owned_.begin());
      }
    }
    return id;
  }
  std::filesystem::path find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto it = files_.find(id);
    if (it == files_.end()) throw Error("没有选中要导入的文件，请重新选择");
    return it->second.path;
  }

 private:
  struct File {
    std::filesystem::path path;
    bool owned = false;
  };
  static void remove(const std::filesystem::path& path) {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which matters because the
    // destructor calls this too. remove_all also takes a directory with its contents.
    std::filesystem::remove_all(path, ignored);
  }
  mutable std::mutex mutex_;
  uint64_t last_ = 0;
  std::map<std::string, File> files_;
  std::vector<std::string> owned_;
};

ChosenFiles& chosenFiles() {
  static ChosenFiles files;
  return files;
}

}  // namespace

// "C:\x\my.zip" becomes "my.zip"; "notes.txt", ".zip" and "" all give the default export name.
std::string archiveFileName(const std::string& fileName) {
  const size_t slash = fileName.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  std::string clean;
  // The char is read as unsigned so that the bytes of UTF-8 text, 0x80 and above, pass the 0x20
  // test instead of counting as negative.
  for (unsigned char c : name)
    if (c >= 0x20 && c != 0x7f && c != '"') clean += static_cast<char>(c);
  const std::string suffix = ".zip";
  if (clean.empty() || clean.front() == '.' || clean.size() <= suffix.size() ||
      clean.compare(clean.size() - suffix.size(), suffix.size(), suffix) != 0)
    return backup::exportFileName();
  return clean;
}

std::string rememberChosenFile(const std::filesystem::path& file, bool owned) {
  return chosenFiles().add(file, owned);
}

std::filesystem::path chosenFile(const std::string& id) {
  return chosenFiles().find(id);
}

void registerArchiveCommands(Bridge& bridge, std::shared_ptr<ArchivePlaces> places) {
  bridge.addCommand("exportArchive", [places](const api::Args& a, const api::CallContext& ctx) -> Json {
    const std::string name = archiveFileName(a.optStr("fileName").value_or(""));
    const auto target = places->saveTarget(name);
    if (!target) return {{"fileName", name}, {"cancelled", true}};
    backup::ExportResult result;
    try {
      result = backup::exportArchive(*target, [&](int64_t done, int64_t total) {
        ctx.emit("progress", {{"done", done}, {"total", total}, {"label", "图片"}});
      });
    } catch (...) {
      places->abandoned(*target);
      throw;
    }
    Json answer = {{"fileName", name},
                   {"summary", result.summary},
                   {"entries", result.entries},
                   {"images", result.images}};
    // Merged last, so a field from placed() replaces one of the same name set above.
    answer.update(places->placed(*target, name));
    return answer;
  });
  bridge.addCommand("chooseImportArchive", [places](const api::Args&, const api::CallContext&) -> Json {
    const auto file = places->chooseArchive();
    if (!file) return nullptr;
    std::error_code error;
    const auto size = std::filesystem::file_size(*file, error);
    if (error) throw Error("无法读取这个 zip：无法打开这个文件");
    return {
        {"fileId", rememberChosenFile(*file, false)}, {"name", file->filename().string()}, {"size", size}};
  });
  bridge.addCommand("checkImportArchive", [](const api::Args& a, const api::CallContext&) -> Json {
    return backup::checkArchive(chosenFile(a.str("fileId"))).toJson();
  });
  bridge.addCommand("importArchive", [](const api::Args& a, const api::CallContext&) -> Json {
    const auto file = chosenFile(a.str("fileId"));
    // Run again although the page may have checked already: nothing forces a page to call
    // checkImportArchive first, and a failure here stops before anything is imported.
    backup::checkArchive(file);
    return backup::importArchive(file).toJson();
  });
  // The cloud side of a conflict, kept as an archive the import takes back.
  bridge.addCommand("exportCloudVersion", [places](const api::Args& a, const api::CallContext& ctx) -> Json {
    const std::string versionId = a.str("versionId");
    // Tested before the id becomes part of a file name and before the user is asked for a target.
    if (!sync::isVersionId(versionId)) throw Error("版本号不对");
    const std::string name = "heye-life-cloud-" + versionId + ".zip";
    const auto target = places->saveTarget(name);
    if (!target) return {{"fileName", name}, {"cancelled", true}};
    backup::ExportResult result;
    try {
      sync::SyncWork work;
      work.stop = ctx.cancelled;
      result = sync::exportVersionArchive(versionId, *target, work);
    } catch (...) {
      places->abandoned(*target);
      throw;
    }
    Json answer = {{"fileName", name}, {"summary", result.summary}, {"entries", result.entries}};
    answer.update(places->placed(*target, name));
    return answer;
  });
  registerImportCommands(bridge, places);
}

}  // namespace heye::bridge
