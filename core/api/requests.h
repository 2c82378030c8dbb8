// Long commands that the interface may stop: a request id names one running call.
//
// A caller that wants to be able to stop a command passes "requestId" among its arguments. While the
// command runs, its CallContext carries the id and a cancel flag; `cancelRequest {"requestId"}` raises
// that flag and the command stops at its next check. Both transports (the desktop bridge and
// `heye-cli serve`) go through dispatchRequest so they behave the same.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "core/api/command_table.h"

namespace heye::api {

// Marks a request as running and gives its cancel flag. A cancel that arrived before the request
// started (the two travel independently) leaves the flag already raised.
std::shared_ptr<std::atomic<bool>> beginRequest(const std::string& requestId);
// Forgets a finished request (the flag tells it apart from a later request that reused the id).
void endRequest(const std::string& requestId, const std::shared_ptr<std::atomic<bool>>& flag);
// Raises the flag of a running request; true when one was running. An unknown id is remembered for a
// while so a request that starts just after its cancel is still stopped.
bool cancelRequest(const std::string& requestId);

// Runs one command with its arguments as text. When the arguments carry a text "requestId", the call
// is registered for cancelRequest and its events carry the id. Never throws.
Json dispatchRequest(const CommandTable& table, const std::string& name, const std::string& argsText,
                     EventSink* events);
// The same with the arguments already parsed (by parseArguments or within its limits).
Json dispatchParsedRequest(const CommandTable& table, const std::string& name, const Json& args,
                           EventSink* events);

// Adds `cancelRequest {requestId}` (result: whether a running request was stopped).
void registerRequestCommands(CommandTable& t);

}  // namespace heye::api
