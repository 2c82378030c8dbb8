/*
 * Carries out the export and import subcommands on zip archives and turns their outcome into
 * output and an exit code. Results go to stdout as one line of JSON; progress, warnings and errors
 * go to stderr, so stdout can be piped. Wrong usage returns 2, an exception from the core returns
 * 1 and success returns 0. Export with --obsidian is passed on to exportVault.
 */
#include <unistd.h>

#include <iostream>

#include "cli/subcommands.h"
#include "core/backup/export.h"
#include "core/backup/import.h"
#include "core/backup/import_check.h"
#include "core/common/error.h"

namespace heye::cli {
namespace {

// One line that rewrites itself on a terminal; plain lines when stderr is a file or a pipe, every tenth.
void progressLine(int64_t done, int64_t total) {
  // Without images there is no progress to show, not even "0/0".
  if (total == 0) return;
  static const bool terminal = ::isatty(2);
  if (terminal) {
    std::cerr << "\r图片 " << done << "/" << total << (done == total ? "\n" : "") << std::flush;
  } else if (done == total || done % 10 == 0) {
    // Of 25 images, this prints at 10, 20 and 25.
    std::cerr << "图片 " << done << "/" << total << "\n";
  }
}

int printError(const std::exception& e) {
  // A message may quote bytes that are not valid UTF-8, on which a plain dump() throws; replace
  // puts U+FFFD in their place.
  std::cerr << Json{{"message", e.what()}}.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
  return 1;
}

}  // namespace

int exportZip(const Words& words) {
  if (words.size() == 2 && words[0] == "--obsidian") return exportVault(words[1]);
  if (words.size() != 1) {
    std::cerr << "usage: heye-cli export FILE.zip\n       heye-cli export --obsidian FILE.zip\n";
    return 2;
  }
  try {
    const auto result = backup::exportArchive(words[0], progressLine);
    std::cout << Json{{"fileName", result.fileName},
                      {"summary", result.summary},
                      {"entries", result.entries},
                      {"images", result.images}}
                     .dump()
              << "\n";
    return 0;
  } catch (const std::exception& e) {
    return printError(e);
  }
}

int importZip(const Words& words) {
  if (words.size() != 1) {
    std::cerr << "usage: heye-cli import FILE.zip\n";
    return 2;
  }
  try {
    // A foreign or damaged archive is refused before anything is replaced.
    backup::checkArchive(words[0]);
    const auto result = backup::importArchive(words[0]);
    // Warnings leave the exit code at 0: the import itself has succeeded.
    for (const auto& warning : result.warnings) std::cerr << "[import] 警告 " << warning << "\n";
    std::cout << result.toJson().dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
    return 0;
  } catch (const std::exception& e) {
    return printError(e);
  }
}

}  // namespace heye::cli
