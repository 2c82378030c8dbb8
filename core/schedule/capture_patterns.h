// The capture parser's patterns, exposed so that a differential check can hold the fast forms the parser
// runs against the plain forms they were derived from. Nothing outside the parser and its checks needs this.
//
// Every pattern is written with \s (JavaScript's white space: text::isSpace) and \d (ASCII 0-9 only);
// expandClasses() turns both into explicit classes, because PCRE2's own \s and \d mean something else in
// UTF mode. The fast form differs from the plain one only by possessive runs (\s*+, \d++) placed where the
// text after the run can never begin with a character of the run's class, so backtracking into the run could
// never produce a match: both forms accept the same texts with the same groups, but the fast form stays
// linear on long runs of digits or blanks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace heye::schedule::detail {

struct PatternSource {
  const char* name;
  const char* plain;  // readable form
  const char* fast;   // what the parser runs
  bool caseless;      // plain form only: the fast form spells its letter cases out
};

std::span<const PatternSource> capturePatterns();

std::string expandClasses(std::string_view pattern);

}  // namespace heye::schedule::detail
