/*
 * Checks the Markdown vault in both directions: exporting records as files whose links resolve,
 * and importing vaults from a folder or a zip. The round trip builds records in one profile, links
 * them once they all exist, takes a snapshot by title, exports, and compares it with what a second
 * profile holds after the import. Comparing by title rather than id lets links be checked across
 * profiles. The other tests cover file names for shared titles, ids that mean nothing here, and a
 * handwritten vault whose two forms must give the same notes.
 */
#include <gmock/gmock.h>

#include "core/backup/export_obsidian.h"
#include "core/backup/importers.h"
#include "core/records/attachments.h"
#include "core/records/notes.h"
#include "core/store/local_time.h"
#include "fixture.h"
#include "photos/images.h"

namespace heye::imports::test {
namespace {

using ::testing::HasSubstr;

// Creates the record and then sets the tags found in its text, skipping that when there are none.
// Links are not made here, because the titles they name may not exist yet; linkEverything does
// that afterwards.
Json note(const std::string& title, const std::string& content) {
  Json entry = records::createEntry({{"kind", "note"}, {"title", title}, {"content", content}});
  if (auto tags = records::extractTags(content); !tags.empty()) records::setEntryTags(entry["id"], tags);
  return entry;
}

// Links as the editor makes them, once every record exists.
void linkEverything() {
  // A second pass is needed because links may point forward or in a circle: the first note names
  // the second before it has been created.
  for (const auto& row : store::openDatabase()->select("SELECT id, content FROM entries"))
    records::syncLinks(row["id"], row["content"]);
}

// Every [[link]] and ![[embed]] of the vault's Markdown files, with the file it names, or "" when it names
// none — resolved as Obsidian resolves them: by file name (without .md for notes), unique in the vault.
std::vector<std::pair<std::string, std::string>> resolveLinks(
    const std::vector<std::pair<std::string, std::string>>& files) {
  // Maps bare file names to full paths, and notes also without their extension:
  // 2025/01/2025-01-04.md is found as 2025-01-04.md and as 2025-01-04. If two files shared a name
  // the later would win, so uniqueness is tested separately.
  std::map<std::string, std::string> byName;
  for (const auto& [name, bytes] : files) {
    const std::string base = backup::baseName(name);
    byName[base] = name;
    if (backup::extensionOf(name) == "md") byName[backup::stemOf(name)] = name;
  }
  std::vector<std::pair<std::string, std::string>> out;
  // The first group asks for the start of the text or a character other than a backslash, so an
  // escaped \[[ is not taken for a link. The second is the target, ending at a bracket, a bar or a
  // hash; heading and alias follow. [[Seeds#Spring|x]] thus gives Seeds.
  static const std::regex link(R"((^|[^\\])!?\[\[([^\]\|#]+)(#[^\]\|]*)?(\|[^\]]*)?\]\])");
  for (const auto& [name, text] : files) {
    if (backup::extensionOf(name) != "md") continue;
    for (std::sregex_iterator it(text.begin(), text.end(), link), end; it != end; ++it) {
      const std::string target = (*it)[2].str();
      const auto found = byName.find(target);
      out.emplace_back(name + " → " + target, found == byName.end() ? "" : found->second);
    }
  }
  return out;
}

TEST(Vault, RoundTripKeepsTextTagsAndLinksAndResolvesEveryLink) {
  Scratch scratch;
  Json before;
  {
    testing::TempProfile profile;
    testing::setNow(1'736'038'987'123);
    // One link has a record behind it and the other has none. The second must not leave as a live
    // link, since every link found in the vault has to name a file.
    note("读书", "读了 [[路/径]] 和 [[没有这篇]]，#阅读 #书");
    note("路/径", "标题里有斜杠，回到 [[读书]]");  // a loop of links, and a title no file may carry as it is
    // Two titles that differ only in case must get names that also differ when case is ignored, as
    // on file systems that do not distinguish it.
    note("Same", "一篇");
    note("same", "大小写不同的另一篇，指向 [[Same]]");
    const Json diary =
        records::saveDiary("2025-01-04", {{"content", "今天看了 [[读书]] #日常"}, {"mood", 4}});
    // saveDiary is called without the note helper, so the tag in the text has to be set by hand.
    records::setEntryTags(diary["id"], {"日常"});
    const Json withPhoto = note("有图", "配了一张");
    records::addImage(withPhoto["id"], "窗外.png", testing::makeImage({}));
    linkEverything();
    before = {{"note", recordsByTitle("note")}, {"diary", recordsByTitle("diary")}};
    // The title without a record is absent from the links, though it stays in the text.
    ASSERT_EQ(before["note"]["读书"]["links"], Json::array({"路/径"}));

    const auto result = backup::exportVault(scratch / "vault.zip");
    // Five notes and one diary; the picture is counted apart.
    EXPECT_EQ(result.files, 6);
    EXPECT_EQ(result.photos, 1);
  }

  const auto files = readZip(scratch / "vault.zip");
  std::map<std::string, std::string> byName(files.begin(), files.end());
  ASSERT_TRUE(byName.count("2025/01/2025-01-04.md"));
  EXPECT_THAT(byName["2025/01/2025-01-04.md"], HasSubstr("kind: diary\n"));
  EXPECT_THAT(byName["2025/01/2025-01-04.md"], HasSubstr("mood: 4\n"));
  EXPECT_THAT(byName["2025/01/2025-01-04.md"], HasSubstr("tags: [\"日常\"]\n"));
  // The picture went in as a png and is expected under the same name as a jpg.
  EXPECT_TRUE(byName.count("附件/窗外.jpg"));
  const auto links = resolveLinks(files);
  // Keeps the loop below from passing on an empty list. The five are the two notes naming each
  // other, the note naming Same, the diary's link and the embedded picture.
  EXPECT_GE(links.size(), 5u);
  for (const auto& [link, file] : links) EXPECT_NE(file, "") << link;  // zero unresolved links
  std::set<std::string> lowered;
  for (const auto& [name, bytes] : files) {
    std::string low = backup::baseName(name);
    // The cast is needed because tolower is undefined for negative values, which the bytes of
    // Chinese names can be where char is signed.
    for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(lowered.insert(low).second) << "two files called " << name;
  }

  testing::TempProfile fresh;
  testing::setNow(1'736'038'987'123);
  auto source = backup::ImportSource::open(scratch / "vault.zip");
  auto plan = backup::planMarkdown(*source);
  const Json report = backup::applyPlan(plan);
  EXPECT_EQ(report["imported"]["notes"], 5);
  EXPECT_EQ(report["imported"]["diaries"], 1);
  EXPECT_EQ(report["photos"], 1);
  // Equality covers text, tags, links and mood, so whatever the export changed for the sake of
  // file names, such as the slash in a title, must be undone by the import.
  EXPECT_EQ((Json{{"note", recordsByTitle("note")}, {"diary", recordsByTitle("diary")}}), before);

  // The same vault again adds nothing.
  auto again = backup::ImportSource::open(scratch / "vault.zip");
  // A new plan is made against the profile that now holds the records; applying the first one
  // again would not test whether they are recognised.
  auto second = backup::planMarkdown(*again);
  const int64_t entries = count("SELECT COUNT(*) AS n FROM entries");
  const Json repeat = backup::applyPlan(second);
  EXPECT_EQ(repeat["summary"], "都已导入过，这次没有新增");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM entries"), entries);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM attachments"), 1);
}

