#include "core/records/search.h"

#include <algorithm>
#include <iostream>

#include "core/records/detail.h"
#include "core/records/tags.h"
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

// The text itself, in the title or the content: a word-start hit of the index that does not hold the text as
// typed ("100" for "100%", the word "a b" for "a-b") is no match.
#define HOLDS_TEXT " (ifnull(e.title, '') LIKE ? ESCAPE '\\' OR ifnull(e.content, '') LIKE ? ESCAPE '\\')"

// Word-start hits, few of them: sorted outright.
constexpr const char* kWordsAmong =
    "SELECT e.rowid AS id FROM entries e WHERE e.rowid IN (SELECT value FROM json_each(?)) AND" FILTERS
    " AND" HOLDS_TEXT " ORDER BY e.occurred_at DESC LIMIT ?";
// Word-start hits, many of them: the newest entries are checked against them until the limit is reached.
constexpr const char* kWordsWalking =
    "SELECT e.rowid AS id FROM entries e"
    " WHERE +e.rowid IN (SELECT rowid FROM entries_fts WHERE entries_fts MATCH ?) AND" FILTERS
    " AND" HOLDS_TEXT " ORDER BY e.occurred_at DESC LIMIT ?";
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
constexpr const char* kTagged =
    "SELECT e.rowid AS id FROM tags g JOIN entry_tags et ON et.tag_id = g.id AND et.deleted_at IS NULL"
    " JOIN entries e ON e.id = et.entry_id WHERE g.name = ? AND g.deleted_at IS NULL";
constexpr const char* kRowsInOrder =
    "SELECT " HEYE_ENTRY_READ_E " FROM json_each(?) j JOIN entries e ON e.rowid = j.value ORDER BY j.key";

#undef FILTERS
#undef NOT_PICKED
#undef TITLE_HAS
#undef CONTENT_HAS
#undef HOLDS_TEXT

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

std::vector<int64_t> wordStartHits(store::DatabasePort& db, const std::string& match, const std::string& q,
                                   const Filters& f, int64_t limit) {
  const std::string pattern = containsPattern(q);
  const size_t cap = candidateCap(limit);
  const Json found = db.select("SELECT rowid AS id FROM entries_fts WHERE entries_fts MATCH ? LIMIT ?",
                               Json::array({match, cap + 1}));
  std::vector<int64_t> ids;
  if (found.size() <= cap) {
    std::vector<int64_t> candidates;
    appendIds(candidates, found);
    appendIds(ids, db.select(kWordsAmong, Json::array({Json(candidates).dump(), f.kinds, f.kinds, f.from,
                                                       f.to, pattern, pattern, limit})));
  } else {
    appendIds(ids, db.select(kWordsWalking,
                             Json::array({match, f.kinds, f.kinds, f.from, f.to, pattern, pattern, limit})));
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

// The condition that every term holds, with its arguments: the term's text in the title or the content (a
// missing text holds nothing) or, for a tag term, a live link to the tag. The statement is built from
// literals only, one shape per mix of terms, so the statement cache still serves it.
struct TermsClause {
  std::string sql;
  std::vector<Json> args;
};

TermsClause termsClause(const std::vector<SearchTerm>& terms) {
  TermsClause c;
  for (const SearchTerm& term : terms) {
    const std::string literal = term.tag ? "#" + term.text : term.text;
    // LIKE differs from plain containment only in the case of ASCII letters; without them the cheaper
    // instr answers the same.
    const bool letters = std::any_of(literal.begin(), literal.end(), [](char ch) {
      return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
    });
    if (letters) {
      c.sql += " AND (ifnull(e.title, '') LIKE ? ESCAPE '\\' OR ifnull(e.content, '') LIKE ? ESCAPE '\\'";
      c.args.push_back(containsPattern(literal));
      c.args.push_back(containsPattern(literal));
    } else {
      c.sql += " AND (instr(ifnull(e.title, ''), ?) > 0 OR instr(ifnull(e.content, ''), ?) > 0";
      c.args.push_back(literal);
      c.args.push_back(literal);
    }
    if (term.tag) {
      c.sql +=
          " OR EXISTS (SELECT 1 FROM entry_tags et JOIN tags g ON g.id = et.tag_id WHERE et.entry_id = e.id"
          " AND et.deleted_at IS NULL AND g.deleted_at IS NULL AND g.name = ?)";
      c.args.push_back(term.text);
    }
    c.sql += ")";
  }
  return c;
}

// Live entries of the filters holding every term, among `candidates` when there are some: `head` is what
// is selected, `tail` what follows the condition.
Json selectHolding(store::DatabasePort& db, const char* head, const std::vector<SearchTerm>& terms,
                   const Filters& f, const std::optional<std::vector<int64_t>>& candidates, const char* tail,
                   std::vector<Json> tailArgs) {
  const TermsClause clause = termsClause(terms);
  std::string sql = std::string(head) + " FROM entries e WHERE";
  Json args = Json::array();
  if (candidates) {
    sql += " e.rowid IN (SELECT value FROM json_each(?)) AND";
    args.push_back(Json(*candidates).dump());
  }
  sql +=
      " e.deleted_at IS NULL AND (? IS NULL OR e.kind IN (SELECT value FROM json_each(?)))"
      " AND e.occurred_at >= ? AND e.occurred_at <= ?";
  for (const Json& v : {f.kinds, f.kinds, Json(f.from), Json(f.to)}) args.push_back(v);
  sql += clause.sql + tail;
  for (const Json& v : clause.args) args.push_back(v);
  for (Json& v : tailArgs) args.push_back(std::move(v));
  return db.select(sql, args);
}

// Rowids among which every entry holding all the terms is found: the fewest that one term narrows to. Null
// when no term narrows (every entry has to be looked at).
std::optional<std::vector<int64_t>> allTermsCandidates(store::DatabasePort& db,
                                                       const std::vector<SearchTerm>& terms) {
  if (!db.hasSubstringIndex()) return std::nullopt;
  // The widest allowance: a count looks at every candidate anyway.
  constexpr int64_t kWide = 500;
  std::optional<std::vector<int64_t>> best;
  for (const SearchTerm& term : terms) {
    const std::string literal = term.tag ? "#" + term.text : term.text;
    auto title = substringCandidates(literal, TextColumn::Title, kWide);
    if (!title) continue;
    auto content = substringCandidates(literal, TextColumn::Content, kWide);
    if (!content) continue;
    std::vector<int64_t> ids = std::move(*title);
    ids.insert(ids.end(), content->begin(), content->end());
    if (term.tag) appendIds(ids, db.select(kTagged, Json::array({term.text})));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    if (!best || ids.size() < best->size()) best = std::move(ids);
  }
  return best;
}

bool needsAllTerms(const std::vector<SearchTerm>& terms) {
  return terms.size() > 1 || (terms.size() == 1 && terms[0].tag);
}

Json rowsInOrder(store::DatabasePort& db, const std::vector<int64_t>& ids) {
  if (ids.empty()) return Json::array();
  return db.select(kRowsInOrder, Json::array({Json(ids).dump()}));
}

// The entries holding every term, newest first, one page of them.
Json allTermsPage(store::DatabasePort& db, const std::vector<SearchTerm>& terms, const Filters& f,
                  const std::optional<std::vector<int64_t>>& candidates, int64_t limit, int64_t offset) {
  std::vector<int64_t> ids;
  appendIds(ids, selectHolding(db, "SELECT e.rowid AS id", terms, f, candidates,
                               " ORDER BY e.occurred_at DESC LIMIT ? OFFSET ?", {limit, offset}));
  return rowsInOrder(db, ids);
}

}  // namespace

std::vector<SearchTerm> parseSearchTerms(const std::string& text) {
  std::vector<SearchTerm> terms;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    const std::vector<std::string> tags = word[0] == '#' ? extractTags(word) : std::vector<std::string>{};
    if (tags.size() == 1 && "#" + tags[0] == word)
      terms.push_back({tags[0], true});
    else
      terms.push_back({word, false});
    word.clear();
  };
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const char32_t c = heye::text::decodeUtf8(text, pos);
    if (heye::text::isSpace(c))
      flush();
    else
      word.append(text, start, pos - start);
  }
  flush();
  return terms;
}

