// Feeds arbitrary bytes to the capture parser.
//
// Checks: it never crashes or throws, always answers a start inside the representable range, an end not
// before the start, a non-empty title, fragments that are non-empty, a confidence within 0.45 … 1, and an
// answer that serialises as JSON (which fails on invalid UTF-8). On short inputs it also holds every fast
// pattern against the plain form it was derived from: both must find the same match with the same groups.
//
// The first four bytes, when present, move the reference time within a century of 2025, in a zone with
// daylight saving, so the calendar arithmetic is exercised too.
//
// fuzz/capture_parser.dict holds the phrases' vocabulary (day words, periods, units, separators) and
// fuzz/corpus/capture_parser a few whole phrases to start from.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/schedule/capture_parser.h"
#include "core/schedule/capture_patterns.h"
#include "core/text/text.h"

namespace {

using heye::schedule::detail::PatternSource;

struct PatternPair {
  pcre2_code* plain;
  pcre2_code* fast;
};

pcre2_code* compile(const std::string& source, uint32_t options) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.c_str()), source.size(),
                                   PCRE2_UTF | options, &error, &offset, nullptr);
  if (!code) {
    std::fprintf(stderr, "pattern does not compile: %s\n", source.c_str());
    std::abort();
  }
  return code;
}

// Kept for the whole process and never destroyed, so the leak check at exit sees the patterns as reachable.
const std::vector<PatternPair>& pairs() {
  static const auto* all = [] {
    auto* out = new std::vector<PatternPair>;
    for (const PatternSource& p : heye::schedule::detail::capturePatterns()) {
      out->push_back(
          {compile(heye::schedule::detail::expandClasses(p.plain), p.caseless ? PCRE2_CASELESS : 0),
           compile(heye::schedule::detail::expandClasses(p.fast), 0)});
    }
    return out;
  }();
  return *all;
}

void fail(const char* what) {
  std::fprintf(stderr, "capture parser check failed: %s\n", what);
  std::abort();
}

void compareForms(const std::string& subject) {
  pcre2_match_data* a = pcre2_match_data_create(8, nullptr);
  pcre2_match_data* b = pcre2_match_data_create(8, nullptr);
  const auto s = reinterpret_cast<PCRE2_SPTR>(subject.data());
  for (const PatternPair& p : pairs()) {
    const int ra = pcre2_match(p.plain, s, subject.size(), 0, 0, a, nullptr);
    const int rb = pcre2_match(p.fast, s, subject.size(), 0, 0, b, nullptr);
    if (ra < PCRE2_ERROR_NOMATCH) continue;  // the plain form hit a resource limit: nothing to compare
    if ((ra > 0) != (rb > 0)) fail("fast and plain pattern disagree on whether there is a match");
    if (ra <= 0) continue;
    const PCRE2_SIZE* va = pcre2_get_ovector_pointer(a);
    const PCRE2_SIZE* vb = pcre2_get_ovector_pointer(b);
    const int pairsToCheck = static_cast<int>(pcre2_get_ovector_count(a));
    for (int i = 0; i < 2 * pairsToCheck; ++i) {
      // Groups beyond the reported count are unset in both.
      if (i < 2 * ra || i < 2 * rb) {
        if (va[i] != vb[i]) fail("fast and plain pattern disagree on the match");
      }
    }
  }
  pcre2_match_data_free(a);
  pcre2_match_data_free(b);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "America/New_York", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int64_t now = 1'765'959'600'000;  // 17 December 2025
  if (size >= 4) {
    uint32_t shift;
    std::memcpy(&shift, data, 4);
    now += (static_cast<int64_t>(shift % (100u * 365 * 24 * 60)) - 50 * 365 * 24 * 60) * 60'000;
  }
  const std::string phrase(reinterpret_cast<const char*>(data), size);

  const auto p = heye::schedule::parseSchedulePhrase(phrase, now);
  if (p.start < -heye::schedule::kMaxInstantMs || p.start > heye::schedule::kMaxInstantMs)
    fail("start out of range");
  if (p.end && *p.end < p.start) fail("end before start");
  if (p.title.empty()) fail("empty title");
  if (p.confidence < 0.45 || p.confidence > 1.0) fail("confidence out of range");
  for (const std::string& m : p.matched)
    if (m.empty()) fail("empty fragment");
  (void)heye::schedule::toJson(p).dump();

  if (size <= 64) {
    std::string subject = " ";
    for (size_t pos = 0; pos < phrase.size();)
      heye::text::appendUtf8(subject, heye::text::decodeUtf8(phrase, pos));
    compareForms(subject + " ");
  }
  return 0;
}
