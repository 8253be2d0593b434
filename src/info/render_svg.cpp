// The memory map: a self-contained SVG (no scripts, no fonts beyond the
// renderer's generic ones) with one 64 KiB bar per song. Every block is at
// least MapMinBlockWidth wide, wherever its bytes lie, and carries a tooltip
// with its range, length, offset and block file; the bytes that several
// blocks hold share a colour; overlaps are red, bytes cut by the end of the
// file or of the address space are red outlines where they would have
// loaded; the ROM is shaded. No label is drawn over another: the block
// numbers go into lanes below the bar and the Stack, INIT and INTERRUPT
// labels into a lane above it, each pushed aside or left out where its
// lane is full (the tooltip still names the block).
//
// Coordinates are fixed-point, in hundredths of a unit: a map is written
// for every file of a collection, and decimal conversion of doubles would
// cost more than the rest of the map.
#include <algorithm>
#include <limits>
#include <span>

#include "cli/shown.h"
#include "format/ay_format.h"
#include "format/descriptor_format.h"
#include "info/info.h"
#include "info/output.h"
#include "text/bytes.h"

namespace {

using TFixed = std::int64_t;  // hundredths of an SVG unit
constexpr TFixed Unit = 100;
constexpr TFixed Units(int Value) { return TFixed{Value} * Unit; }

constexpr int MapBottom = 48;
constexpr int ScaleStep = 0x1000;
constexpr int LabelStep = 0x4000;
constexpr std::uint32_t RomEnd = 0x4000;
// The bytes of a name shown in its heading: more than a row holds.
constexpr std::size_t NameShown = 160;
constexpr int NameLeft = MapLeft + 64;
constexpr int LabelFontSize = 10;
// A label's width: an estimate for the generic sans-serif fonts, a little
// wider than their widest digit, "#" aside; a label also keeps LabelPad to
// each side.
constexpr TFixed LabelCharWidth = TFixed{LabelFontSize} * 72;
constexpr TFixed LabelPad = 200;
constexpr TFixed LabelGap = 200;  // between two labels of one lane
// How far labels reach to either side of the bar.
constexpr TFixed LabelsLeft = Units(MapLeft) / 2;
constexpr TFixed LabelsRight = Units(MapLeft + MapWidth + MapRight / 2);
constexpr TFixed CutTabLeft = Units(MapLeft + MapWidth + 3);
constexpr TFixed CutTabWidth = Units(8);

constexpr std::string_view BarColour = "#e8e8e8";
constexpr std::string_view RomColour = "#cfc8b8";
constexpr std::string_view BlockColour = "#4c78a8";
constexpr std::string_view OverlapColour = "#e45756";
constexpr std::string_view StackColour = "#2ca02c";
constexpr std::string_view InitColour = "#ff7f0e";
constexpr std::string_view InterruptColour = "#9467bd";
// The colours of bytes that several blocks hold, one per content in the
// order the songs reach them, again from the first when they run out.
constexpr std::string_view SharedColours[] = {"#2a9d8f", "#8c564b", "#a05195", "#5b6abf",
                                              "#6d904f", "#7f7f7f", "#b8860b", "#17607d"};

void AppendFixed(TInfoOutput& Out, TFixed Value) {
  if (Value < 0) {
    Out += '-';
    Value = -Value;
  }
  AppendDecimal(Out, static_cast<std::uint64_t>(Value / Unit));
  const auto Fraction = static_cast<int>(Value % Unit);
  if (Fraction == 0) return;
  Out += '.';
  Out += static_cast<char>('0' + Fraction / 10);
  if (Fraction % 10 != 0) Out += static_cast<char>('0' + Fraction % 10);
}

// AppendXmlText, into a string or a TInfoOutput.
template <typename TOut>
void AppendXml(TOut& Out, std::string_view Bytes) {
  std::string Shown;
  AppendShown(Shown, Bytes);
  for (const char C : Shown) {
    const auto Byte = static_cast<unsigned char>(C);
    if (C == '&') {
      Out += std::string_view("&amp;");
    } else if (C == '<') {
      Out += std::string_view("&lt;");
    } else if (C == '>') {
      Out += std::string_view("&gt;");
    } else if (C == '"') {
      Out += std::string_view("&quot;");
    } else if (Byte >= 0x80) {
      Out += static_cast<char>(0xC0 | (Byte >> 6));
      Out += static_cast<char>(0x80 | (Byte & 0x3F));
    } else {
      Out += C;
    }
  }
}

TFixed AddressX(std::uint32_t Address) {
  return Units(MapLeft) +
         (TFixed{Address} * Units(MapWidth) + AddressSpaceSize / 2) / AddressSpaceSize;
}

// ` Name="Value"`.
void Attribute(TInfoOutput& Out, std::string_view Name, TFixed Value) {
  Out += ' ';
  Out += Name;
  Out += "=\"";
  AppendFixed(Out, Value);
  Out += '"';
}

// The start of an element and its box: `<rect class="block" x=.. y=..
// width=.. height=..`, the rest the caller's.
void Box(TInfoOutput& Out, std::string_view Element, TFixed X, TFixed Y, TFixed Width,
         TFixed Height) {
  Out += Element;
  Attribute(Out, "x", X);
  Attribute(Out, "y", Y);
  Attribute(Out, "width", Width);
  Attribute(Out, "height", Height);
}

void Rect(TInfoOutput& Out, TFixed X, TFixed Y, TFixed Width, TFixed Height,
          std::string_view Fill) {
  Box(Out, "<rect", X, Y, Width, Height);
  Out += " fill=\"";
  Out += Fill;
  Out += "\"/>\n";
}

// `<text x=.. y=.. Attributes>`; the content and its end are the caller's.
void TextStart(TInfoOutput& Out, TFixed X, TFixed Y, std::string_view Attributes) {
  Out += "<text";
  Attribute(Out, "x", X);
  Attribute(Out, "y", Y);
  Out += ' ';
  Out += Attributes;
  Out += '>';
}

void Text(TInfoOutput& Out, TFixed X, TFixed Y, std::string_view Attributes,
          std::string_view Content) {
  TextStart(Out, X, Y, Attributes);
  AppendXml(Out, Content);
  Out += "</text>\n";
}

void Line(TInfoOutput& Out, TFixed X1, TFixed Y1, TFixed X2, TFixed Y2, std::string_view Colour) {
  Out += "<line";
  Attribute(Out, "x1", X1);
  Attribute(Out, "y1", Y1);
  Attribute(Out, "x2", X2);
  Attribute(Out, "y2", Y2);
  Out += " stroke=\"";
  Out += Colour;
  Out += "\" stroke-width=\"1\"/>\n";
}

TFixed LabelWidth(std::size_t Characters) {
  return static_cast<TFixed>(Characters) * LabelCharWidth + 2 * LabelPad;
}

// Where a span of addresses is drawn: from its start, at least
// MapMinBlockWidth wide, moved left where that would pass the bar's end.
struct TDrawn {
  TFixed X = 0;
  TFixed Width = 0;
};
TDrawn Drawn(std::uint32_t Start, std::uint32_t End) {
  TDrawn Span{AddressX(Start), std::max(AddressX(End) - AddressX(Start), Units(MapMinBlockWidth))};
  Span.X = std::min(Span.X, Units(MapLeft + MapWidth) - Span.Width);
  return Span;
}

void Scale(TInfoOutput& Out, int Rows) {
  const int Bottom = MapTop + Rows * MapRowHeight;
  for (int Address = 0; Address <= static_cast<int>(AddressSpaceSize); Address += ScaleStep) {
    const TFixed X = AddressX(static_cast<std::uint32_t>(Address));
    const bool Labelled = Address % LabelStep == 0;
    Rect(Out, X - 50, Units(MapTop - (Labelled ? 10 : 6)), Units(1), Units(Labelled ? 10 : 6),
         "#666666");
    Rect(Out, X - 25, Units(MapTop), 50, Units(Bottom - MapTop), "#d8d8d8");
    if (Labelled)
      Text(Out, X, Units(MapTop - 14), "font-size=\"11\" text-anchor=\"middle\"",
           Address == AddressSpaceSize ? "#FFFF" : HexWord(static_cast<std::uint32_t>(Address)));
  }
  Text(Out, (AddressX(0) + AddressX(RomEnd)) / 2, Units(MapTop - 14),
       "font-size=\"11\" fill=\"#7a705a\" text-anchor=\"middle\"", "ROM");
}

// The blocks of one run of a drawing, few enough that a part stays near
// PartSize.
constexpr std::size_t BlockRun = 256;
constexpr std::size_t PartSize = std::size_t{1} << 16;

// The steps of a song's row: its head; its blocks, then the overlaps over
// them, then the numbers below them, each in runs; their end.
enum TStep : std::uint8_t { SongHead, Spans, Overlaps, Labels, BlocksEnd };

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

std::uint64_t ContentKey(const TInfoBlock& Block) {
  return std::uint64_t{static_cast<std::uint32_t>(Block.SharedSong)} << 32 |
         static_cast<std::uint32_t>(Block.SharedBlock);
}

// How many blocks of the file hold each content, and a colour for each held
// by more than one, in song order.
void CountContents(TMapRendering& At, const TAyInfo& Info) {
  for (int Pass = 0; Pass < 2; ++Pass)
    for (std::size_t S = 0; S < Info.Songs.size(); ++S) {
      const TMapDrawing& Drawing = DrawingOf(At, static_cast<int>(S));
      if (Info.Songs[S].Table < 0 || Drawing.FirstSong != static_cast<int>(S)) continue;
      for (const TInfoBlock& Block : BlocksOf(Info, Info.Songs[S])) {
        if (Block.SharedSong < 0) continue;
        auto& [Count, Colour] = At.Contents[ContentKey(Block)];
        if (Pass == 0) {
          Count += static_cast<std::uint32_t>(Drawing.Songs);
        } else if (Count > 1 && Colour == 0) {
          Colour = ++At.Colours;
        }
      }
    }
}

std::string_view FillOf(const TMapRendering& At, const TInfoBlock& Block) {
  const auto Found = At.Contents.find(ContentKey(Block));
  if (Found == At.Contents.end() || Found->second.second == 0) return BlockColour;
  return SharedColours[(Found->second.second - 1) % std::size(SharedColours)];
}

void AppendRange(TInfoOutput& Out, std::uint32_t Start, std::uint32_t End) {
  AppendHex(Out, Start);
  if (End > Start + 1) {
    Out += '-';
    AppendHex(Out, End - 1);
  }
}

// The tooltip of block Number (from 0) of a drawing first drawn for song
// First.
void BlockTitle(TInfoOutput& Out, const TMapRendering& At, const TInfoBlock& Block, int First,
                std::size_t Number) {
  Out += "<title>block ";
  AppendDecimal(Out, Number + 1);
  Out += ": ";
  const std::uint32_t Address = Block.Address;
  AppendRange(Out, Address, Address + Block.Length);
  Out += ", ";
  AppendDecimal(Out, Block.Length);
  Out += Block.Length == 1 ? " byte" : " bytes";
  if (Block.Readable) {
    Out += ", offset ";
    AppendDecimal(Out, static_cast<std::uint64_t>(Block.Offset));
  } else {
    Out += ", its offset outside the file: nothing loaded";
  }
  if (Block.SharedSong >= 0) {
    if (!At.BlockPrefix.empty()) {
      Out += "&#10;block file ";
      AppendXml(Out, BlockFileName(At.BlockPrefix, Block.SharedSong, Block.SharedBlock));
    }
    if (Block.SharedSong != First || Block.SharedBlock != static_cast<int>(Number) + 1) {
      Out += "&#10;the bytes of song ";
      AppendDecimal(Out, static_cast<std::uint64_t>(Block.SharedSong));
      Out += " block ";
      AppendDecimal(Out, static_cast<std::uint64_t>(Block.SharedBlock));
    }
    const auto Found = At.Contents.find(ContentKey(Block));
    if (Found != At.Contents.end() && Found->second.first > 1) {
      Out += "&#10;held by ";
      AppendDecimal(Out, Found->second.first);
      Out += " blocks of this file";
    }
  }
  if (Block.FileCut != 0 && Block.Readable) {
    Out += "&#10;";
    AppendDecimal(Out, Block.FileCut);
    Out += " bytes cut by the end of the file";
  }
  if (Block.AddressCut != 0) {
    Out += "&#10;";
    AppendDecimal(Out, Block.AddressCut);
    Out += " bytes cut by the end of the address space";
  }
  Out += "</title>";
}

// A red outline where bytes would have loaded that the blocks First and
// Others more do not hold.
void Cut(TInfoOutput& Out, TFixed X, TFixed Width, TFixed BarTop, std::uint32_t First,
         std::uint32_t Others, std::string_view What) {
  Box(Out, "<rect class=\"cut\"", X + 50, BarTop + 50, Width - 100, Units(MapBarHeight) - 100);
  Out += " fill=\"#ffffff\" fill-opacity=\"0.6\" stroke=\"";
  Out += OverlapColour;
  Out += "\" stroke-width=\"1\" stroke-dasharray=\"3 2\"><title>";
  Out += What;
  Out += ": block ";
  AppendDecimal(Out, std::uint64_t{First} + 1);
  if (Others != 0) {
    Out += " and ";
    AppendDecimal(Out, Others);
    Out += Others == 1 ? " more" : " more blocks";
  }
  Out += "</title></rect>\n";
}

// The bytes cut by the end of the file, where they would have loaded, one
// outline for each stretch however many blocks lack them; one tab past the
// bar's end for those cut by the end of the address space.
void DrawCuts(TInfoOutput& Out, TMapRendering& At, TFixed BarTop) {
  std::sort(At.Cuts.begin(), At.Cuts.end(), [](const TMapSpan& A, const TMapSpan& B) {
    return A.Start != B.Start ? A.Start < B.Start : A.Block < B.Block;
  });
  for (std::size_t I = 0; I < At.Cuts.size();) {
    std::uint32_t End = At.Cuts[I].End;
    std::uint32_t First = At.Cuts[I].Block;
    std::size_t J = I + 1;
    for (; J < At.Cuts.size() && At.Cuts[J].Start <= End; ++J) {
      End = std::max(End, At.Cuts[J].End);
      First = std::min(First, At.Cuts[J].Block);
    }
    const TDrawn Span = Drawn(At.Cuts[I].Start, End);
    Cut(Out, Span.X, Span.Width, BarTop, First, static_cast<std::uint32_t>(J - I - 1),
        "bytes cut by the end of the file");
    I = J;
  }
  if (At.AddressCuts != 0)
    Cut(Out, CutTabLeft, CutTabWidth, BarTop, At.AddressCutFirst, At.AddressCuts - 1,
        "bytes cut by the end of the address space");
  At.Cuts.clear();
  At.AddressCuts = 0;
}

// The block's own span, then what was cut of it.
void DrawBlock(TInfoOutput& Out, TMapRendering& At, const TInfoBlock& Block, int First,
               std::size_t Number, TFixed BarTop) {
  const std::uint32_t Start = Block.Address;
  const std::uint32_t End = Start + Block.Length;
  const auto Index = static_cast<std::uint32_t>(Number);
  // A block of no bytes loads nothing, and has nothing to show.
  if (Block.Readable && Block.Length == 0) return;
  if (Block.Readable) {
    const TDrawn Span = Drawn(Start, End);
    Box(Out, "<rect class=\"block\"", Span.X, BarTop, Span.Width, Units(MapBarHeight));
    Out += " fill=\"";
    Out += FillOf(At, Block);
    Out += "\">";
    BlockTitle(Out, At, Block, First, Number);
    Out += "</rect>\n";
    At.Spans.push_back({Start, End, Index});
  }
  // The bytes the file lacks would have loaded after those it holds (all
  // of them when its offset lies outside the file).
  const std::uint32_t Missing = Block.Readable ? End : Start;
  const std::uint32_t MissingEnd = static_cast<std::uint32_t>(
      std::min<std::int64_t>(Missing + std::int64_t{Block.FileCut}, AddressSpaceSize));
  if (Block.FileCut != 0 && MissingEnd > Missing) {
    At.Cuts.push_back({Missing, MissingEnd, Index});
    if (!Block.Readable) At.Spans.push_back({Missing, MissingEnd, Index});
  }
  if (Block.AddressCut != 0 && At.AddressCuts++ == 0) At.AddressCutFirst = Index;
}

// Block numbers in the lanes below the bar, by their left edges: each in
// the first lane where it passes every label before it, or left out. A
// block wide enough takes its range beside its number.
void PlaceLabels(TInfoOutput& Out, TMapRendering& At, TFixed RowTop) {
  std::sort(At.Labels.begin(), At.Labels.end(), [](const TMapLabel& A, const TMapLabel& B) {
    return A.Left != B.Left ? A.Left < B.Left : A.Block < B.Block;
  });
  TFixed LaneEnd[MapLanes];
  std::fill(std::begin(LaneEnd), std::end(LaneEnd), std::numeric_limits<TFixed>::min() / 2);
  const TFixed BarBottom = RowTop + Units(MapBarTop + MapBarHeight);
  for (const TMapLabel& Label : At.Labels) {
    const TMapSpan& Span = At.Spans[Label.Block];
    const TDrawn Block = Drawn(Span.Start, Span.End);
    int Lane = 0;
    while (Lane < MapLanes && Label.Left < LaneEnd[Lane] + LabelGap) ++Lane;
    TFixed Left = Label.Left;
    if (Lane == MapLanes) {
      // Every lane taken here: the label goes right of the one that ends
      // first, its leader slanting back to its block.
      Lane = static_cast<int>(std::min_element(std::begin(LaneEnd), std::end(LaneEnd)) -
                              std::begin(LaneEnd));
      Left = LaneEnd[Lane] + LabelGap;
      if (Left + Label.Width > LabelsRight) continue;
    }
    LaneEnd[Lane] = Left + Label.Width;
    const TFixed Top = RowTop + Units(MapLaneTop + Lane * (MapLabelHeight + 1));
    const TFixed Centre = Left + Label.Width / 2;
    const bool Wide = Block.Width >= Label.Width;
    if (!Wide || Left != Label.Left)
      Line(Out, Block.X + Block.Width / 2, BarBottom, Centre, Top, "#888888");
    Box(Out, "<rect class=\"label\"", Left, Top, Label.Width, Units(MapLabelHeight));
    Out += " fill=\"#ffffff\"/>\n";
    TextStart(Out, Centre, Top + Units(MapLabelHeight) - 250,
              "font-size=\"10\" text-anchor=\"middle\" fill=\"#222222\"");
    AppendDecimal(Out, std::uint64_t{Span.Block} + 1);
    if (Label.Width > LabelWidth(Decimal(std::uint64_t{Span.Block} + 1).size())) {
      Out += "  ";
      AppendRange(Out, Span.Start, Span.End);
    }
    Out += "</text>\n";
  }
  At.Labels.clear();
}

// The label boxes of the spans, by span; the range beside the number where
// the block is wide enough to hold both.
void LabelBoxes(TMapRendering& At) {
  At.Labels.clear();
  At.Labels.reserve(At.Spans.size());
  for (std::size_t I = 0; I < At.Spans.size(); ++I) {
    const TMapSpan& Span = At.Spans[I];
    const TDrawn Block = Drawn(Span.Start, Span.End);
    const std::size_t Digits = Decimal(std::uint64_t{Span.Block} + 1).size();
    const std::size_t Range = Span.End > Span.Start + 1 ? 11 : 5;
    TFixed Width = LabelWidth(Digits + 2 + Range);
    if (Width > Block.Width) Width = LabelWidth(Digits);
    const TFixed Left =
        std::clamp(Block.X + Block.Width / 2 - Width / 2, LabelsLeft, LabelsRight - Width);
    At.Labels.push_back({Left, Width, static_cast<std::uint32_t>(I)});
  }
}

void DrawOverlap(TInfoOutput& Out, const TMapOverlap& Overlap, TFixed BarTop) {
  if (Overlap.Count == 0) return;
  const TDrawn Span = Drawn(Overlap.Start, Overlap.End);
  Box(Out, "<rect class=\"overlap\"", Span.X, BarTop, Span.Width, Units(MapBarHeight));
  Out += " fill=\"";
  Out += OverlapColour;
  Out += "\"><title>overlap of blocks ";
  AppendDecimal(Out, std::uint64_t{Overlap.First} + 1);
  Out += " and ";
  AppendDecimal(Out, std::uint64_t{Overlap.Second} + 1);
  if (Overlap.Count > 1) {
    Out += " and ";
    AppendDecimal(Out, Overlap.Count - 1);
    Out += " more";
  }
  Out += ": ";
  AppendRange(Out, Overlap.Start, Overlap.End);
  Out += ", ";
  AppendDecimal(Out, Overlap.End - Overlap.Start);
  Out += " bytes</title></rect>\n";
}

struct TTick {
  std::uint32_t Address = 0;
  std::string_view Colour;
  std::string_view Letter;
  std::string_view Name;
};

// The Stack, INIT and INTERRUPT lines, their letters above the bar side by
// side in address order, each as near its line as the others leave room.
void DrawTicks(TInfoOutput& Out, const TInfoSong& Song, TFixed RowTop) {
  TTick Ticks[3];
  std::size_t Count = 0;
  Ticks[Count++] = {Song.Stack, StackColour, "S", "Stack"};
  Ticks[Count++] = {Song.InitUsed, InitColour, "I", "INIT"};
  if (Song.Interrupt != 0) Ticks[Count++] = {Song.Interrupt, InterruptColour, "T", "INTERRUPT"};
  std::stable_sort(Ticks, Ticks + Count,
                   [](const TTick& A, const TTick& B) { return A.Address < B.Address; });
  const TFixed Width = LabelWidth(1);
  TFixed Left[3];
  const TFixed Lowest = LabelsLeft;
  const TFixed Highest = LabelsRight - Width;
  for (std::size_t I = 0; I < Count; ++I) {
    Left[I] = std::clamp(AddressX(Ticks[I].Address) - Width / 2, Lowest, Highest);
    if (I > 0) Left[I] = std::max(Left[I], Left[I - 1] + Width + LabelGap);
  }
  for (std::size_t I = Count; I-- > 0;) {
    Left[I] = std::min(Left[I], I + 1 < Count ? Left[I + 1] - Width - LabelGap : Highest);
  }
  const TFixed LaneTop = RowTop + Units(MapTickLaneTop);
  const TFixed LineTop = LaneTop + Units(MapLabelHeight) + 200;
  for (std::size_t I = 0; I < Count; ++I) {
    const TFixed X = AddressX(Ticks[I].Address);
    const TFixed Centre = Left[I] + Width / 2;
    if (Centre != X) Line(Out, Centre, LaneTop + Units(MapLabelHeight), X, LineTop, "#888888");
    Box(Out, "<rect class=\"tick\"", X - 100, LineTop, Units(2),
        RowTop + Units(MapBarTop + MapBarHeight) - LineTop);
    Out += " fill=\"";
    Out += Ticks[I].Colour;
    Out += "\"><title>";
    Out += Ticks[I].Name;
    Out += ' ';
    AppendHex(Out, Ticks[I].Address);
    Out += "</title></rect>\n";
    Box(Out, "<rect class=\"label\"", Left[I], LaneTop, Width, Units(MapLabelHeight));
    Out += " fill=\"";
    Out += Ticks[I].Colour;
    Out += "\"/>\n";
    Text(Out, Centre, LaneTop + Units(MapLabelHeight) - 250,
         "font-size=\"10\" font-weight=\"bold\" text-anchor=\"middle\" fill=\"#ffffff\"",
         Ticks[I].Letter);
  }
}

std::string DrawingId(const TMapDrawing& Drawing) {
  return "table-" + Decimal(static_cast<std::uint64_t>(Drawing.Number));
}

// The song's step At.Step, or a run of it; its next step then.
void SongStep(TInfoOutput& Out, TMapRendering& At, const TAyInfo& Info) {
  const int Number = At.Song;
  const TInfoSong& Song = Info.Songs[static_cast<std::size_t>(Number)];
  const TFixed RowTop = Units(MapTop + Number * MapRowHeight);
  // Blocks that songs share are drawn once, where their first song is, and
  // placed on the row of each.
  const bool Shared = Song.Table >= 0 && DrawingOf(At, Number).Songs > 1;
  const int First = Song.Table >= 0 ? DrawingOf(At, Number).FirstSong : Number;
  const bool DrawsHere = Song.Table >= 0 && (!Shared || First == Number);
  const TFixed Top = Shared ? 0 : RowTop;
  const TFixed BarTop = Top + Units(MapBarTop);
  const std::span<const TInfoBlock> Blocks = BlocksOf(Info, Song);
  const std::size_t RunEnd = std::min(Blocks.size(), At.Block + BlockRun);
  switch (At.Step) {
    case SongHead:
      TextStart(Out, Units(MapLeft), RowTop + Units(14), "font-size=\"12\" font-weight=\"bold\"");
      Out += "Song ";
      AppendDecimal(Out, static_cast<std::uint64_t>(Number));
      Out += "</text>\n";
      if (const std::optional<std::string_view> Name = TextOf(Info, Song.Name)) {
        TextStart(Out, Units(NameLeft), RowTop + Units(14), "font-size=\"11\" fill=\"#333333\"");
        AppendXml(Out, Name->substr(0, NameShown));
        if (Name->size() > NameShown) Out += "...";
        Out += "</text>\n";
      }
      Rect(Out, Units(MapLeft), RowTop + Units(MapBarTop), Units(MapWidth), Units(MapBarHeight),
           BarColour);
      Box(Out, "<rect class=\"rom\"", Units(MapLeft), RowTop + Units(MapBarTop),
          AddressX(RomEnd) - Units(MapLeft), Units(MapBarHeight));
      Out += " fill=\"";
      Out += RomColour;
      Out += "\"><title>ROM #0000-#3FFF</title></rect>\n";
      // Under the blocks, so that a line at a block's first byte leaves
      // the block to be seen.
      if (Song.HasPoints) DrawTicks(Out, Song, RowTop);
      if (DrawsHere && Shared) {
        Out += "<defs><g id=\"";
        Out += DrawingId(DrawingOf(At, Number));
        Out += "\">\n";
      }
      At.Step = DrawsHere ? Spans : BlocksEnd;
      At.Block = 0;
      At.Spans.clear();
      return;
    case Spans:
      for (; At.Block < RunEnd; ++At.Block)
        DrawBlock(Out, At, Blocks[At.Block], First, At.Block, BarTop);
      if (At.Block == Blocks.size()) {
        std::sort(At.Spans.begin(), At.Spans.end(), [](const TMapSpan& A, const TMapSpan& B) {
          return A.Start != B.Start ? A.Start < B.Start : A.Block < B.Block;
        });
        At.Step = Overlaps;
        At.Block = 0;
        At.Reach = 0;
      }
      return;
    case Overlaps:
      for (const std::size_t Stop = std::min(At.Spans.size(), At.Block + BlockRun); At.Block < Stop;
           ++At.Block) {
        const TMapSpan& Span = At.Spans[At.Block];
        if (!Blocks[Span.Block].Readable) continue;
        if (Span.Start < At.Reach) {
          const std::uint32_t Cut = std::min(Span.End, At.Reach);
          // Overlaps that meet are one red stretch: a pile of blocks at one
          // address is one overlap, not one for each block.
          if (At.Overlap.Count != 0 && Span.Start <= At.Overlap.End) {
            At.Overlap.End = std::max(At.Overlap.End, Cut);
            ++At.Overlap.Count;
          } else {
            DrawOverlap(Out, At.Overlap, BarTop);
            At.Overlap = {Span.Start, Cut, At.ReachBlock, Span.Block, 1};
          }
        }
        if (Span.End > At.Reach) {
          At.Reach = Span.End;
          At.ReachBlock = Span.Block;
        }
      }
      if (At.Block == At.Spans.size()) {
        DrawOverlap(Out, At.Overlap, BarTop);
        At.Overlap = {};
        DrawCuts(Out, At, BarTop);
        At.Step = Labels;
        At.Block = 0;
      }
      return;
    case Labels:
      LabelBoxes(At);
      PlaceLabels(Out, At, Top);
      At.Step = BlocksEnd;
      return;
    default:
      if (Shared) {
        const std::string Id = DrawingId(DrawingOf(At, Number));
        if (DrawsHere) Out += "</g></defs>\n";
        Out += "<use xmlns:xlink=\"http://www.w3.org/1999/xlink\" xlink:href=\"#";
        Out += Id;
        Out += "\" href=\"#";
        Out += Id;
        Out += "\" y=\"";
        AppendFixed(Out, RowTop);
        Out += "\"/>\n";
      }
      At.Spans = {};
      At.Labels = {};
      At.Step = SongHead;
      ++At.Song;
      return;
  }
}

void Legend(TInfoOutput& Out, int Y) {
  const std::pair<std::string_view, std::string_view> Items[] = {
      {BlockColour, "block"},          {SharedColours[0], "bytes of several blocks"},
      {OverlapColour, "overlap"},      {RomColour, "ROM"},
      {StackColour, "S Stack"},        {InitColour, "I INIT"},
      {InterruptColour, "T INTERRUPT"}};
  int X = MapLeft;
  for (const auto& [Colour, Label] : Items) {
    Rect(Out, Units(X), Units(Y - 9), Units(10), Units(10), Colour);
    Text(Out, Units(X + 14), Units(Y), "font-size=\"11\"", Label);
    X += Label.size() > 12 ? 170 : 100;
  }
  Box(Out, "<rect", Units(X), Units(Y - 9), Units(10), Units(10));
  Out += " fill=\"#ffffff\" stroke=\"";
  Out += OverlapColour;
  Out += "\" stroke-dasharray=\"3 2\"/>\n";
  Text(Out, Units(X + 14), Units(Y), "font-size=\"11\"", "bytes cut");
}

}  // namespace

