// Shapes that fill the pointers' reach almost to the byte, and files laid
// out so, come back from korvex-pack: packed from their split and split
// again, the descriptor and every block file are the same. Where a shape
// has a hand-made layout, korvex's split of that file is the shape's split,
// which shows that a layout exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "e2e_harness.h"
#include "tight_shapes.h"

namespace {

TTree WithoutAy(const std::string& Dir) {
  TTree Tree = ReadTree(Dir);
  Tree.erase("tig.ay");
  return Tree;
}

struct TShapeCase {
  std::string Label;
  std::function<TTightShape()> Make;
};

std::vector<TShapeCase> ShapeCases() {
  std::vector<TShapeCase> Cases;
  // Two songs of two blocks filling 32 KiB, at every total in the range
  // where exact fills were refused.
  for (std::size_t Total = 32729; Total <= 32750; ++Total)
    Cases.push_back({"exact fill " + std::to_string(Total), [Total] { return ExactFill(Total); }});
  Cases.push_back({"one table of 9,500 two-byte blocks", [] { return OneLongTable(9500); }});
  Cases.push_back({"one table of 10,000", [] { return OneLongTable(10000); }});
  Cases.push_back({"one table of 10,900", [] { return OneLongTable(10900); }});
  Cases.push_back({"one table of 10,922, the most that reach", [] { return OneLongTable(10922); }});
  Cases.push_back({"one table of 6,000 six-byte blocks", [] { return OneLongTable(6000, 6); }});
  Cases.push_back({"one table of 10,000 four-byte blocks", [] { return OneLongTable(10000, 4); }});
  Cases.push_back({"one table of 10,000 beside three songs of one block", [] {
                     return OneLongTable(10000, 2, {50, 60, 70});
                   }});
  Cases.push_back({"one table of 9,500 beside a song of 100 bytes",
                   [] { return OneLongTable(9500, 2, {100}); }});
  // Many songs of one block: their chains all reach to the end of the
  // format's reach, and every structure lies within bytes of its latest.
  Cases.push_back({"256 songs of 480 bytes", [] { return OneBlockSongs(256, 480); }});
  Cases.push_back({"64 songs of 2,001 bytes", [] { return OneBlockSongs(64, 2001); }});
  Cases.push_back({"64 songs of 2,010 bytes", [] { return OneBlockSongs(64, 2010); }});
  Cases.push_back({"64 songs of 2,020 bytes", [] { return OneBlockSongs(64, 2020); }});
  // Past 2,020 bytes the last table's window is narrower than a block, so
  // where it falls among the blocks of one size decides: every size up to
  // the last that a layout holds.
  for (std::size_t Size = 2021; Size <= 2038; ++Size)
    Cases.push_back({"64 songs of " + std::to_string(Size) + " bytes",
                     [Size] { return OneBlockSongs(64, Size); }});
  // Compilations that the reach barely holds, in several orders of their
  // songs: each song's data must lie within reach of its own entry. The
  // one of 146,000 bytes is the benchmark's.
  enum class TSongOrder { Given, BySize, OddFirst, Reversed, LongestFirst };
  const std::pair<std::size_t, TSongOrder> Compilations[] = {
      {143000, TSongOrder::Given},       {143000, TSongOrder::BySize},
      {143000, TSongOrder::OddFirst},    {146000, TSongOrder::Given},
      {146000, TSongOrder::OddFirst},    {146000, TSongOrder::Reversed},
      {146000, TSongOrder::LongestFirst}};
  for (const auto& [Total, How] : Compilations) {
    const std::vector<std::size_t> Sizes = CompilationSizes(Total);
    const std::size_t Songs = Sizes.size();
    std::vector<std::size_t> Order;
    const std::size_t Step = How == TSongOrder::OddFirst ? 2 : 1;
    for (std::size_t First = Step - 1; First + 1 > 0; --First)
      for (std::size_t S = First; S + 1 < Songs; S += Step) Order.push_back(S);
    if (How == TSongOrder::BySize)
      std::stable_sort(Order.begin(), Order.end(),
                       [&Sizes](std::size_t A, std::size_t B) { return Sizes[A] < Sizes[B]; });
    if (How == TSongOrder::Reversed) std::reverse(Order.begin(), Order.end());
    if (How == TSongOrder::LongestFirst)
      std::stable_sort(Order.begin(), Order.end(),
                       [&Sizes](std::size_t A, std::size_t B) { return Sizes[A] > Sizes[B]; });
    Order.push_back(Songs - 1);  // the long block last
    const char* const Names[] = {"given order", "by size", "odd songs first", "reversed",
                                 "longest block first"};
    Cases.push_back(
        {"compilation of " + std::to_string(Total) + " bytes, " + Names[static_cast<int>(How)],
         [Total = Total, Order] { return Compilation(Total, Order); }});
  }
  return Cases;
}

TEST(PackReach, TightShapesComeBackFromTheirSplit) {
  for (const TShapeCase& Case : ShapeCases()) {
    SCOPED_TRACE(Case.Label);
    const TTightShape Shape = Case.Make();
    const TTree Split = SplitOf(Shape);
    if (!Shape.Order.empty()) {
      TScratchDir Laid;
      WriteFile(Laid.Path, "tig.ay", ArrangedAy(Shape));
      const TRunResult Korvex = RunKorvex(Laid.Path, {"tig.ay"});
      ASSERT_EQ(Korvex.ExitStatus, 0) << Korvex.Stdout;
      ASSERT_TRUE(WithoutAy(Laid.Path) == Split) << "the hand-made layout splits otherwise";
    }
    TScratchDir Parts, Packed;
    WriteTree(Parts.Path, Split);
    const TRunResult Pack = RunPack(Parts.Path, {"tig.INI", Packed.Path + "/tig.ay"});
    ASSERT_EQ(Pack.ExitStatus, 0) << Pack.Stderr;
    const TRunResult Again = RunKorvex(Packed.Path, {"tig.ay"});
    ASSERT_EQ(Again.ExitStatus, 0) << Again.Stdout;
    EXPECT_TRUE(WithoutAy(Packed.Path) == Split);
  }
}

// The tight files of ../shared/tight, when they are there: each is split,
// packed from its split and split again.
TEST(PackReach, TightFilesComeBackFromTheirSplit) {
  const std::vector<std::filesystem::path> Files = TightFiles();
  if (Files.empty()) GTEST_SKIP() << "no tight file in " << KORVEX_TIGHT_DIR;
  for (const std::filesystem::path& File : Files) {
    const std::string Name = File.filename().string();
    SCOPED_TRACE(Name);
    TScratchDir First, Second;
    WriteFile(First.Path, Name, ReadFile(File.parent_path().string(), Name));
    const TRunResult Split = RunKorvex(First.Path, {Name});
    ASSERT_EQ(Split.ExitStatus, 0) << Split.Stdout;
    const std::string Descriptor = Name.substr(0, Name.rfind('.')) + ".INI";
    const TRunResult Pack = RunPack(First.Path, {Descriptor, Second.Path + "/" + Name});
    ASSERT_EQ(Pack.ExitStatus, 0) << Pack.Stderr;
    const TRunResult Again = RunKorvex(Second.Path, {Name});
    EXPECT_EQ(Again.ExitStatus, 0);
    EXPECT_EQ(Again.Stdout, Split.Stdout);
    TTree Want = ReadTree(First.Path), Got = ReadTree(Second.Path);
    Want.erase(Name);
    Got.erase(Name);
    EXPECT_TRUE(Got == Want);
  }
}

}  // namespace
