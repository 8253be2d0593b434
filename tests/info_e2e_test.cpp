// korvex-info as a program: its output for a file of every kind of block,
// the JSON's values and texts, exit statuses, messages, the summary, -q,
// --map; and the real files of the shared corpus against what korvex
// itself writes for them.
//
// KORVEX_INFO_TEST_BINARY runs another build (korvex-info.exe under wine,
// with KORVEX_TEST_WRAPPER): its lines end with CR LF, and the tests compare
// the same bytes apart from that.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "ay_builder.h"
#include "e2e_harness.h"
#include "info_json.h"

namespace {

// Two songs: a zero Init, a block cut by the end of the address space, one
// by the end of the file, one shared; texts with a control byte, a byte
// above 127 and a quote.
TAyImage RichFile() {
  TAySpec Fields;
  Fields.FileVersion = 2;
  Fields.PlayerVersion = 3;
  Fields.Author = "Ann \x01\xE9\"";
  Fields.Misc = "1986";
  TSongSpec One;
  One.Name = "Title\x7F";
  One.SongLength = 3025;
  One.FadeLength = 101;
  One.HiReg = 1;
  One.LoReg = 2;
  One.Stack = 0xF000;
  One.Init = 0;
  One.Interrupt = 0x8003;
  One.Blocks = {{0x8000, Pattern(32)}, {0xFFF0, Pattern(32, 5)}};
  TSongSpec Two;
  Two.Name = "Jingle!";
  Two.Init = 0x9000;
  Two.Interrupt = 0;
  Two.Blocks = {{0x8000, {}, {}, {}, TBlockRef{0, 0}}, {0xC000, Pattern(20, 9)}};
  Fields.Songs = {One, Two};
  TAyImage Image = BuildAy(Fields);
  Truncate(Image.Bytes, Image.Bytes.size() - 4);
  return Image;
}

TEST(InfoE2e, TextOfAFileWithEveryKindOfBlock) {
  TScratchDir Dir;
  const TAyImage Image = RichFile();
  WriteFile(Dir.Path, "rich.ay", Image.Bytes);
  const TInfoRun Run = RunInfo(Dir.Path, {"rich.ay"});
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_EQ(Run.Err, "");
  const std::string Offset0 = std::to_string(Image.Layout.Songs[0].BlockBytes[0]);
  const std::string Offset1 = std::to_string(Image.Layout.Songs[0].BlockBytes[1]);
  const std::string Offset3 = std::to_string(Image.Layout.Songs[1].BlockBytes[1]);
  EXPECT_EQ(Run.Out,
            "rich.ay: Z80-emulation AY file, " + std::to_string(Image.Bytes.size()) +
                " bytes\n"
                "  FileVersion 2, PlayerVersion 3\n"
                "  Author: Ann \\x01\xC3\xA9\"\n"
                "  Misc: 1986\n"
                "  Songs: 2, FirstSong 0\n"
                "  Song 0: Title\\x7F\n"
                "    SongLength 3025 (1:00.50), FadeLength 101 (0:02.02)\n"
                "    HiReg 1, LoReg 2\n"
                "    Stack #F000, INIT 0 (starts at #8000), INTERRUPT #8003\n"
                "    Block 1: #8000-#801F, 32 bytes, offset " +
                Offset0 +
                "\n"
                "    Block 2: #FFF0-#FFFF, 16 bytes, offset " +
                Offset1 +
                ", 16 cut by the end of the address space\n"
                "  Song 1: Jingle!\n"
                "    SongLength 0 (0:00.00), FadeLength 0 (0:00.00)\n"
                "    HiReg 0, LoReg 0\n"
                "    Stack #0000, INIT #9000, INTERRUPT #0000\n"
                "    Block 1: #8000-#801F, 32 bytes, offset " +
                Offset0 +
                ", shares the bytes of song 0 block 1\n"
                "    Block 2: #C000-#C00F, 16 bytes, offset " +
                Offset3 +
                ", 4 cut by the end of the file\n"
                "rich.ay: warning: song 0, block 2: the block is cut short: 16 bytes lie past the "
                "end of the address space\n"
                "rich.ay: warning: song 1, block 2: the block is cut short: 4 bytes lie past the "
                "end of the file\n"
                "rich.ay: warning: song 1: INIT #9000 lies outside every block of the song\n"
                "rich.ay: note: song 1: INTERRUPT is 0: the player's own routine\n");
}

TEST(InfoE2e, JsonHoldsEveryValueAndEveryByte) {
  TScratchDir Dir;
  const TAyImage Image = RichFile();
  WriteFile(Dir.Path, "rich.ay", Image.Bytes);
  // Every byte value but 0 in a text: each must come back as its code point.
  TAySpec Bytes;
  for (int B = 1; B < 256; ++B) Bytes.Author += static_cast<char>(B);
  Bytes.Songs = {TSongSpec{}};
  Bytes.Songs[0].Blocks = {{0x4000, Pattern(2)}};
  WriteFile(Dir.Path, "bytes.ay", BuildAy(Bytes).Bytes);

  const TInfoRun Run = RunInfo(Dir.Path, {"--json", "rich.ay", "bytes.ay"});
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  std::istringstream Lines(Run.Out);
  std::vector<TJson> Objects;
  for (std::string Line; std::getline(Lines, Line);) {
    const std::optional<TJson> Object = ParseJson(Line);
    ASSERT_TRUE(Object) << Line;
    Objects.push_back(*Object);
  }
  ASSERT_EQ(Objects.size(), 2u);
  const TJson& Rich = Objects[0];
  EXPECT_EQ(Latin1(Rich["file"].String), "rich.ay");
  EXPECT_EQ(Latin1(Rich["type"].String), "EMUL");
  EXPECT_EQ(Rich["file_version"].Int(), 2);
  EXPECT_EQ(Rich["player_version"].Int(), 3);
  EXPECT_EQ(Latin1(Rich["author"].String), "Ann \x01\xE9\"");
  EXPECT_EQ(Latin1(Rich["misc"].String), "1986");
  EXPECT_EQ(Rich["first_song"].Int(), 0);
  ASSERT_EQ(Rich["songs"].Array.size(), 2u);
  const TJson& One = Rich["songs"][0];
  EXPECT_EQ(Latin1(One["name"].String), "Title\x7F");
  EXPECT_EQ(One["song_length"].Int(), 3025);
  EXPECT_EQ(One["fade_length"].Int(), 101);
  EXPECT_EQ(One["hi_reg"].Int(), 1);
  EXPECT_EQ(One["lo_reg"].Int(), 2);
  EXPECT_EQ(One["stack"].Int(), 0xF000);
  EXPECT_EQ(One["init"].Int(), 0);
  EXPECT_EQ(One["init_used"].Int(), 0x8000);
  EXPECT_EQ(One["interrupt"].Int(), 0x8003);
  const TJson& Cut = One["blocks"][1];
  EXPECT_EQ(Cut["address"].Int(), 0xFFF0);
  EXPECT_EQ(Cut["length"].Int(), 16);
  EXPECT_EQ(Cut["stored_length"].Int(), 32);
  EXPECT_EQ(Cut["cut"].Int(), 16);
  EXPECT_EQ(Cut["offset"].Int(), static_cast<long long>(Image.Layout.Songs[0].BlockBytes[1]));
  EXPECT_TRUE(Cut["shared_with"].IsNull());
  const TJson& Shared = Rich["songs"][1]["blocks"][0];
  EXPECT_EQ(Shared["shared_with"]["song"].Int(), 0);
  EXPECT_EQ(Shared["shared_with"]["block"].Int(), 1);
  ASSERT_EQ(Rich["findings"].Array.size(), 4u);
  const TJson& Finding = Rich["findings"][0];
  EXPECT_EQ(Latin1(Finding["level"].String), "warning");
  EXPECT_EQ(Finding["song"].Int(), 0);
  EXPECT_EQ(Finding["block"].Int(), 2);
  EXPECT_TRUE(Rich["findings"][2]["block"].IsNull());
  EXPECT_EQ(Latin1(Objects[1]["author"].String), Bytes.Author);
}

// A text as the text output shows it by default, each byte the Latin-1
// character of its value in UTF-8: each control byte as \xNN, and each C1
// control as the \xC2\xNN of its UTF-8.
std::string Shown(std::string_view Text) {
  constexpr std::string_view Hex = "0123456789ABCDEF";
  std::string Out;
  for (const char C : Text) {
    const auto Byte = static_cast<unsigned char>(C);
    if (Byte < 0x20 || Byte == 0x7F) {
      Out += {'\\', 'x', Hex[Byte >> 4], Hex[Byte & 0xF]};
    } else if (Byte >= 0x80 && Byte <= 0x9F) {
      Out += {'\\', 'x', 'C', '2', '\\', 'x', Hex[Byte >> 4], Hex[Byte & 0xF]};
    } else if (Byte >= 0xA0) {
      Out += static_cast<char>(0xC0 | (Byte >> 6));
      Out += static_cast<char>(0x80 | (Byte & 0x3F));
    } else {
      Out += C;
    }
  }
  return Out;
}

// Texts far longer than the pieces the renderings gather their output in,
// whole in the JSON and escaped in the text: every byte value but 0, over
// and over, and letters that need no escape at all.
TEST(InfoE2e, LongTextsComeOutWhole) {
  TScratchDir Dir;
  TAySpec Fields;
  for (int I = 0; I < 12000; ++I) Fields.Author += static_cast<char>(I % 255 + 1);
  for (int I = 0; I < 6000; ++I) Fields.Misc += static_cast<char>('a' + I % 26);
  Fields.Songs = {TSongSpec{}};
  Fields.Songs[0].Name = Fields.Author.substr(100, 5000);
  Fields.Songs[0].Blocks = {{0x4000, Pattern(2)}};
  WriteFile(Dir.Path, "long.ay", BuildAy(Fields).Bytes);

  const TInfoRun Text = RunInfo(Dir.Path, {"long.ay"});
  EXPECT_EQ(Text.Status, 0) << Text.Err;
  EXPECT_NE(Text.Out.find("\n  Author: " + Shown(Fields.Author) + "\n"), std::string::npos);
  EXPECT_NE(Text.Out.find("\n  Misc: " + Fields.Misc + "\n"), std::string::npos);
  EXPECT_NE(Text.Out.find("\n  Song 0: " + Shown(Fields.Songs[0].Name) + "\n"), std::string::npos);
  const TInfoRun Json = RunInfo(Dir.Path, {"--json", "long.ay"});
  const std::optional<TJson> Object = ParseJson(Json.Out);
  ASSERT_TRUE(Object) << Json.Out.substr(0, 200);
  EXPECT_EQ(Latin1((*Object)["author"].String), Fields.Author);
  EXPECT_EQ(Latin1((*Object)["misc"].String), Fields.Misc);
  EXPECT_EQ(Latin1((*Object)["songs"][0]["name"].String), Fields.Songs[0].Name);
}

struct TStatusCase {
  std::string Label;
  std::vector<std::string> Args;
  int Status;
  std::string Err;  // exact, or with Usage the first line before the usage text
  bool Usage = false;
};

TEST(InfoE2e, ExitStatusAndMessages) {
  TScratchDir Dir;
  TAySpec Clean;
  Clean.Author = "a";  // every structure at an even offset
  Clean.Songs = {TSongSpec{}};
  Clean.Songs[0].Init = 0x8000;
  Clean.Songs[0].Interrupt = 0x8000;
  Clean.Songs[0].Blocks = {{0x8000, Pattern(4)}};
  WriteFile(Dir.Path, "clean.ay", BuildAy(Clean).Bytes);
  Clean.Songs[0].Init = 0x9000;
  WriteFile(Dir.Path, "warned.ay", BuildAy(Clean).Bytes);
  TAyImage Damaged = BuildAy(Clean);
  PointAt(Damaged.Bytes, Damaged.Layout.Songs[0].Data + 12, -100);
  WriteFile(Dir.Path, "damaged.ay", Damaged.Bytes);
  WriteFile(Dir.Path, "text.txt", std::string("hello"));
  WriteFile(Dir.Path, "amad.ay", std::string("ZXAYAMAD") + std::string(40, '\0'));
  WriteFile(Dir.Path, "cut7.ay", std::string("ZXAYEMU"));
  WriteFile(Dir.Path, "cut11.ay", std::string("ZXAYEMUL") + std::string(3, '\0'));
  MakeDir(Dir.Path, "sub");
  // One byte past what an AY file may hold, its bytes never stored.
  WriteFile(Dir.Path, "big.ay", std::string());
  std::filesystem::resize_file(Dir.Path + "/big.ay", (std::uintmax_t{64} << 20) + 1);
  const std::string Usage =
      "Usage: korvex-info [OPTION]... FILE...\n"
      "Try 'korvex-info --help' for more information.\n";
  const std::vector<TStatusCase> Cases = {
      {"clean", {"clean.ay"}, 0, ""},
      {"warnings", {"warned.ay"}, 0, ""},
      {"another AY type", {"amad.ay"}, 0, ""},
      // korvex's own status 100: damaged.
      {"cut inside the header's type", {"cut7.ay"}, 1, ""},
      {"cut inside the header", {"cut11.ay"}, 1, ""},
      {"damaged", {"damaged.ay"}, 1, ""},
      {"not an AY file", {"text.txt"}, 1, ""},
      {"missing", {"none.ay"}, 1, "korvex-info: none.ay: cannot open: No such file or directory\n"},
      {"a directory", {"sub"}, 1, "korvex-info: sub: is a directory\n"},
      {"larger than 64 MiB",
       {"big.ay"},
       1,
       "korvex-info: big.ay: is larger than 64 MiB, too large for an AY file\n"},
      // Windows takes no control byte in a name at all.
      {"a control byte in the name",
       {"a\x1b[2Jb"},
       1,
       std::string("korvex-info: a\\x1B[2Jb: cannot open: ") +
           (UnderWine() ? "Invalid argument\n" : "No such file or directory\n")},
      {"no file", {}, 2, "korvex-info: FILE is needed\n", true},
      {"unknown option", {"-x", "clean.ay"}, 2, "korvex-info: unknown option -x\n", true},
      {"unknown long option",
       {"--list", "clean.ay"},
       2,
       "korvex-info: unknown option --list\n",
       true},
      {"map without a directory",
       {"clean.ay", "-m"},
       2,
       "korvex-info: option -m needs a directory\n",
       true},
      // An empty DIR is no directory, never the root's "/" nor the current one.
      {"map with an empty directory",
       {"-m", "", "clean.ay"},
       2,
       "korvex-info: option -m needs a directory, not an empty name\n",
       true},
      {"map with an empty directory joined",
       {"--map=", "clean.ay"},
       2,
       "korvex-info: option --map needs a directory, not an empty name\n",
       true},
      {"json and quiet",
       {"-jq", "clean.ay"},
       2,
       "korvex-info: options --json and --quiet cannot be used together\n",
       true},
      {"a value for a flag",
       {"--json=1", "clean.ay"},
       2,
       "korvex-info: option --json takes no value\n",
       true},
      {"no workers",
       {"--jobs", "0", "clean.ay"},
       2,
       "korvex-info: option --jobs needs a number from 1 to 256, not 0\n",
       true},
      {"too many workers",
       {"--jobs=257", "clean.ay"},
       2,
       "korvex-info: option --jobs needs a number from 1 to 256, not 257\n",
       true},
      {"workers not a number",
       {"--jobs", "+4", "clean.ay"},
       2,
       "korvex-info: option --jobs needs a number from 1 to 256, not +4\n",
       true},
  };
  for (const TStatusCase& Case : Cases) {
    const TInfoRun Run = RunInfo(Dir.Path, Case.Args);
    EXPECT_EQ(Run.Status, Case.Status) << Case.Label << ": " << Run.Err;
    EXPECT_EQ(Run.Err, Case.Usage ? Case.Err + Usage : Case.Err) << Case.Label;
    if (Case.Usage) {
      EXPECT_EQ(Run.Out, "") << Case.Label;
    }
  }
  // "--" lets a name begin with "-".
  WriteFile(Dir.Path, "-x.ay", BuildAy(Clean).Bytes);
  EXPECT_EQ(RunInfo(Dir.Path, {"--", "-x.ay"}).Status, 0);
  EXPECT_EQ(RunInfo(Dir.Path, {"--version"}).Out, "korvex-info 1.0.0\n");
  EXPECT_EQ(RunInfo(Dir.Path, {"-h"}).Out.rfind("Usage: korvex-info", 0), 0u);
}

// A collection: every file read on past the bad ones, a summary at the end;
// -q leaves the findings and the summary.
TEST(InfoE2e, CollectionWithSummaryAndQuiet) {
  TScratchDir Dir;
  TAySpec Fields;
  Fields.Author = "a";  // every structure at an even offset
  Fields.Songs = {TSongSpec{}};
  Fields.Songs[0].Init = 0x8000;
  Fields.Songs[0].Interrupt = 0x8000;
  Fields.Songs[0].Blocks = {{0x8000, Pattern(4)}};
  WriteFile(Dir.Path, "a.ay", BuildAy(Fields).Bytes);
  Fields.FirstSong = 4;
  WriteFile(Dir.Path, "b.ay", BuildAy(Fields).Bytes);
  TAyImage Damaged = BuildAy(Fields);
  Truncate(Damaged.Bytes, 30);
  WriteFile(Dir.Path, "c.ay", Damaged.Bytes);
  WriteFile(Dir.Path, "d.txt", std::string("plain text"));
  const std::vector<std::string> Files = {"a.ay", "b.ay", "missing.ay", "c.ay", "d.txt"};

  std::vector<std::string> Quiet = {"-q"};
  Quiet.insert(Quiet.end(), Files.begin(), Files.end());
  const TInfoRun Run = RunInfo(Dir.Path, Quiet);
  EXPECT_EQ(Run.Status, 1);
  EXPECT_EQ(Run.Err, "korvex-info: missing.ay: cannot open: No such file or directory\n");
  EXPECT_EQ(Run.Out,
            "b.ay: warning: FirstSong 4 is beyond the last song, 0\n"
            "c.ay: warning: FirstSong 4 is beyond the last song, 0\n"
            "c.ay: damaged: song 0: the song data at 28 runs off the end of the file (14 bytes, 2 "
            "left)\n"
            "d.txt: not an AY file\n"
            "5 files: 1 clean, 1 with warnings, 1 damaged, 1 not an AY file, 1 unreadable\n");

  // The full description holds the same findings and summary.
  const TInfoRun Full = RunInfo(Dir.Path, Files);
  EXPECT_NE(Full.Out.find("a.ay: Z80-emulation AY file"), std::string::npos);
  EXPECT_NE(Full.Out.find("d.txt: not an AY file, 10 bytes\n"), std::string::npos);
  std::istringstream QuietLines(Run.Out);
  for (std::string Line; std::getline(QuietLines, Line);)
    if (Line != "d.txt: not an AY file") {
      EXPECT_NE(Full.Out.find(Line + "\n"), std::string::npos) << Line;
    }
  EXPECT_TRUE(Full.Out.ends_with("1 not an AY file, 1 unreadable\n"));

  // JSON: one object per file, the unreadable one too, and no summary.
  std::vector<std::string> Json = {"--json"};
  Json.insert(Json.end(), Files.begin(), Files.end());
  const TInfoRun JsonRun = RunInfo(Dir.Path, Json);
  std::istringstream Lines(JsonRun.Out);
  std::vector<TJson> Objects;
  for (std::string Line; std::getline(Lines, Line);) {
    const std::optional<TJson> Object = ParseJson(Line);
    ASSERT_TRUE(Object) << Line;
    Objects.push_back(*Object);
  }
  ASSERT_EQ(Objects.size(), Files.size());
  EXPECT_EQ(Latin1(Objects[2]["error"].String), "cannot open: No such file or directory");
  EXPECT_TRUE(Objects[4]["type"].IsNull());
  EXPECT_EQ(Objects[4]["songs"].Array.size(), 0u);
}

// --map writes DIR/NAME.svg for each AY file and never replaces a file
// being read.
TEST(InfoE2e, MapsAreWrittenWhereAsked) {
  TScratchDir Dir;
  TAySpec Fields;
  Fields.Songs = {TSongSpec{}};
  Fields.Songs[0].Blocks = {{0x8000, Pattern(4)}};
  WriteFile(Dir.Path, "tune.ay", BuildAy(Fields).Bytes);
  MakeDir(Dir.Path, "maps");
  TInfoRun Run = RunInfo(Dir.Path, {"-q", "--map", "maps", "tune.ay"});
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  const TTree Tree = ReadTree(Dir.Path);
  ASSERT_EQ(Tree.count("maps/tune.svg"), 1u);
  EXPECT_EQ(Tree.size(), 3u);  // tune.ay, maps/, maps/tune.svg: nothing else
  EXPECT_EQ(Tree.at("maps/tune.svg").rfind("<?xml", 0), 0u);
  EXPECT_EQ(Tree.at("maps/tune.svg").find("<script"), std::string::npos);
  WriteFile(Dir.Path, "maps/tune.svg.ref", Tree.at("maps/tune.svg"));

  // tune.svg is an AY file here: its map would be itself.
  WriteFile(Dir.Path, "maps/tune.svg", BuildAy(Fields).Bytes);
  Run = RunInfo(Dir.Path, {"-q", "-mmaps", "maps/tune.svg"});
  EXPECT_EQ(Run.Status, 1);
  EXPECT_EQ(Run.Err, "korvex-info: maps/tune.svg: is a file being read\n");
  EXPECT_EQ(ReadFile(Dir.Path, "maps/tune.svg"), AsString(BuildAy(Fields).Bytes));
  // A map directory that is not there is made when its parent is.
  Run = RunInfo(Dir.Path, {"-q", "--map=none", "tune.ay"});
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  EXPECT_EQ(ReadFile(Dir.Path, "none/tune.svg"), ReadFile(Dir.Path, "maps/tune.svg.ref"));
  // Not when the parent is missing too: one message, and no map.
  Run = RunInfo(Dir.Path, {"-q", "--map=no/deeper", "tune.ay"});
  EXPECT_EQ(Run.Status, 1);
  EXPECT_EQ(Run.Err, "korvex-info: no/deeper: cannot create the directory: " +
                         std::string(std::strerror(ENOENT)) + "\n");
  EXPECT_FALSE(ReadTree(Dir.Path).contains("no/"));
}

// A map made again from an unchanged file is left as it is, the same file
// (no rename over it); one whose file changed is replaced.
TEST(InfoE2e, UnchangedMapsAreLeftAsTheyAre) {
  TScratchDir Dir;
  TAySpec Fields;
  Fields.Songs = {TSongSpec{}};
  Fields.Songs[0].Blocks = {{0x8000, Pattern(40)}};
  WriteFile(Dir.Path, "a.ay", BuildAy(Fields).Bytes);
  WriteFile(Dir.Path, "b.ay", BuildAy(Fields).Bytes);
  const auto Inode = [&](const std::string& Name) {
    struct stat Info {};
    EXPECT_EQ(stat((Dir.Path + "/" + Name).c_str(), &Info), 0) << Name;
    return Info.st_ino;
  };
  TInfoRun Run = RunInfo(Dir.Path, {"-q", "-m", "maps", "a.ay", "b.ay"});
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  const TTree First = ReadTree(Dir.Path);
  const auto A = Inode("maps/a.svg"), B = Inode("maps/b.svg"), Index = Inode("maps/index.html");
  Fields.Songs[0].Blocks[0].Address = 0x9000;
  WriteFile(Dir.Path, "b.ay", BuildAy(Fields).Bytes);
  Run = RunInfo(Dir.Path, {"-q", "-m", "maps", "a.ay", "b.ay"});
  ASSERT_EQ(Run.Status, 0) << Run.Err;
  const TTree Second = ReadTree(Dir.Path);
  EXPECT_EQ(Inode("maps/a.svg"), A);
  EXPECT_EQ(Second.at("maps/a.svg"), First.at("maps/a.svg"));
  EXPECT_NE(Second.at("maps/b.svg"), First.at("maps/b.svg"));
  EXPECT_NE(Inode("maps/b.svg"), B);
  EXPECT_EQ(Inode("maps/index.html"), Index);  // the findings are the same
  EXPECT_EQ(Second.size(), First.size());      // no temporary file left
}

// The index of a collection: well-formed (read back by an XML parser), every
// FILE in it with its findings and a link to its map, whatever bytes the
// names hold.
TEST(InfoE2e, IndexShowsEveryFileWithItsFindingsAndMap) {
  if (UnderWine()) GTEST_SKIP() << "names of bytes Windows refuses";
  TScratchDir Dir;
  TAySpec Fields;
  Fields.Author = "a";  // every structure at an even offset
  Fields.Songs = {TSongSpec{}};
  Fields.Songs[0].Blocks = {{0x8000, Pattern(40)}};
  const std::vector<std::string> Names = {"a&b.ay", "<x> \"y\".ay", "c\x01\xff%.ay", "none.ay"};
  for (std::size_t I = 0; I + 1 < Names.size(); ++I)
    WriteFile(Dir.Path, Names[I], BuildAy(Fields).Bytes);
  std::vector<std::string> Args = {"-q", "-m", "maps"};
  Args.insert(Args.end(), Names.begin(), Names.end());
  const TInfoRun Run = RunInfo(Dir.Path, Args);
  EXPECT_EQ(Run.Status, 1) << Run.Err;  // none.ay is missing
  WriteFile(Dir.Path, "check.py", std::string(R"(
import sys
from lxml import etree
root = etree.parse(sys.argv[1]).getroot()
for div in root.iter('{http://www.w3.org/1999/xhtml}div', 'div'):
    name = div.find('h2').text
    items = [li.text for li in div.iter('li')]
    links = [a.get('href') for a in div.iter('a')]
    sys.stdout.buffer.write(('%s|%s|%s\n' % (name, ';'.join(items), ';'.join(links))).encode())
)"));
  TRunOptions Options;
  Options.Unwrapped = true;
  Options.CaptureStderr = true;
  const TRunResult Check =
      RunProgram("/usr/bin/python3", Dir.Path, {"check.py", "maps/index.html"}, Options);
  ASSERT_EQ(Check.ExitStatus, 0) << Check.Stderr;
  // Names as the text shows them, each byte above 127 the character of its
  // value; the links as percent escapes.
  const std::string Expected =
      "a&b.ay|a&b.ay: note: song 0: INTERRUPT is 0: the player's own routine|a%26b.svg\n"
      "<x> \"y\".ay|<x> \"y\".ay: note: song 0: INTERRUPT is 0: the player's own "
      "routine|%3Cx%3E%20%22y%22.svg\n"
      "c\\x01\xc3\xbf%.ay|c\\x01\xc3\xbf%.ay: note: song 0: INTERRUPT is 0: the player's own "
      "routine|c%01%FF%25.svg\n"
      "none.ay|none.ay: cannot open: No such file or directory|\n";
  EXPECT_EQ(Check.Stdout, Expected);
}

// The lines of a descriptor, without their CR LF.
std::vector<std::string> DescriptorLines(const std::string& Text) {
  std::vector<std::string> Lines;
  std::istringstream Stream(Text);
  for (std::string Line; std::getline(Stream, Line);) {
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    Lines.push_back(Line);
  }
  return Lines;
}

// A corpus of real files (FindCorpus; never part of the project, and the
// test is skipped without one): one valid JSON object per file, and every
// song, value and block as korvex itself writes them, the block files byte
// for byte.
TEST(InfoE2e, CorpusAgreesWithKorvex) {
  const TCorpus Corpus = FindCorpus();
  if (Corpus.Files.empty()) GTEST_SKIP() << NoCorpus(Corpus);
  TScratchDir Dir;
  std::vector<std::string> Files;
  std::vector<std::string> Args = {"--json"};
  for (const std::filesystem::path& Path : Corpus.Files) {
    const std::string File = Path.filename().string();
    WriteFile(Dir.Path, File, ReadFile(Corpus.Dir.string(), File));
    Files.push_back(File);
    Args.push_back(File);
  }
  const TInfoRun Run = RunInfo(Dir.Path, Args);
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  std::istringstream Lines(Run.Out);
  std::size_t Index = 0;
  for (std::string Line; std::getline(Lines, Line); ++Index) {
    ASSERT_LT(Index, Files.size());
    const std::string& File = Files[Index];
    const std::optional<TJson> Object = ParseJson(Line);
    ASSERT_TRUE(Object) << File;
    const TJson& Info = *Object;
    ASSERT_FALSE(Info["songs"].IsNull()) << File;
    ASSERT_FALSE(Info["findings"].IsNull()) << File;

    // korvex in a directory of its own, on a copy of the file.
    TScratchDir Split;
    const std::string Ay = ReadFile(Dir.Path, File);
    WriteFile(Split.Path, File, Ay);
    ASSERT_EQ(RunKorvex(Split.Path, {File}).ExitStatus, 0) << File;
    const std::string Base = File.substr(0, File.rfind('.'));
    const std::vector<std::string> Ini = DescriptorLines(ReadFile(Split.Path, Base + ".INI"));

    // The descriptor korvex wrote, line for line, from the JSON.
    auto Text = [](const TJson& Value) { return Latin1(Value.String).value_or("?"); };
    auto Num = [](const TJson& Value) { return std::to_string(Value.Int()); };
    std::vector<std::string> Expected = {
        "Author=" + Text(Info["author"]), "Misc=" + Text(Info["misc"]),
        "FirstSong=" + Num(Info["first_song"]), "FileVersion=" + Num(Info["file_version"]),
        "PlayerVersion=" + Num(Info["player_version"])};
    std::vector<std::vector<std::string>> Names;
    for (std::size_t S = 0; S < Info["songs"].Array.size(); ++S) {
      const TJson& Song = Info["songs"][S];
      Expected.insert(
          Expected.end(),
          {"NewSong", "Name=" + Text(Song["name"]), "Stack=" + Num(Song["stack"]),
           "INIT=" + Num(Song["init_used"]), "INTERRUPT=" + Num(Song["interrupt"]),
           "HiReg=" + Num(Song["hi_reg"]), "LoReg=" + Num(Song["lo_reg"]),
           "SongLength=" + Num(Song["song_length"]), "FadeLength=" + Num(Song["fade_length"])});
      Names.emplace_back();
      for (std::size_t B = 0; B < Song["blocks"].Array.size(); ++B) {
        const TJson& Block = Song["blocks"][B];
        std::string Name =
            Base.substr(0, 3) + "_" + std::to_string(S) + "_" + std::to_string(B + 1) + ".BIN";
        if (!Block["shared_with"].IsNull()) {
          Name = Names.at(static_cast<std::size_t>(Block["shared_with"]["song"].Int()))
                     .at(static_cast<std::size_t>(Block["shared_with"]["block"].Int() - 1));
        } else {
          // The block file holds the bytes at the offset, as many as the length.
          EXPECT_EQ(ReadFile(Split.Path, Name),
                    Ay.substr(static_cast<std::size_t>(Block["offset"].Int()),
                              static_cast<std::size_t>(Block["length"].Int())))
              << File << " " << Name;
        }
        Names.back().push_back(Name);
        Expected.insert(Expected.end(),
                        {"CodeName=" + Name, "CodeAddress=" + Num(Block["address"])});
      }
    }
    EXPECT_EQ(Ini, Expected) << File;
    // No block files beyond those the JSON names.
    std::size_t Distinct = 0;
    for (const auto& [Name, Bytes] : ReadTree(Split.Path))
      if (Name.ends_with(".BIN")) ++Distinct;
    EXPECT_EQ(Distinct, static_cast<std::size_t>(Info["split_files"].Int())) << File;
  }
  EXPECT_EQ(Index, Files.size());
}

// Files whose rendering is far larger than themselves: 256 songs that share
// one long block table, or whose names point into one long text of control
// bytes. Each is described from one copy of the table or the text and
// written out as it is rendered: korvex-info's peak memory stays within a
// bound whatever the output's length (which goes to /dev/null here).

// SIZE bytes, most of them one block table of blocks of 2 bytes at one
// address, so that each overlaps the one before it: a finding per block.
TBytes SharedTableFile(std::size_t Size) {
  TAySpec Fields;
  Fields.TablesLast = true;
  TSongSpec First;
  First.Name = "tune";
  First.Init = 0x8000;
  First.Interrupt = 0x8000;
  const std::size_t Entries = (Size - 2000) / 6;
  for (std::size_t E = 0; E < Entries; ++E)
    First.Blocks.push_back({0x8000, {}, 2, {}, {}, {}, std::int16_t{-4}});
  Fields.Songs = {First};
  for (int S = 1; S < 256; ++S) {
    TSongSpec Song;
    Song.NameOf = 0;
    Song.DataOf = 0;
    Fields.Songs.push_back(Song);
  }
  return BuildAy(Fields).Bytes;
}

// SIZE bytes, most of them one block table that every song points into at
// an entry of its own: 256 tables of nearly SIZE / 6 entries each, suffixes
// of one another. Most entries' offset pointers are 0; every 512th entry
// holds bytes, in the entry itself, which overlap those of the others.
TBytes SuffixTableFile(std::size_t Size) {
  TAySpec Fields;
  Fields.TablesLast = true;
  TSongSpec First;
  First.Name = "tune";
  First.Init = 0x8000;
  First.Interrupt = 0x8000;
  const std::size_t Entries = (Size - 8000) / 6;
  for (std::size_t E = 0; E < Entries; ++E)
    First.Blocks.push_back(
        {0x8000, {}, 2, {}, {}, {}, static_cast<std::int16_t>(E % 512 == 0 ? -4 : 0)});
  Fields.Songs = {First};
  for (int S = 1; S < 256; ++S) {
    TSongSpec Song = First;
    Song.Blocks.clear();
    Song.NameOf = 0;
    Song.BlocksOf = 0;
    Fields.Songs.push_back(Song);
  }
  TAyImage Image = BuildAy(Fields);
  const std::size_t Table = Image.Layout.Songs[0].BlockTable;
  for (std::size_t S = 1; S < 256; ++S)
    PointAt(Image.Bytes, Image.Layout.Songs[S].Data + 12, static_cast<long>(Table + 6 * 13 * S));
  return Image.Bytes;
}

// SIZE bytes, most of them one text of control bytes that every song's name
// begins within, a few bytes apart: 256 names of nearly SIZE bytes each.
TBytes SharedTextFile(std::size_t Size) {
  TAySpec Fields;
  TSongSpec First;
  First.Init = 0x8000;
  First.Interrupt = 0x8000;
  First.Blocks = {{0x8000, Pattern(2)}};
  Fields.Songs = {First};
  for (int S = 1; S < 256; ++S) {
    TSongSpec Song;
    Song.DataOf = 0;
    Fields.Songs.push_back(Song);
  }
  TAyImage Image = BuildAy(Fields);
  const std::size_t Text = Image.Bytes.size();
  for (std::size_t B = Text; B + 1 < Size; ++B)
    Image.Bytes.push_back(static_cast<std::uint8_t>(1 + B % 8));
  Image.Bytes.push_back(0);
  for (std::size_t S = 0; S < 256; ++S)
    PointAt(Image.Bytes, Image.Layout.Songs[S].Entry, static_cast<long>(Text + 7 * S));
  return Image.Bytes;
}

// What is said of a file of each hostile kind: in the text, whole lines
// among its lines; in the JSON, the values of one place.
struct THostileCase {
  std::string Label;
  TBytes Bytes;
  int Status;
  std::vector<std::string> Lines;  // in the text, {} for the file's name
  std::function<void(const TJson&)> Json;
};

// A clean file of one song and one block of 16 bytes at #8000.
TAySpec OneBlock() {
  TAySpec Fields;
  Fields.Author = "a";  // every structure at an even offset
  Fields.Songs = {TSongSpec{}};
  Fields.Songs[0].Name = "tune";
  Fields.Songs[0].Init = 0x8000;
  Fields.Songs[0].Interrupt = 0x8000;
  Fields.Songs[0].Blocks = {{0x8000, Pattern(16)}};
  return Fields;
}

std::vector<THostileCase> HostileCases() {
  std::vector<THostileCase> Cases;
  {
    TAySpec Fields = OneBlock();
    Fields.Songs[0].Name = "x\r\nCodeName=.ssh/id_ed25519\r\nCodeAddress=1";
    Cases.push_back(
        {"a name that would make keys of the descriptor",
         BuildAy(Fields).Bytes,
         0,
         {"  Song 0: x\\x0D\\x0ACodeName=.ssh/id_ed25519\\x0D\\x0ACodeAddress=1",
          "{}: warning: song 0: the name holds a CR or LF byte: in the descriptor that korvex "
          "writes, what follows it would be read as keys"},
         [](const TJson& Object) {
           const TJson& Finding = Object["findings"][0];
           EXPECT_EQ(Latin1(Finding["level"].String), "warning");
           EXPECT_EQ(Finding["song"].Int(), 0);
           EXPECT_TRUE(Finding["block"].IsNull());
           EXPECT_EQ(Latin1(Finding["text"].String),
                     "the name holds a CR or LF byte: in the descriptor that korvex writes, what "
                     "follows it would be read as keys");
         }});
  }
  Cases.push_back({"cut inside the header's type",
                   {'Z', 'X', 'A', 'Y', 'E', 'M', 'U'},
                   1,
                   {"{}: Z80-emulation AY file, 7 bytes",
                    "{}: damaged: the header runs off the end of the file (7 of 20 bytes)"},
                   [](const TJson& Object) {
                     EXPECT_EQ(Latin1(Object["type"].String), "EMU");
                     EXPECT_EQ(Latin1(Object["findings"][0]["level"].String), "damaged");
                   }});
  {
    TAySpec Fields = OneBlock();
    Fields.Songs[0].Blocks[0].OffsetTarget = 1000;
    Cases.push_back({"a block that cannot be read",
                     BuildAy(Fields).Bytes,
                     1,
                     {"    Block 1: #8000-#800F, 16 bytes, offset 1000 outside the file, 16 not "
                      "readable"},
                     [](const TJson& Object) {
                       const TJson& Block = Object["songs"][0]["blocks"][0];
                       EXPECT_EQ(Block["length"].Int(), 16);
                       EXPECT_EQ(Block["stored_length"].Int(), 16);
                       EXPECT_EQ(Block["cut"].Int(), 16);
                       EXPECT_EQ(Block["file_cut"].Int(), 16);
                       EXPECT_FALSE(Block["readable"].Bool);
                       EXPECT_EQ(Object["split_bytes"].Int(), 0);
                     }});
  }
  {
    // Three songs, one table of two blocks, the second cut by the end of
    // the file: every song shows the table in full, with its findings.
    TAySpec Fields = OneBlock();
    Fields.TablesLast = true;
    Fields.Songs[0].Blocks.push_back({0x9000, Pattern(8)});
    Fields.Songs.push_back(Fields.Songs[0]);
    Fields.Songs.push_back(Fields.Songs[0]);
    for (int S = 1; S < 3; ++S) {
      Fields.Songs[S].Blocks.clear();
      Fields.Songs[S].BlocksOf = 0;
    }
    TAyImage Image = BuildAy(Fields);
    Truncate(Image.Bytes, Image.Bytes.size() - 3);
    const std::string Offset = std::to_string(Image.Layout.Songs[0].BlockBytes[1]);
    Cases.push_back(
        {"songs that share a table",
         Image.Bytes,
         0,
         {"    Block 2: #9000-#9004, 5 bytes, offset " + Offset + ", 3 cut by the end of the file",
          "    Block 2: #9000-#9004, 5 bytes, offset " + Offset +
              ", 3 cut by the end of the file, shares the bytes of song 0 block 2",
          // The table's one finding, one line for the songs that start at its first entry.
          "{}: warning: songs 0-2, block 2: the block is cut short: 3 bytes lie past the end of "
          "the file"},
         [](const TJson& Object) {
           for (std::size_t S = 0; S < 3; ++S)
             EXPECT_EQ(Object["songs"][S]["blocks"].Array.size(), 2u);
           EXPECT_EQ(Object["songs"][2]["blocks"][1]["shared_with"]["song"].Int(), 0);
           EXPECT_EQ(Object["songs"][2]["blocks"][1]["shared_with"]["block"].Int(), 2);
           EXPECT_TRUE(Object["songs"][0]["blocks"][1]["shared_with"].IsNull());
           // The table's one finding, said of each song in turn.
           std::vector<long long> Songs;
           for (const TJson& Finding : Object["findings"].Array)
             if (!Finding["block"].IsNull()) {
               EXPECT_EQ(Finding["block"].Int(), 2);
               Songs.push_back(Finding["song"].Int());
             }
           EXPECT_EQ(Songs, (std::vector<long long>{0, 1, 2}));
           EXPECT_EQ(Object["split_files"].Int(), 2);
         }});
  }
  return Cases;
}

TEST(InfoE2e, HostileFilesAreDescribedInFull) {
  for (const THostileCase& Case : HostileCases()) {
    TScratchDir Dir;
    WriteFile(Dir.Path, "hostile.ay", Case.Bytes);
    const TInfoRun Text = RunInfo(Dir.Path, {"hostile.ay"});
    EXPECT_EQ(Text.Status, Case.Status) << Case.Label << ": " << Text.Err;
    std::vector<std::string> Lines;
    std::istringstream Stream(Text.Out);
    for (std::string Line; std::getline(Stream, Line);) Lines.push_back(Line);
    for (std::string Line : Case.Lines) {
      if (Line.rfind("{}", 0) == 0) Line.replace(0, 2, "hostile.ay");
      EXPECT_NE(std::find(Lines.begin(), Lines.end(), Line), Lines.end())
          << Case.Label << ": " << Line << " in\n"
          << Text.Out;
    }
    const TInfoRun Json = RunInfo(Dir.Path, {"-j", "hostile.ay"});
    EXPECT_EQ(Json.Status, Case.Status) << Case.Label;
    const std::optional<TJson> Object = ParseJson(Json.Out);
    ASSERT_TRUE(Object) << Case.Label << ": " << Json.Out;
    Case.Json(*Object);
  }
}

constexpr std::size_t KiB = 1024;

struct TMemoryCase {
  std::string Label;
  TBytes (*Make)(std::size_t Size);
  std::size_t Size;
  std::vector<std::string> Options;
  std::size_t BoundKiB;
  // How many bars draw blocks of their own: all blocks lie at one address,
  // so each but the first of a drawing is overlapped.
  std::size_t Drawings;
};

// Each mode of each file of the issue, -m beside -q so that the map's own
// memory shows. A row each, so that the runs, seconds long for gigabytes of
// output, go on at once.
std::vector<TMemoryCase> MemoryCases() {
  std::vector<TMemoryCase> Cases;
  const std::vector<std::pair<std::string, std::vector<std::string>>> Modes = {
      {"Text", {}}, {"Json", {"-j"}}, {"Quiet", {"-q"}}, {"Map", {"-q", "-m", "maps"}}};
  for (const auto& [Name, Size] : std::vector<std::pair<std::string, std::size_t>>{
           {"Table64K", 64 * KiB}, {"Table128K", 128 * KiB}, {"Table1M", 1024 * KiB}})
    for (const auto& [Mode, Options] : Modes)
      Cases.push_back({Name + Mode, SharedTableFile, Size, Options, 128 * KiB, 1});
  for (const auto& [Name, Size] : std::vector<std::pair<std::string, std::size_t>>{
           {"Suffixes64K", 64 * KiB}, {"Suffixes128K", 128 * KiB}, {"Suffixes1M", 1024 * KiB}})
    for (const auto& [Mode, Options] : Modes)
      Cases.push_back({Name + Mode, SuffixTableFile, Size, Options, 128 * KiB, 256});
  for (const auto& [Mode, Options] : Modes)
    Cases.push_back({"Names4M" + Mode, SharedTextFile, 4096 * KiB, Options, 256 * KiB, 1});
  return Cases;
}

void PrintTo(const TMemoryCase& Case, std::ostream* Out) { *Out << Case.Label; }

struct InfoMemory : testing::TestWithParam<TMemoryCase> {};

TEST_P(InfoMemory, StaysWithinItsBoundWhateverTheOutput) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' own memory is not korvex-info's";
#endif
  if (UnderWine()) GTEST_SKIP() << "the peak is measured on this system's build";
  const TMemoryCase& Case = GetParam();
  TScratchDir Dir;
  WriteFile(Dir.Path, "hostile.ay", Case.Make(Case.Size));
  MakeDir(Dir.Path, "maps");
  std::vector<std::string> Args = {InfoBinary()};
  Args.insert(Args.end(), Case.Options.begin(), Case.Options.end());
  Args.push_back("hostile.ay");
  std::size_t PeakKiB = 0;
  const TRunResult Run = RunMeasuringPeak(Dir.Path, Args, PeakKiB);
  // Damaged files: the table's block bytes lie in its own entries and its
  // blocks overlap; the names' song data lies at odd offsets. Status 1 at
  // most, never a crash.
  EXPECT_LE(Run.ExitStatus, 1) << Run.Stderr;
  ASSERT_GT(PeakKiB, 0u) << Run.Stderr;
  EXPECT_LE(PeakKiB, Case.BoundKiB) << "peak KiB";
  if (Case.Options.size() == 3) {
    const std::string Map = ReadFile(Dir.Path, "maps/hostile.svg");
    EXPECT_TRUE(Map.ends_with("</svg>\n"));
    // Written a part at a time, the map still has every block and overlap:
    // each block but the first of a drawing is overlapped, and one red
    // stretch names how many blocks meet in it.
    std::size_t Blocks = 0;
    std::size_t Overlapped = 0;
    for (std::size_t At = Map.find("<rect class=\""); At != std::string::npos;
         At = Map.find("<rect class=\"", At + 1)) {
      const std::string_view Element =
          std::string_view(Map).substr(At, Map.find("</rect>", At) - At);
      if (Element.starts_with("<rect class=\"block\"")) ++Blocks;
      if (!Element.starts_with("<rect class=\"overlap\"")) continue;
      const std::size_t More = Element.find(" more: ");
      if (More == std::string_view::npos) {
        ++Overlapped;
        continue;
      }
      const std::size_t Count = Element.rfind(" and ", More) + 5;
      Overlapped += 1 + std::stoul(std::string(Element.substr(Count, More - Count)));
    }
    EXPECT_EQ(Blocks - Overlapped, Case.Drawings);
  }
}

INSTANTIATE_TEST_SUITE_P(Hostile, InfoMemory, testing::ValuesIn(MemoryCases()),
                         [](const testing::TestParamInfo<TMemoryCase>& Row) {
                           return Row.param.Label;
                         });

}  // namespace

