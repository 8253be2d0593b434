// The fuzz target of the packer's descriptor reader and layout. An input is
// descriptor text up to its first zero byte, then the bytes of the blocks
// in the order of their first CodeName line: each a 3-byte big-endian size
// (at most MaxFuzzBlock) and as many bytes, filled up with zeros where the
// input ends first. Blocks the input does not give are empty.
//
// An error must leave no output. An AY file that is laid out must be the
// same on a second layout, and korvex must take it apart into what the
// descriptor said: the same texts and numbers, and for every song its blocks
// with their bytes and addresses (a zero Init taking the first block's
// address, as it does in every AY file). Any difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "pack/pack.h"
#include "split_in_process.h"

namespace {

constexpr std::size_t MaxFuzzBlock = 70000;
constexpr const char* AyName = "fuzz.ay";
constexpr const char* DescriptorName = "fuzz.INI";

[[noreturn]] void Finding(const std::string& What) {
  std::fprintf(stderr, "pack: %s\n", What.c_str());
  std::abort();
}

std::vector<std::string> BlocksOf(std::string_view Rest) {
  std::vector<std::string> Blocks;
  while (Rest.size() >= 3) {
    std::size_t Size = 0;
    for (int I = 0; I < 3; ++I)
      Size = Size << 8 | static_cast<unsigned char>(Rest[static_cast<std::size_t>(I)]);
    Rest.remove_prefix(3);
    std::string Block(Rest.substr(0, std::min(Size, MaxFuzzBlock)));
    Rest.remove_prefix(Block.size());
    Block.resize(std::min(Size, MaxFuzzBlock), '\0');
    Blocks.push_back(std::move(Block));
  }
  return Blocks;
}

// The blocks, songs, texts and numbers of the split agree with Model.
void ExpectSplitAsDescribed(const TPackModel& Model, const std::vector<std::string>& Blocks,
                            const TSplit& Split) {
  if (!Split.Accepted)
    Finding("korvex does not take the layout apart, status " + std::to_string(Split.Status));
  TPackModel Again;
  std::vector<TPackMessage> Warnings;
  if (const auto Error =
          ReadDescriptorText(Split.Files.at(DescriptorName), DescriptorName, Again, Warnings))
    Finding("korvex's descriptor is refused: " + FormatPackMessage(*Error));
  if (Again.Author != Model.Author || Again.Misc != Model.Misc) Finding("a header text differs");
  if (Again.Header.FirstSong != Model.Header.FirstSong ||
      Again.Header.FileVersion != Model.Header.FileVersion ||
      Again.Header.PlayerVersion != Model.Header.PlayerVersion)
    Finding("a header number differs");
  if (Again.Songs.size() != Model.Songs.size()) Finding("the number of songs differs");
  for (std::size_t S = 0; S < Model.Songs.size(); ++S) {
    const TPackSong& Want = Model.Songs[S];
    const TPackSong& Got = Again.Songs[S];
    const std::string Where = "song " + std::to_string(S) + ": ";
    std::uint16_t Init = Want.Values.Init;
    if (Init == 0 && !Want.Blocks.empty()) Init = Want.Blocks[0].Address;
    if (Got.Name != Want.Name) Finding(Where + "the name differs");
    if (Got.Values.Stack != Want.Values.Stack || Got.Values.Init != Init ||
        Got.Values.Interrupt != Want.Values.Interrupt || Got.Values.HiReg != Want.Values.HiReg ||
        Got.Values.LoReg != Want.Values.LoReg || Got.Values.SongLength != Want.Values.SongLength ||
        Got.Values.FadeLength != Want.Values.FadeLength)
      Finding(Where + "a number differs");
    if (Got.Blocks.size() != Want.Blocks.size()) Finding(Where + "the number of blocks differs");
    for (std::size_t B = 0; B < Want.Blocks.size(); ++B) {
      if (Got.Blocks[B].Address != Want.Blocks[B].Address)
        Finding(Where + "a block address differs");
      const auto File = Split.Files.find(Again.BlockNames[Got.Blocks[B].Block]);
      if (File == Split.Files.end()) Finding(Where + "a block file is missing");
      if (File->second != Blocks[Want.Blocks[B].Block]) Finding(Where + "a block's bytes differ");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  static const std::string Dir = ScratchDirectory("pack");
  const std::string_view Input(reinterpret_cast<const char*>(Data), Size);
  const std::size_t Zero = Input.find('\0');
  const std::string_view Descriptor = Input.substr(0, Zero);
  std::vector<std::string> Given;
  if (Zero != std::string_view::npos) Given = BlocksOf(Input.substr(Zero + 1));

  TPackModel Model;
  std::vector<TPackMessage> Warnings;
  if (ReadDescriptorText(Descriptor, DescriptorName, Model, Warnings)) return 0;
  std::vector<std::string> Blocks(Model.BlockNames.size());
  for (std::size_t I = 0; I < Blocks.size() && I < Given.size(); ++I) Blocks[I] = Given[I];

  std::string Packed;
  if (LayOutAyFile(Model, Blocks, Packed)) {
    if (!Packed.empty()) Finding("a failed layout leaves bytes");
    return 0;
  }
  if (Packed.compare(0, 8, "ZXAYEMUL") != 0) Finding("no ZXAY EMUL header");
  std::string Again;
  if (LayOutAyFile(Model, Blocks, Again) || Again != Packed) Finding("a second layout differs");
  ExpectSplitAsDescribed(Model, Blocks, SplitInProcess(Dir, AyName, Packed));
  return 0;
}
