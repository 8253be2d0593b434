// korvex-unpack end to end: each directory holds what korvex writes in a
// copy of the file; failures are named in the description's words and the
// run goes on; nothing is replaced without -f, nor ever an input; clashes
// name the earlier input; signals leave every directory whole or absent;
// the JSON and the progress line are as documented.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ay_builder.h"
#include "e2e_harness.h"
#include "fault_cases.h"

namespace {

namespace fs = std::filesystem;

// What korvex writes when run on a copy of Bytes named Name, in a directory
// of its own: every file but the copy.
TTree KorvexInCopy(const std::string& Name, std::string_view Bytes) {
  TScratchDir Dir;
  // The copy keeps the caller's name because korvex names its output after it: tune.ay gives
  // tune.INI.
  WriteFile(Dir.Path, Name, Bytes);
  const TRunResult Run = RunKorvex(Dir.Path, {Name});
  // A failed run marks the test but does not stop it; the caller then compares against whatever
  // was written.
  EXPECT_EQ(Run.ExitStatus, 0) << Name;
  TTree Tree = ReadTree(Dir.Path);
  Tree.erase(Name);
  return Tree;
}

// Tree with Files added under the directory Dir (and Dir itself).
TTree With(TTree Tree, const std::string& Dir, const TTree& Files) {
  // In a TTree a directory is a key with a slash at its end and empty text. Parents are not added
  // here: a caller that passes "out/a/b/deep" must enter "out/", "out/a/" and "out/a/b/" itself.
  Tree[Dir + "/"] = "";
  for (const auto& [Name, Bytes] : Files) Tree[Dir + "/" + Name] = Bytes;
  return Tree;
}

// The entries of Tree under Dir, named from there.
TTree Under(const TTree& Tree, const std::string& Dir) {
  TTree Files;
  // The slash keeps "x" from matching "xy/file". The size check in the loop passes over the
  // directory's own entry, so an absent directory and an empty one both give an empty tree.
  const std::string Lead = Dir + "/";
  for (const auto& [Name, Bytes] : Tree)
    if (Name.size() > Lead.size() && Name.compare(0, Lead.size(), Lead) == 0)
      Files[Name.substr(Lead.size())] = Bytes;
  return Files;
}

std::string Text(const TAyImage& Image) { return AsString(Image.Bytes); }

// The first bytes of a clean file: cut inside its second song's block table.
std::string CutShort() {
  const std::string Whole = Text(SharedBlockFile());
  // The whole file has 220 bytes, so 150 are left. The expected message for cut.ay names that
  // length and a target of 156, so the cut and that text have to change together.
  return Whole.substr(0, Whole.size() - 70);
}

// The lines of korvex-unpack's standard error, each with "korvex-unpack: ".
std::string Said(const std::vector<std::string>& Lines) {
  // The closing summary of a run has no such lead, so the tests append it after this text.
  std::string Out;
  for (const std::string& Line : Lines) Out += "korvex-unpack: " + Line + "\n";
  return Out;
}

struct TFixture {
  TScratchDir Dir;
  TTree Setup;
};

TEST(UnpackE2e, EachDirectoryHoldsWhatKorvexWritesInACopy) {
  struct TRow {
    const char* Name;
    std::string Bytes;
  } const Rows[] = {
      {"tune.ay", Text(SharedBlockFile())},
      {"Many songs.AY", Text(ManySongsFile())},  // a blank, and the type in capitals
      {"zero.ay", Text(ZeroLengthBlockFile())},
      {"ab.ay", Text(SharedBlockFile())},  // a name shorter than the block prefix
      {"v1.2.ay", Text(ManySongsFile())},  // NAME is up to the last dot
      {"\xd0\x9f\xd0\xb5\xd1\x81.ay", Text(ZeroLengthBlockFile())},  // UTF-8
  };
  TScratchDir Dir;
  // Three jobs for six files, so that several are in work at once; the result must not depend on
  // it.
  std::vector<std::string> Args = {"-o", "out", "-j", "3"};
  TTree Expected;
  for (const TRow& Row : Rows) {
    WriteFile(Dir.Path, Row.Name, Row.Bytes);
    Expected[Row.Name] = Row.Bytes;
    Args.push_back(Row.Name);
  }
  Expected["out/"] = "";
  // The name is cut at its last dot, so v1.2.ay goes to out/v1.2. What is expected comes from
  // running korvex itself, not from stored files.
  for (const TRow& Row : Rows) {
    const std::string Name = Row.Name;
    Expected =
        With(Expected, "out/" + Name.substr(0, Name.rfind('.')), KorvexInCopy(Name, Row.Bytes));
  }
  const TInfoRun Run = RunUnpack(Dir.Path, Args);
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  // The count is written out and has to follow the number of rows.
  EXPECT_EQ(Run.Err, "6 files: 6 taken apart into out/, 0 failed\n");
  EXPECT_EQ(Run.Out, "");
  // The whole directory is compared, inputs included, so a changed input or a leftover working
  // directory fails the test too.
  EXPECT_EQ(ReadTree(Dir.Path), Expected);
  // korvex-pack rebuilds each from anywhere: the CodeNames resolve beside
  // the descriptor.
  const TRunResult Pack = RunPack(Dir.Path, {"-n", "out/tune/tune.INI", "back.ay"});
  EXPECT_EQ(Pack.ExitStatus, 0) << Pack.Stderr;
}

TEST(UnpackE2e, TheCorpusComesOutAsKorvexWritesItWhateverTheJobs) {
  const TCorpus Corpus = FindCorpus();
  if (Corpus.Files.empty()) {
    // A corpus that was named but gives no files is a failure; with none named the test is merely
    // skipped.
    if (Corpus.Named) FAIL() << NoCorpus(Corpus);
    GTEST_SKIP() << NoCorpus(Corpus);
  }
  TScratchDir Dir;
  std::vector<std::string> Files;
  for (const fs::path& File : Corpus.Files) Files.push_back(File.string());
  TInfoRun First;
  for (const char* Jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("-j ") + Jobs);
    std::vector<std::string> Args = {"--json", "-j", Jobs, "-o", std::string("out") + Jobs};
    Args.insert(Args.end(), Files.begin(), Files.end());
    const TInfoRun Run = RunUnpack(Dir.Path, Args);
    // Relies on a fresh TInfoRun having a negative Status, which marks the pass with one job as
    // the one to compare against. The status itself goes unchecked, as one file that cannot be
    // taken apart already makes it 1.
    if (First.Status < 0) {
      First = Run;
    } else {
      // The same messages and JSON lines, in the same order, but for the
      // output directory's name.
      std::string Out = Run.Out;
      std::string Err = Run.Err;
      // Both names have four characters and the new one does not contain the old, so the search
      // from the start comes to an end.
      for (std::string* Text : {&Out, &Err})
        for (std::size_t At = Text->find("out8"); At != std::string::npos; At = Text->find("out8"))
          Text->replace(At, 4, "out1");
      EXPECT_EQ(Out, First.Out);
      EXPECT_EQ(Err, First.Err);
    }
  }
  // Eight jobs must leave the same files as one. After that, checking the tree of one run against
  // korvex covers both.
  const TTree One = ReadTree(Dir.Path + "/out1");
  EXPECT_EQ(ReadTree(Dir.Path + "/out8"), One);
  for (const fs::path& File : Corpus.Files) {
    const std::string Name = File.filename().string();
    const std::string Base = Name.substr(0, Name.rfind('.'));
    // The files are given as operands, not found through -r, so each directory lies straight under
    // out1, named by the part before the last dot.
    const TTree Made = Under(One, Base);
    if (Made.empty()) continue;  // the file failed, as its message says
    EXPECT_EQ(Made, KorvexInCopy(Name, ReadFile(File.parent_path().string(), Name))) << Name;
  }
}

