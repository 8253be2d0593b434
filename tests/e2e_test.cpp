// End-to-end runs of the tool: each test lays out an AY file with the
// builder, runs the binary in a scratch directory and compares stdout, the
// exit status and every file left in the directory byte for byte.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/run.h"
#include "ay_builder.h"
#include "e2e_harness.h"
#include "io/locations.h"

namespace {

using namespace std::string_literals;

// Each item followed by CR LF.
std::string Lines(std::initializer_list<std::string_view> Items) {
  std::string Text;
  for (std::string_view Item : Items) {
    Text += Item;
    Text += "\r\n";
  }
  return Text;
}

std::string Report(int Code, TLocation Where) {
  char Line[64];
  std::snprintf(Line, sizeof Line, "Runtime error%4d at %08X\r\n", Code,
                static_cast<unsigned>(Where));
  return Line;
}

const std::string UsageText = Lines({"    Usage:", "  korvex [ayfilename]"});

std::string Header(std::string_view Author, std::string_view Misc, int FirstSong = 0,
                   int FileVersion = 0, int PlayerVersion = 0) {
  return "Author=" + std::string(Author) + "\r\nMisc=" + std::string(Misc) +
         "\r\nFirstSong=" + std::to_string(FirstSong) +
         "\r\nFileVersion=" + std::to_string(FileVersion) +
         "\r\nPlayerVersion=" + std::to_string(PlayerVersion) + "\r\n";
}

struct TCode {
  std::string Name;
  unsigned Address;
};

// One song's lines in the descriptor, values as the tool should print them.
struct TSection {
  std::string Name = {};
  unsigned Stack = 0, Init = 0, Interrupt = 0, HiReg = 0, LoReg = 0;
  unsigned SongLength = 0, FadeLength = 0;
  std::vector<TCode> Codes = {};
};

std::string Section(const TSection& S) {
  std::string Text = "NewSong\r\nName=" + S.Name + "\r\n";
  auto Put = [&Text](const char* Key, unsigned Value) {
    Text += Key + std::to_string(Value) + "\r\n";
  };
  Put("Stack=", S.Stack);
  Put("INIT=", S.Init);
  Put("INTERRUPT=", S.Interrupt);
  Put("HiReg=", S.HiReg);
  Put("LoReg=", S.LoReg);
  Put("SongLength=", S.SongLength);
  Put("FadeLength=", S.FadeLength);
  for (const TCode& Code : S.Codes) {
    Text += "CodeName=" + Code.Name + "\r\n";
    Put("CodeAddress=", Code.Address);
  }
  return Text;
}

std::string Console(std::string_view Author, std::string_view Misc,
                    std::initializer_list<std::string_view> Titles) {
  std::string Text = "Author: " + std::string(Author) + "\r\nMisc: " + std::string(Misc) + "\r\n";
  int Number = 0;
  for (std::string_view Title : Titles)
    Text += "Song #" + std::to_string(Number++) + " Title: " + std::string(Title) + "\r\n";
  return Text;
}

std::string Slice(const TBytes& Bytes, std::size_t Start, std::size_t Length) {
  return std::string(Bytes.begin() + static_cast<long>(Start),
                     Bytes.begin() + static_cast<long>(Start + Length));
}

// One song "Tune" with one 4-byte block at 0x8000 and Init 0x8000.
TAySpec OneBlockSpec() {
  TAySpec Fields;
  Fields.Author = "A";
  Fields.Misc = "M";
  TSongSpec Song;
  Song.Name = "Tune";
  Song.Init = 0x8000;
  Song.Blocks = {{.Address = 0x8000, .Bytes = {0x11, 0x22, 0x33, 0x44}}};
  Fields.Songs = {Song};
  return Fields;
}

const std::string OneBlockConsole = Console("A", "M", {"Tune"});

std::string OneBlockDescriptor(const std::string& CodeName) {
  return Header("A", "M") +
         Section({.Name = "Tune", .Init = 0x8000, .Codes = {{CodeName, 0x8000}}});
}

// The expected descriptor for a failing run may stop anywhere before the
// failure: it must be a prefix of what had been written by then.
bool IsPrefix(const std::string& Actual, const std::string& Whole) {
  return Actual.size() <= Whole.size() && Whole.compare(0, Actual.size(), Actual) == 0;
}

// KORVEX_TEST_UNDER_WINE is set when the tool under test is the Windows
// build run under wine (.ci/steps/60-windows.sh). Every case compares the
// same bytes there, except the few that rest on POSIX file system rules:
// those skip, naming the Windows rule.
bool UnderWine() {
  const char* Value = std::getenv("KORVEX_TEST_UNDER_WINE");
  return Value != nullptr && *Value != '\0';
}

class E2e : public ::testing::Test {
 protected:
  TScratchDir Dir;

