#include "core/text/commands.h"

#include <stdexcept>

#include "core/text/note_doc.h"

namespace heye::text {
namespace {

// `doc` is the document itself or its stored JSON text; absent or null is no document.
Json docArg(const api::Args& a) {
  const Json& doc = a.any("doc");
  if (doc.is_null() || doc.is_object()) return doc;
  if (doc.is_string()) {
    Json parsed = parseDoc(doc.get<std::string>());
    if (parsed.is_null()) throw std::invalid_argument("argument \"doc\" is not a note document");
    return parsed;
  }
  throw std::invalid_argument("argument \"doc\" must be a note document");
}

}  // namespace

void registerCommands(api::CommandTable& t) {
  t.add("docToMarkdown",
        [](const api::Args& a, const api::CallContext&) -> Json { return docToMarkdown(docArg(a)); });
  t.add("docToPlainText",
        [](const api::Args& a, const api::CallContext&) -> Json { return docToPlainText(docArg(a)); });
}

}  // namespace heye::text
