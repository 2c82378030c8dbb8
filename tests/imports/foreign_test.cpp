/*
 * Checks that exports of Day One and flomo become diaries and moments, and that damaged or
 * unrelated files are refused with a readable message. Each test sets up a temporary profile and a
 * fixed clock, writes a zip into a scratch folder and passes it with a planner to importWith,
 * which opens, plans, optionally previews and then applies. The results are read back from the
 * database of that profile, so the profile has to exist before the first import or query.
 * Repeating an import must add nothing, and a failed one must leave the profile's fingerprint
 * unchanged.
 */
#include <gmock/gmock.h>

#include "core/backup/importers.h"
#include "core/common/error.h"
#include "core/store/local_time.h"
#include "fixture.h"
#include "photos/images.h"

namespace heye::imports::test {
namespace {

using ::testing::HasSubstr;

// Reads and writes the file as the command does: plan, preview, apply.
Json importWith(backup::ImportPlan (*planner)(backup::ImportSource&), const std::filesystem::path& file,
                Json* preview = nullptr) {
  // The source stays in scope until applyPlan has returned, so a plan may still read files through
  // it while it is being applied.
  auto source = backup::ImportSource::open(file);
  auto plan = planner(*source);
  // The preview is taken before anything is written, so comparing it with the report shows whether
  // the plan foretold the result.
  if (preview) *preview = backup::previewPlan(plan);
  return backup::applyPlan(plan);
}

// Gives the message of the Error that stopped the import at whichever stage it arose. Another
// exception type passes through and fails the test, and the fallback text contains none of the
// expected messages, so an import that succeeds fails its case too.
std::string errorOf(backup::ImportPlan (*planner)(backup::ImportSource&), const std::filesystem::path& file) {
  try {
    importWith(planner, file);
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

// A Day One export as its documentation describes it: the journal JSON at the top, photos/<md5>.<type>.
std::map<std::string, std::string> dayOneExport(const std::string& picture) {
  // Each entry covers one path. A1 and A2 fall on the same local day and must share a diary, A3
  // goes by its own zone, and the last has no uuid and must be skipped. Of A1's photos, P1 has its
  // file, P2 is listed without one, and P3 has a type that is not accepted as a picture.
  const Json journal = {
      {"metadata", {{"version", "1.0"}}},
      {"entries",
       {
           {{"uuid", "A1"},
            {"creationDate", "2024-03-01T23:30:00Z"},  // 07:30 on 2 March in Shanghai
            {"timeZone", "Asia/Shanghai"},
            {"text", "早起跑步\\.\n\n![](dayone-moment://P1)\n\n![](dayone-moment://P2)"},
            {"tags", {"跑步"}},
            {"starred", true},
            {"location", {{"placeName", "滨江公园"}, {"localityName", "杭州市"}, {"country", "中国"}}},
            {"weather", {{"conditionsDescription", "晴"}, {"temperatureCelsius", 12.4}}},
            {"photos",
             {{{"identifier", "P1"}, {"md5", "aa11"}, {"type", "png"}},
              {{"identifier", "P2"}, {"md5", "bb22"}, {"type", "jpeg"}},
              {{"identifier", "P3"}, {"md5", "cc33"}, {"type", "pdf"}}}}},
           {{"uuid", "A2"},
            {"creationDate", "2024-03-02T12:00:00Z"},  // 20:00 the same day there
            {"timeZone", "Asia/Shanghai"},
            {"text", "晚上读书"}},
           {{"uuid", "A3"},
            {"creationDate", "2024-03-01T10:00:00Z"},
            {"timeZone", "America/New_York"},  // 05:00 on 1 March there
            {"text", "纽约的早晨"}},
           {{"uuid", ""}, {"creationDate", "2024-03-05T10:00:00Z"}, {"text", "没有 uuid"}},
       }}};
  return {{"Journal.json", journal.dump(2)}, {"photos/aa11.png", picture}};
}

TEST(DayOne, DaysBecomeDiariesWithPhotosTagsAndPlacesAndTheRestIsReported) {
  testing::TempProfile profile;
  testing::setNow(1'736'038'987'123);
  Scratch scratch;
  writeZip(scratch / "dayone.zip", members(dayOneExport(testing::makeImage({}))));

  Json preview;
  const Json report = importWith(backup::planDayOne, scratch / "dayone.zip", &preview);
  // Three entries are usable but two diaries come out, because A1 and A2 are joined. The single
  // photo is P1, and the range runs over local days, not UTC ones: A1 was created on 1 March in
  // UTC but counts for 2 March.
  EXPECT_EQ(preview["summary"], "2 条日记、1 张照片，2024-03-01 至 2024-03-02");
  EXPECT_EQ(report["summary"], "2 条日记、1 张照片，2024-03-01 至 2024-03-02");
  const std::string skipped = report["skipped"].dump();
  EXPECT_THAT(skipped, HasSubstr("photos/bb22.jpeg"));  // listed but not in the zip
  EXPECT_THAT(skipped, HasSubstr("“pdf”"));             // a type that is no photo
  EXPECT_THAT(skipped, HasSubstr("缺少 uuid"));

  const Json diaries = recordsByTitle("diary");
  ASSERT_TRUE(diaries.contains("2024-03-02"));
  // Parts follow the local time of day and are divided by a rule. A1 at 23:30 UTC plus 8 hours is
  // 07:30 on the next day, and A2 at 12:00 UTC is 20:00. The place joins the time in the heading,
  // the escaped full stop loses its backslash, and the references to photos leave the text.
  EXPECT_EQ(diaries["2024-03-02"]["content"],
            "07:30 · 滨江公园，杭州市，中国\n\n早起跑步.\n\n---\n\n20:00\n\n晚上读书");
  // The star is kept as a tag of its own. recordsByTitle sorts tags by their bytes, so this order
  // says nothing about the order in which they were set.
  EXPECT_EQ(diaries["2024-03-02"]["tags"], Json::array({"星标", "跑步"}));
  EXPECT_EQ(diaries["2024-03-01"]["content"], "05:00\n\n纽约的早晨");
  const Json row = store::openDatabase()->select(
      "SELECT weather, location, source FROM entries WHERE day_key = "
      "'2024-03-02'")[0];
  // The temperature 12.4 is shown without decimals, as 12.
  EXPECT_EQ(row,
            Json({{"weather", "晴 12°C"}, {"location", "滨江公园，杭州市，中国"}, {"source", "import"}}));
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM attachments"), 1);

  // The same export again adds nothing.
  const Json again = importWith(backup::planDayOne, scratch / "dayone.zip");
  EXPECT_EQ(again["summary"], "都已导入过，这次没有新增");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM entries"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM attachments"), 1);
}

TEST(DayOne, ADayThatHasADiaryKeepsItAndGetsTheImportBeside) {
  testing::TempProfile profile;
  testing::setNow(1'736'038'987'123);
  // A3 falls on 1 March in New York, so this diary, written beforehand, takes the day that the
  // import wants.
  records::saveDiary("2024-03-01", {{"content", "我自己写的"}});
  Scratch scratch;
  writeZip(scratch / "dayone.zip", members(dayOneExport(testing::makeImage({}))));
  const Json report = importWith(backup::planDayOne, scratch / "dayone.zip");
  EXPECT_THAT(report["notes"].dump(), HasSubstr("2024-03-01 的日记：当天已有日记"));
  // The user's text must survive unchanged, not even extended; the imported entry is found as a
  // moment on the same day, and the notes of the report say so.
  EXPECT_EQ(recordsByTitle("diary")["2024-03-01"]["content"], "我自己写的");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM entries WHERE kind = 'moment' AND day_key = '2024-03-01'"), 1);
}

TEST(Flomo, MemosBecomeMomentsWithTagsAndPictures) {
  testing::TempProfile profile;
  testing::setNow(1'736'038'987'123);
  // The first memo has one picture whose address must be percent-decoded and resolved from the
  // page's own folder: file/2023-05-06/1/cover%20a.png leads to flomo/file/2023-05-06/1/cover
  // a.png. Its other picture has no file. The third memo has a time that cannot be parsed, so it
  // must be reported and not imported.
  const std::string page =
      R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>flomo</title></head><body>
<div class="memos">
  <div class="memo">
    <div class="time">2023-05-06 21:15:09</div>
    <div class="content"><p>今天读完了 <strong>一本书</strong> #读书 #2023</p><ul><li>第一章</li><li>第二章</li></ul></div>
    <div class="files"><img src="file/2023-05-06/1/cover%20a.png" /><img src="file/missing.png" /></div>
  </div>
  <div class="memo">
    <div class="time">2023-05-07 08:00:00</div>
    <div class="content"><p>第二条</p><ol><li>一</li><li>二</li></ol></div>
    <div class="files"></div>
  </div>
  <div class="memo"><div class="time">昨天</div><div class="content"><p>时间坏了</p></div></div>
</div></body></html>)";
  Scratch scratch;
  writeZip(scratch / "flomo.zip", members({{"flomo/我的笔记.html", page},
                                           {"flomo/file/2023-05-06/1/cover a.png", testing::makeImage({})}}));