TEST(UnpackE2e, FailingFilesAreNamedWithTheReasonAndTheRunGoesOn) {
  TAyImage Other = SharedBlockFile();
  // Overwrites the second four of the eight identifying bytes, so the file begins as an AY file
  // does but names another type.
  std::memcpy(Other.Bytes.data() + 4, "AMAD", 4);
  const TTree Good = KorvexInCopy("tune.ay", Text(SharedBlockFile()));
  // Each row lists the files before the run and only what the run adds. In a tree a text that
  // begins with "-> " stands for a symbolic link.
  struct TRow {
    const char* What;
    TTree Setup;
    std::vector<std::string> Args;
    int Status;
    std::string Err;     // with LF
    TTree Made;          // besides Setup
    bool Posix = false;  // a name Windows cannot hold
  } const Rows[] = {
      {"not an AY file",
       {{"junk.ay", "not an AY file at all"}},
       {"junk.ay"},
       1,
       Said({"junk.ay: not an AY file of the Z80-emulation type"}) +
           "1 file: 0 taken apart into ./, 1 failed\n",
       {}},
      {"an AY file of another type",
       {{"amad.ay", Text(Other)}},
       {"amad.ay"},
       1,
       Said({"amad.ay: not an AY file of the Z80-emulation type"}) +
           "1 file: 0 taken apart into ./, 1 failed\n",
       {}},
      {"cut short: the reason is the description's, and no directory is left",
       {{"cut.ay", CutShort()}},
       {"cut.ay"},
       1,
       Said({"cut.ay: cut short: song 0, block 2: the offset pointer leads past the end of the "
             "file (to 156, of 150 bytes)"}) +
           "1 file: 0 taken apart into ./, 1 failed\n",
       {}},
      {"a good file after a bad one is taken apart",
       {{"junk.ay", "junk"}, {"tune.ay", Text(SharedBlockFile())}},
       {"junk.ay", "tune.ay"},
       1,
       Said({"junk.ay: not an AY file of the Z80-emulation type"}) +
           "2 files: 1 taken apart into ./, 1 failed\n",
       With({}, "tune", Good)},
      {"a missing file",
       {},
       {"gone.ay"},
       1,
       Said({"gone.ay: cannot read: No such file or directory"}) +
           "1 file: 0 taken apart into ./, 1 failed\n",
       {}},
      {"a directory without -r",
       {{"music/", ""}},
       {"music"},
       1,
       Said({"music: is a directory (-r takes the AY files under it)"}) +
           "1 file: 0 taken apart into ./, 1 failed\n",
       {}},
      {"a name without a dot",
       {{"tune", Text(SharedBlockFile())}},
       {"tune"},
       1,
       Said({"tune: has no name to take apart into: korvex needs a dot after its first byte"}) +
           "1 file: 0 taken apart into ./, 1 failed\n",
       {}},
      {"a name that would be the parent directory",
       {{"...ay", Text(SharedBlockFile())}},
       {"...ay"},
       1,
       Said({"...ay: has no name to take apart into: korvex needs a dot after its first byte"}) +
           "1 file: 0 taken apart into ./, 1 failed\n",
       {}},
      {"a control byte in a name is shown, not sent",
       {{"a\x1b[2J.ay", "junk"}},
       {"a\x1b[2J.ay"},
       1,
       Said({"a\\x1B[2J.ay: not an AY file of the Z80-emulation type"}) +
           "1 file: 0 taken apart into ./, 1 failed\n",
       {},
       true},
      {"a name korvex refuses: its descriptor would be the file itself",
       {{"tune.INI", Text(SharedBlockFile())}},
       {"tune.INI"},
       1,
       Said({"tune.INI: korvex would refuse it: its output file tune.INI would have the file's "
             "own name"}) +
           "1 file: 0 taken apart into ./, 1 failed\n",
       {}},
      {"an output directory made where missing",
       {{"tune.ay", Text(SharedBlockFile())}},
       {"-o", "a/b", "tune.ay"},
       0,
       "1 file: 1 taken apart into a/b/, 0 failed\n",
       With({{"a/", ""}, {"a/b/", ""}}, "a/b/tune", Good)},
      {"an output directory that is a file",
       {{"tune.ay", Text(SharedBlockFile())}, {"a", "x"}},
       {"-o", "a", "tune.ay"},
       1,
       Said({"a: is not a directory"}),
       {}},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.What);
    // The row is passed over before its files are made, as they could not be created under such a
    // name.
    if (Row.Posix && UnderWine()) continue;
    TScratchDir Dir;
    WriteTree(Dir.Path, Row.Setup);
    const TInfoRun Run = RunUnpack(Dir.Path, Row.Args);
    EXPECT_EQ(Run.Status, Row.Status);
    // Standard error is compared whole. When the output directory itself is refused, that message
    // stands alone; the other rows all end with the summary line.
    EXPECT_EQ(Run.Err, Row.Err);
    TTree Expected = Row.Setup;
    // insert keeps entries that are there already, so a row cannot expect one of its inputs to
    // change.
    Expected.insert(Row.Made.begin(), Row.Made.end());
    EXPECT_EQ(ReadTree(Dir.Path), Expected);
  }
}

