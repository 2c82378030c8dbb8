/*
 * Turns a folder of Markdown notes into an ImportPlan and holds the date parser the flomo importer
 * also uses. planMarkdown goes over the files twice: the first pass reads the notes and settles
 * their titles, the second builds records and rewrites links to those titles, since a link may
 * point to a note read later. VaultIndex answers which file a link or embed means. Embedded
 * pictures leave the text and become photos, read only when their callback runs, so the source
 * must outlive the plan.
 */
#include <chrono>
#include <map>
#include <regex>

#include "core/backup/front_matter.h"
#include "core/backup/importers.h"
#include "core/common/error.h"
#include "core/common/limits.h"
#include "core/records/entries.h"
#include "core/records/tags.h"
#include "core/store/clock.h"
#include "core/store/local_time.h"
#include "core/text/text.h"

namespace heye::backup {
namespace {

constexpr uint64_t kMaxNote = 4ull << 20;

// Changes ASCII letters only, so the bytes of UTF-8 characters pass through whole. Other letters
// therefore have to match in case.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The extra 1 is the dot: "a/b.md" has 6 characters, less 2 and 1 leaves "a/b".
std::string withoutExtension(const std::string& name) {
  const std::string ext = extensionOf(name);
  return ext.empty() ? name : name.substr(0, name.size() - ext.size() - 1);
}

bool isMarkdown(const std::string& name) {
  const std::string ext = extensionOf(name);
  return ext == "md" || ext == "markdown";
}

// The vault's files by what a link may call them: the file name without extension, the path without it,
// and the full name (a picture is embedded with its extension).
class VaultIndex {
 public:
  // Keys are lower-cased and values keep the real name, so a lookup ignores case yet returns a
  // name the source can read. "Dir/Note.md" is entered as "dir/note.md", "note.md", "dir/note" and
  // "note".
  explicit VaultIndex(const std::vector<SourceFile>& files) {
    for (const auto& file : files) {
      const std::string full = lower(file.name);
      byName_.emplace(full, file.name);
      byName_.emplace(lower(baseName(file.name)), file.name);
      if (isMarkdown(file.name)) {
        byName_.emplace(lower(withoutExtension(file.name)), file.name);
        byName_.emplace(lower(stemOf(file.name)), file.name);
      }
    }
  }
  // The file a link target names ("Note", "folder/Note", "pic.png", "Note.md"), or nullopt.
  std::optional<std::string> resolve(const std::string& target, const std::string& from) const {
    std::string wanted = text::trim(target);
    // A link to a heading in its own note, "[[#Part]]", has an empty target and names no file.
    if (wanted.empty()) return std::nullopt;
    // A path relative to the linking file's folder first, then the vault's own rules.
    const size_t slash = from.rfind('/');
    // From "dir/a.md" the target "b" is looked up as "dir/b" and then as "b", so a neighbour wins
    // over a file of that name elsewhere.
    if (slash != std::string::npos) {
      if (auto it = byName_.find(lower(from.substr(0, slash + 1) + wanted)); it != byName_.end())
        return it->second;
    }
    if (auto it = byName_.find(lower(wanted)); it != byName_.end()) return it->second;
    return std::nullopt;
  }

