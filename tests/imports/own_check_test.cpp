/*
 * Checks how a backup archive is judged before an import replaces anything: which of its two data
 * members will be used, what the summary says, and which message refuses a file that is no usable
 * backup. A filled profile is exported once, and the variants are made by dropping members from
 * copies or by writing small zips by hand. checkArchive then runs on each one, and importArchive
 * on three damaged ones. Refusals are also searched for stray Latin letters, after
 * withoutKnownWords has removed the few names that may appear.
 */
#include <gmock/gmock.h>

#include "core/backup/export.h"
#include "core/backup/import.h"
#include "core/backup/import_check.h"
#include "core/common/error.h"
#include "fixture.h"

namespace heye::imports::test {
namespace {

using ::testing::HasSubstr;

// Words a message may carry in Latin letters: names of the archive's members and formats.
std::string withoutKnownWords(std::string text) {
  // The search starts again from the beginning after each removal, so repeated words all go. What
  // remains is tested for Latin letters, which would reveal an untranslated message from a
  // library.
  for (const char* word : {"data.json", "db.sqlite", "JSON", "zip", "attachments/"}) {
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word))
      text.erase(at, strlen(word));
  }
  return text;
}

TEST(ArchiveCheck, TellsWhatAnExportHoldsAndRefusesEverythingElseInPlainChinese) {
  heye::testing::ZoneGuard zone{"Asia/Shanghai"};  // the expected export times are Shanghai's
  Scratch scratch;
  {
    // The block closes this profile before the one used for checking opens, so the archive cannot
    // be confused with the data that is current.
    testing::TempProfile other;
    testing::setNow(1'736'038'987'123);
    backup::test::fillEveryTable();
    backup::exportArchive(scratch / "full.zip");
  }
  // Members are dropped from copies, since full.zip is still needed intact for its own case and
  // for cut.zip.
  std::filesystem::copy_file(scratch / "full.zip", scratch / "json-only.zip");
  backup::test::dropMember(scratch / "json-only.zip", "db.sqlite");
  std::filesystem::copy_file(scratch / "full.zip", scratch / "db-only.zip");
  backup::test::dropMember(scratch / "db-only.zip", "data.json");

  testing::TempProfile profile;
  // With both members present the database is preferred, and data.json serves when it stands
  // alone. The database alone is enough for a full restore, but then the summary has no export
  // time.
  const struct {
    const char* file;
    const char* mode;
    int64_t entries;
    const char* summary;
  } good[] = {
      {"full.zip", "sqlite", 3, "3 条记录、1 张图，2025/1/5 09:03:07 导出，整库还原"},
      {"json-only.zip", "json", 3, "3 条记录、1 张图，2025/1/5 09:03:07 导出，JSON 重建"},
      {"db-only.zip", "sqlite", 3, "3 条记录、1 张图，整库还原"},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.file);
    const auto check = backup::checkArchive(scratch / c.file);
    EXPECT_EQ(check.mode, c.mode);
    EXPECT_EQ(check.entries, c.entries);
    EXPECT_EQ(check.summary, c.summary);
  }

  const std::string whole = backup::test::readFile(scratch / "full.zip");
  backup::test::writeFile(scratch / "cut.zip", whole.substr(0, whole.size() / 2));
  backup::test::writeFile(scratch / "text.zip", "这不是 zip");
  writeZip(scratch / "foreign.zip", members({{"data.json", R"({"app":"other","entries":[{"id":"1"}]})"}}));
  writeZip(scratch / "no-app.zip", members({{"data.json", R"({"entries":[]})"}}));
  writeZip(scratch / "notes.zip", members({{"notes/a.md", "hi"}}));
  writeZip(scratch / "broken.zip", members({{"data.json", "{\"app\": \"heye"}}));
  writeZip(scratch / "junk-db.zip", members({{"db.sqlite", "SQLite format 2, honestly"}}));
  // The length of 16 keeps the zero byte that ends SQLite's file header; without it the string
  // would stop after 15 characters. The header is therefore right and the rest is not, so this
  // case gets past the test that stops junk-db.zip.
  writeZip(scratch / "not-ours-db.zip",
           members({{"db.sqlite", std::string("SQLite format 3\0", 16) + "rest"}}));
  const struct {
    const char* file;
    const char* message;
  } bad[] = {
      {"cut.zip", "无法读取这个 zip：文件不完整或已损坏"},
      {"text.zip", "无法读取这个 zip：这不是 zip 文件"},
      {"missing.zip", "无法读取这个 zip：无法打开这个文件"},
      {"foreign.zip", "这个 zip 不是禾页导出的备份"},
      {"no-app.zip", "这个 zip 不是禾页导出的备份"},
      {"notes.zip", "既没有 db.sqlite 也没有 data.json"},
      {"broken.zip", "data.json 不是有效的 JSON"},
      {"junk-db.zip", "db.sqlite 不是数据库文件"},
      {"not-ours-db.zip", "db.sqlite 不是禾页的数据库"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.file);
    try {
      backup::checkArchive(scratch / c.file);
      ADD_FAILURE() << "passed";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
      // Run on the whole message, not just the expected part, so that English text appended to a
      // Chinese sentence is caught as well.
      EXPECT_THAT(withoutKnownWords(e.what()), ::testing::Not(::testing::ContainsRegex("[A-Za-z]")));
    }
  }

  // The import itself speaks the same plain words when it is handed a damaged archive.
  for (const char* file : {"cut.zip", "text.zip", "broken.zip"}) {
    SCOPED_TRACE(file);
    try {
      backup::importArchive(scratch / file);
      ADD_FAILURE() << "imported";
    } catch (const Error& e) {
      EXPECT_THAT(withoutKnownWords(e.what()), ::testing::Not(::testing::ContainsRegex("[A-Za-z]")));
    }
  }
}

}  // namespace
}  // namespace heye::imports::test
