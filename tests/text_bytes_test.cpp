// The byte-text helpers that every program formats its numbers with: signed
// decimals (block offsets before the start of a file are negative) and
// hexadecimal digits.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "text/bytes.h"

namespace {

TEST(TextBytes, SignedDecimals) {
  struct TCase {
    std::int64_t Value;
    const char* Text;
  };
  const TCase Cases[] = {
      {0, "0"},
      {1, "1"},
      {-1, "-1"},
      {-10, "-10"},  // no padding, no plus
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},  // no negation overflow
  };
  for (const TCase& Case : Cases) {
    EXPECT_EQ(SignedDecimal(Case.Value), Case.Text);
    // Appended after what the text holds already.
    std::string Text = "at ";
    AppendSignedDecimal(Text, Case.Value);
    EXPECT_EQ(Text, std::string("at ") + Case.Text);
  }
}

TEST(TextBytes, HexDigitsOfTheLowestFourBits) {
  std::string Digits;
  for (unsigned Value = 0; Value < 16; ++Value) Digits += HexDigit(Value);
  EXPECT_EQ(Digits, "0123456789ABCDEF");
  EXPECT_EQ(HexDigit(0x1234), '4');
  EXPECT_EQ(HexDigit(0xFFFFFFFA), 'A');
}

}  // namespace
