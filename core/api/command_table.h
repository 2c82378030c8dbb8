// The command table: the one place that maps bridge command names to core operations.
//
// A command is a name plus one JSON object of named arguments; it completes with a JSON result or an error
// object {"message", "kind"?, "friendly"?, "status"?}. The desktop bridge, `heye-cli serve` and
// `heye-cli call` all go through dispatch(), so each operation is registered exactly once.
//
// Handlers may run concurrently on several threads. A handler reads its arguments through Args, which
// turns a missing or wrongly typed argument into a clear error instead of a crash.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"

namespace heye::api {

// Receives events that long commands and background services push to the interface
// (e.g. "reminder", "progress", "ai.delta"). Must be safe to call from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(const std::string& name, const Json& payload) = 0;
};

// What a running command knows beyond its arguments.
struct CallContext {
  EventSink* events = nullptr;                   // may be null (e.g. `heye-cli call`)
  std::optional<std::string> requestId;          // set when the caller passed "requestId"
  std::shared_ptr<std::atomic<bool>> cancelled;  // set by cancelRequest for that requestId

  void emit(const std::string& name, Json payload) const;
  bool isCancelled() const { return cancelled && cancelled->load(); }
};

// Typed, checked access to a command's named arguments.
class Args {
 public:
  explicit Args(const Json& object) : object_(object) {}

  const Json& raw() const { return object_; }
  bool has(const std::string& name) const;  // present and not null

  std::string str(const std::string& name) const;  // required text
  std::optional<std::string> optStr(const std::string& name) const;
  int64_t integer(const std::string& name) const;  // required whole number
  std::optional<int64_t> optInteger(const std::string& name) const;
  double number(const std::string& name) const;
  std::optional<double> optNumber(const std::string& name) const;
  bool flag(const std::string& name, bool fallback = false) const;
  std::vector<std::string> strList(const std::string& name) const;  // missing or null gives empty
  const Json& object(const std::string& name) const;                // required JSON object
  std::string bytes(const std::string& name) const;                 // required Base64 text, decoded
  const Json& any(const std::string& name) const;                   // whatever is there (null when absent)

 private:
  const Json& object_;
};

using Handler = std::function<Json(const Args& args, const CallContext& ctx)>;

// The failure answer {"ok": false, "error": {"message", "kind"?}} that every transport sends.
Json errorAnswer(const std::string& message, const std::string& kind = {});

// A command's argument text that is refused before any command sees it; kind() is "too-large" for text
// over kMaxRequestBytes, "bad-arguments" for malformed or too deeply nested JSON.
class ArgumentsRefused : public std::invalid_argument {
 public:
  ArgumentsRefused(const std::string& message, std::string kind)
      : std::invalid_argument(message), kind_(std::move(kind)) {}
  const std::string& kind() const { return kind_; }

 private:
  std::string kind_;
};

// The text of a request over kMaxRequestBytes gets this message, whichever transport refuses it.
std::string tooLargeMessage();

// The arguments of a command given as text, read within the limits of core/common (size, nesting): blank
// text is no arguments. Throws ArgumentsRefused.
Json parseArguments(std::string_view text);

class CommandTable {
 public:
  // Registers a command; a second registration of the same name replaces the first.
  void add(const std::string& name, Handler handler);
  bool contains(const std::string& name) const;
  std::vector<std::string> names() const;

  // Runs a command and never throws: the answer is {"ok": true, "result": …} or
  // {"ok": false, "error": {"message", "kind"?, "friendly"?, "status"?}}.
  Json dispatch(const std::string& name, const Json& args, const CallContext& ctx = {}) const;

  // Same, with the arguments still as text (a malformed body becomes an error object, not an exception).
  Json dispatchText(const std::string& name, const std::string& argsText, const CallContext& ctx = {}) const;

 private:
  std::map<std::string, Handler> handlers_;
};

// The table with every core command registered (built once, on first use).
const CommandTable& commands();

}  // namespace heye::api
