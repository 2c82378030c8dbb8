// The archive commands of the page: exportArchive, chooseImportArchive and importArchive.
//
// A page never names a file. Where an archive is written and which archive is read are chosen by the
// platform behind an ArchivePlaces: the window asks the user with its save and open dialogs; `serve`
// writes to a temporary file that the browser then downloads, and takes imports as uploads instead.
//   exportArchive {fileName?, requestId?}  fileName only suggests a name (a plain "….zip", default
//        "heye-life-{day}.zip"); answers {fileName, summary, entries, images} plus what placed() adds
//        (serve: "download", the address the page fetches the file from), or {fileName, cancelled: true}
//        when the user declined the dialog. Emits "progress" {done, total, label} while photos are added.
//   chooseImportArchive {}  asks for an archive; answers {fileId, name, size}, or null when declined.
//   checkImportArchive {fileId}  what the chosen archive holds (backup::ArchiveCheck) — the import sheet
//   shows
//        it, and the pre-import backup is only made once it passed; a foreign or damaged archive fails here.
//   importArchive {fileId}  checks, then imports the archive chosen under fileId; answers the ImportResult.
// The commands of other programs' formats (import_commands.h) are registered with them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/common/json.h"

namespace heye::bridge {

class Bridge;

class ArchivePlaces {
 public:
  virtual ~ArchivePlaces() = default;
  // Where to write an archive offered under `fileName`; nullopt when the user declined.
  virtual std::optional<std::filesystem::path> saveTarget(const std::string& fileName) = 0;
  // Called once the archive is written to the target: fields added to the page's answer.
  virtual Json placed(const std::filesystem::path& target, const std::string& fileName) = 0;
  // Called when writing to the target failed (the target is as it was before).
  virtual void abandoned(const std::filesystem::path&) {}
  // An archive the user picked to import; nullopt when declined or when this platform takes uploads.
  virtual std::optional<std::filesystem::path> chooseArchive() = 0;
  // A file of another program's export: `kind` is "dayone", "flomo", "markdown" (a zip), "markdown-folder"
  // or "ics". Platforms without dialogs answer nullopt (they take uploads).
  virtual std::optional<std::filesystem::path> chooseFile(const std::string& kind) {
    return kind == "zip" ? chooseArchive() : std::nullopt;
  }
};

// The files the user handed over — picked in a dialog or uploaded — by the id the page holds; a page can
// only name what it was given. An `owned` file (an upload) is removed when it is forgotten: when more than a
// few are held, the oldest goes, and all of them when the process ends.
std::string rememberChosenFile(const std::filesystem::path& file, bool owned);
// The file chosen under `id`; fails with "没有选中要导入的文件，请重新选择" for an unknown id.
std::filesystem::path chosenFile(const std::string& id);

// Registers the three commands on the bridge, replacing any of the same names.
void registerArchiveCommands(Bridge& bridge, std::shared_ptr<ArchivePlaces> places);

// `fileName` reduced to a plain file name ending in ".zip" (no folder, no control characters); the
// default export name when nothing usable is left.
std::string archiveFileName(const std::string& fileName);

}  // namespace heye::bridge
