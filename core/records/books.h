// Notebooks. A notebook is a `books` row: id, name, kind ("diary", "note" or "mixed"), color, icon, sort,
// archived, created_at, updated_at, deleted_at, device_id.
#pragma once

#include <optional>
#include <string>

#include "core/common/json.h"

namespace heye::records {

// Live, unarchived notebooks by sort then creation; with a kind, those of that kind and the "mixed" ones.
Json listBooks(const std::optional<std::string>& kind = std::nullopt);
// `input`: name (required), kind (default "mixed"), color, icon. Returns the stored notebook.
Json createBook(const Json& input);
// {diary, note}: the first live diary and note notebooks, creating 我的日记 and then 随手笔记 when missing.
Json ensureDefaultBooks();
// Id of the first notebook listBooks("diary") gives, or null.
Json getDiaryBookId();

}  // namespace heye::records
