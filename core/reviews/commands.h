// Registers the review commands: reviewPeriod, reviewStats, localReviewDraft, reviewSummaryLine,
// aiReviewDraft, findReview, saveReview, reviewPhotoWall.
#pragma once

#include "core/api/command_table.h"

namespace heye::reviews {

void registerCommands(api::CommandTable& t);

}  // namespace heye::reviews