 private:
  std::multimap<std::string, std::string> byName_;
};

// A missing field and one that is not a string both read as empty, so callers need only one test.
std::string textField(const Json& fields, const char* key) {
  const auto it = fields.find(key);
  if (it == fields.end() || !it->is_string()) return "";
  return text::trim(it->get<std::string>());
}

std::optional<int64_t> numberField(const Json& fields, const char* key) {
  const std::string text = textField(fields, key);
  if (text.empty()) return std::nullopt;
  try {
    size_t used = 0;
    const long long n = std::stoll(text, &used);
    // The whole text must be the number: for "3abc" stoll stops after 1 of 4 characters and the
    // field counts as absent, as it does when stoll throws on text without digits or out of range.
    if (used == text.size()) return n;
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// Takes a list or a single string, drops one leading "#" and keeps the first of equal names. Items
// of a list may contain blanks; a string is split at blanks and commas.
std::vector<std::string> tagsField(const Json& fields) {
  std::vector<std::string> tags;
  const auto it = fields.find("tags");
  if (it == fields.end()) return tags;
  auto add = [&](std::string name) {
    name = text::trim(name);
    if (!name.empty() && name.front() == '#') name.erase(0, 1);
    if (!name.empty() && std::find(tags.begin(), tags.end(), name) == tags.end()) tags.push_back(name);
  };
  if (it->is_array()) {
    for (const auto& item : *it)
      if (item.is_string()) add(item.get<std::string>());
  } else if (it->is_string()) {
    std::string list = it->get<std::string>();
    for (char& c : list)
      if (c == ',') c = ' ';
    size_t at = 0;
    while (at < list.size()) {
      // Without a further blank, find gives npos and min turns it into the end, so at becomes size
      // + 1 and the loop stops. "#a, b" yields "a", an empty piece that add drops, and "b".
      const size_t end = std::min(list.find(' ', at), list.size());
      add(list.substr(at, end - at));
      at = end + 1;
    }
  }
  return tags;
}

}  // namespace

bool isPictureName(const std::string& name) {
  const std::string ext = extensionOf(name);
  return ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "gif" || ext == "webp" || ext == "heic" ||
         ext == "heif" || ext == "avif";
}

// Returns milliseconds since the epoch, or nullopt for text of another shape or out of range. A
// date alone means midnight, and without "Z" or an offset the time is taken as local.
std::optional<int64_t> parseDateTime(std::string_view text) {
  static const std::regex form(
      R"(\s*(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2})(?:\.\d+)?)?)?\s*(Z|[+-]\d{2}:?\d{2})?\s*)");
  std::cmatch m;
  if (!std::regex_match(text.begin(), text.end(), m, form)) return std::nullopt;
  auto n = [&](int i) { return m[i].matched ? std::stoi(m[i].str()) : 0; };
  const int year = n(1), month = n(2), day = n(3), hour = n(4), minute = n(5), second = n(6);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
    return std::nullopt;
  if (!m[7].matched) return store::fromLocal(year, month, day, hour, minute, second);
  // A stated offset: the same wall time read as UTC, then shifted.
  const auto days = std::chrono::sys_days(std::chrono::year(year) / month / day).time_since_epoch().count();
  int64_t instant = ((static_cast<int64_t>(days) * 24 + hour) * 60 + minute) * 60'000 + second * 1000;
  const std::string zone = m[7].str();
  if (zone != "Z") {
    const int sign = zone[0] == '-' ? -1 : 1;
    // The first two and last two digits serve both "+08:00" and "+0530". An offset ahead of UTC is
    // subtracted: 08:00 at +08:00 is 00:00 UTC.
    const std::string digits = zone.substr(1);
    const int hh = std::stoi(digits.substr(0, 2));
    const int mm = std::stoi(digits.substr(digits.size() - 2));
    instant -= sign * (hh * 60 + mm) * 60'000LL;
  }
  return instant;
}

ImportPlan planMarkdown(ImportSource& source) {
  ImportPlan plan;
  plan.source = "markdown";
  // Makes applyPlan rebuild the links once the records are written.
  plan.links = true;
  const auto& files = source.files();
  const VaultIndex index(files);

  struct Read {
    const SourceFile* file;
    FrontMatter matter;
    std::string title;
  };
  std::vector<Read> notes;
  std::map<std::string, std::string> titleOf;  // file name -> the title it gets here
  for (const auto& file : files) {
    if (!isMarkdown(file.name)) continue;
    std::string text;
    // A note that cannot be read is reported and left out; the others go on.
    try {
      text = source.read(file.name, kMaxNote);
    } catch (const Error& e) {
      plan.skipped.emplace_back(file.name, e.what());
      continue;
    }
    Read read{&file, readFrontMatter(text), ""};
    if (read.matter.present && !read.matter.valid)
      plan.notes.push_back(file.name + "：开头的属性不是 YAML，原样留在正文里");
    read.title = textField(read.matter.fields, "title");
    if (read.title.empty()) read.title = stemOf(file.name);
    titleOf[file.name] = read.title;
    notes.push_back(std::move(read));
  }
  if (notes.empty()) throw Error("这里面没有 Markdown 文件（.md），没有可导入的笔记");

  static const std::regex dayName(R"(\d{4}-\d{2}-\d{2})");
  // ![[target]] / [[target#part|alias]] / ![alt](target)
  static const std::regex wiki(R"((!?)\[\[([^\]\|#\n]*)(#[^\]\|\n]*)?(\|[^\]\n]*)?\]\])");
  static const std::regex image(R"(!\[[^\]\n]*\]\(([^)\s]+)\))");
  static const std::regex links(R"(\[\[[^\]\n]*\]\])");
  for (auto& note : notes) {
    const SourceFile& file = *note.file;
    const Json& fields = note.matter.fields;
    PlannedRecord record;
    record.key = "md:" + file.name;
    record.label = file.name;
    record.title = note.title;
    std::string kind = textField(fields, "kind");
    // The pattern checks the shape and isDayKey the date itself. A file so named is a diary unless
    // its "kind" says otherwise; "kind: diary" under another file name gives a note, as there is
    // no day to file it under.
    const bool daily = std::regex_match(stemOf(file.name), dayName) && records::isDayKey(stemOf(file.name));
    if (daily && (kind.empty() || kind == "diary")) {
      record.kind = "diary";
      record.dayKey = stemOf(file.name);
      // Replaces the title that fell back to the file name, so a diary does not carry its own date
      // as title.
      record.title = textField(fields, "title");
    } else {
      record.kind = kind == "moment" || kind == "schedule" ? "moment" : "note";
    }
    const std::string id = textField(fields, "id");
    if (isOwnEntryId(id)) record.id = id;

    std::optional<int64_t> at;
    // The first of the three that parses wins; a malformed "created" falls through to "date".
    for (const char* key : {"created", "date", "created_at"})
      if (!at) at = parseDateTime(textField(fields, key));
    // A diary's day comes from its file name, whatever the fields say.
    if (record.kind == "diary")
      at = store::fromLocal(std::stoi(record.dayKey.substr(0, 4)), std::stoi(record.dayKey.substr(5, 2)),
                            std::stoi(record.dayKey.substr(8, 2)));
    // A modifiedAt of 0 counts as unknown, and the current time is used instead.
    record.occurredAt = at ? *at : (file.modifiedAt ? file.modifiedAt : store::nowMs());
    record.mood = numberField(fields, "mood");
    record.energy = numberField(fields, "energy");
    record.tags = tagsField(fields);

    // Links and embeds.
    std::string body;
    const std::string& text = note.matter.body;
    std::vector<std::string> photoNames;
    // True means the embed became a photo and its text can go. A picture embedded twice is
    // attached once, but both embeds are removed.
    auto photo = [&](const std::string& target) -> bool {
      const auto found = index.resolve(target, file.name);
      if (!found || !isPictureName(*found)) return false;
      if (std::find(photoNames.begin(), photoNames.end(), *found) == photoNames.end())
        photoNames.push_back(*found);
      return true;
    };
    std::string rest;
    {
      std::string out;
      auto begin = text.cbegin();
      for (std::sregex_iterator it(text.begin(), text.end(), wiki), end; it != end; ++it) {
        const auto& m = *it;
        out.append(begin, m[0].first);
        // Moved past the match before any decision, so a continue drops the matched text while the
        // text around it is kept.
        begin = m[0].second;
        const bool embed = m[1].length() > 0;
        const std::string target = m[2].str();
        if (embed && photo(target)) continue;
        const auto found = index.resolve(target, file.name);
        if (found && isMarkdown(*found)) {
          // Heading and alias are dropped and the path gives way to the title:
          // "[[dir/Note#Part|see]]" becomes "[[Note]]" when that note has no title field.
          out += std::string(embed ? "!" : "") + "[[" + titleOf[*found] + "]]";
        } else {
          out += m[0].str();
        }
      }
      out.append(begin, text.cend());
      rest = std::move(out);
    }
    {
      std::string out;
      auto begin = rest.cbegin();
      for (std::sregex_iterator it(rest.begin(), rest.end(), image), end; it != end; ++it) {
        const auto& m = *it;
        out.append(begin, m[0].first);
        begin = m[0].second;
        // A Markdown link target may be percent-encoded ("my%20pic.png").
        const std::string decoded = percentDecoded(m[1].str());
        // What is not a picture among the files, such as a web address, stays in the text as
        // written.
        if (!photo(decoded)) out += m[0].str();
      }
      out.append(begin, rest.cend());
      body = std::move(out);
    }
    // A link that named nothing when it was written out was escaped so that it stays text; it is one again.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"\\[\\[", "[["}, {"\\]\\]", "]]"}}) {
      // Runs after the link pass, so text unescaped here is not rewritten to a title. The search
      // goes on behind the replacement.
      for (size_t at = body.find(from); at != std::string::npos; at = body.find(from, at + to.size()))
        body.replace(at, from.size(), to);
    }
    record.content = text::trim(body);
    // A "#" inside a link names a heading, not a tag.
    const std::string outsideLinks = std::regex_replace(record.content, links, " ");
    for (const auto& name : records::extractTags(outsideLinks))
      if (std::find(record.tags.begin(), record.tags.end(), name) == record.tags.end())
        record.tags.push_back(name);
    for (const auto& name : photoNames)
      record.photos.push_back({name, [&source, name] { return source.read(name, 64ull << 20); }});
    plan.records.push_back(std::move(record));
  }
  return plan;
}

}  // namespace heye::backup
