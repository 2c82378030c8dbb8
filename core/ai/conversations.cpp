/*
 * Keeps the chat in two tables, one row per conversation and one per message. A caller first gets
 * an id from currentConversation and passes it to the other functions. Appending a message also
 * moves its conversation to the front of the order by which currentConversation chooses. Clearing
 * only marks messages as deleted, and reading skips the marked ones.
 */
#include "core/ai/conversations.h"

#include <stdexcept>

#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/ids.h"
#include "core/store/meta.h"

namespace heye::ai {

std::string currentConversation() {
  const std::string device = store::getDeviceId();
  auto db = store::openDatabase();
  std::string id;
  // The look-up and the insert are one step, so two first loads never make two conversations.
  db->transaction([&] {
    // The rowid settles equal update times in favour of the row inserted later, so the choice does
    // not vary between calls.
    Json rows = db->select(
        "SELECT id FROM ai_conversations WHERE deleted_at IS NULL ORDER BY updated_at DESC, rowid DESC LIMIT "
        "1");
    if (!rows.empty()) {
      id = rows[0]["id"].get<std::string>();
      // Leaves only the lambda: the transaction ends without a write and the found id is returned
      // below.
      return;
    }
    const int64_t now = store::nowMs();
    id = store::newId();
    db->run(
        "INSERT INTO ai_conversations (id, title, created_at, updated_at, deleted_at, device_id) "
        "VALUES (?, '对话', ?, ?, NULL, ?)",
        Json::array({id, now, now, device}));
  });
  return id;
}

Json appendMessage(const std::string& conversationId, const std::string& role, const std::string& content,
                   const Json& citations) {
  // Checked before the database is touched. These are the same two roles that listMessages reads,
  // so a new role has to be added in both places.
  if (role != "user" && role != "assistant")
    throw std::invalid_argument("role must be \"user\" or \"assistant\"");
  const std::string device = store::getDeviceId();
  auto db = store::openDatabase();
  // One time serves the message and its conversation, so the two never differ by a millisecond.
  const int64_t now = store::nowMs();
  const std::string id = store::newId();
  db->transaction([&] {
    // Citations are wrapped in an object and stored as JSON text; an empty list is stored as NULL,
    // which listMessages turns back into an empty list.
    db->run(
        "INSERT INTO ai_messages (id, conversation_id, role, content, tool_calls, created_at, updated_at, "
        "deleted_at, device_id) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, ?)",
        Json::array({id, conversationId, role, content,
                     citations.empty() ? Json(nullptr) : Json(Json{{"citations", citations}}.dump()), now,
                     now, device}));
    // In the same transaction as the insert, so a message is never stored without its conversation
    // being touched.
    db->run("UPDATE ai_conversations SET updated_at = ? WHERE id = ?", Json::array({now, conversationId}));
  });
  return Json{
      {"id", id}, {"role", role}, {"content", content}, {"created_at", now}, {"citations", citations}};
}

// The inner query takes the newest rows and the outer one turns them round. With five messages and
// a limit of 2 it picks the fifth and fourth, and returns the fourth, then the fifth.
Json listMessages(const std::string& conversationId, int64_t limit) {
  // SQLite reads a negative LIMIT as no limit at all, so without this line -1 would return the
  // whole conversation.
  if (limit < 0) limit = 0;
  auto db = store::openDatabase();
  // Messages stored within one millisecond keep their insertion order through rowid.
  Json rows = db->select(
      "SELECT id, role, content, created_at, tool_calls FROM ("
      "  SELECT id, role, content, created_at, tool_calls, rowid AS r FROM ai_messages"
      "  WHERE conversation_id = ? AND deleted_at IS NULL AND role IN ('user', 'assistant')"
      "  ORDER BY created_at DESC, rowid DESC LIMIT ?"
      ") ORDER BY created_at ASC, r ASC",
      Json::array({conversationId, limit}));
  for (Json& row : rows) {
    // Parsing runs without exceptions: broken text gives a discarded value that is not an object,
    // so that row gets an empty list and the others are unaffected.
    Json kept = row["tool_calls"].is_string()
                    ? Json::parse(row["tool_calls"].get<std::string>(), nullptr, false)
                    : Json();
    row.erase("tool_calls");
    row["citations"] = kept.is_object() && kept.contains("citations") && kept["citations"].is_array()
                           ? kept["citations"]
                           : Json::array();
  }
  return rows;
}

void clearMessages(const std::string& conversationId) {
  // Rows already deleted are left out of the update, so they keep the time of their first
  // deletion.
  const int64_t now = store::nowMs();
  store::openDatabase()->run(
      "UPDATE ai_messages SET deleted_at = ?, updated_at = ? WHERE conversation_id = ? AND deleted_at IS "
      "NULL",
      Json::array({now, now, conversationId}));
}

}  // namespace heye::ai
