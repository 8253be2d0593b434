// Every checked operation of a run is made to fail in turn, through the fault
// seam of korvex_faulty (src/platform/fault_seam.h), and so is every allocation.
// Each failing run must end with the report and the code, and leave behind
// only a consistent part of what the clean run writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>
#include <sstream>

#include "ay_builder.h"
#include "e2e_harness.h"
#include "fault_cases.h"
#include "io/checked_file.h"

namespace {

struct TTracedOperation {
  char Kind;  // the letters of TOperation
  TLocation Where;
};

struct TCleanRun {
  std::string Stdout;
  TTree Tree;
  TFaultTrace Trace;
  std::vector<TTracedOperation> Operations;  // the trace's calls, their locations as such
  std::vector<std::string> BlockFiles;       // in the order the run creates them
};

// The block file names in the order of the descriptor lines that introduce them.
std::vector<std::string> BlockFilesInOrder(const std::string& Descriptor) {
  std::vector<std::string> Names;
  std::istringstream Lines(Descriptor);
  for (std::string Line; std::getline(Lines, Line);) {
    if (Line.rfind("CodeName=", 0) != 0) continue;
    std::string Name = Line.substr(9, Line.size() - 10);  // without CR
    if (std::find(Names.begin(), Names.end(), Name) == Names.end()) Names.push_back(Name);
  }
  return Names;
}

class FaultInjection : public ::testing::Test {
 protected:
  static constexpr const char* Input = "tune.ay";
  static constexpr const char* Descriptor = "tune.INI";

  TAyImage Image;

  TRunResult RunFaulty(const std::string& Dir, const std::string& Setting) {
    TRunOptions Options;
    Options.Environment = {"KORVEX_FAULT=" + Setting};
    return RunProgram(KORVEX_FAULTY_BINARY, Dir, {Input}, Options);
  }

  // The clean run of both builds: the seam must change nothing.
  TCleanRun CleanRun() {
    TCleanRun Clean;
    {
      TScratchDir Dir;
      WriteFile(Dir.Path, Input, Image.Bytes);
      const TRunResult Shipped = RunKorvex(Dir.Path, {Input});
      EXPECT_EQ(Shipped.ExitStatus, 0);
      Clean.Stdout = Shipped.Stdout;
      Clean.Tree = ReadTree(Dir.Path);
    }
    TScratchDir Dir;
    WriteFile(Dir.Path, Input, Image.Bytes);
    const TRunResult Faulty = RunTraced(KORVEX_FAULTY_BINARY, Dir.Path, {Input}, {}, Clean.Trace);
    EXPECT_EQ(Faulty.ExitStatus, 0);
    EXPECT_EQ(Faulty.Stdout, Clean.Stdout);
    EXPECT_EQ(ReadTree(Dir.Path), Clean.Tree);
    for (const TTracedCall& Call : Clean.Trace.Calls)
      Clean.Operations.push_back(
          {Call.Kind, static_cast<TLocation>(std::stoul(Call.Location, nullptr, 16))});
    Clean.BlockFiles = BlockFilesInOrder(Clean.Tree.at(Descriptor));
    return Clean;
  }

  // What any failed run may leave: the input as it was, a prefix of the
  // console and of the descriptor, and block files that are prefixes of
  // theirs, created in the clean run's order with none missing in between.
  // Returns how many block files exist.
  std::size_t CheckRemains(const TCleanRun& Clean, const TRunResult& Result, const TTree& Tree) {
    const std::string Report = LastLine(Result.Stdout);
    EXPECT_TRUE(
        IsPrefix(Result.Stdout.substr(0, Result.Stdout.size() - Report.size()), Clean.Stdout));
    EXPECT_EQ(Tree.at(Input), AsString(Image.Bytes));
    if (Tree.count(Descriptor) != 0) {
      EXPECT_TRUE(IsPrefix(Tree.at(Descriptor), Clean.Tree.at(Descriptor)));
    }
    std::size_t Present = 0;
    while (Present < Clean.BlockFiles.size() && Tree.count(Clean.BlockFiles[Present]) != 0)
      ++Present;
    for (std::size_t I = 0; I < Clean.BlockFiles.size(); ++I) {
      const std::string& Name = Clean.BlockFiles[I];
      if (I >= Present) {
        EXPECT_EQ(Tree.count(Name), 0u) << Name << " exists after a missing one";
      } else {
        EXPECT_TRUE(IsPrefix(Tree.at(Name), Clean.Tree.at(Name))) << Name;
      }
    }
    EXPECT_EQ(Tree.size(), 1 + Tree.count(Descriptor) + Present) << "unexpected files";
    return Present;
  }

  // Operation K (from 1) fails with Code; Setting is what KORVEX_FAULT says.
  void FailOperation(const TCleanRun& Clean, std::size_t K, const std::string& Setting, int Code) {
    const TTracedOperation& Failing = Clean.Operations[K - 1];
    SCOPED_TRACE("KORVEX_FAULT=" + Setting + " kind " + Failing.Kind);
    TScratchDir Dir;
    WriteFile(Dir.Path, Input, Image.Bytes);
    const TRunResult Result = RunFaulty(Dir.Path, Setting);
    ASSERT_EQ(Result.Signal, 0);
    EXPECT_EQ(Result.ExitStatus, Code);
    EXPECT_EQ(LastLine(Result.Stdout), FormatRunError(Code, Failing.Where) + "\r\n");
    const TTree Tree = ReadTree(Dir.Path);
    const std::size_t Present = CheckRemains(Clean, Result, Tree);

    // Which files the operations before K created, and which they completed.
    bool DescriptorCreated = false;
    std::size_t Created = 0;
    std::size_t Written = 0;
    for (std::size_t I = 0; I + 1 < K; ++I) {
      const TTracedOperation& Done = Clean.Operations[I];
      if (Done.Kind == 'C' && Done.Where == TLocation::CreateDescriptorFile)
        DescriptorCreated = true;
      if (Done.Kind == 'C' && Done.Where == TLocation::CreateBlockFile) ++Created;
      if (Done.Kind == 'W' && Done.Where == TLocation::WriteBlockFile) ++Written;
    }
    EXPECT_EQ(Tree.count(Descriptor) != 0, DescriptorCreated);
    EXPECT_EQ(Present, Created);
    for (std::size_t I = 0; I < std::min(Written, Present); ++I) {
      const std::string& Name = Clean.BlockFiles[I];
      EXPECT_EQ(Tree.at(Name), Clean.Tree.at(Name)) << Name << " was completed";
    }
  }

