// The other programs' doors from a terminal: import-from, export --obsidian, ics, and the own import's
// check before it replaces anything.
#include <gmock/gmock.h>

#include "core/backup/export.h"
#include "fixture.h"
#include "support/cli_run.h"

namespace heye::imports::test {
namespace {

using ::testing::HasSubstr;

// The steps share one scratch folder and one profile, so their order matters: the later counts
// rest on the two notes that the first real import writes.
TEST(CliImports, OtherFormatsInAndOutFromATerminal) {
  const char* cli = std::getenv("HEYE_CLI");
  if (!cli) GTEST_SKIP() << "HEYE_CLI is not set";
  Scratch scratch;
  const auto profile = scratch / "profile";
  auto run = [&](std::vector<std::string> words) {
    return testing::runCli(cli, scratch / "", profile, words);
  };
  writeFolder(scratch / "vault",
              {{"读书.md", "---\ntags: [书]\n---\n见 [[日常]]"}, {"日常.md", "回到 [[读书]]"}});

  // A check must leave the profile as it was: the real import that follows still has to count two
  // new notes rather than report them as already there.
  auto checked = run({"import-from", "--check", "markdown", (scratch / "vault").string()});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_THAT(checked.out, HasSubstr("2 篇笔记"));
  auto first = run({"import-from", "markdown", (scratch / "vault").string()});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(Json::parse(first.out)["imported"]["notes"], 2);
  auto second = run({"import-from", "markdown", (scratch / "vault").string()});
  EXPECT_EQ(Json::parse(second.out)["summary"], "都已导入过，这次没有新增");

  auto vault = run({"export", "--obsidian", (scratch / "out.zip").string()});
  EXPECT_EQ(vault.status, 0) << vault.err;
  EXPECT_EQ(Json::parse(vault.out)["files"], 2);
  EXPECT_EQ(readZip(scratch / "out.zip").size(), 2u);

  auto calendar = run({"ics", "export", (scratch / "out.ics").string()});
  EXPECT_EQ(calendar.status, 0) << calendar.err;
  EXPECT_THAT(backup::test::readFile(scratch / "out.ics"), HasSubstr("BEGIN:VCALENDAR"));
  // The profile holds two notes and no schedules, so the calendar goes out and comes back without
  // adding an entry; the count of 2 further down depends on that.
  auto back = run({"ics", "import", (scratch / "out.ics").string()});
  EXPECT_EQ(back.status, 0) << back.err;

  // Another program's zip never reaches the import: nothing is replaced.
  writeZip(scratch / "foreign.zip", members({{"data.json", R"({"app":"other","entries":[]})"}}));
  auto foreign = run({"import", (scratch / "foreign.zip").string()});
  // Status 1 stands for a well-formed command that failed on its file, while the malformed
  // commands at the end give 2.
  EXPECT_EQ(foreign.status, 1);
  EXPECT_THAT(foreign.err, HasSubstr("不是禾页导出的备份"));
  auto listed = run({"call", "countEntries"});
  EXPECT_EQ(listed.out, "2\n");

  // An unknown format, a format without its path, and an unknown ics verb. The words alone must be
  // refused, since neither x nor x.ics was ever written.
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"import-from", "evernote", "x"}, {"import-from", "dayone"}, {"ics", "sync", "x.ics"}}) {
    const auto wrong = run(words);
    EXPECT_EQ(wrong.status, 2) << words[0];
    EXPECT_THAT(wrong.err, HasSubstr("usage:"));
  }
}

}  // namespace
}  // namespace heye::imports::test
