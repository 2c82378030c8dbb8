// Feeds arbitrary bytes to the bridge's argument reading: parseArguments, then every typed accessor of
// Args on whatever members there are.
//
// Checks: nothing crashes or throws past the documented exceptions; a refusal is ArgumentsRefused; text the
// library's own parser reads (tried on short inputs, where its quadratic objects and deep recursion do not
// matter) is read to the same value, and text it refuses is refused; a value read prints and reads back to
// itself; no value is nested deeper than the limit.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/api/command_table.h"
#include "core/common/json_parse.h"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "bridge argument check failed: %s\n", what);
  std::abort();
}

size_t depthOf(const heye::Json& value) {
  size_t deepest = 0;
  if (value.is_structured())
    for (const auto& item : value) deepest = std::max(deepest, depthOf(item));
  return value.is_structured() ? deepest + 1 : 0;
}

// Numbers beyond a double's range read as infinity, which JSON cannot print back.
bool hasNonFinite(const heye::Json& value) {
  if (value.is_number_float()) return !std::isfinite(value.get<double>());
  if (value.is_structured())
    for (const auto& item : value)
      if (hasNonFinite(item)) return true;
  return false;
}

// Every accessor on one member; each either answers or throws std::invalid_argument.
void readMember(const heye::api::Args& args, const std::string& name) {
  const auto attempt = [](auto&& read) {
    try {
      read();
    } catch (const std::invalid_argument&) {
    }
  };
  attempt([&] { (void)args.has(name); });
  attempt([&] { (void)args.str(name); });
  attempt([&] { (void)args.optStr(name); });
  attempt([&] { (void)args.integer(name); });
  attempt([&] { (void)args.optInteger(name); });
  attempt([&] { (void)args.number(name); });
  attempt([&] { (void)args.optNumber(name); });
  attempt([&] { (void)args.flag(name); });
  attempt([&] { (void)args.strList(name); });
  attempt([&] { (void)args.object(name); });
  attempt([&] { (void)args.bytes(name); });
  attempt([&] { (void)args.any(name).dump(-1, ' ', false, heye::Json::error_handler_t::replace); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  heye::Json args;
  bool read = false;
  bool tooDeep = false;
  try {
    args = heye::api::parseArguments(text);
    read = true;
  } catch (const heye::api::ArgumentsRefused& e) {
    if (e.kind() != "bad-arguments" && e.kind() != "too-large") fail("a refusal of an unknown kind");
    tooDeep = std::string_view(e.what()).find("nested deeper") != std::string_view::npos;
  }

  if (size <= 4096 && !tooDeep && text.find_first_not_of(" \t\r\n") != std::string_view::npos) {
    const heye::Json theirs = heye::Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (theirs.is_discarded() != !read)
      fail("the library's parser and ours disagree on whether the text is JSON");
    if (read && theirs != args) fail("the library's parser and ours read different values");
  }
  if (!read) return 0;

  if (depthOf(args) > heye::kMaxJsonDepth) fail("a value nested beyond the limit");
  const std::string printed = args.dump(-1, ' ', false, heye::Json::error_handler_t::replace);
  if (printed.find("\xEF\xBF\xBD") == std::string::npos && !hasNonFinite(args) &&
      heye::parseJsonText(printed) != args)
    fail("a value does not read back to itself");

  const heye::api::Args view(args);
  if (args.is_object()) {
    size_t seen = 0;
    for (const auto& [name, value] : args.items()) {
      readMember(view, name);
      if (++seen == 64) break;
    }
  }
  for (const char* name : {"id", "key", "value", "base64", "kinds", "limit", "patch"}) readMember(view, name);
  return 0;
}
