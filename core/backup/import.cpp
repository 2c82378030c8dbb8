#include "core/backup/import.h"

#include <zip.h>

#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "core/backup/export.h"
#include "core/backup/import_source.h"
#include "core/backup/zip_error.h"
#include "core/common/error.h"
#include "core/records/image_store.h"
#include "core/store/database.h"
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
      refuse(member, "读不出它的大小", zip_strerror(zip_));
    const uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    const uint64_t packed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    if (size > limit || (size > kRatioFloor && size / std::max<uint64_t>(packed, 1) > kMaxRatio))
      throw Error("zip 里的 " + member + " 解压后有 " + std::to_string(size) +
                  " 字节，大得不合常理，没有导入");
    zip_file_t* file = zip_fopen_index(zip_, static_cast<zip_uint64_t>(index), 0);
    if (!file) refuse(member, "打不开", zip_strerror(zip_));
    std::string bytes;
    if (keep) bytes.reserve(size);
    char buffer[1 << 16];
    uint64_t total = 0;
    for (;;) {
      const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
      if (n < 0) {
        const std::string why = zip_file_strerror(file);
        zip_fclose(file);
        refuse(member, "内容校验不对或读到一半断了", why);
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
  // `detail` is the reader's own text: for the log, never for the user.
  [[noreturn]] static void refuse(const std::string& member, const std::string& why,
                                  const std::string& detail = {}) {
    if (!detail.empty()) std::cerr << "[import] " << member << ": " << detail << "\n";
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

ImportResult importFrom(ArchiveReader& archive) {
  std::unique_lock running(importRunning, std::try_to_lock);
  if (!running.owns_lock()) throw Error("已有一个导入正在进行，请等它结束");

  ImportResult result;
  // Everything that can refuse the archive happens before the first change.
  std::vector<std::pair<int64_t, std::string>> images;
  for (int64_t i = 0; i < archive.count(); ++i) {
    const std::string name = archive.name(i);
    if (isImageName(name)) {
      archive.read(i, kMaxImageMember, false);
      images.emplace_back(i, imageId(name));
    }
  }

  auto db = store::openDatabase();
  if (auto index = archive.find("db.sqlite")) {
    const std::string image = archive.read(*index, kMaxDataMember, true);
    result.mode = "sqlite";
    db->loadBinary(image);
    result.entries = countLiveEntries(*db);
  } else {
    auto dataIndex = archive.find("data.json");
    if (!dataIndex) throw Error("这个 zip 里既没有 db.sqlite 也没有 data.json");
    const std::string text = archive.read(*dataIndex, kMaxDataMember, true);
    Json data;
    try {
      data = Json::parse(text);
    } catch (const Json::parse_error&) {
      // The parser's words name bytes and tokens; the user only needs to know the file is damaged.
      throw Error("data.json 不是有效的 JSON，文件可能不完整或已损坏，没有导入");
    }
    checkShape(data);
    if (data.value("app", Json()) != Json(kAppName))
      result.warnings.push_back("这个 zip 不是本应用导出的，内容可能对不上");
    result.mode = "json";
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

ImportResult importArchive(const std::filesystem::path& file) {
  ArchiveReader archive(file);
  return importFrom(archive);
}

ImportResult importArchiveBytes(std::string_view bytes) {
  ArchiveReader archive(bytes);
  return importFrom(archive);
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
    for (const auto& row : rows) {
      try {
        if (!row.is_object()) throw std::invalid_argument("这一行不是对象");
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
      }
    }
  }
  store::rebuildSearchIndexes(*db);
  return countLiveEntries(*db);
}

}  // namespace heye::backup