  TRunResult Run(const std::vector<std::string>& Args, const TRunOptions& Options = {}) {
    return RunKorvex(Dir.Path, Args, Options);
  }
  void Put(const std::string& Name, const TBytes& Bytes) { WriteFile(Dir.Path, Name, Bytes); }
  TTree Tree() { return ReadTree(Dir.Path); }
};

TEST_F(E2e, TwoSongsShareTheirFirstBlock) {
  TAySpec Fields;
  Fields.Author = "Ann Example";
  Fields.Misc = "Demo for two songs";
  Fields.FirstSong = 1;
  Fields.FileVersion = 2;
  Fields.PlayerVersion = 3;
  TSongSpec Intro;
  Intro.Name = "Intro";
  Intro.Stack = 0xF000;
  Intro.Init = 0x8000;
  Intro.Interrupt = 0x8100;
  Intro.HiReg = 1;
  Intro.LoReg = 2;
  Intro.SongLength = 500;
  Intro.FadeLength = 50;
  Intro.Blocks = {{.Address = 0x8000, .Bytes = Pattern(16, 1)},
                  {.Address = 0xC000, .Bytes = Pattern(8, 0x80)}};
  TSongSpec Main;
  Main.Name = "Main";
  Main.Stack = 0xEFFF;
  Main.Init = 0x8003;
  Main.Interrupt = 0x8200;
  Main.HiReg = 255;
  Main.LoReg = 0;
  Main.SongLength = 65535;
  Main.FadeLength = 0;
  Main.Blocks = {{.Address = 0x8000, .SameBytesAs = TBlockRef{0, 0}},
                 {.Address = 0xD000, .Bytes = Pattern(5, 0x20)}};
  Fields.Songs = {Intro, Main};
  const TBytes Ay = BuildAy(Fields).Bytes;
  Put("tune.ay", Ay);

  const TRunResult Result = Run({"tune.ay"});

  EXPECT_EQ(Result.ExitStatus, 0);
  EXPECT_EQ(Result.Stdout, Console("Ann Example", "Demo for two songs", {"Intro", "Main"}));
  const TTree Expected = {
      {"tune.ay", AsString(Ay)},
      {"tune.INI", Header("Ann Example", "Demo for two songs", 1, 2, 3) +
                       Section({.Name = "Intro",
                                .Stack = 61440,
                                .Init = 32768,
                                .Interrupt = 33024,
                                .HiReg = 1,
                                .LoReg = 2,
                                .SongLength = 500,
                                .FadeLength = 50,
                                .Codes = {{"tun_0_1.BIN", 32768}, {"tun_0_2.BIN", 49152}}}) +
                       Section({.Name = "Main",
                                .Stack = 61439,
                                .Init = 32771,
                                .Interrupt = 33280,
                                .HiReg = 255,
                                .LoReg = 0,
                                .SongLength = 65535,
                                .FadeLength = 0,
                                .Codes = {{"tun_0_1.BIN", 32768}, {"tun_1_2.BIN", 53248}}})},
      {"tun_0_1.BIN", AsString(Pattern(16, 1))},
      {"tun_0_2.BIN", AsString(Pattern(8, 0x80))},
      {"tun_1_2.BIN", AsString(Pattern(5, 0x20))},
  };
  EXPECT_EQ(Tree(), Expected);
}

struct TNameRow {
  std::vector<std::string> Args;
  std::string Input;       // where the AY file is put
  std::string Descriptor;  // where the descriptor must land
  std::string CodeName;    // the block file's name as the descriptor gives it
  std::string BlockFile;   // where that block file must land
};

void ExpectNamesFromTheArgument(const TNameRow& Row) {
  SCOPED_TRACE(Row.Input);
  const TBytes Ay = BuildAy(OneBlockSpec()).Bytes;
  TScratchDir Scratch;
  TTree Expected = {{Row.Input, AsString(Ay)},
                    {Row.Descriptor.starts_with("./") ? Row.Descriptor.substr(2) : Row.Descriptor,
                     OneBlockDescriptor(Row.CodeName)},
                    {Row.BlockFile, "\x11\x22\x33\x44"}};
  std::size_t Slash = Row.Input.find('/');
  if (Slash != std::string::npos) {
    MakeDir(Scratch.Path, Row.Input.substr(0, Slash));
    Expected[Row.Input.substr(0, Slash + 1)] = "";
  }
  WriteFile(Scratch.Path, Row.Input, Ay);

  const TRunResult Result = RunKorvex(Scratch.Path, Row.Args);

  EXPECT_EQ(Result.ExitStatus, 0);
  EXPECT_EQ(Result.Stdout, OneBlockConsole);
  EXPECT_EQ(ReadTree(Scratch.Path), Expected);
}

TEST_F(E2e, NamesComeFromTheArgument) {
  const TNameRow Rows[] = {
      {{"a.ay"}, "a.ay", "a.INI", "a_0_1.BIN", "a_0_1.BIN"},       // short BaseName is the prefix
      {{"ab.ay"}, "ab.ay", "ab.INI", "ab_0_1.BIN", "ab_0_1.BIN"},  // two-byte prefix
      {{"my.tune.ay"},
       "my.tune.ay",
       "my.tune.INI",
       "my._0_1.BIN",
       "my._0_1.BIN"},  // last dot counts
      {{"tune.txt"},
       "tune.txt",
       "tune.INI",
       "tun_0_1.BIN",
       "tun_0_1.BIN"},                                                     // extension not compared
      {{"TUNE.AY"}, "TUNE.AY", "TUNE.INI", "TUN_0_1.BIN", "TUN_0_1.BIN"},  // case kept, .INI upper
      {{"dir/tune.ay"},
       "dir/tune.ay",
       "dir/tune.INI",
       "dir_0_1.BIN",
       "dir_0_1.BIN"},                                                  // beside input
      {{"d/x.ay"}, "d/x.ay", "d/x.INI", "d/x_0_1.BIN", "d/x_0_1.BIN"},  // prefix holds the slash
      {{"ab/tune.ay"},
       "ab/tune.ay",
       "ab/tune.INI",
       "ab/_0_1.BIN",
       "ab/_0_1.BIN"},  // prefix ends in it
      {{"./tune.ay"},
       "tune.ay",
       "./tune.INI",
       "./t_0_1.BIN",
       "t_0_1.BIN"},  // "./" is in the prefix
      {{"music.d/tune"}, "music.d/tune", "music.INI", "mus_0_1.BIN", "mus_0_1.BIN"},  // dot in dir
      {{"\xC3\xA9t\xC3\xA9.ay"},
       "\xC3\xA9t\xC3\xA9.ay",
       "\xC3\xA9t\xC3\xA9.INI",
       "\xC3\xA9t_0_1.BIN",
       "\xC3\xA9t_0_1.BIN"},  // UTF-8 bytes pass unchanged
      {{"", "tune.ay"}, "tune.ay", "tune.INI", "tun_0_1.BIN", "tun_0_1.BIN"},  // empty args skipped
      {{"tune.ay", "", ""}, "tune.ay", "tune.INI", "tun_0_1.BIN", "tun_0_1.BIN"},
  };
  for (const TNameRow& Row : Rows) ExpectNamesFromTheArgument(Row);
}

// Names that a POSIX file system keeps byte for byte.
TEST_F(E2e, NamesKeptByteForByte) {
  if (UnderWine())
    GTEST_SKIP() << "Windows drops a trailing dot from a file name, and its names are UTF-16, "
                    "where a name cut inside a UTF-8 character has no form";
  const TNameRow Rows[] = {
      {{"tune."}, "tune.", "tune.INI", "tun_0_1.BIN", "tun_0_1.BIN"},  // dot as the last byte
      {{"a\xE2\x99\xAA.ay"},
       "a\xE2\x99\xAA.ay",
       "a\xE2\x99\xAA.INI",
       "a\xE2\x99_0_1.BIN",
       "a\xE2\x99_0_1.BIN"},  // prefix cuts a character
  };
  for (const TNameRow& Row : Rows) ExpectNamesFromTheArgument(Row);
}

TEST_F(E2e, WrongArgumentsGiveTheUsageText) {
  const std::vector<std::string> Rows[] = {
      {},                       // no argument
      {""},                     // only an empty one
      {"", ""},                 // empty ones are not counted
      {"tune.ay", "x.ay"},      // two arguments
      {"tune.ay", "", "x.ay"},  // two, with an empty one between
      {"tune"},                 // no dot at all
      {".ay"},                  // the only dot is the first byte
      {"."},                    // a lone dot
  };
  const TBytes Ay = BuildAy(OneBlockSpec()).Bytes;
  for (const char* Name : {"tune.ay", "x.ay", "tune", ".ay"}) Put(Name, Ay);
  const TTree Before = Tree();
  for (const std::vector<std::string>& Args : Rows) {
    SCOPED_TRACE(::testing::PrintToString(Args));
    const TRunResult Result = Run(Args);
    EXPECT_EQ(Result.ExitStatus, 0);
    EXPECT_EQ(Result.Stdout, UsageText);
    EXPECT_EQ(Tree(), Before);
  }
}

TEST_F(E2e, FilesOfOtherKindsAreRejected) {
  struct TRow {
    std::string Start;  // replaces the first bytes of a valid file
    std::string Line;
  } const Rows[] = {
      {"zxayEMUL", "Error: Not .AY file"},                // identifier in lower case
      {"ZXAXEMUL", "Error: Not .AY file"},                // one byte off
      {"EMULZXAY", "Error: Not .AY file"},                // swapped
      {"ZXAYemul", "Error: Not Z80 emulation .AY file"},  // type in lower case
      {"ZXAYAMAD", "Error: Not Z80 emulation .AY file"},  // another type
  };
  const TBytes Valid = BuildAy(OneBlockSpec()).Bytes;
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Start);
    TScratchDir Scratch;
    TBytes Bytes = Valid;
    std::copy(Row.Start.begin(), Row.Start.end(), Bytes.begin());
    WriteFile(Scratch.Path, "tune.ay", Bytes);
    const TRunResult Result = RunKorvex(Scratch.Path, {"tune.ay"});
    EXPECT_EQ(Result.ExitStatus, 0);
    EXPECT_EQ(Result.Stdout, Row.Line + "\r\n");
    EXPECT_EQ(ReadTree(Scratch.Path), (TTree{{"tune.ay", AsString(Bytes)}}));
  }
}

