#include "core/records/search.h"

#include <iostream>

#include "core/records/detail.h"
#include "core/store/database.h"
#include "core/text/text.h"

namespace heye::records {

using namespace detail;

std::string ftsMatchExpression(const std::string& text) {
  std::string words = text;
  for (char& c : words)
    if (c == '"' || c == '\'') c = ' ';
  words = heye::text::trim(words);
  if (words.empty()) return {};
  return "\"" + words + "\"*";
}

Json searchEntries(const std::string& text, const SearchOptions& options) {
  const std::string q = heye::text::trim(text);
  if (q.empty()) return Json::array();
  auto db = store::openDatabase();
  const Json kinds = kindsFilter(options.kinds);
  const int64_t from = options.from.value_or(kNoLowerBound);
  const int64_t to = options.to.value_or(kNoUpperBound);

  if (db->hasFts()) {
    const std::string match = ftsMatchExpression(q);
    if (!match.empty()) {
      try {
        Json rows = db->select("SELECT " HEYE_ENTRY_COLUMNS_E
                               " FROM entries_fts JOIN entries e ON e.rowid = entries_fts.rowid"
                               " WHERE entries_fts MATCH ? AND e.deleted_at IS NULL"
                               " AND (? IS NULL OR e.kind IN (SELECT value FROM json_each(?)))"
                               " AND e.occurred_at >= ? AND e.occurred_at <= ?"
                               " ORDER BY e.occurred_at DESC LIMIT ?",
                               Json::array({match, kinds, kinds, from, to, options.limit}));
        if (!rows.empty()) return rows;
      } catch (const std::exception& e) {
        std::cerr << "[search] FTS 查询失败，降级 LIKE " << e.what() << "\n";
      }
    }
  }

  const std::string pattern = containsPattern(q);
  return db->select(
      "SELECT " HEYE_ENTRY_COLUMNS
      " FROM entries WHERE deleted_at IS NULL"
      " AND (? IS NULL OR kind IN (SELECT value FROM json_each(?)))"
      " AND occurred_at >= ? AND occurred_at <= ?"
      " AND (title LIKE ? ESCAPE '\\' OR content LIKE ? ESCAPE '\\')"
      " ORDER BY CASE WHEN title LIKE ? ESCAPE '\\' THEN 0 ELSE 1 END, occurred_at DESC LIMIT ?",
      Json::array({kinds, kinds, from, to, pattern, pattern, pattern, options.limit}));
}

}  // namespace heye::records
