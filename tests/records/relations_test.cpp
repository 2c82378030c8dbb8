/*
 * Exercises the relations between records on a test database: notebooks, tags and the title links
 * one entry writes to another. Most tests build rows through the fixture, call the records
 * functions and read the outcome back through the listing functions or plain SQL; the two
 * extractor tests feed strings straight in and need no fixture. Tags and links follow the same
 * pattern, in which a call hands over the complete new state and whatever is absent from it must
 * disappear. The fixture's clock is moved between writes wherever a newest-first order or a write
 * time is compared.
 */
#include <thread>
#include <vector>

#include "core/records/books.h"
#include "core/records/links.h"
#include "core/records/tags.h"
#include "fixture.h"

namespace heye::records::test {
namespace {

using RelationsTest = RecordsTest;

// Keeps the row order, so comparing the result checks order as well as content. Each row must hold
// the field as a string; passing "id" lets the same helper compare backlinks.
std::vector<std::string> names(const Json& rows, const char* field = "name") {
  std::vector<std::string> out;
  for (const Json& r : rows) out.push_back(r[field].get<std::string>());
  return out;
}

// Only the difference between two readings means something, since the writes that set up a test
// have moved the counter already.
int64_t changeCounter() {
  return store::openDatabase()
      ->select("SELECT value FROM change_counter WHERE id = 1")[0]["value"]
      .get<int64_t>();
}

TEST_F(RelationsTest, DefaultBooksAreMadeOnceInOrder) {
  const Json first = ensureDefaultBooks();
  EXPECT_EQ(first["diary"]["name"], "我的日记");
  EXPECT_EQ(first["diary"]["icon"], "📖");
  EXPECT_EQ(first["diary"]["color"], "water");
  EXPECT_EQ(first["note"]["name"], "随手笔记");
  EXPECT_EQ(first["note"]["kind"], "note");
  EXPECT_EQ(names(listBooks()), (std::vector<std::string>{"我的日记", "随手笔记"}));
  const Json second = ensureDefaultBooks();
  // Whole objects are compared, so the second call may not change any returned field, not just the
  // ids.
  EXPECT_EQ(second, first);
  EXPECT_EQ(listBooks().size(), 2u);
  EXPECT_EQ(getDiaryBookId(), first["diary"]["id"]);
}

TEST_F(RelationsTest, MixedOrArchivedBooksStandForNeitherDefault) {
  // Asking for the diary notebook creates none: before the first book exists the answer is null.
  EXPECT_TRUE(getDiaryBookId().is_null());
  const Json mixed = createBook({{"name", "杂项"}});
  EXPECT_EQ(mixed["kind"], "mixed");
  EXPECT_EQ(mixed["sort"], 0);
  const Json old = createBook({{"name", "旧日记"}, {"kind", "diary"}});
  store::openDatabase()->run("UPDATE books SET archived = 1 WHERE id = ?", Json::array({old["id"]}));
  advance(1);
  const Json defaults = ensureDefaultBooks();
  // An archived diary notebook is neither revived nor counted as the default; a new one is made
  // beside it.
  EXPECT_NE(defaults["diary"]["id"], old["id"]);
  // A mixed notebook is listed under both kinds, yet its presence does not stop either default
  // from being made. The archived one is left out.
  EXPECT_EQ(names(listBooks(std::string("diary"))), (std::vector<std::string>{"杂项", "我的日记"}));
  EXPECT_EQ(names(listBooks(std::string("note"))), (std::vector<std::string>{"杂项", "随手笔记"}));
  // A mixed notebook that sorts first is taken as the diary notebook.
  EXPECT_EQ(getDiaryBookId(), mixed["id"]);
  // An unknown kind surfaces as a database error, while a missing name is reported as an invalid
  // argument.
  EXPECT_THROW(createBook({{"name", "x"}, {"kind", "photo"}}), store::SqlError);
  EXPECT_THROW(createBook(Json::object()), std::invalid_argument);
}

TEST(ExtractTags, RunsAfterTheHashUpToASeparator) {
  // A name needs at least one character after its hash, so "## 标题" gives nothing: the first hash
  // meets another hash and the second a blank. A further hash ends a run and starts the next, as
  // "#a#b" shows. Repeats are dropped, keeping the order of first appearance.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"今天 #读书 和 #跑步，#读书", {"读书", "跑步"}},
      {"## 标题", {}},
      {"# 标题", {}},
      {"#工作、#家人。#旅行;#电影；#做饭,#猫", {"工作", "家人", "旅行", "电影", "做饭", "猫"}},
      {"#a#b", {"a", "b"}},
      {"结尾#", {}},
      {"#tag\u3000后面", {"tag"}},
      {"#😀表情 #C++", {"😀表情", "C++"}},
      {"", {}},
  };
  for (const auto& [text, tags] : cases) EXPECT_EQ(extractTags(text), tags) << text;
}

// Callers naming one new tag at once all get its one row.
TEST_F(RelationsTest, EnsureTagAtOnceMakesOneTag) {
  constexpr int kCallers = 16;
  // Both vectors get their full size before any thread starts. Each thread writes only its own
  // slot, so no lock is needed as long as nothing resizes them.
  std::vector<Json> made(kCallers);
  std::vector<std::string> failures(kCallers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCallers; ++i)
    threads.emplace_back([&, i] {
      // An exception leaving a thread function would end the whole program, so its text is kept
      // and checked after the join.
      try {
        made[i] = ensureTag("一起");
      } catch (const std::exception& e) {
        failures[i] = e.what();
      }
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kCallers; ++i) {
    EXPECT_EQ(failures[i], "");
    EXPECT_EQ(made[i]["id"], made[0]["id"]);
  }
  // The count has no filter on deletion, so a duplicate that was inserted and then soft-deleted
  // would fail here too.
  EXPECT_EQ(store::openDatabase()->select("SELECT count(*) AS n FROM tags WHERE name = '一起'")[0]["n"], 1);
}

TEST_F(RelationsTest, EnsureTagFindsOrCreatesByBareName) {
  const Json made = ensureTag("  #读书 ");
  EXPECT_EQ(made["name"], "读书");
  EXPECT_EQ(ensureTag("读书")["id"], made["id"]);
  // Just one leading hash is removed, so this names a different tag whose name itself begins with
  // a hash.
  EXPECT_EQ(ensureTag("##读书")["name"], "#读书");
  for (const char* blank : {"", "  ", "#", " # "})
    EXPECT_THROW(ensureTag(blank), std::invalid_argument) << blank;
  // The database holds names unique among live tags.
  EXPECT_THROW(store::openDatabase()->run(
                   "INSERT INTO tags (id, name, created_at, updated_at) VALUES ('x', '读书', 0, 0)"),
               store::SqlError);
}

TEST_F(RelationsTest, SetEntryTagsMakesTheSetExactlyTheNames) {
  const std::string id = idOf(make({{"kind", "moment"}}));
  // Four names come down to two tags: the blank is skipped, the hash is stripped and the second
  // "读书" is a repeat.
  setEntryTags(id, {"读书", " ", "#跑步", "读书"});
  EXPECT_EQ(names(listEntryTags(id)), (std::vector<std::string>{"读书", "跑步"}));

  setEntryTags(id, {"跑步", "电影"});
  auto now = names(listEntryTags(id));
  // Sorted because the order after replacing a set is not part of what is checked here.
  std::sort(now.begin(), now.end());
  EXPECT_EQ(now, (std::vector<std::string>{"电影", "跑步"}));

  // The same list again: every row is rewritten live with this call's time.
  advance(5000);
  const int64_t before = changeCounter();
  setEntryTags(id, {"跑步", "电影"});
  EXPECT_EQ(changeCounter() - before, 4);  // two soft deletes, two revivals
  const Json rows = store::openDatabase()->select(
      "SELECT updated_at, deleted_at FROM entry_tags WHERE entry_id = ? AND deleted_at IS NULL",
      Json::array({id}));
  ASSERT_EQ(rows.size(), 2u);
  // The clock moved before this call, so a row left untouched since the earlier one would show an
  // older time.
  for (const Json& r : rows) EXPECT_EQ(r["updated_at"], now_);

  setEntryTags(id, {});
  EXPECT_TRUE(listEntryTags(id).empty());
  // Tags outlive their last use.
  EXPECT_EQ(ensureTag("读书")["name"], "读书");
}

TEST(ExtractLinkTitles, BracketedRunsUpToEightyUnits) {
  const std::string eighty(80, 'a'), eightyOne(81, 'a');
  // The limit counts UTF-16 units, not bytes or characters. One such emoji takes two units, so
  // forty make exactly 80 and pass, although they are 160 bytes long; one more "a" makes 81 and
  // the link is refused.
  std::string fortyEmoji;
  for (int i = 0; i < 40; ++i) fortyEmoji += "😀";
  // Titles are trimmed before repeats are dropped. A line break or a single closing bracket spoils
  // a link, but the scan goes on and still finds a later one. An extra opening bracket becomes
  // part of the title.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"见 [[ 周报 ]] 和 [[周报]]", {"周报"}},
      {"[[甲]][[乙]] [[甲]]", {"甲", "乙"}},
      {"[[" + eighty + "]]", {eighty}},
      {"[[" + eightyOne + "]]", {}},
      {"[[" + fortyEmoji + "]]", {fortyEmoji}},
      {"[[" + fortyEmoji + "a]]", {}},
      {"[[跨\n行]]", {}},
      {"[[   ]] [[]]", {}},
      {"[[[嵌套]]", {"[嵌套"}},
      {"[[未闭合] 和 [[闭合]]", {"闭合"}},
      {"", {}},
  };
  for (const auto& [text, titles] : cases) EXPECT_EQ(extractLinkTitles(text), titles) << text;
}

TEST_F(RelationsTest, SyncLinksResolvesTitlesAndBacklinksFollow) {
  const Json diary = make({{"kind", "diary"}, {"title", "周报"}, {"day_key", "2024-03-01"}});
  advance(1);
  const Json note = make({{"kind", "note"}, {"title", "周报"}});
  const Json moment = make({{"kind", "moment"}, {"title", "散步"}});
  const Json writer = make({{"kind", "note"}, {"title", "总览"}});
  const std::string w = idOf(writer);

  syncLinks(w, "看 [[周报]]、[[散步]]、[[总览]] 和 [[不存在]]");
  auto linked = [&](const Json& target) { return names(listBacklinks(idOf(target)), "id"); };
  EXPECT_EQ(linked(note), (std::vector<std::string>{w}));  // a note wins over a diary of the same title
  EXPECT_TRUE(linked(diary).empty());
  EXPECT_EQ(linked(moment), (std::vector<std::string>{w}));
  EXPECT_TRUE(linked(writer).empty());  // never to itself
  // Following a written link lands where the link went.
  EXPECT_EQ(findLinkTarget(" 周报 ", w)["id"], note["id"]);
  EXPECT_EQ(findLinkTarget("散步", w)["title"], "散步");
  // The second argument excludes the writer itself, so its own title "总览" gives null just like an
  // unknown or blank one.
  for (const char* none : {"总览", "不存在", " "}) EXPECT_TRUE(findLinkTarget(none, w).is_null()) << none;
  const Json back = listBacklinks(idOf(moment))[0];
  // The alias is the linked title, while the other fields describe the writer. Comparing the whole
  // object means an added field fails here as well.
  EXPECT_EQ(
      back,
      Json({{"id", w}, {"alias", "散步"}, {"title", "总览"}, {"kind", "note"}, {"day_key", "2024-03-05"}}));

  // The link text is gone: so is the backlink. A title that now exists links on the next save.
  const Json later = make({{"kind", "moment"}, {"title", "不存在"}});
  // The new text replaces the old set of links: "周报" is dropped, "散步" stays, and "不存在" resolves
  // now that an entry bears that title.
  syncLinks(w, "只剩 [[散步]] 和 [[不存在]]");
  EXPECT_TRUE(linked(note).empty());
  EXPECT_EQ(linked(moment), (std::vector<std::string>{w}));
  EXPECT_EQ(linked(later), (std::vector<std::string>{w}));

  // A renamed target no longer answers to the written title.
  store::openDatabase()->run("UPDATE entries SET title = '漫步' WHERE id = ?", Json::array({idOf(later)}));
  syncLinks(w, "[[不存在]]");
  EXPECT_TRUE(linked(later).empty());
  syncLinks(w, "");
  EXPECT_TRUE(linked(moment).empty());
  // A soft-deleted writer no longer shows as a backlink.
  syncLinks(w, "[[散步]]");
  softDelete(w);
  EXPECT_TRUE(linked(moment).empty());
}

TEST_F(RelationsTest, LinkTargetsByTitleFragment) {
  for (int i = 0; i < 14; ++i) {
    // Gives each note its own time, so that newest first is a definite order.
    advance(1);
    make({{"kind", "note"}, {"title", "笔记 " + std::to_string(i)}});
  }
  make({{"kind", "moment"}, {"content", "没有标题"}});
  make({{"kind", "moment"}, {"title", ""}});
  const Json all = searchLinkTargets("");
  // Fourteen notes have a title; the default limit returns twelve of them.
  ASSERT_EQ(all.size(), 12u);
  EXPECT_EQ(all[0]["title"], "笔记 13");
  EXPECT_FALSE(all[0].contains("rrule"));
  // Rows carry a fixed choice of fields, so adding one to the result means changing this number.
  EXPECT_EQ(all[0].size(), 21u);
  EXPECT_EQ(searchLinkTargets("  笔记 1", 20).size(), 5u);  // 1, 10..13
  make({{"kind", "note"}, {"title", "完成率 100%"}});
  make({{"kind", "note"}, {"title", "完成率 1000"}});
  // Were the percent sign a wildcard, "完成率 1000" would match too, and the underscore below would
  // match any title that is not empty.
  EXPECT_EQ(titles(searchLinkTargets("0%")), (std::vector<std::string>{"完成率 100%"}));
  EXPECT_TRUE(searchLinkTargets("_").empty());
}

// Any part of a title finds it, with or without the substring index; content never does.
TEST_F(RelationsTest, LinkTargetsMatchInsideChineseTitles) {
  make({{"kind", "note"}, {"title", "我的读书计划"}});
  // Makes "书" the newer entry, which puts it first where both titles match.
  advance(1);
  make({{"kind", "moment"}, {"title", "书"}, {"content", "读书计划在别处"}});
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"读书", {"我的读书计划"}},
      {"书", {"书", "我的读书计划"}},
      {"书计划", {"我的读书计划"}},
      {"计划", {"我的读书计划"}},
      {"别处", {}},
  };
  auto db = store::openDatabase();
  for (bool index : {true, false}) {
    db->setHasSubstringIndex(index);
    for (const auto& [fragment, expected] : cases)
      EXPECT_EQ(titles(searchLinkTargets(fragment)), expected) << fragment << (index ? " (index)" : "");
  }
  // A failed EXPECT does not end the test, so the flag is put back even when a case above fails.
  db->setHasSubstringIndex(true);
}

}  // namespace
}  // namespace heye::records::test
