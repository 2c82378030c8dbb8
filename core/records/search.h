// Search over entries: every live entry whose title or content holds the text.
//
// The answer is ranked in three groups, each newest first (occurred_at): entries the full-text index finds
// (the text as one quoted phrase whose last word may be a prefix, so nothing the user types — quotes, "*",
// NEAR, parentheses — is read as query syntax), then entries whose title contains the text, then entries
// whose content alone does. Containing is literal: "%" and "_" are themselves; ASCII letters match either
// case. A failing full-text query is logged as "[search] FTS 查询失败，降级 LIKE" and leaves the other two
// groups to answer.
//
// A text of several blank-separated terms asks for entries holding every one of them, and a term "#name"
// is held by an entry linked to the tag `name` as well as by one containing "#name"; such searches are
// ranked newest first only.
//
// Speed: each group stops at the limit. Candidates come from the substring indexes (store/search_index.h),
// titles and content apart, while they are few; a text found in many entries is instead looked for in the
// newest entries first, which then reach the limit quickly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/common/json.h"

namespace heye::records {

struct SearchOptions {
  std::vector<std::string> kinds;  // empty: every kind
  std::optional<int64_t> from;     // occurred_at >= from
  std::optional<int64_t> to;       // occurred_at <= to
  int64_t limit = 60;
  int64_t offset = 0;  // searchEntriesPage only: matches skipped before the page
};

struct SearchTerm {
  std::string text;  // a word as typed, or a tag's name (without "#")
  bool tag = false;
};
// The terms of a search text: split at blanks (U+3000 included); a term that is exactly one "#name" (the
// tag rule of extractTags) is a tag term. Empty for an empty or all-blank text.
std::vector<SearchTerm> parseSearchTerms(const std::string& text);

// Live entries matching `text`; an empty or all-blank text gives an empty list without a query.
Json searchEntries(const std::string& text, const SearchOptions& options = {});

// {"total": how many live entries match, "entries": those of the page (`offset`, `limit`) in the order
// searchEntries gives, "terms": the texts to mark in what is shown ("#name" for a tag term)}.
Json searchEntriesPage(const std::string& text, const SearchOptions& options = {});

// The full-text match expression for a search text: quotes become blanks, the rest is trimmed and wrapped
// as one phrase with a trailing prefix mark. Empty when nothing is left to match.
std::string ftsMatchExpression(const std::string& text);

enum class TextColumn { Title, Content };

// Rowids of entries (live or not) whose title (or content) may contain `text` — every one that does is
// among them — from the substring index, for a search that wants `limit` results. Null when there is no
// usable index for this text, or when so many entries qualify that looking through the entries in the
// order wanted reaches `limit` sooner than sorting the candidates would.
std::optional<std::vector<int64_t>> substringCandidates(const std::string& text, TextColumn column,
                                                        int64_t limit);

}  // namespace heye::records
