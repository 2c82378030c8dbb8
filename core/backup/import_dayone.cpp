/*
 * Turns a Day One export into a plan with one diary record per day. planDayOne collects the
 * journals from top-level JSON files, files each usable entry under its day in the entry's own
 * time zone, then merges the entries of a day in time order. Unusable entries and photos are
 * listed as skipped with a reason, while a malformed journal file stops everything. Photo bytes
 * are not loaded while planning: each planned photo carries a function that reads them from the
 * source, which must therefore outlive the plan's photos.
 */
#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "core/backup/import.h"
#include "core/backup/importers.h"
#include "core/backup/zone_time.h"
#include "core/common/error.h"
#include "core/store/dates.h"
#include "core/text/text.h"

namespace heye::backup {
namespace {

// Blank lines left where pictures or blocks stood.
const std::regex kBlankRun("\n{3,}");

// Absent keys, values of another type and non-objects all read as "", so callers test only for
// emptiness.
std::string textOf(const Json& object, const char* key) {
  if (!object.is_object()) return "";
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Day One writes Markdown with its punctuation escaped ("3\. 买菜"); the text here is meant to be read.
std::string unescape(const std::string& text) {
  static const std::string punctuation = "\\`*_{}[]()#+-.!>|~";
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Stepping over the backslash copies the next character without treating it as an escape, so
    // two backslashes give one. A backslash before a letter or at the end of the text stays.
    if (text[i] == '\\' && i + 1 < text.size() && punctuation.find(text[i + 1]) != std::string::npos) ++i;
    out += text[i];
  }
  return out;
}

// Joins the names from narrowest to widest and keeps a repeated one once: place "上海", locality
// "上海" and country "中国" give "上海，中国".
std::string placeOf(const Json& location) {
  std::vector<std::string> parts;
  for (const char* key : {"placeName", "localityName", "administrativeArea", "country"}) {
    const std::string part = text::trim(textOf(location, key));
    if (!part.empty() && std::find(parts.begin(), parts.end(), part) == parts.end()) parts.push_back(part);
  }
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : "，") + part;
  return out;
}

std::string weatherOf(const Json& weather) {
  if (!weather.is_object()) return "";
  std::string out = text::trim(textOf(weather, "conditionsDescription"));
  const auto it = weather.find("temperatureCelsius");
  if (it != weather.end() && it->is_number()) {
    // Rounds to the nearest whole degree, halves away from zero: 21.6 gives 22 and -2.5 gives -3.
    const long degrees = std::lround(it->get<double>());
    out += (out.empty() ? "" : " ") + std::to_string(degrees) + "°C";
  }
  return out;
}

// One entry already cleaned up, waiting to be merged into its day. `at` is the instant used for
// sorting, in milliseconds; `clock` is the display time in the entry's zone.
struct DayEntry {
  int64_t at = 0;
  std::string uuid, clock, place, weather, text;
  std::vector<std::string> tags;
  std::vector<PlannedPhoto> photos;
};

}  // namespace

