#include "core/backup/export.h"

#include <zip.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/backup/temp_file.h"
#include "core/backup/time_text.h"
#include "core/backup/zip_error.h"
#include "core/backup/zip_writer.h"
#include "core/records/image_store.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "core/store/ids.h"
#include "core/text/note_doc.h"
#include "core/text/text.h"

namespace heye::backup {
namespace {

const char* kindLabel(const std::string& kind) {
  if (kind == "diary") return "日记";
  if (kind == "schedule") return "日程";
  if (kind == "note") return "笔记";
  if (kind == "moment") return "瞬间";
  return "记录";
}

// A missing key, a null and a value that is not a text all give "", so callers handle one empty
// case.
std::string textOf(const Json& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Accepts a flag stored as a number or as a boolean; null and texts, even "1", count as false.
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
      // A document that parses but yields no Markdown also falls through to the plain content.
      if (std::string markdown = text::docToMarkdown(doc); !markdown.empty()) return markdown;
    }
  }
  return textOf(entry, "content");
}

// Puts a newline between lines but not after the last: "a" and "b" give "a\nb".
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string readmeText(const Json& counts) {
  // A key that is absent from counts is shown as 0.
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

using Write = std::function<void(std::string_view)>;

// Every live row of `table` in storage order (entries: by occurred_at), each with every column in table
// order, streamed from one snapshot so that neither data.json nor entries.md is ever held whole.
void forEachLiveRow(store::DatabasePort& db, const std::string& table, const std::function<void(Json&)>& fn) {
  const std::string sql =
      table == "entries"
          ? "SELECT * FROM entries WHERE deleted_at IS NULL ORDER BY occurred_at ASC, rowid ASC"
          : "SELECT * FROM " + table + " WHERE deleted_at IS NULL";
  db.selectEach(sql, Json::array(), fn);
}

// The opening of data.json up to and including the counts object, laid out as Json::dump(2) lays it out.
std::string dataHeader(const Json& counts) {
  Json head = Json::object();
  head["app"] = kAppName;
  head["schema"] = 3;
  head["exportedAt"] = isoUtc(store::nowMs());
  head["counts"] = counts;
  std::string text = head.dump(2);
  text.pop_back();  // the closing brace; the table lists follow
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// The table lists of data.json (",\n  \"entries\": [ … ]" for each table), in the layout of Json::dump(2);
// answers the counts object.
Json writeTables(store::DatabasePort& source, const Write& out) {
  store::DatabasePort* db = &source;
  Json counts = {{"entries", 0}, {"books", 0}, {"tags", 0}, {"attachments", 0}};
  for (const auto& table : exportedTables()) {
    out(",\n  " + Json(table).dump() + ": [");
    int64_t n = 0;
    std::string text;
    forEachLiveRow(*db, table, [&](Json& row) {
      // A row is a flat object of scalars, written field by field as dump(2) lays it out two levels deep.
      text.assign(n ? ",\n    {" : "\n    {");
      bool first = true;
      for (const auto& [column, value] : row.items()) {
        text += first ? "\n      \"" : ",\n      \"";
        text += column;  // a column name: a plain identifier
        text += "\": ";
        text += value.dump();
        first = false;
      }
      text += first ? "}" : "\n    }";
      out(text);
      ++n;
    });
    out(n ? "\n  ]" : "]");
    if (counts.contains(table)) counts[table] = n;
  }
  return counts;
}

// entries.md, line by line (see buildEntriesMarkdown): entries come newest day first, ascending time inside
// a day, streamed.
void writeEntriesMarkdown(store::DatabasePort& source, const Write& out) {
  store::DatabasePort* db = &source;
  bool first = true;
  auto line = [&](const std::string& text) {
    if (!first) out("\n");
    first = false;
    out(text);
  };
  line("# 禾页 · 全量导出");
  line("");
  line("导出时间：" + store::dateTimeText(store::nowMs()));
  line("");

  // The photo lines, by entry: as many as there are photos, never as many as there are entries.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> imagesOf;
  db->selectEach("SELECT id, entry_id, file_name FROM attachments WHERE deleted_at IS NULL", Json::array(),
                 [&](Json& image) {
                   imagesOf[textOf(image, "entry_id")].emplace_back(textOf(image, "id"),
                                                                    textOf(image, "file_name"));
                 });

  std::string currentDay;
  bool anyDay = false;
  db->selectEach(
      "SELECT * FROM entries WHERE deleted_at IS NULL ORDER BY day_key DESC, occurred_at ASC, rowid ASC",
      Json::array(), [&](Json& entry) {
        const std::string dayKey = textOf(entry, "day_key");
        if (!anyDay || dayKey != currentDay) {
          line("## " + dayKey);
          line("");
          currentDay = dayKey;
          anyDay = true;
        }
        const std::string kind = textOf(entry, "kind");
        std::string label = kindLabel(kind);
        std::string title = text::trim(textOf(entry, "title"));
        if (title.empty()) title = label;
        if (kind == "schedule") {
          const auto time = entry.find("occurred_at");
          if (time != entry.end() && time->is_number())
            label += " · " + store::clockText(time->get<int64_t>());
        }
        line("### " + title + "（" + label + "）");
        if (truthy(entry.value("is_private", Json()))) line("> 私密记录（导出保留）");
        if (textOf(entry, "status") == "done") line("> 已完成");
        const std::string body = text::trim(bodyOf(entry));
        if (!body.empty()) line(body);
        if (auto it = imagesOf.find(textOf(entry, "id")); it != imagesOf.end()) {
          for (const auto& [id, fileName] : it->second)
            line("![" + fileName + "](attachments/" + id + ".jpg)");
        }
        line("");
      });
}

// Writes `fill`'s output to `file` through a large buffer.
void writeFileFrom(const std::filesystem::path& file, const std::function<void(const Write&)>& fill) {
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  if (!stream) throw std::runtime_error("无法写入临时文件");
  std::vector<char> buffer(1 << 20);
  stream.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  fill([&](std::string_view text) { stream.write(text.data(), static_cast<std::streamsize>(text.size())); });
  stream.flush();
  if (!stream) throw std::runtime_error("无法写入临时文件");
}

}  // namespace

std::string entryBody(const Json& entry) {
  return bodyOf(entry);
}

// Each name is both a table to read and a top-level key of data.json, so a table added here is
// exported without further code.
const std::vector<std::string>& exportedTables() {
  static const std::vector<std::string> tables = {
      "entries",          "books",       "tags",        "entry_tags",     "entities",      "goals",
      "attachments",      "reviews",     "entry_links", "entry_entities", "goal_checkins", "reminders",
      "ai_conversations", "ai_messages", "ai_insights"};
  return tables;
}

Json buildExportData() {
  std::string tables;
  const Json counts =
      writeTables(*store::openDatabase(), [&](std::string_view text) { tables.append(text); });
  return Json::parse(dataHeader(counts) + tables + "\n}");
}

std::string buildEntriesMarkdown() {
  std::string text;
  writeEntriesMarkdown(*store::openDatabase(), [&](std::string_view piece) { text.append(piece); });
  return text;
}

std::string exportFileName() {
  return "heye-life-" + store::todayKey() + ".zip";
}

ExportResult exportArchive(const std::filesystem::path& file, const ExportProgress& progress) {
  return exportArchiveOf(*store::openDatabase(), file, progress);
}

ExportResult exportArchiveOf(store::DatabasePort& db, const std::filesystem::path& file,
                             const ExportProgress& progress) {
  // data.json's counts come first in the file but are known only once the lists are written: the lists go
  // to one scratch file, then the opening and the lists to the member's own.
  TempFile tables("heye-tables"), dataJson("heye-data"), markdown("heye-entries"), image("heye-db");
  Json counts;
  writeFileFrom(tables.path(), [&](const Write& out) { counts = writeTables(db, out); });
  writeFileFrom(dataJson.path(), [&](const Write& out) {
    out(dataHeader(counts));
    std::ifstream in(tables.path(), std::ios::binary);
    std::vector<char> buffer(1 << 20);
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      out(std::string_view(buffer.data(), static_cast<size_t>(in.gcount())));
    }
    out("\n}");
  });
  std::filesystem::remove(tables.path());
  writeFileFrom(markdown.path(), [&](const Write& out) { writeEntriesMarkdown(db, out); });

  ExportResult result;
  result.fileName = exportFileName();
  result.entries = counts["entries"].get<int64_t>();

  ArchiveWriter archive(file);
  archive.addFile("data.json", dataJson.path());
  try {
    db.exportBinaryTo(image.path());
    archive.addFile("db.sqlite", image.path());
  } catch (const std::runtime_error& e) {
    std::cerr << "[export] 拿不到整库二进制，仅导出 JSON（桌面端属正常） " << e.what() << "\n";
  }

  archive.addFile("entries.md", markdown.path());
  const std::string readme = readmeText(counts);
  archive.addBuffer("README.txt", readme);
  archive.addDirectory("attachments/");

  // Rows whose image the store lacks are skipped; the writer fetches the others one by one while it writes.
  std::vector<std::string> ids;
  forEachLiveRow(db, "attachments", [&](Json& row) { ids.push_back(textOf(row, "id")); });
  const int64_t total = static_cast<int64_t>(ids.size());
  int64_t done = 0;
  auto step = [&] {
    ++done;
    if (progress) progress(done, total);
  };
  std::vector<std::unique_ptr<ImageSource>> images;
  for (const auto& id : ids) {
    // The id becomes a member name: one that is not a plain id could name a path outside attachments/.
    if (!store::isPlainId(id) || !records::hasImage(id)) {
      step();
      continue;
    }
    auto source = std::make_unique<ImageSource>();
    source->id = id;
    source->done = step;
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
