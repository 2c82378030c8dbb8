// The assistant: answers a question from the user's own records through the tools (tools.h), and writes
// one-shot texts (askOnce) for reviews.
//
// runAgent sends the system prompt, the context (context.h), the caller's history and the question with
// the tool table; runs the tools the model calls, strictly one after another in the model's order, and
// feeds their results back; after three tool rounds it asks once more without tools so the model must
// answer. It keeps no state between questions. A stop signal passes to every request: a tool already
// running completes, and the next request ends at once with AiError kind "aborted".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/ai/client.h"
#include "core/common/json.h"

namespace heye::ai {

// The system prompt of every agent request and of askOnce.
const std::string& systemPrompt();

// One executed tool call as the AI panel shows it.
struct Trace {
  std::string name;
  std::string args;    // the arguments text exactly as the model sent it
  std::string result;  // the tool's JSON text
};
Json traceToJson(const Trace& trace);  // {name, args, result}

struct AgentOptions {
  Json history = Json::array();  // earlier turns, each {role: "user" | "assistant", content}
  std::string userText;
  std::function<void(const std::string& text)> onDelta;  // answer text as it streams, tool rounds included
  std::function<void(const Trace& trace)> onTool;        // each trace as soon as its tool has run
  StopSignal signal;
};

struct AgentAnswer {
  std::string content;  // the final round's answer ("这次没能得出结论，换个问法试试？" when it was empty)
  std::vector<Trace> traces;
};

// Throws AiError from any round (entries created by tools of earlier rounds stay); a database failure
// while building the context fails before anything is sent. A history item that is not {role, content}
// with role "user" or "assistant" is refused with std::invalid_argument.
AgentAnswer runAgent(const AgentOptions& options);

struct AskOptions {
  std::string systemExtra;  // the second system message
  std::string data;         // the user message
  std::function<void(const std::string& text)> onDelta;
  StopSignal signal;
};
// One request with the long-text model and no tools; answers its text. Throws AiError.
std::string askOnce(const AskOptions& options);

}  // namespace heye::ai
