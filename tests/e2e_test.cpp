// End-to-end runs of the tool: each test lays out an AY file with the
// builder, runs the binary in a scratch directory and compares the exit
// status, the whole of stdout and every file left in the directory byte for
// byte (ExpectRun); expected descriptors and consoles come from the model of
// descriptor_model.h.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/run.h"
#include "ay_builder.h"
#include "descriptor_model.h"
#include "e2e_harness.h"
#include "platform/locations.h"

namespace {

using namespace std::string_literals;

// One song "Tune" with one 4-byte block at 0x8000 and Init 0x8000.
TAySpec OneBlockFields() {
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

const std::string OneBlockBytes = "\x11\x22\x33\x44";

TDescriptor OneBlockModel(const std::string& CodeName) {
  TDescriptor D = Describe(OneBlockFields());
  D.Songs[0].Codes = {{CodeName, 0x8000}};
  return D;
}

const std::string OneBlockConsole = RenderConsole(OneBlockModel(""));

std::string OneBlockDescriptor(const std::string& CodeName) {
  return RenderDescriptor(OneBlockModel(CodeName));
}

// The one-block song with a second block of six bytes at 0x9000.
TAySpec TwoBlockFields() {
  TAySpec Fields = OneBlockFields();
  Fields.Songs[0].Blocks.push_back({.Address = 0x9000, .Bytes = Pattern(6, 0x30)});
  return Fields;
}

std::string Slice(const TBytes& Bytes, std::size_t Start, std::size_t Length) {
  return std::string(Bytes.begin() + static_cast<long>(Start),
                     Bytes.begin() + static_cast<long>(Start + Length));
}

class E2e : public ::testing::Test {
 protected:
  TScratchDir Dir;

  void Put(const std::string& Name, const TBytes& Bytes) { WriteFile(Dir.Path, Name, Bytes); }
  TTree Tree() { return ReadTree(Dir.Path); }
  // A complete run over the file Name, written from Fields: status 0, the
  // model's console and descriptor, the input unchanged and Blocks.
  void ExpectComplete(const TAySpec& Fields, const std::string& Name, const TDescriptor& Model,
                      const TTree& Blocks, const TRunOptions& Options = {}) {
    const TBytes Ay = BuildAy(Fields).Bytes;
    Put(Name, Ay);
    TTree Expected = Blocks;
    Expected[Name] = AsString(Ay);
    Expected[Name.substr(0, Name.rfind('.')) + ".INI"] = RenderDescriptor(Model);
    ExpectRun(Dir.Path, {Name}, {.Status = 0, .Stdout = RenderConsole(Model), .Tree = Expected},
              Options);
  }
};

// The author text and the names start at different places in one text and
// end at its zero byte: each comes out whole, whether it lies within a text
// read before, starts before it or is its empty end.
TEST_F(E2e, TextsThatShareTheirZeroByteComeOutWhole) {
  TAySpec Fields = OneBlockFields();
  for (int Song = 1; Song < 4; ++Song) Fields.Songs.push_back({.DataOf = 0});
  const std::string Text = "Grand Finale";
  Fields.Trailer.assign(Text.begin(), Text.end());
  Fields.Trailer.push_back(0);
  TAyImage Image = BuildAy(Fields);
  const std::size_t AuthorStart = 3;
  const std::size_t NameStarts[] = {6, 0, 12, 6};
  PointAt(Image.Bytes, AuthorPointerPos, static_cast<long>(Image.Layout.Trailer + AuthorStart));
  TDescriptor Model = Describe(Fields);
  Model.Author = Text.substr(AuthorStart);
  for (std::size_t Song = 0; Song < 4; ++Song) {
    PointAt(Image.Bytes, Image.Layout.Songs[Song].Entry,
            static_cast<long>(Image.Layout.Trailer + NameStarts[Song]));
    Model.Songs[Song].Name = Text.substr(NameStarts[Song]);
    Model.Songs[Song].Codes = {{"tun_0_1.BIN", 0x8000}};
  }
  Put("tune.ay", Image.Bytes);
  ExpectRun(Dir.Path, {"tune.ay"},
            {.Stdout = RenderConsole(Model),
             .Tree = {{"tune.ay", AsString(Image.Bytes)},
                      {"tune.INI", RenderDescriptor(Model)},
                      {"tun_0_1.BIN", OneBlockBytes}}});
}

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
  const TDescriptor Model = {
      .Author = "Ann Example",
      .Misc = "Demo for two songs",
      .FirstSong = 1,
      .FileVersion = 2,
      .PlayerVersion = 3,
      .Songs = {{.Name = "Intro",
                 .Stack = 61440,
                 .Init = 32768,
                 .Interrupt = 33024,
                 .HiReg = 1,
                 .LoReg = 2,
                 .SongLength = 500,
                 .FadeLength = 50,
                 .Codes = {{"tun_0_1.BIN", 32768}, {"tun_0_2.BIN", 49152}}},
                {.Name = "Main",
                 .Stack = 61439,
                 .Init = 32771,
                 .Interrupt = 33280,
                 .HiReg = 255,
                 .LoReg = 0,
                 .SongLength = 65535,
                 .FadeLength = 0,
                 .Codes = {{"tun_0_1.BIN", 32768}, {"tun_1_2.BIN", 53248}}}}};
  ExpectComplete(Fields, "tune.ay", Model,
                 {{"tun_0_1.BIN", AsString(Pattern(16, 1))},
                  {"tun_0_2.BIN", AsString(Pattern(8, 0x80))},
                  {"tun_1_2.BIN", AsString(Pattern(5, 0x20))}});
}

TEST_F(E2e, NamesComeFromTheArgument) {
  struct TRow {
    std::vector<std::string> Args;
    std::string Input;       // where the AY file is put
    std::string Descriptor;  // where the descriptor must land
    std::string CodeName;    // the block file's name as the descriptor gives it
    std::string BlockFile;   // where that block file must land
    bool PosixOnly = false;  // Windows drops a trailing dot, and its UTF-16 names
                             // have no form for a name cut inside a character
  } const Rows[] = {
      {{"a.ay"}, "a.ay", "a.INI", "a_0_1.BIN", "a_0_1.BIN"},       // short BaseName is the prefix
      {{"ab.ay"}, "ab.ay", "ab.INI", "ab_0_1.BIN", "ab_0_1.BIN"},  // two-byte prefix
      {{"abc.ay"}, "abc.ay", "abc.INI", "abc_0_1.BIN", "abc_0_1.BIN"},  // exactly three bytes
      {{"my.tune.ay"}, "my.tune.ay", "my.tune.INI", "my._0_1.BIN", "my._0_1.BIN"},  // last dot
      {{"tune.txt"}, "tune.txt", "tune.INI", "tun_0_1.BIN", "tun_0_1.BIN"},  // never compared
      {{"TUNE.AY"}, "TUNE.AY", "TUNE.INI", "TUN_0_1.BIN", "TUN_0_1.BIN"},    // case kept, .INI
      {{"dir/tune.ay"}, "dir/tune.ay", "dir/tune.INI", "dir_0_1.BIN", "dir_0_1.BIN"},  // beside
      {{"d/x.ay"}, "d/x.ay", "d/x.INI", "d/x_0_1.BIN", "d/x_0_1.BIN"},  // prefix holds the slash
      {{"ab/tune.ay"}, "ab/tune.ay", "ab/tune.INI", "ab/_0_1.BIN", "ab/_0_1.BIN"},  // ends in it
      {{"./tune.ay"}, "tune.ay", "tune.INI", "./t_0_1.BIN", "t_0_1.BIN"},  // "./" is in the prefix
      {{"music.d/tune"}, "music.d/tune", "music.INI", "mus_0_1.BIN", "mus_0_1.BIN"},  // dot in dir
      {{"\xC3\xA9t\xC3\xA9.ay"},
       "\xC3\xA9t\xC3\xA9.ay",
       "\xC3\xA9t\xC3\xA9.INI",
       "\xC3\xA9t_0_1.BIN",
       "\xC3\xA9t_0_1.BIN"},  // UTF-8 bytes pass unchanged
      {{"", "tune.ay"}, "tune.ay", "tune.INI", "tun_0_1.BIN", "tun_0_1.BIN"},  // empty args skipped
      {{"tune.ay", "", ""}, "tune.ay", "tune.INI", "tun_0_1.BIN", "tun_0_1.BIN"},
      {{"tune."}, "tune.", "tune.INI", "tun_0_1.BIN", "tun_0_1.BIN", true},  // dot as the last byte
      {{"a\xE2\x99\xAA.ay"},
       "a\xE2\x99\xAA.ay",
       "a\xE2\x99\xAA.INI",
       "a\xE2\x99_0_1.BIN",
       "a\xE2\x99_0_1.BIN",
       true},  // the prefix cuts a character
  };
  const TBytes Ay = BuildAy(OneBlockFields()).Bytes;
  for (const TRow& Row : Rows) {
    if (Row.PosixOnly && UnderWine()) continue;
    SCOPED_TRACE(Row.Input);
    TScratchDir Scratch;
    TTree Expected = {{Row.Input, AsString(Ay)},
                      {Row.Descriptor, OneBlockDescriptor(Row.CodeName)},
                      {Row.BlockFile, OneBlockBytes}};
    const std::size_t Slash = Row.Input.find('/');
    if (Slash != std::string::npos) {
      MakeDir(Scratch.Path, Row.Input.substr(0, Slash));
      Expected[Row.Input.substr(0, Slash + 1)] = "";
    }
    WriteFile(Scratch.Path, Row.Input, Ay);
    ExpectRun(Scratch.Path, Row.Args, {.Stdout = OneBlockConsole, .Tree = Expected});
  }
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
  const TBytes Ay = BuildAy(OneBlockFields()).Bytes;
  for (const char* Name : {"tune.ay", "x.ay", "tune", ".ay"}) Put(Name, Ay);
  const TTree Before = Tree();
  for (const std::vector<std::string>& Args : Rows) {
    SCOPED_TRACE(::testing::PrintToString(Args));
    ExpectRun(Dir.Path, Args, {.Stdout = UsageText, .Tree = Before});
  }
}

// The whole file, and the one line it is rejected with; nothing is created.
TEST_F(E2e, FilesOfOtherKindsAreRejected) {
  const std::string Valid = AsString(BuildAy(OneBlockFields()).Bytes);
  const std::string NotAy = "Error: Not .AY file";
  const std::string NotEmul = "Error: Not Z80 emulation .AY file";
  struct TRow {
    std::string Bytes;
    std::string Line;
  } const Rows[] = {
      {"zxayEMUL" + Valid.substr(8), NotAy},          // identifier in lower case
      {"ZXAXEMUL" + Valid.substr(8), NotAy},          // one byte off
      {"EMULZXAY" + Valid.substr(8), NotAy},          // swapped
      {"ZXAYemul" + Valid.substr(8), NotEmul},        // type in lower case
      {"ZXAYAMAD" + Valid.substr(8), NotEmul},        // another type
      {std::string(20, '\0'), NotAy},                 // twenty zero bytes
      {"ZXAYEMUX" + std::string(12, '\0'), NotEmul},  // exactly 20 bytes
      {"zxay" + std::string(16, ' '), NotAy},         // lower case, type unread
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(::testing::PrintToString(Row.Bytes.substr(0, 8)));
    TScratchDir Scratch;
    WriteFile(Scratch.Path, "tune.ay", Row.Bytes);
    ExpectRun(Scratch.Path, {"tune.ay"},
              {.Stdout = Row.Line + "\r\n", .Tree = {{"tune.ay", Row.Bytes}}});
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
      {1, {0x8000}, 1},               // the smallest non-zero stays
      {0, {}, 0},                     // no blocks: stays zero
      {0xFFFF, {}, 0xFFFF},           // no blocks, non-zero: stays
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.StoredInit);
    TScratchDir Scratch;
    TAySpec Fields;
    Fields.Songs = {{.Name = "S", .Init = static_cast<std::uint16_t>(Row.StoredInit)}};
    TDescriptor Model = Describe(Fields);
    Model.Songs[0].Init = Row.Init;
    TTree Expected;
    for (std::uint16_t Address : Row.Addresses) {
      const auto Byte = static_cast<std::uint8_t>(Expected.size());
      Fields.Songs[0].Blocks.push_back({.Address = Address, .Bytes = {Byte}});
      const std::string File = CodeFileName("tun", 0, Expected.size() + 1);
      Model.Songs[0].Codes.push_back({File, Address});
      Expected[File] = std::string(1, static_cast<char>(Byte));
    }
    const TBytes Ay = BuildAy(Fields).Bytes;
    WriteFile(Scratch.Path, "tune.ay", Ay);
    Expected["tune.ay"] = AsString(Ay);
    Expected["tune.INI"] = RenderDescriptor(Model);
    ExpectRun(Scratch.Path, {"tune.ay"}, {.Stdout = RenderConsole(Model), .Tree = Expected});
  }
}

