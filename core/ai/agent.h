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

// The one-shot writer for reviews (and any other text written from the user's records in one go).
//
// askOnce makes exactly one request: the system prompt, `systemExtra` as a second "system" message (what
// to write: "请写一份月报……"), `data` as the "user" message; the settings' reasonerModel; no tools, no
// context, no history; the usual 60 s bound. It answers the whole text; `onDelta`, when given, sees each
// piece as it streams. Throws AiError like chatComplete ("no-key" before any request, "aborted" once
// `signal` is raised). It keeps no state and may run on several threads at once.
//
// `data` leaves the machine exactly as given: nothing in askOnce filters or masks it. Build it only from
// what is already fit to send — the tools' results (runTool("draft_review", …) gives statistics and
// samples without private records, masked, and without body text under the "summary" scope) or texts
// passed through maskPii from non-private records.
struct AskOptions {
  std::string systemExtra;  // the second system message
  std::string data;         // the user message, sent as it is
  std::function<void(const std::string& text)> onDelta;
  StopSignal signal;
};
std::string askOnce(const AskOptions& options);

}  // namespace heye::ai
