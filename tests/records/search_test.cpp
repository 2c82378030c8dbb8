#include "core/records/search.h"
#include "fixture.h"

namespace heye::records::test {
namespace {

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
  // Both branches: with the full-text index, and with the substring search alone.
  void forBothBranches(const std::function<void(const char*)>& check) {
    for (bool fts : {true, false}) {
      store::openDatabase()->setHasFts(fts);
      check(fts ? "full-text" : "substring");
    }
    store::openDatabase()->setHasFts(true);
  }
};

TEST_F(SearchTest, BlankTextFindsNothing) {
  make({{"kind", "moment"}, {"content", "有内容"}});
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
  // "读书" starts one run and sits inside another: the full-text branch finds the first only, so it answers
  // alone; "书很" is inside a run and only the substring branch finds it.
  EXPECT_EQ(titles(searchEntries("读书")), (std::vector<std::string>{"读书笔记"}));
  EXPECT_EQ(searchEntries("书很").size(), 1u);
  store::openDatabase()->setHasFts(false);
  EXPECT_EQ(searchEntries("读书").size(), 2u);
}

TEST_F(SearchTest, FiltersHoldInBothBranches) {
  make({{"kind", "note"}, {"title", "周报"}, {"content", "weekly"}, {"occurred_at", at(1, 9)}});
  make({{"kind", "moment"}, {"content", "weekly 周报写完了"}, {"occurred_at", at(2, 9)}});
  make({{"kind", "diary"}, {"content", "weekly 周报"}, {"occurred_at", at(3, 0)}});
  const Json gone = make({{"kind", "note"}, {"content", "weekly 周报"}, {"occurred_at", at(4, 9)}});
  softDelete(idOf(gone));
  forBothBranches([&](const char* branch) {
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
  EXPECT_EQ(titles(searchEntries("旅行")), (std::vector<std::string>{"又一次旅行", "旅行计划", "", "杂记"}));
}

TEST_F(SearchTest, PercentAndUnderscoreMatchThemselves) {
  make({{"kind", "moment"}, {"content", "完成了 100% 的目标"}});
  make({{"kind", "moment"}, {"content", "完成了 100 个俯卧撑"}});
  make({{"kind", "note"}, {"title", "snake_case 命名"}});
  make({{"kind", "note"}, {"title", "snakeXcase 命名"}});
  make({{"kind", "note"}, {"title", "路径 C:\\temp"}});
  store::openDatabase()->setHasFts(false);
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
    for (const Json& r : rows) found = found || r["content"] == "含有 " + text + " 的一条";
    EXPECT_TRUE(found) << text;
  }
  EXPECT_EQ(countEntries(), static_cast<int64_t>(texts.size()));
}

TEST(FtsMatch, QuotesBecomeBlanksAndThePhraseIsAPrefix) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"读书", "\"读书\"*"}, {" a \"b\" c ", "\"a  b  c\"*"}, {"it's", "\"it s\"*"},
      {"\"'\"", ""},         {"NEAR(a b)", "\"NEAR(a b)\"*"},
  };
  for (const auto& [text, expr] : cases) EXPECT_EQ(ftsMatchExpression(text), expr) << text;
}

TEST_F(SearchTest, FullTextIndexFollowsEdits) {
  const Json row = make({{"kind", "note"}, {"title", "alpha"}});
  updateEntry(idOf(row), {{"title", "omega"}});
  EXPECT_TRUE(searchEntries("alpha").empty());
  EXPECT_EQ(searchEntries("omega").size(), 1u);
}

}  // namespace
}  // namespace heye::records::test
