/*
 * Checks how note documents, JSON trees of typed nodes, turn into Markdown and plain text, and how
 * stored or typed text turns into such documents. The renderings are table driven: one document
 * per case, rendered both ways and compared with exact strings, so every blank line counts. The
 * other tests cover reading documents in and the same renderings reached through the command
 * table, which reports bad input as an error answer.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/api/command_table.h"
#include "core/text/note_doc.h"

namespace heye::text {
namespace {

// Several blocks must come already separated by commas. A slip in a fixture makes Json::parse
// throw, so the test fails instead of rendering some other document.
Json doc(const char* blocks) {
  return Json::parse(std::string(R"({"type":"doc","content":[)") + blocks + "]}");
}

struct Case {
  const char* name;
  Json doc;
  // Marks are applied in list order, so link then bold puts the whole link inside the asterisks,
  // and underline adds nothing. Heading levels are held between 1 and 6: 9 becomes 6, while 0, a
  // missing level and the string "2" become 1. A `checked` of "yes" leaves the task's box empty.
  const char* markdown;
  // Plain text drops marks, bullets and numbers. List items are set apart by a blank line, while a
  // nested item follows its parent's text on the next line, as 热身 follows 跑步. An image becomes
  // [图片] whatever its alt text and adds no line break, so three image blocks run straight into 图文.
  const char* plain;
};

TEST(NoteDoc, DocumentsToMarkdownAndPlainText) {
  // An ordered list counts from 1 even with a `start` of 5, and nested items are indented two
  // spaces per level. Runs of line breaks are shortened inside code blocks as well: four between
  // the two code lines come out as two. The malformed members at the end pin what is dropped, such
  // as a string in place of a content list, and what is kept, such as the numeric link target 5.
  const Case cases[] = {
      {"no document", Json(), "", ""},
      {"no content", Json::parse(R"({"type":"doc"})"), "", ""},
      {"one empty paragraph", doc(R"({"type":"paragraph"})"), "", ""},
      {"heading, nested bullet list, task list",
       doc(R"({"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"计划"}]},
              {"type":"bulletList","content":[
                {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"买菜"}]},
                  {"type":"bulletList","content":[
                    {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"西红柿"}]}]},
                    {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"鸡蛋"}]}]}]}]},
                {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"做饭"}]}]}]},
              {"type":"taskList","content":[
                {"type":"taskItem","attrs":{"checked":true},"content":[{"type":"paragraph","content":[{"type":"text","text":"写周报"}]}]},
                {"type":"taskItem","attrs":{"checked":false},"content":[{"type":"paragraph","content":[{"type":"text","text":"跑步"}]},
                  {"type":"taskList","content":[
                    {"type":"taskItem","attrs":{"checked":true},"content":[{"type":"paragraph","content":[{"type":"text","text":"热身"}]}]}]}]}]})"),
       "# 计划\n\n- 买菜\n  - 西红柿\n  - 鸡蛋\n- 做饭\n\n- [x] 写周报\n- [ ] 跑步\n  - [x] 热身",
       "计划\n买菜\n西红柿\n\n鸡蛋\n\n做饭\n\n写周报\n\n跑步\n热身"},
      {"ordered list counts from one, nested bullets indent by depth",
       doc(R"({"type":"orderedList","attrs":{"start":5},"content":[
                {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"一"}]}]},
                {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"二"}]},
                  {"type":"bulletList","content":[{"type":"listItem","content":[
                    {"type":"paragraph","content":[{"type":"text","text":"二点一"}]},
                    {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"深"}]}]}]}]}]}]},
                {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"三"}]}]}]})"),
       "1. 一\n2. 二\n  - 二点一\n    - 深\n3. 三", "一\n\n二\n二点一\n深\n\n三"},
      {"marks wrap in order, the first innermost", doc(R"({"type":"paragraph","content":[
                {"type":"text","text":"重点","marks":[{"type":"bold"},{"type":"italic"}]},
                {"type":"text","text":" 删 ","marks":[{"type":"strike"}]},
                {"type":"text","text":"x++","marks":[{"type":"code"}]},
                {"type":"text","text":" 见 "},
                {"type":"text","text":"官网","marks":[{"type":"link","attrs":{"href":"https://heye.app"}},{"type":"bold"}]},
                {"type":"text","text":"无址","marks":[{"type":"link"}]},
                {"type":"text","text":"下划","marks":[{"type":"underline"}]}]})"),
       "***重点***~~ 删 ~~`x++` 见 **[官网](https://heye.app)**[无址]()下划", "重点 删 x++ 见 官网无址下划"},
      {"text is never escaped; [[links]] pass through",
       doc(R"({"type":"paragraph","content":[{"type":"text","text":"a*b_c <i> 见 [[周报]] #读书"}]})"),
       "a*b_c <i> 见 [[周报]] #读书", "a*b_c <i> 见 [[周报]] #读书"},
      {"quote of two paragraphs and a list", doc(R"({"type":"blockquote","content":[
                {"type":"paragraph","content":[{"type":"text","text":"第一行"}]},
                {"type":"paragraph","content":[{"type":"text","text":"第二行"}]},
                {"type":"bulletList","content":[{"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"点"}]}]}]}]})"),
       "> 第一行\n> 第二行\n> - 点", "第一行\n第二行\n点"},
      {"code block keeps its lines, no language",
       doc(R"({"type":"codeBlock","attrs":{"language":"cpp"},"content":[{"type":"text","text":"int x = 1;\n\n\n\nreturn x;"}]})"),
       "```\nint x = 1;\n\nreturn x;\n```", "int x = 1;\n\nreturn x;"},
      {"horizontal rule and hard break",
       doc(R"({"type":"paragraph","content":[{"type":"text","text":"一"},{"type":"hardBreak"},{"type":"text","text":"二"}]},
              {"type":"horizontalRule"},
              {"type":"paragraph","content":[{"type":"text","text":"后"}]})"),
       "一  \n二\n\n---\n\n后", "一\n二\n后"},
      {"images: attachment path, source, nothing",
       doc(R"({"type":"image","attrs":{"src":"","alt":null,"title":null,"attId":"A"}},
              {"type":"image","attrs":{"src":"https://x.org/cat.png","alt":"猫"}},
              {"type":"image"},
              {"type":"paragraph","content":[{"type":"text","text":"图文"},{"type":"image","attrs":{"attId":"B","alt":"行内"}}]})"),
       "![图片](attachments/A.jpg)\n\n![猫](https://x.org/cat.png)\n\n![图片]()\n\n图文![行内](attachments/"
       "B.jpg)",
       "[图片][图片][图片]图文[图片]"},
      {"blank blocks dropped, long runs of line breaks shortened",
       doc(R"({"type":"paragraph","content":[{"type":"text","text":"a"}]},
              {"type":"paragraph"},
              {"type":"paragraph","content":[{"type":"text","text":" \u3000 "}]},
              {"type":"paragraph","content":[{"type":"hardBreak"},{"type":"hardBreak"}]},
              {"type":"paragraph","content":[{"type":"text","text":"b"}]})"),
       "a\n\nb", "a\n\n \u3000 \n\nb"},
      {"heading levels: missing, out of range, 3",
       doc(R"({"type":"heading","content":[{"type":"text","text":"无"}]},
              {"type":"heading","attrs":{"level":9},"content":[{"type":"text","text":"深"}]},
              {"type":"heading","attrs":{"level":0},"content":[{"type":"text","text":"零"}]},
              {"type":"heading","attrs":{"level":3},"content":[{"type":"text","text":"三"}]})"),
       "# 无\n\n###### 深\n\n# 零\n\n### 三", "无\n深\n零\n三"},
      {"unknown nodes keep their text", doc(R"({"type":"callout","attrs":{"tone":"warn"},"content":[
                {"type":"paragraph","content":[{"type":"text","text":"注意"}]},
                {"type":"paragraph","content":[{"type":"mention","attrs":{"id":"u1"},"content":[{"type":"text","text":"小王","marks":[{"type":"bold"}]}]}]}]},
              {"type":"paragraph","content":[{"type":"emoji","text":"🌾"},"裸字",42,null]},
              {"type":"table","content":[{"type":"tableRow","content":[{"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"格"}]}]}]}]})"),
       "注意**小王**\n\n🌾裸字\n\n格", "注意\n小王\n🌾裸字\n格"},
      {"malformed members are skipped, not fatal", doc(R"({"type":"paragraph","content":"not a list"},
              {"type":7,"content":[{"type":"text","text":"t","marks":"bold"}]},
              {"type":"heading","attrs":{"level":"2"},"content":[{"type":"text","text":"h","marks":[{"type":"link","attrs":{"href":5}}]}]},
              {"type":"taskList","content":[{"type":"taskItem","attrs":{"checked":"yes"},"content":[{"type":"paragraph","content":[{"type":"text","text":"任务"}]}]}]})"),
       "t\n\n# [h](5)\n\n- [ ] 任务", "th\n任务"},
  };
  for (const Case& c : cases) {
    // The two renderings can part over whitespace: a paragraph of spaces and U+3000 vanishes from
    // the Markdown but keeps its characters in the plain text. Paragraphs in an unknown node
    // differ too, joined as 注意**小王** here and put on two lines there.
    EXPECT_EQ(docToMarkdown(c.doc), c.markdown) << c.name;
    EXPECT_EQ(docToPlainText(c.doc), c.plain) << c.name;
  }
}

TEST(NoteDoc, StoredDocumentsAndTextDocuments) {
  EXPECT_EQ(parseDoc(R"({"type":"doc","content":[]})"), Json::parse(R"({"type":"doc","content":[]})"));
  // Null is the one answer for blank text, broken or cut-off JSON, JSON that is not an object, and
  // an object whose type is not the string "doc". A caller has to test for null, as the reason is
  // not given.
  for (const char* bad : {"", "  ", "not json", "{\"type\":\"doc\"", "[1]", "\"doc\"",
                          "{\"type\":\"paragraph\"}", "{\"type\":1}"})
    EXPECT_TRUE(parseDoc(bad).is_null()) << bad;

  // Empty text still yields one empty paragraph, not an empty content list.
  EXPECT_EQ(docFromText(""), Json::parse(R"({"type":"doc","content":[{"type":"paragraph"}]})"));
  // Each line becomes a paragraph, and \r\n counts as one break: the input splits into 第一行, an
  // empty line and #标签. The empty line is a paragraph without a content key, and the leading #
  // stays text instead of making a heading.
  EXPECT_EQ(docFromText("第一行\r\n\n#标签"),
            Json::parse(
                R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"第一行"}]},
                {"type":"paragraph"},{"type":"paragraph","content":[{"type":"text","text":"#标签"}]}]})"));
  // A text document reads back as the same text.
  const std::string text = "一\n\n二 [[周报]]\n三";
  // The round trip holds for this text because it has no more than two line breaks in a row; the
  // plain rendering shortens longer runs.
  EXPECT_EQ(docToPlainText(docFromText(text)), "一\n\n二 [[周报]]\n三");
}

TEST(NoteDoc, CommandsTakeTheDocumentOrItsStoredText) {
  const auto& table = api::commands();
  const std::string stored =
      R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"你好","marks":[{"type":"bold"}]}]}]})";
  // The argument may be the stored string, which is parsed first, or the document itself, and both
  // must give the same result.
  EXPECT_EQ(table.dispatch("docToMarkdown", {{"doc", stored}})["result"], "**你好**");
  EXPECT_EQ(table.dispatch("docToMarkdown", {{"doc", Json::parse(stored)}})["result"], "**你好**");
  EXPECT_EQ(table.dispatch("docToPlainText", {{"doc", Json::parse(stored)}})["result"], "你好");
  // A missing argument counts as no document and gives empty text, unlike the bad values below,
  // which are errors.
  EXPECT_EQ(table.dispatch("docToPlainText", Json::object())["result"], "");
  // Json("{broken") is a JSON string holding unparsable text, not a parse of it, so it takes the
  // stored-text route. The number and the array are of types that cannot be a document at all.
  for (const Json& bad : {Json("{broken"), Json(3), Json::array()}) {
    const Json answer = table.dispatch("docToMarkdown", {{"doc", bad}});
    EXPECT_FALSE(answer["ok"].get<bool>()) << bad.dump();
    // The message has to name the argument, so the caller can tell which one was refused.
    EXPECT_NE(answer["error"]["message"].get<std::string>().find("doc"), std::string::npos);
  }
}

}  // namespace
}  // namespace heye::text
