// korvex-info's command line for people: --level, the findings that several
// songs share said once, a broken pipe, --at, --shared and the block
// hashes, --charset. Each feature is a table of rows: the files, the
// arguments, the status, both outputs whole.
//
// KORVEX_INFO_TEST_BINARY runs another build (korvex-info.exe under wine):
// its lines end with CR LF, and the rows compare the same bytes apart from
// that.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "ay_builder.h"
#include "e2e_harness.h"
#include "info_json.h"

namespace {

// Six songs: five with INTERRUPT 0 (songs 0-2, 4 and 5), song 3 with an INIT
// outside its blocks; songs 1 and 2 share song 0's block table, whose
// second block is cut by the end of the address space.
TAyImage SongsAlike() {
  TAySpec Fields;
  Fields.Songs.resize(6);
  for (std::size_t S = 0; S < Fields.Songs.size(); ++S) {
    TSongSpec& Song = Fields.Songs[S];
    Song.Name =
        "s" + std::to_string(S) + "!";  // with its zero, even: no structure at an odd offset
    Song.Init = 0x8000;
    Song.Blocks = {{0x8000, Pattern(16, static_cast<std::uint8_t>(S * 16))}};
  }
  Fields.Songs[0].Blocks.push_back({0xFFF8, Pattern(16, 200)});
  Fields.Songs[1].BlocksOf = Fields.Songs[2].BlocksOf = 0;
  Fields.Songs[3].Init = 0x9000;
  Fields.Songs[3].Interrupt = 0x8002;
  return BuildAy(Fields);
}

struct TLevelRow {
  std::string Label;
  std::vector<std::string> Args;
  int Status;
  std::string Out;  // with LF line ends
  std::string Err;
};

// Which findings are shown, and a finding that several songs have alike
// as one line that names them.
TEST(InfoCli, LevelAndFindingsAlike) {
  TScratchDir Dir;
  WriteFile(Dir.Path, "alike.ay", SongsAlike().Bytes);
  const std::string Cut =
      "alike.ay: warning: songs 0-2, block 2: the block is cut short: 8 bytes lie past the end "
      "of the address space\n";
  const std::string Init =
      "alike.ay: warning: song 3: INIT #9000 lies outside every block of the song\n";
  const std::string Zero =
      "alike.ay: note: songs 0-2, 4, 5: INTERRUPT is 0: the player's own routine\n";
  const std::string BadLevel =
      "korvex-info: option --level needs damaged, warning or note\n"
      "Usage: korvex-info [OPTION]... FILE...\n"
      "Try 'korvex-info --help' for more information.\n";
  const TLevelRow Rows[] = {
      {"every finding, those alike once, at the place of the first",
       {"-q", "alike.ay"},
       0,
       Cut + Zero + Init,
       ""},
      {"note is every finding", {"-q", "--level", "note", "alike.ay"}, 0, Cut + Zero + Init, ""},
      {"warnings and worse", {"-q", "--level=warning", "alike.ay"}, 0, Cut + Init, ""},
      {"only damage: none here", {"-ql", "damaged", "alike.ay"}, 0, "", ""},
      {"the level changes no status",
       {"-q", "--level", "damaged", "alike.ay", "alike.ay"},
       0,
       "2 files: 0 clean, 2 with warnings, 0 damaged\n",
       ""},
      {"an unknown level", {"-q", "--level", "error", "alike.ay"}, 2, "", BadLevel},
      {"a level in capitals is unknown too", {"--level=WARNING", "alike.ay"}, 2, "", BadLevel},
  };
  for (const TLevelRow& Row : Rows) {
    const TInfoRun Run = RunInfo(Dir.Path, Row.Args);
    EXPECT_EQ(Run.Status, Row.Status) << Row.Label;
    EXPECT_EQ(Run.Out, Row.Out) << Row.Label;
    EXPECT_EQ(Run.Err, Row.Err) << Row.Label;
  }
  // The whole text ends with the same lines.
  const TInfoRun Text = RunInfo(Dir.Path, {"--level", "warning", "alike.ay"});
  EXPECT_TRUE(Text.Out.ends_with("    Block 1: #8000-#800F, 16 bytes, offset " +
                                 std::to_string(SongsAlike().Layout.Songs[5].BlockBytes[0]) + "\n" +
                                 Cut + Init))
      << Text.Out;
}

// The JSON names one song a finding, as before, and shows the same levels.
TEST(InfoCli, JsonFindingsAtALevel) {
  TScratchDir Dir;
  WriteFile(Dir.Path, "alike.ay", SongsAlike().Bytes);
  const struct {
    std::string Level;
    std::vector<std::pair<std::string, long long>> Findings;  // level and song, in order
  } Rows[] = {
      {"note",
       {{"warning", 0},
        {"note", 0},
        {"warning", 1},
        {"note", 1},
        {"warning", 2},
        {"note", 2},
        {"warning", 3},
        {"note", 4},
        {"note", 5}}},
      {"warning", {{"warning", 0}, {"warning", 1}, {"warning", 2}, {"warning", 3}}},
      {"damaged", {}},
  };
  for (const auto& Row : Rows) {
    const TInfoRun Run = RunInfo(Dir.Path, {"--json", "--level", Row.Level, "alike.ay"});
    EXPECT_EQ(Run.Status, 0) << Row.Level;
    const std::optional<TJson> Object = ParseJson(Run.Out);
    ASSERT_TRUE(Object) << Run.Out;
    std::vector<std::pair<std::string, long long>> Findings;
    for (const TJson& Finding : (*Object)["findings"].Array)
      Findings.emplace_back(*Latin1(Finding["level"].String), Finding["song"].Int());
    EXPECT_EQ(Findings, Row.Findings) << Row.Level;
  }
}

// A reader that goes away ends the run at once and without a message, as
// cat's does, whatever is being written: a long description, the help.
TEST(InfoCli, BrokenPipeEndsTheRunSilently) {
  TScratchDir Dir;
  std::vector<std::string> Files;
  for (int F = 0; F < 300; ++F) {
    Files.push_back("t" + std::to_string(F) + ".ay");
    WriteFile(Dir.Path, Files.back(), SongsAlike().Bytes);
  }
  Files.push_back("missing.ay");  // never reached: no message for it either
  const struct {
    std::string Label;
    std::vector<std::string> Args;
    bool ReaderGone;  // else the reader takes a little, then goes
  } Rows[] = {
      {"the reader takes 100 bytes of the text, then goes", Files, false},
      {"no reader from the start", Files, true},
      {"no reader for the help", {"--help"}, true},
      // The map's failure comes after the description's write failed.
      {"no reader, and a map that cannot be written",
       [&] {
         std::vector<std::string> Args = Files;
         Args.insert(Args.begin(), {"-m", "nowhere"});
         return Args;
       }(),
       true},
      {"no reader for the JSON",
       [&] {
         std::vector<std::string> Args = Files;
         Args.insert(Args.begin(), "--json");
         return Args;
       }(),
       false},
  };
  for (const auto& Row : Rows) {
    TRunOptions Options;
    Options.CaptureStderr = true;
    Options.DefaultSignals = true;
    if (Row.ReaderGone) {
      Options.StdoutReaderGone = true;
    } else {
      Options.StdoutReadLimit = 100;
    }
    const TRunResult Run = RunProgram(InfoBinary(), Dir.Path, Row.Args, Options);
    EXPECT_EQ(Run.Signal, 0) << Row.Label;
    EXPECT_EQ(Run.ExitStatus, 1) << Row.Label;
    EXPECT_EQ(Run.Stderr, "") << Row.Label;
  }
}

}  // namespace