  // A read that brings fewer bytes than asked for is not the end of the
  // file, and a console write cut short is not a refusal: the next call
  // moves the rest, and the run is the clean one.
  void ShortTransferChangesNothing(const TCleanRun& Clean, std::size_t K) {
    SCOPED_TRACE("KORVEX_FAULT=op:" + std::to_string(K) + ":short");
    TScratchDir Dir;
    WriteFile(Dir.Path, Input, Image.Bytes);
    const TRunResult Result = RunFaulty(Dir.Path, "op:" + std::to_string(K) + ":short");
    ASSERT_EQ(Result.Signal, 0);
    EXPECT_EQ(Result.ExitStatus, 0);
    EXPECT_EQ(Result.Stdout, Clean.Stdout);
    EXPECT_EQ(ReadTree(Dir.Path), Clean.Tree);
  }

  void EveryOperationFails() {
    const TCleanRun Clean = CleanRun();
    ASSERT_FALSE(Clean.Operations.empty());
    // Every close reaches the system, the descriptor's own among them.
    const auto Closes = std::count_if(
        Clean.Operations.begin(), Clean.Operations.end(), [](const TTracedOperation& Done) {
          return Done.Kind == 'F' && Done.Where == TLocation::CloseDescriptorFile;
        });
    EXPECT_EQ(Closes, 1);
    // Error numbers of the kinds the system gives, one per run in turn.
    const int Errors[] = {EIO, EACCES, ENOSPC, EINVAL, ENOENT, EBADF, EPIPE};
    for (std::size_t K = 1; K <= Clean.Operations.size(); ++K) {
      const int Error = Errors[K % std::size(Errors)];
      FailOperation(Clean, K, "op:" + std::to_string(K) + ":" + std::to_string(Error), Error);
      const char Kind = Clean.Operations[K - 1].Kind;
      if (Kind == 'R' || Kind == 'T') ShortTransferChangesNothing(Clean, K);
      if (Kind == 'W')
        FailOperation(Clean, K, "op:" + std::to_string(K) + ":short", ShortWriteCode);
      if (HasFatalFailure()) return;
    }
  }

  // From allocation M on, memory runs out.
  void EveryAllocationFails() {
    const TCleanRun Clean = CleanRun();
    ASSERT_GT(Clean.Trace.Allocations, 0);
    const std::set<TLocation> MemorySites = {
        TLocation::RunMemory,       TLocation::TextMemory,          TLocation::SongListMemory,
        TLocation::BlockListMemory, TLocation::WrittenBlocksMemory, TLocation::DescriptorMemory};
    std::set<TLocation> Reached;
    for (const TFault& Fault : EachAllocationFailing(Clean.Trace)) {
      SCOPED_TRACE("KORVEX_FAULT=" + Fault.Setting);
      TScratchDir Dir;
      WriteFile(Dir.Path, Input, Image.Bytes);
      const TRunResult Result = RunFaulty(Dir.Path, Fault.Setting);
      ASSERT_EQ(Result.Signal, 0);
      EXPECT_EQ(Result.ExitStatus, OutOfMemoryCode);
      const std::string Report = LastLine(Result.Stdout);
      bool Known = false;
      for (TLocation Site : MemorySites) {
        if (Report == FormatRunError(OutOfMemoryCode, Site) + "\r\n") {
          Known = true;
          Reached.insert(Site);
        }
      }
      EXPECT_TRUE(Known) << Report;
      CheckRemains(Clean, Result, ReadTree(Dir.Path));
    }
    // Where texts and lists grow, the reader and the output report it
    // themselves; anything else reaches main's catch.
    for (TLocation Site :
         {TLocation::RunMemory, TLocation::TextMemory, TLocation::SongListMemory,
          TLocation::BlockListMemory, TLocation::WrittenBlocksMemory, TLocation::DescriptorMemory})
      EXPECT_EQ(Reached.count(Site), 1u) << FormatRunError(OutOfMemoryCode, Site);
  }
};

TEST_F(FaultInjection, EveryOperationOfASharedBlockRun) {
  Image = SharedBlockFile();
  EveryOperationFails();
}

TEST_F(FaultInjection, EveryOperationOfAManySongRun) {
  Image = ManySongsFile();
  EveryOperationFails();
}

TEST_F(FaultInjection, EveryOperationOfAZeroLengthBlockRun) {
  Image = ZeroLengthBlockFile();
  EveryOperationFails();
}

TEST_F(FaultInjection, MemoryRunningOutInASharedBlockRun) {
  Image = SharedBlockFile();
  EveryAllocationFails();
}

TEST_F(FaultInjection, MemoryRunningOutInAManySongRun) {
  Image = ManySongsFile();
  EveryAllocationFails();
}

}  // namespace
