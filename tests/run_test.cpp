#include <gtest/gtest.h>

#include "app/run.h"

namespace {

TEST(DeriveNames, LastDotOfWholeArgument) {
  struct TCase {
    const char* Argument;
    const char* BaseName;  // null: no usable dot
    const char* NamePrefix;
  } const Cases[] = {
      {"tune.ay", "tune", "tun"},
      {"a.ay", "a", "a"},                  // shorter than the prefix
      {"abc.ay", "abc", "abc"},            // exactly three bytes
      {"my.tune.ay", "my.tune", "my."},    // the last dot counts; prefix keeps the dot
      {"dir/tune.ay", "dir/tune", "dir"},  // prefix from the start of the whole argument
      {"music.d/tune", "music", "mus"},    // a dot only in a directory name
      {"tune.txt", "tune", "tun"},         // the extension is never compared
      {"tune.", "tune", "tun"},            // empty extension
      {"\xC3\xA9t\xC3\xA9.ay", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t"},  // bytes, not characters
      {"tune", nullptr, nullptr},                                  // no dot
      {".ay", nullptr, nullptr},                                   // the dot is the first byte
      {".", nullptr, nullptr},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Argument);
    const auto Names = DeriveNames(Case.Argument);
    if (Case.BaseName == nullptr) {
      EXPECT_FALSE(Names.has_value());
      continue;
    }
    ASSERT_TRUE(Names.has_value());
    EXPECT_EQ(Names->BaseName, Case.BaseName);
    EXPECT_EQ(Names->NamePrefix, Case.NamePrefix);
  }
}

TEST(FileArguments, EmptyArgumentsAreNotCounted) {
  const char* const Arguments[] = {"korvex", "", "tune.ay", ""};
  const auto Kept = FileArguments(4, Arguments);
  ASSERT_EQ(Kept.size(), 1u);
  EXPECT_EQ(Kept[0], "tune.ay");
  EXPECT_TRUE(FileArguments(1, Arguments).empty());
  EXPECT_EQ(FileArguments(3, Arguments).size(), 1u);
}

}  // namespace
