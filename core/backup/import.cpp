#include "core/backup/import.h"

#include <zip.h>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "core/backup/export.h"
#include "core/backup/zip_error.h"
#include "core/common/error.h"
#include "core/records/image_store.h"
#include "core/store/database.h"
#include "core/store/ids.h"
#include "core/store/schema.h"
#include "core/store/search_index.h"

namespace heye::backup {
namespace {

const std::vector<std::string> kClearingOrder = {
    "entry_links",      "entry_entities", "entry_tags", "attachments",
    "entries",          "tags",           "books",      "entities",
    "goal_checkins",    "goals",          "reviews",    "ai_messages",
    "ai_conversations", "ai_insights",    "reminders",  "sync_log"};

// The original archive's tables, then those a JSON-only archive also carries.
const std::vector<std::string> kRefillOrder = {
    "books",          "tags",          "entry_tags",       "entries",     "entities",
    "goals",          "attachments",   "reviews",          "reminders",   "entry_links",
    "entry_entities", "goal_checkins", "ai_conversations", "ai_messages", "ai_insights"};

constexpr const char* kImagePrefix = "attachments/";
constexpr const char* kImageSuffix = ".jpg";
// DEFLATE cannot shrink honest data much beyond 1000:1; a member claiming more is a bomb.
constexpr uint64_t kMaxRatio = 1000;
constexpr uint64_t kRatioFloor = 1ull << 20;

// A json-mode import where more rows than this of one table cannot be inserted is refused as a whole: the
// archive is not the journal it claims to be, and importing what is left would empty the journal.
constexpr size_t kMaxFailedRows = 5;

std::mutex importRunning;

bool isImageName(const std::string& name) {
  const std::string prefix = kImagePrefix, suffix = kImageSuffix;
  return name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string imageId(const std::string& name) {
  return name.substr(std::string(kImagePrefix).size(),
                     name.size() - std::string(kImagePrefix).size() - std::string(kImageSuffix).size());
}

class ArchiveReader {
 public:
  explicit ArchiveReader(const std::filesystem::path& file) {
    int code = 0;
    zip_ = zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!zip_) throw Error("无法读取这个 zip：" + zipErrorText(code));
  }
  explicit ArchiveReader(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source) zip_ = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!zip_) {
      if (source) zip_source_free(source);
      const std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      throw Error("无法读取这个 zip：" + text);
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
      refuse(name(index), zip_strerror(zip_));
    return {(st.valid & ZIP_STAT_SIZE) ? st.size : 0, (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0};
  }
  std::optional<int64_t> find(const char* name) const {
    const zip_int64_t index = zip_name_locate(zip_, name, ZIP_FL_ENC_RAW);
    if (index < 0) return std::nullopt;
    return index;
  }

  // Reads the member in full, refusing an implausible size, a CRC mismatch or a read failure. With `keep`
  // false the bytes are checked and dropped (memory stays at one buffer).
  std::string read(int64_t index, uint64_t limit, bool keep) const {
    const std::string member = name(index);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &st) < 0)
      refuse(member, zip_strerror(zip_));
    const uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    const uint64_t packed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    if (size > limit || (size > kRatioFloor && size / std::max<uint64_t>(packed, 1) > kMaxRatio))
      throw Error("zip 里的 " + member + " 解压后有 " + std::to_string(size) +
                  " 字节，大得不合常理，没有导入");
    zip_file_t* file = zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0);
    if (!file) refuse(member, zip_strerror(zip_));
    std::string bytes;
    if (keep) bytes.reserve(size);
    char buffer[1 << 16];
    uint64_t total = 0;
    for (;;) {
      const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
      if (n < 0) {
        const std::string why = zip_file_strerror(file);
        zip_fclose(file);
        refuse(member, why);
      }
      if (n == 0) break;
      total += static_cast<uint64_t>(n);
      // The stored size may lie; never inflate past what the entry declared.
      if (total > size) {
        zip_fclose(file);
        refuse(member, "解压后的长度与记录的不符");
      }
      if (keep) bytes.append(buffer, static_cast<size_t>(n));
    }
    zip_fclose(file);
    return bytes;
  }

 private:
  [[noreturn]] static void refuse(const std::string& member, const std::string& why) {
    throw Error("zip 里的 " + member + " 已损坏（" + why + "），没有导入");
  }

  zip_t* zip_ = nullptr;
};

