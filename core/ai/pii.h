// Masking of identity-card, bank-card and mobile numbers in record texts before they leave the machine.
//
// Three replacements, in this order, each over the result of the one before. A digit is an ASCII digit;
// a number stands alone when no digit directly precedes or follows it.
//   1. 17 digits then a digit, "X" or "x", alone        -> "[身份证]"
//   2. 16 to 19 digits, alone                           -> "[银行卡]"
//   3. "1", a digit 3-9, then 9 digits, alone           -> "[手机号]"
// Letters around a number do not protect it; a number with blanks or hyphens between its groups is not
// one number. User questions and model answers are never masked, only texts taken from stored records.
#pragma once

#include <string>
#include <string_view>

namespace heye::ai {

std::string maskPii(std::string_view text);

// Masks the whole text, then keeps its first `units` UTF-16 code units. Masking first means a number cut
// by the limit can never leave with its leading digits in the clear.
std::string maskedCut(std::string_view text, size_t units);

}  // namespace heye::ai
