/*
 * Turns calls about entries into fixed SQL over the shared database port, with values bound as
 * JSON arrays and rows handed back as JSON. Writes pass each field through the type checkers of
 * detail.h, then read the row back through getEntry, so the caller sees what was stored. Deleting
 * is a mark in deleted_at, and the statements on entries here skip marked rows. saveDiary joins a
 * lookup with updateEntry or createEntry in one transaction. The day lists and overdue schedules
 * go by occurred_at, while diaries, record days and day counts go by the day_key column.
 */
#include "core/records/entries.h"

#include <algorithm>
#include <vector>

#include "core/common/error.h"
#include "core/records/books.h"
#include "core/records/detail.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "core/store/ids.h"
#include "core/store/meta.h"
#include "core/store/schema.h"

namespace heye::records {

using namespace detail;

const char* const kEntryColumns = HEYE_ENTRY_COLUMNS;

namespace {

// A row marked as deleted looks the same as one that never existed, which is why an update of such
// an id also ends in null.
constexpr const char* kSelectById =
    "SELECT " HEYE_ENTRY_READ " FROM entries WHERE id = ? AND deleted_at IS NULL";

// The 23 placeholders follow the order of HEYE_ENTRY_COLUMNS, and createEntry binds by position. A
// new column has to be added to the macro, here and in that array at the same place, or values
// land in the wrong columns.
constexpr const char* kInsert =
    "INSERT INTO entries (" HEYE_ENTRY_COLUMNS ") VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

// Chooses the checker that fieldValue runs. Instant is a whole number that must also be a
// supported time. Flag is the one type that never yields null, since absent and null both become
// 0.
enum class FieldType { Text, Whole, Flag, Instant, DayKey };
// The name serves both as the member looked up in the patch and as the column name pasted into the
// UPDATE text. It must therefore stay a literal of the table below and never come from the caller.
struct PatchField {
  const char* name;
  FieldType type;
};
// In the order of the patch's rules.
constexpr PatchField kPatchFields[] = {
    {"title", FieldType::Text},          {"content", FieldType::Text},   {"content_json", FieldType::Text},
    {"occurred_at", FieldType::Instant}, {"end_at", FieldType::Instant}, {"all_day", FieldType::Flag},
    {"day_key", FieldType::DayKey},      {"status", FieldType::Text},    {"mood", FieldType::Whole},
    {"energy", FieldType::Whole},        {"weather", FieldType::Text},   {"location", FieldType::Text},
    {"is_private", FieldType::Flag},     {"book_id", FieldType::Text},
};

// A value of the wrong type leaves here as std::invalid_argument, before updateEntry has run any
// SQL.
Json fieldValue(const Json& record, const PatchField& f) {
  switch (f.type) {
    case FieldType::Text:
      return textField(record, f.name);
    case FieldType::Whole:
      return wholeField(record, f.name);
    case FieldType::Flag:
      return flagField(record, f.name);
    case FieldType::Instant:
      return instantField(record, f.name);
    case FieldType::DayKey:
      return dayKeyField(record, f.name);
  }
  // Each enumerator returns above, so this is reached only by a value outside the enum.
  return nullptr;
}

Json firstOrNull(Json rows) {
  return rows.empty() ? Json(nullptr) : std::move(rows[0]);
}

// True for a member that is null as well, which is how a patch tells "write NULL" from "leave
// alone". The object test lets a null patch pass as an empty one.
bool present(const Json& record, const char* field) {
  return record.is_object() && record.contains(field);
}

}  // namespace

Json createEntry(const Json& input) {
  return createEntry(input, store::newId());
}

Json createEntry(const Json& input, const std::string& id) {
  if (!input.is_object()) throw std::invalid_argument("a new entry must be an object");
  const Json kind = textField(input, "kind");
  if (!kind.is_string()) throw std::invalid_argument("missing field \"kind\"");
  // Read once, so created_at, updated_at and a defaulted occurred_at of a new row are equal.
  const int64_t now = store::nowMs();
  const std::string device = store::getDeviceId();
  const Json occurredGiven = instantField(input, "occurred_at");
  const int64_t occurred = occurredGiven.is_null() ? now : occurredGiven.get<int64_t>();
  const Json dayGiven = dayKeyField(input, "day_key");
  // A day given by the caller is stored as it is, even when it differs from the day of
  // occurred_at. Only a missing one is derived from the instant.
  const std::string day = dayGiven.is_null() ? store::dayKeyOf(occurred) : dayGiven.get<std::string>();
  Json status = textField(input, "status");
  if (status.is_null()) status = kind == "schedule" ? "todo" : "none";
  Json source = textField(input, "source");
  if (source.is_null()) source = "manual";

  auto db = store::openDatabase();
  // The whole array is built before run is called, so a bad field throws while nothing has been
  // written yet.
  db->run(kInsert, Json::array({id,
                                kind,
                                textField(input, "title"),
                                textField(input, "content"),
                                nullptr,
                                occurred,
                                instantField(input, "end_at"),
                                flagField(input, "all_day"),
                                day,
                                status,
                                wholeField(input, "mood"),
                                wholeField(input, "energy"),
                                textField(input, "weather"),
                                textField(input, "location"),
                                flagField(input, "is_private"),
                                textField(input, "book_id"),
                                source,
                                textField(input, "rrule"),
                                textField(input, "series_id"),
                                now,
                                now,
                                nullptr,
                                device}));
  Json row = getEntry(id);
  if (row.is_null()) throw Error("写入后读取失败");
  return row;
}

Json getEntry(const std::string& id) {
  return firstOrNull(store::openDatabase()->select(kSelectById, Json::array({id})));
}

// Builds the SET list piece by piece. A patch of only a title gives "UPDATE entries SET title = ?,
// updated_at = ? WHERE id = ? AND deleted_at IS NULL" with the title, the current time and the id
// bound in that order. Each piece ends in a comma because updated_at always follows.
Json updateEntry(const std::string& id, const Json& patch) {
  if (!patch.is_null() && !patch.is_object()) throw std::invalid_argument("a patch must be an object");
  // Only the columns the patch names are assigned: SQLite then leaves every index and trigger that does not
  // read them alone, so a save of the content touches neither the time, kind nor notebook indexes.
  std::string sql = "UPDATE entries SET ";
  Json params = Json::array();
  for (const PatchField& f : kPatchFields) {
    bool has = present(patch, f.name);
    Json value = has ? fieldValue(patch, f) : Json(nullptr);
    // A moved instant carries its day along unless the patch names the day itself.
    if (std::string_view(f.name) == "day_key" && !has && present(patch, "occurred_at")) {
      // occurred_at stands before day_key in kPatchFields, so instantField has already refused an
      // unsupported time when dayKeyOf gets it here. Moving day_key ahead in the table would lose
      // that. A null occurred_at leaves the day unchanged.
      const Json occurred = wholeField(patch, "occurred_at");
      if (occurred.is_number_integer()) {
        has = true;
        value = store::dayKeyOf(occurred.get<int64_t>());
      }
    }
    if (!has) continue;
    sql += f.name;
    sql += " = ?, ";
    params.push_back(std::move(value));
  }
  // Without this test a patch that names no known field would still move updated_at. An unknown id
  // matches no row, and the read below then answers null.
  if (!params.empty()) {
    sql += "updated_at = ? WHERE id = ? AND deleted_at IS NULL";
    params.push_back(store::nowMs());
    params.push_back(id);
    store::openDatabase()->run(sql, params);
  }
  return getEntry(id);
}

// Going through updateEntry moves updated_at along with the status.
Json setEntryStatus(const std::string& id, const std::string& status) {
  return updateEntry(id, Json{{"status", status}});
}

// The range is half open, so an entry at the next midnight belongs to the next day only. An entry
// whose day_key was set apart from its time is listed under the day of its time.
Json listByDay(const std::string& dayKey) {
  const auto range = store::dayRange(dayKey);
  return store::openDatabase()->select("SELECT " HEYE_ENTRY_READ
                                       " FROM entries WHERE occurred_at >= ? AND occurred_at < ?"
                                       " AND deleted_at IS NULL ORDER BY occurred_at ASC, created_at ASC",
                                       Json::array({range.from, range.to}));
}

Json listScheduleByDay(const std::string& dayKey) {
  const auto range = store::dayRange(dayKey);
  // The rows come in the order of idx_entries_kind (newest first, equal times by rowid), so SQLite copies
  // none of them into a sorter; all-day first and then by time is put in order here, equal times keeping
  // the index's order, as the sorter kept it.
  Json rows = store::openDatabase()->select(
      "SELECT " HEYE_ENTRY_COLUMNS
      " FROM entries WHERE occurred_at >= ? AND occurred_at < ? AND kind = 'schedule'"
      " AND deleted_at IS NULL ORDER BY occurred_at DESC",
      Json::array({range.from, range.to}));
  // Small keys are sorted instead of whole JSON rows; row is the position in the result that the
  // key stands for.
  struct Key {
    int64_t allDay;
    int64_t at;
    size_t row;
  };
  std::vector<Key> keys;
  keys.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Json& allDay = rows[i]["all_day"];
    const Json& at = rows[i]["occurred_at"];
    keys.push_back({allDay.is_number_integer() ? allDay.get<int64_t>() : 0,
                    at.is_number_integer() ? at.get<int64_t>() : 0, i});
  }
  // Rows read as 18:00, 09:00 and an all-day one at 00:00 come out as all-day, 09:00, 18:00. The
  // sort has to be stable, because the comparison calls rows with equal flag and time equal.
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    return a.allDay != b.allDay ? a.allDay > b.allDay : a.at < b.at;
  });
  Json ordered = Json::array();
  auto& out = ordered.get_ref<Json::array_t&>();
  out.reserve(rows.size());
  // Each index occurs once in keys, so each row can be moved out instead of copied.
  for (const Key& k : keys) out.push_back(std::move(rows[k.row]));
  return ordered;
}

