// The memory map: a self-contained SVG (no scripts, no fonts beyond the
// renderer's generic ones) with one 64 KiB bar per song, its blocks as
// labelled spans, overlaps in red, and ticks for Stack, INIT and INTERRUPT.
#include <algorithm>
#include <cstdio>
#include <span>

#include "format/ay_format.h"
#include "info/info.h"
#include "text/bytes.h"

namespace {

constexpr int MapRight = 40;
constexpr int MapBottom = 56;
constexpr int ScaleStep = 0x1000;
constexpr int LabelStep = 0x4000;
constexpr int NameLength = 22;         // bytes of a song's name shown beside its bar
constexpr double BlockLabelRoom = 14;  // the narrowest span that takes its number

constexpr std::string_view BarColour = "#e8e8e8";
constexpr std::string_view BlockColour = "#4c78a8";
constexpr std::string_view OverlapColour = "#e45756";
constexpr std::string_view StackColour = "#2ca02c";
constexpr std::string_view InitColour = "#ff7f0e";
constexpr std::string_view InterruptColour = "#9467bd";

std::string SvgNumber(double Value) {
  char Digits[32];
  const int Length = std::snprintf(Digits, sizeof Digits, "%.2f", Value);
  std::string Shortest(Digits, static_cast<std::size_t>(Length));
  while (Shortest.back() == '0') Shortest.pop_back();
  if (Shortest.back() == '.') Shortest.pop_back();
  return Shortest;
}

// Text content for XML: control bytes as \xNN, markup escaped, and each
// other byte the character of its value, as the JSON output has it.
std::string XmlText(std::string_view Bytes) {
  std::string Out;
  for (const char C : EscapeText(Bytes)) {
    const auto Byte = static_cast<unsigned char>(C);
    if (C == '&') {
      Out += "&amp;";
    } else if (C == '<') {
      Out += "&lt;";
    } else if (C == '>') {
      Out += "&gt;";
    } else if (C == '"') {
      Out += "&quot;";
    } else if (Byte >= 0x80) {
      Out += static_cast<char>(0xC0 | (Byte >> 6));
      Out += static_cast<char>(0x80 | (Byte & 0x3F));
    } else {
      Out += C;
    }
  }
  return Out;
}

void Rect(std::string& Out, double X, double Y, double Width, double Height,
          std::string_view Fill) {
  Out += "<rect x=\"" + SvgNumber(X) + "\" y=\"" + SvgNumber(Y) + "\" width=\"" + SvgNumber(Width) +
         "\" height=\"" + SvgNumber(Height) + "\" fill=\"" + std::string(Fill) + "\"/>\n";
}

void Text(std::string& Out, double X, double Y, std::string_view Attributes,
          std::string_view Content) {
  Out += "<text x=\"" + SvgNumber(X) + "\" y=\"" + SvgNumber(Y) + "\" " + std::string(Attributes) +
         ">" + XmlText(Content) + "</text>\n";
}

void Tick(std::string& Out, std::uint32_t Address, int RowTop, std::string_view Colour,
          std::string_view Label) {
  const double X = MapX(Address) + 1;
  Rect(Out, X - 1, RowTop + 6, 2, MapBarTop + MapBarHeight + 2 - 6, Colour);
  Text(Out, X + 2, RowTop + 14, "font-size=\"9\" fill=\"" + std::string(Colour) + "\"", Label);
}

void Scale(std::string& Out, int Rows) {
  const int Bottom = MapTop + Rows * MapRowHeight;
  for (int Address = 0; Address <= static_cast<int>(AddressSpaceSize); Address += ScaleStep) {
    const double X = MapX(static_cast<std::uint32_t>(Address));
    const bool Labelled = Address % LabelStep == 0;
    Rect(Out, X - 0.5, MapTop - (Labelled ? 10 : 6), 1, (Labelled ? 10 : 6), "#666666");
    Rect(Out, X - 0.25, MapTop, 0.5, Bottom - MapTop, "#d0d0d0");
    if (Labelled)
      Text(Out, X, MapTop - 14, "font-size=\"11\" text-anchor=\"middle\"",
           Address == AddressSpaceSize ? "#FFFF" : HexWord(static_cast<std::uint32_t>(Address)));
  }
}

// The blocks of one run of a drawing, few enough that a part stays near
// PartSize.
constexpr std::size_t BlockRun = 256;
constexpr std::size_t PartSize = std::size_t{1} << 16;

// The steps of a song's row: its head; its blocks' spans, then the overlaps
// over them, then the labels over both, each in runs; their end; its ticks.
enum TStep : std::uint8_t { SongHead, Spans, Overlaps, Labels, BlocksEnd, Ticks };

std::vector<TMapDrawing> Drawings(const TAyInfo& Info) {
  std::vector<TMapDrawing> Drawings(Info.Songs.size());
  int Groups = 0;
  for (std::size_t S = 0; S < Info.Songs.size(); ++S) {
    const TInfoSong& Song = Info.Songs[S];
    if (Song.Table < 0) continue;
    std::size_t Earlier = 0;
    while (Earlier < S &&
           (Info.Songs[Earlier].Table != Song.Table || Info.Songs[Earlier].First != Song.First))
      ++Earlier;
    if (Earlier == S) Drawings[S] = {static_cast<int>(S), 0, Groups++};
    Drawings[S] = Drawings[Earlier];
    ++Drawings[Earlier].Songs;
  }
  return Drawings;
}

const TMapDrawing& DrawingOf(const TMapRendering& At, int Number) {
  return At
      .Drawings[static_cast<std::size_t>(At.Drawings[static_cast<std::size_t>(Number)].FirstSong)];
}

std::string DrawingId(const TMapDrawing& Drawing) {
  return "table-" + Decimal(static_cast<std::uint64_t>(Drawing.Number));
}

// The song's step At.Step, or a run of it; its next step then.
void SongStep(std::string& Out, TMapRendering& At, const TAyInfo& Info) {
  const int Number = At.Song;
  const TInfoSong& Song = Info.Songs[static_cast<std::size_t>(Number)];
  const int RowTop = MapTop + Number * MapRowHeight;
  const int BarTop = RowTop + MapBarTop;
  // Blocks that songs share are drawn once, where their first song is, and
  // placed on the bar of each.
  const bool Shared = Song.Table >= 0 && DrawingOf(At, Number).Songs > 1;
  const bool Drawn = Song.Table >= 0 && (!Shared || DrawingOf(At, Number).FirstSong == Number);
  const int Top = Shared ? 0 : BarTop;
  const std::span<const TInfoBlock> Blocks = BlocksOf(Info, Song);
  const std::size_t RunEnd = std::min(Blocks.size(), At.Block + BlockRun);
  switch (At.Step) {
    case SongHead:
      Text(Out, 8, BarTop + 12, "font-size=\"12\" font-weight=\"bold\"",
           "Song " + Decimal(static_cast<std::uint64_t>(Number)));
      if (const std::optional<std::string_view> Name = TextOf(Info, Song.Name))
        Text(Out, 8, BarTop + 25, "font-size=\"9\"",
             Name->size() > NameLength ? std::string(Name->substr(0, NameLength - 3)) + "..."
                                       : std::string(*Name));
      Rect(Out, MapLeft, BarTop, MapWidth, MapBarHeight, BarColour);
      if (Drawn && Shared) Out += "<defs><g id=\"" + DrawingId(DrawingOf(At, Number)) + "\">\n";
      At.Step = Drawn ? Spans : BlocksEnd;
      At.Block = 0;
      At.Spans.clear();
      return;
    case Spans:
      for (; At.Block < RunEnd; ++At.Block) {
        const TInfoBlock& Block = Blocks[At.Block];
        if (!Block.Readable || Block.Length == 0) continue;
        const std::uint32_t End = std::uint32_t{Block.Address} + Block.Length;
        Rect(Out, MapX(Block.Address), Top, MapX(End) - MapX(Block.Address), MapBarHeight,
             BlockColour);
        At.Spans.emplace_back(Block.Address, End);
      }
      if (At.Block == Blocks.size()) {
        std::sort(At.Spans.begin(), At.Spans.end());
        At.Step = Overlaps;
        At.Block = 0;
        At.Reach = 0;
      }
      return;
    case Overlaps:
      for (const std::size_t Stop = std::min(At.Spans.size(), At.Block + BlockRun); At.Block < Stop;
           ++At.Block) {
        const auto [Start, End] = At.Spans[At.Block];
        if (Start < At.Reach) {
          const std::uint32_t Cut = std::min(End, At.Reach);
          Rect(Out, MapX(Start), Top, MapX(Cut) - MapX(Start), MapBarHeight, OverlapColour);
        }
        At.Reach = std::max(At.Reach, End);
      }
      if (At.Block == At.Spans.size()) {
        At.Step = Labels;
        At.Block = 0;
      }
      return;
    case Labels:
      for (; At.Block < RunEnd; ++At.Block) {
        const TInfoBlock& Block = Blocks[At.Block];
        if (!Block.Readable || Block.Length == 0) continue;
        const double Left = MapX(Block.Address);
        const double Right = MapX(std::uint32_t{Block.Address} + Block.Length);
        if (Right - Left < BlockLabelRoom) continue;
        Text(Out, (Left + Right) / 2, Top + 18,
             "font-size=\"11\" fill=\"#ffffff\" text-anchor=\"middle\"", Decimal(At.Block + 1));
      }
      if (At.Block == Blocks.size()) At.Step = BlocksEnd;
      return;
    case BlocksEnd:
      if (Shared) {
        const std::string Id = DrawingId(DrawingOf(At, Number));
        if (Drawn) Out += "</g></defs>\n";
        Out += "<use xmlns:xlink=\"http://www.w3.org/1999/xlink\" xlink:href=\"#" + Id +
               "\" href=\"#" + Id + "\" y=\"" + SignedDecimal(BarTop) + "\"/>\n";
      }
      At.Spans = {};
      At.Step = Ticks;
      return;
    default:
      if (Song.HasPoints) {
        Tick(Out, Song.Stack, RowTop, StackColour, "S");
        Tick(Out, Song.InitUsed, RowTop, InitColour, "I");
        if (Song.Interrupt != 0) Tick(Out, Song.Interrupt, RowTop, InterruptColour, "T");
      }
      At.Step = SongHead;
      ++At.Song;
      return;
  }
}

void Legend(std::string& Out, int Y) {
  const std::pair<std::string_view, std::string_view> Items[] = {{BlockColour, "block"},
                                                                 {OverlapColour, "overlap"},
                                                                 {StackColour, "S Stack"},
                                                                 {InitColour, "I INIT"},
                                                                 {InterruptColour, "T INTERRUPT"}};
  int X = MapLeft;
  for (const auto& [Colour, Label] : Items) {
    Rect(Out, X, Y - 9, 10, 10, Colour);
    Text(Out, X + 14, Y, "font-size=\"11\"", Label);
    X += 110;
  }
}

}  // namespace