TEST(UnpackE2e, FifosAndUnreadableFilesAreRefusedUnread) {
  if (UnderWine()) GTEST_SKIP() << "no FIFOs nor POSIX permissions on Windows";
  TScratchDir Dir;
  // Nothing ever writes to this FIFO, so a plain open for reading would wait without end; the run
  // has to look at the file's type first.
  ASSERT_EQ(mkfifo((Dir.Path + "/pipe.ay").c_str(), 0644), 0);
  WriteFile(Dir.Path, "closed.ay", Text(SharedBlockFile()));
  // With no permission bits set, opening fails for ordinary users, though the name can still be
  // listed and its type seen.
  ASSERT_EQ(chmod((Dir.Path + "/closed.ay").c_str(), 0), 0);
  const TInfoRun Run = RunUnpack(Dir.Path, {"pipe.ay", "closed.ay"});
  EXPECT_EQ(Run.Status, 1);
  // root reads any file: then only the FIFO fails.
  const bool Root = geteuid() == 0;
  EXPECT_EQ(Run.Err, Said({"pipe.ay: is not a regular file"}) +
                         (Root ? "2 files: 1 taken apart into ./, 1 failed\n"
                               : "korvex-unpack: closed.ay: cannot read: Permission denied\n"
                                 "2 files: 0 taken apart into ./, 2 failed\n"));
  // The directory for closed.ay exists exactly when the file could be read. For the FIFO there
  // must be none for any user.
  EXPECT_EQ(fs::exists(Dir.Path + "/closed"), Root);
  EXPECT_FALSE(fs::exists(Dir.Path + "/pipe"));
}