// The window ends at the start of today, so a task set for 09:00 today is not yet listed at 15:00.
// The lower end is also moved back to the start of its day, so the oldest day is covered whole.
Json listOverdueSchedules(std::optional<int64_t> nowGiven) {
  const int64_t now = nowGiven.value_or(store::nowMs());
  const int64_t from = store::startOfDay(now - 60 * store::DAY_MS);
  const int64_t to = store::startOfDay(now);
  return store::openDatabase()->select(
      "SELECT " HEYE_ENTRY_READ
      " FROM entries WHERE kind = 'schedule' AND status = 'todo' AND occurred_at >= ? AND occurred_at < ?"
      " AND deleted_at IS NULL ORDER BY occurred_at DESC LIMIT 20",
      Json::array({from, to}));
}

// The day is bound twice, once for the null test that switches the filter off and once for the
// comparison.
Json listRecent(int64_t limit, const std::optional<std::string>& excludeDiaryDay) {
  const Json day = excludeDiaryDay ? Json(*excludeDiaryDay) : Json(nullptr);
  return store::openDatabase()->select(
      "SELECT " HEYE_ENTRY_READ
      " FROM entries WHERE deleted_at IS NULL AND (? IS NULL OR NOT (kind = 'diary' AND day_key = ?))"
      " ORDER BY created_at DESC LIMIT ?",
      Json::array({day, day, limit}));
}

