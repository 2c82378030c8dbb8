// Masking of identity-card, bank-card and mobile numbers.
#include <gtest/gtest.h>

#include "core/ai/pii.h"

namespace heye::ai {
namespace {

TEST(MaskPii, Numbers) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"身份证11010519491231002X，卡号6222021234567890123，电话13812345678",
       "身份证[身份证]，卡号[银行卡]，电话[手机号]"},
      {"110105194912310021", "[身份证]"},                // 18 digits: always an identity card
      {"11010519491231002x号", "[身份证]号"},            // lower-case check letter
      {"12345678901234567X5", "[银行卡]X5"},             // a digit after the letter: not an ID
      {"1234567890123456", "[银行卡]"},                  // 16
      {"6222021234567890123", "[银行卡]"},               // 19
      {"12345678901234567890", "12345678901234567890"},  // 20: nothing
      {"123456789012345", "123456789012345"},            // 15: nothing
      {"abc1234567890123456def", "abc[银行卡]def"},      // letters do not protect a number
      {"tel13812345678end", "tel[手机号]end"},
      {"123456789012", "123456789012"},  // 12 digits
      {"12812345678", "12812345678"},    // second digit below 3
      {"138123456789", "138123456789"},  // 12 digits starting like a mobile
      {"138-1234-5678 或 138 1234 5678", "138-1234-5678 或 138 1234 5678"},
      {"先13912345678后15012345678", "先[手机号]后[手机号]"},
      {"2024-03-05 12:30", "2024-03-05 12:30"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(maskPii(c.in), c.out) << c.in;
}

TEST(MaskPii, CuttingNeverLeavesTheStartOfANumber) {
  // The number straddles the limit: masking first means none of its digits survive the cut.
  const std::string text = std::string(20, 'a') + "110105194912310021" + "tail";
  EXPECT_EQ(maskedCut(text, 25), std::string(20, 'a') + "[身份证]");
  EXPECT_EQ(maskedCut(text, 22), std::string(20, 'a') + "[身");
  EXPECT_EQ(maskedCut("手机13812345678", 6), "手机[手机号");
}

}  // namespace
}  // namespace heye::ai
