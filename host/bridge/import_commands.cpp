/*
 * Adds the commands that import other programs' files and export the vault and the calendar.
 * Imports use the same id table as archives: chooseImportFile stores the picked path, and
 * previewImport and importFrom look it up by fileId. Both exports go through one helper that
 * settles the target, the cleanup after a failure and the shared fields of the answer.
 */
#include "host/bridge/import_commands.h"

#include "core/backup/export_obsidian.h"
#include "core/backup/foreign_import.h"
#include "core/backup/ics.h"
#include "core/common/error.h"
#include "host/bridge/archive_commands.h"
#include "host/bridge/bridge.h"

namespace heye::bridge {
namespace {

// A folder and a zip of Markdown are one kind to the importer, so "markdown-folder" is folded into
// "markdown" before the test.
std::string kindOf(const api::Args& a) {
  std::string kind = a.str("kind");
  if (kind == "markdown-folder") kind = "markdown";
  if (!backup::isImportKind(kind)) throw Error("不认识的导入类型");
  return kind;
}

// Writes through `write` to where the platform places a file offered under `name`.
template <typename Write>
Json offer(ArchivePlaces& places, const std::string& name, Write write) {
  // The target is settled before write runs, so a declined dialog costs no export work. An
  // exception from write reaches the caller after abandoned() was told.
  const auto target = places.saveTarget(name);
  if (!target) return {{"fileName", name}, {"cancelled", true}};
  Json answer;
  try {
    answer = write(*target);
  } catch (...) {
    places.abandoned(*target);
    throw;
  }
  // Set after write, whose answer replaced the whole object; fields from placed() come last and
  // win over equal names.
  answer["fileName"] = name;
  answer.update(places.placed(*target, name));
  return answer;
}

}  // namespace

void registerImportCommands(Bridge& bridge, std::shared_ptr<ArchivePlaces> places) {
  bridge.addCommand("chooseImportFile", [places](const api::Args& a, const api::CallContext&) -> Json {
    const std::string kind = a.str("kind");
    // Called only for its exception on an unknown kind. The unfolded kind goes to chooseFile,
    // which must tell a folder dialog from a file dialog.
    if (kind != "markdown-folder") kindOf(a);
    const auto file = places->chooseFile(kind);
    if (!file) return nullptr;
    std::error_code error;
    const bool folder = std::filesystem::is_directory(*file, error);
    // file_size is not meant for directories, so a folder is answered with size 0.
    const auto size = folder ? 0 : std::filesystem::file_size(*file, error);
    if (error) throw Error("无法打开这个文件");
    return {
        {"fileId", rememberChosenFile(*file, false)}, {"name", file->filename().string()}, {"size", size}};
  });
  bridge.addCommand("previewImport", [](const api::Args& a, const api::CallContext&) -> Json {
    return backup::previewImport(kindOf(a), chosenFile(a.str("fileId")));
  });
  bridge.addCommand("importFrom", [](const api::Args& a, const api::CallContext& ctx) -> Json {
    return backup::importFrom(kindOf(a), chosenFile(a.str("fileId")),
                              [&](int64_t done, int64_t total, const std::string& label) {
                                ctx.emit("progress", {{"done", done}, {"total", total}, {"label", label}});
                              });
  });
  bridge.addCommand("exportVault", [places](const api::Args&, const api::CallContext& ctx) -> Json {
    return offer(*places, backup::vaultFileName(), [&](const std::filesystem::path& target) -> Json {
      const auto result = backup::exportVault(target, [&](int64_t done, int64_t total) {
        ctx.emit("progress", {{"done", done}, {"total", total}, {"label", "图片"}});
      });
      return {{"summary", result.summary}, {"files", result.files}, {"photos", result.photos}};
    });
  });
  bridge.addCommand("exportCalendar", [places](const api::Args&, const api::CallContext&) -> Json {
    // exportCalendar's own answer serves as the base here, and offer adds the name and the
    // placement to it.
    return offer(*places, backup::calendarFileName(),
                 [](const std::filesystem::path& target) -> Json { return backup::exportCalendar(target); });
  });
}

}  // namespace heye::bridge
