// The photo wall of a review: up to 12 pictures of the period's diaries and moments.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/common/json.h"

namespace heye::reviews {

// The live attachments of the live, non-private diaries and moments whose time lies in the period of
// `type` ("year" unless given) that holds `reference`, whose image bytes are stored here. Pictures of one
// entry stay together and entries go by their earliest picture. When at most 12 entries have pictures,
// their pictures are taken in that order; with more, one picture each of 12 entries spread evenly over
// the period, so a year full of photos shows its whole year and not its first weeks. Answers
// [{id, entry_id}] — the attachment ids, to be shown through attachmentUrl.
Json reviewPhotoWall(int64_t reference, std::string_view type = "year");

}  // namespace heye::reviews
