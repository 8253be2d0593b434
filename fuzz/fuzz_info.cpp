// The fuzz target of korvex-info's core: any bytes are described without a
// crash, a hang or a sanitizer report, and every rendering holds: the JSON
// is one valid object with "songs" and "findings", the text shows no raw
// control byte, every finding's text is plain printable ASCII (written
// without an escape), and every readable block lies within the address
// space and the file after its cuts. Every rendering is made a part at a
// time, as korvex-info writes it, and no part grows past a bound however
// large the whole. Any difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "info/info.h"
#include "info_json.h"

namespace {

// 256 songs may share one table of 20,000 blocks: five million blocks, a
// gigabyte of text. Memory stays bounded at any size, but rendering that
// much takes longer than a fuzz run allows: past this many bytes, a
// rendering stops. The JSON is parsed whole when it ends before them.
constexpr std::size_t MaxRendered = std::size_t{4} << 20;
// A part is about 64 KiB, more by one piece: the longest is the file's head
// with two texts of the whole input (the fuzz step's longest, 131,072
// bytes), every byte written as six in the JSON; or a run of 256 blocks.
constexpr std::size_t MaxPart = (std::size_t{1} << 16) + 2 * 6 * 131072 + (std::size_t{128} << 10);

[[noreturn]] void Finding(const std::string& What) {
  std::fprintf(stderr, "info: %s\n", What.c_str());
  std::abort();
}

void CheckBlocks(const TAyInfo& Info) {
  for (const TInfoSong& Song : Info.Songs)
    if (Song.HasBlocks != (Song.Table >= 0)) Finding("a song's table is missing");
  for (const TInfoTable& Table : Info.Tables)
    for (const TInfoBlock& Block : Table.Blocks) {
      if (Block.Address + std::int64_t{Block.Length} > 65536) Finding("a block past 64 KiB");
      if (!Block.Readable) {
        if (Block.Length != Block.FileCut) Finding("an unreadable block is not cut whole");
        continue;
      }
      if (Block.Address + std::int64_t{Block.Length} > 65536) Finding("a block past 64 KiB");
      if (Block.Offset < 0 || Block.Offset + Block.Length > Info.FileSize)
        Finding("a block outside the file");
    }
}

// The renderings write a finding's text as it is.
void CheckFindings(const TAyInfo& Info) {
  TFindingCursor Cursor;
  TFindingView Each;
  while (NextFinding(Info, Cursor, Each))
    for (const char C : FindingText(Each.Words))
      if (C < ' ' || C > '~' || C == '"' || C == '\\') Finding("a finding's text needs an escape");
}

// The rendering of Form, a part at a time; Whole gets all of it when it
// ends before MaxRendered, and each part goes through Check.
template <typename TCheck>
bool Render(TForm Form, const TAyInfo& Info, std::string& Whole, TCheck Check) {
  TRendering At;
  At.Form = Form;
  std::string Part;
  std::size_t Rendered = 0;
  while (RenderPart(Part, At, "fuzz\x01\xff.ay", Info, "\n")) {
    if (Part.size() > MaxPart) Finding("a part of a rendering grows past its bound");
    Check(Part);
    Rendered += Part.size();
    if (Rendered > MaxRendered) return false;
    Whole += Part;
    Part.clear();
  }
  return true;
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
  std::string Json;
  if (Render(TForm::Json, Info, Json, [](const std::string&) {})) CheckJson(Json);
  std::string Text;
  Render(TForm::Text, Info, Text, [](const std::string& Part) { CheckText(Part); });
  Text.clear();
  Render(TForm::Findings, Info, Text, [](const std::string& Part) { CheckText(Part); });
  // A table that songs share is drawn once: the map is as large as the
  // file's distinct tables.
  const std::string Svg = RenderSvg("fuzz.ay", Info);
  if (Svg.find("</svg>") == std::string::npos) Finding("the map is not closed");
  return 0;
}