void AppendXmlText(std::string& Out, std::string_view Bytes) { AppendXml(Out, Bytes); }

double MapX(std::uint32_t Address) { return static_cast<double>(AddressX(Address)) / Unit; }

enum TMapStage : std::uint8_t { MapHead, MapSongs, MapLegend, MapDone };

bool RenderSvgPart(std::string& Target, TMapRendering& At, std::string_view File,
                   const TAyInfo& Info) {
  const int Rows = static_cast<int>(Info.Songs.size());
  const int Width = MapLeft + MapWidth + MapRight;
  const int Height = MapTop + Rows * MapRowHeight + MapBottom;
  const std::size_t Start = Target.size();
  TInfoOutput Out(Target);
  bool Any = false;
  while (Target.size() + Out.Size - Start < PartSize && At.Stage != MapDone) {
    Any = true;
    switch (At.Stage) {
      case MapHead:
        Out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        Out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
        AppendDecimal(Out, static_cast<std::uint64_t>(Width));
        Out += "\" height=\"";
        AppendDecimal(Out, static_cast<std::uint64_t>(Height));
        Out += "\" viewBox=\"0 0 ";
        AppendDecimal(Out, static_cast<std::uint64_t>(Width));
        Out += ' ';
        AppendDecimal(Out, static_cast<std::uint64_t>(Height));
        Out += "\" font-family=\"sans-serif\">\n";
        Rect(Out, 0, 0, Units(Width), Units(Height), "#ffffff");
        Text(Out, Units(8), Units(20), "font-size=\"14\" font-weight=\"bold\"", File);
        Scale(Out, Rows);
        At.Drawings = Drawings(Info);
        CountContents(At, Info);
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
        Legend(Out, Height - 18);
        Out += "</svg>\n";
        At.Stage = MapDone;
        break;
    }
  }
  Out.Flush();
  return Any;
}

std::string RenderSvg(std::string_view File, const TAyInfo& Info, std::string_view BlockPrefix) {
  std::string Out;
  TMapRendering At;
  At.BlockPrefix = BlockPrefix;
  while (RenderSvgPart(Out, At, File, Info)) {
  }
  return Out;
}
