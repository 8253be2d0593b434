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
#include <set>
#include <sstream>

#include "ay_builder.h"
#include "describe/sha256.h"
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
    // With its zero, even: no structure at an odd offset. Built by appends,
    // which g++ 12 at -O3 does not take for an overlapping copy.
    Song.Name.push_back('s');
    Song.Name += std::to_string(S);
    Song.Name += '!';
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
    std::string Name(1, 't');  // appended: g++ 12 at -O3 warns wrongly on a literal + string
    Name += std::to_string(F);
    Name += ".ay";
    Files.push_back(Name);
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

// Song 0: INIT 0 (so #8000), INTERRUPT #8004, Stack #F000; block 1 at
// #8000 and block 2 at #8008 overlap, block 3 cannot be read. Song 1 loads
// song 0's block 2 bytes at #6000.
TAyImage PatchFile() {
  TAySpec Fields;
  Fields.Songs.resize(2);
  TSongSpec& Zero = Fields.Songs[0];
  Zero.Name = "a!";
  Zero.Stack = 0xF000;
  Zero.Init = 0;
  Zero.Interrupt = 0x8004;
  Zero.Blocks = {{0x8000, Pattern(16, 1)}, {0x8008, Pattern(16, 50)}, {0xA000, {}, 16, 30000}};
  TSongSpec& One = Fields.Songs[1];
  One.Name = "b!";
  One.Init = 0x6000;
  One.Interrupt = 0x6000;
  One.Blocks = {{0x6000, {}, {}, {}, TBlockRef{0, 1}}};
  return BuildAy(Fields);
}

// The lines of Out that say what a song holds at an address.
std::string LookUpLines(const std::string& Out, const std::string& File) {
  std::istringstream Lines(Out);
  std::string Kept;
  for (std::string Line; std::getline(Lines, Line);)
    if (Line.starts_with(File + ": song ")) Kept += Line + "\n";
  return Kept;
}

// --at ADDR: for each song, its entry points at the address and the blocks
// that hold it, with the block file korvex writes, the byte's offset in it
// and in the AY file, and which block's byte is in memory where they
// overlap.
TEST(InfoCli, AtTellsWhatHoldsAnAddress) {
  TScratchDir Dir;
  const TAyImage Image = PatchFile();
  MakeDir(Dir.Path, "sub");
  WriteFile(Dir.Path, "sub/patch.ay", Image.Bytes);
  const std::size_t One = Image.Layout.Songs[0].BlockBytes[0];
  const std::size_t Two = Image.Layout.Songs[0].BlockBytes[1];
  const auto At = [](std::size_t Offset) { return std::to_string(Offset); };
  const std::string F = "sub/patch.ay: song ";
  const struct {
    std::string Address;
    std::string Lines;
  } Rows[] = {
      {"#8004", F + "0: #8004: INTERRUPT\n" + F +
                    "0: #8004: block 1 (pat_0_1.BIN), byte 4 of it, offset " + At(One + 4) +
                    " in the file\n" + F + "1: #8004: in no block\n"},
      {"0x800A", F + "0: #800A: block 1 (pat_0_1.BIN), byte 10 of it, offset " + At(One + 10) +
                     " in the file, loaded over by block 2\n" + F +
                     "0: #800A: block 2 (pat_0_2.BIN), byte 2 of it, offset " + At(Two + 2) +
                     " in the file\n" + F + "1: #800A: in no block\n"},
      {"32768", F + "0: #8000: INIT\n" + F +
                    "0: #8000: block 1 (pat_0_1.BIN), byte 0 of it, offset " + At(One) +
                    " in the file\n" + F + "1: #8000: in no block\n"},
      {"0X8017", F + "0: #8017: block 2 (pat_0_2.BIN), byte 15 of it, offset " + At(Two + 15) +
                     " in the file\n" + F + "1: #8017: in no block\n"},
      {"#8018", F + "0: #8018: in no block\n" + F + "1: #8018: in no block\n"},
      {"#a000", F + "0: #A000: in no block\n" + F + "1: #A000: in no block\n"},
      {"0x6001", F + "0: #6001: in no block\n" + F +
                     "1: #6001: block 1 (pat_0_2.BIN), byte 1 of it, offset " + At(Two + 1) +
                     " in the file\n"},
      {"#6000", F + "0: #6000: in no block\n" + F + "1: #6000: INIT, INTERRUPT\n" + F +
                    "1: #6000: block 1 (pat_0_2.BIN), byte 0 of it, offset " + At(Two) +
                    " in the file\n"},
      {"61440",
       F + "0: #F000: Stack\n" + F + "0: #F000: in no block\n" + F + "1: #F000: in no block\n"},
      {"0",
       F + "0: #0000: in no block\n" + F + "1: #0000: Stack\n" + F + "1: #0000: in no block\n"},
  };
  for (const auto& Row : Rows) {
    const TInfoRun Run = RunInfo(Dir.Path, {"--at", Row.Address, "sub/patch.ay"});
    EXPECT_EQ(Run.Status, 1) << Row.Address;  // block 3 is damaged
    EXPECT_EQ(LookUpLines(Run.Out, "sub/patch.ay"), Row.Lines) << Row.Address;
    // The findings follow, as -q shows them.
    const TInfoRun Quiet = RunInfo(Dir.Path, {"-q", "sub/patch.ay"});
    EXPECT_TRUE(Run.Out.ends_with(Quiet.Out)) << Row.Address;
    EXPECT_EQ(Run.Out.size(), Row.Lines.size() + Quiet.Out.size()) << Row.Address;
  }
  const std::string Bad =
      "korvex-info: option --at needs an address from 0 to 65535: decimal, #hex or 0xhex\n"
      "Usage: korvex-info [OPTION]... FILE...\n"
      "Try 'korvex-info --help' for more information.\n";
  for (const std::string Address :
       {"65536", "#10000", "0x", "#", "12ab", "-1", "+5", "0x-1", " 5"}) {
    const TInfoRun Run = RunInfo(Dir.Path, {"--at", Address, "sub/patch.ay"});
    EXPECT_EQ(Run.Status, 2) << Address;
    EXPECT_EQ(Run.Out, "") << Address;
    EXPECT_EQ(Run.Err, Bad) << Address;
  }
}

