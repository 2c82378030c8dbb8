// The words of a Chinese text, as reviews and insights count them.
//
// Words come from ICU's dictionary word break iterator (Chinese rules), so "我今天买了一本书" gives
// 我 · 今天 · 买 · 了 · 一本 · 书 and never the pairs "我今" or "了一". A keyword is a segment of at least
// two characters that holds a CJK ideograph and is not a stop word: pronouns, function words, time words and
// the phrases that every diary repeats ("今天", "早上", "觉得"…). Latin words and numbers never count.
// Safe to call from several threads at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace heye::text {

// The keywords of `utf8` in order of appearance, repeats included.
std::vector<std::string> keywords(std::string_view utf8);

// True for a word of the stop-word list.
bool isStopWord(std::string_view word);

}  // namespace heye::text
