/*
 * Connects the page's archive commands to the backup code, with ArchivePlaces supplying the paths.
 * An export cleans the suggested name, asks for a target, writes it and lets the places add to the
 * answer. An import takes two calls: choosing stores a path under an id, and importing looks that
 * id up. The handlers hold shared pointers to the places and the chosen paths, so both live as
 * long as the handlers do.
 */
#include "host/bridge/archive_commands.h"

#include <map>
#include <mutex>

#include "core/backup/export.h"
#include "core/backup/import.h"
#include "core/common/error.h"
#include "host/bridge/bridge.h"

namespace heye::bridge {
namespace {

// The archives the user picked, by the id the page holds. A page can only name what a dialog gave it.
class ChosenArchives {
 public:
  std::string add(const std::filesystem::path& file) {
    std::lock_guard lock(mutex_);
    // Ids run "a1", "a2" and so on without reuse, so an earlier id still names its own file after
    // another choice.
    const std::string id = "a" + std::to_string(++last_);
    files_[id] = file;
    return id;
  }
  std::filesystem::path find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto it = files_.find(id);
    if (it == files_.end()) throw Error("没有选中要导入的 zip，请重新选择");
    // The entry stays in the map, so one choice can be imported more than once.
    return it->second;
  }

 private:
  mutable std::mutex mutex_;
  uint64_t last_ = 0;
  std::map<std::string, std::filesystem::path> files_;
};

}  // namespace

std::string archiveFileName(const std::string& fileName) {
  const size_t slash = fileName.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  std::string clean;
  // Read as unsigned so that UTF-8 bytes from 0x80 up pass the 0x20 test; as negative signed
  // values they would be dropped.
  for (unsigned char c : name)
    if (c >= 0x20 && c != 0x7f && c != '"') clean += static_cast<char>(c);
  const std::string suffix = ".zip";
  // The suffix test is case-sensitive: "a.ZIP" and a bare ".zip" both get the default name.
  if (clean.empty() || clean.front() == '.' || clean.size() <= suffix.size() ||
      clean.compare(clean.size() - suffix.size(), suffix.size(), suffix) != 0)
    return backup::exportFileName();
  return clean;
}

void registerArchiveCommands(Bridge& bridge, std::shared_ptr<ArchivePlaces> places) {
  auto chosen = std::make_shared<ChosenArchives>();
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
      // The places hear of the failure before the exception travels on, since placed() is not
      // reached on this path.
      places->abandoned(*target);
      throw;
    }
    Json answer = {{"fileName", name},
                   {"summary", result.summary},
                   {"entries", result.entries},
                   {"images", result.images}};
    answer.update(places->placed(*target, name));
    return answer;
  });
  bridge.addCommand(
      "chooseImportArchive", [places, chosen](const api::Args&, const api::CallContext&) -> Json {
        const auto file = places->chooseArchive();
        if (!file) return nullptr;
        std::error_code error;
        // The error_code form lets an unreadable file become an Error with a message for the page,
        // before any id is given out.
        const auto size = std::filesystem::file_size(*file, error);
        if (error) throw Error("无法读取这个 zip：" + error.message());
        return {{"fileId", chosen->add(*file)}, {"name", file->filename().string()}, {"size", size}};
      });
  bridge.addCommand("importArchive", [chosen](const api::Args& a, const api::CallContext&) -> Json {
    return backup::importArchive(chosen->find(a.str("fileId"))).toJson();
  });
}

}  // namespace heye::bridge