TEST(InfoCli, AtInTheJson) {
  TScratchDir Dir;
  const TAyImage Image = PatchFile();
  WriteFile(Dir.Path, "patch.ay", Image.Bytes);
  const TInfoRun Run = RunInfo(Dir.Path, {"--json", "--at", "#800A", "patch.ay"});
  const std::vector<TJson> Objects = JsonLines(Run.Out);
  ASSERT_EQ(Objects.size(), 1u);
  const TJson& Zero = Objects[0]["songs"][0]["at"];
  EXPECT_EQ(Zero["address"].Int(), 0x800A);
  EXPECT_TRUE(Zero["points"].Array.empty());
  ASSERT_EQ(Zero["blocks"].Array.size(), 2u);
  const struct {
    long long Block;
    std::string File;
    long long InBlock, Offset;
    bool InMemory;
  } Rows[] = {
      {1, "pat_0_1.BIN", 10, static_cast<long long>(Image.Layout.Songs[0].BlockBytes[0] + 10),
       false},
      {2, "pat_0_2.BIN", 2, static_cast<long long>(Image.Layout.Songs[0].BlockBytes[1] + 2), true},
  };
  for (std::size_t R = 0; R < std::size(Rows); ++R) {
    const TJson& Block = Zero["blocks"][R];
    EXPECT_EQ(Block["block"].Int(), Rows[R].Block);
    EXPECT_EQ(Ascii(Block["block_file"].String), Rows[R].File);
    EXPECT_EQ(Block["in_block"].Int(), Rows[R].InBlock);
    EXPECT_EQ(Block["offset"].Int(), Rows[R].Offset);
    EXPECT_EQ(Block["in_memory"].Bool, Rows[R].InMemory);
  }
  const TJson& One = Objects[0]["songs"][1]["at"];
  EXPECT_TRUE(One["blocks"].Array.empty());
  const TInfoRun Points = RunInfo(Dir.Path, {"--json", "--at", "#6000", "patch.ay"});
  const std::vector<TJson> Again = JsonLines(Points.Out);
  ASSERT_EQ(Again.size(), 1u);
  const TJson& Names = Again[0]["songs"][1]["at"]["points"];
  ASSERT_EQ(Names.Array.size(), 2u);
  EXPECT_EQ(Ascii(Names[0].String), "INIT");
  EXPECT_EQ(Ascii(Names[1].String), "INTERRUPT");
  // Without --at, no song has the member.
  const std::vector<TJson> Plain = JsonLines(RunInfo(Dir.Path, {"--json", "patch.ay"}).Out);
  ASSERT_EQ(Plain.size(), 1u);
  EXPECT_EQ(Plain[0]["songs"][0].Object.count("at"), 0u);
}

