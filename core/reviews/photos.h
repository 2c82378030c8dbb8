// The photo wall of a yearly review: up to 12 pictures of the year's diaries and moments.
#pragma once

#include <cstdint>

#include "core/common/json.h"

namespace heye::reviews {

// The live, non-private diaries and moments whose time lies in the local year of `reference`, newest
// first, at most 60; their live attachments ordered by creation time, oldest first, with one entry's
// attachments kept together (entries in the order of their earliest attachment); the first 12 of those
// whose image bytes are stored here. Answers [{id, entry_id}] — the attachment ids, to be shown through
// attachmentUrl.
Json reviewPhotoWall(int64_t reference);

}  // namespace heye::reviews
