// The items of a layout and the pointers between them, and the names that
// messages give them.
#include <map>

#include "pack/layout_parts.h"
#include "text/bytes.h"

namespace layout {
namespace {

// Gives equal items one number, the position in Items where the first of them was put. Index and
// Items must start empty and grow only through here, or the numbers stop matching the positions.
// Names "a", "b", "a" in turn give 0, 1, 0 and leave two items.
template <typename TItem>
std::uint32_t IndexOf(std::map<TItem, std::uint32_t>& Index, std::vector<TItem>& Items,
                      const TItem& Item) {
  // The size is read before the item is appended, so a new item gets the very position it is
  // pushed to; for a known one the number offered is dropped.
  const auto Found = Index.try_emplace(Item, static_cast<std::uint32_t>(Items.size()));
  if (Found.second) Items.push_back(Item);
  return Found.first->second;
}

// The end size is added once whatever the number of entries, so a song without blocks still gets a
// table that takes space.
std::int64_t TableSize(const std::vector<TTableEntry>& Table) {
  return BlockEntrySize * static_cast<std::int64_t>(Table.size()) + BlockTableEndSize;
}

// A zero-length block still takes two bytes, so that no two of them share
// an offset: korvex would take them for one block.
std::int64_t BlockSpace(const std::string& Bytes) {
  return Bytes.empty() ? 2 : Even(static_cast<std::int64_t>(Bytes.size()));
}

std::int64_t TextSpace(const std::string& Text) {
  return Even(static_cast<std::int64_t>(Text.size()) + 1);
}

}  // namespace

// Equal texts, entry points, tables and song data are merged, so songs may share an item. SongName
// and SongData get one number per song, in song order, and are read by song number later.
TParts CollectParts(const TPackModel& Model) {
  TParts Parts;
  std::map<std::string, std::uint32_t> TextIndex;
  std::map<TPointValues, std::uint32_t> PointsIndex;
  std::map<std::vector<TTableEntry>, std::uint32_t> TableIndex;
  std::map<TSongValues, std::uint32_t> DataIndex;
  // The header's texts share one index with the song names: a song named like the author points to
  // the same text. The author text is number 0, and the misc text is 0 too if equal to it, else 1.
  Parts.AuthorText = IndexOf(TextIndex, Parts.Texts, Model.Author);
  Parts.MiscText = IndexOf(TextIndex, Parts.Texts, Model.Misc);
  for (const TPackSong& Song : Model.Songs) {
    Parts.SongName.push_back(IndexOf(TextIndex, Parts.Texts, Song.Name));
    const TSong& V = Song.Values;
    // Entry points and table are numbered before the song data, whose key holds both numbers: two
    // songs share their data only if they share these as well.
    const std::uint32_t Points =
        IndexOf(PointsIndex, Parts.Points, TPointValues{V.Stack, V.Init, V.Interrupt});
    std::vector<TTableEntry> Table;
    Table.reserve(Song.Blocks.size());
    for (const TPackBlockUse& Use : Song.Blocks) Table.push_back({Use.Address, Use.Block});
    const std::uint32_t TableNumber = IndexOf(TableIndex, Parts.Tables, Table);
    Parts.SongData.push_back(
        IndexOf(DataIndex, Parts.Data,
                TSongValues{V.SongLength, V.FadeLength, V.HiReg, V.LoReg, Points, TableNumber}));
  }
  return Parts;
}

// An item's number is the first number of its kind plus its index within the kind, so each kind
// must be added in one unbroken run. BlockBytes must be in the order of the block numbers the
// songs use.
TGraph BuildGraph(const TPackModel& Model, const TParts& Parts,
                  const std::vector<std::string>& BlockBytes) {
  TGraph G;
  const auto Add = [&G](TKind Kind, std::uint32_t Index, std::int64_t Space) {
    G.Kind.push_back(Kind);
    G.Index.push_back(Index);
    G.Space.push_back(Space);
    G.Total += Space;
  };
  const auto Count = [&G] { return static_cast<std::uint32_t>(G.Kind.size()); };
  Add(TKind::Header, 0, HeaderSize);
  Add(TKind::SongTable, 0, SongEntrySize * static_cast<std::int64_t>(Model.Songs.size()));
  // Header and song table come first as items 0 and 1, so the texts start at 2. With three texts
  // and two song data, FirstData is 5 and FirstPoints is 7.
  G.FirstText = Count();
  for (std::uint32_t T = 0; T < Parts.Texts.size(); ++T)
    Add(TKind::Text, T, TextSpace(Parts.Texts[T]));
  G.FirstData = Count();
  for (std::uint32_t D = 0; D < Parts.Data.size(); ++D) Add(TKind::Data, D, SongDataSize);
  G.FirstPoints = Count();
  for (std::uint32_t P = 0; P < Parts.Points.size(); ++P) Add(TKind::Points, P, PointsSize);
  G.FirstTable = Count();
  for (std::uint32_t T = 0; T < Parts.Tables.size(); ++T)
    Add(TKind::Table, T, TableSize(Parts.Tables[T]));
  G.FirstBlock = Count();
  for (std::uint32_t B = 0; B < BlockBytes.size(); ++B)
    Add(TKind::Block, B, BlockSpace(BlockBytes[B]));

  // Field is counted from the start of the parent, so it holds wherever the parent is placed.
  const auto Point = [&G](std::uint32_t Parent, std::int64_t Field, std::uint32_t Child) {
    G.Pointers.push_back({Parent, Child, static_cast<std::int32_t>(Field)});
  };
  Point(HeaderItem, AuthorPointerField, G.FirstText + Parts.AuthorText);
  Point(HeaderItem, MiscPointerField, G.FirstText + Parts.MiscText);
  Point(HeaderItem, SongTablePointerField, SongTableItem);
  for (std::size_t S = 0; S < Model.Songs.size(); ++S) {
    const std::int64_t Entry = SongEntrySize * static_cast<std::int64_t>(S);
    Point(SongTableItem, Entry + NamePointerField, G.FirstText + Parts.SongName[S]);
    Point(SongTableItem, Entry + DataPointerField, G.FirstData + Parts.SongData[S]);
  }
  for (std::uint32_t D = 0; D < Parts.Data.size(); ++D) {
    Point(G.FirstData + D, PointsPointerField, G.FirstPoints + Parts.Data[D].Points);
    Point(G.FirstData + D, BlocksPointerField, G.FirstTable + Parts.Data[D].Table);
  }
  // A table that names a block in two entries gets two pointers to it, as each entry's field has
  // to reach the block by itself.
  for (std::uint32_t T = 0; T < Parts.Tables.size(); ++T) {
    const std::vector<TTableEntry>& Table = Parts.Tables[T];
    for (std::size_t J = 0; J < Table.size(); ++J)
      Point(G.FirstTable + T, BlockEntrySize * static_cast<std::int64_t>(J) + OffsetPointerField,
            G.FirstBlock + Table[J].Block);
  }

  G.LinkStart.assign(G.Kind.size() + 1, 0);
  for (const TPointer& P : G.Pointers) {
    ++G.LinkStart[P.Parent + 1];
    ++G.LinkStart[P.Child + 1];
  }
  for (std::size_t I = 1; I < G.LinkStart.size(); ++I) G.LinkStart[I] += G.LinkStart[I - 1];
  G.Links.resize(G.LinkStart.back());
  // A copy moves forward as links are written, since the starts themselves must stay as they are.
  std::vector<std::uint32_t> Fill(G.LinkStart.begin(), G.LinkStart.end() - 1);
  for (const TPointer& P : G.Pointers) {
    // Each pointer is entered at both its ends, with the parent's field in both. Links keep the
    // order of the pointers, so a table's blocks are met in entry order, on which the hub's
    // grouping relies.
    G.Links[Fill[P.Parent]++] = {P.Child, P.Field, true};
    G.Links[Fill[P.Child]++] = {P.Parent, P.Field, false};
  }
  return G;
}

// Finds the first song that uses each part, for messages. Data, tables and entry points exist only
// through songs, so each gets one; a text only the header uses and a block no song uses keep None.
TUses FindUses(const TPackModel& Model, const TParts& Parts) {
  TUses U;
  U.TableSong.assign(Parts.Tables.size(), None);
  U.DataSong.assign(Parts.Data.size(), None);
  U.PointsSong.assign(Parts.Points.size(), None);
  U.TextSong.assign(Parts.Texts.size(), None);
  U.BlockSong.assign(Model.BlockNames.size(), None);
  U.BlockEntry.assign(Model.BlockNames.size(), 0);
  const auto First = [](std::uint32_t& Where, std::uint32_t Song) {
    if (Where == None) Where = Song;
  };
  for (std::uint32_t S = 0; S < Model.Songs.size(); ++S) {
    const TSongValues& Data = Parts.Data[Parts.SongData[S]];
    First(U.DataSong[Parts.SongData[S]], S);
    First(U.TableSong[Data.Table], S);
    First(U.PointsSong[Data.Points], S);
    First(U.TextSong[Parts.SongName[S]], S);
    const std::vector<TPackBlockUse>& Blocks = Model.Songs[S].Blocks;
    for (std::uint32_t J = 0; J < Blocks.size(); ++J)
      if (U.BlockSong[Blocks[J].Block] == None) {
        U.BlockSong[Blocks[J].Block] = S;
        // Zero is also the starting value, so an entry means something only where BlockSong is not
        // None.
        U.BlockEntry[Blocks[J].Block] = J;
      }
  }
  return U;
}

// Songs count from 0 but EntryLabel counts entries from 1: the first entry of the first song reads
// "song 0 block 1", then the block's name in brackets.
std::string SongLabel(std::size_t Song) { return JoinText({"song ", Decimal(Song)}); }

// With no sources listed, every block counts as from source 0; otherwise there must be one for
// each block.
std::uint32_t BlockSource(const TPackModel& Model, std::uint32_t Block) {
  return Model.BlockSources.empty() ? 0 : Model.BlockSources[Block];
}

TNamed NameItem(const TPackModel& Model, const TParts& Parts, const TUses& Uses, const TGraph& G,
                std::uint32_t Item) {
  const std::uint32_t I = G.Index[Item];
  switch (G.Kind[Item]) {
    case TKind::Header:
      return {"the header"};
    case TKind::SongTable:
      return {"the song table"};
    case TKind::Text:
      // A text shared by a song and the header is named after the song, which has a line to point
      // to.
      if (Uses.TextSong[I] != None)
        return {SongLabel(Uses.TextSong[I]) + "'s name", Model.Songs[Uses.TextSong[I]].Line,
                Model.Songs[Uses.TextSong[I]].Source};
      // Where author and misc are one text, it is called the author text.
      return {I == Parts.AuthorText ? "the author text" : "the misc text"};
    case TKind::Data:
      return {SongLabel(Uses.DataSong[I]) + "'s song data", Model.Songs[Uses.DataSong[I]].Line,
              Model.Songs[Uses.DataSong[I]].Source};
    case TKind::Points:
      return {SongLabel(Uses.PointsSong[I]) + "'s entry points",
              Model.Songs[Uses.PointsSong[I]].Line, Model.Songs[Uses.PointsSong[I]].Source};
    case TKind::Table:
      return {SongLabel(Uses.TableSong[I]) + "'s block table", Model.Songs[Uses.TableSong[I]].Line,
              Model.Songs[Uses.TableSong[I]].Source};
    case TKind::Block:
      break;
  }
  const std::uint32_t Song = Uses.BlockSong[I];
  // A block no song uses has no entry to cite, so its own name and line stand in.
  if (Song == None) return {Model.BlockNames[I], Model.BlockNameLines[I], BlockSource(Model, I)};
  const std::uint32_t Entry = Uses.BlockEntry[I];
  return {EntryLabel(Model, Song, Entry), Model.Songs[Song].Blocks[Entry].NameLine,
          Model.Songs[Song].Source};
}

std::string EntryLabel(const TPackModel& Model, std::uint32_t Song, std::uint32_t Entry) {
  const std::uint32_t Block = Model.Songs[Song].Blocks[Entry].Block;
  return JoinText(
      {SongLabel(Song), " block ", Decimal(Entry + 1), " (", Model.BlockNames[Block], ")"});
}

// Lead and What are joined with nothing between them, so any space must be part of one of them.
TPackMessage NoLayout(const TPackModel& Model, std::string_view Lead, std::uint32_t Line,
                      const std::string& What, std::uint32_t Source) {
  return TPackMessage{SourceOf(Model, Source), Line, JoinText({Lead, What})};
}

}  // namespace layout
