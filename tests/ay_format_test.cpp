// The pointer rule of the AY format: which distances a relative pointer
// reaches, and that the bytes written for a reaching one lead back to the
// target.
#include <gtest/gtest.h>

#include <cstdint>

#include "format/ay_format.h"

namespace {

TEST(AyFormat, PointersReachSixteenSignedBitsButNeverZero) {
  struct TCase {
    std::int64_t Distance;
    bool Reaches;
  };
  const TCase Cases[] = {
      {-32769, false},                 // one past the farthest back
      {-32768, true},                  // the farthest back
      {-1, true},      {0, false},     // a zero pointer means a missing structure
      {1, true},       {32767, true},  // the farthest forward
      {32768, false},                  // would be written as -32768
  };
  // Fields near the start, in the middle and far into a large file.
  for (const std::int64_t Field : {std::int64_t{12}, std::int64_t{40000}, std::int64_t{1} << 40}) {
    for (const TCase& Case : Cases) {
      const std::int64_t Target = Field + Case.Distance;
      EXPECT_EQ(PointerReaches(Field, Target), Case.Reaches)
          << "field " << Field << ", distance " << Case.Distance;
      if (Case.Reaches) {
        EXPECT_EQ(PointerTarget(Field, PointerBytes(Field, Target)), Target)
            << "field " << Field << ", distance " << Case.Distance;
      }
    }
  }
}

}  // namespace
