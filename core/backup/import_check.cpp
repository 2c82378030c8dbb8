/*
 * Reads just enough of an export zip to tell its mode, its counts and its export time, and
 * restores nothing. checkArchive counts photo members from the directory, then readHead fetches a
 * bounded prefix of data.json and HeadReader picks the leading values out of it. Without
 * data.json, the database member is copied to a scratch file and queried instead. Both routes fill
 * the same ArchiveCheck, and the summary sentence is built last because it draws on the other
 * fields.
 */
#include "core/backup/import_check.h"

#include <zip.h>

#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>

#include "core/backup/export.h"
#include "core/backup/import.h"
#include "core/backup/import_plan.h"
#include "core/backup/import_source.h"
#include "core/backup/temp_file.h"
#include "core/common/error.h"
#include "core/store/database.h"
#include "core/store/dates.h"

namespace heye::backup {
namespace {

// data.json opens with app, schema, exportedAt and counts; they sit in its first bytes.
constexpr size_t kHeadBytes = 1 << 20;

// The archive is only read, so it is discarded rather than closed: there are no changes to write
// back.
struct ZipClose {
  void operator()(zip_t* zip) const { zip_discard(zip); }
};
struct FileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Reads the top-level scalars and the counts object of data.json and stops at the first table list.
class HeadReader : public nlohmann::json_sax<Json> {
 public:
  Json head = Json::object();
  bool reachedTables = false;
  // Set by a syntax error, and equally when the prefix ends before the first list, because the
  // parser then meets an unexpected end of input.
  bool broken = false;

  bool null() override { return scalar(nullptr); }
  bool boolean(bool v) override { return scalar(v); }
  bool number_integer(number_integer_t v) override { return scalar(v); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(v); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(v); }
  bool string(string_t& v) override { return scalar(v); }
  bool binary(binary_t&) override { return true; }
  // Depth 1 is the root object and depth 2 an object directly under it. Returning false at depth 3
  // ends the whole parse, not just that object.
  bool start_object(std::size_t) override {
    ++depth_;
    if (depth_ == 2) inCounts_ = key_ == "counts";
    return depth_ <= 2;
  }
  bool end_object() override {
    if (depth_ == 2) inCounts_ = false;
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    // Only a list directly under the root counts as a table; a list inside counts stops the parse
    // too but leaves this false.
    if (depth_ == 1) reachedTables = true;
    return false;  // the lists are the import's business
  }
  bool end_array() override { return true; }
  bool key(string_t& k) override {
    if (depth_ == 1) key_ = k;
    if (depth_ == 2) innerKey_ = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    broken = true;
    return false;
  }

