// The round-trip fuzz target: an AY file that korvex takes apart without a
// rejection or an error is packed again from its descriptor and block files,
// and the result, split under the same name in another directory, must give
// the same console lines, status, descriptor and block files. Any difference
// aborts, which the fuzzer reports with the input.
//
// One kind of file cannot come back, and is passed over: one whose texts
// hold a line end (CR LF, LF or CR) followed by what reads as a descriptor
// line (NewSong, or a word of letters and digits, blanks around it, and
// "="). The descriptor writes texts unescaped, so its reader takes such a
// line for the descriptor's own.
//
// The layout may also fail for want of reach when the distinct blocks
// together are larger than a signed 16-bit pointer spans; any other failure
// of the reader or the layout is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ay/ay_reader.h"
#include "format/bytes.h"
#include "format/descriptor_format.h"
#include "io/checked_file.h"
#include "pack/pack.h"
#include "split_in_process.h"

namespace {

constexpr const char* InputName = "tune.ay";
constexpr const char* DescriptorName = "tune.INI";
// Below this many bytes of distinct blocks every arrangement reaches.
constexpr std::size_t AlwaysReachable = 30000;

[[noreturn]] void Finding(const std::string& What) {
  std::fprintf(stderr, "round trip: %s\n", What.c_str());
  std::abort();
}

bool IsBlank(char C) { return C == ' ' || C == '\t'; }

bool IsWordByte(char C) {
  return (C >= '0' && C <= '9') || (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
}

// NewSong, or a word of letters and digits and "=", blanks around the word
// allowed: what the descriptor reader takes for a line of its own rather
// than a text's continuation.
bool ReadsAsDescriptorLine(std::string_view Line) {
  if (EqualIgnoringAsciiCase(Line, NewSongLine)) return true;
  std::size_t I = 0;
  while (I < Line.size() && IsBlank(Line[I])) ++I;
  const std::size_t Word = I;
  while (I < Line.size() && IsWordByte(Line[I])) ++I;
  if (I == Word) return false;
  while (I < Line.size() && IsBlank(Line[I])) ++I;
  return I < Line.size() && Line[I] == '=';
}

// True when a line inside Text, after one of its own line ends, would be
// read as a descriptor line.
bool HoldsDescriptorLine(std::string_view Text) {
  for (std::size_t Stop = Text.find_first_of("\r\n"); Stop != std::string_view::npos;) {
    std::size_t Start = Stop + 1;
    if (Text[Stop] == '\r' && Start < Text.size() && Text[Start] == '\n') ++Start;
    Stop = Text.find_first_of("\r\n", Start);
    const std::string_view Line =
        Text.substr(Start, Stop == std::string_view::npos ? Stop : Stop - Start);
    if (ReadsAsDescriptorLine(Line)) return true;
  }
  return false;
}

bool TextsComeBack(const std::string& Dir, std::string_view Bytes) {
  const std::string Path = Dir + "/" + InputName;
  SaveFile(Path, Bytes);
  TAyModel Model;
  try {
    if (!ReadAyFile(Model, Path)) Finding("the reader rejects what the run accepted");
    CloseInput(Model.AyFile, TLocation::CloseAyFile);
  } catch (const TRunEnded&) {
    Finding("the reader fails where the run did not");
  }
  bool Ambiguous = HoldsDescriptorLine(Model.AuthorText) || HoldsDescriptorLine(Model.MiscText);
  for (const std::string& Name : Model.SongNames)
    Ambiguous = Ambiguous || HoldsDescriptorLine(Name);
  std::remove(Path.c_str());
  return !Ambiguous;
}

void ExpectSameSplit(const TSplit& First, const TSplit& Second) {
  if (Second.Status != First.Status) Finding("the status differs");
  if (Second.Console != First.Console) Finding("the console lines differ");
  for (const auto& [Name, Bytes] : First.Files) {
    const auto Found = Second.Files.find(Name);
    if (Found == Second.Files.end()) Finding(Name + " is not written again");
    if (Found->second != Bytes) Finding(Name + " differs");
  }
  if (Second.Files.size() != First.Files.size()) Finding("other files are written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  static const std::string FirstDir = ScratchDirectory("first");
  static const std::string SecondDir = ScratchDirectory("second");
  static const std::string TextDir = ScratchDirectory("texts");
  const std::string_view Input(reinterpret_cast<const char*>(Data), Size);

  const TSplit First = SplitInProcess(FirstDir, InputName, Input);
  if (!First.Accepted || !TextsComeBack(TextDir, Input)) return 0;

  TPackModel Model;
  std::vector<TPackMessage> Warnings;
  if (const auto Error =
          ReadDescriptorText(First.Files.at(DescriptorName), DescriptorName, Model, Warnings))
    Finding("the descriptor is refused: " + FormatPackMessage(*Error));
  std::vector<std::string> Blocks;
  std::size_t BlockBytes = 0;
  for (const std::string& Name : Model.BlockNames) {
    const auto Found = First.Files.find(Name);
    if (Found == First.Files.end()) Finding("no block file " + Name);
    Blocks.push_back(Found->second);
    BlockBytes += Found->second.size();
  }
  std::string Packed;
  if (const auto Error = LayOutAyFile(Model, Blocks, Packed)) {
    if (BlockBytes >= AlwaysReachable) return 0;
    Finding("no layout for " + std::to_string(BlockBytes) +
            " bytes of blocks: " + FormatPackMessage(*Error));
  }
  ExpectSameSplit(First, SplitInProcess(SecondDir, InputName, Packed));
  return 0;
}
