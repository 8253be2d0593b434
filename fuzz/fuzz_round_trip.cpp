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
// together come near what the whole chain of pointers reaches, or when they
// overlapped in the input, which then holds fewer bytes than they do (each
// block file gets a place of its own); any other failure of the reader or
// the layout is a finding. A refusal that a bound proves (two blocks no
// pointer crosses, more bytes than fit before an offset) is a proof under the
// packer's rules, which give each block file bytes of its own: the input may
// have shared them between blocks and structures. A file whose block
// tables hold more entries or bytes than any packer could lay out is passed
// over before it is split: korvex would write a file for every entry.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "ay/ay_reader.h"
#include "format/descriptor_format.h"
#include "io/checked_file.h"
#include "pack/pack.h"
#include "split_in_process.h"
#include "text/bytes.h"

namespace {

constexpr const char* InputName = "tune.ay";
constexpr const char* DescriptorName = "tune.INI";
// Below this many bytes of distinct blocks the layout has found every
// arrangement of the files that exist.
constexpr std::size_t AlwaysReachable = 135000;
// Past these the split is not kept: the entries of the distinct tables all
// lie within the chain's reach of some 131,000 bytes, 6 bytes each, and the
// entries' bytes bound what korvex writes.
constexpr std::size_t MostEntries = 22000;
constexpr std::uint64_t MostEntryBytes = 32u << 20;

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
  bool Ambiguous = HoldsDescriptorLine(TextOf(Model, Model.AuthorText)) ||
                   HoldsDescriptorLine(TextOf(Model, Model.MiscText));
  for (const TText& Name : Model.SongNames)
    Ambiguous = Ambiguous || HoldsDescriptorLine(TextOf(Model, Name));
  std::remove(Path.c_str());
  return !Ambiguous;
}

// What korvex's reader finds in the file stays within MostEntries and
// MostEntryBytes; a file it rejects is split, and rejected, as any other.
bool SplitIsBounded(const std::string& Dir, std::string_view Bytes) {
  const std::string Path = Dir + "/" + InputName;
  SaveFile(Path, Bytes);
  TAyModel Model;
  bool Bounded = true;
  try {
    if (ReadAyFile(Model, Path)) {
      std::size_t Entries = 0;
      std::uint64_t EntryBytes = 0;
      for (const TBlockList& List : Model.BlockLists) {
        Entries += List.Lengths.size();
        for (std::uint16_t Length : List.Lengths) EntryBytes += Length;
      }
      Bounded = Entries <= MostEntries && EntryBytes <= MostEntryBytes;
      CloseInput(Model.AyFile, TLocation::CloseAyFile);
    }
  } catch (const TRunEnded&) {
    // A read that failed ended the run with the file still open.
    if (Model.AyFile.Fd >= 0) close(Model.AyFile.Fd);
  }
  std::remove(Path.c_str());
  return Bounded;
}

// The lowest descriptor number free, which an input that leaves one open
// raises: thousands of runs in one process would use up the limit.
int LowestFreeDescriptor() {
  const int Fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (Fd < 0) Finding("no descriptor is left");
  close(Fd);
  return Fd;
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

// The scratch directories, made once per process.
struct TDirectories {
  std::string First = ScratchDirectory("first");
  std::string Second = ScratchDirectory("second");
  std::string Text = ScratchDirectory("texts");
};

// One input split, packed and split again; a difference aborts.
void RoundTrip(const TDirectories& Dirs, std::string_view Input) {
  const std::string& FirstDir = Dirs.First;
  const std::string& SecondDir = Dirs.Second;
  const std::string& TextDir = Dirs.Text;
  if (!SplitIsBounded(TextDir, Input)) return;
  const TSplit First = SplitInProcess(FirstDir, InputName, Input);
  if (!First.Accepted || !TextsComeBack(TextDir, Input)) return;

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
    std::size_t Entries = 0;
    for (const TPackSong& Song : Model.Songs) Entries += Song.Blocks.size();
    const bool Proven = Error->Text.rfind(NoLayoutFound, 0) != 0;
    if (Proven || BlockBytes >= AlwaysReachable || BlockBytes + 6 * Entries > Input.size()) return;
    Finding("no layout for " + std::to_string(BlockBytes) +
            " bytes of blocks: " + FormatPackMessage(*Error));
  }
  ExpectSameSplit(First, SplitInProcess(SecondDir, InputName, Packed));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  static const TDirectories Dirs;
  // Between inputs the fuzzer itself may open descriptors of its own (a
  // symbolizer's pipes); during one, only the round trip does.
  const int FreeDescriptor = LowestFreeDescriptor();
  RoundTrip(Dirs, std::string_view(reinterpret_cast<const char*>(Data), Size));
  if (LowestFreeDescriptor() != FreeDescriptor) Finding("a descriptor is left open");
  return 0;
}