TEST(UnpackE2e, ARunAgainReplacesOnlyWithForceAndNeverAnInput) {
  const std::string Tune = Text(SharedBlockFile());
  const TTree Good = KorvexInCopy("tune.ay", Tune);
  // A directory from an earlier run, with a file of the user's in it.
  const TTree Earlier = With({{"tune.ay", Tune}}, "tune", {{"mine.txt", "keep me"}});
  // After is the full tree rather than a list of additions, because -f can remove entries. A
  // directory that is skipped is no failure and leaves the status at 0, while a refused
  // replacement gives 1. When tune/inner.ay is an input too, replacing tune would delete it before
  // or while it is read, so tune.ay fails and inner.ay is still taken apart.
  struct TRow {
    const char* What;
    TTree Setup;
    std::vector<std::string> Args;
    int Status;
    std::string Err;
    TTree After;
  } const Rows[] = {
      {"without -f the directory is kept as it was",
       Earlier,
       {"tune.ay"},
       0,
       Said({"tune.ay: tune exists (-f replaces it)"}) +
           "1 file: 0 taken apart into ./, 0 failed, 1 skipped\n",
       Earlier},
      {"with -f it is replaced whole",
       Earlier,
       {"-f", "tune.ay"},
       0,
       "1 file: 1 taken apart into ./, 0 failed\n",
       With({{"tune.ay", Tune}}, "tune", Good)},
      {"with -f, never a directory that holds an input",
       {{"tune.ay", Tune}, {"tune/", ""}, {"tune/inner.ay", Tune}},
       {"-f", "-r", "tune.ay", "tune"},
       1,
       Said({"tune.ay: its directory tune holds an input or is one; not replaced"}) +
           "2 files: 1 taken apart into ./, 1 failed\n",
       With({{"tune.ay", Tune}, {"tune/", ""}, {"tune/inner.ay", Tune}}, "inner",
            KorvexInCopy("inner.ay", Tune))},
      {"with -f, never an input itself",
       {{"tune.ay", Tune}, {"tune.ay.ay", Tune}},
       {"-f", "tune.ay", "tune.ay.ay"},
       1,
       Said({"tune.ay.ay: its directory tune.ay holds an input or is one; not replaced"}) +
           "2 files: 1 taken apart into ./, 1 failed\n",
       With({{"tune.ay", Tune}, {"tune.ay.ay", Tune}}, "tune", Good)},
      {"with -f, never a file that is not a directory",
       {{"tune.ay", Tune}, {"tune", "a file"}},
       {"-f", "tune.ay"},
       1,
       Said({"tune.ay: tune exists and is not a directory"}) +
           "1 file: 0 taken apart into ./, 1 failed\n",
       {{"tune.ay", Tune}, {"tune", "a file"}}},
      {"with -f, never a link, whatever it leads to",
       {{"tune.ay", Tune}, {"elsewhere/", ""}, {"tune", "-> elsewhere"}},
       {"-f", "tune.ay"},
       1,
       Said({"tune.ay: tune is a symbolic link, never replaced"}) +
           "1 file: 0 taken apart into ./, 1 failed\n",
       {{"tune.ay", Tune}, {"elsewhere/", ""}, {"tune", "-> elsewhere"}}},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.What);
    // The key "tune" without a slash is a file or a link, never a directory, and the text tells
    // which; the row with a plain file therefore still runs.
    if (UnderWine() && Row.Setup.count("tune") != 0 && Row.Setup.at("tune").starts_with("->"))
      continue;  // a link made on Linux is no link to Windows
    TScratchDir Dir;
    WriteTree(Dir.Path, Row.Setup);
    const TInfoRun Run = RunUnpack(Dir.Path, Row.Args);
    EXPECT_EQ(Run.Status, Row.Status);
    EXPECT_EQ(Run.Err, Row.Err);
    // Comparing everything also shows that a refused run left the old directory, file or link just
    // as it was.
    EXPECT_EQ(ReadTree(Dir.Path), Row.After);
  }
}

