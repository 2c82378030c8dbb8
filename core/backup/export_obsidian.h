// The journal as a vault that Obsidian (or any Markdown editor) opens: one zip of Markdown files.
//
//   YYYY/MM/YYYY-MM-DD.md     each diary
//   笔记/{title}.md            each note; 瞬间/ and 日程/ hold moments and schedules the same way
//   附件/{name}.jpg            the photos, stored as they are, embedded in their record as ![[name.jpg]]
//
// Every file opens with YAML front matter: id, kind, title (when there is one), date (local time; a
// diary's day), mood and energy (when set) and tags. File names are unique in the whole vault (ignoring
// case), so every [[link]] names exactly one file: a link to a record is written [[file name]], or
// [[file name|title]] when the two differ; a link that names no record here is escaped (\[\[…\]\]) so it
// stays text instead of pointing at nothing. Importing the vault (planMarkdown) undoes both.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/backup/export.h"

namespace heye::backup {

struct VaultResult {
  int64_t files = 0;    // Markdown files written
  int64_t photos = 0;   // photos written
  std::string summary;  // "{files} 个文件 / {photos} 张图"
};

// Writes the vault to `file` (replaced; on failure left as it was and the error thrown).
VaultResult exportVault(const std::filesystem::path& file, const ExportProgress& progress = {});

// "heye-vault-{today's day key}.zip".
std::string vaultFileName();

}  // namespace heye::backup
