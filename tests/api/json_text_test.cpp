// Reading JSON from outside: the values the library's own parser reads, order kept, nesting bounded.
#include <gtest/gtest.h>

#include <string>

#include "core/common/json_parse.h"

namespace heye {
namespace {

TEST(JsonText, ReadsWhatTheLibraryReadsWithinTheLimits) {
  const std::string deepest = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  // Forty members over twenty keys, past the size where repeats are looked for by sorting.
  std::string repeats = "{", merged = "{";
  for (int i = 0; i < 40; ++i) repeats += "\"k" + std::to_string(i % 20) + "\":" + std::to_string(i) + ",";
  for (int i = 0; i < 20; ++i) merged += "\"k" + std::to_string(i) + "\":" + std::to_string(i + 20) + ",";
  repeats += "\"end\":0}";
  merged += "\"end\":0}";

  struct Case {
    const char* label;
    std::string text;
    std::string printed;  // empty: refused
  };
  const Case cases[] = {
      {"members keep their order", R"({"z":1,"a":{"y":[true,null],"b":"文"}})",
       R"({"z":1,"a":{"y":[true,null],"b":"文"}})"},
      {"a repeated key keeps its place and takes the last value", R"({"a":1,"b":2,"a":3,"c":4,"a":5})",
       R"({"a":5,"b":2,"c":4})"},
      {"repeats among many members", repeats, merged},
      {"numbers of every kind", "[18446744073709551615,-9223372036854775808,0.5,-0]",
       "[18446744073709551615,-9223372036854775808,0.5,0]"},
      {"nesting at the limit", deepest, deepest},
      {"nesting one beyond", "[" + deepest + "]", ""},
      {"trailing text", "{} x", ""},
      {"empty text", "", ""},
      {"cut short", R"({"a":[1,2)", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.printed.empty()) {
      EXPECT_THROW(parseJsonText(c.text), JsonTextError);
      continue;
    }
    const Json ours = parseJsonText(c.text);
    EXPECT_EQ(ours.dump(), c.printed);
    EXPECT_EQ(ours, Json::parse(c.text));
  }
}

}  // namespace
}  // namespace heye
