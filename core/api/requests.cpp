/*
 * Runs commands so that another thread can stop them. dispatchParsedRequest registers a call's id
 * with beginRequest, lets the table run it with the shared flag in its context, and removes it
 * with endRequest; cancelRequest raises the flag meanwhile. One mutex guards both the running
 * calls and the early cancels, and is not held while a command runs.
 */
#include "core/api/requests.h"

#include <deque>
#include <map>
#include <mutex>

namespace heye::api {
namespace {

// Ids cancelled before they started; bounded so a stream of stray cancels cannot grow memory.
constexpr size_t kEarlyCancelMemory = 256;
// Used both to register the command and to keep it out of the registry. If the two names differed,
// a cancel would register under the id it wants to stop and raise its own flag instead.
constexpr const char* kCancelCommand = "cancelRequest";

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> running;
  std::deque<std::string> cancelledEarly;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::shared_ptr<std::atomic<bool>> beginRequest(const std::string& requestId) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto flag = std::make_shared<std::atomic<bool>>(false);
  for (auto it = r.cancelledEarly.begin(); it != r.cancelledEarly.end(); ++it) {
    if (*it == requestId) {
      flag->store(true);
      // The remembered cancel is used up here, so it stops one request.
      r.cancelledEarly.erase(it);
      break;
    }
  }
  r.running[requestId] = flag;
  return flag;
}

void endRequest(const std::string& requestId, const std::shared_ptr<std::atomic<bool>>& flag) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.running.find(requestId);
  // If B reuses A's id while A still runs, B's flag replaces A's in the map; when A ends, the
  // flags differ and B stays cancellable.
  if (it != r.running.end() && it->second == flag) r.running.erase(it);
}

bool cancelRequest(const std::string& requestId) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.running.find(requestId);
  if (it != r.running.end()) {
    it->second->store(true);
    return true;
  }
  r.cancelledEarly.push_back(requestId);
  // The oldest id goes first: the 257th waiting cancel pushes out the first.
  if (r.cancelledEarly.size() > kEarlyCancelMemory) r.cancelledEarly.pop_front();
  return false;
}

Json dispatchRequest(const CommandTable& table, const std::string& name, const std::string& argsText,
                     EventSink* events) {
  Json args;
  try {
    args = parseArguments(argsText);
  } catch (const ArgumentsRefused& e) {
    return errorAnswer(e.what(), e.kind());
  }
  return dispatchParsedRequest(table, name, args, events);
}

Json dispatchParsedRequest(const CommandTable& table, const std::string& name, const Json& args,
                           EventSink* events) {
  CallContext ctx;
  ctx.events = events;
  // cancelRequest's own "requestId" names the call to stop, not itself.
  if (name == kCancelCommand || !args.is_object() || !args.contains("requestId") ||
      !args["requestId"].is_string()) {
    // No request id (or arguments the table will refuse with its own error object).
    return table.dispatch(name, args, ctx);
  }
  const std::string id = args["requestId"].get<std::string>();
  ctx.requestId = id;
  ctx.cancelled = beginRequest(id);
  Json answer = table.dispatch(name, args, ctx);
  // Needs no guard object, because dispatch answers failures instead of throwing.
  endRequest(id, ctx.cancelled);
  return answer;
}

void registerRequestCommands(CommandTable& t) {
  t.add(kCancelCommand,
        [](const Args& a, const CallContext&) -> Json { return cancelRequest(a.str("requestId")); });
}

}  // namespace heye::api
