#include "core/backup/import.h"

#include <zip.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <streambuf>
#include <type_traits>

#include "core/backup/export.h"
#include "core/backup/import_source.h"
#include "core/backup/zip_error.h"
#include "core/common/error.h"
#include "core/records/image_store.h"
#include "core/store/database.h"
#include "core/store/device_local.h"
#include "core/store/ids.h"
#include "core/store/schema.h"
#include "core/store/search_index.h"

namespace heye::backup {
namespace {

// checkShape walks this list too, so a table added to kRefillOrder must also be added here;
// otherwise its rows would go in unchecked and on top of the existing ones. sync_log appears only
// here: it is emptied when the data carries it and is not refilled.
const std::vector<std::string> kClearingOrder = {
    "entry_links",      "entry_entities", "entry_tags", "attachments",
    "entries",          "tags",           "books",      "entities",
    "goal_checkins",    "goals",          "reviews",    "ai_messages",
    "ai_conversations", "ai_insights",    "reminders",  "sync_log"};

constexpr const char* kImagePrefix = "attachments/";
constexpr const char* kImageSuffix = ".jpg";
// DEFLATE cannot shrink honest data much beyond 1000:1; a member claiming more is a bomb.
constexpr uint64_t kMaxRatio = 1000;
// The ratio test applies only above 1 MiB. A 2 MiB member packed into 1 KiB has a ratio of 2048
// and is refused, while a 1 MiB member packed just as small passes.
constexpr uint64_t kRatioFloor = 1ull << 20;

// A json-mode import where more rows than this of one table cannot be inserted is refused as a whole: the
// archive is not the journal it claims to be, and importing what is left would empty the journal.
constexpr size_t kMaxFailedRows = 5;

// Shared by the whole process, so an import from a file and one from memory exclude each other.
std::mutex importRunning;

// The strict size comparison demands at least one character between prefix and suffix: the
// directory entry attachments/ and a bare attachments/.jpg are not images.
bool isImageName(const std::string& name) {
  const std::string prefix = kImagePrefix, suffix = kImageSuffix;
  return name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Call only after isImageName has accepted the name, since the length subtraction relies on both
// affixes being there. "attachments/a1.jpg" gives "a1".
std::string imageId(const std::string& name) {
  return name.substr(std::string(kImagePrefix).size(),
                     name.size() - std::string(kImagePrefix).size() - std::string(kImageSuffix).size());
}

class ArchiveReader {
 public:
  explicit ArchiveReader(const std::filesystem::path& file) {
    int code = 0;
    zip_ = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!zip_) throw Error("无法读取这个 zip：" + zipOpenReason(code, file));
  }
  explicit ArchiveReader(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source) zip_ = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!zip_) {
      if (source) zip_source_free(source);
      const std::string reason = zipOpenReason(zip_error_code_zip(&error), bytes);
      zip_error_fini(&error);
      throw Error("无法读取这个 zip：" + reason);
    }
    zip_error_fini(&error);
  }
  ~ArchiveReader() {
    if (zip_) zip_discard(zip_);
  }
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  int64_t count() const { return zip_get_num_entries(zip_, 0); }
  std::string name(int64_t index) const {
    const char* text = zip_get_name(zip_, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW);
    return text ? text : "";
  }
  // The member's declared size, and its compressed size.
  std::pair<uint64_t, uint64_t> sizes(int64_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &st) < 0)
      refuse(name(index), "读不出它的大小", zip_strerror(zip_));
    return {(st.valid & ZIP_STAT_SIZE) ? st.size : 0, (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0};
  }
  std::optional<int64_t> find(const char* name) const {
    const zip_int64_t index = zip_name_locate(zip_, name, ZIP_FL_ENC_RAW);
    if (index < 0) return std::nullopt;
    return index;
  }

  // The member as a stream, after its declared size passed the limits; reading it refuses a CRC mismatch,
  // a read failure or more bytes than the entry declared (Error).
  std::unique_ptr<std::streambuf> open(int64_t index, uint64_t limit) const;

  // Reads the member in full through open(). With `keep` false the bytes are checked and dropped (memory
  // stays at one buffer).
  std::string read(int64_t index, uint64_t limit, bool keep) const {
    auto in = open(index, limit);
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
      const std::streamsize n = in->sgetn(buffer, sizeof buffer);
      if (n <= 0) break;
      if (keep) bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
  }

  // `detail` is the reader's own text: for the log, never for the user.
  [[noreturn]] static void refuse(const std::string& member, const std::string& why,
                                  const std::string& detail = {}) {
    if (!detail.empty()) std::cerr << "[import] " << member << ": " << detail << "\n";
    throw Error("zip 里的 " + member + " 已损坏（" + why + "），没有导入");
  }

 private:
  zip_t* zip_ = nullptr;
};

