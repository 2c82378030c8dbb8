#include "core/records/search.h"

#include <algorithm>
#include <iostream>

#include "core/records/detail.h"
#include "core/store/database.h"
#include "core/text/text.h"

namespace heye::records {

using namespace detail;

namespace {

// Live, of the asked kinds, within the asked time range; binds kinds, kinds, from, to.
#define FILTERS                                                                         \
  " e.deleted_at IS NULL AND (? IS NULL OR e.kind IN (SELECT value FROM json_each(?)))" \
  " AND e.occurred_at >= ? AND e.occurred_at <= ?"
#define NOT_PICKED " e.rowid NOT IN (SELECT value FROM json_each(?))"
#define TITLE_HAS " e.title LIKE ? ESCAPE '\\'"
#define CONTENT_HAS " e.content LIKE ? ESCAPE '\\'"

// Word-start hits, few of them: sorted outright.
constexpr const char* kWordsAmong =
    "SELECT e.rowid AS id FROM entries e WHERE e.rowid IN (SELECT value FROM json_each(?)) AND" FILTERS
    " ORDER BY e.occurred_at DESC LIMIT ?";
// Word-start hits, many of them: the newest entries are checked against them until the limit is reached.
constexpr const char* kWordsWalking =
    "SELECT e.rowid AS id FROM entries e"
    " WHERE +e.rowid IN (SELECT rowid FROM entries_fts WHERE entries_fts MATCH ?) AND" FILTERS
    " ORDER BY e.occurred_at DESC LIMIT ?";
// Title (or content) matches among the index's candidates, sorted outright.
constexpr const char* kTitleAmong =
    "SELECT e.rowid AS id FROM entries e WHERE e.rowid IN (SELECT value FROM json_each(?)) AND" NOT_PICKED
    " AND" FILTERS " AND" TITLE_HAS " ORDER BY e.occurred_at DESC LIMIT ?";
constexpr const char* kContentAmong =
    "SELECT e.rowid AS id FROM entries e WHERE e.rowid IN (SELECT value FROM json_each(?)) AND" NOT_PICKED
    " AND" FILTERS " AND" CONTENT_HAS " ORDER BY e.occurred_at DESC LIMIT ?";
// Title (or content) matches without candidates: the newest entries first, until the limit.
constexpr const char* kTitleWalking = "SELECT e.rowid AS id FROM entries e WHERE" NOT_PICKED " AND" FILTERS
                                      " AND" TITLE_HAS " ORDER BY e.occurred_at DESC LIMIT ?";
constexpr const char* kContentWalking = "SELECT e.rowid AS id FROM entries e WHERE" NOT_PICKED " AND" FILTERS
                                        " AND" CONTENT_HAS " ORDER BY e.occurred_at DESC LIMIT ?";
constexpr const char* kRowsInOrder =
    "SELECT " HEYE_ENTRY_COLUMNS_E " FROM json_each(?) j JOIN entries e ON e.rowid = j.value ORDER BY j.key";

#undef FILTERS
#undef NOT_PICKED
#undef TITLE_HAS
#undef CONTENT_HAS

// Sorting n candidates costs about n row reads; looking through the newest entries costs about
// limit × entries / n. Past this many candidates the second is the cheaper for any journal up to a few
// hundred thousand entries.
size_t candidateCap(int64_t limit) {
  return static_cast<size_t>(std::clamp<int64_t>(limit, 1, 500) * 40);
}

// A character whose index form is itself, or its ASCII lower case: the one- and two-character lookup
// compares the index's folded runs with the text as typed. Letters of other scripts with case are left to
// the look through the entries.
bool foldsPlainly(char32_t c) {
  if (c < 0x80) return true;
  if (c >= 0xFF21 && c <= 0xFF3A) return false;  // fullwidth capitals
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x1F000 && c <= 0x1FAFF) ||
         (c >= 0x20000 && c <= 0x3FFFF);
}

std::string ftsPhrase(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

struct Filters {
  Json kinds;
  int64_t from;
  int64_t to;
};

void appendIds(std::vector<int64_t>& to, const Json& rows) {
  for (const Json& row : rows) to.push_back(row["id"].get<int64_t>());
}

std::vector<int64_t> wordStartHits(store::DatabasePort& db, const std::string& match, const Filters& f,
                                   int64_t limit) {
  const size_t cap = candidateCap(limit);
  const Json found = db.select("SELECT rowid AS id FROM entries_fts WHERE entries_fts MATCH ? LIMIT ?",
                               Json::array({match, cap + 1}));
  std::vector<int64_t> ids;
  if (found.size() <= cap) {
    std::vector<int64_t> candidates;
    appendIds(candidates, found);
    appendIds(ids, db.select(kWordsAmong,
                             Json::array({Json(candidates).dump(), f.kinds, f.kinds, f.from, f.to, limit})));
  } else {
    appendIds(ids, db.select(kWordsWalking, Json::array({match, f.kinds, f.kinds, f.from, f.to, limit})));
  }
  return ids;
}

// Up to `room` entries whose `column` contains `q`, newest first, other than those already picked.
std::vector<int64_t> columnHits(store::DatabasePort& db, const std::string& q, TextColumn column,
                                const Filters& f, int64_t room, const std::vector<int64_t>& picked) {
  const std::string pattern = containsPattern(q);
  const bool title = column == TextColumn::Title;
  std::vector<int64_t> ids;
  if (auto candidates = db.hasSubstringIndex() ? substringCandidates(q, column, room) : std::nullopt) {
    appendIds(ids, db.select(title ? kTitleAmong : kContentAmong,
                             Json::array({Json(*candidates).dump(), Json(picked).dump(), f.kinds, f.kinds,
                                          f.from, f.to, pattern, room})));
  } else {
    appendIds(ids,
              db.select(title ? kTitleWalking : kContentWalking,
                        Json::array({Json(picked).dump(), f.kinds, f.kinds, f.from, f.to, pattern, room})));
  }
  return ids;
}

}  // namespace

std::string ftsMatchExpression(const std::string& text) {
  std::string words = text;
  for (char& c : words)
    if (c == '"' || c == '\'') c = ' ';
  words = heye::text::trim(words);
  if (words.empty()) return {};
  return "\"" + words + "\"*";
}

std::optional<std::vector<int64_t>> substringCandidates(const std::string& text, TextColumn column,
                                                        int64_t limit) {
  const size_t cap = candidateCap(limit);
  // Where each character starts, and whether all of them fold plainly.
  std::vector<size_t> starts;
  bool plain = true;
  for (size_t pos = 0; pos < text.size();) {
    starts.push_back(pos);
    plain = plain && foldsPlainly(heye::text::decodeUtf8(text, pos));
  }
  if (starts.empty()) return std::nullopt;
  starts.push_back(text.size());
  const size_t chars = starts.size() - 1;

  const bool title = column == TextColumn::Title;
  auto db = store::openDatabase();
  Json rows;
  try {
    if (chars >= 3) {
      std::string match;
      for (size_t i = 0; i + 3 <= chars; ++i) {
        if (!match.empty()) match += " AND ";
        match += ftsPhrase(std::string_view(text).substr(starts[i], starts[i + 3] - starts[i]));
      }
      rows = db->select(title ? "SELECT rowid AS id FROM entries_title_trigram"
                                " WHERE entries_title_trigram MATCH ? LIMIT ?"
                              : "SELECT rowid AS id FROM entries_content_trigram"
                                " WHERE entries_content_trigram MATCH ? LIMIT ?",
                        Json::array({match, cap + 1}));
    } else {
      if (!plain) return std::nullopt;
      std::string first = text;
      for (char& c : first)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      // Every run that starts with the text, and nothing else: no UTF-8 character begins beyond F4 8F.
      rows = db->select(title ? "SELECT DISTINCT doc AS id FROM entries_title_trigram_terms"
                                " WHERE term >= ? AND term < ? LIMIT ?"
                              : "SELECT DISTINCT doc AS id FROM entries_content_trigram_terms"
                                " WHERE term >= ? AND term < ? LIMIT ?",
                        Json::array({first, first + "\xF4\x90", cap + 1}));
    }
  } catch (const std::exception& e) {
    std::cerr << "[search] 子串索引查询失败，逐条比对 " << e.what() << "\n";
    return std::nullopt;
  }
  if (rows.size() > cap) return std::nullopt;
  std::vector<int64_t> ids;
  appendIds(ids, rows);
  return ids;
}

Json searchEntries(const std::string& text, const SearchOptions& options) {
  const std::string q = heye::text::trim(text);
  if (q.empty() || options.limit <= 0) return Json::array();
  auto db = store::openDatabase();
  const Filters f{kindsFilter(options.kinds), options.from.value_or(kNoLowerBound),
                  options.to.value_or(kNoUpperBound)};

  std::vector<int64_t> picked;
  if (db->hasFts()) {
    const std::string match = ftsMatchExpression(q);
    if (!match.empty()) {
      try {
        picked = wordStartHits(*db, match, f, options.limit);
      } catch (const std::exception& e) {
        std::cerr << "[search] FTS 查询失败，降级 LIKE " << e.what() << "\n";
      }
    }
  }
  // Then titles that contain the text, then content that does; each group stops at what is left of the
  // limit, and a group that stops short has found all of its entries.
  for (TextColumn column : {TextColumn::Title, TextColumn::Content}) {
    const int64_t room = options.limit - static_cast<int64_t>(picked.size());
    if (room <= 0) break;
    const std::vector<int64_t> more = columnHits(*db, q, column, f, room, picked);
    picked.insert(picked.end(), more.begin(), more.end());
  }
  if (picked.empty()) return Json::array();
  return db->select(kRowsInOrder, Json::array({Json(picked).dump()}));
}

}  // namespace heye::records
