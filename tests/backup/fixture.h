// Shared pieces of the backup tests: a profile with rows in every table, a fingerprint of everything an
// import may touch, and small zip builders.
#pragma once

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/records/image_store.h"
#include "core/store/database.h"
#include "core/store/schema.h"
#include "support/profile.h"

namespace heye::backup::test {

// Inserts one row through whatever columns the JSON names, leaving the others to the schema's
// defaults. The row is taken by value because the time stamps are added to it. It writes to the
// database of the current profile, so a TempProfile must be alive.
inline void insertRow(const std::string& table, Json row) {
  // sync_log rows go in without updated_at, and a row that brings its own updated_at is left
  // untouched. Otherwise both stamps are filled in, so the table must have both columns; a given
  // created_at is kept and copied to updated_at.
  if (table != "sync_log" && !row.contains("updated_at")) {
    row["created_at"] = row.value("created_at", int64_t{1'700'000'000'000});
    row["updated_at"] = row["created_at"];
  }
  std::string columns, marks;
  Json values = Json::array();
  for (const auto& [key, value] : row.items()) {
    // Names can't be bound as SQL parameters, so they are joined into the statement while values
    // are bound. The three lists grow in step: id and name give "id,name", "?,?" and two values in
    // the same order.
    columns += (columns.empty() ? "" : ",") + key;
    marks += marks.empty() ? "?" : ",?";
    values.push_back(value);
  }
  store::openDatabase()->run("INSERT INTO " + table + " (" + columns + ") VALUES (" + marks + ")", values);
}

inline Json entry(const std::string& id, const std::string& kind, int64_t at, const std::string& day,
                  Json more = {}) {
  Json row = {{"id", id}, {"kind", kind}, {"occurred_at", at}, {"day_key", day}};
  // Without the last argument `more` is JSON null, and update() throws on anything but an object.
  // Keys in `more` win over the four set above.
  if (more.is_object()) row.update(more);
  return row;
}

// Rows in every table, private and soft-deleted ones among them, and two stored photos.
inline void fillEveryTable() {
  // This is 22:13:20 UTC on 14 November 2023, already 06:13 on the 15th in Shanghai, which is e1's
  // day key. Day keys are written by hand, not derived: e3 starts two seconds later and carries
  // the 16th.
  const int64_t t = 1'700'000'000'000;
  // Rows that others refer to go in first: the book before its entry, goals before check-ins, the
  // conversation before its message.
  insertRow("books", {{"id", "b1"}, {"name", "日记本"}, {"kind", "diary"}});
  insertRow("entries",
            entry("e1", "diary", t, "2023-11-15", {{"content", "今天很好"}, {"mood", 4}, {"book_id", "b1"}}));
  insertRow("entries", entry("e2", "note", t + 1000, "2023-11-15",
                             {{"title", "读书"},
                              {"content", "[[今天]]"},
                              {"content_json", R"({"type":"doc"})"},
                              {"is_private", 1}}));
  // Starts at t + 2000 and ends at t + 3'602'000, so the event lasts exactly one hour.
  insertRow(
      "entries",
      entry("e3", "schedule", t + 2000, "2023-11-16",
            {{"title", "开会"}, {"end_at", t + 3'602'000}, {"status", "done"}, {"rrule", "FREQ=DAILY"}}));
  // The soft-deleted entry: four rows are in the table, but exports must count three.
  insertRow("entries", entry("e4", "moment", t + 3000, "2023-11-16", {{"deleted_at", t + 4000}}));
  insertRow("tags", {{"id", "t1"}, {"name", "工作"}, {"color", "#123456"}});
  insertRow("entry_tags", {{"entry_id", "e3"}, {"tag_id", "t1"}});
  insertRow("entry_links", {{"from_id", "e2"}, {"to_id", "e1"}, {"alias", "今天"}});
  insertRow("entities", {{"id", "p1"}, {"type", "person"}, {"name", "张总"}});
  insertRow("entry_entities", {{"entry_id", "e3"}, {"entity_id", "p1"}, {"role", "host"}});
  insertRow("attachments", {{"id", "a1"},
                            {"entry_id", "e1"},
                            {"file_name", "窗外.jpg"},
                            {"mime", "image/jpeg"},
                            {"size", 5},
                            {"width", 4},
                            {"height", 3}});
  insertRow("attachments", {{"id", "a2"}, {"entry_id", "e1"}, {"file_name", "b.jpg"}, {"deleted_at", t}});
  insertRow("goals", {{"id", "g1"}, {"title", "跑步"}, {"target_value", 100.5}, {"cadence", "daily"}});
  insertRow("goal_checkins", {{"id", "c1"}, {"goal_id", "g1"}, {"date", "2023-11-15"}, {"value", 2.5}});
  insertRow(
      "reviews",
      {{"id", "r1"}, {"type", "week"}, {"period_start", t}, {"period_end", t + 1}, {"content_md", "# 周报"}});
  insertRow("ai_conversations", {{"id", "v1"}, {"title", "这周"}});
  insertRow("ai_messages",
            {{"id", "m1"}, {"conversation_id", "v1"}, {"role", "user"}, {"content", "这周我做了什么？"}});
  insertRow("ai_insights", {{"id", "i1"}, {"kind", "pattern"}, {"content", "周三心情好"}});
  insertRow("reminders", {{"id", "rm1"}, {"entry_id", "e3"}, {"remind_at", t + 1000}});
  insertRow("sync_log", {{"id", "s1"}, {"kind", "push"}, {"created_at", t}});
  records::putImage("a1", std::string("\xFF\xD8jpeg-1", 7));
  // The bytes of the soft-deleted photo stay in the store, so an exporter that went by stored
  // images instead of live rows would be caught.
  records::putImage("a2", "gone");
}

// Every row of every table an import may touch (sorted by rowid), the change counter, and the images.
inline Json fingerprint(const std::vector<std::string>& imageIds = {"a1", "a2", "x", "../../x", "evil"}) {
  auto db = store::openDatabase();
  Json out = Json::object();
  std::vector<std::string> tables = store::syncedTables();
  tables.insert(tables.end(), {"meta", "change_counter", "sync_log"});
  // rowid order makes the result repeatable, and it also reveals rows that were deleted and put
  // back in another order.
  for (const auto& table : tables) out[table] = db->select("SELECT * FROM " + table + " ORDER BY rowid");
  for (const auto& id : imageIds) {
    auto image = records::getImage(id);
    // A missing image is recorded as null, so one that appears under a watched id counts as a
    // change. Bytes such as FF D8 are not valid UTF-8: comparing these values works, but dump()
    // would throw by default.
    out["images"][id] = image ? Json(*image) : Json(nullptr);
  }
  return out;
}

// The live rows of the exported tables, by primary key order.
inline Json liveRows(const std::vector<std::string>& tables) {
  auto db = store::openDatabase();
  Json out = Json::object();
  // Sorting by the first two columns covers single keys and pair keys alike, and makes profiles
  // comparable whose rows were inserted in different orders.
  for (const auto& table : tables)
    out[table] = db->select("SELECT * FROM " + table + " WHERE deleted_at IS NULL ORDER BY 1, 2");
  return out;
}

struct Member {
  std::string name;
  std::string bytes;
  // Leaves the bytes readable in the zip file itself, so a test can find and alter them there.
  bool stored = false;  // without compression
};

// A file that can't be opened reads as an empty string, not as an error.
inline std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces any earlier content. The temporary stream is closed at the end of the statement, so the
// bytes are on file when this returns.
inline void writeFile(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// Returns void because ASSERT_* needs that. A failed assertion leaves only this function; the
// calling test runs on.
inline void writeZip(const std::filesystem::path& file, const std::vector<Member>& members) {
  int code = 0;
  zip_t* zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(zip, nullptr);
  for (const auto& m : members) {
    // The final 0 means libzip neither copies nor frees the buffer. It reads the bytes in
    // zip_close, so `members` has to stay alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(zip, m.bytes.data(), m.bytes.size(), 0);
    const zip_int64_t index = zip_file_add(zip, m.name.c_str(), source, ZIP_FL_ENC_RAW);
    ASSERT_GE(index, 0) << m.name;
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), m.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                             9);
  }
  ASSERT_EQ(zip_close(zip), 0);
}