// One member's bytes as they inflate, a buffer at a time: memory stays at the buffer however large the
// member is.
class MemberStream final : public std::streambuf {
 public:
  MemberStream(zip_file_t* file, std::string member, uint64_t size)
      : file_(file), member_(std::move(member)), size_(size) {}
  ~MemberStream() override { zip_fclose(file_); }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const zip_int64_t n = zip_fread(file_, buffer_, sizeof buffer_);
    if (n < 0) ArchiveReader::refuse(member_, "内容校验不对或读到一半断了", zip_file_strerror(file_));
    if (n == 0) return traits_type::eof();
    total_ += static_cast<uint64_t>(n);
    // The stored size may lie; never inflate past what the entry declared.
    if (total_ > size_) ArchiveReader::refuse(member_, "解压后的长度与记录的不符");
    setg(buffer_, buffer_, buffer_ + n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  zip_file_t* file_;
  std::string member_;
  uint64_t size_;
  uint64_t total_ = 0;
  char buffer_[1 << 16];
};

std::unique_ptr<std::streambuf> ArchiveReader::open(int64_t index, uint64_t limit) const {
  const std::string member = name(index);
  const auto [size, packed] = sizes(index);
  if (size > limit || (size > kRatioFloor && size / std::max<uint64_t>(packed, 1) > kMaxRatio))
    throw Error("zip 里的 " + member + " 解压后有 " + std::to_string(size) + " 字节，大得不合常理，没有导入");
  zip_file_t* file = zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0);
  if (!file) refuse(member, "打不开", zip_strerror(zip_));
  return std::make_unique<MemberStream>(file, member, size);
}

bool isTable(const std::string& key) {
  return std::find(kClearingOrder.begin(), kClearingOrder.end(), key) != kClearingOrder.end();
}

// Reads data.json as it streams, one row at a time: memory holds the row being read, never the file. The
// root must be an object; each of its keys that names a table must hold null or a list of flat rows
// (objects of numbers, texts, booleans and nulls); everything else is skipped. `onTable` hears of each
// table list as it starts, `onRow` gets each of its rows.
class DataReader final : public nlohmann::json_sax<Json> {
 public:
  std::function<void(const std::string& table)> onTable;
  std::function<void(const std::string& table, const Json& row)> onRow;
  std::optional<std::string> app;  // the root's "app" when it is a text

  void readFrom(std::streambuf& bytes) {
    std::istream in(&bytes);
    Json::sax_parse(in, this);
    if (!sawRoot_) throw Error("data.json 里不是导出的数据");
  }

  bool null() override { return scalar(nullptr); }
  bool boolean(bool v) override { return scalar(v); }
  bool number_integer(number_integer_t v) override { return scalar(v); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(v); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(v); }
  bool string(string_t& v) override {
    if (depth_ == 1 && key_ == "app") app = v;
    return scalar(v);
  }
  bool binary(binary_t&) override { return scalar(nullptr); }

  bool start_object(std::size_t) override {
    if (depth_ == 0) sawRoot_ = true;
    if (depth_ == 1 && isTable(key_)) notAList();
    if (depth_ == 2 && inTable()) row_ = Json::object();
    if (depth_ == 3 && inTable()) notAValue();
    ++depth_;
    return true;
  }
  bool end_object() override {
    --depth_;
    if (depth_ == 2 && inTable()) {
      if (onRow) onRow(table_, row_);
      row_ = Json();
    }
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) throw Error("data.json 里不是导出的数据");
    if (depth_ == 1 && isTable(key_)) {
      table_ = key_;
      if (onTable) onTable(table_);
    }
    if (depth_ == 2 && inTable()) notARow();
    if (depth_ == 3 && inTable()) notAValue();
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    if (depth_ == 1) table_.clear();
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1) key_ = k;
    if (depth_ == 3) column_ = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // The parser's words name bytes and tokens: for the log; the user only needs to know the file is damaged.
    std::cerr << "[import] data.json: " << e.what() << "\n";
    throw Error("data.json 不是有效的 JSON，文件可能不完整或已损坏，没有导入");
  }

 private:
  bool inTable() const { return !table_.empty(); }
  template <typename T>
  bool scalar(T&& v) {
    if (depth_ == 0) throw Error("data.json 里不是导出的数据");
    if (depth_ == 1 && isTable(key_) && !std::is_same_v<std::decay_t<T>, std::nullptr_t>) notAList();
    if (depth_ == 2 && inTable()) notARow();
    if (depth_ == 3 && inTable()) row_[column_] = std::forward<T>(v);
    return true;
  }
  [[noreturn]] void notAList() const { throw Error("data.json 里的 " + key_ + " 不是列表，没有导入"); }
  [[noreturn]] void notARow() const { throw Error("data.json 里的 " + table_ + " 有一行不是对象，没有导入"); }
  [[noreturn]] void notAValue() const {
    throw Error("data.json 里 " + table_ + " 的 " + column_ + " 不是数字或文字，没有导入");
  }

  int depth_ = 0;
  bool sawRoot_ = false;
  std::string key_, table_, column_;
  Json row_;
};