TEST_F(E2e, ShortFilesAreRejectedByTheirIdentifiers) {
  struct TRow {
    std::string Bytes;
    std::string Line;
  } const Rows[] = {
      {std::string(20, '\0'), "Error: Not .AY file"},  // twenty zero bytes
      {"ZXAYEMUX" + std::string(12, '\0'),
       "Error: Not Z80 emulation .AY file"},                   // exactly 20 bytes
      {"zxay" + std::string(16, ' '), "Error: Not .AY file"},  // lower case, type unread
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Line);
    TScratchDir Scratch;
    WriteFile(Scratch.Path, "t.ay", Row.Bytes);
    const TRunResult Result = RunKorvex(Scratch.Path, {"t.ay"});
    EXPECT_EQ(Result.ExitStatus, 0);
    EXPECT_EQ(Result.Stdout, Row.Line + "\r\n");
    EXPECT_EQ(ReadTree(Scratch.Path), (TTree{{"t.ay", Row.Bytes}}));
  }
}

TEST_F(E2e, ZeroInitTakesTheFirstBlockAddress) {
  struct TRow {
    unsigned StoredInit;
    std::vector<std::uint16_t> Addresses;
    unsigned Init;
  } const Rows[] = {
      {0, {0x8000, 0x4000}, 0x8000},  // zero: the first block's address
      {0, {0x0001}, 1},               // the smallest address
      {0x1234, {0x8000}, 0x1234},     // non-zero stays, matching no block
      {0, {}, 0},                     // no blocks: stays zero
      {0xFFFF, {}, 0xFFFF},           // no blocks, non-zero: stays
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.StoredInit);
    TScratchDir Scratch;
    TAySpec Fields;
    TSongSpec Song;
    Song.Name = "S";
    Song.Init = static_cast<std::uint16_t>(Row.StoredInit);
    std::vector<TCode> Codes;
    for (std::uint16_t Address : Row.Addresses) {
      Song.Blocks.push_back(
          {.Address = Address, .Bytes = Pattern(1, static_cast<std::uint8_t>(Codes.size()))});
      Codes.push_back({"tun_0_" + std::to_string(Codes.size() + 1) + ".BIN", Address});
    }
    Fields.Songs = {Song};
    const TBytes Ay = BuildAy(Fields).Bytes;
    WriteFile(Scratch.Path, "tune.ay", Ay);

    const TRunResult Result = RunKorvex(Scratch.Path, {"tune.ay"});

    EXPECT_EQ(Result.ExitStatus, 0);
    EXPECT_EQ(ReadFile(Scratch.Path, "tune.INI"),
              Header("", "") + Section({.Name = "S", .Init = Row.Init, .Codes = Codes}));
  }
}

// Each row is one block, the last thing in the file: Present bytes are laid
// out, Stored is the length its table entry gives.
TEST_F(E2e, BlockLengthsAreCutToTheAddressSpaceAndTheFile) {
  struct TRow {
    unsigned Address;
    unsigned Stored;
    std::size_t Present;
    std::size_t Written;
  } const Rows[] = {
      {0xFF00, 512, 512, 256},           // 256 below the end of the address space
      {0xFE00, 512, 512, 512},           // ends exactly at 65536
      {0xFFFF, 2, 2, 1},                 // the last address
      {0x0002, 0xFFFF, 0xFFFF, 0xFFFE},  // 2 + 65535 passes 65536 only without 16-bit wrap
      {0x0001, 0xFFFF, 0xFFFF, 0xFFFF},  // ends exactly at 65536
      {0x8000, 100, 10, 10},             // runs past the end of the file
      {0xFF00, 0x1000, 100, 100},        // both cuts, the file's the shorter
      {0xFF00, 0x1000, 300, 256},        // both cuts, the address space's the shorter
      {0x8000, 5, 0, 0},                 // offset exactly at the file size
      {0x8000, 0, 0, 0},                 // zero length at the end
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(::testing::Message() << Row.Address << " " << Row.Stored << " " << Row.Present);
    TScratchDir Scratch;
    TAySpec Fields;
    TSongSpec Song;
    Song.Name = "Cut";
    Song.Init = 1;
    Song.Blocks = {{.Address = static_cast<std::uint16_t>(Row.Address),
                    .Bytes = Pattern(Row.Present, 7),
                    .Length = static_cast<std::uint16_t>(Row.Stored)}};
    Fields.Songs = {Song};
    const TBytes Ay = BuildAy(Fields).Bytes;
    WriteFile(Scratch.Path, "cut.ay", Ay);

    const TRunResult Result = RunKorvex(Scratch.Path, {"cut.ay"});

    EXPECT_EQ(Result.ExitStatus, 0);
    EXPECT_EQ(Result.Stdout, Console("", "", {"Cut"}));
    const TTree Expected = {
        {"cut.ay", AsString(Ay)},
        {"cut.INI",
         Header("", "") +
             Section({.Name = "Cut", .Init = 1, .Codes = {{"cut_0_1.BIN", Row.Address}}})},
        {"cut_0_1.BIN", AsString(Pattern(Row.Written, 7))},
    };
    EXPECT_EQ(ReadTree(Scratch.Path), Expected);
  }
}

TEST_F(E2e, ABlockRunningPastTheEndTakesEverythingBehindIt) {
  TAySpec Fields;
  TSongSpec Song;
  Song.Name = "S";
  Song.Init = 1;
  Song.Blocks = {{.Address = 0x0100, .Bytes = Pattern(3, 1), .Length = 0xF000},
                 {.Address = 0x0200, .Bytes = Pattern(4, 0x50)}};
  Fields.Songs = {Song};
  const TAyImage Image = BuildAy(Fields);
  Put("tune.ay", Image.Bytes);

  const TRunResult Result = Run({"tune.ay"});

  EXPECT_EQ(Result.ExitStatus, 0);
  const std::size_t Offset = Image.Layout.Songs[0].BlockBytes[0];
  EXPECT_EQ(ReadFile(Dir.Path, "tun_0_1.BIN"),
            Slice(Image.Bytes, Offset, Image.Bytes.size() - Offset));
  EXPECT_EQ(ReadFile(Dir.Path, "tun_0_2.BIN"), AsString(Pattern(4, 0x50)));
}

