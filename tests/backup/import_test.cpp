/*
 * Imports archives into temporary profiles and checks what replaces the old data, what is kept,
 * and that a refused archive changes nothing. Good archives come from exportArchive or are put
 * together with writeZip; one that holds db.sqlite is imported in sqlite mode, and one with only
 * data.json in json mode. Profiles that merely supply an archive live in an inner scope, so they
 * are gone before the importing profile opens, while the scratch folder with the zips outlasts
 * them. The refusals share one table of cases, run against a single filled profile whose
 * fingerprint is taken once and compared after each case.
 */
#include <gmock/gmock.h>

#include "core/backup/export.h"
#include "core/backup/import.h"
#include "core/records/entries.h"
#include "fixture.h"

namespace heye::backup::test {
namespace {

using ::testing::HasSubstr;

// Exports a profile with every table filled, then imports the archive into a fresh profile, twice.
TEST(ImportArchive, RoundTripInBothModesWithoutDuplicates) {
  Scratch scratch;
  Json before, everything;
  {
    testing::TempProfile source;
    fillEveryTable();
    exportArchive(scratch / "full.zip");
    // Two snapshots, because the modes promise different things: the live rows must match in both,
    // while the full fingerprint also covers what only a database image can carry.
    before = liveRows(exportedTables());
    everything = fingerprint({"a1"});
  }
  std::filesystem::copy_file(scratch / "full.zip", scratch / "json.zip");
  // Without db.sqlite the same content has to arrive through data.json.
  dropMember(scratch / "json.zip", "db.sqlite");

  for (const std::string mode : {"sqlite", "json"}) {
    SCOPED_TRACE(mode);
    testing::TempProfile target;
    // This row is in neither snapshot, so it must be gone after the import: the archive replaces
    // the entries, it does not add to them.
    insertRow("entries", entry("old", "moment", 1, "1970-01-01", {{"title", "导入前的"}}));
    // The second round imports over rows with the same ids and has to give the same counts and
    // rows as the first.
    for (int round = 0; round < 2; ++round) {
      const auto result = importArchive(scratch / (mode == "sqlite" ? "full.zip" : "json.zip"));
      EXPECT_EQ(result.mode, mode);
      EXPECT_EQ(result.entries, 3);
      EXPECT_EQ(result.attachments, 1);
      EXPECT_THAT(result.warnings, ::testing::IsEmpty());
      EXPECT_EQ(liveRows(exportedTables()), before);
      EXPECT_EQ(records::getImage("a1"), std::string("\xFF\xD8jpeg-1", 7));
    }
    // json mode is not held to this, since data.json lists live rows only and cannot bring
    // soft-deleted ones or the sync log.
    if (mode == "sqlite") {
      // The whole database, soft-deleted rows, sync log and meta included.
      Json now = fingerprint({"a1"});
      EXPECT_EQ(now["sync_log"], everything["sync_log"]);
      EXPECT_EQ(now["entries"], everything["entries"]);
    }
    // Search finds the imported text.
    EXPECT_EQ(store::openDatabase()
                  ->select("SELECT rowid FROM entries_fts WHERE entries_fts MATCH '今天很好'")
                  .size(),
              1u);
  }
}

TEST(ImportArchive, JsonModeKeepsTablesTheArchiveLacksAndDropsUnknownColumns) {
  testing::TempProfile profile;
  fillEveryTable();
  Scratch scratch;
  // A table that is absent and a table that is an empty list mean different things: goals is not
  // mentioned and keeps its row, while attachments is given as [] and loses its rows. The colour
  // value has no column to go to and is dropped without a warning.
  const Json data = {{"app", "heye-life"},
                     {"entries",
                      {entry("n1", "moment", 5, "1970-01-01",
                             {{"title", "新"}, {"colour", "red"}, {"created_at", 5}, {"updated_at", 5}})}},
                     {"attachments", Json::array()}};
  writeZip(scratch / "a.zip", {{"data.json", data.dump()}, {"attachments/a-b.jpg", "img"}});
  const auto result = importArchive(scratch / "a.zip");
  EXPECT_EQ(result.entries, 1);
  EXPECT_THAT(result.warnings, ::testing::IsEmpty());
  auto db = store::openDatabase();
  EXPECT_EQ(db->select("SELECT count(*) AS n FROM attachments")[0]["n"], 0);  // emptied, images kept apart
  // The photo is stored under the id in its member name, although no attachments row mentions it.
  EXPECT_EQ(records::getImage("a-b"), "img");
  EXPECT_EQ(db->select("SELECT count(*) AS n FROM goals")[0]["n"], 1);  // not in the archive: kept
  EXPECT_EQ(db->select("SELECT count(*) AS n FROM goal_checkins")[0]["n"], 1);
  EXPECT_EQ(db->select("SELECT title FROM entries")[0]["title"], "新");
}

TEST(ImportArchive, MemberNamesAreKeysNeverPaths) {
  testing::TempProfile profile;
  store::openDatabase();
  Scratch scratch;
  // A foreign app name gives a warning, the first one expected below, and does not stop the
  // import.
  const Json data = {{"app", "other"}, {"entries", Json::array()}};
  // Three outcomes are covered: members outside attachments/ and the one with nothing before .jpg
  // are passed over silently, the two whose id contains a slash are skipped with a warning, and
  // ok_1 is imported.
  writeZip(scratch / "a.zip", {{"data.json", data.dump()},
                               {"../../x.jpg", "1"},
                               {"/evil.jpg", "2"},
                               {"attachments/../../x.jpg", "3"},
                               {"attachments/a/b.jpg", "4"},
                               {"attachments/ok_1.jpg", "5"},
                               {"attachments/.jpg", "6"}});
  const auto result = importArchive(scratch / "a.zip");
  // An id that is not a plain id would later name a member, or a file, outside attachments/.
  EXPECT_THAT(result.warnings,
              ::testing::UnorderedElementsAre("这个 zip 不是本应用导出的，内容可能对不上",
                                              "图片 attachments/../../x.jpg 的名字无效，没有导入",
                                              "图片 attachments/a/b.jpg 的名字无效，没有导入"));
  EXPECT_EQ(result.attachments, 1);
  EXPECT_EQ(records::getImage("ok_1"), "5");
  EXPECT_FALSE(records::getImage("../../x"));
  EXPECT_FALSE(records::getImage("a/b"));
  EXPECT_FALSE(records::getImage("evil"));
  // Looks in the places a member name would reach if it were joined to a folder as a path.
  for (const auto& dir : {profile.dir(), profile.dir().parent_path(), scratch / ""})
    for (const char* name : {"x.jpg", "evil.jpg"}) EXPECT_FALSE(std::filesystem::exists(dir / name)) << dir;
}

// Archives that must be refused, each leaving the database and the photos exactly as they were.
struct BadArchive {
  const char* name;
  // Writes the archive under test to `file`. `good` is the path of a valid export, which only the
  // truncated case reads.
  std::function<void(const std::filesystem::path& file, const std::filesystem::path& good)> make;
  std::string message;
};

TEST(ImportArchive, BadArchivesChangeNothing) {
  Scratch scratch;
  {
    testing::TempProfile other;
    insertRow("entries", entry("z", "moment", 1, "1970-01-01"));
    records::putImage("x", "from the archive");
    insertRow("attachments", {{"id", "x"}, {"entry_id", "z"}, {"file_name", "x.jpg"}});
    exportArchive(scratch / "good.zip");
  }
  const std::string zeros((kMaxImageMember + 1), '\0');
  // The text is captured by value, because the returned maker runs in the loop further down, long
  // after the argument is gone.
  auto withData = [](const std::string& text) {
    return [text](const std::filesystem::path& f, const std::filesystem::path&) {
      writeZip(f, {{"data.json", text}, {"attachments/x.jpg", "new"}});
    };
  };
  const std::vector<BadArchive> cases = {
      {"not a zip", [](auto& f, auto&) { writeFile(f, "just some text, not an archive"); },
       "无法读取这个 zip"},
      {"empty file", [](auto& f, auto&) { writeFile(f, ""); }, "无法读取这个 zip"},
      {"truncated",
       [](auto& f, auto& good) {
         const std::string bytes = readFile(good);
         // A zip keeps its central directory at the end, so losing the last third takes the list
         // of members with it.
         writeFile(f, bytes.substr(0, bytes.size() * 2 / 3));
       },
       "无法读取这个 zip"},
      {"another app's zip",
       [](auto& f, auto&) {
         writeZip(f, {{"notes/a.txt", "hi"}});
       },
       "这个 zip 里既没有 db.sqlite 也没有 data.json"},
      {"data.json not JSON", withData("{\"app\": \"heye-life\", "), "data.json 不是有效的 JSON"},
      {"data.json a list", withData("[1, 2]"), "data.json 里不是导出的数据"},
      {"entries not a list", withData(R"({"app":"heye-life","entries":"all"})"), "entries 不是列表"},
      {"row not an object", withData(R"({"app":"heye-life","books":[],"entries":[1]})"), "有一行不是对象"},
      {"value of a wrong type", withData(R"({"app":"heye-life","entries":[{"id":{"x":1}}]})"),
       "不是数字或文字"},
      {"db.sqlite not a database",
       [](auto& f, auto&) {
         // The text begins like a real header, so a look at the first bytes would not be enough to
         // refuse it.
         writeZip(f, {{"db.sqlite", "SQLite format 3 but not really"}, {"attachments/x.jpg", "n"}});
       },
       ""},
      {"zip bomb",
       [&](auto& f, auto&) {
         writeZip(f, {{"data.json", R"({"app":"heye-life","entries":[]})"}, {"attachments/x.jpg", zeros}});
       },
       "大得不合常理"},
      {"entry rows that all fail",
       [](auto& f, auto&) {
         Json rows = Json::array();
         // Each row has an id and a kind and nothing else. When no row can be inserted, carrying
         // on would leave the journal emptied, so the import is cancelled as a whole.
         for (int i = 0; i < 500; ++i) rows.push_back({{"id", "n" + std::to_string(i)}, {"kind", "moment"}});
         writeZip(f, {{"data.json", Json{{"app", "heye-life"}, {"entries", rows}}.dump()}});
       },
       "整个导入已取消"},
      {"entries without ids",
       [](auto& f, auto&) {
         Json rows = Json::array();
         for (int i = 0; i < 10; ++i) rows.push_back(entry("", "moment", i, "1970-01-01"));
         // The rows are complete apart from the id. A single bad id among good rows is only a
         // warning, as the last test shows; here no usable row remains.
         for (auto& row : rows) row["id"] = nullptr;
         writeZip(f, {{"data.json", Json{{"app", "heye-life"}, {"entries", rows}}.dump()}});
       },
       "id 无效"},
      {"entries breaking the layout's rules",
       [](auto& f, auto&) {
         // These rows lack nothing, but their kind and status are values the table does not
         // accept.
         Json rows = Json::array();
         for (int i = 0; i < 10; ++i)
           rows.push_back(entry("k" + std::to_string(i), "nonsense", i, "1970-01-01", {{"status", "maybe"}}));
         writeZip(f, {{"data.json", Json{{"app", "heye-life"}, {"entries", rows}}.dump()}});
       },
       "整个导入已取消"},
      {"many members that add up",
       [](auto& f, auto&) {
         // Each member passes its own limits; together they are far more than the archive could hold.
         std::string block(4096, '\0');
         // Spreads the byte values over the block, in contrast to the run of zeros used for the
         // zip bomb.
         for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
         std::string photo;
         while (photo.size() < (256u << 10)) photo += block;
         std::vector<Member> members = {{"data.json", R"({"app":"heye-life","entries":[]})"}};
         // Twenty photos of 256 KiB make 5 MiB unpacked, above the 1 MiB floor set for the total
         // below. Each is one 4 KiB block repeated 64 times, and deflate can reuse a repeat that
         // close, so the zip itself can stay small.
         for (int i = 0; i < 20; ++i)
           members.push_back({"attachments/p" + std::to_string(i) + ".jpg", photo});
         writeZip(f, members);
       },
       "一共有"},
      {"CRC mismatch",
       [](auto& f, auto&) {
         writeZip(f, {{"data.json", R"({"app":"heye-life","entries":[],"pad":"MARKER"})", true}});
         std::string bytes = readFile(f);
         // MARKER must stand in the zip as plain bytes for find to hit it. With one letter changed
         // the JSON is still valid, so only the checksum gives the damage away.
         bytes[bytes.find("MARKER")] = 'N';
         writeFile(f, bytes);
       },
       "已损坏"},
  };
  testing::TempProfile profile;
  fillEveryTable();
  // Several cases bring a photo with this same id, so an import that wrote photos before refusing
  // would overwrite it.
  records::putImage("x", "before");
  const Json before = fingerprint();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = scratch / "bad.zip";
    c.make(file, scratch / "good.zip");
    // Lowers the floor of the total size limit to 1 MiB, so the case that adds up does not need
    // huge members.
    const ImportLimits small{.totalFloor = 1u << 20};
    try {
      importArchive(file, small);
      // Reached only when the import returned normally. The failure is recorded and the comparison
      // below still runs.
      ADD_FAILURE() << "imported";
    } catch (const std::exception& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
    // The same through the bridge's bytes.
    EXPECT_ANY_THROW(importArchiveBytes(readFile(file), small));
    EXPECT_EQ(fingerprint(), before);
  }
}

// A json-mode import that goes through keeps the journal as it was beside it; one with a repeated id ends
// with one row for it and the live count right; a row whose id is not a plain id is left out and never
// becomes a member name at the next export.
TEST(ImportArchive, JsonModeKeepsACopyAndOnlyPlainDistinctIds) {
  Scratch scratch;
  Json rows = Json::array();
  const Json stamps = {{"created_at", 1}, {"updated_at", 1}, {"content", "一条"}};
  for (int i = 0; i < 100; ++i)
    rows.push_back(entry("e" + std::to_string(i), "moment", i, "1970-01-01", stamps));
  Json again = stamps;
  again["content"] = "又一次";
  // The 101st row repeats e7. The later one wins, so 100 entries remain and e7 reads 又一次.
  rows.push_back(entry("e7", "moment", 7, "1970-01-01", again));
  Json attachments = Json::array({{{"id", "../../../../tmp/x"}, {"entry_id", "e1"}, {"file_name", "x.jpg"}},
                                  {{"id", "fine"}, {"entry_id", "e1"}, {"file_name", "y.jpg"}}});
  for (auto& a : attachments) a.update(stamps);
  writeZip(
      scratch / "a.zip",
      {{"data.json", Json{{"app", "heye-life"}, {"entries", rows}, {"attachments", attachments}}.dump()}});
  testing::TempProfile profile;
  insertRow("entries", entry("old", "moment", 1, "1970-01-01"));
  const auto result = importArchive(scratch / "a.zip");
  EXPECT_EQ(result.entries, 100);
  // The live count is asked for as well as the import's result, because counting the repeated id
  // twice would give 101 here.
  EXPECT_EQ(records::countEntries(), 100);
  EXPECT_THAT(result.warnings, ::testing::ElementsAre(HasSubstr("id 无效")));
  auto db = store::openDatabase();
  EXPECT_EQ(db->select("SELECT content FROM entries WHERE id = 'e7'")[0]["content"], "又一次");
  EXPECT_EQ(db->select("SELECT id FROM attachments"), Json::parse(R"([{"id":"fine"}])"));

  size_t copies = 0;
  for (const auto& file : std::filesystem::directory_iterator(profile.dir()))
    if (file.path().extension() == ".bak") {
      ++copies;
      // Opens the copy as a database of its own. Finding only "old" in it shows that it was taken
      // before the import removed that row.
      store::DatabasePort kept(file.path(), 1);
      EXPECT_EQ(kept.select("SELECT id FROM entries"), Json::parse(R"([{"id":"old"}])"));
    }
  EXPECT_EQ(copies, 1u);

  // Even a row put there by hand never names a member outside attachments/.
  records::putImage("../../../../tmp/x", "img");
  // Written straight into the database, past the import's check of ids, so here the export has to
  // keep the name out by itself.
  insertRow("attachments", {{"id", "../../../../tmp/x"}, {"entry_id", "e1"}, {"file_name", "x.jpg"}});
  exportArchive(scratch / "out.zip");
  for (const auto& [name, bytes] : readZip(scratch / "out.zip"))
    EXPECT_EQ(name.find(".."), std::string::npos) << name;
  // The mask leaves the plain permission bits, which must be 0600: an export holds the whole
  // journal, so other users of the machine may not read it.
  EXPECT_EQ(std::filesystem::status(scratch / "out.zip").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // No partly written file may stay beside the finished archive.
  for (const auto& file : std::filesystem::directory_iterator(scratch / ""))
    EXPECT_EQ(file.path().filename().string().find(".part"), std::string::npos) << file.path();
}

}  // namespace
}  // namespace heye::backup::test