namespace {

// A file of no findings at all.
TBytes CleanAy() {
  TAySpec Fields;
  Fields.Author = "a";  // every structure at an even offset
  Fields.Songs = {TSongSpec{}};
  Fields.Songs[0].Init = 0x8000;
  Fields.Songs[0].Interrupt = 0x8000;
  Fields.Songs[0].Blocks = {{0x8000, Pattern(4)}};
  return BuildAy(Fields).Bytes;
}

TBytes OtherCleanAy() {
  TAySpec Fields;
  Fields.Author = "bbb";
  Fields.Songs = {TSongSpec{}};
  Fields.Songs[0].Init = 0x6000;
  Fields.Songs[0].Interrupt = 0x6000;
  Fields.Songs[0].Blocks = {{0x6000, Pattern(6)}};
  return BuildAy(Fields).Bytes;
}

// What korvex-info gives for Bytes as the file Operand ("-": standard
// input) alone in a directory of its own: the text and the map.
struct TReference {
  std::string Out;
  std::string Map;
};

TReference Reference(const std::string& Operand, const std::string& Bytes) {
  TScratchDir Dir;
  MakeDir(Dir.Path, "m");
  const bool Standard = Operand == "-";
  const std::string Name = Standard ? "input" : Operand;
  for (std::size_t Slash = Name.find('/'); Slash != std::string::npos;
       Slash = Name.find('/', Slash + 1))
    MakeDir(Dir.Path, Name.substr(0, Slash));
  WriteFile(Dir.Path, Name, Bytes);
  TRunOptions Options;
  Options.CaptureStderr = true;
  if (Standard) Options.StdinPath = Dir.Path + "/input";
  const TRunResult Run = RunProgram(InfoBinary(), Dir.Path, {"-m", "m", Operand}, Options);
  EXPECT_EQ(Run.ExitStatus, 0) << Operand << ": " << Run.Stderr;
  std::string Map;
  for (const auto& [Path, Content] : ReadTree(Dir.Path))
    if (Path.starts_with("m/") && Path != "m/") Map = Content;
  return {Lf(Run.Stdout), Map};
}

// Where one row runs, and what it holds until the row is done.
struct TRunScene {
  std::string Dir;
  TRunOptions Options;
  std::string Skip;
  std::map<std::string, std::string> Inputs;  // operand -> bytes, for the references
  // Set when the tool was found waiting to open a FIFO.
  std::shared_ptr<std::atomic<bool>> Waited = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::shared_ptr<void>> Held;  // released last acquired first
  ~TRunScene() {
    while (!Held.empty()) Held.pop_back();
  }
};

void Put(TRunScene& S, const std::string& Name, const TBytes& Bytes) {
  WriteFile(S.Dir, Name, Bytes);
  S.Inputs[Name] = AsString(Bytes);
}

// A FIFO at Name, and a writer that looks for a reader waiting to open it
// once, after the few seconds in which the tool has long ended unless it
// waits there. Finding one, it marks the row and lets the reader go on.
void PutFifo(TRunScene& S, const std::string& Name) {
  const std::string Path = S.Dir + "/" + Name;
  ASSERT_EQ(mkfifo(Path.c_str(), 0600), 0);
  auto Stop = std::make_shared<std::atomic<bool>>(false);
  auto Waited = S.Waited;
  auto Writer = std::make_shared<std::thread>([Path, Stop, Waited] {
    for (int Tick = 0; Tick < 60 && !*Stop; ++Tick)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (*Stop) return;
    const int Fd = open(Path.c_str(), O_WRONLY | O_NONBLOCK);
    if (Fd < 0) return;
    *Waited = true;
    close(Fd);
  });
  S.Held.push_back(std::shared_ptr<void>(nullptr, [Stop, Writer](void*) {
    *Stop = true;
    Writer->join();
  }));
}

// Standard input a pipe: a FIFO with a writer that gives Bytes and goes.
void StdinPipe(TRunScene& S, const TBytes& Bytes) {
  const std::string Path = S.Dir + "/../stdin.fifo";
  ASSERT_EQ(mkfifo(Path.c_str(), 0600), 0);
  S.Options.StdinPath = Path;
  S.Inputs["-"] = AsString(Bytes);
  auto Writer = std::make_shared<std::thread>([Path, Text = AsString(Bytes)] {
    const int Fd = open(Path.c_str(), O_WRONLY);
    if (Fd < 0) return;
    (void)write(Fd, Text.data(), Text.size());
    close(Fd);
  });
  S.Held.push_back(std::shared_ptr<void>(nullptr, [Writer](void*) { Writer->join(); }));
}

struct TRunRow {
  std::string Label;
  std::function<void(TRunScene&)> Setup;
  std::vector<std::string> Args;
  int Status;
  std::string Err;                     // the whole of standard error
  std::vector<std::string> Described;  // the operands whose text makes up stdout, in order
  std::string Summary;                 // stdout's last line, when there is one
  // The maps written, by path, and the operand each is the map of; every
  // other file is as the setup left it.
  std::map<std::string, std::string> Maps = {};
};

}  // namespace