TEST_F(E2e, BlocksAreWrittenOncePerOffsetAndLength) {
  TAySpec Fields;
  TSongSpec First;
  First.Name = "First";
  First.Init = 0x8000;
  First.Blocks = {
      {.Address = 0x8000, .Bytes = Pattern(4, 0xA0)},                    // offset X, 4 bytes
      {.Address = 0x8100, .Length = 2, .SameBytesAs = TBlockRef{0, 0}},  // X, 2 bytes: new file
      {.Address = 0x8200, .Bytes = Pattern(4, 0xA0)},                    // same bytes elsewhere
  };
  TSongSpec Second;
  Second.Name = "Second";
  Second.Init = 0x4000;
  Second.Blocks = {
      {.Address = 0x4000, .SameBytesAs = TBlockRef{0, 0}},               // X, 4: first file again
      {.Address = 0x4100, .SameBytesAs = TBlockRef{0, 1}},               // X, 2: second file again
      {.Address = 0x4200, .Length = 3, .SameBytesAs = TBlockRef{0, 2}},  // new length: new file
  };
  Fields.Songs = {First, Second};
  const TBytes Ay = BuildAy(Fields).Bytes;
  Put("tune.ay", Ay);

  const TRunResult Result = Run({"tune.ay"});

  EXPECT_EQ(Result.ExitStatus, 0);
  EXPECT_EQ(Result.Stdout, Console("", "", {"First", "Second"}));
  const TTree Expected = {
      {"tune.ay", AsString(Ay)},
      {"tune.INI", Header("", "") +
                       Section({.Name = "First",
                                .Init = 0x8000,
                                .Codes = {{"tun_0_1.BIN", 0x8000},
                                          {"tun_0_2.BIN", 0x8100},
                                          {"tun_0_3.BIN", 0x8200}}}) +
                       Section({.Name = "Second",
                                .Init = 0x4000,
                                .Codes = {{"tun_0_1.BIN", 0x4000},
                                          {"tun_0_2.BIN", 0x4100},
                                          {"tun_1_3.BIN", 0x4200}}})},
      {"tun_0_1.BIN", "\xA0\xA1\xA2\xA3"},
      {"tun_0_2.BIN", "\xA0\xA1"},
      {"tun_0_3.BIN", "\xA0\xA1\xA2\xA3"},
      {"tun_1_3.BIN", "\xA0\xA1\xA2"},
  };
  EXPECT_EQ(Tree(), Expected);
}

TEST_F(E2e, EmptyBlocksAndSongsWithoutBlocks) {
  TAySpec Fields;
  TSongSpec First;
  First.Name = "One";
  First.Init = 0x8000;
  First.Blocks = {
      {.Address = 0x8000},                                  // zero length at offset X
      {.Address = 0x9000, .Bytes = Pattern(3, 1)},          // X too, 3 bytes: another file
      {.Address = 0xA000, .SameBytesAs = TBlockRef{0, 0}},  // X, 0 bytes: the empty file again
  };
  TSongSpec Empty;
  Empty.Name = "None";
  Empty.Stack = 7;
  TSongSpec Third;
  Third.Name = "Three";
  Third.Init = 0x9000;
  Third.Blocks = {{.Address = 0x9000, .SameBytesAs = TBlockRef{0, 1}}};
  Fields.Songs = {First, Empty, Third};
  const TBytes Ay = BuildAy(Fields).Bytes;
  Put("tune.ay", Ay);

  const TRunResult Result = Run({"tune.ay"});

  EXPECT_EQ(Result.ExitStatus, 0);
  EXPECT_EQ(Result.Stdout, Console("", "", {"One", "None", "Three"}));
  const TTree Expected = {
      {"tune.ay", AsString(Ay)},
      {"tune.INI",
       Header("", "") +
           Section({.Name = "One",
                    .Init = 0x8000,
                    .Codes = {{"tun_0_1.BIN", 0x8000},
                              {"tun_0_2.BIN", 0x9000},
                              {"tun_0_1.BIN", 0xA000}}}) +
           Section({.Name = "None", .Stack = 7}) +
           Section({.Name = "Three", .Init = 0x9000, .Codes = {{"tun_0_2.BIN", 0x9000}}})},
      {"tun_0_1.BIN", ""},
      {"tun_0_2.BIN", "\x01\x02\x03"},
  };
  EXPECT_EQ(Tree(), Expected);
}

TEST_F(E2e, SongsMayShareNamesDataAndBlockTables) {
  TAySpec Fields;
  TSongSpec First;
  First.Name = "Shared";
  First.Stack = 100;
  First.Init = 0x6000;
  First.SongLength = 9;
  First.Blocks = {{.Address = 0x6000, .Bytes = Pattern(2, 9)}};
  TSongSpec Twin;  // the same name and song data record
  Twin.NameOf = 0;
  Twin.DataOf = 0;
  TSongSpec Cousin;  // its own name and record, the first song's block table
  Cousin.Name = "Cousin";
  Cousin.Stack = 200;
  Cousin.BlocksOf = 0;
  Fields.Songs = {First, Twin, Cousin};
  const TBytes Ay = BuildAy(Fields).Bytes;
  Put("s.ay", Ay);

  const TRunResult Result = Run({"s.ay"});

  EXPECT_EQ(Result.ExitStatus, 0);
  EXPECT_EQ(Result.Stdout, Console("", "", {"Shared", "Shared", "Cousin"}));
  const std::string Shared = Section({.Name = "Shared",
                                      .Stack = 100,
                                      .Init = 0x6000,
                                      .SongLength = 9,
                                      .Codes = {{"s_0_1.BIN", 0x6000}}});
  const TTree Expected = {
      {"s.ay", AsString(Ay)},
      {"s.INI", Header("", "") + Shared + Shared +
                    Section({.Name = "Cousin",
                             .Stack = 200,
                             .Init = 0x6000,  // zero Init, default
                             .Codes = {{"s_0_1.BIN", 0x6000}}})},
      {"s_0_1.BIN", "\x09\x0A"},
  };
  EXPECT_EQ(Tree(), Expected);
}

TEST_F(E2e, TextsPassThroughByteForByte) {
  const std::string Author = "K\xE9vin = \xFF\x80";
  const std::string Misc = "line one\r\nline two\nthree\r";
  const std::string Name = "=\x7F\xC3\xA9\r\n";
  TAySpec Fields = OneBlockSpec();
  Fields.Author = Author;
  Fields.Misc = Misc;
  Fields.Songs[0].Name = Name;
  Put("t.ay", BuildAy(Fields).Bytes);

  const TRunResult Result = Run({"t.ay"});

  EXPECT_EQ(Result.ExitStatus, 0);
  EXPECT_EQ(Result.Stdout, Console(Author, Misc, {Name}));
  EXPECT_EQ(ReadFile(Dir.Path, "t.INI"),
            Header(Author, Misc) +
                Section({.Name = Name, .Init = 0x8000, .Codes = {{"t_0_1.BIN", 0x8000}}}));
}

