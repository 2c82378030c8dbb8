#include "core/reviews/photos.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/records/attachments.h"
#include "core/reviews/period.h"
#include "core/store/database.h"

namespace heye::reviews {
namespace {

constexpr size_t kWallPictures = 12;

struct Group {
  std::string entryId;
  std::vector<std::string> pictures;  // oldest first
};

}  // namespace

Json reviewPhotoWall(int64_t reference, std::string_view type) {
  const ReviewPeriod period = reviewPeriod(type, reference);
  // Ids only, so even ten thousand pictures are a short read; bytes are looked up for the chosen few.
  const Json rows = store::openDatabase()->select(
      "WITH pics AS (SELECT a.id, a.entry_id, a.created_at FROM attachments a JOIN entries e ON e.id = "
      "a.entry_id WHERE a.deleted_at IS NULL AND e.deleted_at IS NULL AND e.is_private = 0 AND e.kind IN "
      "('diary', 'moment') AND e.occurred_at >= ?1 AND e.occurred_at < ?2),"
      " firsts AS (SELECT entry_id, MIN(created_at) AS first FROM pics GROUP BY entry_id)"
      " SELECT pics.id, pics.entry_id FROM pics JOIN firsts USING (entry_id)"
      " ORDER BY firsts.first, pics.entry_id, pics.created_at, pics.id",
      Json::array({period.start, period.until}));
  std::vector<Group> groups;
  for (const Json& row : rows) {
    const std::string entry = row["entry_id"].get<std::string>();
    if (groups.empty() || groups.back().entryId != entry) groups.push_back({entry, {}});
    groups.back().pictures.push_back(row["id"].get<std::string>());
  }

  Json out = Json::array();
  auto take = [&](const Group& g, const std::string& id) {
    if (out.size() == kWallPictures || !records::attachmentUrl(id)) return false;  // no bytes on this device
    out.push_back(Json{{"id", id}, {"entry_id", g.entryId}});
    return true;
  };
  if (groups.size() <= kWallPictures) {
    for (const Group& g : groups)
      for (const std::string& id : g.pictures) take(g, id);
    return out;
  }
  // Twelve slots over the period; a slot whose entry has no picture here tries the entries after it.
  size_t next = 0;
  for (size_t slot = 0; slot < kWallPictures && next < groups.size(); ++slot) {
    size_t i = std::max(next, slot * groups.size() / kWallPictures);
    for (; i < groups.size(); ++i) {
      bool placed = false;
      for (const std::string& id : groups[i].pictures)
        if ((placed = take(groups[i], id))) break;
      if (placed) break;
    }
    next = i + 1;
  }
  return out;
}

}  // namespace heye::reviews