// korvex-info's run over hostile sets of files: a FIFO or a device among
// them, standard input of every kind, FILEs that are maps of others
// through links, map names that the file system takes for one. Each row
// checks the status, the whole of both outputs, and every file afterwards.
TEST(InfoE2e, HostileRuns) {
  const std::string Missing = "cannot open: No such file or directory";
  const std::string NotRegular =
      ": is not a regular file (a FIFO, a device or a socket), not read\n";
  const std::string OneCleanOneUnreadable =
      "2 files: 1 clean, 0 with warnings, 0 damaged, 1 unreadable\n";
  const std::string TwoClean = "2 files: 2 clean, 0 with warnings, 0 damaged\n";
  // False, and the row skipped, where FIFOs and devices are not the
  // system's.
  const auto Posix = [](TRunScene& S) {
    if (UnderWine()) S.Skip = "FIFOs and devices of POSIX";
    return S.Skip.empty();
  };
  const std::vector<TRunRow> Rows = {
      {"a FIFO without a writer, then a good file: refused at once, the run goes on",
       [&](TRunScene& S) {
         if (!Posix(S)) return;
         PutFifo(S, "fifo.ay");
         Put(S, "good.ay", CleanAy());
       },
       {"fifo.ay", "good.ay"},
       1,
       "korvex-info: fifo.ay" + NotRegular,
       {"good.ay"},
       OneCleanOneUnreadable},
      {"a device, then a good file: refused, as before",
       [&](TRunScene& S) {
         if (!Posix(S)) return;
         Put(S, "good.ay", CleanAy());
       },
       {"/dev/zero", "good.ay"},
       1,
       "korvex-info: /dev/zero" + NotRegular,
       {"good.ay"},
       OneCleanOneUnreadable},
      {"a FIFO with --json: its object says why",
       [&](TRunScene& S) {
         if (!Posix(S)) return;
         PutFifo(S, "fifo.ay");
       },
       {"-j", "fifo.ay"},
       1,
       "korvex-info: fifo.ay" + NotRegular,
       {},
       "{\"file\":\"fifo.ay\",\"error\":\"is not a regular file (a FIFO, a device or a "
       "socket), not read\",\"type\":null,\"songs\":[],\"findings\":[]}\n"},
      {"- is standard input, a file",
       [&](TRunScene& S) {
         Put(S, "good.ay", CleanAy());
         S.Options.StdinPath = S.Dir + "/good.ay";
         S.Inputs["-"] = AsString(CleanAy());
       },
       {"-", "good.ay"},
       0,
       "",
       {"-", "good.ay"},
       TwoClean},
      {"- is standard input, a pipe",
       [&](TRunScene& S) {
         if (!Posix(S)) return;
         Put(S, "good.ay", CleanAy());
         StdinPipe(S, OtherCleanAy());
       },
       {"good.ay", "-"},
       0,
       "",
       {"good.ay", "-"},
       TwoClean},
      {"a missing file first: the later ones are read",
       [&](TRunScene& S) { Put(S, "good.ay", CleanAy()); },
       {"none.ay", "good.ay"},
       1,
       "korvex-info: none.ay: " + Missing + "\n",
       {"good.ay"},
       OneCleanOneUnreadable},
      {"a later FILE is a link to an earlier one's map: that map is refused, the FILE read",
       [&](TRunScene& S) {
         Put(S, "x.ay", CleanAy());
         MakeDir(S.Dir, "maps");
         Put(S, "maps/x.svg", OtherCleanAy());
         MakeSymlink(S.Dir, "y.ay", "maps/x.svg");
         S.Inputs["y.ay"] = AsString(OtherCleanAy());
       },
       {"-m", "maps", "x.ay", "y.ay"},
       1,
       "korvex-info: maps/x.svg: is a file being read\n",
       {"x.ay", "y.ay"},
       TwoClean,
       {{"maps/y.svg", "y.ay"}}},
      {"a later FILE is a hard link to an earlier one's map",
       [&](TRunScene& S) {
         Put(S, "x.ay", CleanAy());
         MakeDir(S.Dir, "maps");
         Put(S, "maps/x.svg", OtherCleanAy());
         MakeHardLink(S.Dir, "y.ay", "maps/x.svg");
         S.Inputs["y.ay"] = AsString(OtherCleanAy());
       },
       {"-m", "maps", "x.ay", "y.ay"},
       1,
       "korvex-info: maps/x.svg: is a file being read\n",
       {"x.ay", "y.ay"},
       TwoClean,
       {{"maps/y.svg", "y.ay"}}},
      {"standard input is the map of -",
       [&](TRunScene& S) {
         // wine's handle of a standard input it was given tells no identity.
         if (UnderWine()) return void(S.Skip = "no identity of standard input under wine");
         MakeDir(S.Dir, "maps");
         Put(S, "maps/-.svg", CleanAy());
         S.Options.StdinPath = S.Dir + "/maps/-.svg";
         S.Inputs["-"] = AsString(CleanAy());
       },
       {"-m", "maps", "-"},
       1,
       "korvex-info: maps/-.svg: is a file being read\n",
       {"-"},
       ""},
      {"two maps of one name: the later refused",
       [&](TRunScene& S) {
         MakeDir(S.Dir, "a");
         MakeDir(S.Dir, "b");
         MakeDir(S.Dir, "maps");
         Put(S, "a/x.ay", CleanAy());
         Put(S, "b/x.ay", OtherCleanAy());
       },
       {"-m", "maps", "a/x.ay", "b/x.ay"},
       1,
       "korvex-info: maps/x.svg: is the map of another file of this run\n",
       {"a/x.ay", "b/x.ay"},
       TwoClean,
       {{"maps/x.svg", "a/x.ay"}}},
      // A link stands for a file system that takes two names for one file,
      // as one that ignores case takes Tune.svg and tune.svg.
      {"two map names that reach one file: the later refused",
       [&](TRunScene& S) {
         // wine ignores case already: the next row is this one there.
         if (UnderWine()) return void(S.Skip = "a file system that ignores case");
         MakeDir(S.Dir, "sub");
         MakeDir(S.Dir, "maps");
         Put(S, "Tune.ay", CleanAy());
         Put(S, "sub/tune.ay", OtherCleanAy());
         MakeSymlink(S.Dir, "maps/tune.svg", "Tune.svg");
       },
       {"-m", "maps", "Tune.ay", "sub/tune.ay"},
       1,
       "korvex-info: maps/tune.svg: is the map of another file of this run\n",
       {"Tune.ay", "sub/tune.ay"},
       TwoClean,
       {{"maps/Tune.svg", "Tune.ay"}}},
      {"map names in two letter cases: one map each, unless the file system ignores case",
       [&](TRunScene& S) {
         MakeDir(S.Dir, "sub");
         MakeDir(S.Dir, "maps");
         Put(S, "Tune.ay", CleanAy());
         Put(S, "sub/tune.ay", OtherCleanAy());
       },
       {"-m", "maps", "Tune.ay", "sub/tune.ay"},
       UnderWine() ? 1 : 0,
       UnderWine() ? "korvex-info: maps/tune.svg: is the map of another file of this run\n" : "",
       {"Tune.ay", "sub/tune.ay"},
       TwoClean,
       UnderWine() ? std::map<std::string, std::string>{{"maps/Tune.svg", "Tune.ay"}}
                   : std::map<std::string, std::string>{{"maps/Tune.svg", "Tune.ay"},
                                                        {"maps/tune.svg", "sub/tune.ay"}}},
      {"maps of an earlier run are replaced",
       [&](TRunScene& S) {
         MakeDir(S.Dir, "maps");
         Put(S, "x.ay", CleanAy());
         Put(S, "y.ay", OtherCleanAy());
         WriteFile(S.Dir, "maps/x.svg", std::string("old"));
         WriteFile(S.Dir, "maps/y.svg", std::string("old"));
       },
       {"-m", "maps", "x.ay", "y.ay"},
       0,
       "",
       {"x.ay", "y.ay"},
       TwoClean,
       {{"maps/x.svg", "x.ay"}, {"maps/y.svg", "y.ay"}}},
  };
  for (const TRunRow& Row : Rows) {
    TScratchDir Top;
    MakeDir(Top.Path, "run");
    TRunScene S;
    S.Dir = Top.Path + "/run";
    S.Options.CaptureStderr = true;
    Row.Setup(S);
    if (!S.Skip.empty()) {
      std::cout << "[ SKIPPED  ] " << Row.Label << ": " << S.Skip << "\n";
      continue;
    }
    std::string Out;
    std::map<std::string, std::string> MapOf;
    for (const std::string& Operand : Row.Described)
      Out += Reference(Operand, S.Inputs.at(Operand)).Out;
    for (const auto& [Path, Operand] : Row.Maps)
      MapOf[Path] = Reference(Operand, S.Inputs.at(Operand)).Map;
    TTree Expected = ReadTree(Top.Path);
    for (const auto& [Path, Map] : MapOf) Expected["run/" + Path] = Map;
    const TRunResult Run = RunProgram(InfoBinary(), S.Dir, Row.Args, S.Options);
    S.Held.clear();
    EXPECT_FALSE(*S.Waited) << Row.Label << ": waited to open a FIFO";
    EXPECT_EQ(Run.ExitStatus, Row.Status) << Row.Label << ": " << Run.Stderr;
    EXPECT_EQ(Lf(Run.Stderr), Row.Err) << Row.Label;
    EXPECT_EQ(Lf(Run.Stdout), Out + Row.Summary) << Row.Label;
    if (Run.ExitStatus == -1) continue;
    const TTree After = ReadTree(Top.Path);
    // A run of maps over more than one FILE writes the index beside them,
    // a section for each FILE in order.
    std::vector<std::string> Operands;
    for (std::size_t I = 0; I < Row.Args.size(); ++I) {
      if (Row.Args[I] == "-m") {
        ++I;
      } else {
        Operands.push_back(Row.Args[I]);
      }
    }
    const bool Mapped = std::find(Row.Args.begin(), Row.Args.end(), "-m") != Row.Args.end();
    if (Mapped && Operands.size() > 1 && After.contains("run/maps/index.html")) {
      const std::string& Index = After.at("run/maps/index.html");
      std::size_t From = 0;
      for (const std::string& Operand : Operands) {
        From = Index.find("<h2>" + Operand + "</h2>", From);
        EXPECT_NE(From, std::string::npos) << Row.Label << ": " << Operand << " in the index";
      }
      EXPECT_TRUE(Index.ends_with("</html>\n")) << Row.Label;
      Expected["run/maps/index.html"] = Index;
    }
    EXPECT_TRUE(After == Expected) << Row.Label;
    for (const auto& [Path, Bytes] : Expected) {
      const auto Found = After.find(Path);
      EXPECT_TRUE(Found != After.end() && Found->second == Bytes) << Row.Label << ": " << Path;
    }
    for (const auto& [Path, Bytes] : After) {
      EXPECT_TRUE(Expected.contains(Path)) << Row.Label << ": unexpected " << Path;
    }
  }
}