std::string HashOf(const TBytes& Bytes) {
  const std::array<char, 64> Digits = Sha256Hex(Sha256(AsString(Bytes)));
  return std::string(Digits.data(), Digits.size());
}

// --shared over a collection: a player in four files at two addresses, a
// tune in three, a file copied, a file made of another's blocks in another
// order, a file that shares nothing.
TEST(InfoCli, SharedCodeAcrossFiles) {
  TScratchDir Dir;
  const TBytes Player = Pattern(40, 1), Tune = Pattern(20, 100);
  const auto File = [](std::vector<TBlockSpec> Blocks, bool TwoSongs) {
    TAySpec Fields;
    Fields.Songs.resize(TwoSongs ? 2 : 1);
    Fields.Songs[0].Name = "ab!";  // with its zero, even: no structure at an odd offset
    Fields.Songs[0].Init = Blocks.front().Address;
    Fields.Songs[0].Interrupt = Blocks.front().Address;
    Fields.Songs[0].Blocks = std::move(Blocks);
    if (TwoSongs) {
      Fields.Songs[1] = Fields.Songs[0];
      Fields.Songs[1].BlocksOf = 0;
    }
    return BuildAy(Fields).Bytes;
  };
  const TBytes A = File({{0x8000, Player}, {0x9000, Tune}}, true);
  WriteFile(Dir.Path, "a.ay", A);
  WriteFile(Dir.Path, "b.ay", File({{0x6000, Player}, {0x9000, Pattern(30, 200)}}, false));
  WriteFile(Dir.Path, "c.ay", A);
  WriteFile(Dir.Path, "d.ay", File({{0x9000, Tune}, {0x8000, Player}}, false));
  WriteFile(Dir.Path, "e.ay", File({{0x4000, Pattern(10, 7)}}, false));
  // Its least held block is e.ay's, but e.ay lacks its other one.
  WriteFile(Dir.Path, "f.ay", File({{0x8000, Player}, {0x4000, Pattern(10, 7)}}, false));
  const std::vector<std::string> All = {"a.ay", "b.ay", "c.ay", "d.ay", "e.ay", "f.ay"};
  const std::string Report =
      "Shared blocks, largest first:\n"
      "  40 bytes, sha256 " +
      HashOf(Player) +
      ":\n"
      "    a.ay: songs 0, 1 block 1 at #8000\n"
      "    b.ay: song 0 block 1 at #6000\n"
      "    c.ay: songs 0, 1 block 1 at #8000\n"
      "    d.ay: song 0 block 2 at #8000\n"
      "    f.ay: song 0 block 1 at #8000\n"
      "  20 bytes, sha256 " +
      HashOf(Tune) +
      ":\n"
      "    a.ay: songs 0, 1 block 2 at #9000\n"
      "    c.ay: songs 0, 1 block 2 at #9000\n"
      "    d.ay: song 0 block 1 at #9000\n"
      "  10 bytes, sha256 " +
      HashOf(Pattern(10, 7)) +
      ":\n"
      "    e.ay: song 0 block 1 at #4000\n"
      "    f.ay: song 0 block 2 at #4000\n"
      "Identical files:\n"
      "  a.ay, c.ay\n"
      "Files whose blocks another file all holds:\n"
      "  a.ay: in d.ay\n"
      "  c.ay: in d.ay\n"
      "  d.ay: in a.ay, c.ay\n"
      "  e.ay: in f.ay\n";
  const std::string Nothing =
      "Shared blocks: none\n"
      "Identical files: none\n"
      "Files whose blocks another file all holds: none\n";
  const struct {
    std::string Label;
    std::vector<std::string> Args;
    std::string Out;
  } Rows[] = {
      {"the whole collection",
       [&] {
         std::vector<std::string> Args = {"-q", "--shared"};
         Args.insert(Args.end(), All.begin(), All.end());
         return Args;
       }(),
       "6 files: 6 clean, 0 with warnings, 0 damaged\n" + Report},
      {"files that share nothing",
       {"-qs", "b.ay", "e.ay"},
       "2 files: 2 clean, 0 with warnings, 0 damaged\n" + Nothing},
      {"one file alone shares nothing, its songs' blocks with each other neither",
       {"-q", "--shared", "a.ay"},
       Nothing},
      {"the same file named twice is identical to itself",
       {"-q", "--shared", "e.ay", "e.ay"},
       "2 files: 2 clean, 0 with warnings, 0 damaged\n"
       "Shared blocks, largest first:\n"
       "  10 bytes, sha256 " +
           HashOf(Pattern(10, 7)) +
           ":\n"
           "    e.ay: song 0 block 1 at #4000\n"
           "    e.ay: song 0 block 1 at #4000\n"
           "Identical files:\n"
           "  e.ay, e.ay\n"
           "Files whose blocks another file all holds: none\n"},
  };
  for (const auto& Row : Rows) {
    const TInfoRun Run = RunInfo(Dir.Path, Row.Args);
    EXPECT_EQ(Run.Status, 0) << Row.Label << Run.Err;
    EXPECT_EQ(Run.Out, Row.Out) << Row.Label;
  }
  // The same report as the JSON's last line.
  std::vector<std::string> Args = {"--json", "--shared"};
  Args.insert(Args.end(), All.begin(), All.end());
  const std::vector<TJson> Objects = JsonLines(RunInfo(Dir.Path, Args).Out);
  ASSERT_EQ(Objects.size(), All.size() + 1);
  const TJson& Shared = Objects.back();
  ASSERT_EQ(Shared["shared_blocks"].Array.size(), 3u);
  const TJson& First = Shared["shared_blocks"][0];
  EXPECT_EQ(Ascii(First["sha256"].String), HashOf(Player));
  EXPECT_EQ(First["length"].Int(), 40);
  ASSERT_EQ(First["files"].Array.size(), 5u);
  EXPECT_EQ(Ascii(First["files"][1]["file"].String), "b.ay");
  EXPECT_EQ(First["files"][1]["holders"][0]["address"].Int(), 0x6000);
  EXPECT_EQ(First["files"][0]["holders"][0]["songs"].Array.size(), 2u);
  EXPECT_EQ(First["files"][0]["more_holders"].Int(), 0);
  // Every block's hash in the JSON is the one the report names.
  EXPECT_EQ(Ascii(Objects[1]["songs"][0]["blocks"][0]["sha256"].String), HashOf(Player));
  ASSERT_EQ(Shared["identical_files"].Array.size(), 1u);
  EXPECT_EQ(Ascii(Shared["identical_files"][0][1].String), "c.ay");
  ASSERT_EQ(Shared["blocks_all_shared"].Array.size(), 4u);
  EXPECT_EQ(Ascii(Shared["blocks_all_shared"][2]["file"].String), "d.ay");
  EXPECT_EQ(Shared["blocks_all_shared"][2]["in"].Array.size(), 2u);
}