// Each row is one block, the last thing in the file: Present bytes are laid
// out, Stored is the length its table entry gives. Both cuts are met at
// their exact edge and one byte to either side.
TEST_F(E2e, BlockLengthsAreCutToTheAddressSpaceAndTheFile) {
  struct TRow {
    unsigned Address;
    unsigned Stored;
    std::size_t Present;
    std::size_t Written;
  } const Rows[] = {
      {0xFF00, 512, 512, 256},           // 256 below the end of the address space
      {0xFE01, 512, 512, 511},           // one byte past 65536: cut by one
      {0xFE00, 512, 512, 512},           // ends exactly at 65536
      {0xFDFF, 512, 512, 512},           // ends one byte below it
      {0xFFFF, 2, 2, 1},                 // the last address
      {0xFFFF, 1, 1, 1},                 // the last address, ending at 65536
      {0x0002, 0xFFFF, 0xFFFF, 0xFFFE},  // 2 + 65535 passes 65536 only without 16-bit wrap
      {0x0001, 0xFFFF, 0xFFFF, 0xFFFF},  // the longest block, ending exactly at 65536
      {0x8000, 100, 10, 10},             // runs past the end of the file
      {0x8000, 11, 10, 10},              // one byte past the end of the file
      {0x8000, 10, 10, 10},              // ends exactly at the end of the file
      {0x8000, 10, 11, 10},              // ends one byte before it
      {0xFF00, 0x1000, 100, 100},        // both cuts, the file's the shorter
      {0xFF00, 0x1000, 300, 256},        // both cuts, the address space's the shorter
      {0x8000, 5, 0, 0},                 // offset exactly at the file size
      {0x8000, 0, 0, 0},                 // zero length at the end
      {0x8000, 0, 3, 0},                 // zero length within the file
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(::testing::Message() << Row.Address << " " << Row.Stored << " " << Row.Present);
    TScratchDir Scratch;
    TAySpec Fields;
    Fields.Songs = {{.Name = "Cut",
                     .Init = 1,
                     .Blocks = {{.Address = static_cast<std::uint16_t>(Row.Address),
                                 .Bytes = Pattern(Row.Present, 7),
                                 .Length = static_cast<std::uint16_t>(Row.Stored)}}}};
    const TBytes Ay = BuildAy(Fields).Bytes;
    WriteFile(Scratch.Path, "cut.ay", Ay);
    TDescriptor Model = Describe(Fields);
    Model.Songs[0].Codes = {{"cut_0_1.BIN", Row.Address}};
    ExpectRun(Scratch.Path, {"cut.ay"},
              {.Stdout = RenderConsole(Model),
               .Tree = {{"cut.ay", AsString(Ay)},
                        {"cut.INI", RenderDescriptor(Model)},
                        {"cut_0_1.BIN", AsString(Pattern(Row.Written, 7))}}});
  }
}

