// The note editor's two round trips on a life's worth of records (100 000 entries, seeded once per run):
// opening a long note (loadNote) and saving it (saveNote: plain text, title, row, links, tags in one
// transaction), for a 20 000-character note with headings, lists, marks, [[links]] and #tags; and the
// Markdown conversion the export runs on it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/records/notes.h"
#include "core/records/seed.h"
#include "core/store/database.h"
#include "core/store/paths.h"
#include "core/text/note_doc.h"
#include "core/text/text.h"

namespace {

using heye::Json;
namespace records = heye::records;
namespace store = heye::store;
namespace text = heye::text;

Json textNode(const std::string& s, const char* mark = nullptr) {
  Json n = {{"type", "text"}, {"text", s}};
  if (mark) n["marks"] = Json::array({{{"type", mark}}});
  return n;
}
Json paragraph(Json content) { return {{"type", "paragraph"}, {"content", std::move(content)}}; }

// A document of about `units` characters: sections of a heading, paragraphs with marks and a link to an
// earlier note of the seeded life, a bullet list and a task list; `round` changes one word so that every
// save writes a different text.
Json longNote(size_t units, int round) {
  static const std::string sentence = "今天把读书笔记整理了一遍，顺手记下几个想法，明天继续看第三章的内容。";
  Json blocks = Json::array();
  size_t length = 0;
  for (int section = 0; length < units; ++section) {
    const std::string heading = "第" + std::to_string(section + 1) + "部分";
    blocks.push_back({{"type", "heading"}, {"attrs", {{"level", 2}}}, {"content", {textNode(heading)}}});
    for (int p = 0; p < 4; ++p) {
      blocks.push_back(paragraph({textNode(sentence + sentence), textNode("重点", "bold"),
                                  textNode(" 参见 [[读书笔记 " + std::to_string(section % 50) + "]] #读书 "),
                                  textNode(section == 0 && p == 0 ? "第" + std::to_string(round) + "稿" : "")}));
    }
    Json items = Json::array();
    for (int i = 0; i < 3; ++i)
      items.push_back({{"type", "listItem"}, {"content", {paragraph({textNode(sentence)})}}});
    blocks.push_back({{"type", "bulletList"}, {"content", items}});
    blocks.push_back({{"type", "taskList"},
                      {"content",
                       {{{"type", "taskItem"},
                         {"attrs", {{"checked", section % 2 == 0}}},
                         {"content", {paragraph({textNode(sentence)})}}}}}});
    length = text::utf16Length(text::docToPlainText({{"type", "doc"}, {"content", blocks}}));
  }
  // Text nodes may not be empty in the editor's document.
  for (Json& block : blocks)
    if (block["type"] == "paragraph") {
      Json& content = block["content"];
      if (content.back()["text"] == "") content.erase(content.size() - 1);
    }
  return {{"type", "doc"}, {"content", blocks}};
}

struct Life {
  std::filesystem::path dir;
  std::string noteId;

  Life() {
    std::string pattern = (std::filesystem::temp_directory_path() / "heye-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir = pattern;
    store::usePaths(store::profilePaths(dir));
    records::SeedOptions options;
    options.entries = 100000;
    records::seedLife(options);
    const Json saved = records::saveNote({{"title", "长笔记"}, {"doc", longNote(20000, 0)}});
    noteId = saved["entry"]["id"];
  }
  ~Life() {
    store::closeDatabase();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Life& life() {
  static Life instance;
  return instance;
}

void BM_LoadNote20k(benchmark::State& state) {
  Life& l = life();
  for (auto _ : state) benchmark::DoNotOptimize(records::loadNote(l.noteId).dump());
}
BENCHMARK(BM_LoadNote20k)->Unit(benchmark::kMillisecond);

void BM_SaveNote20k(benchmark::State& state) {
  Life& l = life();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // What arrives over the bridge: the document as text, parsed by the command table.
    const std::string wire = Json{{"id", l.noteId}, {"title", "长笔记"}, {"doc", longNote(20000, ++round)}}.dump();
    state.ResumeTiming();
    benchmark::DoNotOptimize(records::saveNote(Json::parse(wire)).dump());
  }
}
BENCHMARK(BM_SaveNote20k)->Unit(benchmark::kMillisecond);

void BM_DocToMarkdown20k(benchmark::State& state) {
  const Json doc = longNote(20000, 0);
  for (auto _ : state) benchmark::DoNotOptimize(text::docToMarkdown(doc));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.dump().size()));
}
BENCHMARK(BM_DocToMarkdown20k)->Unit(benchmark::kMicrosecond);

}  // namespace
