/*
 * Checks the life of a note: saving a document, reopening it, and turning one of its lines into a
 * schedule. The helpers build an editor document and wrap it as saveNote input; the tests then
 * read the answer, the tables, the tags and the backlinks to see what the save changed. One save
 * touches the entry, its links and its tags together, so failures are checked for leftovers as
 * well. The last test sends the same operations through the command table, where a refusal comes
 * back as an answer with ok false.
 */
#include "core/records/notes.h"
#include "core/api/command_table.h"
#include "core/common/error.h"
#include "core/records/books.h"
#include "core/records/links.h"
#include "core/records/tags.h"
#include "core/text/note_doc.h"
#include "fixture.h"

namespace heye::records::test {
namespace {

using NotesTest = RecordsTest;

// Builds one paragraph per string. An empty string gives a paragraph without a content key, so
// {""} is a document with a blank line, not a document without lines.
Json paragraphs(std::initializer_list<std::string> lines) {
  Json content = Json::array();
  for (const std::string& line : lines) {
    Json p = {{"type", "paragraph"}};
    if (!line.empty()) p["content"] = Json::array({{{"type", "text"}, {"text", line}}});
    content.push_back(p);
  }
  return {{"type", "doc"}, {"content", content}};
}

// A null id asks for a new note. Tests that update a note pass its id, and overwrite is_private or
// book_id on the returned object.
Json note(const Json& doc, const std::string& title = "", const Json& id = nullptr) {
  return {{"id", id}, {"title", title}, {"doc", doc}, {"is_private", false}, {"book_id", nullptr}};
}

// The statement must name its result n, since that column is read from the first row.
int64_t count(const char* sql) {
  return store::openDatabase()->select(sql)[0]["n"].get<int64_t>();
}

std::vector<std::string> tagNames(const std::string& id) {
  std::vector<std::string> out;
  for (const Json& t : listEntryTags(id)) out.push_back(t["name"]);
  return out;
}

// Every case is saved with a null id and so makes its own row. The title comes from the given
// title if it is not blank, otherwise from the first line of the text.
TEST_F(NotesTest, TitleRuleAndWhatAFirstSaveWrites) {
  struct Case {
    const char* name;
    std::string title;
    Json doc;
    const char* storedTitle;
    const char* content;
  };
  const std::string longLine =
      "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九😀尾巴";
  // The text is trimmed only at its outer ends: "  第一行  " followed by 第二行 keeps the two blanks
  // before the line break, while the title taken from that line loses them on both sides. Cutting
  // a title never shortens the content.
  const Case cases[] = {
      {"title only", "  读书笔记 ", paragraphs({""}), "读书笔记", ""},
      {"first line of the text", "", paragraphs({"  第一行  ", "第二行"}), "第一行", "第一行  \n第二行"},
      // 39 characters, then an emoji that would straddle the 40-unit cut: left out whole.
      {"first line cut to 40 units", "", paragraphs({longLine}),
       "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二三四五六七八九", longLine.c_str()},
      {"picture only", " ",
       Json::parse(R"({"type":"doc","content":[{"type":"image","attrs":{"attId":"A","src":"/media/A"}}]})"),
       "[图片]", "[图片]"},
  };
  for (const Case& c : cases) {
    const Json saved = saveNote(note(c.doc, c.title));
    ASSERT_TRUE(saved.is_object()) << c.name;
    const Json& e = saved["entry"];
    EXPECT_EQ(e["kind"], "note") << c.name;
    EXPECT_EQ(e["title"], c.storedTitle) << c.name;
    EXPECT_EQ(e["content"], c.content) << c.name;
    EXPECT_EQ(e["day_key"], "2024-03-05") << c.name;
    EXPECT_TRUE(text::parseDoc(e["content_json"].get<std::string>()).is_object()) << c.name;
    EXPECT_EQ(saved["backlinks"], Json::array()) << c.name;
  }
  // Blanks in both the title and the text: nothing is saved.
  EXPECT_TRUE(saveNote(note(paragraphs({"", "  ", ""}), " \u3000")).is_null());
  // Four cases made four rows; the blank save, with an ideographic space as its title, added none.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM entries"), 4);
}

TEST_F(NotesTest, LaterSavesUpdateTheSameRowAndKeepNoImageBytes) {
  const Json books = ensureDefaultBooks();
  const std::string book = books["note"]["id"];
  Json first = note(paragraphs({"草稿"}));
  first["book_id"] = book;
  const std::string id = saveNote(first)["entry"]["id"];

  // Moves the clock from 09:00 to 09:01, so updated_at can tell the second save from the first.
  advance(60'000);
  const Json doc = Json::parse(R"({"type":"doc","content":[
      {"type":"paragraph","content":[{"type":"text","text":"正文"}]},
      {"type":"image","attrs":{"src":"http://127.0.0.1:1/media/att-1?token=t","alt":"猫.jpg","title":null,"attId":"att-1"}},
      {"type":"image","attrs":{"src":"https://example.org/a.png","alt":"外链","title":null,"attId":null}}]})");
  // Passing the id from the first answer is what makes this an update rather than a second note.
  Json second = note(doc, "定稿", id);
  second["is_private"] = true;
  second["book_id"] = book;
  const Json e = saveNote(second)["entry"];
  EXPECT_EQ(e["id"], id);
  EXPECT_EQ(e["title"], "定稿");
  // Each image leaves one [图片] in the plain text. The paragraph ends with a line break, but the
  // two neighbouring images have none between them.
  EXPECT_EQ(e["content"], "正文\n[图片][图片]");
  EXPECT_EQ(e["is_private"], 1);
  EXPECT_EQ(e["book_id"], book);
  EXPECT_EQ(e["updated_at"], now());
  const Json stored = Json::parse(e["content_json"].get<std::string>());
  // An image with an attId loses its src, because that address carries a port and a token of the
  // running program; the attId alone identifies the picture. The linked image has a null attId, so
  // its src is the only reference to it and must stay.
  EXPECT_EQ(stored["content"][1]["attrs"]["src"], "");
  EXPECT_EQ(stored["content"][1]["attrs"]["attId"], "att-1");
  EXPECT_EQ(stored["content"][2]["attrs"]["src"], "https://example.org/a.png");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM entries"), 1);
}

// The caller picks the id before any row exists. A save under an unknown id creates the note with
// that id, and further saves under it update that row, so repeating the first save is harmless to
// the count.
TEST_F(NotesTest, FirstSavesOfANewNoteUnderItsIdMakeOneNote) {
  const std::string id = "7d3c2a9e-1f4b-4c7a-9a51-0b6f2e8d4c10";
  const Json first = saveNote(note(paragraphs({"第一句"}), "", id));
  EXPECT_EQ(first["entry"]["id"], id);
  // The same first save again (a last save sent while the page went away, say), then a later one.
  saveNote(note(paragraphs({"第一句"}), "", id));
  advance(1000);
  EXPECT_EQ(saveNote(note(paragraphs({"第一句，第二句"}), "", id))["entry"]["content"], "第一句，第二句");
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM entries"), 1);
  // The later save came 1000 ms after the first, so a row that had been made anew would show a
  // different created_at.
  EXPECT_EQ(getEntry(id)["created_at"], first["entry"]["created_at"]);
}

// Links and tags behave differently on a later save: links are matched to the text each time,
// while tags change only when the text contains some.
TEST_F(NotesTest, LinksAndTagsFollowTheText) {
  // The target must exist before the save, because a written title is resolved to an entry at that
  // moment.
  const std::string target = idOf(make({{"kind", "note"}, {"title", "周报"}}));
  const Json saved = saveNote(note(paragraphs({"见 [[周报]] #工作 #读书"}), "周会"));
  const std::string id = saved["entry"]["id"];
  ASSERT_EQ(listBacklinks(target).size(), 1u);
  EXPECT_EQ(listBacklinks(target)[0]["id"], id);
  EXPECT_EQ(tagNames(id), (std::vector<std::string>{"工作", "读书"}));

  // Another note links here; the save answers the note's own backlinks.
  saveNote(note(paragraphs({"回顾 [[周会]]"}), "月报"));
  const Json again = saveNote(note(paragraphs({"见 [[周报]]，标签删掉了"}), "周会", id));
  ASSERT_EQ(again["backlinks"].size(), 1u);
  EXPECT_EQ(again["backlinks"][0]["title"], "月报");
  // A text without tags leaves them; a text with other tags replaces them.
  EXPECT_EQ(tagNames(id), (std::vector<std::string>{"工作", "读书"}));
  // This text drops the link and names one new tag, so the backlink disappears and 跑步 takes the
  // place of both earlier tags.
  saveNote(note(paragraphs({"只剩 #跑步"}), "周会", id));
  EXPECT_EQ(tagNames(id), (std::vector<std::string>{"跑步"}));
  EXPECT_TRUE(listBacklinks(target).empty());
}

TEST_F(NotesTest, RefusedOrFailedSavesWriteNothing) {
  const std::string target = idOf(make({{"kind", "note"}, {"title", "周报"}}));
  // Wrong shapes, in order: not an object, no doc, doc given as a string, a root that is not a
  // doc, a numeric title and a numeric book_id.
  const std::vector<Json> refused = {
      Json::array(),
      {{"title", "无文档"}},
      {{"title", "x"}, {"doc", "{\"type\":\"doc\"}"}},
      {{"title", "x"}, {"doc", {{"type", "paragraph"}}}},
      {{"title", 3}, {"doc", paragraphs({"a"})}},
      {{"title", "x"}, {"doc", paragraphs({"a"})}, {"book_id", 7}},
  };
  for (const Json& input : refused) EXPECT_THROW(saveNote(input), std::invalid_argument) << input.dump();
  // A note deleted meanwhile, or a record that is not a note, is never written over.
  const std::string deleted = idOf(make({{"kind", "note"}, {"title", "已删"}}));
  softDelete(deleted);
  const std::string diary = idOf(make({{"kind", "diary"}, {"content", "日记"}}));
  for (const std::string& id : {deleted, diary}) {
    // The message is compared too, hence the catch block. Without ADD_FAILURE a save that went
    // through would pass unnoticed.
    try {
      saveNote(note(paragraphs({"改"}), "", id));
      ADD_FAILURE() << "saving over " << id << " succeeded";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "笔记不存在");
    }
  }
  EXPECT_EQ(getEntry(diary)["content"], "日记");
  // The three rows are 周报, the soft-deleted note and the diary; the count does not filter on
  // deleted_at.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM entries"), 3);