  Json preview;
  const Json report = importWith(backup::planFlomo, scratch / "flomo.zip", &preview);
  EXPECT_EQ(preview["summary"], "2 条瞬间、1 张照片，2023-05-06 至 2023-05-07");
  EXPECT_THAT(report["skipped"].dump(), HasSubstr("file/missing.png"));
  EXPECT_THAT(report["skipped"].dump(), HasSubstr("时间读不出来"));
  const Json rows = store::openDatabase()->select(
      "SELECT id, content, occurred_at FROM entries WHERE kind = 'moment' ORDER BY occurred_at");
  ASSERT_EQ(rows.size(), 2u);
  // The HTML turns into Markdown: strong becomes double asterisks and list items become lines with
  // a dash, or with running numbers for an ordered list as in the second memo. The hashtags stay
  // in the text as well as becoming tags.
  EXPECT_EQ(rows[0]["content"], "今天读完了 **一本书** #读书 #2023\n- 第一章\n- 第二章");
  EXPECT_EQ(rows[0]["occurred_at"], store::fromLocal(2023, 5, 6, 21, 15, 9));
  EXPECT_EQ(rows[1]["content"], "第二条\n1. 一\n2. 二");
  Json tags = Json::array();
  for (const auto& tag : records::listEntryTags(rows[0]["id"])) tags.push_back(tag["name"]);
  // These tags are compared as listEntryTags returns them, without sorting, so here the order
  // counts and matches the order in the memo.
  EXPECT_EQ(tags, Json::array({"读书", "2023"}));
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM attachments"), 1);

