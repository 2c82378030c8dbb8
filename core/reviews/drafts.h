// The texts written from a period's statistics (stats.h): the local Markdown draft, the one-line summary,
// and the draft the AI writes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/common/json.h"

namespace heye::reviews {

// The fixed local template: a title line, the record count, three keywords, up to five highlights, the
// figures, the tags, the goals and a closing prompt, one item per line. Numbers are written as the
// interface writes them ("3.5", "4", "—" for a missing mood average).
std::string localReviewDraft(const Json& stats);

// "5 天 · 12 条 · 830 字", with " · 日程 3/4" when the period holds schedules.
std::string reviewSummaryLine(const Json& stats);

// The second system message of the AI draft: what to write and in which fixed sections.
std::string aiDraftInstructions(const std::string& type);

// Asks the provider (ai::askOnce, the long-text model, no tools) for a draft written from `stats`, which
// must be reviewStats output (already masked and free of private records). Under the "summary" read scope
// the statistics are computed again without excerpts and with words from titles only before they are sent.
// Answers the trimmed text, or nothing when the provider wrote nothing or failed in any way (no key,
// network, provider error, time limit, stop): failures are logged as "[review] AI 撰写失败，回退本地模板",
// never thrown. `onDelta` sees the text as it streams; `signal` stops the request.
struct AiDraftOptions {
  std::function<void(const std::string& text)> onDelta;
  std::shared_ptr<std::atomic<bool>> signal;
};
std::optional<std::string> aiReviewDraft(const Json& stats, const AiDraftOptions& options = {});

}  // namespace heye::reviews