TEST(UnpackE2e, ALaterInputOfTheSameDirectoryFailsNamingTheEarlier) {
  const std::string Tune = Text(SharedBlockFile());
  const std::string Many = Text(ManySongsFile());
  // In the rows with two different files the later input has other content, so this tree shows
  // that the earlier one won and was not overwritten.
  const TTree Tunes = KorvexInCopy("x.ay", Tune);
  // No status is listed, as every row has one clash and so ends with 1. With -r the path below the
  // operand is kept: in/x/y.ay goes to x/y, which would lie inside the directory that x.ay makes.
  // Names are compared without regard to case, so x and X clash even where the file system could
  // hold both.
  struct TRow {
    const char* What;
    TTree Setup;
    std::vector<std::string> Args;
    std::string Err;
    TTree Made;
  } const Rows[] = {
      {"two folders, one name",
       {{"a/", ""}, {"a/x.ay", Tune}, {"b/", ""}, {"b/x.ay", Many}},
       {"a/x.ay", "b/x.ay"},
       Said({"b/x.ay: its directory x clashes with that of a/x.ay"}) +
           "2 files: 1 taken apart into ./, 1 failed\n",
       With({}, "x", Tunes)},
      {"names that differ in case only",
       {{"x.ay", Tune}, {"X.AY", Many}},
       {"x.ay", "X.AY"},
       Said({"X.AY: its directory X clashes with that of x.ay"}) +
           "2 files: 1 taken apart into ./, 1 failed\n",
       With({}, "x", Tunes)},
      {"the same file twice",
       {{"x.ay", Tune}},
       {"x.ay", "./x.ay"},
       Said({"./x.ay: its directory x clashes with that of x.ay"}) +
           "2 files: 1 taken apart into ./, 1 failed\n",
       With({}, "x", Tunes)},
      {"a directory inside an earlier one's",
       {{"x.ay", Tune}, {"in/", ""}, {"in/x/", ""}, {"in/x/y.ay", Many}},
       {"-r", "x.ay", "in"},
       Said({"in/x/y.ay: its directory x/y clashes with that of x.ay"}) +
           "2 files: 1 taken apart into ./, 1 failed\n",
       With({}, "x", Tunes)},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.What);
    TScratchDir Dir;
    WriteTree(Dir.Path, Row.Setup);
    const TInfoRun Run = RunUnpack(Dir.Path, Row.Args);
    // The first input is still taken apart, but one failed input is enough for this status.
    EXPECT_EQ(Run.Status, 1);
    EXPECT_EQ(Run.Err, Row.Err);
    TTree Expected = Row.Setup;
    Expected.insert(Row.Made.begin(), Row.Made.end());
    EXPECT_EQ(ReadTree(Dir.Path), Expected);
  }
}

TEST(UnpackE2e, RecursiveKeepsTheFoldersAndFollowsNoLink) {
  if (UnderWine()) GTEST_SKIP() << "a link made on Linux is no link to Windows";
  const std::string Tune = Text(SharedBlockFile());
  const std::string Many = Text(ManySongsFile());
  TScratchDir Outside;
  WriteFile(Outside.Path, "far.ay", Tune);
  // Taken before the run and compared after it, to show that nothing was written through a link.
  const TTree OutsideBefore = ReadTree(Outside.Path);
  TScratchDir Dir;
  // Three links are laid out: to a file beside it, to a directory outside and to a file outside.
  // None may be taken, although two of their names end in .ay. The folder c has nothing to take
  // and must get no counterpart in the output.
  const TTree Setup = {{"music/", ""},
                       {"music/top.ay", Tune},
                       {"music/notes.txt", "not taken"},
                       {"music/a/", ""},
                       {"music/a/b/", ""},
                       {"music/a/b/deep.AY", Many},
                       {"music/a/b/c/", ""},
                       {"music/link.ay", "-> top.ay"},
                       {"music/away", "-> " + Outside.Path},
                       {"music/far.ay", "-> " + Outside.Path + "/far.ay"}};
  WriteTree(Dir.Path, Setup);
  const TInfoRun Run = RunUnpack(Dir.Path, {"-r", "-o", "out", "music"});
  EXPECT_EQ(Run.Status, 0) << Run.Err;
  // The two are top.ay and deep.AY; the type counts in capitals too.
  EXPECT_EQ(Run.Err, "2 files: 2 taken apart into out/, 0 failed\n");
  TTree Expected = Setup;
  Expected["out/"] = "";
  Expected = With(Expected, "out/top", KorvexInCopy("top.ay", Tune));
  // With enters only the last directory, so the folders between are added by hand.
  Expected["out/a/"] = "";
  Expected["out/a/b/"] = "";
  Expected = With(Expected, "out/a/b/deep", KorvexInCopy("deep.AY", Many));
  EXPECT_EQ(ReadTree(Dir.Path), Expected);
  EXPECT_EQ(ReadTree(Outside.Path), OutsideBefore);

  // A folder of the output that is a link is not written through.
  TScratchDir Again;
  // Here the output already has a folder "a" that leads outside, and music/a/x.ay would have to be
  // written below it.
  WriteTree(Again.Path, {{"music/", ""},
                         {"music/a/", ""},
                         {"music/a/x.ay", Tune},
                         {"out/", ""},
                         {"out/a", "-> " + Outside.Path}});
  const TInfoRun Linked = RunUnpack(Again.Path, {"-r", "-o", "out", "music"});
  EXPECT_EQ(Linked.Status, 1);
  EXPECT_EQ(Linked.Err, Said({"music/a/x.ay: out/a is a symbolic link, not followed"}) +
                            "1 file: 0 taken apart into out/, 1 failed\n");
  // A write through out/a would have put a directory x here.
  EXPECT_EQ(ReadTree(Outside.Path), OutsideBefore);
}

