#include "core/text/words.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <unordered_set>

#include "core/text/text.h"

namespace heye::text {
namespace {

// Words that say nothing about a period: every diary writes them.
const std::unordered_set<std::string_view>& stopWords() {
  static const std::unordered_set<std::string_view> words = {
      // pronouns and function words
      "我们",
      "你们",
      "他们",
      "她们",
      "它们",
      "自己",
      "大家",
      "别人",
      "人家",
      "咱们",
      "这个",
      "那个",
      "这些",
      "那些",
      "这样",
      "那样",
      "这么",
      "那么",
      "怎么",
      "什么",
      "为什么",
      "哪里",
      "哪儿",
      "这里",
      "那里",
      "这儿",
      "那儿",
      "一个",
      "一些",
      "一点",
      "一下",
      "一直",
      "一起",
      "一样",
      "一次",
      "一天",
      "有点",
      "有些",
      "没有",
      "不是",
      "就是",
      "还是",
      "但是",
      "可是",
      "不过",
      "因为",
      "所以",
      "如果",
      "虽然",
      "然后",
      "而且",
      "或者",
      "于是",
      "只是",
      "还有",
      "可以",
      "可能",
      "应该",
      "需要",
      "已经",
      "觉得",
      "感觉",
      "知道",
      "以为",
      "时候",
      "东西",
      "事情",
      "之后",
      "之前",
      "以后",
      "以前",
      "其实",
      "真的",
      "非常",
      "特别",
      "比较",
      "有点儿",
      "还是",
      "开始",
      "出来",
      "起来",
      "下来",
      "回来",
      "过去",
      "一会",
      "一会儿",
      "有的",
      "的话",
      "这种",
      "那种",
      "为了",
      "不会",
      "不能",
      "不要",
      "没什么",
      "好像",
      "一定",
      "终于",
      "总是",
      "还要",
      "就要",
      "要是",
      "然而",
      "最后",
      // time words
      "今天",
      "昨天",
      "明天",
      "前天",
      "后天",
      "今年",
      "去年",
      "明年",
      "早上",
      "上午",
      "中午",
      "下午",
      "晚上",
      "傍晚",
      "凌晨",
      "夜里",
      "今晚",
      "昨晚",
      "明早",
      "早晨",
      "现在",
      "刚才",
      "最近",
      "这周",
      "上周",
      "下周",
      "周末",
      "每天",
      "当时",
      "后来",
      "一早",
      "小时",
      "分钟",
      "时间",
  };
  return words;
}

// The dictionary also holds frequent phrases of a particle or a number and a word ("了一", "吃了", "一碗",
// "很多", "第一次"): a word that begins or ends with such a character names nothing of its own.
bool isParticlePhrase(std::string_view utf8) {
  static const std::u32string kFirst =
      U"了的着得地很太更挺最都也就还又再才把被给让和跟与在是第一二两三四五六七八九十几半每各这那哪";
  static const std::u32string kLast = U"了的着地得们";
  size_t pos = 0;
  const char32_t first = decodeUtf8(utf8, pos);
  char32_t last = first;
  while (pos < utf8.size()) last = decodeUtf8(utf8, pos);
  return kFirst.find(first) != std::u32string::npos || kLast.find(last) != std::u32string::npos;
}

bool hasIdeograph(std::string_view utf8) {
  size_t pos = 0;
  while (pos < utf8.size()) {
    const char32_t c = decodeUtf8(utf8, pos);
    if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2FA1F))
      return true;
  }
  return false;
}

// One iterator per thread: creating one loads the dictionary rules, and an iterator is not shareable.
icu::BreakIterator* iterator() {
  thread_local std::unique_ptr<icu::BreakIterator> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> made(
        icu::BreakIterator::createWordInstance(icu::Locale::getChinese(), status));
    return U_FAILURE(status) ? nullptr : std::move(made);
  }();
  return it.get();
}

}  // namespace

bool isStopWord(std::string_view word) {
  return stopWords().count(word) > 0;
}

std::vector<std::string> keywords(std::string_view utf8) {
  std::vector<std::string> out;
  icu::BreakIterator* it = iterator();
  if (!it || utf8.empty()) return out;
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), utf8.size()));
  it->setText(text);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    // Ideographic words only: Latin words, numbers, blanks and punctuation carry other statuses.
    if (it->getRuleStatus() < UBRK_WORD_IDEO || it->getRuleStatus() >= UBRK_WORD_IDEO_LIMIT) continue;
    if (text.countChar32(start, end - start) < 2) continue;
    std::string word;
    text.tempSubStringBetween(start, end).toUTF8String(word);
    if (!hasIdeograph(word) || isStopWord(word) || isParticlePhrase(word)) continue;
    out.push_back(std::move(word));
  }
  // The iterator keeps an alias of the text; point it at something that outlives this call.
  it->setText(icu::UnicodeString());
  return out;
}

}  // namespace heye::text
