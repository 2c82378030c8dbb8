// A chip opens the record the answer read: names resolve only against the turn's tool results, never to a
// private record, never to one of two records with the same title.
#include "core/ai/citations.h"

#include "core/ai/conversations.h"
#include "core/store/database.h"
#include "fixture.h"

namespace heye::ai::test {
namespace {

using CitationsTest = AiTest;

Trace listed(const Json& items) {
  return Trace{"search_entries", "{}", Json{{"items", items}}.dump()};
}

Json item(const std::string& id, const std::string& kind, const std::string& title,
          const std::string& content) {
  return Json{{"id", id}, {"kind", kind}, {"title", title}, {"content", content}};
}

TEST(CitationNames, CutAsThePanelCutsThem) {
  struct Row {
    std::string answer;
    std::vector<std::string> names;
  } const rows[] = {
      {"看《晨跑》和《读书》", {"晨跑", "读书"}},
      {"《》空的", {}},
      {"《a《b》", {"a《b"}},
      {"《" + std::string(41, 'x') + "》", {}},
      {"《" + std::string(40, 'x') + "》", {std::string(40, 'x')}},
      {"《没有收尾", {}},
  };
  for (const Row& r : rows) EXPECT_EQ(citationNames(r.answer), r.names) << r.answer;
}

TEST_F(CitationsTest, NamesResolveToTheRecordsTheToolsReturned) {
  const std::string diary =
      idOf(make({{"kind", "diary"}, {"content", "陪爸爸去医院复查，医生说恢复得很好"}}));
  const std::string secret = idOf(make({{"kind", "schedule"},
                                        {"title", "复查"},
                                        {"content", "陪爸爸去医院复查，医生说要再约"},
                                        {"is_private", 1}}));
  const std::string runA = idOf(make({{"kind", "moment"}, {"title", "晨跑"}, {"occurred_at", at(3, 1)}}));
  const std::string runB = idOf(make({{"kind", "moment"}, {"title", "晨跑"}, {"occurred_at", at(3, 2)}}));
  const std::string book = idOf(make({{"kind", "note"}, {"title", "读书笔记"}}));

  const std::vector<Trace> traces = {
      listed(Json::array({item(diary, "diary", "", "陪爸爸去医院复查，医生说恢复得很好"),
                          item(runA, "moment", "晨跑", ""), item(runB, "moment", "晨跑", "")})),
      Trace{"get_entry", "{}", item(book, "note", "读书笔记", "").dump()},
      // A record a tool once listed but that is private now never opens.
      listed(Json::array({item(secret, "schedule", "复查", "陪爸爸去医院复查，医生说要再约")})),
      Trace{"list_goals", "{}", R"({"items":[{"id":"g","title":"目标"}]})"},
      Trace{"broken", "{}", "not json"},
  };
  const Json cited = citedRecords(
      "你在《陪爸爸去医院复查，医生说》里写过；《晨跑》有两次；《读书笔记》；《复查》；《目标》；《没读过的》"
      "；《读书笔记》",
      traces);
  EXPECT_EQ(cited, Json::parse(R"([{"text":"陪爸爸去医院复查，医生说","id":")" + diary +
                               R"("},{"text":"读书笔记","id":")" + book + R"("}])"));
  EXPECT_EQ(citedRecords("《晨跑》", {}), Json::array());
}

// The records an answer cites stay with it, so its chips work after a restart.
TEST_F(CitationsTest, StoredAnswersKeepTheirCitations) {
  const std::string conversation = currentConversation();
  appendMessage(conversation, "user", "问");
  appendMessage(conversation, "assistant", "《晨跑》", Json::parse(R"([{"text":"晨跑","id":"e1"}])"));
  store::openDatabase()->run("UPDATE ai_messages SET tool_calls = '{bad' WHERE role = 'user'");
  const Json listed = listMessages(conversation);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["citations"], Json::array());
  EXPECT_EQ(listed[1]["citations"], Json::parse(R"([{"text":"晨跑","id":"e1"}])"));
}

}  // namespace
}  // namespace heye::ai::test
