/*
 * Exports profiles to zips in a scratch folder and checks what comes out: the order of the
 * members, the JSON, the readme, the Markdown and how each member is packed. Most tests fill a
 * temporary profile, call exportArchive and read the members back with readZip, addressing them by
 * position, so 0 is data.json and 2 is entries.md. Where a local text is compared, the time zone
 * and the clock are set before anything is written. The last two tests skip the zip and call the
 * time helpers and buildEntriesMarkdown directly, the latter with a table of cases that each get a
 * profile of their own.
 */
#include <gmock/gmock.h>

#include "core/backup/export.h"
#include "core/backup/time_text.h"
#include "core/store/dates.h"
#include "core/store/local_time.h"
#include "fixture.h"

namespace heye::backup::test {
namespace {

using ::testing::HasSubstr;

TEST(ExportArchive, MembersInOrderWithEveryColumnAndOnlyLiveRows) {
  heye::testing::ZoneGuard zone{"Asia/Shanghai"};  // the expected local texts are Shanghai's
  testing::TempProfile profile;
  testing::setNow(1'736'038'987'123);  // 2025-01-05 09:03:07.123 in Shanghai
  fillEveryTable();
  Scratch scratch;
  std::vector<std::pair<int64_t, int64_t>> steps;
  const auto result =
      exportArchive(scratch / "out.zip", [&](int64_t d, int64_t t) { steps.emplace_back(d, t); });

  EXPECT_EQ(result.fileName, "heye-life-2025-01-05.zip");
  EXPECT_EQ(result.summary, "3 条记录 / 1 张图");
  // Only the last progress call is pinned. With one live photo it has to report 1 of 1; the
  // soft-deleted photo must not raise the total.
  EXPECT_EQ(steps.back(), (std::pair<int64_t, int64_t>{1, 1}));

  const auto members = readZip(scratch / "out.zip");
  std::vector<std::string> names;
  for (const auto& [name, bytes] : members) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"data.json", "db.sqlite", "entries.md", "README.txt",
                                             "attachments/", "attachments/a1.jpg"}));
  EXPECT_EQ(members[5].second, std::string("\xFF\xD8jpeg-1", 7));  // the stored bytes, unchanged
  // Fifteen characters, because the sixteenth byte of an SQLite file's header string is a NUL.
  EXPECT_EQ(members[1].second.substr(0, 15), "SQLite format 3");

  const std::string& text = members[0].second;
  EXPECT_EQ(text.substr(0, 4), "{\n  ");  // indented two spaces
  const Json data = Json::parse(text);
  std::vector<std::string> keys;
  // The keys are compared by position, so this also needs Json to keep insertion order. A type
  // that sorts its keys would not give "app" and "schema" before "counts".
  for (const auto& [key, value] : data.items()) keys.push_back(key);
  std::vector<std::string> expected = {"app", "schema", "exportedAt", "counts"};
  for (const auto& table : exportedTables()) expected.push_back(table);
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(data["app"], "heye-life");
  EXPECT_EQ(data["schema"], 3);
  // The same instant as the 09:03:07 in the readme. This field is UTC, so it reads eight hours
  // earlier.
  EXPECT_EQ(data["exportedAt"], "2025-01-05T01:03:07.123Z");
  EXPECT_EQ(data["counts"], Json::parse(R"({"entries":3,"books":1,"tags":1,"attachments":1})"));
  // Every column in table order, NULL as null; the soft-deleted moment and photo are left out.
  std::vector<std::string> columns;
  for (const auto& [key, value] : data["entries"][0].items()) columns.push_back(key);
  EXPECT_EQ(columns.front(), "id");
  EXPECT_EQ(columns.size(), 24u);  // the 23 of an Entry and conflict_of
  EXPECT_TRUE(data["entries"][0]["title"].is_null());
  EXPECT_EQ(data["goals"][0]["target_value"], 100.5);
  EXPECT_EQ(data["ai_messages"][0]["content"], "这周我做了什么？");
  EXPECT_EQ(data["attachments"].size(), 1u);

  const std::string readme = members[3].second;
  EXPECT_THAT(readme, HasSubstr("导出时间：2025/1/5 09:03:07\n记录：3 条 / 本子：1 / 图片：1\n"));
  EXPECT_NE(readme.back(), '\n');
}

