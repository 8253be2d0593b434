/*
 * Builds the descriptor's lines and buffers them in Output.DescriptorFile. CreateDescriptor must
 * run first, since it opens that file. Numbers are turned into digits and passed on as key lines;
 * key lines and plain lines alike go through WriteDescriptorParts, where running out of memory
 * becomes a run error.
 */
#include <charconv>
#include <new>

#include "output/output.h"

namespace {

void WriteDescriptorParts(TOutput& Output, std::string_view Head, std::string_view Tail) {
  try {
    WriteLine(Output.DescriptorFile, Head, Tail, TLocation::WriteDescriptorLine);
  } catch (const std::bad_alloc&) {
    RunError(OutOfMemoryCode, TLocation::DescriptorMemory);
  }
}

}  // namespace

void WriteKeyLine(TOutput& Output, TDescriptorKeyIndex Key, std::string_view Value) {
  // The key and its "=" as one piece, so that a line is still two parts.
  char Head[32];
  const std::string_view Spelling = DescriptorKeys[Key].Spelling;
  // Head holds a spelling of at most 31 characters plus the "="; copy does not check the array's
  // bound.
  Spelling.copy(Head, Spelling.size());
  Head[Spelling.size()] = '=';
  WriteDescriptorParts(Output, std::string_view(Head, Spelling.size() + 1), Value);
}

void WriteNumberLine(TOutput& Output, TDescriptorKeyIndex Key, unsigned Value) {
  char Digits[16];
  // A 32-bit value takes at most ten digits (4294967295), so the conversion cannot run out of
  // room.
  const auto Result = std::to_chars(Digits, Digits + sizeof Digits, Value);
  WriteKeyLine(Output, Key,
               std::string_view(Digits, static_cast<std::size_t>(Result.ptr - Digits)));
}

std::string DescriptorName(const std::string& BaseName) { return BaseName + ".INI"; }

// The result refers to Name or Scratch itself, so both must outlive its use; a temporary Name
// lasts only until the calling full expression ends.
const std::string& OutputPath(const TOutput& Output, const std::string& Name,
                              std::string& Scratch) {
  if (Output.Directory.empty()) return Name;
  Scratch.assign(Output.Directory).append(Name);
  return Scratch;
}

void CreateDescriptor(TOutput& Output, const std::string& BaseName) {
  std::string Scratch;
  CreateOutput(Output.DescriptorFile, OutputPath(Output, DescriptorName(BaseName), Scratch),
               Output.DescriptorMayWait, TLocation::CreateDescriptorFile);
  Output.DescriptorFile.KeepLinesOnFailure = true;
}

void WriteDescriptorLine(TOutput& Output, std::string_view Line) {
  WriteDescriptorParts(Output, Line, {});
}

void WriteDescriptorHeader(TOutput& Output, const TAyModel& Model) {
  WriteKeyLine(Output, AuthorKey, TextOf(Model, Model.AuthorText));
  WriteKeyLine(Output, MiscKey, TextOf(Model, Model.MiscText));
  for (const TDescriptorKey& Key : DescriptorKeys)
    if (Key.HeaderByte != nullptr)
      WriteNumberLine(Output, static_cast<TDescriptorKeyIndex>(IndexOfKey(Key)),
                      Model.Header.*Key.HeaderByte);
}
