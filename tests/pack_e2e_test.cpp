// korvex-pack end to end: a split packed and split again comes out the same;
// every bad input ends with its message, status 1 and nothing changed; the
// command line and the files it names behave as documented.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ay_builder.h"
#include "e2e_harness.h"

namespace {

namespace fs = std::filesystem;

// The line end of korvex-pack's messages: the platform's own.
std::string Eol() { return UnderWine() ? "\r\n" : "\n"; }

// Text written with LF, with korvex-pack's line ends.
std::string Lines(const std::string& Text) {
  std::string Out;
  for (char C : Text) Out += C == '\n' ? Eol() : std::string(1, C);
  return Out;
}

// Every occurrence of Key in Text replaced by Value.
std::string Replaced(std::string Text, const std::string& Key, const std::string& Value) {
  for (std::size_t At = Text.find(Key); At != std::string::npos;
       At = Text.find(Key, At + Value.size()))
    Text.replace(At, Key.size(), Value);
  return Text;
}

// Every line of Stderr is a warning.
bool OnlyWarnings(const std::string& Stderr) {
  std::size_t Start = 0;
  while (Start < Stderr.size()) {
    const std::size_t End = Stderr.find(Eol(), Start);
    if (End == std::string::npos) return false;
    if (Stderr.substr(Start, End - Start).find(": warning: ") == std::string::npos) return false;
    Start = End + Eol().size();
  }
  return true;
}

TTree Without(TTree Tree, const std::string& Name) {
  Tree.erase(Name);
  return Tree;
}

// Splits Ay as Name, packs the split into another directory under the same
// name, splits that, and expects the same console, status, descriptor and
// block files. Packing the second split gives the same bytes again.
void ExpectRoundTrip(const std::string& Name, const std::string& Ay) {
  SCOPED_TRACE(Name);
  TScratchDir First, Second, Third;
  WriteFile(First.Path, Name, Ay);
  const TRunResult Split = RunKorvex(First.Path, {Name});
  ASSERT_EQ(Split.ExitStatus, 0) << Split.Stdout;
  const std::string Descriptor = Name.substr(0, Name.rfind('.')) + ".INI";

  const TRunResult Pack = RunPack(First.Path, {Descriptor, Second.Path + "/" + Name});
  ASSERT_EQ(Pack.ExitStatus, 0) << Pack.Stderr;
  EXPECT_TRUE(OnlyWarnings(Pack.Stderr)) << Pack.Stderr;
  EXPECT_EQ(Pack.Stdout, "");

  const TRunResult Again = RunKorvex(Second.Path, {Name});
  EXPECT_EQ(Again.ExitStatus, Split.ExitStatus);
  EXPECT_EQ(Again.Stdout, Split.Stdout);
  const TTree Before = Without(ReadTree(First.Path), Name);
  const TTree After = Without(ReadTree(Second.Path), Name);
  EXPECT_EQ(After.size(), Before.size());
  for (const auto& [File, Bytes] : Before) {
    const auto Found = After.find(File);
    ASSERT_NE(Found, After.end()) << File << " missing after the round trip";
    EXPECT_TRUE(Found->second == Bytes) << File << " differs after the round trip";
  }

  const TRunResult Repack = RunPack(Second.Path, {Descriptor, Third.Path + "/" + Name});
  ASSERT_EQ(Repack.ExitStatus, 0) << Repack.Stderr;
  EXPECT_TRUE(ReadFile(Third.Path, Name) == ReadFile(Second.Path, Name));

  // Another build under test (korvex-pack.exe under wine) writes the same
  // bytes as this build's own.
  if (const char* Other = std::getenv("KORVEX_PACK_TEST_BINARY"); Other != nullptr && *Other) {
    TScratchDir Own;
    TRunOptions Options;
    Options.Unwrapped = true;
    Options.CaptureStderr = true;
    const TRunResult Native =
        RunProgram(KORVEX_PACK_BINARY, First.Path, {Descriptor, Own.Path + "/" + Name}, Options);
    ASSERT_EQ(Native.ExitStatus, 0) << Native.Stderr;
    EXPECT_TRUE(ReadFile(Own.Path, Name) == ReadFile(Second.Path, Name))
        << "not the bytes of this build's korvex-pack";
  }
}

TEST(PackE2e, RoundTripOfEveryCorpusFile) {
  const TCorpus Corpus = FindCorpus();
  if (Corpus.Files.empty()) GTEST_SKIP() << NoCorpus(Corpus);
  for (const fs::path& File : Corpus.Files)
    ExpectRoundTrip(File.filename().string(),
                    ReadFile(File.parent_path().string(), File.filename().string()));
}

TBlockSpec Block(std::uint16_t Address, std::size_t Size, std::uint8_t First) {
  return TBlockSpec{Address, Pattern(Size, First)};
}

TEST(PackE2e, RoundTripOfBuilderFiles) {
  struct TCase {
    std::string Label;
    std::function<TAySpec()> Make;
  };
  const std::vector<TCase> Cases = {
      {"one song of one block",
       [] {
         TAySpec F;
         F.Songs = {{.Name = "only", .Init = 0x8000, .Blocks = {Block(0x8000, 100, 1)}}};
         return F;
       }},
      {"256 songs of 8 blocks each, values differing per song",
       [] {
         TAySpec F;
         F.FirstSong = 255;
         F.TablesLast = true;
         for (int S = 0; S < 256; ++S) {
           TSongSpec Song{.Name = "song " + std::to_string(S)};
           Song.SongLength = static_cast<std::uint16_t>(S * 250);
           Song.Stack = static_cast<std::uint16_t>(0xF000 + S);
           Song.HiReg = static_cast<std::uint8_t>(S);
           for (int B = 0; B < 8; ++B)
             Song.Blocks.push_back(Block(static_cast<std::uint16_t>(0x4000 + B * 0x100), 8,
                                         static_cast<std::uint8_t>(S + B)));
           F.Songs.push_back(Song);
         }
         return F;
       }},
      {"blocks shared by offset, by table and by song data, at other addresses too",
       [] {
         TAySpec F;
         F.Songs = {{.Name = "a", .Blocks = {Block(0x8000, 300, 1), Block(0xC000, 40, 9)}},
                    {.Name = "b",
                     .Blocks = {TBlockSpec{.Address = 0x6000, .SameBytesAs = TBlockRef{0, 0}},
                                Block(0x9000, 77, 3)}},
                    {.Name = "c", .BlocksOf = 0},
                    {.Name = "d", .DataOf = 1}};
         return F;
       }},
      {"zero-length blocks, Init 0 with and without blocks",
       [] {
         // Two blocks of length 0 at offsets of their own are two block
         // files; the third shares the first one's offset, and its file.
         TAySpec F;
         F.Trailer = Pattern(8, 1);
         F.Songs = {{.Name = "z",
                     .Blocks = {TBlockSpec{.Address = 0x8000, .Length = 0, .TrailerOffset = 0},
                                TBlockSpec{.Address = 0x9000, .Length = 0, .TrailerOffset = 3},
                                TBlockSpec{.Address = 0x9800, .Length = 0, .TrailerOffset = 0},
                                Block(0xA000, 5, 1)}},
                    {.Name = "none"},
                    {.Name = "init", .Interrupt = 0x38, .Blocks = {Block(0x4321, 3, 1)}}};
         return F;
       }},
      {"the address cut and the file cut",
       [] {
         TAySpec F;
         F.Trailer = Pattern(50, 1);
         F.Songs = {
             {.Name = "cut",
              .Blocks = {TBlockSpec{.Address = 0xFF00, .Bytes = Pattern(512, 3)},
                         TBlockSpec{.Address = 0x8000, .Length = 400, .TrailerOffset = 10}}}};
         return F;
       }},
      {"texts with =, bytes above 127, CR, LF and CR LF",
       [] {
         TAySpec F;
         F.Author = "  a=b \xC3\xA9\xFF ";
         F.Misc = "line one\r\nline two\nthree\rfour\r\n";
         F.Songs = {{.Name = "\nstarts with LF", .Blocks = {Block(0x8000, 2, 1)}},
                    {.Name = "Stack=1 looks like a key?\r\n=", .Blocks = {Block(0x8000, 2, 5)}},
                    {.Name = "ends with CR\r", .Blocks = {Block(0x8000, 2, 7)}}};
         return F;
       }},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Label);
    ExpectRoundTrip("tune.ay", AsString(BuildAy(Case.Make()).Bytes));
  }
}

}  // namespace

