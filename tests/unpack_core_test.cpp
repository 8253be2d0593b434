// korvex's splitter in process, as korvex-unpack runs it (tests/split_driver.cpp
// with the fault seam), against korvex's own process: every operation of
// korvex's run that is not a console line fails in turn in both, and both
// must end with the same code at the same location and leave the same files.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "fault_cases.h"
#include "io/checked_file.h"

namespace {

constexpr const char* Input = "tune.ay";

// How a run ended: its code (0 for a clean one), the location its failure
// names, and the files it wrote.
struct TEnding {
  int Code = 0;
  std::string Where;
  TTree Files;
};

bool operator==(const TEnding& A, const TEnding& B) {
  return A.Code == B.Code && A.Where == B.Where && A.Files == B.Files;
}

std::ostream& operator<<(std::ostream& Out, const TEnding& Ending) {
  Out << "code " << Ending.Code << " at " << Ending.Where << ", files:";
  for (const auto& [Name, Bytes] : Ending.Files) Out << " " << Name << " (" << Bytes.size() << ")";
  return Out;
}

// korvex in a directory of its own, KORVEX_FAULT set to Setting.
TEnding KorvexEnding(const TAyImage& Image, const std::string& Setting, TFaultTrace* Trace) {
  TScratchDir Dir;
  WriteFile(Dir.Path, Input, Image.Bytes);
  TRunOptions Options;
  if (!Setting.empty()) Options.Environment = {"KORVEX_FAULT=" + Setting};
  // Only a run that ends normally leaves a trace.
  const TRunResult Run = Trace ? RunTraced(KORVEX_FAULTY_BINARY, Dir.Path, {Input}, Options, *Trace)
                               : RunProgram(KORVEX_FAULTY_BINARY, Dir.Path, {Input}, Options);
  TEnding Ending;
  Ending.Code = Run.ExitStatus;
  if (Ending.Code != 0) {
    const std::string Report = LastLine(Run.Stdout);
    EXPECT_EQ(Report.size(), 31u) << Report;  // "Runtime error" ... eight digits, CR LF
    if (Report.size() >= 10) Ending.Where = Report.substr(Report.size() - 10, 8);
  }
  Ending.Files = ReadTree(Dir.Path);
  Ending.Files.erase(Input);
  return Ending;
}

// The splitter in process: the input in one directory, the output in another.
TEnding SplitterEnding(const TAyImage& Image, const std::string& Setting, TFaultTrace* Trace) {
  TScratchDir In;
  TScratchDir Out;
  WriteFile(In.Path, Input, Image.Bytes);
  TRunOptions Options;
  if (!Setting.empty()) Options.Environment = {"KORVEX_FAULT=" + Setting};
  const std::vector<std::string> Args = {In.Path + "/" + Input, Out.Path};
  const TRunResult Run =
      Trace ? RunTraced(KORVEX_SPLIT_FAULTY_BINARY, Out.Path, Args, Options, *Trace)
            : RunProgram(KORVEX_SPLIT_FAULTY_BINARY, Out.Path, Args, Options);
  EXPECT_EQ(Run.ExitStatus, 0);
  if (Run.Stdout == "driver\n") return {-1, "driver", {}};
  std::istringstream Line(Run.Stdout);
  unsigned End = 0;
  TEnding Ending;
  Line >> End >> Ending.Code >> Ending.Where;
  if (Ending.Code == 0) Ending.Where.clear();
  EXPECT_EQ(End, Ending.Code == 0 ? 0u : 4u) << Run.Stdout;  // TSplitEnd::Split or Failed
  Ending.Files = ReadTree(Out.Path);
  return Ending;
}

void SameEveryWay(const TAyImage& Image) {
  TFaultTrace KorvexTrace;
  TFaultTrace SplitterTrace;
  const TEnding Clean = KorvexEnding(Image, "", &KorvexTrace);
  ASSERT_EQ(Clean.Code, 0);
  EXPECT_EQ(SplitterEnding(Image, "", &SplitterTrace), Clean);

  // The splitter makes korvex's calls, in korvex's order, but for the
  // console lines; K-th of korvex's is Kth of the splitter's.
  std::vector<std::size_t> Kth(KorvexTrace.Calls.size() + 1, 0);
  std::size_t Made = 0;
  for (std::size_t K = 1; K <= KorvexTrace.Calls.size(); ++K) {
    const TTracedCall& Call = KorvexTrace.Calls[K - 1];
    if (Call.Kind == 'T') continue;
    ASSERT_LT(Made, SplitterTrace.Calls.size());
    EXPECT_EQ(SplitterTrace.Calls[Made].Kind, Call.Kind) << "call " << K;
    EXPECT_EQ(SplitterTrace.Calls[Made].Location, Call.Location) << "call " << K;
    Kth[K] = ++Made;
  }
  ASSERT_EQ(Made, SplitterTrace.Calls.size());

  const int Errors[] = {EIO, EACCES, ENOSPC, EINVAL, ENOENT, EBADF, EPIPE};
  for (std::size_t K = 1; K <= KorvexTrace.Calls.size(); ++K) {
    const char Kind = KorvexTrace.Calls[K - 1].Kind;
    if (Kind == 'T') continue;
    std::vector<std::string> Faults = {std::to_string(Errors[K % std::size(Errors)])};
    if (Kind == 'R' || Kind == 'W') Faults.push_back("short");
    if (Kind == 'W') Faults.push_back("none");
    for (const std::string& Fault : Faults) {
      const std::string Korvex = "op:" + std::to_string(K) + ":" + Fault;
      const std::string Splitter = "op:" + std::to_string(Kth[K]) + ":" + Fault;
      SCOPED_TRACE(Korvex + " (" + Kind + " " + KorvexTrace.Calls[K - 1].Location +
                   "), in process " + Splitter);
      const TEnding Expected = KorvexEnding(Image, Korvex, nullptr);
      EXPECT_EQ(SplitterEnding(Image, Splitter, nullptr), Expected);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

  // Memory running out: the splitter's allocations are its own, so each is
  // refused alone and checked against the places where korvex reports it.
  const std::set<std::string> MemorySites = {"00000108", "0000021B", "0000021C",
                                             "0000021D", "00000309", "0000030A"};
  for (const TFault& Fault : EachAllocationFailing(SplitterTrace, true)) {
    SCOPED_TRACE(Fault.Label);
    const TEnding Ending = SplitterEnding(Image, Fault.Setting, nullptr);
    if (Ending.Where == "driver") continue;
    EXPECT_EQ(Ending.Code, OutOfMemoryCode);
    EXPECT_EQ(MemorySites.count(Ending.Where), 1u) << Ending.Where;
    for (const auto& [Name, Bytes] : Ending.Files) {
      ASSERT_EQ(Clean.Files.count(Name), 1u) << Name;
      EXPECT_TRUE(IsPrefix(Bytes, Clean.Files.at(Name))) << Name;
    }
  }
}

TEST(UnpackCore, FailsAsKorvexDoesInASharedBlockRun) { SameEveryWay(SharedBlockFile()); }
TEST(UnpackCore, FailsAsKorvexDoesInAManySongRun) { SameEveryWay(ManySongsFile()); }
TEST(UnpackCore, FailsAsKorvexDoesInAZeroLengthBlockRun) { SameEveryWay(ZeroLengthBlockFile()); }

}  // namespace