TEST(ExportArchive, EmptyProfile) {
  heye::testing::ZoneGuard zone{"Asia/Shanghai"};  // the expected local texts are Shanghai's
  testing::TempProfile profile;
  testing::setNow(1'736'038'987'123);
  store::openDatabase();
  Scratch scratch;
  const auto result = exportArchive(scratch / "out.zip");
  EXPECT_EQ(result.summary, "0 条记录 / 0 张图");
  const auto members = readZip(scratch / "out.zip");
  // The attachments/ folder entry is written even when no photo follows it.
  ASSERT_EQ(members.size(), 5u);
  EXPECT_EQ(members[4].first, "attachments/");
  // Without entries the Markdown is just its title and export time, with no day heading.
  EXPECT_EQ(members[2].second, "# 禾页 · 全量导出\n\n导出时间：2025/1/5 09:03:07\n");
}

TEST(ExportArchive, UnwritablePlaceFailsAndLeavesNothing) {
  testing::TempProfile profile;
  Scratch scratch;
  // The parent folder does not exist, and the export has to throw instead of creating it.
  EXPECT_ANY_THROW(exportArchive(scratch / "no-such-folder" / "out.zip"));
  EXPECT_FALSE(std::filesystem::exists(scratch / "no-such-folder"));
}

// Rows are read a page at a time: a history longer than a page, with runs of equal times across the page
// edges, comes out whole, once each, in order; photos are stored as they are, everything else deflated.
TEST(ExportArchive, LongHistoryPagesThroughAndPhotosAreStored) {
  testing::TempProfile profile;
  testing::setNow(1'736'038'987'123);
  const int64_t t = 1'700'000'000'000;
  const int count = 2'345;
  store::openDatabase()->transaction([&] {
    // The integer division moves the time on once every 700 rows: rows 0 to 699 share t, and rows
    // 2100 to 2344 have t + 3000 and the day 2023-11-13. Inside such a run the rows must come out
    // in insertion order. Ordering ties by id as text would put e10 before e2 and fail the content
    // check below.
    for (int i = 0; i < count; ++i)
      insertRow("entries",
                entry("e" + std::to_string(i), "moment", t + (i / 700) * 1000,
                      "2023-11-" + std::to_string(10 + i / 700), {{"content", std::to_string(i)}}));
  });
  insertRow("attachments", {{"id", "a1"}, {"entry_id", "e5"}, {"file_name", "x.jpg"}});
  // Equal bytes would deflate very well, so finding this member stored means the method was chosen
  // for photos, not that compression gained nothing.
  records::putImage("a1", std::string(4096, 'j'));
  Scratch scratch;
  exportArchive(scratch / "out.zip");

  const auto members = readZip(scratch / "out.zip");
  const Json data = Json::parse(members[0].second);
  ASSERT_EQ(data["entries"].size(), static_cast<size_t>(count));
  EXPECT_EQ(data["counts"]["entries"], count);
  for (int i = 0; i < count; ++i) ASSERT_EQ(data["entries"][i]["content"], std::to_string(i)) << i;
  // The export data built as one value has to hold the same rows as the member written to the zip.
  Json command = buildExportData();
  EXPECT_EQ(command["entries"], data["entries"]);

  const std::string& markdown = members[2].second;
  EXPECT_EQ(markdown, buildEntriesMarkdown());
  size_t headings = 0;
  // Day headings start with only two hashes and the contents are plain digits, so each hit is the
  // heading of one entry.
  for (size_t at = markdown.find("### "); at != std::string::npos; at = markdown.find("### ", at + 1))
    ++headings;
  EXPECT_EQ(headings, static_cast<size_t>(count));
  EXPECT_LT(markdown.find("## 2023-11-13"), markdown.find("## 2023-11-10"));  // newest day first

  int code = 0;
  zip_t* zip = zip_open((scratch / "out.zip").c_str(), ZIP_RDONLY, &code);
  ASSERT_NE(zip, nullptr);
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st);
    const std::string name = st.name;
    // The folder entry carries no data, so its method says nothing about the rule being checked.
    if (name.back() == '/') continue;
    EXPECT_EQ(st.comp_method, name.rfind("attachments/", 0) == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE) << name;
  }
  // Closes the handle without writing anything back.
  zip_discard(zip);
}

