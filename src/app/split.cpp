#include "app/split.h"

#include <cstring>
#include <new>

#include "ay/ay_reader.h"
#include "io/checked_file.h"
#include "output/output.h"
#include "text/bytes.h"

namespace {

// The name whose file would be the input's. korvex asks the file system
// about each name, and on the way notes its kind: only one that is not a
// regular file needs its writes made to wait once it is open. In a
// directory of its own the split compares names, as the file system would
// were the input a copy beside them.
bool IsInputName(const TSplitRequest& Request, const TAyModel& Model, const std::string& Name,
                 bool& MayWait) {
  if (Request.Directory.empty()) return IsSameFile(Model.AyFile, Name, MayWait);
  return EqualIgnoringAsciiCase(LastPartOf(Request.Input), Name);
}

const std::string* FindInputClash(const TSplitRequest& Request, const TAyModel& Model,
                                  TOutput& Output, const std::string& Descriptor) {
  if (IsInputName(Request, Model, Descriptor, Output.DescriptorMayWait)) return &Descriptor;
  for (TBlock& Block : Output.WrittenBlocks)
    if (IsInputName(Request, Model, Block.Name, Block.MayWait)) return &Block.Name;
  return nullptr;
}

// Reading, writing and closing, with the model and the output owned by the
// caller: when the run fails part-way, the caller still finds the
// descriptor's buffered lines and the files left open.
void TakeApart(const TSplitRequest& Request, TAyModel& Model, TOutput& Output,
               TSplitResult& Result) {
  if (!ReadAyFile(Model, Request.Input)) {
    const bool Ay = std::memcmp(Model.Header.FileId.data(), AyFileId.data(), AyFileId.size()) == 0;
    Result.End = Ay ? TSplitEnd::OtherType : TSplitEnd::NotAy;
    return;
  }

  Output.NamePrefix = Request.Names.NamePrefix;
  Output.Directory = Request.Directory;
  PlanBlockFiles(Output, Model);
  const std::string Descriptor = DescriptorName(Request.Names.BaseName);
  if (const std::string* Clash = FindInputClash(Request, Model, Output, Descriptor)) {
    WriteConsoleLine(Model.Console, "Error: Output file " + *Clash + " is the input file",
                     TLocation::RefusalLine);
    Result.End = TSplitEnd::InputClash;
    Result.Clash = *Clash;
    // Refused before anything was written: korvex's run ends here, its
    // input left to the end of the process, and no check of the close can
    // change its outcome.
    ReleaseAfterFailure(Model.AyFile);
    return;
  }

  CreateDescriptor(Output, Request.Names.BaseName);
  WriteConsoleLine(Model.Console, std::string("Author: ").append(TextOf(Model, Model.AuthorText)),
                   TLocation::AuthorLine);
  WriteConsoleLine(Model.Console, std::string("Misc: ").append(TextOf(Model, Model.MiscText)),
                   TLocation::MiscLine);
  WriteDescriptorHeader(Output, Model);
  WriteSongs(Output, Model);
  FlushLines(Output.DescriptorFile, TLocation::WriteDescriptorLine);
  CloseOutput(Output.DescriptorFile, TLocation::CloseDescriptorFile);
  CloseInput(Model.AyFile, TLocation::CloseAyFile);
  Result.Songs = static_cast<std::uint32_t>(Model.Songs.size());
  Result.BlockFiles = Output.FilesCreated;
  Result.Bytes = Output.DescriptorFile.BytesWritten + Output.BlockBytes;
}

}  // namespace

TSplitResult SplitAyFile(const TSplitRequest& Request) {
  TSplitResult Result;
  TAyModel Model;
  Model.Console.Shown = Request.Console;
  Model.OpenWithoutWaiting = Request.OpenWithoutWaiting;
  TOutput Output;
  try {
    TakeApart(Request, Model, Output, Result);
    return Result;
  } catch (const TRunEnded& Ended) {
    Result.Code = Ended.Code;
    Result.Where = Ended.Where;
  } catch (const std::bad_alloc&) {
    Result.Code = OutOfMemoryCode;
    Result.Where = TLocation::RunMemory;
  }
  Result.End = TSplitEnd::Failed;
  SaveAfterFailure(Output.DescriptorFile);
  SaveAfterFailure(Output.BlockFile);
  ReleaseAfterFailure(Model.AyFile);
  return Result;
}