TEST(UnpackE2e, TheJsonHasOneObjectPerInput) {
  const std::string Tune = Text(SharedBlockFile());
  // Counted from korvex's own files, descriptor included, so the expected figure follows any
  // change to the sample file.
  std::uint64_t TuneBytes = 0;
  for (const auto& [Name, Bytes] : KorvexInCopy("tune.ay", Tune)) TuneBytes += Bytes.size();
  // Counts are null unless the file was split. The directory is given as the run would name it:
  // with -o . it is ./tune, without it just tune. In the last row byte 0xE9 comes out as the two
  // UTF-8 bytes C3 A9, and byte 0x01 as an escape.
  struct TRow {
    const char* What;
    TTree Setup;
    std::vector<std::string> Args;
    std::string Out;
    bool Posix = false;  // a name Windows cannot hold
  } const Rows[] = {
      {"a split",
       {{"tune.ay", Tune}},
       {"tune.ay"},
       "{\"file\":\"tune.ay\",\"out\":\"tune\",\"status\":\"split\",\"songs\":2,"
       "\"block_files\":3,\"bytes\":" +
           std::to_string(TuneBytes) + ",\"error\":null}\n"},
      {"a failure, and a skip",
       {{"junk.ay", "junk"}, {"tune.ay", Tune}, {"tune/", ""}},
       {"-o", ".", "junk.ay", "tune.ay"},
       "{\"file\":\"junk.ay\",\"out\":\"./junk\",\"status\":\"failed\",\"songs\":null,"
       "\"block_files\":null,\"bytes\":null,"
       "\"error\":\"not an AY file of the Z80-emulation type\"}\n"
       "{\"file\":\"tune.ay\",\"out\":\"./tune\",\"status\":\"skipped\",\"songs\":null,"
       "\"block_files\":null,\"bytes\":null,\"error\":\"./tune exists (-f replaces it)\"}\n"},
      {"an operand that names nothing has no directory",
       {},
       {"gone.ay"},
       "{\"file\":\"gone.ay\",\"out\":null,\"status\":\"failed\",\"songs\":null,"
       "\"block_files\":null,\"bytes\":null,"
       "\"error\":\"cannot read: No such file or directory\"}\n"},
      {"names are Latin-1 code points, control bytes escaped",
       {{"\xe9\x01.ay", "junk"}},
       {"-q", "\xe9\x01.ay"},
       "{\"file\":\"\xc3\xa9\\u0001.ay\",\"out\":\"\xc3\xa9\\u0001\",\"status\":\"failed\","
       "\"songs\":null,\"block_files\":null,\"bytes\":null,"
       "\"error\":\"not an AY file of the Z80-emulation type\"}\n",
       true},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.What);
    if (Row.Posix && UnderWine()) continue;
    TScratchDir Dir;
    WriteTree(Dir.Path, Row.Setup);
    std::vector<std::string> Args = {"--json"};
    Args.insert(Args.end(), Row.Args.begin(), Row.Args.end());
    const TInfoRun Run = RunUnpack(Dir.Path, Args);
    // Only standard output is checked here, line by line in the order of the operands; the status
    // and the messages are left to the other tests.
    EXPECT_EQ(Run.Out, Row.Out);
  }
}

