// The project's own example files, which the README's commands run on: the
// committed copies are what their writer makes, korvex takes the clean one
// apart as its model says, korvex-info finds nothing wrong in it, and the
// damaged one has a finding of every level.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "ay_builder.h"
#include "descriptor_model.h"
#include "e2e_harness.h"
#include "info/info.h"

namespace {

using namespace std::string_literals;

class E2eExample : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so the two tests below don't share this
  // member.
  TScratchDir Dir;
};

// The committed file of that name in examples/, beside example.ay.
std::string Committed(const std::string& Name) {
  // Only the directory part of KORVEX_EXAMPLE_AY is used, so a file asked for here has to sit in
  // that same directory.
  return ReadFile(std::filesystem::path(KORVEX_EXAMPLE_AY).parent_path().string(), Name);
}

TEST_F(E2eExample, TheCommittedExamplesMatchTheirWriter) {
  TRunOptions Helper;
  Helper.Unwrapped = true;
  // A fatal assertion, since comparing the tree means little once the writer has failed.
  ASSERT_EQ(RunProgram(KORVEX_MAKE_EXAMPLE, Dir.Path, {"."}, Helper).ExitStatus, 0);
  // The whole tree is compared, so an extra file fails the test just as a changed byte does. A
  // change in the writer's output needs both committed copies renewed.
  EXPECT_EQ(ReadTree(Dir.Path), (TTree{{"example.ay", Committed("example.ay")},
                                       {"damaged.ay", Committed("damaged.ay")}}));
}

TEST_F(E2eExample, KorvexTakesTheExampleApart) {
  const std::string Example = Committed("example.ay");
  WriteFile(Dir.Path, "example.ay", Example);
  // Both the expected console text and the expected INI are rendered from this one model. Prelude
  // and Reprise name the same exa_0_1.BIN at 0x8000 and 0x9000, so five code entries need only
  // four BIN files, and no exa_1_1.BIN is expected. The 128 bytes at 0xFF80 end exactly at
  // 0x10000, the top of the address space.
  const TDescriptor Model = {
      .Author = "Ada Quill",
      .Misc = "Example tune for korvex",
      .FileVersion = 3,
      .PlayerVersion = 1,
      .Songs = {{.Name = "Prelude",
                 .Stack = 0xF000,
                 .Init = 0x8000,
                 .Interrupt = 0x8004,
                 .SongLength = 3000,
                 .FadeLength = 150,
                 .Codes = {{"exa_0_1.BIN", 0x8000}, {"exa_0_2.BIN", 0xFF80}}},
                {.Name = "Reprise",
                 .Stack = 0xF000,
                 .Init = 0x9000,
                 .Interrupt = 0x9004,
                 .HiReg = 0x12,
                 .LoReg = 0x34,
                 .SongLength = 1200,
                 .Codes = {{"exa_0_1.BIN", 0x9000}, {"exa_1_2.BIN", 0xC000}}},
                {.Name = "Codetta",
                 .Stack = 0xE000,
                 .Init = 0x7000,
                 .Interrupt = 0x7001,
                 .SongLength = 400,
                 .FadeLength = 50,
                 .Codes = {{"exa_2_1.BIN", 0x7000}}}}};
  // The first BIN literal needs its s suffix: its third byte is zero, and a plain literal would
  // stop there, leaving two bytes of eight.
  ExpectRun(Dir.Path, {"example.ay"},
            {.Stdout = RenderConsole(Model),
             .Tree = {{"example.ay", Example},
                      {"example.INI", RenderDescriptor(Model)},
                      {"exa_0_1.BIN", "\xF3\x31\x00\xF0\xED\x56\xFB\xC9"s},
                      {"exa_0_2.BIN", AsString(Pattern(128, 0x40))},
                      {"exa_1_2.BIN", "\x01\x02\x03\x05\x08\x0D"},
                      {"exa_2_1.BIN", "\xFB\xC9"}}});
}

TEST(Example, KorvexInfoFindsNothingInTheExample) {
  const TAyInfo Info = DescribeAy(Committed("example.ay"));
  EXPECT_EQ(Info.Type, TAyType::Emulation);
  EXPECT_EQ(Info.Songs.size(), 3U);
  // ADD_FAILURE is not fatal, so one run prints the text of each finding.
  for (const TFinding& Finding : Info.Findings) ADD_FAILURE() << FindingText(Finding.Words);
}

TEST(Example, TheDamagedExampleHasAFindingOfEveryLevel) {
  const TAyInfo Info = DescribeAy(Committed("damaged.ay"));
  // A set, so several findings of one level count once; a missing level still fails.
  std::set<TLevel> Levels;
  for (const TFinding& Finding : Info.Findings) Levels.insert(Finding.Level);
  EXPECT_EQ(Levels, (std::set<TLevel>{TLevel::Damaged, TLevel::Warning, TLevel::Note}));
}

}  // namespace