TEST_F(E2e, TextPointersAreFollowedAsTheyStand) {
  struct TRow {
    const char* What;
    std::function<void(TAyImage&)> Change;
    std::string Author, Misc;
  } const Rows[] = {
      {"author pointer 0: its own zero byte",
       [](TAyImage& I) { PutWord(I.Bytes, AuthorPointerPos, 0); }, "", "M"},
      {"author pointer -12: the header's first bytes",
       [](TAyImage& I) { PointAt(I.Bytes, AuthorPointerPos, 0); }, "ZXAYEMUL\x03\x01", "M"},
      {"misc at the author text: read twice",
       [](TAyImage& I) { PointAt(I.Bytes, MiscPointerPos, static_cast<long>(I.Layout.Author)); },
       "A", "A"},
      {"ignored pointer and the song data's first four bytes",
       [](TAyImage& I) {
         PutWord(I.Bytes, IgnoredPointerPos, 0x8000);
         for (std::size_t k = 0; k < 4; ++k) I.Bytes[I.Layout.Songs[0].Data + k] = 0xFF;
       },
       "A", "M"},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.What);
    TScratchDir Scratch;
    TAySpec Fields = OneBlockSpec();
    Fields.FileVersion = 3;
    Fields.PlayerVersion = 1;
    TAyImage Image = BuildAy(Fields);
    Row.Change(Image);
    WriteFile(Scratch.Path, "tune.ay", Image.Bytes);

    const TRunResult Result = RunKorvex(Scratch.Path, {"tune.ay"});

    EXPECT_EQ(Result.ExitStatus, 0);
    EXPECT_EQ(Result.Stdout, Console(Row.Author, Row.Misc, {"Tune"}));
    EXPECT_EQ(ReadFile(Scratch.Path, "tune.INI"),
              Header(Row.Author, Row.Misc, 0, 3, 1) +
                  Section({.Name = "Tune", .Init = 0x8000, .Codes = {{"tun_0_1.BIN", 0x8000}}}));
  }
}

TEST_F(E2e, ExistingOutputFilesAreReplaced) {
  const TBytes Ay = BuildAy(OneBlockSpec()).Bytes;
  Put("tune.ay", Ay);
  WriteFile(Dir.Path, "tune.INI", std::string(3000, 'x'));
  WriteFile(Dir.Path, "tun_0_1.BIN", std::string(100, 'y'));

  const TRunResult Result = Run({"tune.ay"});

  EXPECT_EQ(Result.ExitStatus, 0);
  const TTree Expected = {{"tune.ay", AsString(Ay)},
                          {"tune.INI", OneBlockDescriptor("tun_0_1.BIN")},
                          {"tun_0_1.BIN", "\x11\x22\x33\x44"}};
  EXPECT_EQ(Tree(), Expected);
}

TEST_F(E2e, TwoHundredFiftySixSongs) {
  TAySpec Fields;
  Fields.FirstSong = 255;
  std::string Descriptor = Header("", "", 255);
  std::string Stdout = "Author: \r\nMisc: \r\n";
  TTree Expected;
  for (unsigned i = 0; i < 256; ++i) {
    TSongSpec Song;
    Song.Name = "S" + std::to_string(i);
    Song.SongLength = static_cast<std::uint16_t>(i * 100);
    Song.Blocks = {{.Address = static_cast<std::uint16_t>(0x8000 + i),
                    .Bytes = {static_cast<std::uint8_t>(i)}}};
    Fields.Songs.push_back(Song);
    const std::string File = "man_" + std::to_string(i) + "_1.BIN";
    Stdout += "Song #" + std::to_string(i) + " Title: " + Song.Name + "\r\n";
    Descriptor += Section({.Name = Song.Name,
                           .Init = 0x8000 + i,
                           .SongLength = i * 100,
                           .Codes = {{File, 0x8000 + i}}});
    Expected[File] = std::string(1, static_cast<char>(i));
  }
  const TBytes Ay = BuildAy(Fields).Bytes;
  Put("many.ay", Ay);
  Expected["many.ay"] = AsString(Ay);
  Expected["many.INI"] = Descriptor;

  const TRunResult Result = Run({"many.ay"});

  EXPECT_EQ(Result.ExitStatus, 0);
  EXPECT_EQ(Result.Stdout, Stdout);
  EXPECT_EQ(Tree(), Expected);
}

// Failures while the AY structure is read: nothing is created, and the
// report is the only line.
TEST_F(E2e, ReadingFailuresEndTheRunBeforeAnyOutput) {
  using TChange = std::function<void(TAyImage&)>;
  auto End = [](const TAyImage& I) { return static_cast<long>(I.Bytes.size()); };
  auto Song = [](const TAyImage& I) -> const TSongLayout& { return I.Layout.Songs[0]; };
  struct TRow {
    const char* What;
    TChange Change;
    int Code;
    TLocation Where;
  } const Rows[] = {
      {"empty file", [](TAyImage& I) { Truncate(I.Bytes, 0); }, 100, TLocation::ReadHeader},
      {"19 bytes", [](TAyImage& I) { Truncate(I.Bytes, 19); }, 100, TLocation::ReadHeader},
      {"only the header, pointers 0",
       [](TAyImage& I) {
         Truncate(I.Bytes, 20);
         for (std::size_t Pos : {AuthorPointerPos, MiscPointerPos, SongTablePointerPos})
           PutWord(I.Bytes, Pos, 0);
       },
       100, TLocation::ReadSongTableEntry},
      {"author before the start", [](TAyImage& I) { PointAt(I.Bytes, AuthorPointerPos, -1); },
       EINVAL, TLocation::SeekAuthorText},
      {"author without its zero byte",
       [&](TAyImage& I) { PointAt(I.Bytes, AuthorPointerPos, End(I) - 3); }, 100,
       TLocation::ReadAuthorText},
      {"author past the end", [&](TAyImage& I) { PointAt(I.Bytes, AuthorPointerPos, End(I) + 9); },
       100, TLocation::ReadAuthorText},
      {"misc before the start", [](TAyImage& I) { PointAt(I.Bytes, MiscPointerPos, -14); }, EINVAL,
       TLocation::SeekMiscText},
      {"misc without its zero byte",
       [&](TAyImage& I) { PointAt(I.Bytes, MiscPointerPos, End(I) - 1); }, 100,
       TLocation::ReadMiscText},
      {"song table before the start",
       [](TAyImage& I) { PointAt(I.Bytes, SongTablePointerPos, -1); }, EINVAL,
       TLocation::SeekSongTable},
      {"song table at the end",
       [&](TAyImage& I) { PointAt(I.Bytes, SongTablePointerPos, End(I) - 2); }, 100,
       TLocation::ReadSongTableEntry},
      {"name before the start", [&](TAyImage& I) { PointAt(I.Bytes, Song(I).Entry, -1); }, EINVAL,
       TLocation::SeekSongName},
      {"name without its zero byte",
       [&](TAyImage& I) { PointAt(I.Bytes, Song(I).Entry, End(I) - 2); }, 100,
       TLocation::ReadSongName},
      {"song data before the start",
       [&](TAyImage& I) { PointAt(I.Bytes, Song(I).Entry + 2, -100); }, EINVAL,
       TLocation::SeekSongData},
      {"song data cut short", [&](TAyImage& I) { Truncate(I.Bytes, Song(I).Data + 13); }, 100,
       TLocation::ReadSongData},
      {"entry points before the start",
       [&](TAyImage& I) { PointAt(I.Bytes, Song(I).Data + 10, -1); }, EINVAL,
       TLocation::SeekPoints},
      {"entry points cut short", [&](TAyImage& I) { Truncate(I.Bytes, Song(I).Points + 5); }, 100,
       TLocation::ReadPoints},
      {"block table before the start",
       [&](TAyImage& I) { PointAt(I.Bytes, Song(I).Data + 12, -1); }, EINVAL,
       TLocation::SeekBlockTable},
      {"block table past the end",
       [&](TAyImage& I) { PointAt(I.Bytes, Song(I).Data + 12, End(I) + 1); }, 100,
       TLocation::ReadBlockAddress},
      {"address cut short", [&](TAyImage& I) { Truncate(I.Bytes, Song(I).BlockEntries[0] + 1); },
       100, TLocation::ReadBlockAddress},
      {"length cut short", [&](TAyImage& I) { Truncate(I.Bytes, Song(I).BlockEntries[0] + 3); },
       100, TLocation::ReadBlockLength},
      {"offset cut short", [&](TAyImage& I) { Truncate(I.Bytes, Song(I).BlockEntries[0] + 5); },
       100, TLocation::ReadBlockOffset},
      {"no terminating address", [&](TAyImage& I) { Truncate(I.Bytes, Song(I).Terminator); }, 100,
       TLocation::ReadBlockAddress},
      {"half a terminating address",
       [&](TAyImage& I) { Truncate(I.Bytes, Song(I).Terminator + 1); }, 100,
       TLocation::ReadBlockAddress},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.What);
    TScratchDir Scratch;
    TAyImage Image = BuildAy(OneBlockSpec());
    Row.Change(Image);
    WriteFile(Scratch.Path, "tune.ay", Image.Bytes);

    const TRunResult Result = RunKorvex(Scratch.Path, {"tune.ay"});

    EXPECT_EQ(Result.ExitStatus, Row.Code);
    EXPECT_EQ(Result.Stdout, Report(Row.Code, Row.Where));
    EXPECT_EQ(ReadTree(Scratch.Path), (TTree{{"tune.ay", AsString(Image.Bytes)}}));
  }
}

