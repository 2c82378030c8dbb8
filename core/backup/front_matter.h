// YAML front matter of a Markdown file: the block between a first line "---" and the next "---" (or "...").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/common/json.h"

namespace heye::backup {

struct FrontMatter {
  bool present = false;          // the text opens with a front-matter block
  bool valid = false;            // …and that block is a YAML mapping (read into `fields`)
  Json fields = Json::object();  // scalars as strings, sequences as arrays, mappings as objects
  std::string body;  // the text after the block (the whole text when there is none or it is not YAML)
};

FrontMatter readFrontMatter(std::string_view text);

// A YAML value of one line for writing front matter: a JSON string is also a YAML double-quoted scalar, a
// JSON array of strings a YAML flow sequence.
std::string yamlValue(const Json& value);

}  // namespace heye::backup
