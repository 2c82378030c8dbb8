// heye-cli's doors to other programs: import-from, export --obsidian, ics export|import.
#include <iostream>

#include "cli/subcommands.h"
#include "core/backup/export_obsidian.h"
#include "core/backup/foreign_import.h"
#include "core/backup/ics.h"

namespace heye::cli {
namespace {

// Failures are one JSON object on stderr and exit code 1, the same form as for zip export and
// import.
int printError(const std::exception& e) {
  std::cerr << Json{{"message", e.what()}}.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
  return 1;
}

// Invalid UTF-8 is replaced instead of making dump() throw.
void print(const Json& value) {
  std::cout << value.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
}

}  // namespace

int importFrom(const Words& words) {
  // The flag is recognised only as the first word; anywhere else it makes the word count wrong and
  // brings up the usage.
  const bool check = !words.empty() && words[0] == "--check";
  const Words rest(words.begin() + (check ? 1 : 0), words.end());
  // The core functions take "ics" as a kind too, but here it is refused because calendars have
  // their own subcommand.
  if (rest.size() != 2 || !backup::isImportKind(rest[0]) || rest[0] == "ics") {
    std::cerr << "usage: heye-cli import-from [--check] dayone|flomo|markdown FILE\n";
    return 2;
  }
  try {
    if (check) {
      // A check returns here, before importFrom is reached.
      print(backup::previewImport(rest[0], rest[1]));
      return 0;
    }
    print(backup::importFrom(rest[0], rest[1], [](int64_t done, int64_t total, const std::string& label) {
      // For 120 items this reports 50, 100 and 120, on stderr so that stdout holds only the
      // result.
      if (done == total || done % 50 == 0) std::cerr << label << " " << done << "/" << total << "\n";
    }));
    return 0;
  } catch (const std::exception& e) {
    return printError(e);
  }
}

// Reached through "export --obsidian", whose words exportZip has already checked.
int exportVault(const std::string& file) {
  try {
    const auto result = backup::exportVault(file);
    print({{"fileName", backup::vaultFileName()},
           {"files", result.files},
           {"photos", result.photos},
           {"summary", result.summary}});
    return 0;
  } catch (const std::exception& e) {
    return printError(e);
  }
}

int ics(const Words& words) {
  // The action is checked here, so the last branch below can only mean import.
  if (words.size() != 2 || (words[0] != "export" && words[0] != "import" && words[0] != "check")) {
    std::cerr << "usage: heye-cli ics export|import|check FILE.ics\n";
    return 2;
  }
  try {
    if (words[0] == "export") {
      print(backup::exportCalendar(words[1]));
    } else if (words[0] == "check") {
      print(backup::previewImport("ics", words[1]));
    } else {
      print(backup::importFrom("ics", words[1]));
    }
    return 0;
  } catch (const std::exception& e) {
    return printError(e);
  }
}

}  // namespace heye::cli
