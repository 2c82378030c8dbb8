#include "core/backup/export.h"

#include <zip.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/backup/time_text.h"
#include "core/backup/zip_error.h"
#include "core/records/image_store.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "core/store/ids.h"
#include "core/text/note_doc.h"
#include "core/text/text.h"

namespace heye::backup {
namespace {

constexpr const char* kEntriesQuery =
    "SELECT * FROM entries WHERE deleted_at IS NULL ORDER BY occurred_at ASC";

std::string liveRowsQuery(const std::string& table) {
  if (table == "entries") return kEntriesQuery;
  return "SELECT * FROM " + table + " WHERE deleted_at IS NULL";
}

const char* kindLabel(const std::string& kind) {
  if (kind == "diary") return "日记";
  if (kind == "schedule") return "日程";
  if (kind == "note") return "笔记";
  if (kind == "moment") return "瞬间";
  return "记录";
}

std::string textOf(const Json& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool truthy(const Json& value) {
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_boolean()) return value.get<bool>();
  return false;
}

// The body of one entry: a note's rich-text document where it converts to something, else its content.
std::string bodyOf(const Json& entry) {
  const std::string contentJson = textOf(entry, "content_json");
  if (textOf(entry, "kind") == "note" && !contentJson.empty()) {
    // A text that does not parse as a document leaves the content.
    if (const Json doc = text::parseDoc(contentJson); !doc.is_null()) {
      if (std::string markdown = text::docToMarkdown(doc); !markdown.empty()) return markdown;
    }
  }
  return textOf(entry, "content");
}

// The image of attachments/{id}.jpg, fetched from the image store only when the writer opens the member
// and dropped when it closes it, so at most one photo is held at a time.
struct ImageSource {
  std::string id;
  std::string bytes;
  size_t offset = 0;
  zip_error_t error{};
  std::function<void()> done;
  bool counted = false;

