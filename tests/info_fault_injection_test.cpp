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
  std::vector<char> Kinds;
  long Allocations = 0;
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

  void Prepare(const std::string& Dir) {
    for (const auto& [Name, Bytes] : ReadTree(Source.Path)) {
      if (Name.back() == '/') {
        MakeDir(Dir, Name.substr(0, Name.size() - 1));
      } else {
        WriteFile(Dir, Name, Bytes);
      }
    }
  }

  TRunResult RunFaulty(const std::string& Dir, std::vector<std::string> Environment) {
    TRunOptions Options;
    Options.Environment = std::move(Environment);
    Options.CaptureStderr = true;
    return RunProgram(KORVEX_INFO_FAULTY_BINARY, Dir, Args, Options);
  }

  TCleanRun CleanRun() {
    TCleanRun Clean;
    TScratchDir Dir;
    Prepare(Dir.Path);
    TScratchDir TraceDir;
    Clean.Run = RunFaulty(Dir.Path, {"KORVEX_FAULT_TRACE=" + TraceDir.Path + "/trace"});
    EXPECT_EQ(Clean.Run.ExitStatus, 0) << Clean.Run.Stderr;
    EXPECT_EQ(Clean.Run.Stderr, "");
    Clean.Tree = ReadTree(Dir.Path);
    std::istringstream Lines(ReadFile(TraceDir.Path, "trace"));
    for (std::string Line; std::getline(Lines, Line);) {
      if (Line.rfind("alloc ", 0) == 0) {
        Clean.Allocations = std::stol(Line.substr(6));
      } else if (!Line.empty()) {
        Clean.Kinds.push_back(Line[0]);
      }
    }
    // The shipped program gives the same.
    TScratchDir Shipped;
    Prepare(Shipped.Path);
    TRunOptions Options;
    Options.CaptureStderr = true;
    const TRunResult Run = RunProgram(KORVEX_INFO_BINARY, Shipped.Path, Args, Options);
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
      if (Name.starts_with("maps/") && Name != "maps/") {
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
  ASSERT_GE(Clean.Kinds.size(), 17u);
  for (std::size_t K = 1; K <= Clean.Kinds.size(); ++K) {
    for (const char* Fault : {"5", "28", "short"}) {
      const std::string Label =
          "call " + std::to_string(K) + " (" + Clean.Kinds[K - 1] + ") fails with " + Fault;
      TScratchDir Dir;
      Prepare(Dir.Path);
      const TRunResult Run =
          RunFaulty(Dir.Path, {"KORVEX_FAULT=op:" + std::to_string(K) + ":" + Fault});
      if (std::strcmp(Fault, "short") == 0) {
        // A short transfer is carried on from where it stopped.
        EXPECT_EQ(Run.ExitStatus, 0) << Label << ": " << Run.Stderr;
        EXPECT_EQ(Run.Stdout, Clean.Run.Stdout) << Label;
        EXPECT_TRUE(ReadTree(Dir.Path) == Clean.Tree) << Label;
        continue;
      }
      ExpectFailure(Run, Dir.Path, Clean, std::strerror(std::atoi(Fault)), Label);
    }
  }
}

// Memory that stays used up: each file from the first that fails is
// reported as out of memory, then the run, and what came out before stands.
TEST_F(InfoFaultInjection, EveryAllocationFailsInTurn) {
  const TCleanRun Clean = CleanRun();
  ASSERT_GT(Clean.Allocations, 0);
  for (long K = 1; K <= Clean.Allocations; ++K) {
    TScratchDir Dir;
    Prepare(Dir.Path);
    const TRunResult Run = RunFaulty(Dir.Path, {"KORVEX_FAULT=alloc:" + std::to_string(K)});
    const std::string Label = "allocation " + std::to_string(K);
    // a.ay or its map, b.ay or its map, the run.
    ExpectFailure(Run, Dir.Path, Clean, "out of memory", Label, 3);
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
  for (long K = 1; K <= Clean.Allocations; ++K) {
    TScratchDir Dir;
    Prepare(Dir.Path);
    const TRunResult Run =
        RunFaulty(Dir.Path, {"KORVEX_FAULT=alloc:" + std::to_string(K) + ":once"});
    const std::string Label = "allocation " + std::to_string(K) + " alone";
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
    } else {
      // The run's own needs, before the first file or for the summary.
      EXPECT_EQ(Run.Stderr, "korvex-info: out of memory\n") << Label;
      EXPECT_TRUE(Run.Stdout.empty() || Run.Stdout == OutputA + OutputB) << Label;
    }
  }
}

}  // namespace