// Wildcards in the argument are bytes of the name, never expanded into the
// names of existing files.
TEST_F(E2e, WildcardsInTheArgumentAreNotExpanded) {
  Put("tune.ay", BuildAy(OneBlockSpec()).Bytes);
  const TTree Before = Tree();
  // Windows refuses '*' and '?' in a name, where POSIX finds no such file.
  const int Code = UnderWine() ? EINVAL : ENOENT;
  for (const char* Arg : {"*.ay", "t?ne.ay", "[t]une.ay"}) {
    SCOPED_TRACE(Arg);
    const TRunResult Result = Run({Arg});
    const int Expected = std::string_view(Arg).starts_with('[') ? ENOENT : Code;
    EXPECT_EQ(Result.ExitStatus, Expected);
    EXPECT_EQ(Result.Stdout, Report(Expected, TLocation::OpenAyFile));
    EXPECT_EQ(Tree(), Before);
  }
}

TEST_F(E2e, InputThatCannotBeRead) {
  struct TRow {
    std::string Arg;
    int Code;
    TLocation Where;
  } const Rows[] = {
      {"missing.ay", ENOENT, TLocation::OpenAyFile},    // no such file
      {"gone/tune.ay", ENOENT, TLocation::OpenAyFile},  // no such directory
  };
  const TTree Before = Tree();
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Arg);
    const TRunResult Result = Run({Row.Arg});
    EXPECT_EQ(Result.ExitStatus, Row.Code);
    EXPECT_EQ(Result.Stdout, Report(Row.Code, Row.Where));
    EXPECT_EQ(Tree(), Before);
  }
}

// A pipe cannot be positioned: the first positioning, to the author text,
// is refused by the system, and nothing is created.
TEST_F(E2e, APipeAsInputIsRefusedAtItsFirstPositioning) {
  if (UnderWine()) GTEST_SKIP() << "Windows has no named pipes in the file system";
  const std::string Fifo = Dir.Path + "/tune.ay";
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  const TBytes Ay = BuildAy(OneBlockSpec()).Bytes;
  std::thread Writer([&Fifo, &Ay] {
    // The tool may stop reading early; a closed pipe must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    const int Fd = open(Fifo.c_str(), O_WRONLY);
    if (Fd < 0) return;
    (void)!write(Fd, Ay.data(), Ay.size());
    close(Fd);
  });
  const TRunResult Result = Run({"tune.ay"});
  Writer.join();
  EXPECT_EQ(Result.ExitStatus, ESPIPE);
  EXPECT_EQ(Result.Stdout, Report(ESPIPE, TLocation::SeekAuthorText));
  EXPECT_EQ(Tree(), (TTree{{"tune.ay", "<special>"}}));
}

TEST_F(E2e, DescriptorThatCannotBeCreated) {
  struct TRow {
    const char* What;
    std::function<void(const std::string&)> Prepare;
    int Code;
  } const Rows[] = {
      {"its name leads into a missing directory",
       [](const std::string& D) { MakeSymlink(D, "tune.INI", "missing/tune.INI"); }, ENOENT},
  };
  const TBytes Ay = BuildAy(OneBlockSpec()).Bytes;
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.What);
    TScratchDir Scratch;
    WriteFile(Scratch.Path, "tune.ay", Ay);
    Row.Prepare(Scratch.Path);
    const TTree Before = ReadTree(Scratch.Path);

    const TRunResult Result = RunKorvex(Scratch.Path, {"tune.ay"});

    EXPECT_EQ(Result.ExitStatus, Row.Code);
    EXPECT_EQ(Result.Stdout, Report(Row.Code, TLocation::CreateDescriptorFile));
    EXPECT_EQ(ReadTree(Scratch.Path), Before);
  }
}