TEST(TimeText, IsoAndLocal) {
  heye::testing::ZoneGuard zone{"Asia/Shanghai"};  // the expected local texts are Shanghai's
  EXPECT_EQ(isoUtc(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(isoUtc(951'782'400'001), "2000-02-29T00:00:00.001Z");
  // Times before the epoch have to round down. Dividing toward zero would leave the second at
  // 00:00:00 with a millisecond of -1, instead of borrowing from the day before.
  EXPECT_EQ(isoUtc(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(store::dateTimeText(1'736'038'987'123), "2025/1/5 09:03:07");
}

// entries.md, one case per rule: the rows inserted and the lines that must follow one another.
struct MarkdownCase {
  const char* name;
  std::vector<std::pair<std::string, Json>> rows;
  std::string expected;  // a run of consecutive lines of the file
  std::string absent = {};
};

// Milliseconds of a wall-clock time in January 2025, read in the zone in force at the call. It
// must therefore run while the ZoneGuard is alive: at(5, 14, 5) gives the 14:05 of the first case
// only in the zone that the export uses too.
int64_t at(int day, int hour, int minute) {
  return store::fromLocal(2025, 1, day, hour, minute);
}

TEST(EntriesMarkdown, Cases) {
  heye::testing::ZoneGuard zone{"Asia/Shanghai"};  // the expected local texts are Shanghai's
  // Rows are inserted in the order listed, which matters in the day-heading case: 10:00 goes in
  // before 09:00, so finding 一 ahead of 二 shows that the output is sorted by time.
  const std::vector<MarkdownCase> cases = {
      {"schedule heading carries its start time",
       {{"entries", entry("s", "schedule", at(5, 14, 5), "2025-01-05", {{"title", " 开会 "}})}},
       "### 开会（日程 · 14:05）\n"},
      {"untitled moment takes the kind label",
       {{"entries", entry("m", "moment", at(5, 9, 0), "2025-01-05", {{"content", "  晴  "}})}},
       "## 2025-01-05\n\n### 瞬间（瞬间）\n晴\n\n"},
      {"private and done, private first",
       {{"entries", entry("s", "schedule", at(5, 8, 0), "2025-01-05",
                          {{"title", "体检"}, {"is_private", 1}, {"status", "done"}})}},
       "### 体检（日程 · 08:00）\n> 私密记录（导出保留）\n> 已完成\n\n"},
      {"note with broken document keeps its content",
       {{"entries", entry("n", "note", at(5, 8, 0), "2025-01-05",
                          {{"title", "想法"}, {"content", "正文"}, {"content_json", "{broken"}})}},
       "### 想法（笔记）\n正文\n"},
      {"note document converted, its photo linked to the archive",
       {{"entries",
         entry(
             "n", "note", at(5, 8, 0), "2025-01-05",
             {{"title", "想法"},
              {"content", "旧的正文"},
              {"content_json",
               R"({"type":"doc","content":[{"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"标题"}]},)"
               R"({"type":"image","attrs":{"attId":"p9","alt":"图"}}]})"}})}},
       "### 想法（笔记）\n## 标题\n\n![图](attachments/p9.jpg)\n",
       "旧的正文"},
      {"one heading per day, ascending inside, newest day first",
       {{"entries", entry("b", "moment", at(5, 10, 0), "2025-01-05", {{"title", "二"}})},
        {"entries", entry("a", "moment", at(5, 9, 0), "2025-01-05", {{"title", "一"}})},
        {"entries", entry("c", "moment", at(6, 9, 0), "2025-01-06", {{"title", "三"}})}},
       "## 2025-01-06\n\n### 三（瞬间）\n\n## 2025-01-05\n\n### 一（瞬间）\n\n### 二（瞬间）\n"},
      {"image lines for live photos only",
       {{"entries", entry("d", "diary", at(5, 9, 0), "2025-01-05", {{"content", "看海"}})},
        {"attachments", {{"id", "p1"}, {"entry_id", "d"}, {"file_name", "海.jpg"}}},
        {"attachments", {{"id", "p2"}, {"entry_id", "d"}, {"file_name", "删.jpg"}, {"deleted_at", 1}}},
        {"attachments", {{"id", "p3"}, {"entry_id", "d"}, {"file_name", "云.jpg"}}}},
       "### 日记（日记）\n看海\n![海.jpg](attachments/p1.jpg)\n![云.jpg](attachments/p3.jpg)\n\n"},
      {"soft-deleted entry left out",
       {{"entries", entry("x", "moment", at(5, 9, 0), "2025-01-05", {{"title", "删了"}, {"deleted_at", 1}})}},
       "导出时间：2025/1/5 09:03:07\n",
       "删了"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempProfile profile;
    testing::setNow(1'736'038'987'123);
    for (const auto& [table, row] : c.rows) insertRow(table, row);
    const std::string markdown = buildEntriesMarkdown();
    // rfind with position 0 can only match at the start, which makes this a prefix test.
    EXPECT_EQ(markdown.rfind("# 禾页 · 全量导出\n\n导出时间：2025/1/5 09:03:07\n", 0), 0u);
    // The extra newline lets an expected text that ends in a blank line match at the end of the
    // file too, where a single line break may be all that follows the last entry.
    EXPECT_THAT(markdown + "\n", HasSubstr(c.expected));
    if (!c.absent.empty()) {
      EXPECT_THAT(markdown, ::testing::Not(HasSubstr(c.absent)));
    }
  }
}

}  // namespace
}  // namespace heye::backup::test
