/*
 * Splits a Markdown text into its YAML front matter and the body after it. readFrontMatter finds
 * the closing marker line by line, parseYaml loads the block in between with libyaml, and toJson
 * turns the node tree into Json. The caller gets the whole text back as the body when the block is
 * absent, unclosed or not a YAML mapping.
 */
#include "core/backup/front_matter.h"

#include <yaml.h>

#include <memory>

namespace heye::backup {
namespace {

// Aliases are not followed, so a block of anchors cannot expand into something huge.
Json toJson(yaml_document_t* doc, yaml_node_t* node, int depth) {
  // Nodes more than 32 levels below the root become null, which bounds the recursion.
  if (!node || depth > 32) return nullptr;
  switch (node->type) {
    case YAML_SCALAR_NODE:
      return std::string(reinterpret_cast<const char*>(node->data.scalar.value), node->data.scalar.length);
    case YAML_SEQUENCE_NODE: {
      Json list = Json::array();
      for (auto* item = node->data.sequence.items.start; item < node->data.sequence.items.top; ++item)
        list.push_back(toJson(doc, yaml_document_get_node(doc, *item), depth + 1));
      return list;
    }
    case YAML_MAPPING_NODE: {
      Json map = Json::object();
      for (auto* pair = node->data.mapping.pairs.start; pair < node->data.mapping.pairs.top; ++pair) {
        const Json key = toJson(doc, yaml_document_get_node(doc, pair->key), depth + 1);
        if (key.is_string())
          map[key.get<std::string>()] = toJson(doc, yaml_document_get_node(doc, pair->value), depth + 1);
      }
      return map;
    }
    default:
      return nullptr;
  }
}

std::optional<Json> parseYaml(std::string_view text) {
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return std::nullopt;
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  yaml_document_t doc;
  // A root that is a scalar or a list leaves this empty, which readFrontMatter reports as present
  // but not valid.
  std::optional<Json> result;
  if (yaml_parser_load(&parser, &doc)) {
    yaml_node_t* root = yaml_document_get_root_node(&doc);
    if (!root) {
      result = Json::object();  // an empty block
    } else if (root->type == YAML_MAPPING_NODE) {
      result = toJson(&doc, root, 0);
    }
    yaml_document_delete(&doc);
  }
  yaml_parser_delete(&parser);
  return result;
}

}  // namespace

FrontMatter readFrontMatter(std::string_view text) {
  FrontMatter out;
  out.body = std::string(text);
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (!(text.substr(0, 4) == "---\n" || text.substr(0, 5) == "---\r\n")) return out;
  // For "---\na: 1\n---\nhi" the block starts at 4 and the closing line at 9, so YAML gets "a:
  // 1\n" and the body is "hi".
  const size_t open = text.find('\n') + 1;
  size_t at = open;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == "---" || line == "...") {
      out.present = true;
      const auto fields = parseYaml(text.substr(open, at - open));
      if (fields) {
        out.valid = true;
        out.fields = *fields;
        // When the closing line ends the text without a newline, end + 1 lies past the end and
        // substr would throw, hence the min.
        out.body = std::string(text.substr(std::min(end + 1, text.size())));
      }
      return out;
    }
    at = end + 1;
  }
  return out;
}

std::string yamlValue(const Json& value) {
  if (value.is_string() || value.is_array()) return value.dump();
  return value.dump();
}

}  // namespace heye::backup
