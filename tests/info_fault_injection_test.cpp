// Every system call of a korvex-info run is made to fail in turn, through
// the fault seam of korvex-info_faulty, and so is every allocation. Each run
// must either give the clean run's output, or end with status 1 and one
// clear message naming the system's error; an old map is replaced whole or
// left as it was, and no temporary file stays.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "ay_builder.h"
#include "e2e_harness.h"

namespace {

const std::string OldMap = "the old map";

struct TCleanRun {
  TRunResult Run;
  TTree Tree;
  TFaultTrace Trace;
};

class InfoFaultInjection : public ::testing::Test {
 protected:
  TScratchDir Source;
  const std::vector<std::string> Args = {"-m", "maps", "a.ay", "b.ay"};

  void SetUp() override {
    TAySpec Fields;
    Fields.Songs = {TSongSpec{}};
    Fields.Songs[0].Blocks = {{0x8000, Pattern(3000)}};
    WriteFile(Source.Path, "a.ay", BuildAy(Fields).Bytes);
    Fields.Songs[0].Init = 0x9000;
    WriteFile(Source.Path, "b.ay", BuildAy(Fields).Bytes);
    MakeDir(Source.Path, "maps");
    WriteFile(Source.Path, "maps/b.svg", OldMap);
  }

  void Prepare(const std::string& Dir) { WriteTree(Dir, ReadTree(Source.Path)); }

  static TRunOptions Options() {
    TRunOptions Options;
    Options.CaptureStderr = true;
    return Options;
  }

  TRunResult RunFaulty(const std::string& Dir, const std::string& Setting) {
    TRunOptions Faulty = Options();
    Faulty.Environment = {"KORVEX_FAULT=" + Setting};
    return RunProgram(KORVEX_INFO_FAULTY_BINARY, Dir, Args, Faulty);
  }

  TCleanRun CleanRun() {
    TCleanRun Clean;
    TScratchDir Dir;
    Prepare(Dir.Path);
    Clean.Run = RunTraced(KORVEX_INFO_FAULTY_BINARY, Dir.Path, Args, Options(), Clean.Trace);
    EXPECT_EQ(Clean.Run.ExitStatus, 0) << Clean.Run.Stderr;
    EXPECT_EQ(Clean.Run.Stderr, "");
    Clean.Tree = ReadTree(Dir.Path);
    // The shipped program gives the same.
    TScratchDir Shipped;
    Prepare(Shipped.Path);
    const TRunResult Run = RunProgram(KORVEX_INFO_BINARY, Shipped.Path, Args, Options());
    EXPECT_EQ(Run.Stdout, Clean.Run.Stdout);
    EXPECT_TRUE(ReadTree(Shipped.Path) == Clean.Tree);
    return Clean;
  }

