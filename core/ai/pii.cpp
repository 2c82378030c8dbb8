#include "core/ai/pii.h"

#include <functional>

#include "core/text/text.h"

namespace heye::ai {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Replaces every maximal run of digits for which `match` gives a length to replace (0: keep the run). The
// length may reach past the run (the "X" of an identity-card number).
std::string replaceNumbers(std::string_view in, const char* token,
                           const std::function<size_t(std::string_view run, std::string_view after)>& match) {
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    if (!isDigit(in[i])) {
      out += in[i++];
      continue;
    }
    size_t end = i;
    while (end < in.size() && isDigit(in[end])) ++end;
    const size_t take = match(in.substr(i, end - i), in.substr(end));
    if (take) {
      out += token;
      i += take;
    } else {
      out.append(in.substr(i, end - i));
      i = end;
    }
  }
  return out;
}

size_t identityCard(std::string_view run, std::string_view after) {
  if (run.size() == 18) return 18;
  // 17 digits and a check letter, with no digit right after the letter.
  if (run.size() == 17 && !after.empty() && (after[0] == 'X' || after[0] == 'x') &&
      (after.size() == 1 || !isDigit(after[1])))
    return 18;
  return 0;
}

size_t bankCard(std::string_view run, std::string_view) {
  return run.size() >= 16 && run.size() <= 19 ? run.size() : 0;
}

size_t mobile(std::string_view run, std::string_view) {
  return run.size() == 11 && run[0] == '1' && run[1] >= '3' ? 11 : 0;
}

}  // namespace

std::string maskPii(std::string_view text) {
  std::string out = replaceNumbers(text, "[身份证]", identityCard);
  out = replaceNumbers(out, "[银行卡]", bankCard);
  return replaceNumbers(out, "[手机号]", mobile);
}

std::string maskedCut(std::string_view text, size_t units) {
  return text::utf16Cut(maskPii(text), units);
}

}  // namespace heye::ai
