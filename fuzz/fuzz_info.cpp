// The fuzz target of korvex-info's core: any bytes are described without a
// crash, a hang or a sanitizer report, and every rendering holds: the JSON
// is one valid object with "songs" and "findings", the text shows no raw
// control byte, every finding's text is plain printable ASCII (written
// without an escape), and every readable block lies within the address
// space and the file after its cuts. Any difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "info/info.h"
#include "info_json.h"

namespace {

constexpr std::size_t MaxRenderedBlocks = 100000;

[[noreturn]] void Finding(const std::string& What) {
  std::fprintf(stderr, "info: %s\n", What.c_str());
  std::abort();
}

void CheckBlocks(const TAyInfo& Info) {
  for (const TInfoSong& Song : Info.Songs)
    for (const TInfoBlock& Block : Song.Blocks) {
      if (!Block.Readable) {
        if (Block.Length != 0) Finding("an unreadable block has a length");
        continue;
      }
      if (Block.Address + std::int64_t{Block.Length} > 65536) Finding("a block past 64 KiB");
      if (Block.Offset < 0 || Block.Offset + Block.Length > Info.FileSize)
        Finding("a block outside the file");
    }
}

// The renderings write a finding's text as it is.
void CheckFindings(const TAyInfo& Info) {
  for (const TFinding& Each : Info.Findings)
    for (const char C : Each.Text)
      if (C < ' ' || C > '~' || C == '"' || C == '\\') Finding("a finding's text needs an escape");
}

void CheckJson(const std::string& Json) {
  const std::optional<TJson> Object = ParseJson(Json);
  if (!Object || Object->Kind != TJson::TKind::Object) Finding("the JSON does not load: " + Json);
  if ((*Object)["songs"].Kind != TJson::TKind::Array ||
      (*Object)["findings"].Kind != TJson::TKind::Array)
    Finding("the JSON lacks songs or findings");
}

void CheckText(std::string_view Text) {
  for (const char C : Text) {
    const auto Byte = static_cast<unsigned char>(C);
    if ((Byte < 0x20 && Byte != '\n') || Byte == 0x7F) Finding("a raw control byte in the text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string_view Bytes(reinterpret_cast<const char*>(Data), Size);
  const TAyInfo Info = DescribeAy(Bytes);
  CheckBlocks(Info);
  CheckFindings(Info);
  // 256 songs may share one table of 20,000 blocks: five million blocks,
  // a gigabyte of text. The renderings are linear in the blocks; checking
  // them at that size only finds the fuzzer's memory limit.
  std::size_t Blocks = 0;
  for (const TInfoSong& Song : Info.Songs) Blocks += Song.Blocks.size();
  if (Blocks > MaxRenderedBlocks) return 0;
  std::string Json;
  RenderJson(Json, "fuzz\x01\xff.ay", Info);
  CheckJson(Json);
  std::string Text;
  RenderText(Text, "fuzz\x01\xff.ay", Info, "\n");
  CheckText(Text);
  const std::string Svg = RenderSvg("fuzz.ay", Info);
  if (Svg.find("</svg>") == std::string::npos) Finding("the map is not closed");
  return 0;
}
