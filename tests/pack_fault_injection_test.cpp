// Every system call of a korvex-pack run is made to fail in turn, through the
// fault seam of korvex-pack_faulty, and so is every allocation. Each run must
// either succeed with the right output, or fail with one message line, the
// old OUTPUT intact and no temporary file left.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "ay_builder.h"
#include "e2e_harness.h"

namespace {

const std::string OldOutput = "the old output";

struct TCleanRun {
  TTree Tree;  // after the run, OUTPUT included
  TFaultTrace Trace;
};

// The directory flush after the rename: the output is in place by then, so
// its failure is a warning.
const std::string SyncOutputDirectory = "00000414";
const std::string WriteOutput = "0000040A";

class PackFaultInjection : public ::testing::Test {
 protected:
  TScratchDir Source;

  void SetUp() override {
    // Two songs sharing a block, a zero-length block, a text over two lines,
    // a block in a subdirectory and one through a symbolic link (both looked
    // up to where they lead): every kind of read, and a write larger than one
    // call takes in the short-transfer runs.
    WriteFile(Source.Path, "t.INI",
              std::string("Author=a\r\nMisc=m\r\nNewSong\r\nName=one\r\nCodeName=b1.BIN\r\n"
                          "CodeAddress=32768\r\nCodeName=b2.BIN\r\nCodeAddress=40000\r\n"
                          "NewSong\r\nName=two\r\nCodeName=b1.BIN\r\nCodeAddress=16384\r\n"
                          "CodeName=b3.BIN\r\nCodeAddress=1\r\nCodeName=sub/b4.BIN\r\n"
                          "CodeAddress=50000\r\nCodeName=link.BIN\r\nCodeAddress=60000\r\n"));
    WriteFile(Source.Path, "b1.BIN", Pattern(3000, 1));
    WriteFile(Source.Path, "b2.BIN", std::string());
    WriteFile(Source.Path, "b3.BIN", Pattern(70, 9));
    MakeDir(Source.Path, "sub");
    WriteFile(Source.Path, "sub/b4.BIN", Pattern(20, 4));
    MakeSymlink(Source.Path, "link.BIN", "b3.BIN");
    WriteFile(Source.Path, "out.ay", OldOutput);
  }

  const std::vector<std::string> Args = {"-f", "t.INI", "out.ay"};

  static TRunOptions Options() {
    TRunOptions Options;
    Options.CaptureStderr = true;
    return Options;
  }

  TRunResult RunFaulty(const std::string& Dir, const std::string& Setting) {
    TRunOptions Faulty = Options();
    Faulty.Environment = {"KORVEX_FAULT=" + Setting};
    return RunProgram(KORVEX_PACK_FAULTY_BINARY, Dir, Args, Faulty);
  }

  // A copy of the source files in a fresh directory.
  void Prepare(const std::string& Dir) { WriteTree(Dir, ReadTree(Source.Path)); }

  TCleanRun CleanRun() {
    TCleanRun Clean;
    TScratchDir Dir;
    Prepare(Dir.Path);
    const TRunResult Run =
        RunTraced(KORVEX_PACK_FAULTY_BINARY, Dir.Path, Args, Options(), Clean.Trace);
    EXPECT_EQ(Run.ExitStatus, 0) << Run.Stderr;
    EXPECT_EQ(Run.Stderr, "");
    Clean.Tree = ReadTree(Dir.Path);
    // The shipped program writes the same file.
    TScratchDir Shipped;
    Prepare(Shipped.Path);
    EXPECT_EQ(RunPack(Shipped.Path, {"-f", "t.INI", "out.ay"}).ExitStatus, 0);
    EXPECT_TRUE(ReadTree(Shipped.Path) == Clean.Tree);
    return Clean;
  }

