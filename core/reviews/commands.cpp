/*
 * Binds the review functions to command names. Each handler turns its arguments into typed values,
 * with typeOf and referenceOf rejecting bad ones by exception before any review work starts, and
 * hands the result back as JSON. No state is kept here between calls.
 */
#include "core/reviews/commands.h"

#include <stdexcept>

#include "core/records/entries.h"
#include "core/reviews/drafts.h"
#include "core/reviews/period.h"
#include "core/reviews/photos.h"
#include "core/reviews/pixels.h"
#include "core/reviews/repository.h"
#include "core/reviews/stats.h"
#include "core/store/clock.h"
#include "core/store/dates.h"

namespace heye::reviews {
namespace {

using api::Args;
using api::CallContext;

// The reference date: "date" in milliseconds or as a day key; now when absent.
int64_t referenceOf(const Args& a) {
  // Read untyped because both a number and a string are accepted. A fractional number matches no
  // branch and is refused like any other wrong value.
  const Json& date = a.any("date");
  if (date.is_null()) return store::nowMs();
  if (date.is_number_integer()) return date.get<int64_t>();
  if (date.is_string() && records::isDayKey(date.get<std::string>()))
    return store::parseDayKey(date.get<std::string>());
  throw std::invalid_argument("argument \"date\" must be milliseconds or a day key \"YYYY-MM-DD\"");
}

std::string typeOf(const Args& a) {
  const std::string type = a.str("type");
  if (!isReviewType(type))
    throw std::invalid_argument("argument \"type\" must be \"week\", \"month\" or \"year\"");
  return type;
}

// `end` is the local midnight that begins the last day, not the close of the period: for a week
// starting Monday the 3rd it is Sunday the 9th at 00:00. The exclusive bound, `until`, is not
// passed on, so callers wanting the whole last day must not use `end` as an upper limit.
Json periodToJson(const ReviewPeriod& p) {
  return Json{{"type", p.type}, {"start", p.start}, {"end", p.end},
              {"from", p.from}, {"to", p.to},       {"days", p.days}};
}

}  // namespace

void registerCommands(api::CommandTable& t) {
  t.add("reviewPeriod", [](const Args& a, const CallContext&) {
    return periodToJson(reviewPeriod(typeOf(a), referenceOf(a)));
  });
  t.add("reviewStats",
        [](const Args& a, const CallContext&) { return reviewStats(typeOf(a), referenceOf(a)); });
  t.add("localReviewDraft",
        [](const Args& a, const CallContext&) -> Json { return localReviewDraft(a.object("stats")); });
  t.add("reviewSummaryLine",
        [](const Args& a, const CallContext&) -> Json { return reviewSummaryLine(a.object("stats")); });
  // Null when the AI wrote nothing or failed; a call with "requestId" streams "ai.delta" events.
  t.add("aiReviewDraft", [](const Args& a, const CallContext& ctx) -> Json {
    AiDraftOptions options;
    // Deltas are wired only when there is both an event sink and a request id; otherwise the
    // caller just gets the final text. The callback holds `ctx` by reference, so it must not
    // outlive this handler's call.
    if (ctx.events && ctx.requestId)
      options.onDelta = [&ctx](const std::string& text) { ctx.emit("ai.delta", Json{{"text", text}}); };
    // Shares the call's own cancel flag, so cancelling the command also stops the provider
    // request.
    options.signal = ctx.cancelled;
    const auto text = aiReviewDraft(a.object("stats"), options);
    return text ? Json(*text) : Json(nullptr);
  });
  // "periodStart" is passed on as given, not moved to the start of the period that holds it;
  // reviewPeriod's "start" supplies such a value.
  t.add("findReview",
        [](const Args& a, const CallContext&) { return findReview(typeOf(a), a.integer("periodStart")); });
  t.add("saveReview", [](const Args& a, const CallContext&) {
    ReviewInput in;
    in.type = typeOf(a);
    in.periodStart = a.integer("periodStart");
    in.periodEnd = a.integer("periodEnd");
    in.contentMd = a.str("contentMd");
    // The statistics travel as text, unlike the "stats" object the draft commands take.
    in.statsJson = a.optStr("statsJson");
    in.id = a.optStr("id");
    return saveReview(in);
  });
  // The mood squares of several years: "years" (1 to 20, default 10) up to the year of "date".
  t.add("reviewMoodYears", [](const Args& a, const CallContext&) {
    return moodYears(referenceOf(a), static_cast<int>(a.optInteger("years").value_or(10)));
  });
  t.add("reviewPhotoWall", [](const Args& a, const CallContext&) {
    // A missing type means "year", but one that is present still goes through typeOf, so a
    // misspelt type is an error rather than a silent year.
    return reviewPhotoWall(referenceOf(a), a.any("type").is_null() ? std::string("year") : typeOf(a));
  });
}

}  // namespace heye::reviews