// Empties a table and refills it row by row. The columns are the first row's keys that the table has, in
// the first row's order; keys come from the archive but only names the table itself reported ever reach
// the SQL text. Failed rows become warnings; more than a few of one table refuse the import.
class TableFiller {
 public:
  TableFiller(store::DatabasePort& db, std::vector<std::string>& warnings) : db_(db), warnings_(warnings) {}

  void begin(const std::string& table) {
    finish();
    table_ = table;
    failed_ = 0;
    columns_.clear();
    sql_.clear();
    known_.clear();
    try {
      db_.exec("DELETE FROM " + table);
    } catch (const std::exception& e) {
      warnings_.push_back("清空 " + table + " 失败：" + e.what());
    }
    for (const auto& column : db_.select("PRAGMA table_info(" + table + ")"))
      known_.push_back(column["name"]);
    hasId_ = std::find(known_.begin(), known_.end(), "id") != known_.end();
  }

  void row(const Json& row) {
    if (!started_) {
      started_ = true;
      for (const auto& [key, value] : row.items())
        if (std::find(known_.begin(), known_.end(), key) != known_.end()) columns_.push_back(key);
      if (columns_.empty()) {
        warnings_.push_back(table_ + " 有一条导入失败：这一行没有可导入的列");
        return;
      }
      std::string names, marks;
      for (size_t i = 0; i < columns_.size(); ++i) {
        names += (i ? "," : "") + columns_[i];
        marks += i ? ",?" : "?";
      }
      sql_ = "INSERT OR REPLACE INTO " + table_ + " (" + names + ") VALUES (" + marks + ")";
    }
    if (sql_.empty()) return;
    try {
      if (!row.is_object()) throw std::invalid_argument("这一行不是对象");
      if (hasId_) {
        const auto id = row.find("id");
        if (id == row.end() || !id->is_string() || !store::isPlainId(id->get<std::string>()))
          throw std::invalid_argument("id 无效");
      }
      Json values = Json::array();
      for (const auto& column : columns_) {
        const auto it = row.find(column);
        if (it == row.end() || it->is_null()) {
          values.push_back(nullptr);
        } else if (it->is_object() || it->is_array()) {
          throw std::invalid_argument(column + " 的值不是数字或文字");
        } else {
          values.push_back(*it);
        }
      }
      db_.run(sql_, values);
    } catch (const std::exception& e) {
      warnings_.push_back(table_ + " 有一条导入失败：" + e.what());
      ++failed_;
    }
  }

  // Ends the current table; throws when too many of its rows failed.
  void finish() {
    if (failed_ > kMaxFailedRows)
      throw Error("data.json 里 " + table_ + " 有 " + std::to_string(failed_) + " 行无法导入（" +
                  warnings_.back() + "），整个导入已取消，原来的记录没有改动");
    failed_ = 0;
    started_ = false;
  }

 private:
  store::DatabasePort& db_;
  std::vector<std::string>& warnings_;
  std::string table_, sql_;
  std::vector<std::string> known_, columns_;
  bool hasId_ = false;
  bool started_ = false;
  size_t failed_ = 0;
};

// After the rows are in: indexes rebuilt and the live count taken afresh (a repeated id replaced its
// earlier row, which the counting triggers do not see).
int64_t settle(store::DatabasePort& db);

int64_t countLiveEntries(store::DatabasePort& db) {
  return db.select("SELECT COUNT(*) AS n FROM entries WHERE deleted_at IS NULL")[0]["n"].get<int64_t>();
}

