#include "core/records/search.h"

#include <algorithm>

#include "core/records/tags.h"
#include "fixture.h"

namespace heye::records::test {
namespace {

// An empty kinds list means no filter by kind, and an unset from or to leaves that end of the
// range open. So opts({}, {}, {}, 1) sets nothing but a limit.
SearchOptions opts(std::vector<std::string> kinds, std::optional<int64_t> from = {},
                   std::optional<int64_t> to = {}, int64_t limit = 60) {
  SearchOptions o;
  o.kinds = std::move(kinds);
  o.from = from;
  o.to = to;
  o.limit = limit;
  return o;
}

class SearchTest : public RecordsTest {
 protected:
  // Every route a search can take: with or without the full-text index, with or without the substring
  // index (without it, matches are looked for through the newest entries, as for a very common text).
  void forEveryRoute(const std::function<void(const std::string&)>& check) {
    // searchEntries is given no database, so the flags are set on the handle that openDatabase
    // returns; they steer the searches made inside check.
    auto db = store::openDatabase();
    for (bool fts : {true, false}) {
      for (bool substrings : {true, false}) {
        db->setHasFts(fts);
        db->setHasSubstringIndex(substrings);
        // The label goes into failure messages, and ChineseIsFoundInsideRunsAndRankedByGroup
        // compares it literally to decide whether to check the order. Rewording it here alone
        // would silently drop that check.
        check(std::string(fts ? "full-text" : "no full-text") + (substrings ? " + substring index" : ""));
      }
    }
    // Both flags go back on for whatever the test does next. An ASSERT that fails inside check
    // leaves just the lambda, so this still runs.
    db->setHasFts(true);
    db->setHasSubstringIndex(true);
  }
};

TEST_F(SearchTest, BlankTextFindsNothing) {
  make({{"kind", "moment"}, {"content", "有内容"}});
  // U+3000 is the full-width space, which has to count as blank too. The entry above makes sure
  // that an empty result comes from the text and not from an empty database.
  for (const char* text : {"", "   ", "\t\n", "\u3000"}) EXPECT_TRUE(searchEntries(text).empty()) << text;
}

TEST_F(SearchTest, FullTextFindsWordPrefixesAndSubstringFindsTheRest) {
  make({{"kind", "note"},
        {"title", "读书笔记"},
        {"content", "reading notes, 第三章"},
        {"occurred_at", at(1, 9)}});
  make({{"kind", "moment"}, {"content", "今天读书很开心"}, {"occurred_at", at(2, 9)}});
  // "read" is a prefix of a token: the full-text branch answers.
  EXPECT_EQ(searchEntries("read").size(), 1u);
  EXPECT_EQ(searchEntries("READ").size(), 1u);
  // "读书" starts one run and sits inside another: the full-text hit comes first, the inner one after it,
  // although it is newer.
  EXPECT_EQ(ids(searchEntries("读书")).size(), 2u);
  EXPECT_EQ(titles(searchEntries("读书"))[0], "读书笔记");
  // 书很 begins no run, so no token has it as a prefix and the hit must come from the substring
  // search.
  EXPECT_EQ(searchEntries("书很").size(), 1u);
  store::openDatabase()->setHasFts(false);
  EXPECT_EQ(searchEntries("读书").size(), 2u);
}

// A run of Chinese is one word to the full-text index; every substring of it must be found all the same,
// full-text hits first, then title matches, then the rest, each newest first.
TEST_F(SearchTest, ChineseIsFoundInsideRunsAndRankedByGroup) {
  const std::string wordStart =
      idOf(make({{"kind", "moment"}, {"content", "今天有点累"}, {"occurred_at", at(1, 9)}}));
  const std::string inner =
      idOf(make({{"kind", "moment"}, {"content", "我今天跑步"}, {"occurred_at", at(4, 9)}}));
  const std::string titled =
      idOf(make({{"kind", "note"}, {"title", "记下今天"}, {"content", "无"}, {"occurred_at", at(2, 9)}}));
  const std::string atEnd =
      idOf(make({{"kind", "moment"}, {"content", "昨天和今天"}, {"occurred_at", at(3, 9)}}));
  const std::string shortTitle = idOf(make({{"kind", "note"}, {"title", "猫"}, {"occurred_at", at(1, 8)}}));
  const std::string latin =
      idOf(make({{"kind", "note"}, {"title", "Hello World"}, {"occurred_at", at(1, 7)}}));
  const std::string accented =
      idOf(make({{"kind", "moment"}, {"content", "Café au lait"}, {"occurred_at", at(1, 6)}}));

  struct Case {
    std::string text;
    std::vector<std::string> all;     // every route: the same entries
    std::vector<std::string> ranked;  // with the full-text index: in this order
  };
  const std::vector<Case> cases = {
      {"今天", {wordStart, inner, titled, atEnd}, {wordStart, titled, inner, atEnd}},
      {"天", {wordStart, inner, titled, atEnd}, {titled, inner, atEnd, wordStart}},
      {"今天跑", {inner}, {inner}},
      {"我今天跑", {inner}, {inner}},
      {"步", {inner}, {inner}},
      {"和今天", {atEnd}, {atEnd}},
      {"猫", {shortTitle}, {shortTitle}},
      {"wor", {latin}, {latin}},
      {"WO", {latin}, {latin}},
      {"o W", {latin}, {latin}},
      {"今天跳", {}, {}},
      // A letter outside the plainly folded scripts, then more text.
      {"fé a", {accented}, {accented}},
  };
  forEveryRoute([&](const std::string& route) {
    for (const Case& c : cases) {
      std::vector<std::string> found = ids(searchEntries(c.text));
      if (route == "full-text + substring index") {
        EXPECT_EQ(found, c.ranked) << route << " " << c.text;
      }
      std::sort(found.begin(), found.end());
      std::vector<std::string> all = c.all;
      std::sort(all.begin(), all.end());
      EXPECT_EQ(found, all) << route << " " << c.text;
    }
  });
}

// A text found in many entries is looked for through the newest first; the ranking holds all the same.
TEST_F(SearchTest, CommonTextsStillRankAndStopAtTheLimit) {
  // Adding i to the time keeps the entries of a group from tying, and number 49 is the newest. The
  // swimming entries are a day later, so a search for 跑步 has to get past 50 newer entries that
  // don't match.
  for (int i = 0; i < 50; ++i) {
    make({{"kind", "moment"},
          {"content", "跑步 第" + std::to_string(i) + "次"},
          {"occurred_at", at(5, 10) + i}});
    make({{"kind", "moment"}, {"content", "今天也去游泳了"}, {"occurred_at", at(6, 10) + i}});
  }
  // The oldest entry of the set, with the text in its title. It must still lead 50 newer content
  // matches, so a pass that stopped as soon as it had 2 hits would miss it.
  const std::string hall = idOf(make({{"kind", "note"}, {"title", "游泳馆"}, {"occurred_at", at(1, 9)}}));
  forEveryRoute([&](const std::string& route) {
    const Json run = searchEntries("跑步", opts({}, {}, {}, 1));
    ASSERT_EQ(run.size(), 1u) << route;
    EXPECT_EQ(run[0]["content"], "跑步 第49次") << route;
    const Json swim = searchEntries("游泳", opts({}, {}, {}, 2));
    ASSERT_EQ(swim.size(), 2u) << route;
    EXPECT_EQ(idOf(swim[0]), hall) << route;
    EXPECT_EQ(swim[1]["occurred_at"], at(6, 10) + 49) << route;
    // The 50 newer moments contain 泳 as well; the kind filter has to reach past them to the one
    // note.
    EXPECT_EQ(searchEntries("泳", opts({"note"})).size(), 1u) << route;
  });
}

TEST_F(SearchTest, SubstringIndexFollowsEditsAndLoadedImages) {
  const Json row = make({{"kind", "note"}, {"title", "旧标题"}, {"content", "原来的正文"}});
  updateEntry(idOf(row), {{"title", "新标题"}, {"content", "改过的内容"}});
  // 旧标 is the start of the old title's run and 来的正 the middle of the old content's, so leftovers
  // of either sort would show.
  EXPECT_TRUE(searchEntries("旧标").empty());
  EXPECT_TRUE(searchEntries("来的正").empty());
  EXPECT_EQ(searchEntries("过的内").size(), 1u);
  EXPECT_EQ(searchEntries("题").size(), 1u);

  auto db = store::openDatabase();
  // The image is taken before the next entry is written. Loading it brings back the earlier state,
  // so 之后才 must vanish while the edited note can still be found by pieces of its text.
  const std::string image = db->exportBinary();
  make({{"kind", "moment"}, {"content", "导出之后才写的"}});
  db->loadBinary(image);
  EXPECT_TRUE(searchEntries("之后才").empty());
  EXPECT_EQ(searchEntries("过的内").size(), 1u);
  EXPECT_EQ(searchEntries("标").size(), 1u);
}

TEST_F(SearchTest, FiltersHoldOnEveryRoute) {
  // Both search texts occur in each of the four entries, here split between content and title, so
  // the counts below hold for either text.
  make({{"kind", "note"}, {"title", "周报"}, {"content", "weekly"}, {"occurred_at", at(1, 9)}});
  make({{"kind", "moment"}, {"content", "weekly 周报写完了"}, {"occurred_at", at(2, 9)}});
  make({{"kind", "diary"}, {"content", "weekly 周报"}, {"occurred_at", at(3, 0)}});
  // The newest match, but deleted: if it leaked through, the unfiltered count would be 4 and the
  // count of notes 2.
  const Json gone = make({{"kind", "note"}, {"content", "weekly 周报"}, {"occurred_at", at(4, 9)}});
  softDelete(idOf(gone));
  forEveryRoute([&](const std::string& branch) {
    for (const char* text : {"weekly", "周报"}) {
      EXPECT_EQ(searchEntries(text).size(), 3u) << branch << " " << text;
      const Json notes = searchEntries(text, opts({"note"}));
      ASSERT_EQ(notes.size(), 1u) << branch;
      EXPECT_EQ(notes[0]["kind"], "note");
      EXPECT_EQ(searchEntries(text, opts({"note", "diary"})).size(), 2u) << branch;
      // Both ends of the range are inclusive.
      EXPECT_EQ(searchEntries(text, opts({}, at(2, 9), at(3, 0))).size(), 2u) << branch;
      EXPECT_EQ(searchEntries(text, opts({}, {}, {}, 1)).size(), 1u) << branch;
    }
  });
}

TEST_F(SearchTest, SubstringBranchRanksTitleMatchesFirst) {
  store::openDatabase()->setHasFts(false);
  make({{"kind", "moment"}, {"content", "最新的一条提到旅行"}, {"occurred_at", at(4, 9)}});
  make({{"kind", "note"}, {"title", "旅行计划"}, {"content", "去云南"}, {"occurred_at", at(1, 9)}});
  make({{"kind", "note"}, {"title", "杂记"}, {"content", "旅行的意义"}, {"occurred_at", at(3, 9)}});
  make({{"kind", "note"}, {"title", "又一次旅行"}, {"occurred_at", at(2, 9)}});
  // Title matches come first by day, 2 then 1, followed by the content matches, 4 then 3. The
  // moment has no title and shows as an empty string.
  EXPECT_EQ(titles(searchEntries("旅行")), (std::vector<std::string>{"又一次旅行", "旅行计划", "", "杂记"}));
}

TEST_F(SearchTest, PercentAndUnderscoreMatchThemselves) {
  make({{"kind", "moment"}, {"content", "完成了 100% 的目标"}});
  make({{"kind", "moment"}, {"content", "完成了 100 个俯卧撑"}});
  make({{"kind", "note"}, {"title", "snake_case 命名"}});
  make({{"kind", "note"}, {"title", "snakeXcase 命名"}});
  make({{"kind", "note"}, {"title", "路径 C:\\temp"}});
  store::openDatabase()->setHasFts(false);
  // Taken as wildcards, % and %% would match all five entries and e_c would also match snakeXcase.
  // The sixth text is a backslash followed by t, as in the path above, not a tab.
  const std::vector<std::pair<std::string, size_t>> cases = {
      {"0%", 1}, {"100%", 1}, {"%", 1}, {"e_c", 1}, {"_", 1}, {"\\t", 1}, {"100", 2}, {"%%", 0},
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(searchEntries(text).size(), count) << text;
}

TEST_F(SearchTest, QuerySyntaxInTheTextNeverFails) {
  const std::vector<std::string> texts = {
      "\"",     "'",
      "\"\"\"", "*",
      "a*b",    "NEAR(a b)",
      "(",      ")",
      "AND",    "a OR b",
      "NOT",    "-x",
      "^start", "title:读书",
      "{a b}",  "a + b",
      "😀",      "🎉🎉 庆祝",
      "\\",     "[[链接]]",
      "%_",     "'; DROP TABLE entries; --",
  };
  for (const std::string& text : texts) make({{"kind", "moment"}, {"content", "含有 " + text + " 的一条"}});
  for (const std::string& text : texts) {
    Json rows;
    ASSERT_NO_THROW(rows = searchEntries(text)) << text;
    // Whatever the branch, the entry holding the text literally is among the results.
    bool found = false;
    // Short texts also occur in other entries, such as the single quote in the DROP TABLE text, so
    // the rows are searched for the right entry instead of being counted.
    for (const Json& r : rows) found = found || r["content"] == "含有 " + text + " 的一条";
    EXPECT_TRUE(found) << text;
  }
  // One row per text is still there after the searches, so the SQL fragment was handled as plain
  // text.
  EXPECT_EQ(countEntries(), static_cast<int64_t>(texts.size()));
}

// What people type: "#name" is the tag (linked or written), blank-separated words must all occur, and a
// piece of a Chinese run of any length is found; private entries are the user's own and found, deleted
// ones never.
TEST_F(SearchTest, TagsAndAllWordsAreFoundOnEveryRoute) {
  const std::string written =
      idOf(make({{"kind", "moment"}, {"content", "今天读书很开心 #读书"}, {"occurred_at", at(1, 9)}}));
  setEntryTags(written, {"读书"});
  const std::string linkedOnly =
      idOf(make({{"kind", "diary"}, {"content", "晚上看了两章"}, {"occurred_at", at(2, 0)}}));
  setEntryTags(linkedOnly, {"读书"});
  const std::string untagged = idOf(make(
      {{"kind", "note"}, {"title", "读书笔记"}, {"content", "第三章 很开心"}, {"occurred_at", at(2, 9)}}));
  const std::string otherTag =
      idOf(make({{"kind", "moment"}, {"content", "报名 #读书会"}, {"occurred_at", at(3, 9)}}));
  setEntryTags(otherTag, {"读书会"});
  const std::string secret = idOf(make(
      {{"kind", "moment"}, {"content", "私下读书 #读书"}, {"is_private", 1}, {"occurred_at", at(4, 9)}}));
  const std::string gone =
      idOf(make({{"kind", "moment"}, {"content", "删掉的 #读书"}, {"occurred_at", at(4, 10)}}));
  setEntryTags(gone, {"读书"});
  softDelete(gone);
  const std::string symbols =
      idOf(make({{"kind", "moment"}, {"content", "进度 100% a_b"}, {"occurred_at", at(1, 7)}}));
  make({{"kind", "moment"}, {"content", "进度 100 axb"}, {"occurred_at", at(1, 6)}});

  struct Case {
    std::string text;
    std::vector<std::string> found;  // newest first where the order is by time alone
  };
  const std::vector<Case> cases = {
      // The literal text "#读书" sits inside "#读书会"; the tag link alone finds the diary.
      {"#读书", {secret, otherTag, linkedOnly, written}},
      {"#读书会", {otherTag}},
      {"#没有的标签", {}},
      {"今天 开心", {written}},
      {"开心　今天", {written}},  // an ideographic blank separates too
      {"很开心 第三章", {untagged}},
      {"#读书 开心", {written}},
      {"开心 看书", {}},
      {"书", {secret, otherTag, untagged, written}},
      {"书很", {written}},
      {"天读书", {written}},
      {"读书很开", {written}},
      {"下读书", {secret}},
      {"100%", {symbols}},
      {"a_b", {symbols}},
      {"% _", {symbols}},
  };
  forEveryRoute([&](const std::string& route) {
    for (const Case& c : cases) {
      std::vector<std::string> found = ids(searchEntries(c.text));
      std::vector<std::string> want = c.found;
      std::sort(found.begin(), found.end());
      std::sort(want.begin(), want.end());
      EXPECT_EQ(found, want) << route << " " << c.text;
      const Json page = searchEntriesPage(c.text);
      EXPECT_EQ(page["total"], c.found.size()) << route << " " << c.text;
      found = ids(page["entries"]);
      std::sort(found.begin(), found.end());
      EXPECT_EQ(found, want) << route << " " << c.text;
    }
    // Searches of several terms or a tag are ordered by time alone.
    EXPECT_EQ(ids(searchEntries("#读书")), (std::vector<std::string>{secret, otherTag, linkedOnly, written}))
        << route;
  });
}

TEST(SearchTerms, BlanksSplitAndOneHashNameIsATag) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, bool>> terms;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {" \u3000 ", {}},
      {"#读书", {{"读书", true}}},
      {" 今天  #跑步\t开心 ", {{"今天", false}, {"跑步", true}, {"开心", false}}},
      {"#", {{"#", false}}},
      {"#a#b", {{"#a#b", false}}},
      {"a#b", {{"a#b", false}}},
      {"#读书，", {{"#读书，", false}}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, bool>> got;
    for (const SearchTerm& t : parseSearchTerms(c.text)) got.emplace_back(t.text, t.tag);
    EXPECT_EQ(got, c.terms) << c.text;
  }
}

// A page of many: the count is of every match, pages follow on without gaps or repeats, and the marks are
// the terms as they are written in the text.
TEST_F(SearchTest, PagesCountEveryMatchAndFollowOn) {
  for (int i = 0; i < 25; ++i)
    make({{"kind", "moment"},
          {"content", "跑步 第" + std::to_string(i) + "次 #运动"},
          {"occurred_at", at(2, 9) + i}});
  make({{"kind", "note"}, {"title", "跑步计划"}, {"occurred_at", at(1, 9)}});
  make({{"kind", "moment"}, {"content", "游泳"}, {"occurred_at", at(1, 8)}});
  forEveryRoute([&](const std::string& route) {
    for (const char* text : {"跑步", "#运动 跑步"}) {
      const size_t all = std::string(text) == "跑步" ? 26 : 25;
      std::vector<std::string> seen;
      for (int64_t offset = 0;; offset += 10) {
        SearchOptions o;
        o.limit = 10;
        o.offset = offset;
        const Json page = searchEntriesPage(text, o);
        EXPECT_EQ(page["total"], all) << route << " " << text;
        if (page["entries"].empty()) break;
        for (const std::string& id : ids(page["entries"])) seen.push_back(id);
      }
      EXPECT_EQ(seen.size(), all) << route << " " << text;
      std::sort(seen.begin(), seen.end());
      EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << route << " " << text;
    }
  });
  EXPECT_EQ(searchEntriesPage("#运动 跑步")["terms"], Json::array({"#运动", "跑步"}));
  EXPECT_EQ(searchEntriesPage(" ")["total"], 0);
  SearchOptions notes;
  notes.kinds = {"note"};
  EXPECT_EQ(searchEntriesPage("跑步", notes)["total"], 1);
}

TEST(FtsMatch, QuotesBecomeBlanksAndThePhraseIsAPrefix) {
  // Each quote turns into one blank, the ends are trimmed, and the rest is wrapped in double
  // quotes with a * behind it. Blanks inside stay, which is why a, b and c end up two apart.
  // Within the quotes NEAR is no operator, and a text of nothing but quotes gives no expression.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"读书", "\"读书\"*"}, {" a \"b\" c ", "\"a  b  c\"*"}, {"it's", "\"it s\"*"},
      {"\"'\"", ""},         {"NEAR(a b)", "\"NEAR(a b)\"*"},
  };
  for (const auto& [text, expr] : cases) EXPECT_EQ(ftsMatchExpression(text), expr) << text;
}

TEST_F(SearchTest, FullTextIndexFollowsEdits) {
  const Json row = make({{"kind", "note"}, {"title", "alpha"}});
  // The title is replaced whole, so an index row left behind by the edit would still answer alpha.
  updateEntry(idOf(row), {{"title", "omega"}});
  EXPECT_TRUE(searchEntries("alpha").empty());
  EXPECT_EQ(searchEntries("omega").size(), 1u);
}

}  // namespace
}  // namespace heye::records::test