TEST_F(E2e, ABlockRunningPastTheEndTakesEverythingBehindIt) {
  TAySpec Fields;
  Fields.Songs = {{.Name = "S",
                   .Init = 1,
                   .Blocks = {{.Address = 0x0100, .Bytes = Pattern(3, 1), .Length = 0xF000},
                              {.Address = 0x0200, .Bytes = Pattern(4, 0x50)}}}};
  const TAyImage Image = BuildAy(Fields);
  const std::size_t Offset = Image.Layout.Songs[0].BlockBytes[0];
  TDescriptor Model = Describe(Fields);
  Model.Songs[0].Codes = {{"tun_0_1.BIN", 0x0100}, {"tun_0_2.BIN", 0x0200}};
  ExpectComplete(Fields, "tune.ay", Model,
                 {{"tun_0_1.BIN", Slice(Image.Bytes, Offset, Image.Bytes.size() - Offset)},
                  {"tun_0_2.BIN", AsString(Pattern(4, 0x50))}});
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
  TDescriptor Model = Describe(Fields);
  Model.Songs[0].Codes = {
      {"tun_0_1.BIN", 0x8000}, {"tun_0_2.BIN", 0x8100}, {"tun_0_3.BIN", 0x8200}};
  Model.Songs[1].Codes = {
      {"tun_0_1.BIN", 0x4000}, {"tun_0_2.BIN", 0x4100}, {"tun_1_3.BIN", 0x4200}};
  ExpectComplete(Fields, "tune.ay", Model,
                 {{"tun_0_1.BIN", "\xA0\xA1\xA2\xA3"},
                  {"tun_0_2.BIN", "\xA0\xA1"},
                  {"tun_0_3.BIN", "\xA0\xA1\xA2\xA3"},
                  {"tun_1_3.BIN", "\xA0\xA1\xA2"}});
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
  TDescriptor Model = Describe(Fields);
  Model.Songs[0].Codes = {
      {"tun_0_1.BIN", 0x8000}, {"tun_0_2.BIN", 0x9000}, {"tun_0_1.BIN", 0xA000}};
  Model.Songs[2].Codes = {{"tun_0_2.BIN", 0x9000}};
  ExpectComplete(Fields, "tune.ay", Model, {{"tun_0_1.BIN", ""}, {"tun_0_2.BIN", "\x01\x02\x03"}});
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
  TDescriptor Model = Describe(Fields);
  for (TSection& Song : Model.Songs) Song.Codes = {{"s_0_1.BIN", 0x6000}};
  Model.Songs[2].Init = 0x6000;  // zero Init, default
  ExpectComplete(Fields, "s.ay", Model, {{"s_0_1.BIN", "\x09\x0A"}});
}

