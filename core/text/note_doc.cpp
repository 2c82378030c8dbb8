/*
 * Turns a JSON document tree into Markdown or plain text, and builds such a tree from stored JSON
 * or from plain lines. Small readers sit at the bottom: they take a node of any shape and answer
 * with null, an empty string or an empty array when something is absent or of the wrong type, so
 * the converters above them need no checks of their own. Markdown goes through a block level that
 * falls back to an inline level; plain text is one recursive walk. Both results pass through tidy
 * at the end.
 */
#include "core/text/note_doc.h"

#include <algorithm>
#include <vector>

#include "core/text/text.h"

namespace heye::text {
namespace {

// Shared answer for "absent". The readers return references, so it has to outlive each call.
const Json kNull;

// The result refers into the node itself, so the node must outlive it; do not pass a temporary and
// keep the reference.
const Json& member(const Json& node, const char* name) {
  if (!node.is_object()) return kNull;
  auto it = node.find(name);
  return it == node.end() ? kNull : *it;
}

std::string typeOf(const Json& node) {
  const Json& t = member(node, "type");
  return t.is_string() ? t.get<std::string>() : std::string();
}

// Needs no test for a missing attrs object: the inner call then gives null, and member of null is
// null again.
const Json& attr(const Json& node, const char* name) {
  return member(member(node, "attrs"), name);
}

// An attribute as text; numbers are written out, anything else counts as absent.
std::string attrText(const Json& node, const char* name) {
  const Json& v = attr(node, name);
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  return {};
}

const Json& children(const Json& node) {
  static const Json kEmpty = Json::array();
  const Json& c = member(node, "content");
  return c.is_array() ? c : kEmpty;
}

std::string textOf(const Json& node) {
  if (node.is_string()) return node.get<std::string>();
  const Json& t = member(node, "text");
  return t.is_string() ? t.get<std::string>() : std::string();
}

// Every run of three or more line breaks becomes two, then the ends are trimmed.
std::string tidy(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  size_t breaks = 0;
  for (char c : s) {
    if (c == '\n') {
      // Only adjacent breaks count, so "a\n\n\n\nb" becomes "a\n\nb", while a space between two
      // breaks restarts the count. Code blocks are not exempt.
      if (++breaks > 2) continue;
    } else {
      breaks = 0;
    }
    out.push_back(c);
  }
  return trim(out);
}

std::string joinLines(const std::vector<std::string>& parts, const char* separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::string trimStart(const std::string& s) {
  size_t pos = 0;
  while (pos < s.size()) {
    size_t next = pos;
    // Decoding into a copy of the position leaves pos at the start of the first character that is
    // not white space.
    if (!isSpace(decodeUtf8(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

// ---- Markdown ----

std::string markdownImage(const Json& node) {
  std::string alt = attrText(node, "alt");
  if (alt.empty()) alt = "图片";
  const std::string attId = attrText(node, "attId");
  // An attId takes precedence over src. It may be a number, since attrText writes integers out: 7
  // gives attachments/7.jpg.
  const std::string path = attId.empty() ? attrText(node, "src") : "attachments/" + attId + ".jpg";
  return "![" + alt + "](" + path + ")";
}

std::string wrapMark(const std::string& text, const Json& mark) {
  const std::string type = typeOf(mark);
  if (type == "bold") return "**" + text + "**";
  if (type == "italic") return "*" + text + "*";
  if (type == "strike") return "~~" + text + "~~";
  if (type == "code") return "`" + text + "`";
  if (type == "link") return "[" + text + "](" + attrText(mark, "href") + ")";
  // An unknown mark leaves the text as it is, so no words are lost.
  return text;
}

std::string markdownInline(const Json& node);

std::string markdownInlineChildren(const Json& node) {
  std::string out;
  for (const Json& child : children(node)) out += markdownInline(child);
  return out;
}

std::string markdownInline(const Json& node) {
  const std::string type = typeOf(node);
  if (node.is_string() || type == "text") {
    std::string out = textOf(node);
    const Json& marks = member(node, "marks");
    // Each mark wraps the result of the one before: bold then link on "x" gives "**x**", then
    // "[**x**](href)".
    if (marks.is_array())
      for (const Json& mark : marks) out = wrapMark(out, mark);
    return out;
  }
  // Two spaces before the line break are what makes it a hard break in Markdown.
  if (type == "hardBreak") return "  \n";
  if (type == "image") return markdownImage(node);
  return textOf(node) + markdownInlineChildren(node);
}

std::string markdownBlock(const Json& node, size_t depth);

std::string markdownList(const Json& node, size_t depth, const std::string& type) {
  const std::string indent(depth * 2, ' ');
  std::vector<std::string> items;
  size_t number = 0;
  for (const Json& item : children(node)) {
    std::string marker = "- ";
    if (type == "orderedList") {
      marker = std::to_string(++number) + ". ";
    } else if (type == "taskList") {
      // Only a JSON true ticks the box; an absent value or the string "true" leaves it open.
      marker = attr(item, "checked") == true ? "- [x] " : "- [ ] ";
    }
    // The item is converted one level deeper, so a list nested in it indents itself: "a" holding a
    // list with "b" gives "- a" and then "  - b". When the nested list comes first in the item,
    // its own indent would land after this marker, which is why the start is trimmed.
    items.push_back(indent + marker + trimStart(markdownBlock(item, depth + 1)));
  }
  return joinLines(items, "\n");
}

std::string markdownBlock(const Json& node, size_t depth) {
  const std::string type = typeOf(node);
  if (type == "paragraph") return markdownInlineChildren(node);
  if (type == "heading") {
    const Json& level = attr(node, "level");
    // Levels outside 1 to 6 are pulled to the nearest end, so 0 gives one "#" and 9 gives six; a
    // level that is not a number counts as 1.
    const int64_t n = level.is_number() ? std::clamp<int64_t>(level.get<int64_t>(), 1, 6) : 1;
    return std::string(static_cast<size_t>(n), '#') + " " + markdownInlineChildren(node);
  }
  if (type == "bulletList" || type == "orderedList" || type == "taskList")
    return markdownList(node, depth, type);
  if (type == "listItem" || type == "taskItem") {
    std::vector<std::string> parts;
    // The depth is passed on unchanged because markdownList has already raised it for this item.
    for (const Json& child : children(node)) parts.push_back(markdownBlock(child, depth));
    return joinLines(parts, "\n");
  }
  if (type == "blockquote") {
    std::vector<std::string> parts;
    for (const Json& child : children(node)) parts.push_back(markdownBlock(child, depth));
    const std::string body = joinLines(parts, "\n");
    std::string out = "> ";
    // Each line of the body needs its own prefix, including lines that came from nested blocks:
    // "a\nb" becomes "> a\n> b".
    for (char c : body) {
      out.push_back(c);
      if (c == '\n') out += "> ";
    }
    return out;
  }
  if (type == "codeBlock") {
    std::string code;
    // Reads the text directly instead of through markdownInline, so marks add no symbols inside
    // the fence.
    for (const Json& child : children(node)) code += textOf(child);
    return "```\n" + code + "\n```";
  }
  if (type == "horizontalRule") return "---";
  if (type == "image") return markdownImage(node);
  return markdownInline(node);
}

// ---- plain text ----

bool endsWithBreak(const std::string& type) {
  // Lists are left out because their items already end with a break. An item holding a paragraph
  // ends with two, one from each; tidy limits what piles up when nesting is deeper.
  return type == "paragraph" || type == "heading" || type == "listItem" || type == "taskItem" ||
         type == "blockquote" || type == "codeBlock";
}

void plainText(const Json& node, std::string& out) {
  const std::string type = typeOf(node);
  if (node.is_string() || type == "text") {
    out += textOf(node);
    return;
  }
  if (type == "hardBreak") {
    out += '\n';
    return;
  }
  if (type == "image") {
    out += "[图片]";
    return;
  }
  out += textOf(node);
  for (const Json& child : children(node)) plainText(child, out);
  if (endsWithBreak(type)) out += '\n';
}

}  // namespace

std::string docToMarkdown(const Json& doc) {
  std::vector<std::string> blocks;
  for (const Json& block : children(doc)) {
    std::string md = markdownBlock(block, 0);
    // Trimming serves only the test for blankness; the block is stored untrimmed.
    if (!trim(md).empty()) blocks.push_back(std::move(md));
  }
  return tidy(joinLines(blocks, "\n\n"));
}

std::string docToPlainText(const Json& doc) {
  // A bare JSON string is accepted here and gives its text, whereas docToMarkdown finds no
  // children in one and gives "".
  if (!doc.is_object() && !doc.is_string()) return {};
  std::string out;
  plainText(doc, out);
  return tidy(out);
}

Json parseDoc(std::string_view contentJson) {
  if (trim(contentJson).empty()) return nullptr;
  // With exceptions switched off, a syntax error comes back as a discarded value. Arrays, numbers
  // and strings parse but have no type, so the next test turns them away. Nothing below the top
  // node is checked.
  Json doc = Json::parse(contentJson, nullptr, false);
  if (doc.is_discarded() || typeOf(doc) != "doc") return nullptr;
  return doc;
}

Json docFromText(std::string_view text) {
  Json content = Json::array();
  size_t start = 0;
  // The piece after the last break is added before the loop ends, so "a\n" gives two paragraphs,
  // the second empty, and an empty text gives one.
  while (true) {
    const size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Json paragraph = {{"type", "paragraph"}};
    // The editor refuses empty text nodes: an empty line is a paragraph without content.
    if (!line.empty()) paragraph["content"] = Json::array({{{"type", "text"}, {"text", std::string(line)}}});
    content.push_back(std::move(paragraph));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {{"type", "doc"}, {"content", std::move(content)}};
}

}  // namespace heye::text
