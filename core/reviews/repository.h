// The saved reviews: one live `reviews` row per type and period start, holding the Markdown draft and the
// statistics it was written from.
//
// A Review is the row as a JSON object, columns in order: id, type, period_start, period_end, content_md,
// stats_json, created_at, updated_at, deleted_at, device_id. Database errors reach the caller as
// store::SqlError; an unknown type is refused with std::invalid_argument before anything is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/common/json.h"

namespace heye::reviews {

// The live review of `type` whose period starts at `periodStart`, or null. Should a second device have
// saved the same period too, the most recently updated one.
Json findReview(const std::string& type, int64_t periodStart);

struct ReviewInput {
  std::string type;
  int64_t periodStart = 0;
  int64_t periodEnd = 0;
  std::string contentMd;
  std::optional<std::string> statsJson;  // absent stores NULL
  std::optional<std::string> id;         // the review the caller last saved or opened
};

// With an id of a live review, updates that row's content_md, stats_json and updated_at. Otherwise updates
// the live review of the same type and period start the same way, or inserts a new one (new id, device id,
// both times now). The lookup and the write happen in one transaction, so two saves of a new period make
// one row. An id that names no live review (deleted, or never here) does not lose the text: the save goes
// on as if no id was given. Answers the stored row as read back.
Json saveReview(const ReviewInput& input);

}  // namespace heye::reviews