// The real files, and one of them copied: the copy is identical, and each
// of its blocks is shared with the file it was copied from.
TEST(InfoCli, SharedOverTheCorpus) {
  const TCorpus Corpus = FindCorpus();
  if (Corpus.Files.empty()) GTEST_SKIP() << NoCorpus(Corpus);
  TScratchDir Dir;
  std::vector<std::string> Args = {"--json", "--shared"};
  for (const std::filesystem::path& Path : Corpus.Files) {
    const std::string File = Path.filename().string();
    WriteFile(Dir.Path, File, ReadFile(Corpus.Dir.string(), File));
    Args.push_back(File);
  }
  const std::string Copied = Args.back();
  WriteFile(Dir.Path, "copy.ay", ReadFile(Dir.Path, Copied));
  Args.push_back("copy.ay");
  const std::vector<TJson> Objects = JsonLines(RunInfo(Dir.Path, Args).Out);
  ASSERT_EQ(Objects.size(), Corpus.Files.size() + 2);
  const TJson& Shared = Objects.back();
  ASSERT_EQ(Shared["identical_files"].Array.size(), 1u);
  EXPECT_EQ(Ascii(Shared["identical_files"][0][0].String), Copied);
  EXPECT_EQ(Ascii(Shared["identical_files"][0][1].String), "copy.ay");
  // Every distinct block of the copy is among the shared ones, with both files.
  std::set<std::string> Hashes;
  for (const TJson& Song : Objects[Objects.size() - 2]["songs"].Array)
    for (const TJson& Block : Song["blocks"].Array)
      if (Block["length"].Int() > 0) Hashes.insert(Ascii(Block["sha256"].String));
  ASSERT_FALSE(Hashes.empty());
  long long LastLength = 1 << 16;
  for (const TJson& Block : Shared["shared_blocks"].Array) {
    EXPECT_LE(Block["length"].Int(), LastLength);  // largest first
    LastLength = Block["length"].Int();
    std::set<std::string> Files;
    for (const TJson& Holder : Block["files"].Array) Files.insert(Ascii(Holder["file"].String));
    if (Hashes.erase(Ascii(Block["sha256"].String)) != 0) {
      EXPECT_EQ(Files.count(Copied), 1u);
      EXPECT_EQ(Files.count("copy.ay"), 1u);
    }
  }
  EXPECT_TRUE(Hashes.empty());
}