// Titles many records share, and one that looks like a numbered copy already, still give each file a name
// of its own.
TEST(Vault, SharedTitlesGetNumberedNamesOfTheirOwn) {
  testing::TempProfile profile;
  testing::setNow(1'736'038'987'123);
  // Four records share a title and take the plain name and the numbers 2 to 4. That uses up the
  // name of the record titled with a 2 already, which becomes 重名 2 2.
  for (const char* title : {"重名", "重名", "重名 2", "重名", "重名"}) note(title, "x");
  Scratch scratch;
  backup::exportVault(scratch / "vault.zip");
  std::vector<std::string> names;
  for (const auto& [name, bytes] : readZip(scratch / "vault.zip")) names.push_back(name);
  // The sort goes by bytes: a space comes before a full stop, so 重名 2 2.md precedes 重名 2.md, and
  // 重名.md comes last.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"笔记/重名 2 2.md", "笔记/重名 2.md", "笔记/重名 3.md",
                                             "笔记/重名 4.md", "笔记/重名.md"}));
}

// Another program's ids name nothing here: two vaults whose notes both say "id: 1" both come in.
TEST(Vault, ForeignIdsInFrontMatterDoNotMakeOneVaultSkipAnother) {
  testing::TempProfile profile;
  testing::setNow(1'736'038'987'123);
  Scratch scratch;
  writeFolder(scratch / "a", {{"甲.md", "---\nid: 1\n---\n甲的笔记"}});
  writeFolder(scratch / "b", {{"乙.md", "---\nid: 1\n---\n乙的笔记"}});
  // Both vaults go into the same profile, one after the other, so an id taken at its word would
  // make the second look already imported.
  for (const char* vault : {"a", "b"}) {
    auto source = backup::ImportSource::open(scratch / vault);
    auto plan = backup::planMarkdown(*source);
    EXPECT_EQ(backup::applyPlan(plan)["imported"]["notes"], 1) << vault;
  }
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM entries WHERE id = '1'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM entries WHERE kind = 'note'"), 2);
}

