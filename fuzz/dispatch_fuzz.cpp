// Feeds arbitrary argument text to the command table's dispatchText, against a real profile.
//
// The first byte picks a command among those that stay on this machine and finish quickly (no provider
// or sync server, no Argon2, no SQL of the fuzzer's own); the rest is the argument text. Checks: dispatch
// never throws, its answer is {"ok": true, "result"} or {"ok": false, "error": {"message": text, …}}, and
// the answer prints as JSON. The profile lives for the whole run, so commands see each other's records,
// and is removed when the run ends.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/api/command_table.h"
#include "core/store/database.h"
#include "core/store/paths.h"

namespace {

constexpr const char* kCommands[] = {
    "createEntry",
    "getEntry",
    "updateEntry",
    "setEntryStatus",
    "listByDay",
    "listScheduleByDay",
    "listOverdueSchedules",
    "listRecent",
    "listTimeline",
    "getDiary",
    "saveDiary",
    "countEntries",
    "listRecordDays",
    "getStreak",
    "countByDay",
    "listByBook",
    "countByBook",
    "searchEntries",
    "listBooks",
    "createBook",
    "ensureTag",
    "setEntryTags",
    "listEntryTags",
    "extractTags",
    "extractLinkTitles",
    "syncLinks",
    "listBacklinks",
    "searchLinkTargets",
    "todayFigures",
    "greeting",
    "summaryLine",
    "listAttachments",
    "listAttachmentsFor",
    "removeAttachment",
    "attachmentUrl",
    "getImage",
    "parseSchedulePhrase",
    "readRule",
    "describeRule",
    "expandRule",
    "createSchedule",
    "rescheduleEntry",
    "armReminder",
    "createReminder",
    "listDueReminders",
    "getMeta",
    "setMeta",
    "getJson",
    "setJson",
    "newId",
    "normalizeModelId",
    "isKnownModel",
    "cancelRequest",
    "noSuchCommand",
};

void fail(const char* what, const std::string& answer) {
  std::fprintf(stderr, "dispatch check failed: %s\n%s\n", what, answer.substr(0, 500).c_str());
  std::abort();
}

}  // namespace

std::filesystem::path profileDir;

// Runs after the process's own statics (the open database among them) are gone: the files are removed
// from under their closed or dying connections, which Linux allows.
void removeProfile() {
  std::error_code ec;
  if (!profileDir.empty()) std::filesystem::remove_all(profileDir, ec);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "America/New_York", 1);
  std::string pattern = (std::filesystem::temp_directory_path() / "heye-fuzz-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  profileDir = pattern;
  heye::store::usePaths(heye::store::profilePaths(pattern));
  // libFuzzer ends a run with exit(), so the profile goes then; a crash leaves it for the reproduction.
  std::atexit(removeProfile);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* name = kCommands[data[0] % std::size(kCommands)];
  const std::string args(reinterpret_cast<const char*>(data + 1), size - 1);

  const heye::Json answer = heye::api::commands().dispatchText(name, args);
  const std::string printed = answer.dump(-1, ' ', false, heye::Json::error_handler_t::replace);
  if (!answer.is_object() || !answer.contains("ok") || !answer["ok"].is_boolean())
    fail("no ok flag", printed);
  if (answer["ok"].get<bool>()) {
    if (!answer.contains("result")) fail("a success without a result", printed);
  } else if (!answer.contains("error") || !answer["error"].contains("message") ||
             !answer["error"]["message"].is_string()) {
    fail("a failure without a message", printed);
  }
  return 0;
}