// Each file's output is written before the next file is read: standard
// input, a pipe, gets its bytes only once the earlier file's text is out.
TEST(InfoE2e, EachFileIsOutBeforeTheNextIsRead) {
  if (UnderWine()) GTEST_SKIP() << "FIFOs of POSIX";
  TScratchDir Dir;
  WriteFile(Dir.Path, "good.ay", CleanAy());
  const std::string Good = Reference("good.ay", AsString(CleanAy())).Out;
  const std::string Fifo = Dir.Path + "/stdin.fifo";
  const std::string OutPath = Dir.Path + "/out";
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  bool SeenFirst = false;
  std::thread Writer([&] {
    const int Fd = open(Fifo.c_str(), O_WRONLY);
    if (Fd < 0) return;
    // A tool that holds its output never shows it: the writer gives up
    // after a while, and the row fails on SeenFirst.
    for (int Try = 0; Try < 200 && !SeenFirst; ++Try) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      SeenFirst = Lf(ReadFile(Dir.Path, "out")) == Good;
    }
    const std::string Bytes = AsString(OtherCleanAy());
    (void)write(Fd, Bytes.data(), Bytes.size());
    close(Fd);
  });
  TRunOptions Options;
  Options.CaptureStderr = true;
  Options.StdinPath = Fifo;
  Options.StdoutPath = OutPath;
  const TRunResult Run = RunProgram(InfoBinary(), Dir.Path, {"good.ay", "-"}, Options);
  Writer.join();
  EXPECT_EQ(Run.ExitStatus, 0) << Run.Stderr;
  EXPECT_TRUE(SeenFirst);
  EXPECT_EQ(Lf(ReadFile(Dir.Path, "out")), Good + Reference("-", AsString(OtherCleanAy())).Out +
                                               "2 files: 2 clean, 0 with warnings, 0 damaged\n");
}

