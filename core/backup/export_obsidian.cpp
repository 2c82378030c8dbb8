#include "core/backup/export_obsidian.h"

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/backup/front_matter.h"
#include "core/backup/import_source.h"
#include "core/backup/temp_file.h"
#include "core/backup/zip_writer.h"
#include "core/records/entries.h"
#include "core/records/image_store.h"
#include "core/records/links.h"
#include "core/records/tags.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "core/store/local_time.h"
#include "core/text/text.h"

namespace heye::backup {
namespace {

constexpr const char* kPhotoFolder = "附件/";

std::string textOf(const Json& row, const char* key) {
  const auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// A title as a file name: characters that file systems or Obsidian's links take for something else become
// "-", blanks and dots at the ends go, and it is cut to 60 UTF-16 units.
std::string safeName(const std::string& title) {
  std::string out;
  for (unsigned char c : title) {
    if (c < 0x20 || std::string_view("\\/:*?\"<>|#^[]").find(static_cast<char>(c)) != std::string_view::npos)
      out += '-';
    else
      out += static_cast<char>(c);
  }
  out = text::utf16Cut(text::trim(out), 60);
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  while (!out.empty() && (out.front() == '.' || out.front() == ' ')) out.erase(0, 1);
  return out;
}

std::string two(int n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}

std::string localText(int64_t instant) {
  const store::LocalTime t = store::toLocal(instant);
  return std::to_string(t.year) + "-" + two(t.month) + "-" + two(t.day) + "T" + two(t.hour) + ":" +
         two(t.minute) + ":" + two(t.second);
}

const char* folderOf(const std::string& kind) {
  if (kind == "note") return "笔记/";
  if (kind == "schedule") return "日程/";
  return "瞬间/";
}

// Hands out names unique in the vault, ignoring case: "读书", "读书 2", …
class Names {
 public:
  std::string take(const std::string& wanted) {
    // Each wanted name remembers how far its numbering got, so a title that a thousand records share
    // costs a thousand steps, not half a million.
    int& used = used_[lower(wanted)];
    std::string name = used == 0 ? wanted : wanted + " " + std::to_string(used + 1);
    while (!taken_.insert(lower(name)).second) name = wanted + " " + std::to_string(++used + 1);
    ++used;
    return name;
  }

 private:
  std::unordered_set<std::string> taken_;
  std::unordered_map<std::string, int> used_;
};

struct Planned {
  std::string id;
  std::string stem;
  std::string member;
};

// The record's text with every [[title]] rewritten to the file it resolves to (see the header).
using Targets = std::unordered_map<std::string, std::vector<std::string>>;

// The entry a title written in `fromId` links to, as findLinkTarget resolves it.
const std::string* targetOf(const Targets& targets, const std::string& title, const std::string& fromId) {
  const auto it = targets.find(title);
  if (it == targets.end()) return nullptr;
  for (const auto& id : it->second)
    if (id != fromId) return &id;
  return nullptr;
}

std::string rewriteLinks(const std::string& text, const std::string& fromId,
                         const std::unordered_map<std::string, const Planned*>& byId,
                         const Targets& targets) {
  std::string out;
  size_t at = 0;
  for (;;) {
    const size_t open = text.find("[[", at);
    if (open == std::string::npos) break;
    const size_t close = text.find("]]", open + 2);
    if (close == std::string::npos) break;
    const std::string inner = text.substr(open + 2, close - open - 2);
    out.append(text, at, open - at);
    at = close + 2;
    if (inner.find('\n') != std::string::npos || inner.find('[') != std::string::npos) {
      out += "[[" + inner + "]]";
      continue;
    }
    const std::string title = text::trim(inner);
    const std::string* target = title.empty() ? nullptr : targetOf(targets, title, fromId);
    const auto it = target ? byId.find(*target) : byId.end();
    if (it == byId.end()) {
      out += "\\[\\[" + inner + "\\]\\]";
    } else if (it->second->stem == title) {
      out += "[[" + title + "]]";
    } else {
      out += "[[" + it->second->stem + "|" + title + "]]";
    }
  }
  out.append(text, at);
  return out;
}

}  // namespace

std::string vaultFileName() {
  return "heye-vault-" + store::todayKey() + ".zip";
}

VaultResult exportVault(const std::filesystem::path& file, const ExportProgress& progress) {
  auto db = store::openDatabase();
  // Names first, from the small columns: a link can only be written once every file has its name.
  Names names;
  std::vector<Planned> planned;
  db->selectEach(
      "SELECT id, kind, title, occurred_at, day_key FROM entries WHERE deleted_at IS NULL ORDER BY "
      "occurred_at, rowid",
      Json::array(), [&](Json& head) {
        const std::string kind = textOf(head, "kind");
        const std::string day = textOf(head, "day_key");
        std::string stem, folder;
        if (kind == "diary" && records::isDayKey(day)) {
          stem = names.take(day);
          folder = day.substr(0, 4) + "/" + day.substr(5, 2) + "/";
        } else {
          std::string base = safeName(textOf(head, "title"));
          if (base.empty()) {
            base = localText(head["occurred_at"].get<int64_t>());
            for (char& c : base)
              if (c == ':') c = '.';
            base[10] = ' ';
          }
          stem = names.take(base);
          folder = folderOf(kind);
        }
        planned.push_back({textOf(head, "id"), stem, folder + stem + ".md"});
      });
  std::unordered_map<std::string, const Planned*> byId;
  byId.reserve(planned.size());
  for (const auto& p : planned) byId[p.id] = &p;
  const Targets targets = records::linkTargetsByTitle();
  // Tags by entry, in the order they were given, read once rather than once per file.
  std::unordered_map<std::string, Json> tagsOf;
  db->selectEach(
      "SELECT et.entry_id, t.name FROM entry_tags et JOIN tags t ON t.id = et.tag_id"
      " WHERE et.deleted_at IS NULL AND t.deleted_at IS NULL ORDER BY et.rowid",
      Json::array(), [&](Json& row) {
        Json& list = tagsOf[textOf(row, "entry_id")];
        if (list.is_null()) list = Json::array();
        list.push_back(row["name"]);
      });

  const Json photoRows =
      db->select("SELECT id, entry_id, file_name FROM attachments WHERE deleted_at IS NULL ORDER BY rowid");
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> photosOf;  // entry -> (id, member)
  for (const auto& row : photoRows) {
    if (!byId.count(textOf(row, "entry_id"))) continue;
    std::string base = safeName(stemOf(textOf(row, "file_name")));
    if (base.empty()) base = "图片";
    photosOf[textOf(row, "entry_id")].emplace_back(textOf(row, "id"), names.take(base) + ".jpg");
  }

  // The Markdown files go one after another into one scratch file, each added as its range of it, so the
  // texts are never all held at once.
  TempFile scratch("heye-vault");
  std::ofstream texts(scratch.path(), std::ios::binary | std::ios::trunc);
  uint64_t written = 0;
  struct Range {
    std::string member;
    uint64_t start, length;
  };
  std::vector<Range> ranges;
  ArchiveWriter archive(file);
  std::vector<std::unique_ptr<ImageSource>> images;
  VaultResult result;
  int64_t total = static_cast<int64_t>(photoRows.size()), done = 0;
  auto step = [&] {
    ++done;
    if (progress) progress(done, total);
  };
  for (const auto& p : planned) {
    const Json rows = db->select("SELECT * FROM entries WHERE id = ?", Json::array({p.id}));
    if (rows.empty()) continue;
    const Json& entry = rows[0];
    const std::string kind = textOf(entry, "kind");
    std::string text = "---\n";
    text += "id: " + yamlValue(p.id) + "\n";
    text += "kind: " + kind + "\n";
    if (const std::string title = text::trim(textOf(entry, "title")); !title.empty())
      text += "title: " + yamlValue(title) + "\n";
    text += "date: " +
            yamlValue(kind == "diary" ? textOf(entry, "day_key")
                                      : localText(entry["occurred_at"].get<int64_t>())) +
            "\n";
    for (const char* key : {"mood", "energy"})
      if (entry.contains(key) && entry[key].is_number())
        text += std::string(key) + ": " + entry[key].dump() + "\n";
    const auto tags = tagsOf.find(p.id);
    text += "tags: " + yamlValue(tags == tagsOf.end() ? Json::array() : tags->second) + "\n";
    text += "---\n";
    text += rewriteLinks(text::trim(entryBody(entry)), p.id, byId, targets);
    if (auto it = photosOf.find(p.id); it != photosOf.end()) {
      text += "\n";
      for (const auto& [id, member] : it->second) {
        text += "\n![[" + member + "]]";
        if (!records::hasImage(id)) {
          step();
          continue;
        }
        auto source = std::make_unique<ImageSource>();
        source->id = id;
        source->done = step;
        archive.addImage(kPhotoFolder + member, source.get());
        images.push_back(std::move(source));
      }
    }
    text += "\n";
    texts.write(text.data(), static_cast<std::streamsize>(text.size()));
    ranges.push_back({p.member, written, text.size()});
    written += text.size();
    ++result.files;
  }
  texts.flush();
  if (!texts) throw std::runtime_error("无法写入临时文件");
  texts.close();
  // libzip checks a range against the file's size when it is added: only now is the file complete.
  for (const auto& range : ranges)
    archive.addFileRange(range.member, scratch.path(), range.start, range.length);
  result.photos = static_cast<int64_t>(images.size());
  archive.close();
  result.summary = std::to_string(result.files) + " 个文件 / " + std::to_string(result.photos) + " 张图";
  return result;
}

}  // namespace heye::backup
