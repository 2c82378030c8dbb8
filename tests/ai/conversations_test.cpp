// The stored conversation of the AI panel.
#include <future>
#include <set>

#include "core/ai/conversations.h"
#include "core/store/database.h"
#include "fixture.h"

namespace heye::ai::test {
namespace {

using ConversationsTest = AiTest;

// Checks the stored conversation through its functions and, where those cannot show enough,
// through the table rows. currentConversation creates the row on first use and returns the same id
// afterwards; appendMessage, listMessages and clearMessages all work on that id. Order and touch
// times depend on the pinned clock, which a test moves when it needs different times.
TEST_F(ConversationsTest, OneCurrentConversationEvenForParallelFirstLoads) {
  std::vector<std::future<std::string>> calls;
  for (int i = 0; i < 8; ++i)
    calls.push_back(std::async(std::launch::async, [] { return currentConversation(); }));
  std::set<std::string> ids;
  for (auto& call : calls) ids.insert(call.get());
  // One id is not enough by itself, since a call that lost the race could have left a spare row;
  // the row count below rules that out.
  ASSERT_EQ(ids.size(), 1u);
  const Json rows = store::openDatabase()->select("SELECT title, device_id FROM ai_conversations");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["title"], "对话");
  EXPECT_EQ(currentConversation(), *ids.begin());
}

TEST_F(ConversationsTest, TheLatestSixtyMessagesOldestFirst) {
  const std::string id = currentConversation();
  for (int i = 0; i < 70; ++i) {
    // Each message gets its own second, so message i is stamped i seconds after 09:00.
    testing::setNow(at(3, 5, 9) + i * 1000);
    appendMessage(id, i % 2 ? "assistant" : "user", "消息 " + std::to_string(i));
  }
  const Json messages = listMessages(id);
  ASSERT_EQ(messages.size(), 60u);
  // Of messages 0 to 69 the latest sixty are 10 to 69. The limit picks from the newest end, yet
  // the list starts with the oldest of them.
  EXPECT_EQ(messages.front()["content"], "消息 10");
  EXPECT_EQ(messages.back()["content"], "消息 69");
  EXPECT_EQ(messages.back()["role"], "assistant");
  EXPECT_EQ(listMessages(id, 2).front()["content"], "消息 68");

  // The conversation is touched by each message, so it stays the current one.
  const Json row = store::openDatabase()->select("SELECT updated_at FROM ai_conversations WHERE id = ?",
                                                 Json::array({id}))[0];
  EXPECT_EQ(row["updated_at"], at(3, 5, 9) + 69 * 1000);
}

TEST_F(ConversationsTest, MessagesOfTheSameMillisecondKeepTheirOrder) {
  const std::string id = currentConversation();
  // The clock stands still between these two calls, so the time alone cannot decide which message
  // comes first.
  appendMessage(id, "user", "问");
  appendMessage(id, "assistant", "答");
  const Json messages = listMessages(id);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["content"], "问");
  EXPECT_EQ(messages[1]["content"], "答");
}

TEST_F(ConversationsTest, ClearingHidesTheMessagesAndKeepsTheConversation) {
  const std::string id = currentConversation();
  appendMessage(id, "user", "这周我做了什么？");
  appendMessage(id, "assistant", "你写了《周报》。");
  clearMessages(id);
  EXPECT_TRUE(listMessages(id).empty());
  EXPECT_EQ(currentConversation(), id);
  // This reads the table directly: clearing marks the two rows as deleted and leaves them in
  // place.
  const Json rows = store::openDatabase()->select("SELECT deleted_at FROM ai_messages");
  ASSERT_EQ(rows.size(), 2u);
  for (const Json& row : rows) EXPECT_FALSE(row["deleted_at"].is_null());
}

TEST_F(ConversationsTest, OnlyQuestionsAndAnswersAreStored) {
  const std::string id = currentConversation();
  for (const char* role : {"tool", "system", ""})
    EXPECT_THROW(appendMessage(id, role, "x"), std::invalid_argument);
  // A refused role must throw before anything is written.
  EXPECT_TRUE(listMessages(id).empty());
}

}  // namespace
}  // namespace heye::ai::test