  EXPECT_EQ(importWith(backup::planFlomo, scratch / "flomo.zip")["summary"], "都已导入过，这次没有新增");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM entries"), 2);
}

// Files that are not what they claim: a clear Chinese error, nothing written, nothing lost.
TEST(ForeignImports, BadFilesFailClearlyAndWriteNothing) {
  testing::TempProfile profile;
  testing::setNow(1'736'038'987'123);
  // With a record already in the profile, the fingerprint can also show a loss or a change, not
  // just an unwanted addition.
  records::saveDiary("2024-01-01", {{"content", "原有的"}});
  Scratch scratch;
  const std::string picture = testing::makeImage({});

  writeZip(scratch / "broken-json.zip", members({{"Journal.json", R"({"entries": [{"uuid": "x",)"}}));
  writeZip(scratch / "no-journal.zip", members({{"readme.txt", "hello"}}));
  // The member name climbs out of the archive's folder, and it has to be refused for the name
  // alone: its content, an empty object, is valid JSON.
  writeZip(scratch / "climbs.zip", members({{"../Journal.json", "{}"}}));
  writeZip(scratch / "not-flomo.zip", members({{"index.html", "<html><body><p>hello</p></body></html>"}}));
  writeZip(scratch / "no-markdown.zip", members({{"a.txt", "x"}}));
  // 64 MB of zeros deflate to about 64 kB: far beyond what honest data compresses to.
  writeZip(scratch / "bomb.zip", members({{"Journal.json", std::string(64u << 20, '\0')}}));
  {
    writeZip(scratch / "whole.zip", members(dayOneExport(picture)));
    // A zip keeps its directory of members at the end, so cutting the file in half removes it
    // while the start still looks like a zip. That separates this case from plain.zip, which never
    // looked like one.
    const std::string bytes = backup::test::readFile(scratch / "whole.zip");
    backup::test::writeFile(scratch / "cut.zip", bytes.substr(0, bytes.size() / 2));
  }
  backup::test::writeFile(scratch / "plain.zip", "this is not a zip at all");

  // Each file is paired with the planner whose message is expected. missing.zip is deliberately
  // never written, so its case fails on opening.
  const struct {
    const char* file;
    backup::ImportPlan (*planner)(backup::ImportSource&);
    const char* message;
  } cases[] = {
      {"broken-json.zip", backup::planDayOne, "“Journal.json”不是有效的 JSON"},
      {"no-journal.zip", backup::planDayOne, "这不是 Day One 的导出"},
      {"climbs.zip", backup::planDayOne, "不安全的文件名“../Journal.json”"},
      {"bomb.zip", backup::planDayOne, "“Journal.json”解压后大得不合常理"},
      {"cut.zip", backup::planDayOne, "这个 zip 不完整或已损坏"},
      {"plain.zip", backup::planFlomo, "这不是 zip 文件"},
      {"not-flomo.zip", backup::planFlomo, "这不是 flomo 导出的网页"},
      {"no-markdown.zip", backup::planMarkdown, "没有 Markdown 文件"},
      {"missing.zip", backup::planMarkdown, "找不到要导入的文件"},
  };
  const Json before = backup::test::fingerprint();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_THAT(errorOf(c.planner, scratch / c.file), HasSubstr(c.message));
    // Comparing after each case, inside the trace, names the file that wrote something instead of
    // leaving it to be found among nine.
    EXPECT_EQ(backup::test::fingerprint(), before);
  }
}

}  // namespace
}  // namespace heye::imports::test
