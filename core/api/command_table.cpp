/*
 * Turns a command name and its JSON arguments into an answer object. Text arguments pass
 * parseArguments first; dispatch then finds the handler and gives it an Args view, whose getters
 * throw std::invalid_argument on a missing or wrongly typed value. dispatch catches that and
 * whatever else the handler throws, and builds the failure answer from it. The handler map has no
 * lock, so registration has to be finished before several threads dispatch.
 */
#include "core/api/command_table.h"

#include <cmath>
#include <exception>
#include <limits>

#include "core/common/error.h"
#include "core/common/json_parse.h"
#include "core/common/limits.h"
#include "core/crypto/crypto.h"

namespace heye::api {
namespace {

// The default branch covers the signed, unsigned and floating number types, which a caller need
// not tell apart.
std::string typeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a flag";
    case Json::value_t::string: return "a text";
    case Json::value_t::array: return "a list";
    case Json::value_t::object: return "an object";
    default: return "a number";
  }
}

[[noreturn]] void wrongType(const std::string& name, const char* expected, const Json& got) {
  throw std::invalid_argument("argument \"" + name + "\" must be " + expected + ", not " + typeName(got));
}

[[noreturn]] void missing(const std::string& name) {
  throw std::invalid_argument("missing argument \"" + name + "\"");
}

// Gives any() something to refer to when an argument is absent; being static, it outlives every
// Args.
const Json& nullJson() {
  static const Json value = nullptr;
  return value;
}

// Empty texts and status 0 mean "not given" and leave their key out, so a plain failure carries
// just the message.
Json errorObject(const std::string& message, const std::string& kind = {}, const std::string& friendly = {},
                 int status = 0) {
  Json error = {{"message", message}};
  if (!kind.empty()) error["kind"] = kind;
  if (!friendly.empty()) error["friendly"] = friendly;
  if (status) error["status"] = status;
  return {{"ok", false}, {"error", error}};
}

}  // namespace

Json errorAnswer(const std::string& message, const std::string& kind) {
  return errorObject(message, kind);
}

std::string tooLargeMessage() {
  // Shifting by 20 divides by 1048576 and rounds down, so a limit that is not a whole number of MB
  // would be shown too low.
  return "请求过大：超过了 " + std::to_string(kMaxRequestBytes >> 20) + " MB 的上限";
}

Json parseArguments(std::string_view text) {
  // The size is checked before parsing, so an oversized text costs no parse; a text of exactly the
  // limit still passes.
  if (text.size() > kMaxRequestBytes) throw ArgumentsRefused(tooLargeMessage(), "too-large");
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Json::object();
  try {
    return parseJsonText(text);
  } catch (const JsonTextError& e) {
    throw ArgumentsRefused(std::string("the arguments are ") + e.what(), "bad-arguments");
  }
}

// The payload is taken by value, so adding the id does not touch the caller's copy. A payload that
// is not an object is sent on without the id.
void CallContext::emit(const std::string& name, Json payload) const {
  if (!events) return;
  if (requestId && payload.is_object()) payload["requestId"] = *requestId;
  events->emit(name, payload);
}

// The getters ask this before object_[name], because indexing a const Json with an absent key is
// undefined behaviour. An explicit null counts as absent.
bool Args::has(const std::string& name) const {
  return object_.is_object() && object_.contains(name) && !object_[name].is_null();
}

const Json& Args::any(const std::string& name) const { return has(name) ? object_[name] : nullJson(); }

std::optional<std::string> Args::optStr(const std::string& name) const {
  if (!has(name)) return std::nullopt;
  const Json& v = object_[name];
  if (!v.is_string()) wrongType(name, "a text", v);
  return v.get<std::string>();
}

// Absent and null are refused, but an empty text is a valid value and passes.
std::string Args::str(const std::string& name) const {
  auto v = optStr(name);
  if (!v) missing(name);
  return *v;
}

