/*
 * Keeps one growing JSON list, `messages`, and sends it whole with each request, since no request
 * refers back to an earlier one. runAgent fills it with the system texts, the checked history and
 * the question; each tool round then appends one assistant message and its tool results before the
 * next request. askOnce shares the prompt and message() but never enters that loop. Streaming,
 * stopping and failures are left to chatComplete, whose AiError passes through both functions
 * unchanged.
 */
#include "core/ai/agent.h"

#include <stdexcept>

#include "core/ai/context.h"
#include "core/ai/tools.h"
#include "core/text/text.h"

namespace heye::ai {
namespace {

// Counts requests that offer tools, not tool calls: one round may run several tools, and a
// question costs at most four requests, three with tools and one without.
constexpr int kToolRounds = 3;
constexpr const char* kNoConclusion = "这次没能得出结论，换个问法试试？";
constexpr const char* kContextHeading = "当前上下文（JSON，只含非私密数据）：";

Json message(const char* role, const std::string& content) {
  return Json{{"role", role}, {"content", content}};
}

// Rebuilds the item from its two checked members, so extra members are dropped. Refusing "system"
// and "tool" means only runAgent itself places such messages in the list.
Json historyMessage(const Json& item) {
  if (!item.is_object()) throw std::invalid_argument("a history item must be an object {role, content}");
  const auto role = item.find("role");
  const auto content = item.find("content");
  if (role == item.end() || !role->is_string() || (*role != "user" && *role != "assistant"))
    throw std::invalid_argument("a history item's role must be \"user\" or \"assistant\"");
  if (content == item.end() || !content->is_string())
    throw std::invalid_argument("a history item's content must be a text");
  return Json{{"role", *role}, {"content", *content}};
}

}  // namespace

const std::string& systemPrompt() {
  static const std::string prompt =
      "你是「禾页」里的助手，帮用户回顾和理解自己记录的生活。\n"
      "\n"
      "规则（不许违反）：\n"
      "1. 只用工具取回的真实数据回答。查不到就说「这部分你没有记录」，绝对不要编数字、编日期、编事件。\n"
      "2. 涉及数量、天数、完成率的问题，必须先调用工具（summarize_period / query_goals / get_day "
      "等）拿准确数字。\n"
      "3. 不替用户评价感受，不说「你今天一定很开心」这类话；可以陈述事实与趋势。\n"
      "4. 不代笔写日记。用户要求写日记时，改成提一到两个能帮他想起细节的问题。\n"
      "5. 引用某条记录时，在句末用 「《标题》」 的形式标注，方便界面渲染成卡片。\n"
      "6. 私密记录读不到，也不要猜测它的内容。\n"
      "7. 回答用中文，简洁，不要客套话开头。";
  return prompt;
}

Json traceToJson(const Trace& trace) {
  return Json{{"name", trace.name}, {"args", trace.args}, {"result", trace.result}};
}

AgentAnswer runAgent(const AgentOptions& options) {
  Json messages = Json::array();
  messages.push_back(message("system", systemPrompt()));
  messages.push_back(message("system", std::string(kContextHeading) + "\n" + buildContext()));
  if (!options.history.is_null()) {
    if (!options.history.is_array()) throw std::invalid_argument("history must be a list of messages");
    for (const Json& item : options.history) messages.push_back(historyMessage(item));
  }
  messages.push_back(message("user", options.userText));

  ChatOptions chat;
  chat.onDelta = options.onDelta;
  chat.signal = options.signal;
  AgentAnswer answer;
  std::string text;
  bool answered = false;
  for (int round = 1; round <= kToolRounds && !answered; ++round) {
    chat.messages = messages;
    chat.tools = toolTable();
    const ChatResult reply = chatComplete(chat);
    if (reply.toolCalls.empty()) {
      text = reply.content;
      answered = true;
      break;
    }
    // The model's calls are echoed with their ids because each tool result below refers to one by
    // tool_call_id. Empty arguments are echoed as "{}", while runTool and the trace get the empty
    // text as it came.
    Json calls = Json::array();
    for (const ToolCall& call : reply.toolCalls)
      calls.push_back(
          Json{{"id", call.id},
               {"type", "function"},
               {"function",
                {{"name", call.name}, {"arguments", call.arguments.empty() ? "{}" : call.arguments}}}});
    Json assistant = Json::object();
    assistant["role"] = "assistant";
    assistant["content"] = reply.content.empty() ? Json(nullptr) : Json(reply.content);
    assistant["tool_calls"] = std::move(calls);
    messages.push_back(std::move(assistant));
    for (const ToolCall& call : reply.toolCalls) {
      Trace trace{call.name, call.arguments, runTool(call.name, call.arguments)};
      if (options.onTool) options.onTool(trace);
      // The result is copied here before the trace is moved into the answer; swapping the two
      // lines would send an empty or unspecified text.
      messages.push_back(Json{{"role", "tool"}, {"tool_call_id", call.id}, {"content", trace.result}});
      answer.traces.push_back(std::move(trace));
    }
  }
  if (!answered) {
    // Three rounds of tools are enough: the model now has to answer from what it has.
    chat.messages = messages;
    // With an empty list requestBody leaves "tools" out.
    chat.tools = Json::array();
    text = chatComplete(chat).content;
  }
  // Trimming serves only the test: an answer with text keeps its outer whitespace. The fallback
  // sentence is not sent through onDelta, so a streaming caller finds it only in `content`.
  answer.content = text::trim(text).empty() ? kNoConclusion : text;
  return answer;
}

std::string askOnce(const AskOptions& options) {
  ChatOptions chat;
  chat.messages = Json::array({message("system", systemPrompt()), message("system", options.systemExtra),
                               message("user", options.data)});
  chat.useReasoner = true;
  chat.onDelta = options.onDelta;
  chat.signal = options.signal;
  return chatComplete(chat).content;
}

}  // namespace heye::ai