// A song of two blocks; the second one's trouble ends the run after the
// first block file has been written.
TEST_F(E2e, FailuresAtTheSecondBlockKeepWhatWasWritten) {
  auto End = [](const TAyImage& I) { return static_cast<long>(I.Bytes.size()); };
  struct TRow {
    const char* What;
    std::function<void(TAyImage&)> Change;
    std::function<void(const std::string&)> Prepare;
    int Code;
    TLocation Where;
  } const Rows[] = {
      {"offset before the start",
       [](TAyImage& I) { PointAt(I.Bytes, I.Layout.Songs[0].BlockEntries[1] + 4, -1); },
       [](const std::string&) {}, EINVAL, TLocation::SeekBlockBytes},
      {"offset one past the end",
       [&](TAyImage& I) { PointAt(I.Bytes, I.Layout.Songs[0].BlockEntries[1] + 4, End(I) + 1); },
       [](const std::string&) {}, 100, TLocation::ReadBlockBytes},
      {"offset past the end, stored length 0: cut to 65535",
       [&](TAyImage& I) {
         PutWord(I.Bytes, I.Layout.Songs[0].BlockEntries[1] + 2, 0);
         PointAt(I.Bytes, I.Layout.Songs[0].BlockEntries[1] + 4, End(I) + 1);
       },
       [](const std::string&) {}, 100, TLocation::ReadBlockBytes},
      {"block file on a full device", [](TAyImage&) {},
       [](const std::string& D) { MakeSymlink(D, "tun_0_2.BIN", "/dev/full"); }, ENOSPC,
       TLocation::WriteBlockFile},
  };
  TAySpec Fields = OneBlockSpec();
  Fields.Songs[0].Blocks.push_back({.Address = 0x9000, .Bytes = Pattern(6, 0x30)});
  const std::string Whole = OneBlockDescriptor("tun_0_1.BIN");
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.What);
    TScratchDir Scratch;
    TAyImage Image = BuildAy(Fields);
    Row.Change(Image);
    WriteFile(Scratch.Path, "tune.ay", Image.Bytes);
    Row.Prepare(Scratch.Path);
    TTree Expected = ReadTree(Scratch.Path);

    const TRunResult Result = RunKorvex(Scratch.Path, {"tune.ay"});

    EXPECT_EQ(Result.ExitStatus, Row.Code);
    EXPECT_EQ(Result.Stdout, Console("A", "M", {"Tune"}) + Report(Row.Code, Row.Where));
    TTree Actual = ReadTree(Scratch.Path);
    ASSERT_TRUE(Actual.contains("tune.INI"));
    EXPECT_TRUE(IsPrefix(Actual["tune.INI"], Whole)) << Actual["tune.INI"];
    Expected["tune.INI"] = Actual["tune.INI"];
    Expected["tun_0_1.BIN"] = "\x11\x22\x33\x44";
    EXPECT_EQ(Actual, Expected);
  }
}

// A directory where the run needs a file: the input opens, but its read is
// refused; an output cannot be created. What was written before stays.
TEST_F(E2e, ADirectoryWhereAFileIsNeeded) {
  if (UnderWine())
    GTEST_SKIP() << "Windows refuses to open a directory as a file at the open itself, with "
                    "EACCES instead of EISDIR";
  struct TRow {
    const char* Directory;  // made beside tune.ay
    const char* Arg;
    TLocation Where;
    bool FirstBlockWritten;  // the author, misc and title lines came first
  } const Rows[] = {
      {"folder.ay", "folder.ay", TLocation::ReadHeader, false},         // the input
      {"tune.INI", "tune.ay", TLocation::CreateDescriptorFile, false},  // the descriptor
      {"tun_0_2.BIN", "tune.ay", TLocation::CreateBlockFile, true},     // the second block file
  };
  TAySpec Fields = OneBlockSpec();
  Fields.Songs[0].Blocks.push_back({.Address = 0x9000, .Bytes = Pattern(6, 0x30)});
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Directory);
    TScratchDir Scratch;
    WriteFile(Scratch.Path, "tune.ay", BuildAy(Fields).Bytes);
    MakeDir(Scratch.Path, Row.Directory);
    TTree Expected = ReadTree(Scratch.Path);

    const TRunResult Result = RunKorvex(Scratch.Path, {Row.Arg});

    EXPECT_EQ(Result.ExitStatus, EISDIR);
    EXPECT_EQ(Result.Stdout,
              (Row.FirstBlockWritten ? OneBlockConsole : "") + Report(EISDIR, Row.Where));
    TTree Actual = ReadTree(Scratch.Path);
    if (Row.FirstBlockWritten) {
      ASSERT_TRUE(Actual.contains("tune.INI"));
      EXPECT_TRUE(IsPrefix(Actual["tune.INI"], OneBlockDescriptor("tun_0_1.BIN")));
      Expected["tune.INI"] = Actual["tune.INI"];
      Expected["tun_0_1.BIN"] = "\x11\x22\x33\x44";
    }
    EXPECT_EQ(Actual, Expected);
  }
}

TEST_F(E2e, AShortBlockWriteStopsTheRun) {
  if (UnderWine())
    GTEST_SKIP() << "Windows has no file size limit (RLIMIT_FSIZE) to cut a write short; "
                    "under wine the write fails whole with EINVAL";
  TAySpec Fields = OneBlockSpec();
  Fields.Songs[0].Blocks[0].Bytes = Pattern(1000, 3);
  const TBytes Ay = BuildAy(Fields).Bytes;
  Put("tune.ay", Ay);
  TRunOptions Options;
  Options.FileSizeLimit = 512;  // well above the descriptor's lines so far

  const TRunResult Result = Run({"tune.ay"}, Options);

  EXPECT_EQ(Result.ExitStatus, 101);
  EXPECT_EQ(Result.Stdout, OneBlockConsole + Report(101, TLocation::WriteBlockFile));
  TTree Actual = Tree();
  ASSERT_TRUE(Actual.contains("tune.INI"));
  EXPECT_TRUE(IsPrefix(Actual["tune.INI"], OneBlockDescriptor("tun_0_1.BIN")));
  const TTree Expected = {{"tune.ay", AsString(Ay)},
                          {"tune.INI", Actual["tune.INI"]},
                          {"tun_0_1.BIN", AsString(Pattern(512, 3))}};
  EXPECT_EQ(Actual, Expected);
}

TEST_F(E2e, AFailedDescriptorWriteIsReported) {
  Put("tune.ay", BuildAy(OneBlockSpec()).Bytes);
  MakeSymlink(Dir.Path, "tune.INI", "/dev/full");

  const TRunResult Result = Run({"tune.ay"});

  EXPECT_EQ(Result.ExitStatus, ENOSPC);
  const std::string Line = Report(ENOSPC, TLocation::WriteDescriptorLine);
  ASSERT_GE(Result.Stdout.size(), Line.size());
  EXPECT_EQ(Result.Stdout.substr(Result.Stdout.size() - Line.size()), Line);
  EXPECT_TRUE(
      IsPrefix(Result.Stdout.substr(0, Result.Stdout.size() - Line.size()), OneBlockConsole));
}

TEST_F(E2e, AFailingConsoleEndsTheRun) {
  TBytes NotAy = BuildAy(OneBlockSpec()).Bytes;
  NotAy[0] = 'z';
  Put("tune.ay", BuildAy(OneBlockSpec()).Bytes);
  Put("other.ay", NotAy);
  TRunOptions Full;
  Full.StdoutPath = "/dev/full";
  TRunOptions Closed;
  Closed.CloseStdout = true;
  struct TRow {
    const char* What;
    std::vector<std::string> Args;
    TRunOptions Options;
    int Code;
    TTree Created;  // besides the two input files
  } const Rows[] = {
      {"usage on a full device", {}, Full, ENOSPC, {}},
      {"rejection on a full device", {"other.ay"}, Full, ENOSPC, {}},
      {"author line on a full device", {"tune.ay"}, Full, ENOSPC, {{"tune.INI", ""}}},
      {"usage with stdout closed", {}, Closed, EBADF, {}},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.What);
    std::filesystem::remove(Dir.Path + "/tune.INI");
    const TRunResult Result = Run(Row.Args, Row.Options);
    EXPECT_EQ(Result.ExitStatus, Row.Code);
    TTree Expected = Row.Created;
    Expected["tune.ay"] = AsString(BuildAy(OneBlockSpec()).Bytes);
    Expected["other.ay"] = AsString(NotAy);
    EXPECT_EQ(Tree(), Expected);
  }
}

