// Note documents: the rich-text editor's document tree as JSON (`content_json`) and its two text forms.
//
// A node is an object with `type`, optional `attrs` and optional `content` (child nodes); a text node has
// `type` "text", `text` and optional `marks` (each {type, attrs?}). Known blocks: doc, paragraph, heading
// (attrs.level), bulletList, orderedList, listItem, taskList, taskItem (attrs.checked), blockquote,
// codeBlock, horizontalRule, image (attrs src, alt, title, attId); inline: text, hardBreak; marks: bold,
// italic, strike, code, link (attrs.href). A node of any other type gives its own `text`, if any, then the
// text of its children, so a document from a newer or foreign editor loses no words. A JSON string in place
// of a node counts as its text; other non-object values give nothing. No character of the text is escaped in
// either form.
#pragma once

#include <string>
#include <string_view>

#include "core/common/json.h"

namespace heye::text {

// Markdown: each top-level block converted, blocks blank after trimming dropped, the rest separated by a
// blank line; runs of three or more line breaks become two; trimmed. List items are indented two spaces
// per depth; marks wrap the text in the order listed, the first innermost; an image with an attId points
// at attachments/{attId}.jpg. Null, a non-object or a document without content gives "".
std::string docToMarkdown(const Json& doc);

// Plain text: text as it stands, a hard break as a line break, an image as "[图片]", and a line break after
// each paragraph, heading, list item, task item, quote and code block; runs of three or more line breaks
// become two; trimmed. List markers, task marks and horizontal rules leave nothing.
std::string docToPlainText(const Json& doc);

// The document stored as `content_json`, or null when the text is empty, does not parse, or is not a
// document (an object of type "doc").
Json parseDoc(std::string_view contentJson);

// A document of one paragraph per line of `text` (an empty line gives an empty paragraph); an empty text
// gives one empty paragraph.
Json docFromText(std::string_view text);

}  // namespace heye::text
