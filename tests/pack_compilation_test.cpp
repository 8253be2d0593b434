// Compilations: several split files packed into one, song for song, each
// with its own blocks, addresses and values; equal bytes from different
// files stored once; block files looked up beside their descriptors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "ay_builder.h"
#include "e2e_harness.h"

namespace {

// korvex-pack's messages end with the platform's line end, korvex's lines
// with CR LF everywhere.
std::string PackLine(const std::string& Text) {
  const char* Wine = std::getenv("KORVEX_TEST_UNDER_WINE");
  return Text + (Wine != nullptr && *Wine != '\0' ? "\r\n" : "\n");
}

std::string ConsoleLines(std::initializer_list<std::string_view> Items) {
  std::string Text;
  for (std::string_view Item : Items) Text.append(Item).append("\r\n");
  return Text;
}

// One song as a split shows it: every descriptor line of its section with
// each CodeName replaced by the bytes of the file it names.
using TSongView = std::vector<std::string>;

std::vector<TSongView> SongsOf(const std::string& Dir, const std::string& Descriptor) {
  std::vector<TSongView> Songs;
  std::istringstream Lines(ReadFile(Dir, Descriptor));
  for (std::string Line; std::getline(Lines, Line);) {
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    if (Line == "NewSong") {
      Songs.emplace_back();
    } else if (!Songs.empty()) {
      const std::string Key = "CodeName=";
      Songs.back().push_back(
          Line.rfind(Key, 0) == 0 ? "bytes " + ReadFile(Dir, Line.substr(Key.size())) : Line);
    }
  }
  return Songs;
}

TSongSpec Song(std::string Name, std::uint16_t Address, TBytes Bytes) {
  TSongSpec S;
  S.Name = std::move(Name);
  S.SongLength = 100;
  S.Init = Address;
  S.Blocks = {{.Address = Address, .Bytes = std::move(Bytes)}};
  return S;
}

TAySpec File(std::string Author, std::vector<TSongSpec> Songs) {
  return TAySpec{
      .PlayerVersion = 1, .Author = std::move(Author), .Misc = "m", .Songs = std::move(Songs)};
}

// Writes Fields as Dir/Sub/tune.ay and splits it there.
void SplitIn(const std::string& Dir, const std::string& Sub, const TAySpec& Fields) {
  MakeDir(Dir, Sub);
  WriteFile(Dir, Sub + "/tune.ay", BuildAy(Fields).Bytes);
  const TRunResult Split = RunKorvex(Dir + "/" + Sub, {"tune.ay"});
  ASSERT_EQ(Split.ExitStatus, 0) << Split.Stdout;
}

TEST(PackCompilation, SongsFollowEachOtherWithTheirOwnBlocksAndSharedBytesOnce) {
  TScratchDir Dir;
  // Both files name their block files tun_0_1.BIN and so on; the shared
  // tune (the same bytes at other addresses) is stored once.
  const TBytes Shared(300, 0x5A);
  SplitIn(Dir.Path, "a", File("Ann", {Song("one", 0x8000, Shared), Song("two", 0x9000, {1, 2})}));
  SplitIn(Dir.Path, "b", File("Ann", {Song("three", 0x6000, Shared)}));

  const TRunResult Check = RunPack(Dir.Path, {"-n", "a/tune.INI", "b/tune.INI", "comp.ay"});
  EXPECT_EQ(Check.ExitStatus, 0) << Check.Stderr;
  EXPECT_EQ(Check.Stdout.rfind("comp.ay: 3 songs, 2 distinct blocks, ", 0), 0u) << Check.Stdout;
  const TRunResult Pack = RunPack(Dir.Path, {"a/tune.INI", "b/tune.INI", "comp.ay"});
  ASSERT_EQ(Pack.ExitStatus, 0) << Pack.Stderr;
  EXPECT_EQ(Pack.Stderr, "");

  MakeDir(Dir.Path, "s");
  WriteFile(Dir.Path, "s/tune.ay", ReadFile(Dir.Path, "comp.ay"));
  const TRunResult Split = RunKorvex(Dir.Path + "/s", {"tune.ay"});
  ASSERT_EQ(Split.ExitStatus, 0) << Split.Stdout;
  EXPECT_EQ(Split.Stdout, ConsoleLines({"Author: Ann", "Misc: m", "Song #0 Title: one",
                                        "Song #1 Title: two", "Song #2 Title: three"}));
  std::vector<TSongView> Want = SongsOf(Dir.Path + "/a", "tune.INI");
  for (const TSongView& Song : SongsOf(Dir.Path + "/b", "tune.INI")) Want.push_back(Song);
  EXPECT_EQ(SongsOf(Dir.Path + "/s", "tune.INI"), Want);
  const std::string Descriptor = ReadFile(Dir.Path + "/s", "tune.INI");
  EXPECT_NE(Descriptor.find("PlayerVersion=1\r\n"), std::string::npos);
}

TEST(PackCompilation, TheHeaderComesFromTheFirstUnlessGiven) {
  TScratchDir Dir;
  SplitIn(Dir.Path, "a", File("Ann", {Song("one", 0x8000, {1})}));
  SplitIn(Dir.Path, "b", File("Bob", {Song("two", 0x8000, {2})}));
  const TRunResult Warned = RunPack(Dir.Path, {"a/tune.INI", "b/tune.INI", "w.ay"});
  EXPECT_EQ(Warned.ExitStatus, 0);
  EXPECT_EQ(Warned.Stderr,
            PackLine("korvex-pack: b/tune.INI: warning: its author differs from that "
                     "of a/tune.INI; the compilation keeps the first (--author sets "
                     "another)"));
  const TRunResult Given = RunPack(
      Dir.Path, {"--author", "Various", "--misc=Best of", "a/tune.INI", "b/tune.INI", "g.ay"});
  EXPECT_EQ(Given.ExitStatus, 0);
  EXPECT_EQ(Given.Stderr, "");
  MakeDir(Dir.Path, "s");
  WriteFile(Dir.Path, "s/g.ay", ReadFile(Dir.Path, "g.ay"));
  EXPECT_EQ(RunKorvex(Dir.Path + "/s", {"g.ay"}).Stdout,
            ConsoleLines(
                {"Author: Various", "Misc: Best of", "Song #0 Title: one", "Song #1 Title: two"}));
}

// Each descriptor's block files are read from beside it and from nowhere
// else, or all from -C DIR: the status, the whole of standard error, and
// the files afterwards (those before, and the output when one is written).
TEST(PackCompilation, EachDescriptorReadsItsBlockFilesBesideItOrFromDir) {
  const struct {
    std::string Label;
    std::vector<std::string> Args;
    int Status;
    std::string Stderr;  // "" for none
  } Rows[] = {
      {"beside each descriptor, though the current directory has the names too",
       {"a/tune.INI", "b/tune.INI", "x.ay"},
       0,
       ""},
      {"-C DIR for every descriptor, the second's too",
       {"-C", "a", "a/tune.INI", "c/tune.INI", "x.ay"},
       0,
       ""},
      {"without it, the second's are not beside it",
       {"a/tune.INI", "c/tune.INI", "x.ay"},
       1,
       "korvex-pack: c/tune.INI:15: CodeName 'tun_0_1.BIN' is not beside the descriptor (no "
       "c/tun_0_1.BIN) but in the current directory; -C . reads the block files from there"},
      {"a split made from the parent directory",
       {"a/tune.INI", "dir/tune.INI", "x.ay"},
       1,
       "korvex-pack: dir/tune.INI:15: CodeName 'dir_0_1.BIN' is not beside the descriptor (no "
       "dir/dir_0_1.BIN) but in the current directory; -C . reads the block files from there"},
      {"packed with -C .", {"-C", ".", "dir/tune.INI", "x.ay"}, 0, ""},
  };
  for (const auto& Row : Rows) {
    SCOPED_TRACE(Row.Label);
    TScratchDir Dir;
    SplitIn(Dir.Path, "a", File("Ann", {Song("one", 0x8000, {1})}));
    SplitIn(Dir.Path, "b", File("Ann", {Song("two", 0x8000, {2})}));
    // c holds b's descriptor alone; dir's block files lie in the parent.
    MakeDir(Dir.Path, "c");
    WriteFile(Dir.Path, "c/tune.INI", ReadFile(Dir.Path, "b/tune.INI"));
    MakeDir(Dir.Path, "dir");
    WriteFile(Dir.Path, "dir/tune.ay", BuildAy(File("Dee", {Song("three", 0x8000, {3})})).Bytes);
    ASSERT_EQ(RunKorvex(Dir.Path, {"dir/tune.ay"}).ExitStatus, 0);
    // The current directory holds other files of the split's names.
    WriteFile(Dir.Path, "tun_0_1.BIN", std::string("other"));
    const TTree Before = ReadTree(Dir.Path);

    const TRunResult Pack = RunPack(Dir.Path, Row.Args);
    EXPECT_EQ(Pack.ExitStatus, Row.Status);
    EXPECT_EQ(Pack.Stderr, Row.Stderr.empty() ? "" : PackLine(Row.Stderr));
    TTree After = ReadTree(Dir.Path);
    if (Row.Status == 0) {
      // The songs and the bytes of the files that were meant to be read.
      MakeDir(Dir.Path, "s");
      WriteFile(Dir.Path, "s/x.ay", After["x.ay"]);
      ASSERT_EQ(RunKorvex(Dir.Path + "/s", {"x.ay"}).ExitStatus, 0);
      std::vector<TSongView> Want;
      for (std::size_t I = 0; I + 1 < Row.Args.size(); ++I) {
        const std::string& Descriptor = Row.Args[I];
        if (Descriptor.find('/') == std::string::npos) continue;  // an option
        const std::string Blocks =
            Row.Args[0] == "-C" ? Row.Args[1] : Descriptor.substr(0, Descriptor.find('/'));
        // SongsOf reads block files beside the descriptor it is given.
        TScratchDir View;
        for (const auto& [Name, Bytes] : ReadTree(Dir.Path + "/" + Blocks))
          if (Name.find('/') == std::string::npos) WriteFile(View.Path, Name, Bytes);
        WriteFile(View.Path, "d.INI", ReadFile(Dir.Path, Descriptor));
        for (const TSongView& Song : SongsOf(View.Path, "d.INI")) Want.push_back(Song);
      }
      EXPECT_EQ(SongsOf(Dir.Path + "/s", "x.INI"), Want);
      After.erase("x.ay");
    }
    EXPECT_TRUE(After == Before) << "the files changed";
  }
}

TEST(PackCompilation, MoreThan256SongsInAllAreABadRun) {
  TScratchDir Dir;
  std::vector<TSongSpec> Songs;
  for (int S = 0; S < 200; ++S) Songs.push_back(Song("s", 0x8000, {static_cast<std::uint8_t>(S)}));
  SplitIn(Dir.Path, "a", File("A", Songs));
  const TRunResult Pack = RunPack(Dir.Path, {"a/tune.INI", "a/tune.INI", "x.ay"});
  EXPECT_EQ(Pack.ExitStatus, 1);
  EXPECT_EQ(Pack.Stderr, PackLine("korvex-pack: a/tune.INI: the descriptors hold 400 songs; an "
                                  "AY file holds at most 256"));
  EXPECT_EQ(ReadTree(Dir.Path).count("x.ay"), 0u);
}

}  // namespace