TEST_F(E2e, TextsPassThroughByteForByte) {
  TAySpec Fields = OneBlockFields();
  Fields.Author = "K\xE9vin = \xFF\x80";
  Fields.Misc = "line one\r\nline two\nthree\r";
  Fields.Songs[0].Name = "=\x7F\xC3\xA9\r\n";
  TDescriptor Model = Describe(Fields);
  Model.Songs[0].Codes = {{"t_0_1.BIN", 0x8000}};
  ExpectComplete(Fields, "t.ay", Model, {{"t_0_1.BIN", OneBlockBytes}});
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
    TAySpec Fields = OneBlockFields();
    Fields.FileVersion = 3;
    Fields.PlayerVersion = 1;
    TAyImage Image = BuildAy(Fields);
    Row.Change(Image);
    WriteFile(Scratch.Path, "tune.ay", Image.Bytes);
    TDescriptor Model = Describe(Fields);
    Model.Author = Row.Author;
    Model.Misc = Row.Misc;
    Model.Songs[0].Codes = {{"tun_0_1.BIN", 0x8000}};
    ExpectRun(Scratch.Path, {"tune.ay"},
              {.Stdout = RenderConsole(Model),
               .Tree = {{"tune.ay", AsString(Image.Bytes)},
                        {"tune.INI", RenderDescriptor(Model)},
                        {"tun_0_1.BIN", OneBlockBytes}}});
  }
}

