#include <charconv>
#include <cstring>
#include <new>

#include "output/output.h"

void WriteKeyLine(TOutput& Output, std::string_view Key, std::string_view Value) {
  try {
    Output.Line.assign(Key);
    Output.Line += Value;
  } catch (const std::bad_alloc&) {
    RunError(OutOfMemoryCode, TLocation::DescriptorMemory);
  }
  WriteDescriptorLine(Output, Output.Line);
}

void WriteNumberLine(TOutput& Output, std::string_view Key, unsigned Value) {
  // Built on the stack: number lines are most of a descriptor.
  char Line[64];
  constexpr std::size_t MaxDigits = 10;
  if (Key.size() + MaxDigits > sizeof Line) {
    auto Result = std::to_chars(Line, Line + sizeof Line, Value);
    WriteKeyLine(Output, Key, std::string_view(Line, static_cast<std::size_t>(Result.ptr - Line)));
    return;
  }
  std::memcpy(Line, Key.data(), Key.size());
  auto Result = std::to_chars(Line + Key.size(), Line + sizeof Line, Value);
  WriteDescriptorLine(Output, std::string_view(Line, static_cast<std::size_t>(Result.ptr - Line)));
}

std::string DescriptorName(const std::string& BaseName) { return BaseName + ".INI"; }

void CreateDescriptor(TOutput& Output, const std::string& BaseName) {
  CreateForWriting(Output.DescriptorFile, DescriptorName(BaseName),
                   TLocation::CreateDescriptorFile);
}

void WriteDescriptorLine(TOutput& Output, std::string_view Line) {
  try {
    WriteLine(Output.DescriptorFile, Line, TLocation::WriteDescriptorLine);
  } catch (const std::bad_alloc&) {
    RunError(OutOfMemoryCode, TLocation::DescriptorMemory);
  }
}

void WriteDescriptorHeader(TOutput& Output, const TAyModel& Model) {
  WriteKeyLine(Output, "Author=", Model.AuthorText);
  WriteKeyLine(Output, "Misc=", Model.MiscText);
  WriteNumberLine(Output, "FirstSong=", Model.Header.FirstSong);
  WriteNumberLine(Output, "FileVersion=", Model.Header.FileVersion);
  WriteNumberLine(Output, "PlayerVersion=", Model.Header.PlayerVersion);
}