Json searchEntriesPage(const std::string& text, const SearchOptions& options) {
  const std::vector<SearchTerm> terms = parseSearchTerms(text);
  Json out = Json::object();
  Json marks = Json::array();
  for (const SearchTerm& term : terms) marks.push_back(term.tag ? "#" + term.text : term.text);
  out["total"] = 0;
  out["entries"] = Json::array();
  out["terms"] = marks;
  if (terms.empty()) return out;

  auto db = store::openDatabase();
  const Filters f{kindsFilter(options.kinds), options.from.value_or(kNoLowerBound),
                  options.to.value_or(kNoUpperBound)};
  const auto candidates = allTermsCandidates(*db, terms);
  const Json counted = selectHolding(*db, "SELECT COUNT(*) AS n", terms, f, candidates, "", {});
  out["total"] = counted.empty() ? 0 : counted[0]["n"].get<int64_t>();
  if (options.limit <= 0) return out;

  if (needsAllTerms(terms)) {
    out["entries"] = allTermsPage(*db, terms, f, candidates, options.limit, options.offset);
    return out;
  }
  // One word: the ranked search, read up to the page's end.
  SearchOptions upTo = options;
  upTo.limit = options.offset + options.limit;
  upTo.offset = 0;
  Json ranked = searchEntries(text, upTo);
  Json page = Json::array();
  for (size_t i = static_cast<size_t>(options.offset); i < ranked.size(); ++i)
    page.push_back(std::move(ranked[i]));
  out["entries"] = std::move(page);
  return out;
}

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
    // Decoded apart from the test: it is what moves `pos` on, even once `plain` is false.
    const char32_t c = heye::text::decodeUtf8(text, pos);
    plain = plain && foldsPlainly(c);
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

  const std::vector<SearchTerm> terms = parseSearchTerms(q);
  if (needsAllTerms(terms))
    return allTermsPage(*db, terms, f, allTermsCandidates(*db, terms), options.limit, 0);

  std::vector<int64_t> picked;
  if (db->hasFts()) {
    const std::string match = ftsMatchExpression(q);
    if (!match.empty()) {
      try {
        picked = wordStartHits(*db, match, q, f, options.limit);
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
  return rowsInOrder(*db, picked);
}

}  // namespace heye::records
