/*
 * Turns the editor's note document into an entry row with links and tags, reads it back for
 * display, and makes schedules out of single lines. Saving checks the input and derives plain text
 * and title before the database is opened; one transaction then creates the row if needed, updates
 * it, and rebuilds links and tags from the same plain text. Loading prefers the stored document
 * and falls back to one built from the plain content. Both answers carry backlinks.
 */
#include "core/records/notes.h"

#include <stdexcept>

#include "core/common/error.h"
#include "core/records/detail.h"
#include "core/records/entries.h"
#include "core/records/links.h"
#include "core/records/tags.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "core/text/note_doc.h"
#include "core/text/text.h"

namespace heye::records {
namespace {

// Applies only to a title taken from the text; a title the user typed is stored at full length.
constexpr size_t kDerivedTitleUnits = 40;
constexpr size_t kScheduleTitleUnits = 60;

bool isType(const Json& node, const char* type) {
  auto it = node.find("type");
  return it != node.end() && it->is_string() && it->get_ref<const std::string&>() == type;
}

// The document as stored: pictures that live in the image store keep only their attId.
void emptyStoredImageSources(Json& node) {
  // Works in place and depth first. A child that is not an object ends its branch here instead of
  // failing.
  if (!node.is_object()) return;
  if (isType(node, "image")) {
    auto attrs = node.find("attrs");
    if (attrs != node.end() && attrs->is_object()) {
      auto attId = attrs->find("attId");
      // A null or empty attId does not count as stored, so such a picture keeps its src.
      const bool stored = attId != attrs->end() &&
                          ((attId->is_string() && !attId->get<std::string>().empty()) || attId->is_number());
      // The contains check keeps the assignment from adding a src key to an image that had none.
      if (stored && attrs->contains("src")) (*attrs)["src"] = "";
    }
  }
  auto content = node.find("content");
  if (content != node.end() && content->is_array())
    for (Json& child : *content) emptyStoredImageSources(child);
}

std::string storedTitle(const std::string& titleField, const std::string& plain) {
  std::string title = text::trim(titleField);
  if (!title.empty()) return title;
  // Without a line break find gives npos, and substr then takes the whole text.
  const std::string firstLine = plain.substr(0, plain.find('\n'));
  // Trimming comes after the cut, so a cut that lands just behind a space leaves no trailing blank
  // in the title.
  title = text::trim(text::utf16Cut(firstLine, kDerivedTitleUnits));
  return title.empty() ? "未命名笔记" : title;
}

}  // namespace

Json saveNote(const Json& input) {
  if (!input.is_object()) throw std::invalid_argument("a note must be an object");
  // A copy, because the image sources are emptied in it while the caller's input stays untouched.
  Json doc = input.contains("doc") ? input["doc"] : Json();
  if (!doc.is_object() || !isType(doc, "doc"))
    throw std::invalid_argument("argument \"doc\" must be a note document (an object of type \"doc\")");
  const Json idField = detail::textField(input, "id");
  const Json titleField = detail::textField(input, "title");
  const Json bookId = detail::textField(input, "book_id");
  const int64_t isPrivate = detail::flagField(input, "is_private");

  // Has to run before doc.dump() below, or the picture data would go into content_json.
  emptyStoredImageSources(doc);
  const std::string plain = text::docToPlainText(doc);
  const std::string titleText = titleField.is_string() ? titleField.get<std::string>() : "";
  // This also covers a note that already has a row: clearing both title and text leaves the saved
  // version as it was.
  if (plain.empty() && text::trim(titleText).empty()) return nullptr;
  const std::string title = storedTitle(titleText, plain);

  Json entry;
  auto db = store::openDatabase();
  db->transaction([&] {
    std::string id = idField.is_string() ? idField.get<std::string>() : "";
    // Deleted rows are selected too. Filtering them out would make a deleted id look unused and
    // send it to createEntry.
    const Json row = id.empty()
                         ? Json::array()
                         : db->select("SELECT kind, deleted_at FROM entries WHERE id = ?", Json::array({id}));
    if (row.empty()) {
      // The new row starts without content_json; the update below adds it, so first and later
      // saves end in the same step.
      const Json fields = {{"kind", "note"},
                           {"title", title},
                           {"content", plain},
                           {"is_private", isPrivate},
                           {"book_id", bookId}};
      id = (id.empty() ? createEntry(fields) : createEntry(fields, id))["id"].get<std::string>();
    } else if (row[0]["kind"] != "note" || !row[0]["deleted_at"].is_null()) {
      throw Error("笔记不存在");
    }
    // Runs for new and existing notes alike, and its result is the entry that is answered.
    entry = updateEntry(id, {{"title", title},
                             {"content", plain},
                             {"content_json", doc.dump()},
                             {"is_private", isPrivate},
                             {"book_id", bookId}});
    // Throwing here, inside the transaction, stops the save before links or tags are touched.
    if (entry.is_null()) throw Error("笔记不存在");
    syncLinks(id, plain);
    const std::vector<std::string> tags = extractTags(plain);
    if (!tags.empty()) setEntryTags(id, tags);
  });
  return {{"entry", entry}, {"backlinks", listBacklinks(entry["id"].get<std::string>())}};
}

Json loadNote(const std::string& id) {
  Json entry = getEntry(id);
  if (entry.is_null()) return nullptr;
  const std::string content = entry["content"].is_string() ? entry["content"].get<std::string>() : "";
  // Must be read before content_json is erased from the entry below.
  Json stored =
      entry["content_json"].is_string() ? text::parseDoc(entry["content_json"].get<std::string>()) : Json();
  entry.erase("content_json");
  Json result = {{"entry", std::move(entry)}};
  // Null stands for both no stored document and one that could not be parsed.
  if (stored.is_null()) {
    result["doc"] = text::docFromText(content);
  } else {
    result["doc"] = std::move(stored);
    result["textDoc"] = text::docFromText(content);
  }
  // Uses the id parameter because entry has been moved into the result by now.
  result["backlinks"] = listBacklinks(id);
  return result;
}

Json scheduleNoteLine(const std::string& line, int64_t now) {
  const std::string title = text::trim(line);
  if (title.empty()) throw Error("把光标放在有字的那一行");
  // The seconds of now are dropped: 14:29:59 gives 14:30, 14:30:00 gives 15:00, and 23:45 gives
  // midnight of the next day.
  const store::LocalTime t = store::toLocal(now);
  // fromLocal rolls minute 60 over into the next hour (and day).
  const int64_t at = t.minute < 30 ? store::fromLocal(t.year, t.month, t.day, t.hour, 30)
                                   : store::fromLocal(t.year, t.month, t.day, t.hour, 60);
  return createEntry({{"kind", "schedule"},
                      {"title", text::utf16Cut(title, kScheduleTitleUnits)},
                      {"occurred_at", at},
                      {"status", "todo"},
                      {"source", "ai"}});
}

}  // namespace heye::records
