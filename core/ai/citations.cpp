/*
 * Resolves the 《…》 marks of an answer against the records found in the same turn's tool traces.
 * collect gathers candidates from each trace's JSON, a query per distinct id drops those that can
 * no longer be opened, and every name from citationNames is then tried as a whole title first and
 * as a beginning second. The database is opened only when the traces yielded a record.
 */
#include "core/ai/citations.h"

#include <set>
#include <string_view>

#include "core/store/database.h"
#include "core/text/text.h"

namespace heye::ai {
namespace {

constexpr std::string_view kOpen = "《";
constexpr std::string_view kClose = "》";
constexpr size_t kMaxUnits = 40;

struct Record {
  std::string id, title, content;
};

bool isEntryKind(const Json& v) {
  return v.is_string() && (v == "diary" || v == "schedule" || v == "note" || v == "moment");
}

std::string textOf(const Json& item, const char* name) {
  auto it = item.find(name);
  return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Descends into the members of an object it has just taken too, so records nested in records are
// found. One returned by two tools is stored twice, which does no harm because matches are
// gathered as sets of ids.
void collect(const Json& v, std::vector<Record>& out) {
  if (v.is_array()) {
    for (const Json& item : v) collect(item, out);
    return;
  }
  if (!v.is_object()) return;
  auto id = v.find("id");
  auto kind = v.find("kind");
  if (id != v.end() && id->is_string() && kind != v.end() && isEntryKind(*kind))
    out.push_back({id->get<std::string>(), text::trim(textOf(v, "title")), text::trim(textOf(v, "content"))});
  for (const auto& [name, member] : v.items()) collect(member, out);
}

bool startsWith(const std::string& s, const std::string& prefix) {
  return !prefix.empty() && s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::vector<std::string> citationNames(const std::string& answer) {
  std::vector<std::string> out;
  size_t pos = 0;
  while ((pos = answer.find(kOpen, pos)) != std::string::npos) {
    const size_t inner = pos + kOpen.size();
    const size_t close = answer.find(kClose, inner);
    if (close == std::string::npos) break;
    const size_t units = text::utf16Length(std::string_view(answer).substr(inner, close - inner));
    if (units >= 1 && units <= kMaxUnits) {
      out.push_back(answer.substr(inner, close - inner));
      pos = close + kClose.size();
    } else {
      // Resuming right after the opening mark, not the closing one, gives a later mark its chance:
      // in 《 plus fifty characters plus 《日记》, the first span is too long, yet 日记 is still found.
      pos = inner;
    }
  }
  return out;
}

Json citedRecords(const std::string& answer, const std::vector<Trace>& traces) {
  std::vector<Record> records;
  for (const Trace& trace : traces) {
    // With exceptions turned off, a result that is not JSON comes back discarded and only that
    // trace is skipped.
    const Json result = Json::parse(trace.result, nullptr, false);
    if (!result.is_discarded()) collect(result, records);
  }
  Json out = Json::array();
  if (records.empty()) return out;
  // Private or deleted now: such a record is no candidate at all, so it cannot make a name ambiguous
  // either.
  auto db = store::openDatabase();
  std::set<std::string> openable;
  {
    std::set<std::string> ids;
    for (const Record& r : records) ids.insert(r.id);
    for (const std::string& id : ids) {
      const Json row = db->select(
          "SELECT 1 FROM entries WHERE id = ? AND deleted_at IS NULL AND is_private = 0", Json::array({id}));
      if (!row.empty()) openable.insert(id);
    }
  }
  std::set<std::string> done;
  for (const std::string& raw : citationNames(answer)) {
    const std::string name = text::trim(raw);
    // Repeats are judged on the untrimmed text, so 《春》 and 《 春 》 each get an entry, carrying the
    // text as the answer wrote it.
    if (name.empty() || !done.insert(raw).second) continue;
    std::set<std::string> exact, prefix;
    for (const Record& r : records) {
      if (!openable.count(r.id)) continue;
      if (r.title == name)
        exact.insert(r.id);
      else if (startsWith(r.title, name) || startsWith(r.content, name))
        prefix.insert(r.id);
    }
    // Beginnings count only when no title is equal: 春 picks the record titled 春 over 春天, but two
    // records titled 春 leave it unresolved.
    const std::set<std::string>& found = exact.empty() ? prefix : exact;
    if (found.size() != 1) continue;  // nothing, or two records: no chip rather than a wrong one
    out.push_back(Json{{"text", raw}, {"id", *found.begin()}});
  }
  return out;
}

}  // namespace heye::ai
