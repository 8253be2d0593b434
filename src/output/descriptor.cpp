#include <charconv>
#include <new>

#include "output/output.h"

void WriteKeyLine(TOutput& Output, std::string_view Key, std::string_view Value) {
  try {
    WriteLine(Output.DescriptorFile, Key, Value, TLocation::WriteDescriptorLine);
  } catch (const std::bad_alloc&) {
    RunError(OutOfMemoryCode, TLocation::DescriptorMemory);
  }
}

void WriteNumberLine(TOutput& Output, std::string_view Key, unsigned Value) {
  char Digits[16];
  const auto Result = std::to_chars(Digits, Digits + sizeof Digits, Value);
  WriteKeyLine(Output, Key,
               std::string_view(Digits, static_cast<std::size_t>(Result.ptr - Digits)));
}

std::string DescriptorName(const std::string& BaseName) { return BaseName + ".INI"; }

void CreateDescriptor(TOutput& Output, const std::string& BaseName) {
  CreateOutput(Output.DescriptorFile, DescriptorName(BaseName), TLocation::CreateDescriptorFile);
  KeepLinesOnRunError(Output.DescriptorFile);
}

void WriteDescriptorLine(TOutput& Output, std::string_view Line) { WriteKeyLine(Output, Line, {}); }

void WriteDescriptorHeader(TOutput& Output, const TAyModel& Model) {
  WriteKeyLine(Output, "Author=", Model.AuthorText);
  WriteKeyLine(Output, "Misc=", Model.MiscText);
  WriteNumberLine(Output, "FirstSong=", Model.Header.FirstSong);
  WriteNumberLine(Output, "FileVersion=", Model.Header.FileVersion);
  WriteNumberLine(Output, "PlayerVersion=", Model.Header.PlayerVersion);
}