// A vault written by hand the way Obsidian keeps one, read as a folder and as a zip.
TEST(Vault, ObsidianFolderAndZipImportAlike) {
  const std::string picture = testing::makeImage({});
  // Garden.md has a title of its own that differs from its file name, while other notes link to it
  // by file name. Pictures are reached once by an embed with a bare name and once by an encoded
  // path. Broken.md has front matter that does not parse, and app.json and notes.txt must not
  // become records.
  const std::map<std::string, std::string> vault = {
      {".obsidian/app.json", "{}"},
      {"Projects/Garden.md",
       "---\ntitle: 花园计划\ntags: [plants, \"#outdoor\"]\ncreated: 2024-03-02 09:30\n---\n"
       "种 [[Seeds|种子]] 和 [[Seeds#Spring]]。\n![[photo one.png]]\n"},
      {"Seeds.md", "---\ntags: seeds\n---\n回到 [[Garden]]，还有 [[Nowhere]]\n![](pics/photo%20two.png)"},
      {"Daily/2024-03-03.md", "晴 #日记\n"},
      {"Broken.md", "---\ntitle: [unclosed\n---\n正文"},
      {"photo one.png", picture},
      {"pics/photo two.png", picture},
      {"notes.txt", "not markdown"},
  };
  Scratch scratch;
  writeFolder(scratch / "vault", vault);
  writeZip(scratch / "vault.zip", members(vault));

  Json seen;
  for (const char* form : {"vault", "vault.zip"}) {
    SCOPED_TRACE(form);
    // Each form gets an empty profile; in a shared one the second import would find its records
    // already there.
    testing::TempProfile profile;
    testing::setNow(1'736'038'987'123);
    auto source = backup::ImportSource::open(scratch / form);
    auto plan = backup::planMarkdown(*source);
    const Json preview = backup::previewPlan(plan);
    // Broken.md carries no date: it keeps its file's time, whenever the test runs.
    EXPECT_THAT(preview["summary"].get<std::string>(),
                ::testing::StartsWith("1 条日记、3 篇笔记、2 张照片，2024-03-02 至 "));
    const Json report = backup::applyPlan(plan);
    EXPECT_THAT(report["notes"].dump(), HasSubstr("Broken.md"));

    const Json notes = recordsByTitle("note");
    // The alias and the heading are dropped from the links, and the embedded picture leaves the
    // text to become an attachment.
    EXPECT_EQ(notes["花园计划"]["content"], "种 [[Seeds]] 和 [[Seeds]]。");
    // The hash in the quoted tag is removed, and the order comes from sorting.
    EXPECT_EQ(notes["花园计划"]["tags"], Json::array({"outdoor", "plants"}));
    EXPECT_EQ(notes["花园计划"]["links"], Json::array({"Seeds"}));
    // The link written as Garden now carries the title of the note it leads to, while Nowhere,
    // which leads to none, stays as written and is missing from the links below.
    EXPECT_EQ(notes["Seeds"]["content"], "回到 [[花园计划]]，还有 [[Nowhere]]");
    EXPECT_EQ(notes["Seeds"]["links"], Json::array({"花园计划"}));
    // Front matter that cannot be read is kept as part of the text, so nothing the user wrote is
    // lost; the report mentions the file.
    EXPECT_EQ(notes["Broken"]["content"], "---\ntitle: [unclosed\n---\n正文");
    EXPECT_EQ(recordsByTitle("diary")["2024-03-03"]["tags"], Json::array({"日记"}));
    // Both pictures have the same bytes but belong to different notes, and each keeps an
    // attachment of its own.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM attachments"), 2);
    const Json garden =
        store::openDatabase()->select("SELECT occurred_at FROM entries WHERE title = '花园计划'")[0];
    // The created time has no zone and is read as local time.
    EXPECT_EQ(garden["occurred_at"], store::fromLocal(2024, 3, 2, 9, 30));
    // The folder comes first and sets the standard; the zip is then compared with it, including
    // fields not listed above, such as mood.
    if (seen.is_null()) seen = notes;
    EXPECT_EQ(notes, seen);
  }
}

}  // namespace
}  // namespace heye::imports::test