// --charset NAME: the texts decoded from NAME into the terminal's encoding
// (UTF-8 here) in the lines, into UTF-8 in the JSON; Latin-1 without it.
TEST(InfoCli, CharsetDecodesTheTexts) {
  TScratchDir Dir;
  const std::string Cyrillic = "a";  // then 3000 two-byte letters: a piece's end cuts one
  std::string Long = Cyrillic;
  for (int I = 0; I < 3000; ++I) Long += "\xD1\x80";
  const auto Write = [&](const std::string& Name, const std::string& Author) {
    TAySpec Fields;
    Fields.Author = Author;
    Fields.Songs.resize(1);
    Fields.Songs[0].Name = "ab!";
    Fields.Songs[0].Init = Fields.Songs[0].Interrupt = 0x8000;
    Fields.Songs[0].Blocks = {{0x8000, Pattern(4)}};
    WriteFile(Dir.Path, Name, BuildAy(Fields).Bytes);
  };
  Write("b4.ay", "x\xB4y");
  Write("ru.ay", "\xC0\xE1\x01\xFF");  // a control byte among the letters
  Write("long.ay", Long);
  const struct {
    std::string Label;
    std::vector<std::string> Args;
    std::string Author;  // the text's line, after "  Author: "
  } Rows[] = {
      {"Latin-1 by default", {"b4.ay"}, "x\xC2\xB4y"},
      {"Latin-1 named", {"--charset", "ISO-8859-1", "b4.ay"}, "x\xC2\xB4y"},
      {"CP1251", {"--charset", "CP1251", "b4.ay"}, "x\xD2\x91y"},
      {"CP866", {"--charset=CP866", "b4.ay"}, "x\xE2\x94\xA4y"},
      {"KOI8-R", {"-c", "KOI8-R", "ru.ay"}, "\xD1\x8E\xD0\x90\\x01\xD0\xAA"},
      {"CP1251, a control byte shown as itself",
       {"--charset", "CP1251", "ru.ay"},
       "\xD0\x90\xD0\xB1\\x01\xD1\x8F"},
      {"UTF-8: a byte that is no character shown as itself",
       {"--charset", "UTF-8", "b4.ay"},
       "x\\xB4y"},
      {"UTF-8, long: every letter, those cut by a piece's end too",
       {"--charset", "UTF-8", "long.ay"},
       Long},
  };
  for (const auto& Row : Rows) {
    const TInfoRun Run = RunInfo(Dir.Path, Row.Args);
    EXPECT_EQ(Run.Status, 0) << Row.Label << Run.Err;
    EXPECT_NE(Run.Out.find("\n  Author: " + Row.Author + "\n"), std::string::npos)
        << Row.Label << ": " << Run.Out.substr(0, 300);
  }
  // The C locale names no encoding of its own: the terminal is taken for
  // UTF-8, as by far the most are.
  for (const std::string Locale : {"LC_ALL=C", "LC_ALL=POSIX"}) {
    TRunOptions Options;
    Options.Environment = {Locale};
    const TRunResult Run = RunProgram(InfoBinary(), Dir.Path, {"b4.ay"}, Options);
    EXPECT_NE(Lf(Run.Stdout).find("\n  Author: x\xC2\xB4y\n"), std::string::npos) << Locale;
  }
  const TInfoRun Unknown = RunInfo(Dir.Path, {"--charset", "NO-SUCH-SET", "b4.ay"});
  EXPECT_EQ(Unknown.Status, 2);
  EXPECT_EQ(Unknown.Out, "");
  EXPECT_EQ(Unknown.Err,
            "korvex-info: unknown character set NO-SUCH-SET\n"
            "Usage: korvex-info [OPTION]... FILE...\n"
            "Try 'korvex-info --help' for more information.\n");
}

