/*
 * Binds command names to the assistant's functions. A handler unpacks its JSON arguments, calls
 * into the settings, agent, tool, conversation or insight code, and turns the result back into
 * JSON; the storing and the model requests happen in those modules. Calls to the model also take
 * the call context, which supplies the cancel signal and, when the caller can be reached, the
 * stream of events. Exceptions are not caught here, so a refused argument or a failing module ends
 * the command with that exception.
 */
#include "core/ai/commands.h"

#include <stdexcept>

#include "core/ai/agent.h"
#include "core/ai/citations.h"
#include "core/ai/client.h"
#include "core/ai/context.h"
#include "core/ai/conversations.h"
#include "core/ai/insights.h"
#include "core/ai/pii.h"
#include "core/ai/settings.h"
#include "core/ai/tools.h"
#include "core/text/text.h"

namespace heye::ai {
namespace {

// A settings field of an update: absent keeps the stored value, null clears it, text sets it.
std::optional<std::optional<std::string>> textChange(const api::Args& a, const char* name) {
  // The raw object is searched directly because an absent key and a null key mean different things
  // here, and the result keeps them apart: an empty outer optional means no change, an outer
  // optional holding an empty inner one means clear.
  auto it = a.raw().find(name);
  if (it == a.raw().end()) return std::nullopt;
  if (it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) throw std::invalid_argument(std::string("argument \"") + name + "\" must be text");
  return std::optional<std::string>(it->get<std::string>());
}

// Follows the three states of textChange. An object whose "mode" is missing or not text is not
// refused: {"mode": 5} becomes a ReadScope with an empty mode and goes on to saveAiSettings like
// that.
std::optional<std::optional<ReadScope>> scopeChange(const api::Args& a) {
  auto it = a.raw().find("scope");
  if (it == a.raw().end()) return std::nullopt;
  if (it->is_null()) return std::optional<ReadScope>();
  if (!it->is_object()) throw std::invalid_argument("argument \"scope\" must be an object {\"mode\"}");
  auto mode = it->find("mode");
  return std::optional<ReadScope>(
      ReadScope{mode != it->end() && mode->is_string() ? mode->get<std::string>() : ""});
}

// Streams answer text to the caller as "ai.delta" {requestId, text}.
std::function<void(const std::string&)> deltaEvents(const api::CallContext& ctx) {
  // Without an event sink or a request id there is nobody to address, so the callback stays empty
  // and the answer comes only as the command's result.
  if (!ctx.events || !ctx.requestId) return {};
  // The context is captured by reference, so the callback must not be kept beyond the command call
  // that made it.
  return [&ctx](const std::string& text) { ctx.emit("ai.delta", Json{{"text", text}}); };
}

}  // namespace

// The handlers capture nothing, so the table can be used long after this function has returned.
// Only callbacks created inside a running call hold a reference to its context.
void registerCommands(api::CommandTable& t) {
  // The plain key leaves the core only on explicit request; screens get `hasKey`.
  t.add("loadAiSettings", [](const api::Args& a, const api::CallContext&) -> Json {
    return settingsToJson(loadAiSettings(), a.flag("includeKey"));
  });
  t.add("saveAiSettings", [](const api::Args& a, const api::CallContext&) -> Json {
    AiSettingsUpdate update;
    // The text fields and the scope go through the helpers so that a caller can send just the
    // fields it changes; one left out of the arguments stays unset in the update.
    update.apiKey = textChange(a, "apiKey");
    update.baseUrl = textChange(a, "baseUrl");
    update.model = textChange(a, "model");
    update.reasonerModel = textChange(a, "reasonerModel");
    update.scope = scopeChange(a);
    // This flag has only two outcomes: null leaves it out of the update, anything else is read as
    // a flag. Unlike the text fields it cannot be cleared with null.
    if (!a.any("localOnly").is_null()) update.localOnly = a.flag("localOnly");
    // The reply is built from what saveAiSettings returns, not from the arguments, and it holds
    // the key only when this call asks for it.
    return settingsToJson(saveAiSettings(update), a.flag("includeKey"));
  });
  t.add("hasApiKey", [](const api::Args&, const api::CallContext&) -> Json { return hasApiKey(); });
  t.add("normalizeModelId", [](const api::Args& a, const api::CallContext&) -> Json {
    return normalizeModelId(a.str("id"), a.optStr("fallback").value_or(kDefaultModel));
  });
  t.add("isKnownModel",
        [](const api::Args& a, const api::CallContext&) -> Json { return isKnownModel(a.str("id")); });
  t.add("listAiModels", [](const api::Args&, const api::CallContext&) -> Json {
    Json out = Json::array();
    for (const auto& m : modelTable())
      out.push_back({{"id", m.id}, {"label", m.label}, {"description", m.description}});
    return out;
  });
  t.add("listReadScopes", [](const api::Args&, const api::CallContext&) -> Json {
    Json out = Json::array();
    for (const auto& s : scopeTable())
      out.push_back({{"mode", s.mode}, {"label", s.label}, {"description", s.description}});
    return out;
  });
  // The assistant. A call that carries "requestId" streams "ai.delta" and "ai.tool" events and stops on
  // cancelRequest with the error kind "aborted".
  t.add("runAgent", [](const api::Args& a, const api::CallContext& ctx) -> Json {
    AgentOptions options;
    options.history = a.any("history");
    options.userText = a.str("userText");
    options.onDelta = deltaEvents(ctx);
    // Same condition as in deltaEvents, so text and tool events are either both streamed or both
    // left out.
    if (ctx.events && ctx.requestId)
      options.onTool = [&ctx](const Trace& trace) {
        ctx.emit("ai.tool", Json{{"trace", traceToJson(trace)}});
      };
    options.signal = ctx.cancelled;
    // The callbacks in options refer to ctx, which lives for this call; the answer is complete
    // once this returns.
    const AgentAnswer answer = runAgent(options);
    Json traces = Json::array();
    for (const Trace& trace : answer.traces) traces.push_back(traceToJson(trace));
    // The citations are worked out from the final text together with the original traces, not from
    // their JSON copies, so moving the JSON array into the result does not disturb them.
    return Json{{"content", answer.content},
                {"traces", std::move(traces)},
                {"citations", citedRecords(answer.content, answer.traces)}};
  });
  t.add("askOnce", [](const api::Args& a, const api::CallContext& ctx) -> Json {
    AskOptions options;
    // Missing extra instructions become empty text. Only onDelta is set for this command, so it
    // emits no "ai.tool" events.
    options.systemExtra = a.optStr("systemExtra").value_or("");
    options.data = a.str("data");
    options.onDelta = deltaEvents(ctx);
    options.signal = ctx.cancelled;
    return askOnce(options);
  });
  // With "baseUrl", "model", "apiKey" or "localOnly" the test tries those values over the stored ones
  // (a blank or absent key keeps the stored key), so what the sheet shows is what is tested.
  t.add("testConnection", [](const api::Args& a, const api::CallContext& ctx) -> Json {
    // Stays empty when all four arguments are null, and testConnection then gets no settings to
    // try.
    std::optional<AiSettings> shown;
    if (!a.any("baseUrl").is_null() || !a.any("model").is_null() || !a.any("apiKey").is_null() ||
        !a.any("localOnly").is_null()) {
      // Starting from the stored settings fills in whatever the caller left out. This copy is
      // changed in memory only and never saved, so a failed test leaves the stored settings as
      // they were.
      AiSettings s = loadAiSettings();
      if (auto url = a.optStr("baseUrl"); url && !text::trim(*url).empty()) s.baseUrl = text::trim(*url);
      // A typed model goes through normalizeModelId with the default as fallback, whereas the base
      // URL and the key are only trimmed. A model of blanks alone keeps the stored one.
      if (auto model = a.optStr("model"); model && !text::trim(*model).empty())
        s.model = normalizeModelId(*model, kDefaultModel);
      if (auto key = a.optStr("apiKey"); key && !text::trim(*key).empty()) s.apiKey = text::trim(*key);
      // The flag has no blank form, so an explicit false does override a stored true.
      if (!a.any("localOnly").is_null()) s.localOnly = a.flag("localOnly");
      shown = std::move(s);
    }
    const ConnectionCheck check = testConnection(ctx.cancelled, std::move(shown));
    return Json{{"ok", check.ok}, {"message", check.message}};
  });
  t.add("maskPii", [](const api::Args& a, const api::CallContext&) -> Json {
    return maskPii(a.optStr("text").value_or(""));
  });
  t.add("buildContext", [](const api::Args&, const api::CallContext&) -> Json { return buildContext(); });
  // The tool's JSON text, exactly as the model would read it. "arguments" is the model's text; an object
  // is taken as the JSON it would have sent.
  t.add("runTool", [](const api::Args& a, const api::CallContext&) -> Json {
    const Json& arguments = a.any("arguments");
    // runTool takes its arguments as text, so an object is serialised first: {"a": 1} reaches it
    // as the text {"a":1}. Missing arguments reach it as empty text, not as an empty object.
    if (arguments.is_object()) return runTool(a.str("name"), arguments.dump());
    return runTool(a.str("name"), a.optStr("arguments").value_or(""));
  });
  t.add("listAiTools", [](const api::Args&, const api::CallContext&) -> Json { return toolTable(); });
  // The running conversation and the daily insight of the AI panel.
  t.add("currentConversation",
        [](const api::Args&, const api::CallContext&) -> Json { return currentConversation(); });
  t.add("appendMessage", [](const api::Args& a, const api::CallContext&) -> Json {
    // Anything but an array, null included, is stored as no citations instead of failing the
    // message.
    const Json& citations = a.any("citations");
    return appendMessage(a.str("conversationId"), a.str("role"), a.optStr("content").value_or(""),
                         citations.is_array() ? citations : Json::array());
  });
  t.add("listMessages", [](const api::Args& a, const api::CallContext&) -> Json {
    // Without "limit" the caller gets the latest kMessageWindow messages; a negative limit is
    // turned into 0 by listMessages.
    return listMessages(a.str("conversationId"), a.optInteger("limit").value_or(kMessageWindow));
  });
  t.add("clearMessages", [](const api::Args& a, const api::CallContext&) -> Json {
    // There is nothing to return, so the command answers null; the same holds for dismissInsight
    // below.
    clearMessages(a.str("conversationId"));
    return nullptr;
  });
  t.add("computeInsights", [](const api::Args&, const api::CallContext&) -> Json {
    Json out = Json::array();
    // The order of computeInsights is kept, so the first element is the heaviest candidate.
    // Nothing is stored by this command, unlike todayInsight.
    for (const InsightCandidate& candidate : computeInsights()) out.push_back(candidateToJson(candidate));
    return out;
  });
  t.add("todayInsight", [](const api::Args&, const api::CallContext&) -> Json { return todayInsight(); });
  t.add("latestTodayInsight",
        [](const api::Args&, const api::CallContext&) -> Json { return latestTodayInsight(); });
  t.add("dismissInsight", [](const api::Args& a, const api::CallContext&) -> Json {
    dismissInsight(a.str("id"));
    return nullptr;
  });
  t.add("sealSecret",
        [](const api::Args& a, const api::CallContext&) -> Json { return sealSecret(a.str("text")); });
  t.add("unsealSecret",
        [](const api::Args& a, const api::CallContext&) -> Json { return unsealSecret(a.str("text")); });
}

}  // namespace heye::ai