ImportResult importFrom(ArchiveReader& archive, const ImportLimits& limits) {
  std::unique_lock running(importRunning, std::try_to_lock);
  if (!running.owns_lock()) throw Error("已有一个导入正在进行，请等它结束");

  ImportResult result;
  // Everything that can refuse the archive happens before the first change.
  std::vector<std::pair<int64_t, std::string>> images;
  std::vector<int64_t> used;
  for (int64_t i = 0; i < archive.count(); ++i) {
    const std::string name = archive.name(i);
    if (isImageName(name)) {
      const std::string id = imageId(name);
      // The id names a row and, at the next export, a member: anything but a plain id is left out.
      if (!store::isPlainId(id)) {
        result.warnings.push_back("图片 " + name + " 的名字无效，没有导入");
        continue;
      }
      used.push_back(i);
      images.emplace_back(i, id);
    }
  }
  const auto dbIndex = archive.find("db.sqlite");
  const auto dataIndex = dbIndex ? std::nullopt : archive.find("data.json");
  if (dbIndex) used.push_back(*dbIndex);
  if (dataIndex) used.push_back(*dataIndex);
  uint64_t total = 0, packed = 0;
  for (const int64_t i : used) {
    const auto [size, compressed] = archive.sizes(i);
    total += size;
    packed += compressed;
  }
  if (total > std::max(limits.totalFloor, packed * limits.totalRatio))
    throw Error("zip 里的文件解压后一共有 " + std::to_string(total) + " 字节，大得不合常理，没有导入");
  for (const auto& [index, id] : images) archive.read(index, kMaxImageMember, false);

  auto db = store::openDatabase();
  if (dbIndex) {
    const std::string image = archive.read(*dbIndex, kMaxDataMember, true);
    result.mode = "sqlite";
    store::loadBinaryKeepingDeviceLocal(*db, image);
    result.entries = countLiveEntries(*db);
  } else {
    if (!dataIndex) throw Error("这个 zip 里既没有 db.sqlite 也没有 data.json");
    // A first reading checks the shape, so that a damaged file is refused before anything is cleared; the
    // second fills the tables. Neither holds more than a row.
    DataReader check;
    check.readFrom(*archive.open(*dataIndex, kMaxDataMember));
    if (check.app != std::optional<std::string>(kAppName))
      result.warnings.push_back("这个 zip 不是本应用导出的，内容可能对不上");
    result.mode = "json";
    // Whatever happens next, the journal as it was stays beside it.
    db->keepCopy();
    db->transaction([&] {
      TableFiller filler(*db, result.warnings);
      DataReader fill;
      fill.onTable = [&](const std::string& table) { filler.begin(table); };
      fill.onRow = [&](const std::string&, const Json& row) { filler.row(row); };
      fill.readFrom(*archive.open(*dataIndex, kMaxDataMember));
      filler.finish();
      result.entries = settle(*db);
    });
  }

  for (const auto& [index, id] : images) {
    try {
      records::putImage(id, archive.read(index, kMaxImageMember, true));
      ++result.attachments;
    } catch (const std::exception&) {
      result.warnings.push_back("图片 " + id + " 恢复失败");
    }
  }
  return result;
}

}  // namespace

Json ImportResult::toJson() const {
  return {{"mode", mode}, {"entries", entries}, {"attachments", attachments}, {"warnings", warnings}};
}

ImportResult importArchive(const std::filesystem::path& file, const ImportLimits& limits) {
  ArchiveReader archive(file);
  return importFrom(archive, limits);
}

ImportResult importArchiveBytes(std::string_view bytes, const ImportLimits& limits) {
  ArchiveReader archive(bytes);
  return importFrom(archive, limits);
}

namespace {

int64_t settle(store::DatabasePort& db) {
  store::rebuildSearchIndexes(db);
  store::recountLiveEntries(db);
  return countLiveEntries(db);
}

}  // namespace

int64_t rebuildFromJson(const Json& data, std::vector<std::string>& warnings) {
  if (!data.is_object()) throw Error("data.json 里不是导出的数据");
  auto db = store::openDatabase();
  TableFiller filler(*db, warnings);
  for (const auto& table : kClearingOrder) {
    const auto it = data.find(table);
    if (it == data.end() || !it->is_array()) continue;
    filler.begin(table);
    for (const auto& row : *it) filler.row(row);
  }
  filler.finish();
  return settle(*db);
}

}  // namespace heye::backup