  // A failed run: one message line, which ends with What when given; the
  // files as they were before the run.
  void ExpectFailure(const TRunResult& Run, const std::string& Dir, const std::string& What,
                     const std::string& Label) {
    EXPECT_EQ(Run.ExitStatus, 1) << Label << ": " << Run.Stderr;
    EXPECT_EQ(Run.Stderr.rfind("korvex-pack: ", 0), 0u) << Label << ": " << Run.Stderr;
    EXPECT_EQ(Run.Stderr.find('\n'), Run.Stderr.size() - 1) << Label << ": " << Run.Stderr;
    if (!What.empty()) {
      const std::string End = ": " + What + "\n";
      EXPECT_TRUE(Run.Stderr.size() >= End.size() &&
                  Run.Stderr.compare(Run.Stderr.size() - End.size(), End.size(), End) == 0)
          << Label << ": " << Run.Stderr;
    }
    EXPECT_TRUE(ReadTree(Dir) == ReadTree(Source.Path)) << Label << ": files changed";
  }
};

TEST_F(PackFaultInjection, EveryCallFailsInTurn) {
  const TCleanRun Clean = CleanRun();
  // Open, size, read and close for the descriptor and the block files with
  // bytes, no read for the empty one, the look-ups of the directory and of
  // two block files, then the output's create, mode, write, flush, close,
  // rename and the directory's flush.
  ASSERT_GE(Clean.Trace.Calls.size(), 30u);
  for (const TFault& Fault : EachCallFailing(Clean.Trace, {"5", "28", "short"})) {
    const std::string& Label = Fault.Label;
    TScratchDir Dir;
    Prepare(Dir.Path);
    const TRunResult Run = RunFaulty(Dir.Path, Fault.Setting);
    if (Fault.Fault == "short") {
      // A short transfer is carried on from where it stopped.
      EXPECT_EQ(Run.ExitStatus, 0) << Label << ": " << Run.Stderr;
      EXPECT_TRUE(ReadTree(Dir.Path) == Clean.Tree) << Label;
      continue;
    }
    const std::string Error = std::strerror(std::stoi(Fault.Fault));
    if (Clean.Trace.Calls[Fault.Call - 1].Location == SyncOutputDirectory) {
      EXPECT_EQ(Run.ExitStatus, 0) << Label << ": " << Run.Stderr;
      EXPECT_EQ(Run.Stderr,
                "korvex-pack: out.ay: warning: written, but its directory cannot be flushed "
                "to disk: " +
                    Error + "\n")
          << Label;
      EXPECT_TRUE(ReadTree(Dir.Path) == Clean.Tree) << Label;
      continue;
    }
    ExpectFailure(Run, Dir.Path, Error, Label);
  }
}

// Writes of the output that take nothing, with one that takes some between
// them, are a slow device, not a full one: only two idle writes in a row
// mean that no room is left.
TEST_F(PackFaultInjection, IdleWritesApartAreNoFullDevice) {
  const TCleanRun Clean = CleanRun();
  const std::vector<TTracedCall>& Calls = Clean.Trace.Calls;
  std::size_t K = 0;
  while (K < Calls.size() && Calls[K].Location != WriteOutput) ++K;
  ASSERT_LT(K, Calls.size());
  const std::string First = std::to_string(K + 1);
  const struct {
    std::string Fault;
    bool Written;
  } Rows[] = {
      {"op:" + First + ":none,op:" + std::to_string(K + 2) + ":short,op:" + std::to_string(K + 3) +
           ":none",
       true},
      {"op:" + First + ":none,op:" + std::to_string(K + 2) + ":none", false},
  };
  for (const auto& Row : Rows) {
    SCOPED_TRACE(Row.Fault);
    TScratchDir Dir;
    Prepare(Dir.Path);
    const TRunResult Run = RunFaulty(Dir.Path, Row.Fault);
    if (Row.Written) {
      EXPECT_EQ(Run.ExitStatus, 0) << Run.Stderr;
      EXPECT_EQ(Run.Stderr, "");
      EXPECT_TRUE(ReadTree(Dir.Path) == Clean.Tree);
    } else {
      ExpectFailure(Run, Dir.Path, std::strerror(ENOSPC), Row.Fault);
    }
  }
}

TEST_F(PackFaultInjection, EveryAllocationFailsInTurn) {
  const TCleanRun Clean = CleanRun();
  ASSERT_GT(Clean.Trace.Allocations, 0);
  for (const TFault& Fault : EachAllocationFailing(Clean.Trace)) {
    TScratchDir Dir;
    Prepare(Dir.Path);
    const TRunResult Run = RunFaulty(Dir.Path, Fault.Setting);
    ExpectFailure(Run, Dir.Path, "", Fault.Label);
    EXPECT_EQ(Run.Stderr, "korvex-pack: out of memory\n") << Fault.Label;
  }
}

}  // namespace