// The JSON keeps every byte as a code point without --charset; with it the
// texts are decoded, a byte that is no character as U+FFFD.
TEST(InfoCli, CharsetInTheJson) {
  TScratchDir Dir;
  TAySpec Fields;
  Fields.Author = "\xC0\xE1\x85\xFF";
  Fields.Misc = "\xD1\x80\xFF\"";
  Fields.Songs.resize(1);
  Fields.Songs[0].Name = "\xB4";
  Fields.Songs[0].Blocks = {{0x8000, Pattern(4)}};
  WriteFile(Dir.Path, "t.ay", BuildAy(Fields).Bytes);
  const struct {
    std::string Label;
    std::vector<std::string> Args;
    std::u32string Author, Misc, Name;
  } Rows[] = {
      {"each byte a code point",
       {"--json", "t.ay"},
       U"\u00C0\u00E1\u0085\u00FF",
       U"\u00D1\u0080\u00FF\"",
       U"\u00B4"},
      {"CP1251",
       {"--json", "--charset", "CP1251", "t.ay"},
       U"\u0410\u0431\u2026\u044F",
       U"\u0421\u0402\u044F\"",
       U"\u0491"},
      {"UTF-8",
       {"--json", "--charset", "UTF-8", "t.ay"},
       U"\uFFFD\uFFFD\uFFFD\uFFFD",
       U"\u0440\uFFFD\"",
       U"\uFFFD"},
      {"Latin-1 named",
       {"--json", "--charset", "ISO-8859-1", "t.ay"},
       U"\u00C0\u00E1\u0085\u00FF",
       U"\u00D1\u0080\u00FF\"",
       U"\u00B4"},
  };
  for (const auto& Row : Rows) {
    const std::string Out = RunInfo(Dir.Path, Row.Args).Out;
    // No line holds a C1 control, which some readers take for a line end.
    for (int Control = 0x80; Control <= 0x9F; ++Control)
      EXPECT_EQ(Out.find(std::string("\xC2") + static_cast<char>(Control)), std::string::npos)
          << Row.Label;
    const std::vector<TJson> Objects = JsonLines(Out);
    ASSERT_EQ(Objects.size(), 1u) << Row.Label;
    EXPECT_EQ(Objects[0]["author"].String, Row.Author) << Row.Label;
    EXPECT_EQ(Objects[0]["misc"].String, Row.Misc) << Row.Label;
    EXPECT_EQ(Objects[0]["songs"][0]["name"].String, Row.Name) << Row.Label;
  }
}

}  // namespace

// One song's table of 300 blocks shared by 199 more: a text of some 3 MB,
// more than a worker renders before the main thread goes on with it.
TAyImage LongRendering() {
  TAySpec Fields;
  Fields.Songs.resize(200);
  for (std::size_t S = 0; S < Fields.Songs.size(); ++S) {
    Fields.Songs[S].Name.push_back('L');
    Fields.Songs[S].Name += std::to_string(S);
    Fields.Songs[S].Init = 0x8000;
    if (S > 0) Fields.Songs[S].BlocksOf = 0;
  }
  for (std::uint16_t B = 0; B < 300; ++B)
    Fields.Songs[0].Blocks.push_back(
        {static_cast<std::uint16_t>(0x8000 + 32 * B), Pattern(32, static_cast<std::uint8_t>(B))});
  return BuildAy(Fields);
}

