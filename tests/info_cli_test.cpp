// korvex-info's command line for people: --level, the findings that several
// songs share said once, a broken pipe, --at, --shared and the block
// hashes, --charset. Each feature is a table of rows: the files, the
// arguments, the status, both outputs whole.
//
// KORVEX_INFO_TEST_BINARY runs another build (korvex-info.exe under wine):
// its lines end with CR LF, and the rows compare the same bytes apart from
// that.
#include <gtest/gtest.h>

#include <filesystem>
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

std::vector<TJson> JsonLines(const std::string& Out) {
  std::vector<TJson> Objects;
  std::istringstream Lines(Out);
  for (std::string Line; std::getline(Lines, Line);) {
    std::optional<TJson> Object = ParseJson(Line);
    EXPECT_TRUE(Object) << Line;
    if (Object) Objects.push_back(std::move(*Object));
  }
  return Objects;
}

std::string Ascii(const std::u32string& Text) { return Latin1(Text).value_or("(not Latin-1)"); }

// What sha256sum says of Bytes, written to a file in Dir.
std::string Sha256sum(const std::string& Dir, const std::string& Bytes) {
  WriteFile(Dir, "bytes.bin", Bytes);
  TRunOptions Options;
  Options.Unwrapped = true;
  const TRunResult Run = RunProgram("/usr/bin/sha256sum", Dir, {"bytes.bin"}, Options);
  return Run.Stdout.substr(0, 64);
}

// Each block's sha256 in the JSON: the hash of the bytes korvex writes for
// it, the same for the same bytes wherever they lie, null for a block that
// cannot be read.
TEST(InfoCli, JsonBlocksHaveTheirBytesHash) {
  TScratchDir Dir;
  TAySpec Fields;
  Fields.Songs.resize(2);
  Fields.Songs[0].Name = "a!";
  Fields.Songs[0].Blocks = {{0x8000, Pattern(40, 3)},
                            {0x9000, Pattern(8, 3)},
                            {0xA000, {}, 16, 30000},  // offset outside the file
                            {0xB000, {}}};            // no bytes at all
  Fields.Songs[1].Name = "b!";
  Fields.Songs[1].Blocks = {{0x8000, Pattern(40, 3)}, {0xC000, {}, {}, {}, TBlockRef{0, 0}}};
  const TAyImage Image = BuildAy(Fields);
  const std::string Bytes = AsString(Image.Bytes);
  WriteFile(Dir.Path, "hash.ay", Bytes);
  const auto BytesOf = [&](std::size_t Song, std::size_t Block, std::size_t Length) {
    return Bytes.substr(Image.Layout.Songs[Song].BlockBytes[Block], Length);
  };
  const std::string Forty = Sha256sum(Dir.Path, BytesOf(0, 0, 40));
  const struct {
    std::string Label;
    std::size_t Song, Block;  // from 0
    std::optional<std::string> Hash;
  } Rows[] = {
      {"a block's bytes", 0, 0, Forty},
      {"a block of other bytes", 0, 1, Sha256sum(Dir.Path, BytesOf(0, 1, 8))},
      {"a block that cannot be read", 0, 2, std::nullopt},
      {"a block of no bytes",
       0,
       3,
       {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}},
      {"the same bytes laid out again elsewhere", 1, 0, Forty},
      {"the same offset and length as another block", 1, 1, Forty},
  };
  const TInfoRun Run = RunInfo(Dir.Path, {"--json", "hash.ay"});
  const std::vector<TJson> Objects = JsonLines(Run.Out);
  ASSERT_EQ(Objects.size(), 1u);
  EXPECT_NE(Image.Layout.Songs[1].BlockBytes[0], Image.Layout.Songs[0].BlockBytes[0]);
  for (const auto& Row : Rows) {
    const TJson& Hash = Objects[0]["songs"][Row.Song]["blocks"][Row.Block]["sha256"];
    if (Row.Hash) {
      EXPECT_EQ(Ascii(Hash.String), *Row.Hash) << Row.Label;
    } else {
      EXPECT_TRUE(Hash.IsNull()) << Row.Label;
    }
  }
}

// The real files: every block's hash is what sha256sum says of its bytes.
TEST(InfoCli, CorpusBlockHashesAgreeWithSha256sum) {
  const TCorpus Corpus = FindCorpus();
  if (Corpus.Files.empty()) GTEST_SKIP() << NoCorpus(Corpus);
  TScratchDir Dir;
  for (const std::filesystem::path& Path : Corpus.Files) {
    const std::string File = Path.filename().string();
    const std::string Bytes = ReadFile(Corpus.Dir.string(), File);
    WriteFile(Dir.Path, File, Bytes);
    const TInfoRun Run = RunInfo(Dir.Path, {"--json", File});
    const std::vector<TJson> Objects = JsonLines(Run.Out);
    ASSERT_EQ(Objects.size(), 1u) << File;
    for (const TJson& Song : Objects[0]["songs"].Array)
      for (const TJson& Block : Song["blocks"].Array) {
        ASSERT_TRUE(Block["readable"].Bool) << File;
        const std::string Of = Bytes.substr(static_cast<std::size_t>(Block["offset"].Int()),
                                            static_cast<std::size_t>(Block["length"].Int()));
        EXPECT_EQ(Ascii(Block["sha256"].String), Sha256sum(Dir.Path, Of))
            << File << " song " << Song["number"].Int() << " block " << Block["number"].Int();
      }
  }
}

}  // namespace
