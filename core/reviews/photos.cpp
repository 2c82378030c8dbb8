/*
 * Picks the pictures for a yearly review in three steps: it selects recent entries of the year,
 * groups their attachments by entry, and walks the groups in time order until the wall is full.
 */
#include "core/reviews/photos.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/records/attachments.h"
#include "core/reviews/period.h"
#include "core/store/database.h"

namespace heye::reviews {
namespace {

// Applied before attachments are looked up, so entries without pictures use up places too.
constexpr int64_t kWallEntries = 60;
constexpr size_t kWallPictures = 12;

}  // namespace

Json reviewPhotoWall(int64_t reference) {
  const ReviewPeriod year = reviewPeriod("year", reference);
  std::vector<std::string> ids;
  // The upper bound is `until`, not `end`: `end` is the midnight that begins 31 December and would
  // cut off that day.
  for (const Json& e : store::openDatabase()->select(
           "SELECT id FROM entries WHERE deleted_at IS NULL AND is_private = 0 AND kind IN ('diary', "
           "'moment')"
           " AND occurred_at >= ? AND occurred_at < ? ORDER BY occurred_at DESC, created_at DESC LIMIT ?",
           Json::array({year.start, year.until, kWallEntries})))
    ids.push_back(e["id"].get<std::string>());
  const Json byEntry = records::listAttachmentsFor(ids);

  // Each entry's attachments come oldest first; entries go by their earliest attachment.
  std::vector<const Json*> groups;
  // The pointers refer into byEntry, which must stay alive and unchanged. Empty groups are dropped
  // because the sort reads element 0.
  for (const std::string& id : ids) {
    auto it = byEntry.find(id);
    if (it != byEntry.end() && it->is_array() && !it->empty()) groups.push_back(&*it);
  }
  // Stable, so groups with equal times keep the query's order, newest entry first.
  std::stable_sort(groups.begin(), groups.end(), [](const Json* a, const Json* b) {
    return (*a)[0]["created_at"].get<int64_t>() < (*b)[0]["created_at"].get<int64_t>();
  });

  Json out = Json::array();
  for (const Json* group : groups)
    for (const Json& a : *group) {
      // Only pictures already added count; those skipped below take no place.
      if (out.size() == kWallPictures) return out;
      const std::string id = a["id"].get<std::string>();
      if (!records::attachmentUrl(id)) continue;  // no bytes on this device
      out.push_back(Json{{"id", id}, {"entry_id", a["entry_id"]}});
    }
  return out;
}

}  // namespace heye::reviews