double MapX(std::uint32_t Address) {
  return MapLeft + static_cast<double>(Address) * MapWidth / static_cast<double>(AddressSpaceSize);
}

enum TMapStage : std::uint8_t { MapHead, MapSongs, MapLegend, MapDone };

bool RenderSvgPart(std::string& Out, TMapRendering& At, std::string_view File,
                   const TAyInfo& Info) {
  const int Rows = static_cast<int>(Info.Songs.size());
  const int Width = MapLeft + MapWidth + MapRight;
  const int Height = MapTop + Rows * MapRowHeight + MapBottom;
  const std::size_t Start = Out.size();
  bool Any = false;
  while (Out.size() - Start < PartSize && At.Stage != MapDone) {
    Any = true;
    switch (At.Stage) {
      case MapHead:
        Out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        Out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + SignedDecimal(Width) +
               "\" height=\"" + SignedDecimal(Height) + "\" viewBox=\"0 0 " + SignedDecimal(Width) +
               " " + SignedDecimal(Height) + "\" font-family=\"sans-serif\">\n";
        Rect(Out, 0, 0, Width, Height, "#ffffff");
        Text(Out, 8, 18, "font-size=\"14\" font-weight=\"bold\"", File);
        Scale(Out, Rows);
        At.Drawings = Drawings(Info);
        At.Stage = MapSongs;
        break;
      case MapSongs:
        if (At.Song < Rows) {
          SongStep(Out, At, Info);
        } else {
          At.Stage = MapLegend;
        }
        break;
      default:
        Legend(Out, Height - 20);
        Out += "</svg>\n";
        At.Stage = MapDone;
        break;
    }
  }
  return Any;
}

std::string RenderSvg(std::string_view File, const TAyInfo& Info) {
  std::string Out;
  TMapRendering At;
  while (RenderSvgPart(Out, At, File, Info)) {
  }
  return Out;
}