// Accepts whole numbers however they are written: 5 and 5.0 both give 5, while 5.5 and the text
// "5" are refused.
std::optional<int64_t> Args::optInteger(const std::string& name) const {
  if (!has(name)) return std::nullopt;
  const Json& v = object_[name];
  // Unsigned first: is_number_integer also holds for values beyond what 64 signed bits hold.
  if (v.is_number_unsigned()) {
    // A larger value, such as 9223372036854775808, returns nothing here and falls through to
    // wrongType below.
    if (v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return static_cast<int64_t>(v.get<uint64_t>());
  } else if (v.is_number_integer()) {
    return v.get<int64_t>();
  } else if (v.is_number_float()) {
    // 2^63 itself does not fit; every double below it in magnitude that is whole does.
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2233720368547758e18)
      return static_cast<int64_t>(d);
  }
  wrongType(name, "a whole number", v);
}

int64_t Args::integer(const std::string& name) const {
  auto v = optInteger(name);
  if (!v) missing(name);
  return *v;
}

std::optional<double> Args::optNumber(const std::string& name) const {
  if (!has(name)) return std::nullopt;
  const Json& v = object_[name];
  if (!v.is_number()) wrongType(name, "a number", v);
  return v.get<double>();
}

double Args::number(const std::string& name) const {
  auto v = optNumber(name);
  if (!v) missing(name);
  return *v;
}

// Takes true and false as well as integers, where 0 is false and the rest true. A float such as
// 1.0 or a text such as "true" is refused, and null gives the fallback.
bool Args::flag(const std::string& name, bool fallback) const {
  if (!has(name)) return fallback;
  const Json& v = object_[name];
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<int64_t>() != 0;
  wrongType(name, "a flag", v);
}

std::vector<std::string> Args::strList(const std::string& name) const {
  std::vector<std::string> out;
  if (!has(name)) return out;
  const Json& v = object_[name];
  if (!v.is_array()) wrongType(name, "a list of texts", v);
  for (const Json& item : v) {
    // One item that is not a text refuses the whole list, so a handler never works on a partial
    // one.
    if (!item.is_string()) wrongType(name, "a list of texts", v);
    out.push_back(item.get<std::string>());
  }
  return out;
}

// The reference points into the caller's arguments, so it is valid only as long as they are.
const Json& Args::object(const std::string& name) const {
  if (!has(name)) missing(name);
  const Json& v = object_[name];
  if (!v.is_object()) wrongType(name, "an object", v);
  return v;
}

std::string Args::bytes(const std::string& name) const {
  auto decoded = crypto::base64Decode(str(name));
  if (!decoded) throw std::invalid_argument("argument \"" + name + "\" is not valid Base64");
  return *decoded;
}

void CommandTable::add(const std::string& name, Handler handler) { handlers_[name] = std::move(handler); }

bool CommandTable::contains(const std::string& name) const { return handlers_.count(name) != 0; }

// The names come out sorted, since std::map keeps its keys in order.
std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, handler] : handlers_) out.push_back(name);
  return out;
}

// The catch order matters: std::invalid_argument and Json::exception both derive from
// std::exception, so placed after it they would lose their "bad-arguments" kind. The last two
// branches answer without a kind.
Json CommandTable::dispatch(const std::string& name, const Json& args, const CallContext& ctx) const {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return errorObject("unknown command: " + name, "unknown-command");
  if (!args.is_object()) return errorObject("the arguments must be a JSON object", "bad-arguments");
  try {
    // Args keeps a reference to args rather than a copy, so a handler must not let it outlive this
    // call.
    return {{"ok", true}, {"result", it->second(Args(args), ctx)}};
  } catch (const Error& e) {
    return errorObject(e.what(), e.kind(), e.friendly(), e.status());
  } catch (const std::invalid_argument& e) {
    return errorObject(e.what(), "bad-arguments");
  } catch (const Json::exception& e) {
    return errorObject(std::string("bad arguments: ") + e.what(), "bad-arguments");
  } catch (const std::exception& e) {
    return errorObject(e.what());
  } catch (...) {
    return errorObject("unknown failure");
  }
}

Json CommandTable::dispatchText(const std::string& name, const std::string& argsText,
                                const CallContext& ctx) const {
  Json args;
  try {
    args = parseArguments(argsText);
  } catch (const ArgumentsRefused& e) {
    return errorObject(e.what(), e.kind());
  }
  return dispatch(name, args, ctx);
}

}  // namespace heye::api