// Many inputs of large blocks, so that a signal sent once the first is
// reported most likely comes while others are being taken apart; whenever
// it comes, every directory is whole or absent.
TEST(UnpackE2e, ASignalLeavesEveryDirectoryWholeOrAbsent) {
  if (UnderWine()) GTEST_SKIP() << "POSIX signals";
  TAySpec Fields;
  TSongSpec Song;
  Song.Name = "large";
  // The blocks load at 0x4000, 0x8000 and 0xC000; the last ends at 65,152, still inside the 64 KiB
  // address space. Each file thus carries 48,000 bytes of blocks.
  for (std::uint16_t Block = 0; Block < 3; ++Block)
    Song.Blocks.push_back({.Address = static_cast<std::uint16_t>(0x4000 * (Block + 1)),
                           .Bytes = Pattern(16000, Block)});
  Fields.Songs = {Song};
  const std::string Many = Text(BuildAy(Fields));
  // All inputs are called s.ay, so this one tree is what every finished directory must hold.
  const TTree One = KorvexInCopy("s.ay", Many);
  constexpr int Files = 400;
  // The last row starts the run as nohup would, with the hang-up signal ignored, and expects it to
  // finish.
  struct TRow {
    int Signal;
    bool Ignored;  // the run is started with it ignored, and it stays so
  } const Rows[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGHUP, true}};
  for (const auto& [Signal, Ignored] : Rows) {
    SCOPED_TRACE(std::string(strsignal(Signal)) + (Ignored ? ", ignored" : ""));
    TScratchDir Dir;
    // Folders of their own, so that every directory is the same.
    std::vector<std::string> Argv = {UnpackBinary(), "--json", "-j", "2", "-r", "-o", "out", "in"};
    MakeDir(Dir.Path, "in");
    for (int I = 0; I < Files; ++I) {
      std::string Folder = "in/";  // appended to: g++ 12 -O3 warns wrongly about "in/" + ...
      Folder += std::to_string(I);
      MakeDir(Dir.Path, Folder);
      WriteFile(Dir.Path, Folder + "/s.ay", Many);
    }
    int Out[2];
    ASSERT_EQ(pipe(Out), 0);
    // Forked by hand, because the test must act while the program is still running.
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      // The JSON lines go to the pipe, where the parent waits for the first one; standard error is
      // discarded.
      dup2(Out[1], 1);
      const int Null = open("/dev/null", O_WRONLY);
      dup2(Null, 2);
      close(Out[0]);
      // An ignored signal stays ignored across execv, whereas a handler would be reset to the
      // default.
      if (Ignored) signal(Signal, SIG_IGN);
      // _exit leaves without flushing the buffers or running the exit handlers that the child
      // copied from the test program.
      if (chdir(Dir.Path.c_str()) != 0) _exit(127);
      std::vector<char*> Pointers;
      for (std::string& Arg : Argv) Pointers.push_back(Arg.data());
      // execv needs a null pointer at the end. The pointers lead into Argv, which must stay
      // unchanged until the call.
      Pointers.push_back(nullptr);
      execv(Pointers[0], Pointers.data());
      _exit(127);
    }
    // While the parent held this end open, its reads would never see the end of the pipe, even
    // after the child had gone.
    close(Out[1]);
    char Byte = 0;
    // Waits for the first whole line, so at least one input has been reported. Should the child
    // end early, read returns 0 and the loop ends as well.
    while (read(Out[0], &Byte, 1) == 1 && Byte != '\n') {
    }
    // The child is not waited for until below, so its process number cannot have passed to another
    // process even if it has ended.
    kill(Child, Signal);
    // An ignored signal changes nothing: the run goes on to its end, its
    // standard output read to the end.
    while (Ignored && read(Out[0], &Byte, 1) == 1) {
    }
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    // Closed only after the child has ended, so that it is never stopped by a broken pipe in place
    // of the signal sent.
    close(Out[0]);
    if (Ignored) {
      EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
    } else {
      // The run must die of the signal itself, not exit with a code of its own, so that whoever
      // started it can see the cause. WTERMSIG has a meaning only then, hence the assertion.
      ASSERT_TRUE(WIFSIGNALED(Status)) << Status;
      EXPECT_EQ(WTERMSIG(Status), Signal);
    }
    int Whole = 0;
    // The levels are out, then the numbered folder, then s. A folder may be empty if the signal
    // came before its directory was in place.
    for (const fs::directory_entry& Folder : fs::directory_iterator(Dir.Path + "/out")) {
      for (const fs::directory_entry& Entry : fs::directory_iterator(Folder.path())) {
        const std::string Name = Entry.path().filename().string();
        // Any other name would be a working directory that was not cleared away.
        EXPECT_EQ(Name, "s") << Folder.path() << ": " << Name << " is left";
        EXPECT_EQ(ReadTree(Entry.path().string()), One) << Folder.path();
        ++Whole;
      }
    }
    // The line read before the signal reported a finished input, so its directory must be there.
    EXPECT_GE(Whole, 1);
    if (Ignored) {
      EXPECT_EQ(Whole, Files);
    }
  }
}

