// The running conversation with the assistant, kept in `ai_conversations` and `ai_messages` so it
// survives restarts and syncs with the rest of the database.
//
// Only questions ("user") and final answers ("assistant") are stored; tool calls and their results are
// not. An answer keeps the records it cites ([{text, id}], citations.h) in `tool_calls` as
// {"citations": […]}, so its chips still open the right records after a restart. Database errors reach the
// caller as store::SqlError.
#pragma once

#include <cstdint>
#include <string>

#include "core/common/json.h"

namespace heye::ai {

// How many stored messages the panel shows and sends back as history.
inline constexpr int64_t kMessageWindow = 60;

// The live conversation with the greatest updated_at; when there is none, a new one titled "对话" is
// created. Two callers at a fresh profile get the same conversation.
std::string currentConversation();

// Stores a message (role "user" or "assistant", anything else is refused with std::invalid_argument) and
// touches the conversation's updated_at with the same time. Returns the stored message.
Json appendMessage(const std::string& conversationId, const std::string& role, const std::string& content,
                   const Json& citations = Json::array());

// The latest `limit` live user and assistant messages, oldest first, each {id, role, content, created_at,
// citations} (citations [] when none were kept or they are unreadable).
Json listMessages(const std::string& conversationId, int64_t limit = kMessageWindow);

// Soft-deletes every message of the conversation; the conversation row stays.
void clearMessages(const std::string& conversationId);

}  // namespace heye::ai
