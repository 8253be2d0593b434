// korvex-pack end to end: a split packed and split again comes out the same;
// every bad input ends with its message, status 1 and nothing changed; the
// command line and the files it names behave as documented.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ay_builder.h"
#include "e2e_harness.h"

namespace {

namespace fs = std::filesystem;

// Every line of Stderr is a warning.
bool OnlyWarnings(const std::string& Stderr) {
  std::size_t Start = 0;
  while (Start < Stderr.size()) {
    const std::size_t End = Stderr.find("\r\n", Start);
    if (End == std::string::npos) return false;
    if (Stderr.substr(Start, End - Start).find(": warning: ") == std::string::npos) return false;
    Start = End + 2;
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
  const fs::path Corpus = fs::path(KORVEX_SOURCE_DIR) / ".." / "shared" / "corpus";
  if (!fs::is_directory(Corpus)) GTEST_SKIP() << "no corpus at " << Corpus;
  std::vector<fs::path> Files;
  for (const fs::directory_entry& Entry : fs::directory_iterator(Corpus))
    if (Entry.path().extension() == ".ay") Files.push_back(Entry.path());
  ASSERT_FALSE(Files.empty());
  std::sort(Files.begin(), Files.end());
  for (const fs::path& File : Files)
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
  TFiles Far;
  for (int S = 0; S < 8; ++S)
    Far.emplace_back("b" + std::to_string(S) + ".BIN", std::string(61440, 'z'));
  Far.emplace_back("t.INI", SongsOfOwnBlocks(8));
  std::string TooMany;
  for (int S = 0; S < 257; ++S) TooMany += OneSong;

  const std::vector<TCase> Cases = {
      {"empty descriptor", With(""), Plain, "t.INI: the descriptor is empty"},
      {"binary descriptor",
       With(std::string("\x7F"
                        "ELF\x02\x01\x01\0\0",
                        9)),
       Plain, "t.INI:1: a zero byte, which no descriptor line holds"},
      {"no song", With("Author=a\r\nMisc=b\r\n"), Plain, "t.INI: no song (no NewSong line)"},
      {"257 songs", With(TooMany), Plain, "t.INI:1025: more than 256 songs"},
      {"number too large", With(OneSong + "Stack=65536\r\n"), Plain,
       "t.INI:5: Stack: '65536' is out of range (0 to 65535)"},
      {"byte too large", With("FirstSong=256\r\n" + OneSong), Plain,
       "t.INI:1: FirstSong: '256' is out of range (0 to 255)"},
      {"negative number", With(OneSong + "HiReg=-1\r\n"), Plain,
       "t.INI:5: HiReg: '-1' is not a number"},
      {"not a number", With(OneSong + "SongLength=ten\r\n"), Plain,
       "t.INI:5: SongLength: 'ten' is not a number"},
      {"far too long", With(OneSong + "FadeLength=" + std::string(5000, '9') + "\r\n"), Plain,
       "t.INI:5: FadeLength: '999999999999999999999999...' is out of range (0 to 65535)"},
      {"CodeAddress 0", With("NewSong\r\nCodeName=b.BIN\r\nCodeAddress=0\r\n"), Plain,
       "t.INI:3: CodeAddress: '0' is out of range (1 to 65535)"},
      {"CodeAddress 65536", With("NewSong\r\nCodeName=b.BIN\r\nCodeAddress=65536\r\n"), Plain,
       "t.INI:3: CodeAddress: '65536' is out of range (1 to 65535)"},
      {"unpaired CodeName", With("NewSong\r\nCodeName=b.BIN\r\n"), Plain,
       "t.INI:2: CodeName without a CodeAddress after it"},
      {"unpaired CodeAddress", With("NewSong\r\nCodeAddress=1\r\n"), Plain,
       "t.INI:2: CodeAddress without a CodeName before it"},
      {"unknown key", With(OneSong + "Tempo=3\r\n"), Plain, "t.INI:5: unknown key 'Tempo'"},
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
       "none/out.ay: cannot create none/out.ay.tmp0: No such file or directory"},
      {"no layout possible", Far, Plain,
       "t.INI:5: no layout reaches every part: b0.BIN and b1.BIN are both 32767 bytes or longer, "
       "and no pointer reaches past either"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Label);
    TScratchDir Dir;
    MakeFiles(Dir.Path, Case.Files);
    if (Case.Setup) Case.Setup(Dir.Path);
    const TTree Before = ReadTree(Dir.Path);
    const TRunResult Result = RunPack(Dir.Path, Case.Args);
    EXPECT_EQ(Result.ExitStatus, 1);
    EXPECT_EQ(Result.Stderr, "korvex-pack: " + Case.Stderr + "\r\n");
    EXPECT_EQ(Result.Stdout, "");
    EXPECT_TRUE(ReadTree(Dir.Path) == Before) << "the files changed";
  }
}

TEST(PackE2e, BadCommandLinesGetTheShortUsage) {
  const std::string Usage =
      "Usage: korvex-pack [-f|--force] [-C DIR|--directory DIR] [-n|--check] DESCRIPTOR OUTPUT\r\n"
      "Try 'korvex-pack --help' for more information.\r\n";
  const struct {
    std::vector<std::string> Args;
    std::string Problem;
  } Cases[] = {
      {{}, "DESCRIPTOR and OUTPUT are needed"},
      {{"t.INI"}, "DESCRIPTOR and OUTPUT are needed"},
      {{"t.INI", "a.ay", "b.ay"}, "too many operands"},
      {{"-x", "t.INI", "a.ay"}, "unknown option -x"},
      {{"-fz", "t.INI", "a.ay"}, "unknown option -z"},
      {{"--forse", "t.INI", "a.ay"}, "unknown option --forse"},
      {{"--force=yes", "t.INI", "a.ay"}, "option --force takes no value"},
      {{"t.INI", "a.ay", "-C"}, "option -C needs a directory"},
      {{"t.INI", "a.ay", "--directory"}, "option --directory needs a directory"},
  };
  for (const auto& Case : Cases) {
    TScratchDir Dir;
    const TRunResult Result = RunPack(Dir.Path, Case.Args);
    EXPECT_EQ(Result.ExitStatus, 2) << Case.Problem;
    EXPECT_EQ(Result.Stderr, "korvex-pack: " + Case.Problem + "\r\n" + Usage);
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
    // Every line ends with CR LF.
    for (std::size_t At = Help.Stdout.find('\n'); At != std::string::npos;
         At = Help.Stdout.find('\n', At + 1))
      EXPECT_EQ(Help.Stdout[At - 1], '\r') << At;
  }
  for (const char* Option : {"-V", "--version"}) {
    const TRunResult Version = RunPack(Dir.Path, {Option});
    EXPECT_EQ(Version.ExitStatus, 0);
    EXPECT_EQ(Version.Stdout.rfind("korvex-pack ", 0), 0u);
    EXPECT_EQ(Version.Stdout.find("\r\n"), Version.Stdout.size() - 2);
  }
}

// The help text and the man page list the same options.
TEST(PackE2e, HelpMatchesTheManPage) {
  TScratchDir Dir;
  const std::string Help = RunPack(Dir.Path, {"--help"}).Stdout;
  const std::string Page = ReadFile(KORVEX_SOURCE_DIR, "doc/korvex-pack.1");
  for (const char* Option : {"force", "directory", "check", "help", "version"}) {
    EXPECT_NE(Help.find(std::string("--") + Option), std::string::npos) << Option;
    EXPECT_NE(Page.find(std::string("\\-\\-") + Option), std::string::npos) << Option;
  }
  for (const char* Letter : {"f", "C", "n", "h", "V"}) {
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
  const std::string Warnings =
      "korvex-pack: t.INI:1: warning: FirstSong 3 is beyond the last song, 1\r\n"
      "korvex-pack: t.INI:4: warning: line joined to the Name text of line 3\r\n"
      "korvex-pack: t.INI:7: warning: song 1 has no blocks; players will not play it\r\n";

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
            "t.INI: 2 songs, 1 distinct block, " + std::to_string(Ay.size()) + " bytes\r\n");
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

}  // namespace