 private:
  // With {"app":"x","counts":{"entries":3}}, head receives app at depth 1 and counts.entries = 3
  // at depth 2. Scalars in other nested objects are dropped.
  bool scalar(const Json& value) {
    if (depth_ == 1) head[key_] = value;
    if (depth_ == 2 && inCounts_) head["counts"][innerKey_] = value;
    return true;
  }
  int depth_ = 0;
  bool inCounts_ = false;
  std::string key_, innerKey_;
};

[[noreturn]] void notOurs() {
  throw Error("这个 zip 不是禾页导出的备份，没有导入");
}

// Answers the first `limit` bytes, or the whole member when it is shorter. zip_fread may deliver
// less than asked for, hence the loop until the limit or a zero read.
std::string readHead(zip_t* zip, zip_int64_t index, size_t limit) {
  std::unique_ptr<zip_file_t, FileClose> file(zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0));
  if (!file) throw Error("zip 里的文件读不出来，这个 zip 可能已损坏，没有导入");
  std::string bytes(limit, '\0');
  size_t got = 0;
  while (got < limit) {
    const zip_int64_t n = zip_fread(file.get(), bytes.data() + got, limit - got);
    if (n < 0) throw Error("zip 里的文件读不出来，这个 zip 可能已损坏，没有导入");
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// A count that is absent or not an integer reads as 0 and does not refuse the archive.
int64_t countOf(const Json& head, const char* key) {
  const auto counts = head.find("counts");
  if (counts == head.end() || !counts->is_object()) return 0;
  const auto it = counts->find(key);
  return it != counts->end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

}  // namespace

Json ArchiveCheck::toJson() const {
  return {{"mode", mode},
          {"entries", entries},
          {"photos", photos},
          {"exportedAt", exportedAt},
          {"summary", summary}};
}

ArchiveCheck checkArchive(const std::filesystem::path& file) {
  int code = 0;
  std::unique_ptr<zip_t, ZipClose> zip(zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
  if (!zip) throw Error("无法读取这个 zip：" + zipOpenReason(code, file));

  ArchiveCheck check;
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    const std::string text = name ? name : "";
    // "attachments/" is 12 bytes and ".jpg" is 4, so a name must exceed 16 to have an id:
    // "attachments/.jpg" is not counted, "attachments/a.jpg" is. The id itself is not examined
    // here.
    if (text.size() > 16 && text.rfind("attachments/", 0) == 0 &&
        text.compare(text.size() - 4, 4, ".jpg") == 0)
      ++check.photos;
  }
  const zip_int64_t data = zip_name_locate(zip.get(), "data.json", ZIP_FL_ENC_RAW);
  const zip_int64_t image = zip_name_locate(zip.get(), "db.sqlite", ZIP_FL_ENC_RAW);
  if (data < 0 && image < 0)
    throw Error("这个 zip 里既没有 db.sqlite 也没有 data.json，不是禾页导出的备份，没有导入");
  // With both members present the database image decides the mode, while the entry count and
  // export time still come from data.json.
  check.mode = image >= 0 ? "sqlite" : "json";

  if (data >= 0) {
    const std::string head = readHead(zip.get(), data, kHeadBytes);
    HeadReader reader;
    // The result is ignored because stopping at the first list makes it false for a good archive
    // too; what the reader collected decides instead.
    Json::sax_parse(head, &reader, nlohmann::detail::input_format_t::json, false);
    // A missing app yields null, which differs from the name as well. Only a syntax error before
    // any list is reported as damage; readable JSON without the right app is reported as foreign.
    if (reader.head.value("app", Json()) != Json(kAppName)) {
      if (reader.broken && !reader.reachedTables)
        throw Error("data.json 不是有效的 JSON，文件可能不完整或已损坏，没有导入");
      notOurs();
    }
    check.entries = countOf(reader.head, "entries");
    if (reader.head.contains("exportedAt") && reader.head["exportedAt"].is_string())
      check.exportedAt = reader.head["exportedAt"];
  }
  if (image >= 0 && (data < 0 || check.mode == "sqlite")) {
    const std::string head = readHead(zip.get(), image, 16);
    // The explicit length keeps the closing NUL as the 16th byte. A member shorter than that gives
    // a shorter head and so fails the comparison.
    if (head != std::string("SQLite format 3\0", 16))
      throw Error("zip 里的 db.sqlite 不是数据库文件，没有导入");
  }
  if (data < 0) {
    // Only the image can say what it holds: it is copied out and counted.
    zip_stat_t st;
    zip_stat_init(&st);
    zip_stat_index(zip.get(), static_cast<zip_uint64_t>(image), 0, &st);
    // The declared size allows a refusal before anything is written. It may be absent or untrue,
    // so the copy loop below counts the real bytes as well.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxDataMember)
      throw Error("zip 里的 db.sqlite 大得不合常理，没有导入");
    TempFile copy("heye-check");
    {
      // This inner block closes the output stream before the database is opened, so buffered bytes
      // have left the stream by then.
      std::unique_ptr<zip_file_t, FileClose> in(
          zip_fopen_index(zip.get(), static_cast<zip_uint64_t>(image), 0));
      std::ofstream out(copy.path(), std::ios::binary | std::ios::trunc);
      char buffer[1 << 16];
      uint64_t total = 0;
      for (zip_int64_t n; in && (n = zip_fread(in.get(), buffer, sizeof buffer)) > 0;) {
        total += static_cast<uint64_t>(n);
        if (total > kMaxDataMember) throw Error("zip 里的 db.sqlite 大得不合常理，没有导入");
        out.write(buffer, n);
      }
      if (!in || !out) throw Error("zip 里的 db.sqlite 读不出来，没有导入");
    }
    try {
      store::DatabasePort port(copy.path(), 1);
      // COUNT(*) answers one row even for an empty table, so row 0 exists. A missing entries table
      // raises an error and ends in the catch below.
      check.entries = port.select("SELECT COUNT(*) AS n FROM entries WHERE deleted_at IS NULL")[0]["n"];
    } catch (const std::exception& e) {
      std::cerr << "[import] db.sqlite: " << e.what() << "\n";
      throw Error("zip 里的 db.sqlite 不是禾页的数据库，没有导入");
    }
  }

  check.summary = groupedNumber(check.entries) + " 条记录、" + groupedNumber(check.photos) + " 张图";
  if (!check.exportedAt.empty()) {
    // "2025-01-05T01:03:07.123Z" is UTC; the user reads local time.
    std::tm t{};
    // strptime stops after the seconds and leaves ".123Z" unread; timegm then takes the fields as
    // UTC. The example above becomes 1736038987000 ms. Text that does not match only drops the
    // time from the summary.
    if (strptime(check.exportedAt.c_str(), "%Y-%m-%dT%H:%M:%S", &t)) {
      const int64_t instant = static_cast<int64_t>(timegm(&t)) * 1000;
      check.summary += "，" + store::dateTimeText(instant) + " 导出";
    }
  }
  check.summary += check.mode == "sqlite" ? "，整库还原" : "，JSON 重建";
  return check;
}

}  // namespace heye::backup