// A data.json whose table lists are not lists of flat rows did not come from an export; refusing it before
// anything is cleared keeps a damaged file from emptying tables that it then cannot refill.
void checkShape(const Json& data) {
  if (!data.is_object()) throw Error("data.json 里不是导出的数据");
  for (const auto& table : kClearingOrder) {
    const auto it = data.find(table);
    if (it == data.end() || it->is_null()) continue;
    if (!it->is_array()) throw Error("data.json 里的 " + table + " 不是列表，没有导入");
    for (const auto& row : *it) {
      if (!row.is_object()) throw Error("data.json 里的 " + table + " 有一行不是对象，没有导入");
      for (const auto& [column, value] : row.items())
        if (value.is_object() || value.is_array())
          throw Error("data.json 里 " + table + " 的 " + column + " 不是数字或文字，没有导入");
    }
  }
}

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
    db->loadBinary(image);
    result.entries = countLiveEntries(*db);
  } else {
    if (!dataIndex) throw Error("这个 zip 里既没有 db.sqlite 也没有 data.json");
    const std::string text = archive.read(*dataIndex, kMaxDataMember, true);
    Json data;
    try {
      data = Json::parse(text);
    } catch (const Json::parse_error& e) {
      throw Error(std::string("data.json 不是有效的 JSON：") + e.what());
    }
    checkShape(data);
    if (data.value("app", Json()) != Json(kAppName))
      result.warnings.push_back("这个 zip 不是本应用导出的，内容可能对不上");
    result.mode = "json";
    // Whatever happens next, the journal as it was stays beside it.
    db->keepCopy();
    db->transaction([&] { result.entries = rebuildFromJson(data, result.warnings); });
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

int64_t rebuildFromJson(const Json& data, std::vector<std::string>& warnings) {
  auto db = store::openDatabase();
  auto carries = [&](const std::string& key) {
    const auto it = data.find(key);
    return it != data.end() && it->is_array();
  };
  for (const auto& table : kClearingOrder) {
    if (!carries(table)) continue;
    try {
      db->exec("DELETE FROM " + table);
    } catch (const std::exception& e) {
      warnings.push_back("清空 " + table + " 失败：" + e.what());
    }
  }
  for (const auto& table : kRefillOrder) {
    if (!carries(table) || data[table].empty()) continue;
    const Json& rows = data[table];
    std::vector<std::string> known;
    for (const auto& column : db->select("PRAGMA table_info(" + table + ")")) known.push_back(column["name"]);
    // The columns are the first row's keys that the table has, in the first row's order; keys come from the
    // archive but only names the table itself reported ever reach the SQL text.
    std::vector<std::string> columns;
    if (rows[0].is_object()) {
      for (const auto& [key, value] : rows[0].items())
        if (std::find(known.begin(), known.end(), key) != known.end()) columns.push_back(key);
    }
    if (columns.empty()) {
      warnings.push_back(table + " 有一条导入失败：这一行没有可导入的列");
      continue;
    }
    std::string names, marks;
    for (size_t i = 0; i < columns.size(); ++i) {
      names += (i ? "," : "") + columns[i];
      marks += i ? ",?" : "?";
    }
    const std::string sql = "INSERT OR REPLACE INTO " + table + " (" + names + ") VALUES (" + marks + ")";
    const bool hasId = std::find(known.begin(), known.end(), "id") != known.end();
    size_t failed = 0;
    for (const auto& row : rows) {
      try {
        if (!row.is_object()) throw std::invalid_argument("这一行不是对象");
        if (hasId) {
          const auto id = row.find("id");
          if (id == row.end() || !id->is_string() || !store::isPlainId(id->get<std::string>()))
            throw std::invalid_argument("id 无效");
        }
        Json values = Json::array();
        for (const auto& column : columns) {
          const auto it = row.find(column);
          if (it == row.end() || it->is_null()) {
            values.push_back(nullptr);
          } else if (it->is_object() || it->is_array()) {
            throw std::invalid_argument(column + " 的值不是数字或文字");
          } else {
            values.push_back(*it);
          }
        }
        db->run(sql, values);
      } catch (const std::exception& e) {
        warnings.push_back(table + " 有一条导入失败：" + e.what());
        ++failed;
      }
    }
    if (failed > kMaxFailedRows)
      throw Error("data.json 里 " + table + " 有 " + std::to_string(failed) + " 行无法导入（" +
                  warnings.back() + "），整个导入已取消，原来的记录没有改动");
  }
  store::rebuildSearchIndexes(*db);
  // A repeated id replaced its earlier row, which the counting triggers do not see.
  store::recountLiveEntries(*db);
  return countLiveEntries(*db);
}

}  // namespace heye::backup
