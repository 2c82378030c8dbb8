/*
 * Stores and finds reviews, looked up by id or by type and period start. Saving updates a matching
 * live review or inserts a new one, with lookup and write in one transaction, and then reads the
 * row back so the caller gets what was stored. Deleted rows are ignored throughout.
 */
#include "core/reviews/repository.h"

#include <stdexcept>

#include "core/common/error.h"
#include "core/reviews/period.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/ids.h"
#include "core/store/meta.h"

namespace heye::reviews {
namespace {

// A macro so that it joins the SQL literals around it. The insert in saveReview binds its values
// in this order, so a change here must be made there too.
#define HEYE_REVIEW_COLUMNS                                                                          \
  "id, type, period_start, period_end, content_md, stats_json, created_at, updated_at, deleted_at, " \
  "device_id"

Json firstOrNull(const Json& rows) {
  return rows.empty() ? Json(nullptr) : rows[0];
}

Json liveById(store::DatabasePort& db, const std::string& id) {
  return firstOrNull(db.select(
      "SELECT " HEYE_REVIEW_COLUMNS " FROM reviews WHERE id = ? AND deleted_at IS NULL", Json::array({id})));
}

// Should several live rows match, the one updated last wins, and the id settles ties so the choice
// is repeatable.
Json findOn(store::DatabasePort& db, const std::string& type, int64_t periodStart) {
  return firstOrNull(db.select("SELECT " HEYE_REVIEW_COLUMNS
                               " FROM reviews WHERE type = ? AND period_start = ? AND deleted_at IS NULL"
                               " ORDER BY updated_at DESC, id LIMIT 1",
                               Json::array({type, periodStart})));
}

}  // namespace

Json findReview(const std::string& type, int64_t periodStart) {
  auto db = store::openDatabase();
  return findOn(*db, type, periodStart);
}

Json saveReview(const ReviewInput& input) {
  if (!isReviewType(input.type))
    throw std::invalid_argument("review type must be \"week\", \"month\" or \"year\"");
  // Absent statistics are written as null, which on an update replaces those stored before.
  const Json stats = input.statsJson ? Json(*input.statsJson) : Json(nullptr);
  const std::string device = store::getDeviceId();
  auto db = store::openDatabase();
  std::string id;
  db->transaction([&] {
    const int64_t now = store::nowMs();
    Json target = input.id ? liveById(*db, *input.id) : Json(nullptr);
    // An id that is unknown or deleted falls back to the period, so saving again for the same type
    // and start updates the existing review instead of adding another.
    if (target.is_null()) target = findOn(*db, input.type, input.periodStart);
    if (!target.is_null()) {
      id = target["id"].get<std::string>();
      // Type, period and created_at of the row stay as they were, even if the input differs.
      db->run("UPDATE reviews SET content_md = ?, stats_json = ?, updated_at = ? WHERE id = ?",
              Json::array({input.contentMd, stats, now, id}));
      // Leaves only the callback; the read after the transaction still runs with the id set above.
      return;
    }
    id = store::newId();
    db->run("INSERT INTO reviews (" HEYE_REVIEW_COLUMNS ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL, ?)",
            Json::array({id, input.type, input.periodStart, input.periodEnd, input.contentMd, stats, now, now,
                         device}));
  });
  Json row = liveById(*db, id);
  if (row.is_null()) throw Error("写入后读取失败");
  return row;
}

}  // namespace heye::reviews