  // A failed run: status 1, one message line ending with What when given
  // (with Lines, that many or fewer), each map either the old or the new
  // one, no temporary file.
  void ExpectFailure(const TRunResult& Run, const std::string& Dir, const TCleanRun& Clean,
                     const std::string& What, const std::string& Label, std::size_t Lines = 1) {
    EXPECT_EQ(Run.ExitStatus, 1) << Label << ": " << Run.Stderr;
    std::istringstream Messages(Run.Stderr);
    std::size_t Count = 0;
    for (std::string Line; std::getline(Messages, Line); ++Count) {
      EXPECT_EQ(Line.rfind("korvex-info: ", 0), 0u) << Label << ": " << Run.Stderr;
      if (!What.empty()) {
        EXPECT_TRUE(Line.ends_with(": " + What)) << Label << ": " << Run.Stderr;
      }
    }
    EXPECT_GE(Count, 1u) << Label;
    EXPECT_LE(Count, Lines) << Label << ": " << Run.Stderr;
    EXPECT_TRUE(Run.Stderr.ends_with("\n")) << Label << ": " << Run.Stderr;
    const TTree Tree = ReadTree(Dir);
    for (const auto& [Name, Bytes] : Tree) {
      EXPECT_EQ(Name.find(".tmp"), std::string::npos) << Label << ": " << Name << " left";
      if (Name == "maps/index.html") {
        // The index of the run: the clean one, or one of a run that failed,
        // whole.
        EXPECT_TRUE(Bytes == Clean.Tree.at(Name) ||
                    (Bytes.starts_with("<!DOCTYPE html>\n") && Bytes.ends_with("</html>\n")))
            << Label;
      } else if (Name.starts_with("maps/") && Name != "maps/") {
        EXPECT_TRUE(Bytes == Clean.Tree.at(Name) || (Name == "maps/b.svg" && Bytes == OldMap))
            << Label << ": " << Name;
      }
    }
    EXPECT_EQ(Tree.at("a.ay"), Clean.Tree.at("a.ay")) << Label;
    EXPECT_EQ(Tree.at("b.ay"), Clean.Tree.at("b.ay")) << Label;
  }
};

TEST_F(InfoFaultInjection, EveryCallFailsInTurn) {
  const TCleanRun Clean = CleanRun();
  // Open, size, read and close of each file, a map's create, write, close
  // and rename, and standard output.
  ASSERT_GE(Clean.Trace.Calls.size(), 17u);
  for (const TFault& Fault : EachCallFailing(Clean.Trace, {"5", "28", "short"})) {
    TScratchDir Dir;
    Prepare(Dir.Path);
    const TRunResult Run = RunFaulty(Dir.Path, Fault.Setting);
    if (Fault.Fault == "short") {
      // A short transfer is carried on from where it stopped.
      EXPECT_EQ(Run.ExitStatus, 0) << Fault.Label << ": " << Run.Stderr;
      EXPECT_EQ(Run.Stdout, Clean.Run.Stdout) << Fault.Label;
      EXPECT_TRUE(ReadTree(Dir.Path) == Clean.Tree) << Fault.Label;
      continue;
    }
    ExpectFailure(Run, Dir.Path, Clean, std::strerror(std::stoi(Fault.Fault)), Fault.Label);
  }
}

// Memory that stays used up: each file from the first that fails is
// reported as out of memory, then the run, and what came out before stands.
TEST_F(InfoFaultInjection, EveryAllocationFailsInTurn) {
  const TCleanRun Clean = CleanRun();
  ASSERT_GT(Clean.Trace.Allocations, 0);
  for (const TFault& Fault : EachAllocationFailing(Clean.Trace)) {
    TScratchDir Dir;
    Prepare(Dir.Path);
    const TRunResult Run = RunFaulty(Dir.Path, Fault.Setting);
    const std::string& Label = Fault.Label;
    // a.ay or its map, b.ay or its map, the index, the run.
    ExpectFailure(Run, Dir.Path, Clean, "out of memory", Label, 4);
    EXPECT_TRUE(Run.Stderr.ends_with("korvex-info: out of memory\n")) << Label << Run.Stderr;
    EXPECT_TRUE(IsPrefix(Run.Stdout, Clean.Run.Stdout)) << Label;
    // a.ay described: its text is out, whatever fails after it.
    if (Run.Stderr.find("korvex-info: a.ay: ") == std::string::npos &&
        Run.Stderr.find("korvex-info: b.ay: ") != std::string::npos) {
      EXPECT_TRUE(
          IsPrefix(Clean.Run.Stdout.substr(0, Clean.Run.Stdout.find("\nb.ay: ") + 1), Run.Stdout))
          << Label;
    }
  }
}

// One request refused, as a file too large for the memory left is, and the
// later ones granted: the failure is that of one file or one map, and every
// other file is described, its map written, as in the clean run.
TEST_F(InfoFaultInjection, EachAllocationFailsAloneInTurn) {
  const TCleanRun Clean = CleanRun();
  const std::size_t BStart = Clean.Run.Stdout.find("\nb.ay: ") + 1;
  const std::size_t SummaryStart = Clean.Run.Stdout.find("\n2 files: ") + 1;
  ASSERT_GT(BStart, 0u);
  ASSERT_GT(SummaryStart, BStart);
  const std::string OutputA = Clean.Run.Stdout.substr(0, BStart);
  const std::string OutputB = Clean.Run.Stdout.substr(BStart, SummaryStart - BStart);
  const std::string Unreadable = "2 files: 0 clean, 1 with warnings, 0 damaged, 1 unreadable\n";
  ASSERT_GT(Clean.Trace.Allocations, 0);
  for (const TFault& Fault : EachAllocationFailing(Clean.Trace, true)) {
    TScratchDir Dir;
    Prepare(Dir.Path);
    const TRunResult Run = RunFaulty(Dir.Path, Fault.Setting);
    const std::string& Label = Fault.Label;
    if (Run.ExitStatus == 0) {  // an allocation whose failure is no failure
      EXPECT_EQ(Run.Stdout, Clean.Run.Stdout) << Label;
      EXPECT_EQ(Run.Stderr, "") << Label;
      continue;
    }
    ExpectFailure(Run, Dir.Path, Clean, "out of memory", Label);
    const TTree Tree = ReadTree(Dir.Path);
    const auto Written = [&](const std::string& Map) { return Tree.at(Map) == Clean.Tree.at(Map); };
    if (Run.Stderr == "korvex-info: a.ay: out of memory\n") {
      EXPECT_EQ(Run.Stdout, OutputB + Unreadable) << Label;
      EXPECT_FALSE(Tree.contains("maps/a.svg")) << Label;
      EXPECT_TRUE(Written("maps/b.svg")) << Label;
    } else if (Run.Stderr == "korvex-info: b.ay: out of memory\n") {
      EXPECT_EQ(Run.Stdout, OutputA + Unreadable) << Label;
      EXPECT_TRUE(Written("maps/a.svg")) << Label;
      EXPECT_EQ(Tree.at("maps/b.svg"), OldMap) << Label;
    } else if (Run.Stderr == "korvex-info: maps/a.svg: out of memory\n") {
      EXPECT_EQ(Run.Stdout, Clean.Run.Stdout) << Label;
      EXPECT_TRUE(Written("maps/b.svg")) << Label;
    } else if (Run.Stderr == "korvex-info: maps/b.svg: out of memory\n") {
      EXPECT_EQ(Run.Stdout, Clean.Run.Stdout) << Label;
      EXPECT_TRUE(Written("maps/a.svg")) << Label;
    } else if (Run.Stderr == "korvex-info: maps/index.html: out of memory\n") {
      // Both maps out, and the whole index or none, never one that leaves
      // a file out.
      EXPECT_EQ(Run.Stdout, Clean.Run.Stdout) << Label;
      EXPECT_TRUE(Written("maps/a.svg")) << Label;
      EXPECT_TRUE(Written("maps/b.svg")) << Label;
      EXPECT_TRUE(!Tree.contains("maps/index.html") || Written("maps/index.html")) << Label;
    } else {
      // The run's own needs, before the first file or for the summary.
      EXPECT_EQ(Run.Stderr, "korvex-info: out of memory\n") << Label;
      EXPECT_TRUE(Run.Stdout.empty() || Run.Stdout == OutputA + OutputB) << Label;
    }
  }
}

}  // namespace