// The C1 controls, raw or in UTF-8, are shown as \xNN in the text and the
// messages of both companions, and written as \u0080 to \u009f in the JSON,
// where a reader of JSON Lines could take U+0085 for a line end; a letter
// whose UTF-8 holds a byte 80 to 9F stays whole in the text.
TEST(InfoE2e, C1ControlsAreShownAndEscaped) {
  TScratchDir Dir;
  TAySpec Fields;
  Fields.Author =
      "a\x85"
      "b\xC2\x9B"
      "c\xD1\x80";  // NEL raw, CSI in UTF-8, a Cyrillic letter
  Fields.Songs = {TSongSpec{}};
  Fields.Songs[0].Init = 0x8000;
  Fields.Songs[0].Interrupt = 0x8000;
  Fields.Songs[0].Blocks = {{0x8000, Pattern(4)}};
  WriteFile(Dir.Path, "c1.ay", BuildAy(Fields).Bytes);
  const bool RawNames = !UnderWine();  // Windows takes no name that is not UTF-8
  if (RawNames) WriteFile(Dir.Path, "t\x9B.ay", BuildAy(Fields).Bytes);
  struct TC1Case {
    std::string Label;
    std::vector<std::string> Args;
    int Status;
    std::string Part;  // a part of stdout
    std::string Err;   // the whole of stderr
    bool Pack = false;
  };
  const std::vector<TC1Case> Cases = {
      // Latin-1 by default: each byte a character, the C1 ones shown as
      // the UTF-8 the terminal would have taken for controls.
      {"text", {"c1.ay"}, 0, "\n  Author: a\\xC2\\x85b\xC3\x82\\xC2\\x9Bc\xC3\x91\\xC2\\x80\n", ""},
      // As UTF-8: a byte that is no character shown as itself.
      {"text decoded as UTF-8",
       {"--charset", "UTF-8", "c1.ay"},
       0,
       "\n  Author: a\\x85b\\xC2\\x9Bc\xD1\x80\n",
       ""},
      {"JSON", {"-j", "c1.ay"}, 0, "\"author\":\"a\\u0085b\xC3\x82\\u009bc\xC3\x91\\u0080\"", ""},
      {"a message",
       {"x\xC2\x85.ay"},
       1,
       "",
       "korvex-info: x\\xC2\\x85.ay: cannot open: No such file or directory\n"},
      {"a JSON error object",
       {"-j", "x\xC2\x85.ay"},
       1,
       "{\"file\":\"x\xC3\x82\\u0085.ay\",",
       "korvex-info: x\\xC2\\x85.ay: cannot open: No such file or directory\n"},
      {"a raw C1 byte in a file's name",
       {RawNames ? "t\x9B.ay" : "c1.ay"},
       0,
       RawNames ? "t\\x9B.ay: Z80-emulation AY file" : "c1.ay: Z80-emulation AY file",
       ""},
      {"korvex-pack's message",
       {"d\xC2\x9B.INI", "out.ay"},
       1,
       "",
       "korvex-pack: d\\xC2\\x9B.INI: cannot open: No such file or directory\n",
       true},
  };
  for (const TC1Case& Case : Cases) {
    TInfoRun Run;
    if (Case.Pack) {
      const TRunResult Packed = RunPack(Dir.Path, Case.Args);
      Run = {Lf(Packed.Stdout), Lf(Packed.Stderr), Packed.ExitStatus};
    } else {
      Run = RunInfo(Dir.Path, Case.Args);
    }
    EXPECT_EQ(Run.Status, Case.Status) << Case.Label << ": " << Run.Err;
    EXPECT_EQ(Run.Err, Case.Err) << Case.Label;
    EXPECT_NE(Run.Out.find(Case.Part), std::string::npos) << Case.Label << ": " << Run.Out;
    // No C1 control reaches either output, raw or in UTF-8.
    for (const std::string* Out : {&Run.Out, &Run.Err})
      for (std::size_t I = 0; I < Out->size(); ++I) {
        const auto Byte = static_cast<unsigned char>((*Out)[I]);
        const auto Before = I > 0 ? static_cast<unsigned char>((*Out)[I - 1]) : 0u;
        EXPECT_FALSE(Byte >= 0x80 && Byte <= 0x9F && (Before < 0xC3 || Before > 0xF4))
            << Case.Label << ": byte " << I;
      }
  }
  EXPECT_TRUE(ReadTree(Dir.Path).size() == (RawNames ? 2u : 1u));
}