  static zip_int64_t callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* self = static_cast<ImageSource*>(state);
    switch (cmd) {
      case ZIP_SOURCE_OPEN: {
        auto image = records::getImage(self->id);
        if (!image) {
          zip_error_set(&self->error, ZIP_ER_READ, ENOENT);
          return -1;
        }
        self->bytes = std::move(*image);
        self->offset = 0;
        return 0;
      }
      case ZIP_SOURCE_READ: {
        const size_t n = std::min<size_t>(len, self->bytes.size() - self->offset);
        std::memcpy(data, self->bytes.data() + self->offset, n);
        self->offset += n;
        return static_cast<zip_int64_t>(n);
      }
      case ZIP_SOURCE_CLOSE:
        self->bytes = std::string();
        if (self->done && !self->counted) self->done();
        self->counted = true;
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&self->error, data, len);
      case ZIP_SOURCE_FREE:
        zip_error_fini(&self->error);
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      default:
        zip_error_set(&self->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

// The archive is built inside a folder of its own beside the target, readable by the user alone, and
// moved into place when complete: the journal never sits in a file others can read, and a failed or
// stopped export leaves nothing but that private folder (removed on every failure this process sees).
class ArchiveWriter {
 public:
  explicit ArchiveWriter(const std::filesystem::path& file) : target_(file) {
    const std::filesystem::path parent = file.parent_path().empty() ? "." : file.parent_path();
    std::string pattern = (parent / ("." + file.filename().string() + ".partXXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
      throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
    staging_ = pattern;
    int code = 0;
    zip_ = zip_open((staging_ / "archive.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!zip_) {
      removeStaging();
      throw std::runtime_error(zipErrorText(code));
    }
  }
  ~ArchiveWriter() {
    if (zip_) zip_discard(zip_);
    removeStaging();
  }

  // `bytes` must stay alive until close().
  void addBuffer(const std::string& name, const std::string& bytes) {
    zip_source_t* source = zip_source_buffer(zip_, bytes.data(), bytes.size(), 0);
    if (!source) fail();
    add(name, source);
  }
  void addDirectory(const std::string& name) {
    if (zip_dir_add(zip_, name.c_str(), ZIP_FL_ENC_UTF_8) < 0) fail();
  }
  void addImage(const std::string& name, ImageSource* image) {
    zip_source_t* source = zip_source_function(zip_, &ImageSource::callback, image);
    if (!source) fail();
    add(name, source);
  }
  void close() {
    if (zip_close(zip_) < 0) fail();
    zip_ = nullptr;
    const std::filesystem::path built = staging_ / "archive.zip";
    ::chmod(built.c_str(), 0600);
    std::error_code ec;
    std::filesystem::rename(built, target_, ec);
    if (ec) throw std::runtime_error("cannot write " + target_.string() + ": " + ec.message());
  }

 private:
  void add(const std::string& name, zip_source_t* source) {
    const zip_int64_t index = zip_file_add(zip_, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      fail();
    }
    if (zip_set_file_compression(zip_, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6) < 0) fail();
  }
  [[noreturn]] void fail() { throw std::runtime_error(zip_strerror(zip_)); }
  void removeStaging() {
    std::error_code ec;
    if (!staging_.empty()) std::filesystem::remove_all(staging_, ec);
  }

  std::filesystem::path target_;
  std::filesystem::path staging_;
  zip_t* zip_ = nullptr;
};

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string readmeText(const Json& counts) {
  auto n = [&](const char* key) { return std::to_string(counts.value(key, 0)); };
  return joinLines({
      "禾页 · 全量导出",
      "",
      "导出时间：" + store::dateTimeText(store::nowMs()),
      "记录：" + n("entries") + " 条 / 本子：" + n("books") + " / 图片：" + n("attachments"),
      "",
      "data.json    —— 结构化全量数据（含软删之外的现存数据）",
      "entries.md   —— 按天分组的 Markdown，可直接导入 Obsidian 等工具",
      "attachments/ —— 图片附件，文件名即 attachments 表里的 id",
      "",
      "任何时候都可以把这份数据带走，不依赖本应用。",
  });
}

}  // namespace

const std::vector<std::string>& exportedTables() {
  static const std::vector<std::string> tables = {
      "entries",          "books",       "tags",        "entry_tags",     "entities",      "goals",
      "attachments",      "reviews",     "entry_links", "entry_entities", "goal_checkins", "reminders",
      "ai_conversations", "ai_messages", "ai_insights"};
  return tables;
}

Json buildExportData() {
  auto db = store::openDatabase();
  Json data = Json::object();
  data["app"] = kAppName;
  data["schema"] = 3;
  data["exportedAt"] = isoUtc(store::nowMs());
  data["counts"] = Json::object();
  for (const auto& table : exportedTables()) data[table] = db->select(liveRowsQuery(table));
  data["counts"] = {{"entries", data["entries"].size()},
                    {"books", data["books"].size()},
                    {"tags", data["tags"].size()},
                    {"attachments", data["attachments"].size()}};
  return data;
}

std::string buildEntriesMarkdown() {
  auto db = store::openDatabase();
  const Json entries = db->select(kEntriesQuery);
  const Json attachments = db->select(liveRowsQuery("attachments"));

  std::map<std::string, std::vector<const Json*>> imagesOf;
  for (const auto& row : attachments) imagesOf[textOf(row, "entry_id")].push_back(&row);
  // Newest day first; std::map keeps the days sorted, and each day keeps the query's ascending time order.
  std::map<std::string, std::vector<const Json*>, std::greater<>> days;
  for (const auto& entry : entries) days[textOf(entry, "day_key")].push_back(&entry);

  std::vector<std::string> lines = {"# 禾页 · 全量导出", "",
                                    "导出时间：" + store::dateTimeText(store::nowMs()), ""};
  for (const auto& [day, list] : days) {
    lines.push_back("## " + day);
    lines.push_back("");
    for (const Json* entry : list) {
      const std::string kind = textOf(*entry, "kind");
      std::string label = kindLabel(kind);
      std::string title = text::trim(textOf(*entry, "title"));
      if (title.empty()) title = label;
      if (kind == "schedule") {
        const auto at = entry->find("occurred_at");
        if (at != entry->end() && at->is_number()) label += " · " + store::clockText(at->get<int64_t>());
      }
      lines.push_back("### " + title + "（" + label + "）");
      if (truthy(entry->value("is_private", Json()))) lines.push_back("> 私密记录（导出保留）");
      if (textOf(*entry, "status") == "done") lines.push_back("> 已完成");
      const std::string body = text::trim(bodyOf(*entry));
      if (!body.empty()) lines.push_back(body);
      if (auto it = imagesOf.find(textOf(*entry, "id")); it != imagesOf.end()) {
        for (const Json* image : it->second)
          lines.push_back("![" + textOf(*image, "file_name") + "](attachments/" + textOf(*image, "id") +
                          ".jpg)");
      }
      lines.push_back("");
    }
  }
  return joinLines(lines);
}

std::string exportFileName() {
  return "heye-life-" + store::todayKey() + ".zip";
}

ExportResult exportArchive(const std::filesystem::path& file, const ExportProgress& progress) {
  const Json data = buildExportData();
  const std::string markdown = buildEntriesMarkdown();

  ExportResult result;
  result.fileName = exportFileName();
  result.entries = data["counts"]["entries"].get<int64_t>();

  ArchiveWriter archive(file);
  const std::string dataJson = data.dump(2);
  archive.addBuffer("data.json", dataJson);

  std::string image;
  try {
    image = store::openDatabase()->exportBinary();
    archive.addBuffer("db.sqlite", image);
  } catch (const std::runtime_error& e) {
    std::cerr << "[export] 拿不到整库二进制，仅导出 JSON（桌面端属正常） " << e.what() << "\n";
  }

  archive.addBuffer("entries.md", markdown);
  const std::string readme = readmeText(data["counts"]);
  archive.addBuffer("README.txt", readme);
  archive.addDirectory("attachments/");

  // Rows whose image the store lacks are skipped; the writer fetches the others one by one while it writes.
  const Json& rows = data["attachments"];
  const int64_t total = static_cast<int64_t>(rows.size());
  int64_t done = 0;
  auto step = [&] {
    ++done;
    if (progress) progress(done, total);
  };
  std::vector<std::unique_ptr<ImageSource>> images;
  for (const auto& row : rows) {
    const std::string id = textOf(row, "id");
    // The id becomes a member name: one that is not a plain id could name a path outside attachments/.
    if (!store::isPlainId(id) || !records::getImage(id)) {
      step();
      continue;
    }
    auto source = std::make_unique<ImageSource>();
    source->id = id;
    source->done = step;
    zip_error_init(&source->error);
    archive.addImage("attachments/" + id + ".jpg", source.get());
    images.push_back(std::move(source));
  }
  result.images = static_cast<int64_t>(images.size());
  archive.close();
  if (progress && total == 0) progress(0, 0);
  result.summary = std::to_string(result.entries) + " 条记录 / " + std::to_string(result.images) + " 张图";
  return result;
}

}  // namespace heye::backup