ImportPlan planDayOne(ImportSource& source) {
  ImportPlan plan;
  plan.source = "dayone";
  std::vector<std::pair<std::string, Json>> journals;
  for (const auto& file : source.files()) {
    if (extensionOf(file.name) != "json" || file.name.find('/') != std::string::npos) continue;
    // Parsing without exceptions marks bad input as discarded, which refuses the import. Valid
    // JSON that has no entries list is passed over silently.
    Json data = Json::parse(source.read(file.name, kMaxDataMember), nullptr, false);
    if (data.is_discarded()) throw Error("“" + file.name + "”不是有效的 JSON，文件可能不完整，没有导入");
    if (data.is_object() && data.contains("entries") && data["entries"].is_array())
      journals.emplace_back(file.name, std::move(data));
  }
  if (journals.empty()) throw Error("这不是 Day One 的导出：zip 里没有带 entries 的日记 JSON");

  // Group 1 captures the photo identifier, which is looked up among the entry's photos below.
  static const std::regex moment(R"(!\[[^\]]*\]\(dayone-moment:/{1,2}([A-Za-z0-9-]+)\))");
  // Entries from different journals that fall on the same day share one bucket, and the map's
  // ordering makes the records come out sorted by day key.
  std::map<std::string, std::vector<DayEntry>> days;
  for (auto& [journal, data] : journals) {
    for (const auto& entry : data["entries"]) {
      const std::string uuid = textOf(entry, "uuid");
      const std::string label = uuid.empty() ? journal : uuid;
      const auto created = parseDateTime(textOf(entry, "creationDate"));
      // An entry that is not an object has no uuid according to textOf and is skipped here, so the
      // code below can rely on having an object.
      if (uuid.empty() || !created) {
        plan.skipped.emplace_back(label, "缺少 uuid 或创建时间");
        continue;
      }
      std::string zone = textOf(entry, "timeZone");
      auto local = inZone(*created, zone.empty() ? "UTC" : zone);
      if (!local) {
        plan.notes.push_back(label + "：不认识的时区 " + zone + "，按本机时区计日");
        const std::string key = store::dayKeyOf(*created);
        local =
            ZoneTime{std::stoi(key.substr(0, 4)), std::stoi(key.substr(5, 2)), std::stoi(key.substr(8, 2))};
        // The time of day is the distance from the start of the local day. At 18,420,000 ms the
        // hour is 5, and 307 whole minutes modulo 60 leave minute 7.
        local->hour = static_cast<int>((*created - store::parseDayKey(key)) / 3'600'000);
        local->minute = static_cast<int>((*created - store::parseDayKey(key)) / 60'000 % 60);
      }
      DayEntry day;
      day.at = *created;
      day.uuid = uuid;
      day.clock = local->clock();
      day.place = placeOf(entry.value("location", Json()));
      day.weather = weatherOf(entry.value("weather", Json()));
      if (entry.contains("tags") && entry["tags"].is_array())
        for (const auto& tag : entry["tags"])
          if (tag.is_string() && !text::trim(tag.get<std::string>()).empty()) day.tags.push_back(tag);
      if (entry.value("starred", false) == true) day.tags.push_back("星标");

      // Photos by identifier; those the text refers to keep their places' order, then the rest.
      std::map<std::string, Json> photos;
      std::vector<std::string> order;
      if (entry.contains("photos") && entry["photos"].is_array())
        for (const auto& photo : entry["photos"]) {
          const std::string id = textOf(photo, "identifier");
          if (id.empty()) continue;
          photos[id] = photo;
        }
      const std::string raw = textOf(entry, "text");
      for (std::sregex_iterator it(raw.begin(), raw.end(), moment), end; it != end; ++it)
        if (photos.count((*it)[1].str()) &&
            std::find(order.begin(), order.end(), (*it)[1].str()) == order.end())
          order.push_back((*it)[1].str());
      // Photos the text does not mention follow in identifier order, since the map is sorted.
      for (const auto& [id, photo] : photos)
        if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
      for (const auto& id : order) {
        const Json& photo = photos[id];
        const std::string md5 = textOf(photo, "md5");
        std::string type = textOf(photo, "type");
        for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The member is named by md5, not by identifier: md5 "ab12" with type "JPEG" gives
        // "photos/ab12.jpeg".
        const std::string name = "photos/" + md5 + "." + type;
        if (md5.empty() || !isPictureName(name)) {
          plan.skipped.emplace_back(
              md5.empty() ? id : name,
              "照片类型" + (type.empty() ? std::string() : "“" + type + "”") + "不认识");
          continue;
        }
        const auto found = source.find(name);
        if (!found) {
          plan.skipped.emplace_back(name, "zip 里没有这张照片");
          continue;
        }
        // The member name is copied because `found` ends with this loop pass; the source is held
        // by reference.
        day.photos.push_back(
            {found->name, [&source, member = found->name] { return source.read(member, 64ull << 20); }});
      }
      // Photo marks are removed while the text is still raw. Unescaping first could turn an
      // escaped, literal mark into a real one and delete it.
      day.text = text::trim(unescape(std::regex_replace(raw, moment, "")));
      // Blank lines left where pictures stood.
      day.text = std::regex_replace(day.text, kBlankRun, "\n\n");
      days[local->dayKey()].push_back(std::move(day));
    }
  }

  for (auto& [dayKey, entries] : days) {
    // Stable, so entries with the same instant keep the order in which their journals were read.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const DayEntry& a, const DayEntry& b) { return a.at < b.at; });
    PlannedRecord record;
    record.kind = "diary";
    record.dayKey = dayKey;
    record.label = dayKey + " 的日记";
    std::vector<std::string> uuids;
    std::string content;
    for (auto& entry : entries) {
      uuids.push_back(entry.uuid);
      std::string head = entry.clock;
      if (!entry.place.empty()) head += " · " + entry.place;
      if (!content.empty()) content += "\n\n---\n\n";
      content += head;
      if (!entry.text.empty()) content += "\n\n" + entry.text;
      // The earliest entry that names a place sets the record's location, and likewise for
      // weather. Later places still appear in the heading of their own entry.
      if (!record.location && !entry.place.empty()) record.location = entry.place;
      if (!record.weather && !entry.weather.empty()) record.weather = entry.weather;
      for (auto& tag : entry.tags)
        if (std::find(record.tags.begin(), record.tags.end(), tag) == record.tags.end())
          record.tags.push_back(tag);
      for (auto& photo : entry.photos) record.photos.push_back(std::move(photo));
    }
    // Sorting makes the key depend only on which entries the day holds, not on their order: B and
    // A give "dayone:A,B,". An entry added to the day changes the key.
    std::sort(uuids.begin(), uuids.end());
    record.key = "dayone:";
    for (const auto& uuid : uuids) record.key += uuid + ",";
    record.content = content;
    // The list is sorted and has at least one entry, because a day is created only when an entry
    // is pushed into it.
    record.occurredAt = entries.front().at;
    plan.records.push_back(std::move(record));
  }
  return plan;
}

}  // namespace heye::backup