TEST_F(E2e, ExistingOutputFilesAreReplaced) {
  WriteFile(Dir.Path, "tune.INI", std::string(3000, 'x'));
  WriteFile(Dir.Path, "tun_0_1.BIN", std::string(100, 'y'));
  ExpectComplete(OneBlockFields(), "tune.ay", OneBlockModel("tun_0_1.BIN"),
                 {{"tun_0_1.BIN", OneBlockBytes}});
}

// The most songs a file holds, eight distinct blocks each: a descriptor of
// more than 100 KB, past the 64 KiB line buffer, and 2,048 block files, far
// more than the run may hold open at once: each must be closed when written.
TEST_F(E2e, TwoHundredFiftySixSongsOfEightBlocks) {
  TAySpec Fields;
  Fields.FirstSong = 255;
  Fields.Author = "Many";
  TTree Blocks;
  std::vector<TCode> Codes;
  for (unsigned I = 0; I < 256; ++I) {
    TSongSpec Song;
    // Appended: g++ 12 at -O3 misreads "S" + std::to_string(I) (-Wrestrict).
    Song.Name = "S";
    Song.Name += std::to_string(I);
    Song.SongLength = static_cast<std::uint16_t>(I * 100);
    for (unsigned J = 0; J < 8; ++J) {
      const TBytes Bytes = Pattern(1 + J % 3, static_cast<std::uint8_t>(I + J));
      const auto Address = static_cast<std::uint16_t>(0x4000 + J * 0x1000 + I);
      Song.Blocks.push_back({.Address = Address, .Bytes = Bytes});
      const std::string File = CodeFileName("man", I, J + 1);
      Blocks[File] = AsString(Bytes);
      Codes.push_back({File, Address});
    }
    Fields.Songs.push_back(Song);
  }
  TDescriptor Model = Describe(Fields);
  for (unsigned I = 0; I < 256; ++I) {
    Model.Songs[I].Init = 0x4000 + I;
    Model.Songs[I].Codes.assign(Codes.begin() + 8 * I, Codes.begin() + 8 * (I + 1));
  }
  ASSERT_GT(RenderDescriptor(Model).size(), 100'000u);
  TRunOptions Options;
  // wine needs many descriptors of its own; there the 2,048 files still pass
  // the default limit of 1,024.
  if (!UnderWine()) Options.OpenFileLimit = 64;
  ExpectComplete(Fields, "many.ay", Model, Blocks, Options);
}

// A file larger than the 64 KiB read window: the song table in its second
// half, one song's structures placed so that one of them crosses the
// window's edge at 65,536.
TEST_F(E2e, StructuresAcrossTheReadWindowEdge) {
  constexpr std::size_t Edge = 65536;
  struct TRow {
    const char* What;
    std::string Name;
    std::size_t At;  // where the song's structures start: its name first
    std::size_t BlockSize;
  } const Rows[] = {
      {"a name read byte by byte across the edge", "NameAcrossTheEdge", Edge - 6, 4},
      {"the song data record across the edge", "D", Edge - 2 - 6, 4},
      {"the entry-point record across the edge", "P", Edge - 2 - 14 - 2, 4},
      {"a block table entry across the edge", "T", Edge - 2 - 20 - 3, 4},
      {"the terminating address across the edge", "Z", Edge - 2 - 20 - 12 - 1, 4},
      {"block bytes across the edge", "B", Edge - 2 - 20 - 14 - 600, 1000},
      {"block bytes ending at the edge", "E", Edge - 2 - 20 - 14 - 1000, 1000},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.What);
    TScratchDir Scratch;
    TAySpec Fields;
    Fields.Author = "Far";
    Fields.Misc = "away";
    Fields.SongTableAt = 32780;
    Fields.Songs = {{.Name = Row.Name,
                     .Stack = 0x1234,
                     .Init = 0x8000,
                     .Blocks = {{.Address = 0x8000, .Bytes = Pattern(Row.BlockSize, 5)},
                                {.Address = 0xC000, .Bytes = Pattern(3, 0x60)}},
                     .At = Row.At}};
    const TBytes Ay = BuildAy(Fields).Bytes;
    ASSERT_GT(Ay.size(), Edge);
    WriteFile(Scratch.Path, "far.ay", Ay);
    TDescriptor Model = Describe(Fields);
    Model.Songs[0].Codes = {{"far_0_1.BIN", 0x8000}, {"far_0_2.BIN", 0xC000}};
    ExpectRun(Scratch.Path, {"far.ay"},
              {.Stdout = RenderConsole(Model),
               .Tree = {{"far.ay", AsString(Ay)},
                        {"far.INI", RenderDescriptor(Model)},
                        {"far_0_1.BIN", AsString(Pattern(Row.BlockSize, 5))},
                        {"far_0_2.BIN", AsString(Pattern(3, 0x60))}}});
  }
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
    TAyImage Image = BuildAy(OneBlockFields());
    Row.Change(Image);
    WriteFile(Scratch.Path, "tune.ay", Image.Bytes);
    ExpectRun(Scratch.Path, {"tune.ay"},
              {.Status = Row.Code,
               .Stdout = ReportLine(Row.Code, Row.Where),
               .Tree = {{"tune.ay", AsString(Image.Bytes)}}});
  }
}

