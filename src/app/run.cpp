#include "app/run.h"

#include <new>

#include "ay/ay_reader.h"
#include "io/checked_file.h"
#include "output/output.h"

namespace {

int PrintUsage() {
  WriteConsoleLine("    Usage:", TLocation::UsageLine1);
  WriteConsoleLine("  korvex [ayfilename]", TLocation::UsageLine2);
  return 0;
}

// The first name the run would create that is the input file itself. On the
// way, each name's kind is noted: only one that is not a regular file needs
// its writes made to wait once it is open.
const std::string* FindInputClash(const TAyModel& Model, TOutput& Output,
                                  const std::string& Descriptor) {
  if (IsSameFile(Model.AyFile, Descriptor, Output.DescriptorMayWait)) return &Descriptor;
  for (TBlock& Block : Output.WrittenBlocks)
    if (IsSameFile(Model.AyFile, Block.Name, Block.MayWait)) return &Block.Name;
  return nullptr;
}

}  // namespace

std::vector<std::string_view> FileArguments(int ArgumentCount, const char* const* Arguments) {
  std::vector<std::string_view> Kept;
  for (int I = 1; I < ArgumentCount; ++I)
    if (Arguments[I][0] != '\0') Kept.emplace_back(Arguments[I]);
  return Kept;
}

std::optional<TRunNames> DeriveNames(std::string_view Argument) {
  const std::optional<std::string_view> BaseName = OutputBaseName(Argument);
  if (!BaseName) return std::nullopt;
  TRunNames Names;
  Names.BaseName = std::string(*BaseName);
  Names.NamePrefix = std::string(BlockNamePrefix(Names.BaseName));
  return Names;
}

namespace {

// Reading, writing and closing, with the model and the output owned by the
// caller: when memory runs out part-way, the report still finds the
// descriptor's buffered lines alive.
int TakeApart(TAyModel& Model, TOutput& Output, const std::string& FileName,
              const TRunNames& Names) {
  if (!ReadAyFile(Model, FileName)) return 0;

  Output.NamePrefix = Names.NamePrefix;
  PlanBlockFiles(Output, Model);
  const std::string Descriptor = DescriptorName(Names.BaseName);
  if (const std::string* Clash = FindInputClash(Model, Output, Descriptor)) {
    WriteConsoleLine("Error: Output file " + *Clash + " is the input file", TLocation::RefusalLine);
    return InputClashStatus;
  }

  CreateDescriptor(Output, Names.BaseName);
  WriteConsoleLine(std::string("Author: ").append(TextOf(Model, Model.AuthorText)),
                   TLocation::AuthorLine);
  WriteConsoleLine(std::string("Misc: ").append(TextOf(Model, Model.MiscText)),
                   TLocation::MiscLine);
  WriteDescriptorHeader(Output, Model);
  WriteSongs(Output, Model);
  FlushLines(Output.DescriptorFile, TLocation::WriteDescriptorLine);
  CloseOutput(Output.DescriptorFile, TLocation::CloseDescriptorFile);
  CloseInput(Model.AyFile, TLocation::CloseAyFile);
  return 0;
}

}  // namespace

int Run(int ArgumentCount, const char* const* Arguments) {
  const std::vector<std::string_view> Files = FileArguments(ArgumentCount, Arguments);
  if (Files.size() != 1) return PrintUsage();
  const std::optional<TRunNames> Names = DeriveNames(Files[0]);
  if (!Names) return PrintUsage();

  TAyModel Model;
  TOutput Output;
  try {
    return TakeApart(Model, Output, std::string(Files[0]), *Names);
  } catch (const std::bad_alloc&) {
    RunError(OutOfMemoryCode, TLocation::RunMemory);
  }
}
