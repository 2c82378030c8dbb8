// Search over entries: full-text first, substring after.
//
// The full-text branch runs when the database has its full-text index: the trimmed text becomes one quoted
// phrase whose last word may be a prefix, so nothing the user types (quotes, "*", NEAR, parentheses, emoji)
// is read as query syntax. It answers when it finds something; a failing full-text query is logged as
// "[search] FTS 查询失败，降级 LIKE" and, like an empty one, falls through to the substring branch. There
// the text matches literally ("%" and "_" are themselves), title matches first, newest first.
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
};

// Live entries matching `text`; an empty or all-blank text gives an empty list without a query.
Json searchEntries(const std::string& text, const SearchOptions& options = {});

// The full-text match expression for a search text: quotes become blanks, the rest is trimmed and wrapped
// as one phrase with a trailing prefix mark. Empty when nothing is left to match.
std::string ftsMatchExpression(const std::string& text);

}  // namespace heye::records
