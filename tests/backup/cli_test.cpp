// `heye-cli export` and `heye-cli import` from a terminal: the archive lands in the named file with a
// progress line on stderr, an import prints its result, and a bad archive or a wrong call fails with a
// clear message and changes nothing.
#include <gtest/gtest.h>

#include "backup/fixture.h"
#include "core/backup/export.h"
#include "support/cli_run.h"

namespace heye::backup::test {
namespace {

using Outcome = testing::CliOutcome;

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* cli = std::getenv("HEYE_CLI");
    if (!cli) GTEST_SKIP() << "HEYE_CLI is not set";
    cli_ = cli;
  }

  // Runs heye-cli on `profile` with `words`, stdout and stderr into files of the scratch folder.
  Outcome run(const std::filesystem::path& profile, std::vector<std::string> words) {
    return testing::runCli(cli_, scratch_ / "", profile, std::move(words));
  }

  std::string cli_;
  Scratch scratch_;
};

TEST_F(Cli, ExportsToTheNamedFileAndImportsItElsewhere) {
  testing::TempProfile profile;
  fillEveryTable();
  const Json before = liveRows(exportedTables());
  store::closeDatabase();

  const auto archive = scratch_ / "life.zip";
  const Outcome exported = run(profile.dir(), {"export", archive.string()});
  ASSERT_EQ(exported.status, 0) << exported.err;
  const Json summary = Json::parse(exported.out);
  EXPECT_EQ(summary["summary"], "3 条记录 / 1 张图");
  EXPECT_NE(exported.err.find("图片 1/1"), std::string::npos) << exported.err;
  const auto members = readZip(archive);
  ASSERT_FALSE(members.empty());
  EXPECT_EQ(members.front().first, "data.json");
  EXPECT_EQ(members.back().first, "attachments/a1.jpg");

  testing::TempProfile fresh;
  insertRow("entries", entry("old", "moment", 1, "1970-01-01", {{"title", "导入前的"}}));
  store::closeDatabase();
  const Outcome imported = run(fresh.dir(), {"import", archive.string()});
  ASSERT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(Json::parse(imported.out),
            Json({{"mode", "sqlite"}, {"entries", 3}, {"attachments", 1}, {"warnings", Json::array()}}));
  EXPECT_EQ(liveRows(exportedTables()), before);
  EXPECT_EQ(records::getImage("a1"), std::string("\xFF\xD8jpeg-1", 7));
}

TEST_F(Cli, BadCallsAndArchivesFailClearlyAndChangeNothing) {
  testing::TempProfile profile;
  fillEveryTable();
  const Json before = fingerprint();
  store::closeDatabase();
  writeFile(scratch_ / "not.zip", "这不是 zip");

  struct Case {
    const char* label;
    std::vector<std::string> words;
    int status;
    const char* message;  // part of stderr
  };
  const std::vector<Case> cases = {
      {"import of a file that is not a zip",
       {"import", (scratch_ / "not.zip").string()},
       1,
       "无法读取这个 zip"},
      {"import of a missing file", {"import", (scratch_ / "missing.zip").string()}, 1, "无法读取这个 zip"},
      {"export into a missing folder", {"export", (scratch_ / "no" / "x.zip").string()}, 1, "message"},
      {"import without a file", {"import"}, 2, "usage: heye-cli import FILE.zip"},
      {"export with two files", {"export", "a.zip", "b.zip"}, 2, "usage: heye-cli export FILE.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Outcome r = run(profile.dir(), c.words);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(scratch_ / "no"));
  // Every record, the change counter and the photos as they were; meta is left out, since each launch of
  // the program keeps its own bookkeeping there.
  const Json after = fingerprint();
  for (const auto& [table, rows] : before.items()) {
    if (table != "meta") {
      EXPECT_TRUE(after[table] == rows) << table;
    }
  }
}

}  // namespace
}  // namespace heye::backup::test