// A null kinds value turns the filter off, while a list such as diary and schedule is unfolded by
// json_each, so one text serves any number of kinds.
Json listTimeline(const TimelineOptions& options) {
  const Json kinds = kindsFilter(options.kinds);
  return store::openDatabase()->select(
      "SELECT " HEYE_ENTRY_READ
      " FROM entries WHERE deleted_at IS NULL AND occurred_at < ?"
      " AND (? IS NULL OR kind IN (SELECT value FROM json_each(?)))"
      " ORDER BY occurred_at DESC, created_at DESC LIMIT ?",
      Json::array({options.before.value_or(kNoUpperBound), kinds, kinds, options.limit}));
}

Json getDiary(const std::string& dayKey) {
  return firstOrNull(store::openDatabase()->select(
      "SELECT " HEYE_ENTRY_READ
      " FROM entries WHERE kind = 'diary' AND day_key = ? AND deleted_at IS NULL LIMIT 1",
      Json::array({dayKey})));
}

Json saveDiary(const std::string& dayKey, const Json& patch) {
  if (!patch.is_null() && !patch.is_object()) throw std::invalid_argument("a patch must be an object");
  Json result;
  // One transaction: two saves of a day without a diary must not both decide to create it.
  store::openDatabase()->transaction([&] {
    const Json existing = getDiary(dayKey);
    if (!existing.is_null()) {
      result = updateEntry(existing["id"].get<std::string>(), patch);
      if (result.is_null()) throw Error("日记更新失败");
      return;
    }
    // The patch is laid over these defaults. Since day_key is already set, a patch with only a new
    // occurred_at keeps the diary on dayKey here, whereas updateEntry would move it. kind and
    // source are not patch fields and stay as set.
    Json input = {{"kind", "diary"},
                  {"occurred_at", store::startOfDay(store::parseDayKey(dayKey))},
                  {"day_key", dayKey},
                  {"source", "manual"}};
    for (const PatchField& f : kPatchFields)
      if (present(patch, f.name)) input[f.name] = patch[f.name];
    result = createEntry(input);
    // A new row never carries a document; one given with the first save is written right after.
    if (present(patch, "content_json") && !patch["content_json"].is_null())
      result = updateEntry(result["id"].get<std::string>(), Json{{"content_json", patch["content_json"]}});
  });
  return result;
}