// The progress line on a terminal: forkpty gives the child one as its
// standard streams.
TEST(UnpackE2e, ProgressShowsOnATerminalOnly) {
  if (UnderWine()) GTEST_SKIP() << "no pseudo-terminal for a Windows console";
  const std::string Tune = Text(SharedBlockFile());
  // Quiet silences the summary as well as the progress line.
  struct TRow {
    const char* What;
    bool Terminal;
    bool Quiet;
  } const Rows[] = {
      {"a terminal: the line, rewritten in place, wiped before the summary", true, false},
      {"a terminal with -q: nothing", true, true},
      {"a pipe: the summary alone", false, false},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.What);
    TScratchDir Dir;
    std::vector<std::string> Argv = {UnpackBinary(), "-o", "out"};
    if (Row.Quiet) Argv.push_back("-q");
    for (int I = 0; I < 20; ++I) {
      std::string Name = "t";  // as Folder is, in the test of signals
      Name += std::to_string(I);
      Name += ".ay";
      WriteFile(Dir.Path, Name, Tune);
      Argv.push_back(Name);
    }
    std::string Seen;
    if (Row.Terminal) {
      int Master = -1;
      // The child's three standard streams all lead to the terminal, so Seen holds standard output
      // and standard error together; without --json the former is empty.
      const pid_t Child = forkpty(&Master, nullptr, nullptr, nullptr);
      ASSERT_GE(Child, 0);
      if (Child == 0) {
        if (chdir(Dir.Path.c_str()) != 0) _exit(127);
        std::vector<char*> Pointers;
        for (std::string& Arg : Argv) Pointers.push_back(Arg.data());
        Pointers.push_back(nullptr);
        execv(Pointers[0], Pointers.data());
        _exit(127);
      }
      char Chunk[4096];
      // Reads until the child has closed the terminal; Linux then reports an error instead of an
      // end of file, and the test for more than 0 covers both. Reading comes before waiting, or a
      // full terminal buffer could hold the child up.
      for (ssize_t Got; (Got = read(Master, Chunk, sizeof Chunk)) > 0;) Seen.append(Chunk, Got);
      int Status = 0;
      ASSERT_EQ(waitpid(Child, &Status, 0), Child);
      close(Master);
      EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Status;
    } else {
      // RunUnpack takes the arguments without the program's path, which is first in Argv.
      std::vector<std::string> Args(Argv.begin() + 1, Argv.end());
      Seen = RunUnpack(Dir.Path, Args).Err;
    }
    // The terminal turns each LF into CR LF.
    const std::string Summary = std::string("20 files: 20 taken apart into out/, 0 failed") +
                                (Row.Terminal ? "\r\n" : "\n");
    const std::string Line = "\rkorvex-unpack: ";
    if (Row.Quiet) {
      EXPECT_EQ(Seen, "");
    } else if (!Row.Terminal) {
      EXPECT_EQ(Seen, Summary);
    } else {
      // rfind with position 0 looks at the start alone, so this tests for a prefix.
      ASSERT_EQ(Seen.rfind(Line, 0), 0u) << Seen;
      EXPECT_NE(Seen.find(" of 20 files done, 0 failed, "), std::string::npos) << Seen;
      // The last line drawn is wiped with blanks, and the summary follows.
      ASSERT_GE(Seen.size(), Summary.size() + 1);
      // The text must end with a return to the line's start and then the summary.
      EXPECT_EQ(Seen.substr(Seen.size() - Summary.size() - 1), "\r" + Summary) << Seen;
      // The search starts just before that last return and so finds the one before it. If the last
      // is at 50 and the one before at 46, Blanks is the three characters from 47 to 49.
      const std::size_t Wiped = Seen.rfind('\r', Seen.size() - Summary.size() - 2);
      ASSERT_NE(Wiped, std::string::npos);
      const std::string Blanks = Seen.substr(Wiped + 1, Seen.size() - Summary.size() - 2 - Wiped);
      EXPECT_EQ(Blanks.find_first_not_of(' '), std::string::npos) << Seen;
    }
  }
}

}  // namespace

namespace {

TEST(UnpackE2e, ABadCommandLineIsStatusTwoAndWritesNothing) {
  // Compared byte for byte, line breaks and indentation included, so it has to change along with
  // the program's own text.
  const std::string Usage =
      "Usage: korvex-unpack [-o DIR|--output DIR] [-r|--recursive] [-f|--force]\n"
      "                     [-j N|--jobs N] [-q|--quiet] [--json] FILE|DIR...\n"
      "Try 'korvex-unpack --help' for more information.\n";
  // Each problem is the first line of the message. An option given in its long form is still named
  // by its short one where it has one: --jobs=x is reported as -j. The limits of the range are
  // tried from just outside, at 0 and 257.
  struct TRow {
    std::vector<std::string> Args;
    std::string Problem;
  } const Rows[] = {
      {{}, "a FILE or DIR is needed"},
      {{"-j", "0", "tune.ay"}, "option -j needs a number from 1 to 256, not 0"},
      {{"-j", "257", "tune.ay"}, "option -j needs a number from 1 to 256, not 257"},
      {{"--jobs=x", "tune.ay"}, "option -j needs a number from 1 to 256, not x"},
      {{"-o", "", "tune.ay"}, "option -o needs a directory, not an empty name"},
      {{"-x", "tune.ay"}, "unknown option -x"},
      {{"--json=1", "tune.ay"}, "option --json takes no value"},
      {{"", "tune.ay"}, "an operand is empty"},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Problem);
    TScratchDir Dir;
    // A good input is at hand, so a run that went on despite the bad option would leave a
    // directory behind and be noticed.
    WriteFile(Dir.Path, "tune.ay", Text(SharedBlockFile()));
    const TTree Before = ReadTree(Dir.Path);
    const TInfoRun Run = RunUnpack(Dir.Path, Row.Args);
    // Status 2 is kept for the command line; a run whose files fail ends with 1.
    EXPECT_EQ(Run.Status, 2);
    EXPECT_EQ(Run.Err, "korvex-unpack: " + Row.Problem + "\n" + Usage);
    EXPECT_EQ(Run.Out, "");
    EXPECT_EQ(ReadTree(Dir.Path), Before);
  }
  const TInfoRun Help = RunUnpack(".", {"--help"});
  EXPECT_EQ(Help.Status, 0);
  // The help opens with the same usage lines but not with the hint to try --help, so the expected
  // text is cut before that.
  EXPECT_EQ(Help.Out.rfind(Usage.substr(0, Usage.find("Try")), 0), 0u) << Help.Out;
  const TInfoRun Version = RunUnpack(".", {"-V"});
  EXPECT_EQ(Version.Status, 0);
  // Only the lead is checked, so the test holds for any version number.
  EXPECT_EQ(Version.Out.rfind("korvex-unpack ", 0), 0u) << Version.Out;
}

}  // namespace