  // A failure after the row was written (here: the links) takes the whole save back.
  store::openDatabase()->exec(
      "CREATE TEMP TRIGGER refuse_links BEFORE INSERT ON entry_links BEGIN SELECT RAISE(ABORT, 'disk full'); "
      "END");
  EXPECT_THROW(saveNote(note(paragraphs({"见 [[周报]] #工作"}), "新笔记")), store::SqlError);
  // Still three: the entry row of 新笔记 was rolled back with its tags and links, not left behind
  // half saved.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM entries"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM entry_tags"), 0);
  EXPECT_TRUE(listBacklinks(target).empty());
}

TEST_F(NotesTest, OpeningShowsTheStoredDocumentOrTheTextLineByLine) {
  const std::string good = saveNote(note(Json::parse(R"({"type":"doc","content":[
      {"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"标题"}]}]})")))["entry"]["id"];
  const Json opened = loadNote(good);
  EXPECT_EQ(opened["doc"]["content"][0]["type"], "heading");
  // textDoc is the entry's plain text turned into a document, offered beside the stored one. Here
  // the heading's text becomes the same document as docFromText builds from 标题.
  EXPECT_EQ(opened["textDoc"], text::docFromText("标题"));
  EXPECT_FALSE(opened["entry"].contains("content_json"));
  EXPECT_EQ(opened["entry"]["title"], "标题");
  EXPECT_EQ(opened["backlinks"], Json::array());

  // Captured notes have no document; a damaged document counts as none.
  const std::string captured = idOf(make({{"kind", "note"}, {"title", "随记"}, {"content", "一\n\n二"}}));
  const std::string damaged = idOf(make({{"kind", "note"}, {"content", "三"}}));
  // The JSON breaks off inside the content array, so it cannot be parsed and loading has to fall
  // back to the text 三.
  updateEntry(damaged, {{"content_json", "{\"type\":\"doc\",\"content\":["}});
  EXPECT_EQ(loadNote(captured)["doc"], text::docFromText("一\n\n二"));
  // Here doc already is the text version, so no separate textDoc is sent.
  EXPECT_FALSE(loadNote(captured).contains("textDoc"));
  EXPECT_EQ(loadNote(damaged)["doc"], text::docFromText("三"));
  // Opening an unknown id answers null, whereas saving over a deleted note throws.
  EXPECT_TRUE(loadNote("missing").is_null());
}

TEST_F(NotesTest, ALineBecomesAScheduleAtTheNextHalfHour) {
  struct Case {
    int hour, minute, second;
    int64_t want;
  };
  // The result is strictly later than the given time: 10:29:59 gives 10:30, but exactly 10:30:00
  // gives 11:00. 23:45 rolls over to 00:00 on the 6th.
  const Case cases[] = {
      {10, 40, 0, at(5, 11)}, {10, 10, 59, at(5, 10, 30)}, {10, 0, 0, at(5, 10, 30)},
      {10, 30, 0, at(5, 11)}, {10, 29, 59, at(5, 10, 30)}, {23, 45, 0, at(6, 0)},
  };
  for (const Case& c : cases) {
    // The time passed in decides the slot, not the pinned clock, which stays at 09:00 throughout.
    const Json e =
        scheduleNoteLine("  给张总回电话 ", store::fromLocal(2024, 3, 5, c.hour, c.minute, c.second));
    EXPECT_EQ(e["occurred_at"], c.want) << c.hour << ":" << c.minute;
    // The day follows the slot, not the moment of asking, so the 23:45 case belongs to 2024-03-06.
    EXPECT_EQ(e["day_key"], store::dayKeyOf(c.want));
    EXPECT_EQ(e["title"], "给张总回电话");
    EXPECT_EQ(e["kind"], "schedule");
    EXPECT_EQ(e["status"], "todo");
    EXPECT_EQ(e["source"], "ai");
  }
  // 70 characters are cut to a title of 60.
  const std::string longLine(70, 'x');
  EXPECT_EQ(scheduleNoteLine(longLine, now())["title"], std::string(60, 'x'));
  // The ideographic space U+3000 counts as blank too.
  for (const char* blank : {"", "  \u3000"}) {
    try {
      scheduleNoteLine(blank, now());
      ADD_FAILURE() << "a blank line became a schedule";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "把光标放在有字的那一行");
    }
  }
}