namespace {

const std::string OneSong = "NewSong\r\nName=x\r\nCodeName=b.BIN\r\nCodeAddress=32768\r\n";

// The files of a case: a name ending in "/" is a directory.
using TFiles = std::vector<std::pair<std::string, std::string>>;

void MakeFiles(const std::string& Dir, const TFiles& Files) {
  for (const auto& [Name, Bytes] : Files) {
    if (!Name.empty() && Name.back() == '/') {
      MakeDir(Dir, Name);
    } else {
      WriteFile(Dir, Name, Bytes);
    }
  }
}

std::string SongsOfOwnBlocks(int Songs) {
  std::string Text;
  for (int S = 0; S < Songs; ++S)
    Text += "NewSong\r\nCodeName=b" + std::to_string(S) + ".BIN\r\nCodeAddress=256\r\n";
  return Text;
}

TEST(PackE2e, BadInputEndsWithItsMessageAndChangesNothing) {
  struct TCase {
    std::string Label;
    TFiles Files;
    std::vector<std::string> Args;
    std::string Stderr;  // without "korvex-pack: " and the line end
    std::function<void(const std::string&)> Setup = {};
  };
  const TFiles Block = {{"b.BIN", "xy"}};
  const auto With = [&Block](std::string Descriptor, TFiles More = {}) {
    TFiles Files = Block;
    Files.emplace_back("t.INI", std::move(Descriptor));
    Files.insert(Files.end(), More.begin(), More.end());
    return Files;
  };
  const std::vector<std::string> Plain = {"t.INI", "out.ay"};
  // Three blocks of 60 KiB fit within what a layout might place, but no
  // layout reaches them all; eight pass it before the fourth is read.
  TFiles Far;
  TFiles TooFar;
  for (int S = 0; S < 8; ++S)
    (S < 3 ? Far : TooFar).emplace_back("b" + std::to_string(S) + ".BIN", std::string(61440, 'z'));
  TooFar.insert(TooFar.begin(), Far.begin(), Far.end());
  Far.emplace_back("t.INI", SongsOfOwnBlocks(3));
  TooFar.emplace_back("t.INI", SongsOfOwnBlocks(8));

  const std::vector<TCase> Cases = {
      // Every message of the descriptor reader has its row in
      // tests/pack_reader_test.cpp; these two show them reaching standard
      // error from the process.
      {"binary descriptor",
       With(std::string("\x7F"
                        "ELF\x02\x01\x01\0\0",
                        9)),
       Plain, "t.INI:1: a zero byte, which no descriptor line holds"},
      {"number too large", With(OneSong + "Stack=65536\r\n"), Plain,
       "t.INI:5: Stack: '65536' is out of range (0 to 65535)"},
      {"mistyped key after a text", With("NewSong\r\nName=x\r\nStak=5\r\nCodeName=b.BIN\r\n"),
       Plain, "t.INI:3: unknown key 'Stak'"},
      {"CodeName ending in a blank", With("NewSong\r\nCodeName=b.BIN \r\nCodeAddress=1\r\n"), Plain,
       "t.INI:2: CodeName: 'b.BIN ' ends with a blank"},
      {"missing block file", With("NewSong\r\nCodeName=c.BIN\r\nCodeAddress=1\r\n"), Plain,
       "c.BIN: cannot open: No such file or directory"},
      {"block file is a directory",
       With("NewSong\r\nCodeName=d\r\nCodeAddress=1\r\n", {{"d/", ""}}), Plain,
       "d: is a directory"},
      {"block file of 65,536 bytes",
       With("NewSong\r\nCodeName=big\r\nCodeAddress=1\r\n", {{"big", std::string(65536, 'b')}}),
       Plain, "t.INI:2: big holds more than 65535 bytes"},
      {"block running past 65,535", With("NewSong\r\nCodeName=b.BIN\r\nCodeAddress=65535\r\n"),
       Plain, "t.INI:3: CodeAddress: b.BIN (2 bytes) at 65535 runs past address 65535"},
      {"block files relative to -C DIR",
       With(OneSong),
       {"-C", "sub", "t.INI", "out.ay"},
       "sub/b.BIN: cannot open: No such file or directory"},
      {"existing OUTPUT without --force", With(OneSong, {{"out.ay", "old"}}), Plain,
       "out.ay: exists (--force replaces it)"},
      {"OUTPUT is the descriptor",
       With(OneSong),
       {"-f", "t.INI", "t.INI"},
       "t.INI: is the descriptor being read"},
      {"OUTPUT is the descriptor by another case",
       With(OneSong),
       {"-f", "t.INI", "T.ini"},
       "T.ini: is the descriptor being read"},
      {"OUTPUT is a block file",
       With(OneSong),
       {"--force", "t.INI", "./b.BIN"},
       "./b.BIN: is the block file b.BIN being read"},
      {"OUTPUT is a hard link to the descriptor",
       With(OneSong),
       {"-f", "t.INI", "link.ay"},
       "link.ay: is the descriptor being read",
       [](const std::string& Dir) { MakeHardLink(Dir, "link.ay", "t.INI"); }},
      {"OUTPUT is a hard link to a block file",
       With(OneSong),
       {"-f", "t.INI", "link.ay"},
       "link.ay: is the block file b.BIN being read",
       [](const std::string& Dir) { MakeHardLink(Dir, "link.ay", "b.BIN"); }},
      {"OUTPUT is a directory",
       With(OneSong, {{"out/", ""}}),
       {"-f", "t.INI", "out"},
       "out: is a directory"},
      {"OUTPUT in a missing directory",
       With(OneSong),
       {"t.INI", "none/out.ay"},
       "none/out.ay: cannot create a temporary file beside it: No such file or directory"},
      {"no layout possible", Far, Plain,
       "t.INI:5: no layout exists: b0.BIN and b1.BIN are both 32767 bytes or longer, "
       "and no pointer reaches past either"},
      {"block files past what any layout places", TooFar, Plain,
       "t.INI:11: no layout exists: the block files up to b3.BIN hold 245760 bytes, more than any "
       "layout of these "
       "songs can place (196673)"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Label);
    TScratchDir Dir;
    MakeFiles(Dir.Path, Case.Files);
    if (Case.Setup) Case.Setup(Dir.Path);
    const TTree Before = ReadTree(Dir.Path);
    const TRunResult Result = RunPack(Dir.Path, Case.Args);
    EXPECT_EQ(Result.ExitStatus, 1);
    EXPECT_EQ(Result.Stderr, "korvex-pack: " + Case.Stderr + Eol());
    EXPECT_EQ(Result.Stdout, "");
    EXPECT_TRUE(ReadTree(Dir.Path) == Before) << "the files changed";
  }
}

// A descriptor as an editor saves it by hand (a byte-order mark, blanks
// around keys, CR line ends) packs to the bytes of the plain one.
TEST(PackE2e, AHandWrittenDescriptorPacksAsThePlainOne) {
  TScratchDir Dir;
  WriteFile(Dir.Path, "b.BIN", std::string("xy"));
  WriteFile(Dir.Path, "plain.INI",
            "Author=me\r\nNewSong\r\nName=x\r\nSongLength=4470\r\nCodeName=b.BIN\r\n"
            "CodeAddress=32768\r\n");
  WriteFile(Dir.Path, "hand.INI",
            "\xEF\xBB\xBF"
            "Author =me\rNewSong\r Name =x\rSongLength = 4470\r\tCodeName\t=b.BIN\r"
            "CodeAddress = 32768\r");
  const TRunResult Plain = RunPack(Dir.Path, {"plain.INI", "plain.ay"});
  ASSERT_EQ(Plain.ExitStatus, 0) << Plain.Stderr;
  const TRunResult Hand = RunPack(Dir.Path, {"hand.INI", "hand.ay"});
  ASSERT_EQ(Hand.ExitStatus, 0) << Hand.Stderr;
  EXPECT_EQ(Hand.Stderr, "");
  EXPECT_TRUE(ReadFile(Dir.Path, "hand.ay") == ReadFile(Dir.Path, "plain.ay"));
}

TEST(PackE2e, BadCommandLinesGetTheShortUsage) {
  const std::string Usage = Lines(
      "Usage: korvex-pack [-f|--force] [-P|--absolute-names] [-C DIR|--directory DIR]\n"
      "                   [-n|--check] [--author TEXT] [--misc TEXT] DESCRIPTOR... OUTPUT\n"
      "Try 'korvex-pack --help' for more information.\n");
  const struct {
    std::vector<std::string> Args;
    std::string Problem;
  } Cases[] = {
      {{}, "DESCRIPTOR and OUTPUT are needed"},
      {{"t.INI"}, "DESCRIPTOR and OUTPUT are needed"},
      {{"-x", "t.INI", "a.ay"}, "unknown option -x"},
      {{"-fz", "t.INI", "a.ay"}, "unknown option -z"},
      {{"--forse", "t.INI", "a.ay"}, "unknown option --forse"},
      {{"--force=yes", "t.INI", "a.ay"}, "option --force takes no value"},
      {{"t.INI", "a.ay", "-C"}, "option -C needs a directory"},
      {{"t.INI", "a.ay", "--directory"}, "option --directory needs a directory"},
      {{"-C", "", "t.INI", "a.ay"}, "option -C needs a directory, not an empty name"},
      {{"-fC", "", "t.INI", "a.ay"}, "option -C needs a directory, not an empty name"},
      {{"--directory=", "t.INI", "a.ay"},
       "option --directory needs a directory, not an empty name"},
      {{"--directory", "", "t.INI", "a.ay"},
       "option --directory needs a directory, not an empty name"},
      {{"", "a.ay"}, "a DESCRIPTOR operand is empty"},
      {{"t.INI", "", "a.ay"}, "a DESCRIPTOR operand is empty"},
      {{"t.INI", ""}, "the OUTPUT operand is empty"},
      {{"--", "t.INI", ""}, "the OUTPUT operand is empty"},
      {{"-\x1B]0;pwned\x07", "t.INI", "a.ay"}, "unknown option -\\x1B"},
      {{"--\x1B]0;pwned\x07", "t.INI", "a.ay"}, "unknown option --\\x1B]0;pwned\\x07"},
  };
  for (const auto& Case : Cases) {
    TScratchDir Dir;
    const TRunResult Result = RunPack(Dir.Path, Case.Args);
    EXPECT_EQ(Result.ExitStatus, 2) << Case.Problem;
    EXPECT_EQ(Result.Stderr, "korvex-pack: " + Case.Problem + Eol() + Usage);
    EXPECT_EQ(Result.Stdout, "");
  }
}

TEST(PackE2e, HelpAndVersion) {
  TScratchDir Dir;
  for (const char* Option : {"-h", "--help"}) {
    const TRunResult Help = RunPack(Dir.Path, {Option, "extra", "operands"});
    EXPECT_EQ(Help.ExitStatus, 0);
    EXPECT_EQ(Help.Stderr, "");
    EXPECT_EQ(Help.Stdout.rfind("Usage: korvex-pack [-f|--force]", 0), 0u) << Help.Stdout;
    // Every line ends with the platform's line end: LF alone on Linux, CR LF
    // on Windows.
    for (std::size_t At = Help.Stdout.find('\n'); At != std::string::npos;
         At = Help.Stdout.find('\n', At + 1))
      EXPECT_EQ(Help.Stdout[At - 1] == '\r', UnderWine()) << At;
  }
  for (const char* Option : {"-V", "--version"}) {
    const TRunResult Version = RunPack(Dir.Path, {Option});
    EXPECT_EQ(Version.ExitStatus, 0);
    EXPECT_EQ(Version.Stdout.rfind("korvex-pack ", 0), 0u);
    EXPECT_EQ(Version.Stdout.find(Eol()), Version.Stdout.size() - Eol().size());
  }
}

// The help text and the man page list the same options.
TEST(PackE2e, HelpMatchesTheManPage) {
  TScratchDir Dir;
  const std::string Help = RunPack(Dir.Path, {"--help"}).Stdout;
  const std::string Page = ReadFile(KORVEX_SOURCE_DIR, "doc/korvex-pack.1");
  for (const char* Option :
       {"force", "absolute-names", "directory", "check", "author", "misc", "help", "version"}) {
    EXPECT_NE(Help.find(std::string("--") + Option), std::string::npos) << Option;
    // The page writes every hyphen as \-.
    EXPECT_NE(Page.find("\\-\\-" + Replaced(Option, "-", "\\-")), std::string::npos) << Option;
  }
  for (const char* Letter : {"f", "P", "C", "n", "h", "V"}) {
    EXPECT_NE(Help.find(std::string("-") + Letter + ","), std::string::npos) << Letter;
    EXPECT_NE(Page.find(std::string("\\-") + Letter), std::string::npos) << Letter;
  }
}

TEST(PackE2e, CheckForceDirectoryAndWarnings) {
  TScratchDir Dir;
  MakeDir(Dir.Path, "blocks");
  WriteFile(Dir.Path, "blocks/b.BIN", std::string("xy"));
  WriteFile(Dir.Path, "t.INI",
            "FirstSong=3\r\nNewSong\r\nName=two\r\nlines\r\nCodeName=b.BIN\r\nCodeAddress=32768\r\n"
            "NewSong\r\n");
  const std::string Warnings = Lines(
      "korvex-pack: t.INI:1: warning: FirstSong 3 is beyond the last song, 1\n"
      "korvex-pack: t.INI:4: warning: line joined to the Name text of line 3\n"
      "korvex-pack: t.INI:7: warning: song 1 has no blocks; players will not play it\n");

  const TRunResult Packed = RunPack(Dir.Path, {"--directory=blocks", "t.INI", "a.ay"});
  EXPECT_EQ(Packed.ExitStatus, 0);
  EXPECT_EQ(Packed.Stderr, Warnings);
  EXPECT_EQ(Packed.Stdout, "");
  const std::string Ay = ReadFile(Dir.Path, "a.ay");

  // --check writes nothing and says what it would write.
  const TTree Before = ReadTree(Dir.Path);
  const TRunResult Checked = RunPack(Dir.Path, {"-n", "-Cblocks", "t.INI", "b.ay"});
  EXPECT_EQ(Checked.ExitStatus, 0);
  EXPECT_EQ(Checked.Stderr, Warnings);
  EXPECT_EQ(Checked.Stdout,
            "t.INI: 2 songs, 1 distinct block, " + std::to_string(Ay.size()) + " bytes" + Eol());
  EXPECT_TRUE(ReadTree(Dir.Path) == Before);

  // --force replaces an existing OUTPUT with the same bytes, and leaves no
  // temporary file.
  WriteFile(Dir.Path, "b.ay", std::string("old"));
  const TRunResult Forced = RunPack(Dir.Path, {"-fC", "blocks", "t.INI", "b.ay"});
  EXPECT_EQ(Forced.ExitStatus, 0) << Forced.Stderr;
  TTree Expected = Before;
  Expected["b.ay"] = Ay;
  EXPECT_TRUE(ReadTree(Dir.Path) == Expected);

  // "--" lets an operand begin with "-".
  WriteFile(Dir.Path, "-t.INI", ReadFile(Dir.Path, "t.INI"));
  const TRunResult Dashed = RunPack(Dir.Path, {"-C", "blocks", "--", "-t.INI", "-c.ay"});
  EXPECT_EQ(Dashed.ExitStatus, 0) << Dashed.Stderr;
  EXPECT_TRUE(ReadFile(Dir.Path, "-c.ay") == Ay);
}

// A descriptor of one song whose one block is the file Name.
std::string SongOf(const std::string& Name) {
  return "NewSong\r\nName=x\r\nCodeName=" + Name + "\r\nCodeAddress=32768\r\n";
}

// The mode bits of Dir/Name, links not followed.
mode_t ModeOf(const std::string& Dir, const std::string& Name) {
  struct stat Status {};
  EXPECT_EQ(lstat((Dir + "/" + Name).c_str(), &Status), 0) << Name;
  return Status.st_mode & 07777;
}

// Where a descriptor or block name comes from elsewhere, where OUTPUT is not
// what it seems, where a name is made to hang the run or to fill the
// terminal with control bytes: the status, the whole of standard error,
// and every file in the directory afterwards. Nothing the user had may
// change; what a run writes is the AY file of one song with the block "xy".
TEST(PackE2e, SafeWithDescriptorsFromElsewhereAndAnyOutput) {
  struct TRow {
    std::string Label;
    TFiles Files;  // text with {dir}, {outside} and {outside-name} filled in
    std::vector<std::string> Args;
    int Status;
    std::string Stderr;        // lines ended by LF; "" for none
    std::string Written = {};  // the file that then holds the AY file, if any
    std::function<void(const std::string& Dir)> Setup = {};
    const char* PosixOnly = nullptr;             // why the row is skipped under wine
    std::optional<std::string> WineStderr = {};  // the Windows build's own forms
    std::optional<int> WineStatus = {};
    std::optional<std::string> Stdin = {};  // a file for standard input (after filling in)
    bool StdoutIsAy = false;                // standard output holds the AY file
    bool StdoutIsTerminal = false;
    std::function<void(const std::string& Dir)> Check = {};
    bool AsRoot = false;                        // skipped unless root, who may make device nodes
    std::optional<std::string> AppendsTo = {};  // standard output appended to this file (>>)
  };
  // big.INI one byte past what a descriptor may hold, its bytes never stored.
  const auto GrowToMoreThan64MiB = [](const std::string& Dir) {
    std::filesystem::resize_file(Dir + "/big.INI", (std::uintmax_t{64} << 20) + 1);
  };
  const char* const Links = "symbolic links made on Linux are not Windows links";
  const char* const Specials = "Windows has no FIFOs or devices in the file system";
  const char* const StdoutIdentity = "wine's standard output handle reports no file identity";
  const std::string Allow = "; -P (--absolute-names) allows it";
  const std::string HintOfC = "; -C . reads the block files from there";
  const TFiles Block = {{"b.BIN", "xy"}};
  const auto With = [&Block](const std::string& Descriptor, TFiles More = {}) {
    TFiles Files = Block;
    Files.emplace_back("t.INI", Descriptor);
    Files.insert(Files.end(), More.begin(), More.end());
    return Files;
  };
  const std::vector<std::string> Plain = {"t.INI", "out.ay"};
  TFiles Leftovers = With(OneSong);
  for (int T = 0; T < 100; ++T) Leftovers.emplace_back("out.ay.tmp" + std::to_string(T), "old");
  const std::string LongName = std::string(252, 'n') + ".ay";
  // Files outside the directory of the run, which no run may read or change.
  TScratchDir Outside;
  WriteFile(Outside.Path, "secret", std::string("xy"));
  WriteFile(Outside.Path, "in.INI", OneSong);
  WriteFile(Outside.Path, "bad.INI", OneSong + "Tempo=3\r\n");
  const std::string OutsideName = Outside.Path.substr(Outside.Path.rfind('/') + 1);
  const std::string Secret = Outside.Path + "/secret";

  const std::vector<TRow> Rows = {
      // 1. Names confined to the block directory.
      {"an absolute CodeName",
       {{"t.INI", SongOf("{outside}/secret")}},
       Plain,
       1,
       "t.INI:3: CodeName '{outside}/secret' is an absolute name" + Allow},
      {"-P allows an absolute CodeName",
       {{"t.INI", SongOf("{outside}/secret")}},
       {"-P", "t.INI", "out.ay"},
       0,
       "",
       "out.ay"},
      {"a CodeName going up with ..",
       {{"t.INI", SongOf("../{outside-name}/secret")}},
       Plain,
       1,
       "t.INI:3: CodeName '../{outside-name}/secret' leads out of the block directory with '..'" +
           Allow},
      {"--absolute-names allows ..",
       {{"t.INI", SongOf("../{outside-name}/secret")}},
       {"--absolute-names", "t.INI", "out.ay"},
       0,
       "",
       "out.ay"},
      {"a .. that stays inside is refused too", With(SongOf("sub/../b.BIN"), {{"sub/", ""}}), Plain,
       1, "t.INI:3: CodeName 'sub/../b.BIN' leads out of the block directory with '..'" + Allow},
      {"-C DIR confines to DIR",
       {{"b.BIN", "xy"}, {"blocks/", ""}, {"t.INI", SongOf("../b.BIN")}},
       {"-C", "blocks", "t.INI", "out.ay"},
       1,
       "t.INI:3: CodeName '../b.BIN' leads out of the block directory with '..'" + Allow},
      {.Label = "a block file that is a link out of the directory",
       .Files = {{"t.INI", SongOf("b.BIN")}},
       .Args = Plain,
       .Status = 1,
       .Stderr =
           "t.INI:3: CodeName 'b.BIN' leads out of the block directory through a symbolic link" +
           Allow,
       .Setup = [&Secret](const std::string& Dir) { MakeSymlink(Dir, "b.BIN", Secret); },
       .PosixOnly = Links},
      {.Label = "a link out, in a subdirectory",
       .Files = {{"sub/", ""}, {"t.INI", SongOf("sub/b.BIN")}},
       .Args = Plain,
       .Status = 1,
       .Stderr = "t.INI:3: CodeName 'sub/b.BIN' leads out of the block directory through a "
                 "symbolic link" +
                 Allow,
       .Setup =
           [&OutsideName](const std::string& Dir) {
             MakeSymlink(Dir, "sub/b.BIN", "../../" + OutsideName + "/secret");
           },
       .PosixOnly = Links},
      {.Label = "a subdirectory that is a link out",
       .Files = {{"t.INI", SongOf("sub/secret")}},
       .Args = Plain,
       .Status = 1,
       .Stderr = "t.INI:3: CodeName 'sub/secret' leads out of the block directory through a "
                 "symbolic link" +
                 Allow,
       .Setup = [&Outside](const std::string& Dir) { MakeSymlink(Dir, "sub", Outside.Path); },
       .PosixOnly = Links},
      {"links that stay inside are followed, absolute or not",
       {{"real/", ""}, {"real/b.BIN", "xy"}, {"t.INI", SongOf("sub/c.BIN")}},
       Plain,
       0,
       "",
       "out.ay",
       [](const std::string& Dir) {
         MakeSymlink(Dir, "sub", "real");
         MakeSymlink(Dir, "real/c.BIN", Dir + "/real/b.BIN");
       },
       Links},
      {"-P follows a link out",
       {{"t.INI", SongOf("b.BIN")}},
       {"-P", "t.INI", "out.ay"},
       0,
       "",
       "out.ay",
       [&Secret](const std::string& Dir) { MakeSymlink(Dir, "b.BIN", Secret); },
       Links},
      {.Label = "C:\\windows\\win.ini",
       .Files = {{"t.INI", SongOf("C:\\windows\\win.ini")}},
       .Args = Plain,
       .Status = 1,
       .Stderr = "C:\\windows\\win.ini: cannot open: No such file or directory",
       .WineStderr = "t.INI:3: CodeName 'C:\\windows\\win.ini' is an absolute name" + Allow},
      {.Label = "C:x, the current directory of drive C",
       .Files = {{"t.INI", SongOf("C:x")}},
       .Args = Plain,
       .Status = 1,
       .Stderr = "C:x: cannot open: No such file or directory",
       .WineStderr = "t.INI:3: CodeName 'C:x' is an absolute name" + Allow},
      {.Label = "a UNC name",
       .Files = {{"t.INI", SongOf("\\\\server\\share\\x")}},
       .Args = Plain,
       .Status = 1,
       .Stderr = "\\\\server\\share\\x: cannot open: No such file or directory",
       .WineStderr = "t.INI:3: CodeName '\\\\server\\share\\x' is an absolute name" + Allow},
      {.Label = "..\\ on Windows",
       .Files = {{"t.INI", SongOf("..\\x")}},
       .Args = Plain,
       .Status = 1,
       .Stderr = "..\\x: cannot open: No such file or directory",
       .WineStderr =
           "t.INI:3: CodeName '..\\x' leads out of the block directory with '..'" + Allow},

      // 2. OUTPUT kinds; "-" for standard output and input.
      {.Label = "a FIFO as OUTPUT, with -f",
       .Files = With(OneSong),
       .Args = {"-f", "t.INI", "out.ay"},
       .Status = 1,
       .Stderr = "out.ay: is not a regular file, which is never replaced",
       .Setup =
           [](const std::string& Dir) { ASSERT_EQ(mkfifo((Dir + "/out.ay").c_str(), 0600), 0); },
       .PosixOnly = Specials},
      // A device node of its own in the directory, never the system's
      // /dev/null: a run that wrongly replaced it, as root, would break the
      // machine. Only root may make one; the row is skipped otherwise.
      {.Label = "a device as OUTPUT, with -f",
       .Files = With(OneSong),
       .Args = {"-f", "t.INI", "null"},
       .Status = 1,
       .Stderr = "null: is not a regular file, which is never replaced",
       .Setup =
           [](const std::string& Dir) {
             ASSERT_EQ(mknod((Dir + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
           },
       .PosixOnly = Specials,
       .AsRoot = true},
      {.Label = "a link to a file as OUTPUT, with -f",
       .Files = With(OneSong, {{"old.ay", "old"}}),
       .Args = {"-f", "t.INI", "out.ay"},
       .Status = 1,
       .Stderr = "out.ay: is a symbolic link, which is never replaced",
       .Setup = [](const std::string& Dir) { MakeSymlink(Dir, "out.ay", "old.ay"); },
       .PosixOnly = Links},
      {.Label = "a dangling link as OUTPUT",
       .Files = With(OneSong),
       .Args = Plain,
       .Status = 1,
       .Stderr = "out.ay: is a symbolic link, which is never replaced",
       .Setup = [](const std::string& Dir) { MakeSymlink(Dir, "out.ay", "none.ay"); },
       .PosixOnly = Links},
      {.Label = "- writes to standard output",
       .Files = With(OneSong),
       .Args = {"t.INI", "-"},
       .Status = 0,
       .Stderr = "",
       .StdoutIsAy = true},
      {.Label = "- refuses a terminal",
       .Files = With(OneSong),
       .Args = {"t.INI", "-"},
       .Status = 1,
       .Stderr =
           "standard output: is a terminal, where an AY file does not go (redirect it, or name an "
           "OUTPUT file)",
       .PosixOnly = "the Windows console of wine is no terminal of this test",
       .StdoutIsTerminal = true},
      {.Label = "- reads the descriptor from standard input",
       .Files = {{"b.BIN", "xy"}},
       .Args = {"-", "out.ay"},
       .Status = 0,
       .Stderr = "",
       .Written = "out.ay",
       .Stdin = "{outside}/in.INI"},
      {.Label = "- with -C DIR",
       .Files = {{"blocks/", ""}, {"blocks/b.BIN", "xy"}},
       .Args = {"-Cblocks", "-", "out.ay"},
       .Status = 0,
       .Stderr = "",
       .Written = "out.ay",
       .Stdin = "{outside}/in.INI"},
      {.Label = "messages name standard input",
       .Files = {{"b.BIN", "xy"}},
       .Args = {"-", "out.ay"},
       .Status = 1,
       .Stderr = "standard input:5: unknown key 'Tempo'",
       .Stdin = "{outside}/bad.INI"},
      // A larger file is some other file: not read, or read no further.
      {.Label = "a descriptor larger than 64 MiB",
       .Files = {{"big.INI", ""}},
       .Args = {"big.INI", "out.ay"},
       .Status = 1,
       .Stderr = "big.INI: is larger than 64 MiB, too large for a descriptor",
       .Setup = GrowToMoreThan64MiB},
      {.Label = "a descriptor larger than 64 MiB from standard input",
       .Files = {{"big.INI", ""}},
       .Args = {"-", "out.ay"},
       .Status = 1,
       .Stderr = "standard input: is larger than 64 MiB, too large for a descriptor",
       .Setup = GrowToMoreThan64MiB,
       .Stdin = "{dir}/big.INI"},
      {.Label = "standard output appended to a block file",
       .Files = With(OneSong),
       .Args = {"t.INI", "-"},
       .Status = 1,
       .Stderr = "standard output: is the block file b.BIN being read",
       .PosixOnly = StdoutIdentity,
       .AppendsTo = "{dir}/b.BIN"},
      {.Label = "standard output appended to the descriptor, with --check",
       .Files = With(OneSong),
       .Args = {"-n", "t.INI", "-"},
       .Status = 1,
       .Stderr = "standard output: is the descriptor being read",
       .PosixOnly = StdoutIdentity,
       .AppendsTo = "{dir}/t.INI"},
      {.Label = "standard output appended to the file standard input reads",
       .Files = With(OneSong),
       .Args = {"-", "-"},
       .Status = 1,
       .Stderr = "standard output: is the descriptor being read",
       .PosixOnly = "wine's standard input handle reports no file identity",
       .Stdin = "{dir}/t.INI",
       .AppendsTo = "{dir}/t.INI"},
      {.Label = "standard output appended to a block file of a compilation's second",
       .Files = With(OneSong, {{"u.INI", SongOf("c.BIN")}, {"c.BIN", "xy"}}),
       .Args = {"t.INI", "u.INI", "-"},
       .Status = 1,
       .Stderr = "standard output: is the block file c.BIN being read",
       .PosixOnly = StdoutIdentity,
       .AppendsTo = "{dir}/c.BIN"},
      {.Label = "OUTPUT is the file standard input reads",
       .Files = With(OneSong),
       .Args = {"-f", "-", "t.INI"},
       .Status = 1,
       .Stderr = "t.INI: is the descriptor being read",
       .PosixOnly = "wine's standard input handle reports no file identity",
       .Stdin = "{dir}/t.INI"},

      // 3. A descriptor's block files are read beside it, and only there;
      // -C DIR names another directory for all of them, and a descriptor
      // from standard input reads the current one.
      {.Label = "a descriptor from elsewhere never reads the current directory",
       .Files = {{"b.BIN", "xy"}},
       .Args = {"{outside}/in.INI", "out.ay"},
       .Status = 1,
       .Stderr = "{outside}/in.INI:3: CodeName 'b.BIN' is not beside the descriptor (no "
                 "{outside}/b.BIN) but in the current directory" +
                 HintOfC},
      {.Label = "the same through a name of a subdirectory",
       .Files = {{"sub/", ""}, {"sub/t.INI", OneSong}, {"b.BIN", "xy"}},
       .Args = {"sub/t.INI", "out.ay"},
       .Status = 1,
       .Stderr = "sub/t.INI:3: CodeName 'b.BIN' is not beside the descriptor (no sub/b.BIN) but "
                 "in the current directory" +
                 HintOfC},
      {.Label = "a name in neither place",
       .Files = {{"sub/", ""}, {"sub/t.INI", OneSong}},
       .Args = {"sub/t.INI", "out.ay"},
       .Status = 1,
       .Stderr = "sub/b.BIN: cannot open: No such file or directory"},
      {.Label = "beside the descriptor is read, the current directory's file is not",
       .Files = {{"sub/", ""}, {"sub/t.INI", OneSong}, {"sub/b.BIN", "xy"}, {"b.BIN", "zz"}},
       .Args = {"sub/t.INI", "out.ay"},
       .Status = 0,
       .Stderr = "",
       .Written = "out.ay"},
      {.Label = "-C . reads the current directory",
       .Files = {{"b.BIN", "xy"}},
       .Args = {"-C", ".", "{outside}/in.INI", "out.ay"},
       .Status = 0,
       .Stderr = "",
       .Written = "out.ay"},
      {.Label = "-C DIR reads DIR, not beside the descriptor",
       .Files = {{"sub/", ""},
                 {"sub/t.INI", OneSong},
                 {"sub/b.BIN", "zz"},
                 {"blocks/", ""},
                 {"blocks/b.BIN", "xy"}},
       .Args = {"-C", "blocks", "sub/t.INI", "out.ay"},
       .Status = 0,
       .Stderr = "",
       .Written = "out.ay"},
      {.Label = "- reads the current directory, not where its file lies",
       .Files = {{"sub/", ""}, {"sub/t.INI", OneSong}, {"sub/b.BIN", "zz"}, {"b.BIN", "xy"}},
       .Args = {"-", "out.ay"},
       .Status = 0,
       .Stderr = "",
       .Written = "out.ay",
       .Stdin = "{dir}/sub/t.INI"},
      {.Label = "a block file in a subdirectory beside the descriptor",
       .Files = {{"sub/", ""},
                 {"sub/t.INI", SongOf("in/b.BIN")},
                 {"sub/in/", ""},
                 {"sub/in/b.BIN", "xy"}},
       .Args = {"sub/t.INI", "out.ay"},
       .Status = 0,
       .Stderr = "",
       .Written = "out.ay"},
      {.Label = "CodeName=./ is the block directory itself",
       .Files = {{"sub/", ""}, {"sub/t.INI", SongOf("./")}},
       .Args = {"sub/t.INI", "out.ay"},
       .Status = 1,
       .Stderr = "sub/./: is a directory"},

      // 4. Nothing read blocks, nothing but regular files is read.
      {.Label = "a FIFO as a block file",
       .Files = {{"t.INI", OneSong}},
       .Args = Plain,
       .Status = 1,
       .Stderr = "b.BIN: is not a regular file",
       .Setup =
           [](const std::string& Dir) { ASSERT_EQ(mkfifo((Dir + "/b.BIN").c_str(), 0600), 0); },
       .PosixOnly = Specials},
      {.Label = "a FIFO as the descriptor",
       .Files = Block,
       .Args = Plain,
       .Status = 1,
       .Stderr = "t.INI: is not a regular file",
       .Setup =
           [](const std::string& Dir) { ASSERT_EQ(mkfifo((Dir + "/t.INI").c_str(), 0600), 0); },
       .PosixOnly = Specials},
      {.Label = "a device as a block file, with -P",
       .Files = {{"t.INI", SongOf("/dev/zero")}},
       .Args = {"-P", "t.INI", "out.ay"},
       .Status = 1,
       .Stderr = "/dev/zero: is not a regular file",
       .PosixOnly = Specials},

      // 5. Temporary files.
      {"leftovers of earlier runs block nothing", Leftovers, Plain, 0, "", "out.ay"},
      {"an OUTPUT name of 255 bytes", With(OneSong), {"t.INI", LongName}, 0, "", LongName},
      {.Label = "an empty --author is a text, no name",
       .Files = With(OneSong),
       .Args = {"--author=", "t.INI", "out.ay"},
       .Status = 0,
       .Stderr = "",
       .Written = "out.ay"},

      // 6. -f keeps the mode; a new OUTPUT gets 0666 less the umask.
      {.Label = "-f keeps the replaced file's mode",
       .Files = With(OneSong, {{"out.ay", "old"}}),
       .Args = {"-f", "t.INI", "out.ay"},
       .Status = 0,
       .Stderr = "",
       .Written = "out.ay",
       .Setup =
           [](const std::string& Dir) { ASSERT_EQ(chmod((Dir + "/out.ay").c_str(), 0604), 0); },
       .PosixOnly = "Windows files have no mode bits",
       .Check = [](const std::string& Dir) { EXPECT_EQ(ModeOf(Dir, "out.ay"), 0604u); }},
      {.Label = "-f keeps the owner and group as far as it may",
       .Files = With(OneSong, {{"out.ay", "old"}}),
       .Args = {"-f", "t.INI", "out.ay"},
       .Status = 0,
       .Stderr = "",
       .Written = "out.ay",
       .Setup =
           [](const std::string& Dir) {
             // As root, another owner and group; else the user's own stay.
             if (geteuid() == 0) {
               ASSERT_EQ(lchown((Dir + "/out.ay").c_str(), 4321, 8765), 0);
             }
           },
       .PosixOnly = "Windows files have no owners of this kind",
       .Check =
           [](const std::string& Dir) {
             struct stat Status {};
             ASSERT_EQ(stat((Dir + "/out.ay").c_str(), &Status), 0);
             EXPECT_EQ(Status.st_uid, geteuid() == 0 ? 4321u : geteuid());
             EXPECT_EQ(Status.st_gid, geteuid() == 0 ? 8765u : getegid());
           }},
      {.Label = "a new OUTPUT gets 0666 less the umask",
       .Files = With(OneSong),
       .Args = Plain,
       .Status = 0,
       .Stderr = "",
       .Written = "out.ay",
       .PosixOnly = "Windows files have no mode bits",
       .Check =
           [](const std::string& Dir) {
             const mode_t Mask = umask(0);
             umask(Mask);
             EXPECT_EQ(ModeOf(Dir, "out.ay"), 0666u & ~Mask);
           }},

      // 7. Messages.
      {"control bytes from the descriptor", With(OneSong + "Stack=\x1B]0;pwned\x07\r\n"), Plain, 1,
       "t.INI:5: Stack: '\\x1B]0;pwned\\x07' is not a number"},
      {.Label = "control bytes in a name",
       .Files = {{"t.INI", SongOf("a\x1B[2Jb\x7F")}},
       .Args = Plain,
       .Status = 1,
       .Stderr = "a\\x1B[2Jb\\x7F: cannot open: No such file or directory",
       .WineStderr = "a\\x1B[2Jb\\x7F: cannot open: Invalid argument"},
      {"x.ay/ as OUTPUT",
       With(OneSong),
       {"t.INI", "x.ay/"},
       1,
       "x.ay/: cannot create: Not a directory"},
      {"x.ay/ as OUTPUT where x.ay is a file",
       With(OneSong, {{"x.ay", "old"}}),
       {"-f", "t.INI", "x.ay/"},
       1,
       "x.ay/: cannot create: Not a directory"},
  };

  // What every run that writes must write.
  std::string Ay;
  {
    TScratchDir Reference;
    MakeFiles(Reference.Path, With(OneSong));
    ASSERT_EQ(RunPack(Reference.Path, Plain).ExitStatus, 0);
    Ay = ReadFile(Reference.Path, "out.ay");
  }
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Label);
    if (Row.PosixOnly != nullptr && UnderWine()) continue;
    if (Row.AsRoot && geteuid() != 0) continue;
    TScratchDir Dir;
    const auto Fill = [&](std::string Text) {
      Text = Replaced(std::move(Text), "{outside-name}", OutsideName);
      Text = Replaced(std::move(Text), "{outside}", Outside.Path);
      return Replaced(std::move(Text), "{dir}", Dir.Path);
    };
    for (const auto& [Name, Bytes] : Row.Files) MakeFiles(Dir.Path, {{Name, Fill(Bytes)}});
    if (Row.Setup) Row.Setup(Dir.Path);
    const TTree Before = ReadTree(Dir.Path);
    const TTree OutsideBefore = ReadTree(Outside.Path);

    TRunOptions Options;
    if (Row.Stdin) Options.StdinPath = Fill(*Row.Stdin);
    if (Row.AppendsTo) {
      Options.StdoutPath = Fill(*Row.AppendsTo);
      Options.AppendStdout = true;
    }
    int Terminal = -1;
    if (Row.StdoutIsTerminal) {
      Terminal = posix_openpt(O_RDWR | O_NOCTTY);
      ASSERT_GE(Terminal, 0);
      ASSERT_EQ(grantpt(Terminal), 0);
      ASSERT_EQ(unlockpt(Terminal), 0);
      Options.StdoutPath = ptsname(Terminal);
    }
    std::vector<std::string> Args;
    for (const std::string& Arg : Row.Args) Args.push_back(Fill(Arg));
    const TRunResult Result = RunPack(Dir.Path, Args, Options);
    if (Terminal >= 0) close(Terminal);

    const std::string Stderr = Fill(UnderWine() && Row.WineStderr ? *Row.WineStderr : Row.Stderr);
    EXPECT_EQ(Result.ExitStatus, UnderWine() && Row.WineStatus ? *Row.WineStatus : Row.Status)
        << Result.Stderr;
    EXPECT_EQ(Result.Stderr, Stderr.empty() ? "" : "korvex-pack: " + Stderr + Eol());
    EXPECT_TRUE(Result.Stdout == (Row.StdoutIsAy ? Ay : "")) << Result.Stdout.size() << " bytes";
    TTree Expected = Before;
    if (!Row.Written.empty()) Expected[Row.Written] = Ay;
    EXPECT_TRUE(ReadTree(Dir.Path) == Expected) << "the files are not as expected";
    EXPECT_TRUE(ReadTree(Outside.Path) == OutsideBefore) << "the files outside changed";
    if (Row.Check) Row.Check(Dir.Path);
  }
}

// 30,000 names that are hard links to one file of 65,535 bytes: the sizes
// are taken before anything is read, and the run stops at the first block
// that takes them past what any layout can place, long before the bytes of
// all of them would be in memory (bench/peak_rss.c measures that).
TEST(PackE2e, BlockFilesPastWhatAnyLayoutPlacesAreRefusedBeforeReading) {
  TScratchDir Dir;
  WriteFile(Dir.Path, "b0.BIN", std::string(65535, 'b'));
  std::string Descriptor = "NewSong\r\n";
  for (int B = 0; B < 30000; ++B) {
    std::string Name = "b";
    Name += std::to_string(B);
    Name += ".BIN";
    if (B > 0) MakeHardLink(Dir.Path, Name, "b0.BIN");
    Descriptor += "CodeName=" + Name + "\r\nCodeAddress=1\r\n";
  }
  WriteFile(Dir.Path, "t.INI", Descriptor);
  const TRunResult Result = RunPack(Dir.Path, {"t.INI", "out.ay"});
  EXPECT_EQ(Result.ExitStatus, 1);
  EXPECT_EQ(Result.Stderr,
            "korvex-pack: t.INI:12: no layout exists: the block files up to b5.BIN hold 393210 "
            "bytes, more than any layout of these songs can place (376639)" +
                Eol());
  EXPECT_FALSE(fs::exists(Dir.Path + "/out.ay"));
}

// strace holds a run or signals it at a chosen system call: as root in CI
// (package strace); the rows are skipped without it.
const char* const Strace = "/usr/bin/strace";

std::string PackBinary() {
  const char* Binary = std::getenv("KORVEX_PACK_TEST_BINARY");
  return Binary != nullptr && *Binary != '\0' ? Binary : KORVEX_PACK_BINARY;
}

// Runs korvex-pack with Args under strace with the Injections (-e inject=...).
TRunResult RunPackTraced(const std::string& Dir, const std::vector<std::string>& Injections,
                         const std::vector<std::string>& Args) {
  std::vector<std::string> Line = {"-f", "-o", "/dev/null"};
  for (const std::string& Injection : Injections) {
    Line.push_back("-e");
    Line.push_back("inject=" + Injection);
  }
  Line.push_back(PackBinary());
  Line.insert(Line.end(), Args.begin(), Args.end());
  TRunOptions Options;
  Options.Unwrapped = true;
  Options.CaptureStderr = true;
  // The leak checker of a sanitizer build cannot run under a tracer; the
  // rest of the sanitizer still can.
  const char* Sanitizer = std::getenv("ASAN_OPTIONS");
  Options.Environment.push_back(std::string("ASAN_OPTIONS=") +
                                (Sanitizer != nullptr ? Sanitizer : "") + ":detect_leaks=0");
  return RunProgram(Strace, Dir, Line, Options);
}

// The temporary files of a run in Dir: any name beyond Known.
std::vector<std::string> Others(const std::string& Dir, const std::set<std::string>& Known) {
  std::vector<std::string> Names;
  for (const auto& [Name, Bytes] : ReadTree(Dir))
    if (Known.count(Name) == 0) Names.push_back(Name);
  return Names;
}

// Run A is held in its flush while run B writes the same OUTPUT; A then
// finds the name taken, says so and removes its temporary file, and B's
// file stays. The same where the file system has no rename that refuses an
// existing name (a hard link then) nor hard links (a check then).
TEST(PackE2e, AnOutputThatAppearsMeanwhileIsNeverReplaced) {
  if (UnderWine()) GTEST_SKIP() << "strace holds the Linux build only";
  if (access(Strace, X_OK) != 0) GTEST_SKIP() << "no " << Strace << " (package strace)";
  const struct {
    std::string Label;
    std::vector<std::string> Injections;
  } Rows[] = {
      {"renameat2 without replacing", {}},
      {"a hard link where renameat2 cannot refuse", {"renameat2:error=EINVAL"}},
      {"a check where there are no hard links", {"renameat2:error=EINVAL", "link:error=EPERM"}},
  };
  for (const auto& Row : Rows) {
    SCOPED_TRACE(Row.Label);
    TScratchDir Dir;
    MakeFiles(Dir.Path, {{"a.BIN", "aa"},
                         {"a.INI", SongOf("a.BIN")},
                         {"b.BIN", "bbbb"},
                         {"b.INI", SongOf("b.BIN")}});
    const std::set<std::string> Known = {"a.BIN", "a.INI", "b.BIN", "b.INI", "out.ay"};
    std::vector<std::string> Injections = Row.Injections;
    Injections.push_back("fsync:delay_enter=2000000:when=1");
    TRunResult A;
    std::thread RunA([&] { A = RunPackTraced(Dir.Path, Injections, {"a.INI", "out.ay"}); });
    // A is past its check of OUTPUT once its temporary file is there.
    for (int Wait = 0; Wait < 10000 && Others(Dir.Path, Known).empty(); ++Wait) usleep(1000);
    // B must end while A is held, so it runs as it is even where the other
    // runs go through a slow wrapper (valgrind).
    TRunOptions Direct;
    Direct.Unwrapped = true;
    const TRunResult B = RunPack(Dir.Path, {"b.INI", "out.ay"}, Direct);
    RunA.join();
    EXPECT_EQ(B.ExitStatus, 0) << B.Stderr;
    EXPECT_EQ(A.ExitStatus, 1) << A.Stderr;
    EXPECT_EQ(A.Stderr, "korvex-pack: out.ay: exists (--force replaces it)" + Eol());
    EXPECT_EQ(ReadFile(Dir.Path, "out.ay").find("bbbb") != std::string::npos, true)
        << "not B's file";
    EXPECT_TRUE(Others(Dir.Path, Known).empty()) << "a temporary file is left";
  }
}

// SIGINT, SIGTERM and SIGHUP while the temporary file is written or
// flushed: the file goes, the process ends by the signal, and the old
// OUTPUT is as it was.
TEST(PackE2e, SignalsRemoveTheTemporaryFile) {
  if (UnderWine()) GTEST_SKIP() << "strace signals the Linux build only";
  if (access(Strace, X_OK) != 0) GTEST_SKIP() << "no " << Strace << " (package strace)";
  const struct {
    std::string Call;
    int Signal;
  } Rows[] = {{"write", SIGINT}, {"fsync", SIGTERM}, {"fsync", SIGHUP}, {"write", SIGTERM}};
  for (const auto& Row : Rows) {
    SCOPED_TRACE(Row.Call + " " + strsignal(Row.Signal));
    TScratchDir Dir;
    MakeFiles(Dir.Path, {{"b.BIN", "xy"}, {"t.INI", OneSong}, {"out.ay", "old"}});
    const TTree Before = ReadTree(Dir.Path);
    // On a success the output's write is the first write, its flush the
    // first flush.
    const TRunResult Result =
        RunPackTraced(Dir.Path, {Row.Call + ":signal=" + std::to_string(Row.Signal) + ":when=1"},
                      {"-f", "t.INI", "out.ay"});
    EXPECT_EQ(Result.Signal, Row.Signal) << Result.ExitStatus << " " << Result.Stderr;
    EXPECT_TRUE(ReadTree(Dir.Path) == Before) << "the files changed";
  }
}

}  // namespace