// Names the input cannot be opened by; wildcards are bytes of the name,
// never expanded into the names of existing files.
TEST_F(E2e, InputThatCannotBeOpened) {
  struct TRow {
    std::string Arg;
    int Code;
    int WineCode;  // Windows refuses '*' and '?' in a name, where POSIX finds no such file
  } const Rows[] = {
      {"missing.ay", ENOENT, ENOENT},    // no such file
      {"gone/tune.ay", ENOENT, ENOENT},  // no such directory
      {"*.ay", ENOENT, EINVAL},          // wildcards
      {"t?ne.ay", ENOENT, EINVAL},      {"[t]une.ay", ENOENT, ENOENT},
  };
  Put("tune.ay", BuildAy(OneBlockFields()).Bytes);
  const TTree Before = Tree();
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Arg);
    const int Code = UnderWine() ? Row.WineCode : Row.Code;
    ExpectRun(Dir.Path, {Row.Arg},
              {.Status = Code, .Stdout = ReportLine(Code, TLocation::OpenAyFile), .Tree = Before});
  }
}

// A pipe cannot be positioned: the first positioning, to the author text,
// is refused by the system, and nothing is created.
TEST_F(E2e, APipeAsInputIsRefusedAtItsFirstPositioning) {
  if (UnderWine()) GTEST_SKIP() << "Windows has no named pipes in the file system";
  const std::string Fifo = Dir.Path + "/tune.ay";
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  const TBytes Ay = BuildAy(OneBlockFields()).Bytes;
  std::thread Writer([&Fifo, &Ay] {
    // The tool may stop reading early; a closed pipe must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    const int Fd = open(Fifo.c_str(), O_WRONLY);
    if (Fd < 0) return;
    (void)!write(Fd, Ay.data(), Ay.size());
    close(Fd);
  });
  const TRunResult Result = RunKorvex(Dir.Path, {"tune.ay"});
  Writer.join();
  EXPECT_EQ(Result.ExitStatus, ESPIPE);
  EXPECT_EQ(Result.Stdout, ReportLine(ESPIPE, TLocation::SeekAuthorText));
  EXPECT_EQ(Tree(), (TTree{{"tune.ay", "<special>"}}));
}

