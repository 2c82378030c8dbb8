/*
 * Finds [[title]] marks in text, resolves them to entries and keeps the resulting edges in
 * entry_links. Saving runs extractLinkTitles and then, inside one transaction, retires the entry's
 * old links and revives or inserts the current ones. The lookups share one ordering clause, so a
 * title followed on screen or in bulk picks the same entry that a save would link. Links are
 * marked deleted rather than removed, which is why each read filters on deleted_at.
 */
#include "core/records/links.h"

#include <algorithm>
#include <map>

#include "core/records/detail.h"
#include "core/records/search.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/meta.h"
#include "core/text/text.h"

namespace heye::records {
namespace {

// Which of several entries bearing a linked title is the target: a note before a diary before any other
// kind, then the most recently updated.
#define HEYE_LINK_TARGET_ORDER "CASE kind WHEN 'note' THEN 0 WHEN 'diary' THEN 1 ELSE 2 END, updated_at DESC"

}  // namespace

#define HEYE_LINK_TARGET_COLUMNS                                                                         \
  "id, kind, title, content, occurred_at, day_key, status, is_private, created_at, updated_at, end_at, " \
  "all_day, content_json, mood, energy, weather, location, book_id, source, deleted_at, device_id"

// Scans by hand, since a failed opening must be retried from inside itself: in "[[a", a line
// break, then "[[b]]", the first mark fails at the break and the second is still found.
std::vector<std::string> extractLinkTitles(const std::string& text) {
  std::vector<std::string> titles;
  size_t pos = 0;
  while (true) {
    pos = text.find("[[", pos);
    if (pos == std::string::npos) break;
    const size_t start = pos + 2;
    size_t end = start;
    size_t units = 0;
    while (end < text.size() && text[end] != ']' && text[end] != '\n' && text[end] != '\r') {
      size_t next = end;
      const char32_t c = heye::text::decodeUtf8(text, next);
      // Characters beyond U+FFFF count as two units, so 40 emoji make 80 and pass, while a 41st
      // makes 82 and rejects the mark. The count is taken before trimming, so padding spaces use
      // it up too.
      units += c > 0xFFFF ? 2 : 1;
      if (units > 80) break;
      end = next;
    }
    // A single "]" also ends the scan, so "[[a]b]]" yields no title. At the end of the text the
    // comparison sees an empty string and fails without throwing.
    if (end > start && units <= 80 && text.compare(end, 2, "]]") == 0) {
      std::string title = heye::text::trim(text.substr(start, end - start));
      if (!title.empty() && std::find(titles.begin(), titles.end(), title) == titles.end())
        titles.push_back(std::move(title));
      pos = end + 2;
    } else {
      // Moves one byte rather than two, so a "[[" that overlaps the failed one is still tried.
      pos += 1;
    }
  }
  return titles;
}

void syncLinks(const std::string& entryId, const std::string& text) {
  const std::vector<std::string> titles = extractLinkTitles(text);
  auto db = store::openDatabase();
  const int64_t now = store::nowMs();
  const std::string device = store::getDeviceId();
  db->transaction([&] {
    // Retires every live link first; the upsert below brings back those the text still has. Titles
    // that were removed, or that no longer resolve, therefore stay deleted without any comparison
    // of old and new.
    db->run("UPDATE entry_links SET deleted_at = ?, updated_at = ? WHERE from_id = ? AND deleted_at IS NULL",
            Json::array({now, now, entryId}));
    // Must come after the update above, so that a text without titles still clears the old links.
    if (titles.empty()) return;
    // Every title is resolved in one pass over the entries: the best candidate of each title comes first.
    const Json candidates = db->select(
        "SELECT id, title FROM entries WHERE deleted_at IS NULL AND id != ?"
        " AND title IN (SELECT value FROM json_each(?))"
        " ORDER BY title, " HEYE_LINK_TARGET_ORDER,
        Json::array({entryId, Json(titles).dump()}));
    std::map<std::string, std::string> target;
    // emplace ignores a key it already holds, so the first row of each title wins. This relies on
    // the ORDER BY that puts the best candidate first.
    for (const Json& row : candidates)
      target.emplace(row["title"].get<std::string>(), row["id"].get<std::string>());
    for (const std::string& title : titles) {
      auto it = target.find(title);
      if (it == target.end()) continue;
      // A link seen before keeps its row and its created_at; clearing deleted_at makes it live
      // again.
      db->run(
          "INSERT INTO entry_links (from_id, to_id, alias, created_at, updated_at, deleted_at, device_id)"
          " VALUES (?,?,?,?,?,NULL,?)"
          " ON CONFLICT(from_id, to_id) DO UPDATE SET alias = excluded.alias, updated_at = "
          "excluded.updated_at,"
          " deleted_at = NULL",
          Json::array({entryId, it->second, title, now, now, device}));
    }
  });
}

Json findLinkTarget(const std::string& title, const std::string& fromId) {
  const std::string t = heye::text::trim(title);
  if (t.empty()) return nullptr;
  const Json rows =
      store::openDatabase()->select("SELECT " HEYE_ENTRY_READ
                                    " FROM entries WHERE deleted_at IS NULL AND id != ? AND title = ?"
                                    " ORDER BY " HEYE_LINK_TARGET_ORDER " LIMIT 1",
                                    Json::array({fromId, t}));
  return rows.empty() ? Json() : rows[0];
}

std::unordered_map<std::string, std::vector<std::string>> linkTargetsByTitle() {
  std::unordered_map<std::string, std::vector<std::string>> targets;
  store::openDatabase()->selectEach(
      "SELECT id, title FROM entries WHERE deleted_at IS NULL AND title IS NOT NULL AND title != ''"
      " ORDER BY title, " HEYE_LINK_TARGET_ORDER,
      Json::array(), [&](Json& row) {
        auto& ids = targets[row["title"].get<std::string>()];
        // Rows arrive best candidate first within a title, so keeping the first two needs no
        // sorting here.
        if (ids.size() < 2) ids.push_back(row["id"].get<std::string>());
      });
  return targets;
}

Json listBacklinks(const std::string& entryId) {
  // The alias is the title as written in the linking text when it was last synced, while e.title
  // is the linking entry's own. The join also hides links whose writer has been deleted, even if
  // the link row is still live.
  return store::openDatabase()->select(
      "SELECT e.id, l.alias, e.title, e.kind, e.day_key FROM entry_links l JOIN entries e ON e.id = l.from_id"
      " WHERE l.to_id = ? AND l.deleted_at IS NULL AND e.deleted_at IS NULL"
      " ORDER BY e.updated_at DESC LIMIT 50",
      Json::array({entryId}));
}

// With the default limit of 12 the index may offer up to 480 candidates (12 × 40); one more and
// substringCandidates gives up, leaving the plain walk below.
Json searchLinkTargets(const std::string& fragment, int64_t limit) {
  const std::string r = heye::text::trim(fragment);
  auto db = store::openDatabase();
  // Candidates from the substring index when they are few; otherwise the newest-updated titles first.
  const auto candidates =
      !r.empty() && db->hasSubstringIndex() ? substringCandidates(r, TextColumn::Title, limit) : std::nullopt;
  // Tests for presence, not size: an empty candidate list means the index found nothing, and
  // rightly gives no rows. LIKE is still needed, because the index only requires each
  // three-character run somewhere: "abc bcd" is a candidate for "abcd".
  if (candidates)
    return db->select("SELECT " HEYE_LINK_TARGET_COLUMNS
                      " FROM entries WHERE rowid IN (SELECT value FROM json_each(?)) AND deleted_at IS NULL"
                      " AND title IS NOT NULL AND title != '' AND title LIKE ? ESCAPE '\\'"
                      " ORDER BY updated_at DESC LIMIT ?",
                      Json::array({Json(*candidates).dump(), detail::containsPattern(r), limit}));
  return db->select("SELECT " HEYE_LINK_TARGET_COLUMNS
                    " FROM entries WHERE deleted_at IS NULL AND title IS NOT NULL AND title != ''"
                    " AND (? = '' OR title LIKE ? ESCAPE '\\') ORDER BY updated_at DESC LIMIT ?",
                    Json::array({r, detail::containsPattern(r), limit}));
}

}  // namespace heye::records
