#include <gtest/gtest.h>

#include "io/checked_file.h"

namespace {

TEST(FormatRunError, CodeRightAlignedBeforeLocation) {
  struct TCase {
    int Code;
    TLocation Where;
    const char* Line;
  } const Cases[] = {
      {2, TLocation::OpenAyFile, "Runtime error   2 at 00000201"},          // one digit
      {22, TLocation::SeekBlockBytes, "Runtime error  22 at 00000304"},     // two digits
      {100, TLocation::ReadHeader, "Runtime error 100 at 00000202"},        // short read
      {203, TLocation::TextMemory, "Runtime error 203 at 0000021B"},        // upper-case hex
      {1234, TLocation::WriteBlockFile, "Runtime error1234 at 00000307"},   // fills all four
      {12345, TLocation::WriteBlockFile, "Runtime erro12345 at 00000307"},  // runs over "error"
      {0, static_cast<TLocation>(0xABCDEF12), "Runtime error   0 at ABCDEF12"},  // all eight digits
  };
  for (const TCase& Case : Cases) EXPECT_EQ(FormatRunError(Case.Code, Case.Where), Case.Line);
}

}  // namespace
