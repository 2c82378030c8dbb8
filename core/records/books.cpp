/*
 * Keeps notebooks as `books` rows, with one shared column list giving every insert and read the
 * same row shape. listBooks supplies the rows for both the default setup and the diary lookup, so
 * its filter and sort order decide which notebook those two pick.
 */
#include "core/records/books.h"

#include <stdexcept>

#include "core/records/detail.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/ids.h"
#include "core/store/meta.h"

namespace heye::records {

using namespace detail;

namespace {

#define HEYE_BOOK_COLUMNS \
  "id, name, kind, color, icon, sort, archived, created_at, updated_at, deleted_at, device_id"

// Needs an exact kind, because an unfiltered list also holds "mixed" notebooks. Keeps the list's
// order, so the lowest sort wins.
Json firstOfKind(const Json& books, const char* kind) {
  for (const Json& b : books)
    if (b["kind"] == kind) return b;
  return nullptr;
}

}  // namespace

// The kind is bound twice. When null, the first test holds for each row and no kind is filtered
// out.
Json listBooks(const std::optional<std::string>& kind) {
  const Json k = kind ? Json(*kind) : Json(nullptr);
  return store::openDatabase()->select(
      "SELECT " HEYE_BOOK_COLUMNS
      " FROM books WHERE deleted_at IS NULL AND archived = 0 AND (? IS NULL OR kind = ? OR kind = 'mixed')"
      " ORDER BY sort ASC, created_at ASC",
      Json::array({k, k}));
}

Json createBook(const Json& input) {
  if (!input.is_object()) throw std::invalid_argument("a notebook must be an object");
  const Json name = textField(input, "name");
  if (!name.is_string()) throw std::invalid_argument("missing field \"name\"");
  Json kind = textField(input, "kind");
  if (kind.is_null()) kind = "mixed";
  const std::string id = store::newId();
  const int64_t now = store::nowMs();
  auto db = store::openDatabase();
  // sort and archived start as literal 0, so notebooks made here tie on sort and fall back to
  // creation order.
  db->run("INSERT INTO books (" HEYE_BOOK_COLUMNS ") VALUES (?,?,?,?,?,0,0,?,?,NULL,?)",
          Json::array({id, name, kind, textField(input, "color"), textField(input, "icon"), now, now,
                       store::getDeviceId()}));
  auto rows = db->select("SELECT " HEYE_BOOK_COLUMNS " FROM books WHERE id = ?", Json::array({id}));
  return rows.empty() ? Json(nullptr) : rows[0];
}

Json ensureDefaultBooks() {
  Json result;
  // One transaction, so two starts racing each other cannot both add the defaults.
  store::openDatabase()->transaction([&] {
    // Archived notebooks are not in this list, so they count as missing below.
    const Json books = listBooks();
    Json diary = firstOfKind(books, "diary");
    Json note = firstOfKind(books, "note");
    if (diary.is_null())
      diary = createBook({{"name", "我的日记"}, {"kind", "diary"}, {"icon", "📖"}, {"color", "water"}});
    if (note.is_null())
      note = createBook({{"name", "随手笔记"}, {"kind", "note"}, {"icon", "📝"}, {"color", "earth"}});
    result = {{"diary", diary}, {"note", note}};
  });
  return result;
}

Json getDiaryBookId() {
  const Json books = listBooks(std::string("diary"));
  return books.empty() ? Json(nullptr) : books[0]["id"];
}

}  // namespace heye::records
