// Keywords come from word segmentation: real words, stop words and single characters left out.
#include "core/text/words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace heye::text {
namespace {

TEST(Keywords, WordsOfChineseTextWithoutStopWords) {
  struct Row {
    const char* text;
    std::vector<std::string> words;
  } const rows[] = {
      {"", {}},
      {"跑", {}},
      {"我今天买了一本书", {}},  // never "我今", "了一", "买了" nor "一本书"
      {"查了一下午才发现。给妈妈打了一通电话。吃了一碗面，很多", {"发现", "妈妈", "电话"}},
      {"早上去跑步，晚上读书", {"跑步", "读书"}},
      {"陪爸爸去医院复查", {"爸爸", "医院", "复查"}},
      {"hello world 2024 跑步", {"跑步"}},  // Latin words and numbers never count
      {"然后我们觉得已经可以了", {}},
  };
  for (const Row& r : rows) EXPECT_EQ(keywords(r.text), r.words) << r.text;
  EXPECT_TRUE(isStopWord("早上"));
  EXPECT_FALSE(isStopWord("跑步"));
}

// A diary of 200 000 characters is one pass, and the text of the last call is not kept.
TEST(Keywords, AVeryLongDiary) {
  std::string body;
  for (int i = 0; i < 66667; ++i) body += "跑步。";  // 200 001 characters
  EXPECT_EQ(keywords(body).size(), 66667u);
  EXPECT_EQ(keywords("读书"), std::vector<std::string>{"读书"});
}

}  // namespace
}  // namespace heye::text
