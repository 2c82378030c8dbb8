/*
 * Reports what an ImportPlan holds and writes it to the database. previewPlan only counts, without
 * asking the database, so records imported before are still in its figures. applyPlan works in
 * order: it picks the records whose id is free, prepares their photos, then writes entries, tags,
 * attachments and links in one transaction. Both build their summary line with summaryOf and date
 * a record with dayOf.
 */
#include "core/backup/import_plan.h"

#include <iostream>
#include <map>

#include "core/backup/import_source.h"
#include "core/common/error.h"
#include "core/crypto/crypto.h"
#include "core/records/attachments.h"
#include "core/records/entries.h"
#include "core/records/image_store.h"
#include "core/records/links.h"
#include "core/records/tags.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "core/store/ids.h"

namespace heye::backup {
namespace {

// Another program's photo may be anything; what is beyond this is not a photo anyone took.
constexpr uint64_t kMaxPhoto = 64ull << 20;

const char* kindWord(const std::string& kind) {
  if (kind == "diary") return "条日记";
  if (kind == "note") return "篇笔记";
  return "条瞬间";
}

std::string dayOf(const PlannedRecord& record) {
  return record.dayKey.empty() ? store::dayKeyOf(record.occurredAt) : record.dayKey;
}

// "3 条日记、2 篇笔记、56 张照片，2016-03-01 至 2024-12-30"; "没有可导入的内容" when there is nothing.
std::string summaryOf(const std::map<std::string, int64_t>& kinds, int64_t photos, const std::string& first,
                      const std::string& last) {
  std::string text;
  // A fixed order, as the map would sort "moment" before "note".
  for (const char* kind : {"diary", "note", "moment"}) {
    const auto it = kinds.find(kind);
    if (it == kinds.end() || it->second == 0) continue;
    text += (text.empty() ? "" : "、") + groupedNumber(it->second) + " " + kindWord(kind);
  }
  if (text.empty()) return "没有可导入的内容";
  if (photos) text += "、" + groupedNumber(photos) + " 张照片";
  if (!first.empty()) text += "，" + (first == last ? first : first + " 至 " + last);
  return text;
}

Json skippedJson(const std::vector<std::pair<std::string, std::string>>& skipped) {
  Json list = Json::array();
  for (const auto& [item, reason] : skipped) list.push_back({{"item", item}, {"reason", reason}});
  return list;
}

bool idTaken(store::DatabasePort& db, const std::string& id) {
  return !db.select("SELECT 1 FROM entries WHERE id = ?", Json::array({id})).empty();
}

}  // namespace

// The same key gives the same id, which is how a repeated import is recognised. Changing the hash,
// the prefix or an importer's key makes earlier imports look new.
std::string importedId(const std::string& key) {
  return "imp-" + crypto::sha256Hex(key).substr(0, 32);
}

bool isOwnEntryId(const std::string& id) {
  if (store::isUuidV4(id)) return true;
  // 4 characters of prefix and 32 of hash make 36; the search from position 4 rejects anything but
  // lower-case hex.
  return id.size() == 36 && id.rfind("imp-", 0) == 0 &&
         id.find_first_not_of("0123456789abcdef", 4) == std::string::npos;
}

std::string groupedNumber(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A blank goes in where the digits still to come are a multiple of three: in 1234567 before
    // the 2 (6 left) and the 5 (3 left), giving "1 234 567".
    if (i && (digits.size() - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

Json previewPlan(const ImportPlan& plan) {
  std::map<std::string, int64_t> kinds;
  int64_t photos = 0;
  std::string first, last;
  for (const auto& record : plan.records) {
    ++kinds[record.kind];
    photos += static_cast<int64_t>(record.photos.size());
    const std::string day = dayOf(record);
    // Day keys are year, month, day with leading zeros, so comparing them as text compares the
    // dates.
    if (first.empty() || day < first) first = day;
    if (last.empty() || day > last) last = day;
  }
  return {{"summary", summaryOf(kinds, photos, first, last)},
          {"diaries", kinds["diary"]},
          {"notes", kinds["note"]},
          {"moments", kinds["moment"]},
          {"photos", photos},
          {"first", first.empty() ? Json(nullptr) : Json(first)},
          {"last", last.empty() ? Json(nullptr) : Json(last)},
          {"skipped", skippedJson(plan.skipped)},
          {"notes", plan.notes}};
}

Json applyPlan(ImportPlan& plan, const ImportProgress& progress) {
  auto db = store::openDatabase();
  std::vector<std::pair<std::string, std::string>> skipped = plan.skipped;

  // Which records are new, under which id.
  struct Pending {
    // Points into plan.records, which must not grow or shrink while pending is in use.
    PlannedRecord* record;
    std::string id;
    std::vector<records::PreparedImage> photos;
  };
  std::vector<Pending> pending;
  int64_t photoTotal = 0;
  for (auto& record : plan.records) {
    std::string id = importedId(record.key);
    // An id kept from the file takes the place of the derived one, so an exported entry that still
    // exists is found as taken.
    if (record.id && !record.id->empty()) id = *record.id;
    if (idTaken(*db, id)) {
      skipped.emplace_back(record.label, "之前已导入");
      continue;
    }
    pending.push_back({&record, id, {}});
    // Counts photos of new records only, so the progress total matches the work ahead.
    photoTotal += static_cast<int64_t>(record.photos.size());
  }

  // Photos first, outside the transaction.
  std::vector<std::string> stored;
  int64_t photoDone = 0;
  for (auto& item : pending) {
    for (auto& photo : item.record->photos) {
      try {
        const std::string bytes = photo.read();
        if (bytes.size() > kMaxPhoto) throw Error("照片过大");
        item.photos.push_back(records::prepareImage(baseName(photo.name), bytes));
        // Noted only once prepareImage has succeeded; the list is what a failed transaction has to
        // delete again.
        stored.push_back(item.photos.back().id);
      } catch (const Error& e) {
        skipped.emplace_back(photo.name, e.what());
      }
      // A failed photo counts as done too, so the progress still reaches the total.
      ++photoDone;
      if (progress) progress(photoDone, photoTotal, "照片");
    }
  }

  std::map<std::string, int64_t> kinds;
  int64_t photos = 0;
  std::vector<std::string> notes = plan.notes;
  std::string first, last;
  try {
    db->transaction([&] {
      std::vector<std::pair<std::string, std::string>> linked;
      for (auto& item : pending) {
        PlannedRecord& record = *item.record;
        const std::string day = dayOf(record);
        // A local copy, so the plan keeps its kind while the entry and the report's counts use the
        // one actually written.
        std::string kind = record.kind;
        // One diary per day: a day that has one of its own keeps it, the import's text comes beside it.
        if (kind == "diary" && !records::getDiary(day).is_null()) {
          kind = "moment";
          notes.push_back(record.label + "：当天已有日记，作为瞬间导入");
        }
        // The day is passed for every kind, so a diary turned into a moment stays on its day. It
        // then takes the record's own time instead of the day's.
        Json input = {{"kind", kind},
                      {"content", record.content},
                      {"occurred_at", kind == "diary" ? store::parseDayKey(day) : record.occurredAt},
                      {"day_key", day},
                      {"source", "import"}};
        if (!record.title.empty()) input["title"] = record.title;
        if (record.location) input["location"] = *record.location;
        if (record.weather) input["weather"] = *record.weather;
        if (record.mood) input["mood"] = *record.mood;
        if (record.energy) input["energy"] = *record.energy;
        try {
          records::createEntry(input, item.id);
          if (!record.tags.empty()) records::setEntryTags(item.id, record.tags);
          for (const auto& photo : item.photos) records::insertAttachment(item.id, photo);
        } catch (const std::exception& e) {
          std::cerr << "[import] " << record.label << " " << e.what() << "\n";
          // The cause goes to stderr and the user gets the record's label. Throwing out of the
          // callback ends the transaction, so one bad record cancels the whole import.
          throw Error("“" + record.label + "”写不进去，这次导入没有生效");
        }
        ++kinds[kind];
        photos += static_cast<int64_t>(item.photos.size());
        if (first.empty() || day < first) first = day;
        if (last.empty() || day > last) last = day;
        if (plan.links) linked.emplace_back(item.id, record.content);
      }
      // Waits until all entries exist, since a link may name a record that comes later in the
      // plan.
      for (const auto& [id, text] : linked) records::syncLinks(id, text);
    });
  } catch (...) {
    for (const auto& id : stored) {
      // Caught one by one, so that an image that cannot be deleted neither stops the rest nor
      // hides the error rethrown below.
      try {
        records::deleteImage(id);
      } catch (const std::exception&) {
      }
    }
    throw;
  }

  Json report = {
      {"summary", summaryOf(kinds, photos, first, last)},
      {"imported", {{"diaries", kinds["diary"]}, {"notes", kinds["note"]}, {"moments", kinds["moment"]}}},
      {"photos", photos},
      {"skipped", skippedJson(skipped)},
      {"notes", notes}};
  // Tells a repeated import from an empty plan; summaryOf would say there was nothing to import in
  // both cases.
  if (pending.empty() && !plan.records.empty()) report["summary"] = "都已导入过，这次没有新增";
  return report;
}

}  // namespace heye::backup