// However many workers read and describe the files, the run is the same:
// its output, its messages, its status and its maps. The files take every
// way through the workers: the corpus (when it is there), more builder
// files than the workers' window holds, with findings and damage, files
// that cannot be read, standard input among them (read by the main thread
// in its turn), a file larger than a worker reads (left to the main thread)
// and a rendering longer than a worker makes (finished by the main thread).
TEST(InfoCli, EveryNumberOfJobsGivesTheSameRun) {
  TScratchDir Dir;
  std::vector<std::string> Files;
  const auto Add = [&](const std::string& Name, const TBytes& Bytes) {
    WriteFile(Dir.Path, Name, Bytes);
    Files.push_back(Name);
  };
  const TBytes Alike = SongsAlike().Bytes;
  const TBytes Patch = PatchFile().Bytes;
  for (int F = 0; F < 60; ++F) {
    std::string Name(1, 'f');
    Name += std::to_string(F);
    Name += ".ay";
    TBytes Bytes = F % 2 == 0 ? Alike : Patch;
    if (F % 5 == 0) Bytes.resize(Bytes.size() * 2 / 3);  // damaged
    Add(Name, Bytes);
    if (F == 20) Files.push_back("-");
    if (F == 30) Files.push_back("missing.ay");
    if (F == 40) {
      MakeDir(Dir.Path, "sub");
      Files.push_back("sub");
      Add("text.txt", TBytes(100, 'x'));
    }
  }
  TBytes Big = Alike;
  Big.resize(std::size_t{3} << 19);
  Add("big.ay", Big);
  Add("long.ay", LongRendering().Bytes);
  Add("f1again.ay", Patch);
  TAySpec Cyrillic;  // texts that --charset CP1251 decodes otherwise than Latin-1
  Cyrillic.Author = "\xC0\xE2\xF2\xEE\xF0";
  Cyrillic.Songs.resize(1);
  Cyrillic.Songs[0].Name = "\xCF\xE5\xF1\xED\xFF";
  Cyrillic.Songs[0].Blocks = {{0x8000, Pattern(16)}};
  Add("cyrillic.ay", BuildAy(Cyrillic).Bytes);
  const TCorpus Corpus = FindCorpus();
  for (const std::filesystem::path& Path : Corpus.Files) {
    const std::string File = Path.filename().string();
    WriteFile(Dir.Path, File, ReadFile(Corpus.Dir.string(), File));
    Files.push_back(File);
  }
  WriteFile(Dir.Path, "input", Alike);
  const std::vector<std::vector<std::string>> Modes = {
      {},
      {"-q"},
      {"--json"},
      {"-q", "--shared"},
      {"--json", "--shared"},
      {"--at", "#8000"},
      {"--level", "warning"},
      {"--charset", "CP1251"},
      {"-q", "-m", "maps"},
  };
  for (const std::vector<std::string>& Mode : Modes) {
    std::string Label;
    for (const std::string& Word : Mode) Label += Word + " ";
    struct TSeen {
      TRunResult Run;
      TTree Maps;
    };
    const auto RunWith = [&](const std::string& Jobs) {
      std::filesystem::remove_all(Dir.Path + "/maps");
      std::vector<std::string> Args = {"--jobs", Jobs};
      Args.insert(Args.end(), Mode.begin(), Mode.end());
      Args.insert(Args.end(), Files.begin(), Files.end());
      TRunOptions Options;
      Options.CaptureStderr = true;
      Options.StdinPath = Dir.Path + "/input";
      TSeen Seen{RunProgram(InfoBinary(), Dir.Path, Args, Options), {}};
      if (std::filesystem::exists(Dir.Path + "/maps")) Seen.Maps = ReadTree(Dir.Path + "/maps");
      return Seen;
    };
    const TSeen One = RunWith("1");
    EXPECT_EQ(One.Run.ExitStatus, 1) << Label;
    EXPECT_NE(One.Run.Stderr.find("missing.ay: cannot open"), std::string::npos) << Label;
    for (const std::string Jobs : {"2", "3", "8"}) {
      const TSeen Many = RunWith(Jobs);
      EXPECT_EQ(Many.Run.ExitStatus, One.Run.ExitStatus) << Label << Jobs;
      EXPECT_TRUE(Many.Run.Stdout == One.Run.Stdout) << Label << Jobs;
      EXPECT_EQ(Many.Run.Stderr, One.Run.Stderr) << Label << Jobs;
      EXPECT_TRUE(Many.Maps == One.Maps) << Label << Jobs;
    }
  }
}
