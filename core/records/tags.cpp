/*
 * Turns typed names into rows of `tags` and links them to entries, deleting softly by setting
 * deleted_at. setEntryTags goes through ensureTag for each name inside its own transaction, so the
 * store's transaction() has to allow nesting. extractTags touches no database; it only scans text.
 */
#include "core/records/tags.h"

#include <algorithm>
#include <stdexcept>

#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/ids.h"
#include "core/store/meta.h"
#include "core/text/text.h"

namespace heye::records {

namespace {

// Trimming comes first so that " #work" still loses its "#". Just one is removed: "##a" becomes
// "#a".
std::string tagName(const std::string& name) {
  std::string t = heye::text::trim(name);
  if (!t.empty() && t[0] == '#') t.erase(0, 1);
  return t;
}

bool endsTag(char32_t c) {
  switch (c) {
    case U'#':
    case U'，':
    case U'。':
    case U'、':
    case U',':
    case U';':
    case U'；':
      return true;
    default:
      return heye::text::isSpace(c);
  }
}

}  // namespace

Json ensureTag(const std::string& name) {
  const std::string t = tagName(name);
  if (t.empty()) throw std::invalid_argument("a tag name must not be empty");
  auto db = store::openDatabase();
  const std::string device = store::getDeviceId();
  // Look-up and insert in one write transaction: two callers naming the same new tag at once must both
  // get the one row, not a unique-constraint failure.
  Json tag;
  db->transaction([&] {
    auto rows = db->select("SELECT id, name, color FROM tags WHERE name = ? AND deleted_at IS NULL LIMIT 1",
                           Json::array({t}));
    if (!rows.empty()) {
      tag = rows[0];
      // Leaves only the lambda; the row found has already reached the outer `tag`, which is
      // captured by reference.
      return;
    }
    const std::string id = store::newId();
    const int64_t now = store::nowMs();
    db->run(
        "INSERT INTO tags (id, name, color, created_at, updated_at, deleted_at, device_id)"
        " VALUES (?,?,NULL,?,?,NULL,?)",
        Json::array({id, t, now, now, device}));
    tag = {{"id", id}, {"name", t}, {"color", nullptr}};
  });
  return tag;
}

void setEntryTags(const std::string& entryId, const std::vector<std::string>& names) {
  auto db = store::openDatabase();
  const int64_t now = store::nowMs();
  const std::string device = store::getDeviceId();
  db->transaction([&] {
    // Every live link is retired first, so a name absent from `names` simply stays deleted, while
    // the upsert below revives the others.
    db->run("UPDATE entry_tags SET deleted_at = ?, updated_at = ? WHERE entry_id = ? AND deleted_at IS NULL",
            Json::array({now, now, entryId}));
    for (const std::string& name : names) {
      // ensureTag throws on an empty name, which would abandon the whole transaction.
      if (tagName(name).empty()) continue;
      const Json tag = ensureTag(name);
      // The conflict branch also absorbs duplicates: "a" and "#a" resolve to one tag. A revived
      // link keeps its row and created_at, so listEntryTags, ordering by rowid, shows it in its
      // old place rather than by its position in `names`.
      db->run(
          "INSERT INTO entry_tags (entry_id, tag_id, created_at, updated_at, deleted_at, device_id)"
          " VALUES (?,?,?,?,NULL,?)"
          " ON CONFLICT(entry_id, tag_id) DO UPDATE SET deleted_at = NULL, updated_at = excluded.updated_at",
          Json::array({entryId, tag["id"], now, now, device}));
    }
  });
}

Json listEntryTags(const std::string& entryId) {
  return store::openDatabase()->select(
      "SELECT t.id, t.name, t.color FROM entry_tags et JOIN tags t ON t.id = et.tag_id"
      " WHERE et.entry_id = ? AND et.deleted_at IS NULL AND t.deleted_at IS NULL ORDER BY et.rowid",
      Json::array({entryId}));
}

std::vector<std::string> extractTags(const std::string& text) {
  std::vector<std::string> tags;
  size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] != '#') {
      heye::text::decodeUtf8(text, pos);
      continue;
    }
    const size_t start = ++pos;
    size_t end = start;
    while (end < text.size()) {
      size_t next = end;
      // `next` runs ahead of `end`, so the character that ends the tag is left out of it.
      if (endsTag(heye::text::decodeUtf8(text, next))) break;
      end = next;
    }
    if (end > start) {
      std::string tag = text.substr(start, end - start);
      if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
    }
    // Resumes on the ending character, not after it, since it may be a "#" opening the next tag:
    // "#a#b" gives "a" and "b", and "##a" gives "a".
    pos = end;
  }
  return tags;
}

}  // namespace heye::records