// The members of an archive by name, in archive order.
inline std::vector<std::pair<std::string, std::string>> readZip(const std::filesystem::path& file) {
  std::vector<std::pair<std::string, std::string>> out;
  int code = 0;
  zip_t* zip = zip_open(file.c_str(), ZIP_RDONLY, &code);
  // ASSERT_* would not compile in a function that returns a value, hence the check and the
  // separate early return.
  EXPECT_NE(zip, nullptr);
  if (!zip) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st);
    std::string bytes(st.size, '\0');
    zip_file_t* f = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    // Empty members and folder entries such as attachments/ have nothing to read and come back as
    // an empty string.
    if (st.size) zip_fread(f, bytes.data(), st.size);
    zip_fclose(f);
    out.emplace_back(st.name, bytes);
  }
  // Closes the archive without writing anything back.
  zip_discard(zip);
  return out;
}

// The archive without one member (to make a JSON-only archive from a full one).
inline void dropMember(const std::filesystem::path& file, const std::string& name) {
  int code = 0;
  zip_t* zip = zip_open(file.c_str(), 0, &code);
  ASSERT_NE(zip, nullptr);
  const zip_int64_t index = zip_name_locate(zip, name.c_str(), 0);
  ASSERT_GE(index, 0);
  // Only marks the member as deleted; the archive on disk changes when zip_close succeeds.
  zip_delete(zip, static_cast<zip_uint64_t>(index));
  ASSERT_EQ(zip_close(zip), 0);
}

// A scratch directory outside every profile, for archives that outlive one.
class Scratch {
 public:
  Scratch() {
    // mkdtemp overwrites the six X characters in place and creates the directory, so it needs a
    // writable buffer rather than a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "heye-zip-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  ~Scratch() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ec);
  }
  // Only joins the path; nothing is created, which is how tests name files that must be missing.
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

 private:
  std::filesystem::path dir_;
};

}  // namespace heye::backup::test