// Runs that fail part-way over a song of two blocks: the report is the last
// line of the console; the input, what a row prepared, the descriptor (any
// prefix of the complete one) and the block files written before stay.
TEST_F(E2e, RunsThatFailPartWayKeepWhatWasWritten) {
  using TChange = std::function<void(TAyImage&)>;
  using TPrepare = std::function<void(const std::string&)>;
  const TChange Keep = [](TAyImage&) {};
  const TPrepare Nothing = [](const std::string&) {};
  auto SecondOffset = [](TAyImage& I, long FromEnd) {
    PointAt(I.Bytes, I.Layout.Songs[0].BlockEntries[1] + 4,
            static_cast<long>(I.Bytes.size()) + FromEnd);
  };
  TRunOptions FileSizeLimit;
  // Cuts the write of a first block of 1,000 bytes short, well above the
  // descriptor's lines so far (and what a valgrind run writes of its own).
  FileSizeLimit.FileSizeLimit = 512;
  struct TRow {
    const char* What;
    TChange Change;
    TPrepare Prepare;
    TRunOptions Options;
    std::string Arg;
    int Code;
    TLocation Where;
    std::string Console;              // before the report
    bool DescriptorCreated;           // tune.INI is made by the run
    TTree Blocks;                     // the block files written before the failure
    const char* PosixOnly = nullptr;  // why the row cannot exist under Windows, or null
    std::size_t FirstBlockSize = 0;   // 0: the four bytes of OneBlockFields
    bool NeedsRoot = false;           // Prepare makes a device node
  } const Rows[] = {
      {"second offset before the start",
       [](TAyImage& I) { PointAt(I.Bytes, I.Layout.Songs[0].BlockEntries[1] + 4, -1); },
       Nothing,
       {},
       "tune.ay",
       EINVAL,
       TLocation::SeekBlockBytes,
       OneBlockConsole,
       true,
       {{"tun_0_1.BIN", OneBlockBytes}}},
      {"second offset one past the end",
       [&](TAyImage& I) { SecondOffset(I, 1); },
       Nothing,
       {},
       "tune.ay",
       100,
       TLocation::ReadBlockBytes,
       OneBlockConsole,
       true,
       {{"tun_0_1.BIN", OneBlockBytes}}},
      {"second offset past the end, stored length 0: cut to 65535",
       [&](TAyImage& I) {
         PutWord(I.Bytes, I.Layout.Songs[0].BlockEntries[1] + 2, 0);
         SecondOffset(I, 1);
       },
       Nothing,
       {},
       "tune.ay",
       100,
       TLocation::ReadBlockBytes,
       OneBlockConsole,
       true,
       {{"tun_0_1.BIN", OneBlockBytes}}},
      {.What = "second block file on a full device",
       .Change = Keep,
       .Prepare = [](const std::string& D) { MakeDeviceLike(D, "tun_0_2.BIN", "/dev/full"); },
       .Options = {},
       .Arg = "tune.ay",
       .Code = ENOSPC,
       .Where = TLocation::WriteBlockFile,
       .Console = OneBlockConsole,
       .DescriptorCreated = true,
       .Blocks = {{"tun_0_1.BIN", OneBlockBytes}},
       .NeedsRoot = true},
      {.What = "descriptor on a full device: the lines fail when flushed at the end",
       .Change = Keep,
       .Prepare = [](const std::string& D) { MakeDeviceLike(D, "tune.INI", "/dev/full"); },
       .Options = {},
       .Arg = "tune.ay",
       .Code = ENOSPC,
       .Where = TLocation::WriteDescriptorLine,
       .Console = OneBlockConsole,
       .DescriptorCreated = false,
       .Blocks = {{"tun_0_1.BIN", OneBlockBytes}, {"tun_0_2.BIN", AsString(Pattern(6, 0x30))}},
       .NeedsRoot = true},
      {"a short block write under a file size limit",
       Keep,
       Nothing,
       FileSizeLimit,
       "tune.ay",
       101,
       TLocation::WriteBlockFile,
       OneBlockConsole,
       true,
       {{"tun_0_1.BIN", AsString(Pattern(512, 3))}},
       "Windows has no file size limit (RLIMIT_FSIZE) to cut a write short",
       1000},
      {"the input a directory: its first read is refused",
       Keep,
       [](const std::string& D) { MakeDir(D, "folder.ay"); },
       {},
       "folder.ay",
       EISDIR,
       TLocation::ReadHeader,
       "",
       false,
       {},
       "Windows refuses to open a directory as a file, with EACCES"},
      {"the descriptor a directory",
       Keep,
       [](const std::string& D) { MakeDir(D, "tune.INI"); },
       {},
       "tune.ay",
       EISDIR,
       TLocation::CreateDescriptorFile,
       "",
       false,
       {},
       "Windows refuses to open a directory as a file, with EACCES"},
      {"the second block file a directory",
       Keep,
       [](const std::string& D) { MakeDir(D, "tun_0_2.BIN"); },
       {},
       "tune.ay",
       EISDIR,
       TLocation::CreateBlockFile,
       OneBlockConsole,
       true,
       {{"tun_0_1.BIN", OneBlockBytes}},
       "Windows refuses to open a directory as a file, with EACCES"},
  };
  for (const TRow& Row : Rows) {
    if (Row.PosixOnly != nullptr && UnderWine()) continue;
    if (Row.NeedsRoot && geteuid() != 0) {
      std::cout << "[ SKIPPED  ] " << Row.What << ": device nodes need root\n";
      continue;
    }
    SCOPED_TRACE(Row.What);
    TScratchDir Scratch;
    TAySpec Fields = TwoBlockFields();
    if (Row.FirstBlockSize > 0) Fields.Songs[0].Blocks[0].Bytes = Pattern(Row.FirstBlockSize, 3);
    TAyImage Image = BuildAy(Fields);
    Row.Change(Image);
    WriteFile(Scratch.Path, Row.Arg == "folder.ay" ? "tune.ay" : Row.Arg, Image.Bytes);
    Row.Prepare(Scratch.Path);
    TExpectedRun Expected = {.Status = Row.Code,
                             .Stdout = Row.Console + ReportLine(Row.Code, Row.Where),
                             .Tree = ReadTree(Scratch.Path)};
    const std::string Descriptor = Row.Arg.substr(0, Row.Arg.rfind('.')) + ".INI";
    if (Row.DescriptorCreated) {
      TDescriptor Model = Describe(Fields);
      const std::string Prefix = Row.Arg.substr(0, 3);
      Model.Songs[0].Codes = {{Prefix + "_0_1.BIN", 0x8000}, {Prefix + "_0_2.BIN", 0x9000}};
      Expected.Tree[Descriptor] = RenderDescriptor(Model);
      Expected.Partial.insert(Descriptor);
    }
    Expected.Tree.insert(Row.Blocks.begin(), Row.Blocks.end());
    ExpectRun(Scratch.Path, {Row.Arg}, Expected, Row.Options);
  }
}

