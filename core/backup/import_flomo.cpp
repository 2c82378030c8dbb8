/*
 * Turns flomo's exported web pages into an ImportPlan without writing anything. planFlomo parses
 * the HTML with libxml2, collect finds the memo blocks and the time, content and image nodes
 * inside them, and appendText renders the first two as text. A memo needs a time that parses, and
 * text or a picture, to become a record; otherwise it is listed as skipped with a reason. Pictures
 * are only looked up here: a photo carries a callback that reads its bytes later, so the source
 * must outlive the plan.
 */
#include <libxml/HTMLparser.h>

#include <memory>
#include <regex>

#include "core/backup/importers.h"
#include "core/common/error.h"
#include "core/common/limits.h"
#include "core/records/tags.h"
#include "core/text/text.h"

namespace heye::backup {
namespace {

// Blank lines left where pictures or blocks stood.
const std::regex kBlankRun("\n{3,}");

// 512 MiB is 536870912 bytes, which still fits the int that htmlReadMemory takes as length; 2 GiB
// would not.
constexpr uint64_t kMaxPage = 512ull << 20;

struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
// libxml2 returns a copy the caller owns, hence the xmlFree. A missing attribute and an empty one
// both come out as an empty string.
std::string attribute(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!value) return "";
  std::string out = reinterpret_cast<const char*>(value);
  xmlFree(value);
  return out;
}

bool named(xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE &&
         xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// The added blanks make this a whole-word test: class "memo big" holds "memo", "memo-list" does
// not.
bool hasClass(xmlNode* node, const char* wanted) {
  const std::string classes = " " + attribute(node, "class") + " ";
  return classes.find(std::string(" ") + wanted + " ") != std::string::npos;
}

// The memo's content as the Markdown-ish text a moment holds: paragraphs and list items on lines of their
// own, bold kept as **…**, links as their text.
void appendText(xmlNode* node, std::string& out, int depth = 0) {
  if (depth > 64) return;
  for (xmlNode* child = node->children; child; child = child->next) {
    if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) {
      out += reinterpret_cast<const char*>(child->content);
    } else if (named(child, "br")) {
      out += "\n";
    } else if (named(child, "li")) {
      const bool ordered = node && named(node, "ol");
      // Counts the li siblings before this one, passing over the text nodes between them, so the
      // third item gets "3. ".
      int n = 1;
      for (xmlNode* before = child->prev; before; before = before->prev)
        if (named(before, "li")) ++n;
      out += ordered ? std::to_string(n) + ". " : "- ";
      appendText(child, out, depth + 1);
      out += "\n";
    } else if (named(child, "p") || named(child, "div") || named(child, "ul") || named(child, "ol")) {
      appendText(child, out, depth + 1);
      out += "\n";
    } else if (named(child, "strong") || named(child, "b")) {
      // Gathered apart first, so that an empty bold element leaves nothing instead of "****".
      std::string inner;
      appendText(child, inner, depth + 1);
      out += inner.empty() ? "" : "**" + inner + "**";
    } else if (child->type == XML_ELEMENT_NODE && !named(child, "script") && !named(child, "style")) {
      appendText(child, out, depth + 1);
    }
  }
}

// Gathers matches in document order. With a class the search stops below a match; without one it
// goes on into it. The pointers belong to the parsed document and are valid only while it lives.
void collect(xmlNode* node, const char* element, const char* cls, std::vector<xmlNode*>& out, int depth = 0) {
  if (depth > 256) return;
  for (xmlNode* child = node->children; child; child = child->next) {
    if (named(child, element) && (!cls || hasClass(child, cls))) {
      out.push_back(child);
      if (cls) continue;  // a memo does not hold memos
    }
    collect(child, element, cls, out, depth + 1);
  }
}

}  // namespace

ImportPlan planFlomo(ImportSource& source) {
  ImportPlan plan;
  plan.source = "flomo";
  bool anyPage = false;
  for (const auto& file : source.files()) {
    const std::string ext = extensionOf(file.name);
    if (ext != "html" && ext != "htm") continue;
    anyPage = true;
    const std::string page = source.read(file.name, kMaxPage);
    std::unique_ptr<xmlDoc, DocFree> doc(
        htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, "utf-8",
                       HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                           HTML_PARSE_COMPACT));
    if (!doc || !xmlDocGetRootElement(doc.get())) continue;
    std::vector<xmlNode*> memos;
    collect(xmlDocGetRootElement(doc.get()), "div", "memo", memos);
    const std::string folder =
        file.name.rfind('/') == std::string::npos ? "" : file.name.substr(0, file.name.rfind('/') + 1);
    for (xmlNode* memo : memos) {
      std::vector<xmlNode*> times, contents, images;
      collect(memo, "div", "time", times);
      collect(memo, "div", "content", contents);
      collect(memo, "img", nullptr, images);
      std::string time;
      if (!times.empty()) appendText(times[0], time);
      time = text::trim(time);
      const auto at = parseDateTime(time);
      std::string content;
      if (!contents.empty()) appendText(contents[0], content);
      content = text::trim(std::regex_replace(content, kBlankRun, "\n\n"));
      const std::string label = time.empty() ? "一条 memo" : time + " 的 memo";
      if (!at) {
        plan.skipped.emplace_back(label, "时间读不出来");
        continue;
      }
      PlannedRecord record;
      record.kind = "moment";
      // The id is derived from this key, so a change in how appendText or the trimming renders a
      // memo gives it a new id, and a repeated import would add it again. The content keeps memos
      // of the same time apart.
      record.key = "flomo:" + time + "\n" + content;
      record.label = label;
      record.content = content;
      record.occurredAt = *at;
      record.tags = records::extractTags(content);
      for (xmlNode* image : images) {
        const std::string src = percentDecoded(attribute(image, "src"));
        // Web addresses and inlined data are passed over without a skipped entry; only a file
        // absent from the import is reported.
        if (src.empty() || src.find("://") != std::string::npos || src.rfind("data:", 0) == 0) continue;
        // Tried beside the page first: for "a/index.html", "file/1.png" becomes "a/file/1.png".
        // Then the path as it stands.
        auto found = source.find(folder + src);
        if (!found) found = source.find(src);
        if (!found) {
          plan.skipped.emplace_back(src, "导入的文件里没有这张图片");
          continue;
        }
        record.photos.push_back(
            {found->name, [&source, member = found->name] { return source.read(member, 64ull << 20); }});
      }
      // Checked after the pictures, since a memo holding only a picture still counts.
      if (record.content.empty() && record.photos.empty()) {
        plan.skipped.emplace_back(label, "是空的");
        continue;
      }
      plan.records.push_back(std::move(record));
    }
  }
  if (!anyPage) throw Error("这里面没有网页文件（.html），不是 flomo 的导出");
  if (plan.records.empty() && plan.skipped.empty()) throw Error("这不是 flomo 导出的网页：里面没有任何 memo");
  return plan;
}

}  // namespace heye::backup