int64_t countEntries() {
  auto db = store::openDatabase();
  // Kept by triggers as entries come and go; counting a long history at every refresh would not be cheap.
  const Json kept = db->select("SELECT CAST(value AS INTEGER) AS n FROM meta WHERE key = ?",
                               Json::array({store::kLiveEntriesKey}));
  // A missing row or a NULL value falls through to the real count.
  if (!kept.empty() && kept[0]["n"].is_number_integer()) return kept[0]["n"].get<int64_t>();
  auto rows = db->select("SELECT COUNT(*) AS n FROM entries WHERE deleted_at IS NULL");
  return rows.empty() ? 0 : rows[0]["n"].get<int64_t>();
}

std::vector<std::string> listRecordDays(int64_t limit) {
  // One index step from each day to the one before it: a DISTINCT would read every entry of those days,
  // which grows with how much is written on a day, while this costs the same on any history.
  return store::openDatabase()->selectTexts(kRecordDaysSql, Json::array({limit}));
}

// Only the newest 400 record days are looked at, so a run reaching further back is cut there.
int getStreak() {
  return store::countStreak(listRecordDays(400));
}

// Zero-padded day keys sort as text in calendar order, so plain comparisons bound the range.
Json countByDay(const std::string& first, const std::string& last) {
  auto rows = store::openDatabase()->select(
      "SELECT day_key, COUNT(*) AS n FROM entries WHERE day_key >= ? AND day_key <= ? AND deleted_at IS NULL"
      " GROUP BY day_key",
      Json::array({first, last}));
  Json out = Json::object();
  for (const Json& row : rows) out[row["day_key"].get<std::string>()] = row["n"];
  return out;
}

Json listByBook(const std::string& bookId, int64_t limit) {
  const Json diaryBook = getDiaryBookId();
  // Bound as 1 or 0, so the statement text is the same for each notebook. countByBook follows the
  // same rule, and the two must change together to agree.
  const int64_t holdsLoose = diaryBook.is_string() && diaryBook.get<std::string>() == bookId ? 1 : 0;
  return store::openDatabase()->select(
      "SELECT " HEYE_ENTRY_READ
      " FROM entries WHERE (book_id = ? OR (? = 1 AND kind = 'diary' AND book_id IS NULL))"
      " AND deleted_at IS NULL ORDER BY updated_at DESC LIMIT ?",
      Json::array({bookId, holdsLoose, limit}));
}

Json countByBook() {
  auto db = store::openDatabase();
  auto rows = db->select(
      "SELECT book_id, COUNT(*) AS n FROM entries WHERE book_id IS NOT NULL AND deleted_at IS NULL"
      " GROUP BY book_id");
  Json out = Json::object();
  for (const Json& row : rows) out[row["book_id"].get<std::string>()] = row["n"];
  const Json diaryBook = getDiaryBookId();
  if (diaryBook.is_string()) {
    const Json loose = db->select(
        "SELECT COUNT(*) AS n FROM entries WHERE kind = 'diary' AND book_id IS NULL AND deleted_at IS NULL");
    const int64_t n = loose.empty() ? 0 : loose[0]["n"].get<int64_t>();
    // With 3 diaries filed in the notebook and 2 loose ones the count becomes 5; with none filed
    // it starts from 0 and becomes 2. When there are no loose ones, a notebook without entries
    // stays absent.
    if (n > 0)
      out[diaryBook.get<std::string>()] = out.value(diaryBook.get<std::string>(), Json(0)).get<int64_t>() + n;
  }
  return out;
}

Json listInRange(int64_t from, int64_t to, const RangeOptions& options) {
  const Json kinds = kindsFilter(options.kinds);
  const Json params = Json::array({from, to, kinds, kinds, options.limit});
  auto db = store::openDatabase();
  // A sort direction cannot be bound as a parameter, hence two texts. Their placeholders come in
  // the same order, so both take the same params.
  if (options.newestFirst)
    return db->select("SELECT " HEYE_ENTRY_READ
                      " FROM entries WHERE deleted_at IS NULL AND occurred_at >= ? AND occurred_at <= ?"
                      " AND (? IS NULL OR kind IN (SELECT value FROM json_each(?)))"
                      " ORDER BY occurred_at DESC, created_at DESC LIMIT ?",
                      params);
  return db->select("SELECT " HEYE_ENTRY_READ
                    " FROM entries WHERE deleted_at IS NULL AND occurred_at >= ? AND occurred_at <= ?"
                    " AND (? IS NULL OR kind IN (SELECT value FROM json_each(?)))"
                    " ORDER BY occurred_at, created_at LIMIT ?",
                    params);
}

bool isDayKey(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  // Checking for digits first keeps std::stoi from throwing or from accepting a sign or a space.
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return false;
  const int year = std::stoi(text.substr(0, 4));
  const int month = std::stoi(text.substr(5, 2));
  const int day = std::stoi(text.substr(8, 2));
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // February has 28 days in 1900 and 29 in 2000, since a century year is a leap year only when 400
  // divides it.
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace heye::records
