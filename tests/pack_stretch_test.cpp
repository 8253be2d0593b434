// Files whose pointer chain reaches as far as the format lets it, every byte
// between in a referenced block, come back from korvex-pack: split, packed
// and split again, the console, descriptor and block files are the same.
#include <gtest/gtest.h>

#include <string>

#include "e2e_harness.h"
#include "stretched_ay.h"

namespace {

constexpr std::uint32_t Seeds = 150;

TTree BlocksAndDescriptor(const std::string& Dir, const std::string& Ay) {
  TTree Tree = ReadTree(Dir);
  Tree.erase(Ay);
  return Tree;
}

TEST(PackStretch, FilesThatReachAsFarAsTheFormatComeBack) {
  for (std::uint32_t Seed = 0; Seed < Seeds; ++Seed) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    TScratchDir First, Second;
    const TBytes Ay = StretchedAy(Seed);
    ASSERT_GT(Ay.size(), 98304u);  // the second tier's tables lie past 96 KiB
    WriteFile(First.Path, "far.ay", Ay);
    const TRunResult Split = RunKorvex(First.Path, {"far.ay"});
    ASSERT_EQ(Split.ExitStatus, 0) << Split.Stdout;
    const TRunResult Pack = RunPack(First.Path, {"far.INI", Second.Path + "/far.ay"});
    ASSERT_EQ(Pack.ExitStatus, 0) << Pack.Stderr;
    const TRunResult Again = RunKorvex(Second.Path, {"far.ay"});
    EXPECT_EQ(Again.ExitStatus, 0);
    EXPECT_EQ(Again.Stdout, Split.Stdout);
    EXPECT_TRUE(BlocksAndDescriptor(Second.Path, "far.ay") ==
                BlocksAndDescriptor(First.Path, "far.ay"));
  }
}

}  // namespace