// No output may be the input file: the run refuses before creating anything.
TEST_F(E2e, OutputNamesThatDesignateTheInputAreRefused) {
  struct TRow {
    const char* What;
    std::string Arg;
    std::function<void(const std::string&, const TBytes&)> Prepare;
    std::string Clash;
  } const Rows[] = {
      {"input named like the descriptor", "x.INI",
       [](const std::string& D, const TBytes& Ay) { WriteFile(D, "x.INI", Ay); }, "x.INI"},
      {"input named like its first block file", "tun_0_1.BIN",
       [](const std::string& D, const TBytes& Ay) { WriteFile(D, "tun_0_1.BIN", Ay); },
       "tun_0_1.BIN"},
      {"input named like a later block file", "tun_1_1.BIN",
       [](const std::string& D, const TBytes& Ay) { WriteFile(D, "tun_1_1.BIN", Ay); },
       "tun_1_1.BIN"},
      {"descriptor name a symlink to the input", "tune.ay",
       [](const std::string& D, const TBytes& Ay) {
         WriteFile(D, "tune.ay", Ay);
         MakeSymlink(D, "tune.INI", "tune.ay");
       },
       "tune.INI"},
      {"descriptor name a hard link to the input", "tune.ay",
       [](const std::string& D, const TBytes& Ay) {
         WriteFile(D, "tune.ay", Ay);
         MakeHardLink(D, "tune.INI", "tune.ay");
       },
       "tune.INI"},
      {"descriptor beside the input a hard link to it", "dir/tune.ay",
       [](const std::string& D, const TBytes& Ay) {
         MakeDir(D, "dir");
         WriteFile(D, "dir/tune.ay", Ay);
         MakeHardLink(D, "dir/tune.INI", "dir/tune.ay");
       },
       "dir/tune.INI"},
      {"block file name a symlink to the input", "tune.ay",
       [](const std::string& D, const TBytes& Ay) {
         WriteFile(D, "tune.ay", Ay);
         MakeSymlink(D, "tun_1_1.BIN", "tune.ay");
       },
       "tun_1_1.BIN"},
  };
  // Two songs of one block each, with different bytes.
  TAySpec Fields = OneBlockSpec();
  Fields.Songs.push_back(OneBlockSpec().Songs[0]);
  Fields.Songs[1].Blocks[0].Bytes = {0x55};
  const TBytes Ay = BuildAy(Fields).Bytes;
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.What);
    TScratchDir Scratch;
    Row.Prepare(Scratch.Path, Ay);
    const TTree Before = ReadTree(Scratch.Path);

    const TRunResult Result = RunKorvex(Scratch.Path, {Row.Arg});

    EXPECT_EQ(Result.ExitStatus, InputClashStatus);
    EXPECT_EQ(Result.Stdout, "Error: Output file " + Row.Clash + " is the input file\r\n");
    EXPECT_EQ(ReadTree(Scratch.Path), Before);
  }
}

// A block file name that is never written, because its block reuses an
// earlier file, may be the input's.
TEST_F(E2e, ASharedBlockNameMayBeTheInput) {
  TAySpec Fields = OneBlockSpec();
  Fields.Songs.push_back(OneBlockSpec().Songs[0]);
  Fields.Songs[1].Blocks[0] = {.Address = 0x8000, .SameBytesAs = TBlockRef{0, 0}};
  const TBytes Ay = BuildAy(Fields).Bytes;
  Put("tun_1_1.BIN", Ay);

  const TRunResult Result = Run({"tun_1_1.BIN"});

  EXPECT_EQ(Result.ExitStatus, 0);
  EXPECT_EQ(Result.Stdout, Console("A", "M", {"Tune", "Tune"}));
  const std::string Song =
      Section({.Name = "Tune", .Init = 0x8000, .Codes = {{"tun_0_1.BIN", 0x8000}}});
  const TTree Expected = {{"tun_1_1.BIN", AsString(Ay)},
                          {"tun_1_1.INI", Header("A", "M") + Song + Song},
                          {"tun_0_1.BIN", "\x11\x22\x33\x44"}};
  EXPECT_EQ(Tree(), Expected);
}

TEST_F(E2e, TheCommittedExampleMatchesItsWriter) {
  ASSERT_EQ(RunProgram(KORVEX_MAKE_EXAMPLE, Dir.Path, {"example.ay"}).ExitStatus, 0);
  const std::string Committed = ReadFile("", KORVEX_EXAMPLE_AY);
  EXPECT_EQ(ReadFile(Dir.Path, "example.ay"), Committed);

  const TRunResult Result = Run({"example.ay"});

  EXPECT_EQ(Result.ExitStatus, 0);
  EXPECT_EQ(Result.Stdout,
            Console("Ada Quill", "Example tune for korvex", {"Overture", "Reprise", "Coda"}));
  const TTree Files = Tree();
  EXPECT_EQ(Files.at("exa_0_1.BIN"), "\xF3\x31\x00\xF0\xED\x56\xFB\xC9"s);
  EXPECT_EQ(Files.at("exa_0_2.BIN"), AsString(Pattern(128, 0x40)));  // cut at 65536
  EXPECT_EQ(Files.at("exa_1_2.BIN"), "\x01\x02\x03\x05\x08\x0D");
  EXPECT_EQ(Files.at("exa_2_1.BIN"), "\xC9");
  EXPECT_EQ(Files.size(), 6u);
  EXPECT_EQ(Files.at("example.INI"),
            Header("Ada Quill", "Example tune for korvex", 0, 3, 1) +
                Section({.Name = "Overture",
                         .Stack = 0xF000,
                         .Init = 0x8000,
                         .Interrupt = 0x8004,
                         .SongLength = 3000,
                         .FadeLength = 150,
                         .Codes = {{"exa_0_1.BIN", 0x8000}, {"exa_0_2.BIN", 0xFF80}}}) +
                Section({.Name = "Reprise",
                         .Stack = 0xF000,
                         .Init = 0x9000,
                         .Interrupt = 0x9004,
                         .HiReg = 0x12,
                         .LoReg = 0x34,
                         .SongLength = 1200,
                         .Codes = {{"exa_0_1.BIN", 0x9000}, {"exa_1_2.BIN", 0xC000}}}) +
                Section({.Name = "Coda",
                         .Stack = 0xE000,
                         .Init = 0x7000,
                         .SongLength = 400,
                         .FadeLength = 50,
                         .Codes = {{"exa_2_1.BIN", 0x7000}}}));
}

}  // namespace