TEST_F(NotesTest, CommandsCarryTheNamedFields) {
  const auto& table = api::commands();
  // is_private is given as the number 1 here, while the direct tests pass a boolean; both are
  // stored as 1.
  const Json saved =
      table.dispatch("saveNote", {{"title", ""}, {"doc", paragraphs({"命令行的笔记"})}, {"is_private", 1}});
  ASSERT_TRUE(saved["ok"].get<bool>()) << saved.dump();
  const std::string id = saved["result"]["entry"]["id"];
  EXPECT_EQ(saved["result"]["entry"]["is_private"], 1);
  EXPECT_EQ(table.dispatch("loadNote", {{"id", id}})["result"]["entry"]["title"], "命令行的笔记");
  EXPECT_EQ(table.dispatch("saveNote", {{"doc", paragraphs({""})}})["result"], nullptr);
  const Json refused = table.dispatch("saveNote", {{"doc", "text"}});
  EXPECT_FALSE(refused["ok"].get<bool>());
  // Even with a valid id, a doc sent as JSON text instead of an object is refused.
  EXPECT_EQ(table.dispatch("saveNote", {{"id", id}, {"doc", "{}"}})["ok"], false);
  EXPECT_EQ(
      table.dispatch("scheduleNoteLine", {{"line", "开会"}, {"now", at(5, 10, 40)}})["result"]["occurred_at"],
      at(5, 11));
}

}  // namespace
}  // namespace heye::records::test