TEST_F(E2e, AFailingConsoleEndsTheRun) {
  TBytes NotAy = BuildAy(OneBlockFields()).Bytes;
  NotAy[0] = 'z';
  Put("tune.ay", BuildAy(OneBlockFields()).Bytes);
  Put("other.ay", NotAy);
  const TTree Inputs = Tree();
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
    TTree Expected = Inputs;
    Expected.insert(Row.Created.begin(), Row.Created.end());
    // stdout is not a pipe here: nothing can be read back from it.
    ExpectRun(Dir.Path, Row.Args, {.Status = Row.Code, .Stdout = "", .Tree = Expected},
              Row.Options);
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
  TAySpec Fields = OneBlockFields();
  Fields.Songs.push_back(OneBlockFields().Songs[0]);
  Fields.Songs[1].Blocks[0].Bytes = {0x55};
  const TBytes Ay = BuildAy(Fields).Bytes;
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.What);
    TScratchDir Scratch;
    Row.Prepare(Scratch.Path, Ay);
    ExpectRun(Scratch.Path, {Row.Arg},
              {.Status = InputClashStatus,
               .Stdout = "Error: Output file " + Row.Clash + " is the input file\r\n",
               .Tree = ReadTree(Scratch.Path)});
  }
}

// A block file name that is never written, because its block reuses an
// earlier file, may be the input's.
TEST_F(E2e, ASharedBlockNameMayBeTheInput) {
  TAySpec Fields = OneBlockFields();
  Fields.Songs.push_back(OneBlockFields().Songs[0]);
  Fields.Songs[1].Blocks[0] = {.Address = 0x8000, .SameBytesAs = TBlockRef{0, 0}};
  TDescriptor Model = Describe(Fields);
  for (TSection& Song : Model.Songs) Song.Codes = {{"tun_0_1.BIN", 0x8000}};
  ExpectComplete(Fields, "tun_1_1.BIN", Model, {{"tun_0_1.BIN", OneBlockBytes}});
}

}  // namespace
