/*
 * Turns a command line into one split and an exit status. Run filters the arguments, derives the
 * output names and passes both to SplitAyFile, whose outcome it maps to a status or a report.
 */
#include "app/run.h"

#include <new>

#include "app/split.h"
#include "format/descriptor_format.h"
#include "io/checked_file.h"

namespace {

int PrintUsage() {
  TConsole Console;
  WriteConsoleLine(Console, "    Usage:", TLocation::UsageLine1);
  WriteConsoleLine(Console, "  korvex [ayfilename]", TLocation::UsageLine2);
  return 0;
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

int Run(int ArgumentCount, const char* const* Arguments) {
  const std::vector<std::string_view> Files = FileArguments(ArgumentCount, Arguments);
  // Empty arguments are already gone, so "" and "a.ay" count as one file; none or two print the
  // usage and end with status 0.
  if (Files.size() != 1) return PrintUsage();
  std::optional<TRunNames> Names = DeriveNames(Files[0]);
  if (!Names) return PrintUsage();

  TSplitRequest Request;
  Request.Input = std::string(Files[0]);
  Request.Names = std::move(*Names);
  const TSplitResult Result = SplitAyFile(Request);
  if (Result.End == TSplitEnd::Failed) EndWithReport(Result.Code, Result.Where);
  // Rejected files (NotAy, OtherType) end with 0 like a finished split; only a clash gives 73
  // here.
  return Result.End == TSplitEnd::InputClash ? InputClashStatus : 0;
}
