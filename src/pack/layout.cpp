// Laying out an AY file of the Z80-emulation type from a descriptor's model.
//
// Every structure and every block is an item, and every relative pointer
// ties two items: the target must start within -32768..32767 of the field.
// For a fixed order of the items, packing them tightly is best (a gap only
// moves things apart), so what is searched is the order.
//
// A sweep builds an order from left to right. Once one end of a pointer is
// placed, the other end gets a deadline, the latest offset it may start at.
// The items with a deadline are kept in order of the offset they must end
// by, which tells how much room is left before the tightest of them (the
// slack). Structures wait as long as their deadlines allow; blocks and texts
// fill the room before them. So the chain header -> song table -> song data
// -> block tables -> blocks stretches by itself as far as it needs to.
//
// A few fixed variants of the sweep run first (the plain arrangement with
// every structure as early as it can be, then the waiting one with blocks in
// several orders), then seeded ones, within a budget of steps: the result is
// deterministic. Where a structure must wait for its earliest start (a file
// packed to the byte), a second round with a budget of its own fills the
// room before it at once, aiming at any of the sums that land it within its
// window, rather than block by block. Before any search, three bounds refuse what no layout can
// hold. Equal texts, entry points, block tables and song data are stored
// once; every distinct block name is stored once, at a place of its own.
#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <queue>
#include <set>
#include <tuple>

#include "pack/pack.h"
#include "text/bytes.h"

namespace {

// Every structure starts at an even offset: some players read words only
// there.
std::int64_t Even(std::int64_t Size) { return Size + (Size & 1); }

struct TTableEntry {
  std::uint16_t Address;
  std::uint32_t Block;
  auto operator<=>(const TTableEntry&) const = default;
};

struct TSongValues {
  std::uint16_t SongLength;
  std::uint16_t FadeLength;
  std::uint8_t HiReg;
  std::uint8_t LoReg;
  std::uint32_t Points;
  std::uint32_t Table;
  auto operator<=>(const TSongValues&) const = default;
};

struct TPointValues {
  std::uint16_t Stack;
  std::uint16_t Init;
  std::uint16_t Interrupt;
  auto operator<=>(const TPointValues&) const = default;
};

// The distinct structures of the file, each in the order of its first use.
struct TParts {
  std::vector<std::string> Texts;
  std::vector<TPointValues> Points;
  std::vector<std::vector<TTableEntry>> Tables;
  std::vector<TSongValues> Data;
  std::uint32_t AuthorText = 0;
  std::uint32_t MiscText = 0;
  std::vector<std::uint32_t> SongName;  // per song: its text
  std::vector<std::uint32_t> SongData;  // per song: its song data
};

template <typename TItem>
std::uint32_t IndexOf(std::map<TItem, std::uint32_t>& Index, std::vector<TItem>& Items,
                      const TItem& Item) {
  const auto Found = Index.try_emplace(Item, static_cast<std::uint32_t>(Items.size()));
  if (Found.second) Items.push_back(Item);
  return Found.first->second;
}

TParts CollectParts(const TPackModel& Model) {
  TParts Parts;
  std::map<std::string, std::uint32_t> TextIndex;
  std::map<TPointValues, std::uint32_t> PointsIndex;
  std::map<std::vector<TTableEntry>, std::uint32_t> TableIndex;
  std::map<TSongValues, std::uint32_t> DataIndex;
  Parts.AuthorText = IndexOf(TextIndex, Parts.Texts, Model.Author);
  Parts.MiscText = IndexOf(TextIndex, Parts.Texts, Model.Misc);
  for (const TPackSong& Song : Model.Songs) {
    Parts.SongName.push_back(IndexOf(TextIndex, Parts.Texts, Song.Name));
    const TSong& V = Song.Values;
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

// No pointer crosses a block this long, so only one can exist, and it lies
// after everything else.
constexpr std::int64_t Uncrossable = -PointerReachBack;

// ---------------------------------------------------------------------------
// Items and the pointers between them.

enum class TKind : std::uint8_t { Header, SongTable, Text, Data, Points, Table, Block };

struct TPointer {
  std::uint32_t Parent;
  std::uint32_t Child;
  std::int32_t Field;  // the pointer's offset within its parent
};

// One end of a pointer, as seen from the other.
struct TLink {
  std::uint32_t Other;
  std::int32_t Field;
  bool ToChild;  // Other is the pointer's target
};

struct TGraph {
  std::vector<TKind> Kind;
  std::vector<std::uint32_t> Index;  // within the parts of its kind
  std::vector<std::int64_t> Space;
  std::vector<TPointer> Pointers;        // parents' layers first
  std::vector<std::uint32_t> LinkStart;  // Links of item I: [LinkStart[I], LinkStart[I + 1])
  std::vector<TLink> Links;
  std::uint32_t FirstText = 0, FirstData = 0, FirstPoints = 0, FirstTable = 0, FirstBlock = 0;
  std::int64_t Total = 0;  // the bytes of all items
};

constexpr std::uint32_t HeaderItem = 0;
constexpr std::uint32_t SongTableItem = 1;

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
  std::vector<std::uint32_t> Fill(G.LinkStart.begin(), G.LinkStart.end() - 1);
  for (const TPointer& P : G.Pointers) {
    G.Links[Fill[P.Parent]++] = {P.Child, P.Field, true};
    G.Links[Fill[P.Child]++] = {P.Parent, P.Field, false};
  }
  return G;
}

// ---------------------------------------------------------------------------
// What names an item in a message, and the line it concerns.

struct TUses {
  std::vector<std::uint32_t> TableSong;  // per table: the first song with it
  std::vector<std::uint32_t> DataSong;   // per song data
  std::vector<std::uint32_t> PointsSong;
  std::vector<std::uint32_t> TextSong;    // per text: the first song named by it, or none
  std::vector<std::uint32_t> BlockSong;   // per block: the first song loading it
  std::vector<std::uint32_t> BlockEntry;  // and its entry in that song's table
};

constexpr std::uint32_t None = 0xFFFFFFFF;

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
        U.BlockEntry[Blocks[J].Block] = J;
      }
  }
  return U;
}

std::string SongLabel(std::size_t Song) { return JoinText({"song ", Decimal(Song)}); }

struct TNamed {
  std::string Text;
  std::uint32_t Line = 0;
  std::uint32_t Source = 0;  // the descriptor that Line is in
};

// The descriptor that a block's first CodeName line is in.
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
      if (Uses.TextSong[I] != None)
        return {SongLabel(Uses.TextSong[I]) + "'s name", Model.Songs[Uses.TextSong[I]].Line,
                Model.Songs[Uses.TextSong[I]].Source};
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
  if (Song == None) return {Model.BlockNames[I], Model.BlockNameLines[I], BlockSource(Model, I)};
  const std::uint32_t Entry = Uses.BlockEntry[I];
  return {
      JoinText({SongLabel(Song), " block ", Decimal(Entry + 1), " (", Model.BlockNames[I], ")"}),
      Model.Songs[Song].Blocks[Entry].NameLine, Model.Songs[Song].Source};
}

TPackMessage NoLayout(const TPackModel& Model, std::uint32_t Line, const std::string& What,
                      std::uint32_t Source = 0) {
  return TPackMessage{SourceOf(Model, Source), Line,
                      JoinText({"no layout reaches every part: ", What})};
}

// ---------------------------------------------------------------------------
// Bounds that prove a model impossible before any search.

// Two blocks no pointer crosses.
std::optional<TPackMessage> TwoUncrossable(const TPackModel& Model, const TUses& Uses,
                                           const TGraph& G) {
  std::uint32_t First = None;
  for (std::uint32_t Item = G.FirstBlock; Item < G.Kind.size(); ++Item) {
    if (G.Space[Item] < Uncrossable) continue;
    if (First == None) {
      First = Item;
      continue;
    }
    const std::uint32_t B = G.Index[Item];
    const std::uint32_t Song = Uses.BlockSong[B];
    return NoLayout(Model,
                    Song == None ? Model.BlockNameLines[B]
                                 : Model.Songs[Song].Blocks[Uses.BlockEntry[B]].NameLine,
                    JoinText({Model.BlockNames[G.Index[First]], " and ", Model.BlockNames[B],
                              " are both ", Decimal(Uncrossable - 1),
                              " bytes or longer, and no pointer reaches past either"}),
                    Song == None ? BlockSource(Model, B) : Model.Songs[Song].Source);
  }
  return std::nullopt;
}

// The latest offset each item can start at, each pointer as far forward as
// it goes from its parent's latest.
std::vector<std::int64_t> LatestStarts(const TGraph& G) {
  std::vector<std::int64_t> Latest(G.Kind.size(), 0);
  for (const TPointer& P : G.Pointers)
    Latest[P.Child] = std::max(Latest[P.Child], Latest[P.Parent] + P.Field + PointerReachForward);
  return Latest;
}

// A block no pointer crosses lies last, so it starts where all the other
// items end, whatever their order; every item tied to it by pointers must
// then start late enough to reach it. The earliest start of each item, or
// none when there is no such block.
std::vector<std::int64_t> EarliestStarts(const TGraph& G, std::uint32_t& LastBlock) {
  LastBlock = None;
  for (std::uint32_t Item = G.FirstBlock; Item < G.Kind.size(); ++Item)
    if (G.Space[Item] >= Uncrossable) LastBlock = Item;
  if (LastBlock == None) return {};
  std::vector<std::int64_t> Earliest(G.Kind.size(), 0);
  Earliest[LastBlock] = G.Total - G.Space[LastBlock];
  std::vector<std::uint32_t> Work = {LastBlock};
  while (!Work.empty()) {
    const std::uint32_t Item = Work.back();
    Work.pop_back();
    for (std::uint32_t K = G.LinkStart[Item]; K < G.LinkStart[Item + 1]; ++K) {
      const TLink& Link = G.Links[K];
      const std::int64_t From = Link.ToChild ? Earliest[Item] + Link.Field + PointerReachBack
                                             : Earliest[Item] - Link.Field - PointerReachForward;
      if (From > Earliest[Link.Other]) {
        Earliest[Link.Other] = From;
        Work.push_back(Link.Other);
      }
    }
  }
  return Earliest;
}

std::optional<TPackMessage> TooEarly(const TPackModel& Model, const TParts& Parts,
                                     const TUses& Uses, const TGraph& G,
                                     const std::vector<std::int64_t>& Earliest,
                                     std::uint32_t LastBlock) {
  if (Earliest.empty()) return std::nullopt;
  const std::vector<std::int64_t> Latest = LatestStarts(G);
  for (std::uint32_t Item = 0; Item < G.Kind.size(); ++Item)
    if (Earliest[Item] > Latest[Item]) {
      const TNamed Named = NameItem(Model, Parts, Uses, G, Item);
      return NoLayout(Model, Named.Line,
                      JoinText({Named.Text, " cannot lie far enough on to reach ",
                                Model.BlockNames[G.Index[LastBlock]],
                                ", which no pointer crosses and so lies last"}),
                      Named.Source);
    }
  return std::nullopt;
}

// The items that must start by an offset all lie between the header and it,
// but for the one that starts last.
std::optional<TPackMessage> TooMuchBefore(const TPackModel& Model, const TGraph& G) {
  const std::vector<std::int64_t> Latest = LatestStarts(G);
  std::vector<std::uint32_t> Order(G.Kind.size() - 1);
  for (std::uint32_t I = 0; I < Order.size(); ++I) Order[I] = I + 1;
  std::sort(Order.begin(), Order.end(), [&Latest](std::uint32_t A, std::uint32_t B) {
    return std::tie(Latest[A], A) < std::tie(Latest[B], B);
  });
  std::int64_t Sum = 0, Largest = 0;
  for (std::size_t K = 0; K < Order.size(); ++K) {
    Sum += G.Space[Order[K]];
    Largest = std::max(Largest, G.Space[Order[K]]);
    const std::int64_t By = Latest[Order[K]];
    if (K + 1 < Order.size() && Latest[Order[K + 1]] == By) continue;
    if (Sum - Largest > By - HeaderSize)
      return NoLayout(
          Model, 0,
          JoinText({"the blocks and structures that must start by offset ",
                    Decimal(static_cast<std::uint64_t>(By)), " take ",
                    Decimal(static_cast<std::uint64_t>(Sum)), " bytes, more than fit there"}));
  }
  return std::nullopt;
}

// A table's blocks all start within the reach of its entries, around the
// table itself: all but the last lie within that window, beside the table.
constexpr std::int64_t TableWindow =
    PointerReachForward - PointerReachBack - BlockEntrySize - BlockTableEndSize;

std::optional<TPackMessage> TableOutgrown(const TPackModel& Model, const TParts& Parts,
                                          const TUses& Uses, const TGraph& G) {
  std::vector<std::uint32_t> Seen(Model.BlockNames.size(), None);
  for (std::uint32_t T = 0; T < Parts.Tables.size(); ++T) {
    std::int64_t Sum = 0, Largest = 0;
    for (const TTableEntry& Entry : Parts.Tables[T]) {
      if (Seen[Entry.Block] == T) continue;
      Seen[Entry.Block] = T;
      const std::int64_t Space = G.Space[G.FirstBlock + Entry.Block];
      Sum += Space;
      Largest = std::max(Largest, Space);
    }
    if (Sum - Largest > TableWindow)
      return NoLayout(Model, Model.Songs[Uses.TableSong[T]].Line,
                      JoinText({SongLabel(Uses.TableSong[T]), "'s blocks take ",
                                Decimal(static_cast<std::uint64_t>(Sum)),
                                " bytes, more than can start within reach of its block table"}),
                      Model.Songs[Uses.TableSong[T]].Source);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The sweep.

enum class TOrder : std::uint8_t { Given, Larger, Smaller, Reversed, Shuffled };

struct TVariant {
  bool Eager = false;              // structures placed as soon as a pointer names them
  bool FreshFirst = false;         // blocks no placed table names go before those one does
  bool LargerFirst = false;        // Keys are the blocks' sizes, negated
  bool AtOnce = false;             // the room before a waiting structure is filled at once
  std::vector<std::int64_t> Keys;  // per block: blocks without a deadline go by it, lowest first
  // Which of the sums that fill a room exactly is taken: 0 the smallest,
  // else one drawn from this seed.
  std::uint64_t FillSeed = 0;
  // Per item: the latest start that a repair allows it (Unbounded: none);
  // empty: no repair.
  std::vector<std::int64_t> Holds;
};

constexpr std::int64_t Unbounded = std::numeric_limits<std::int64_t>::max() / 4;

// How far a failed sweep got, and what it could not place.
struct TFailure {
  std::size_t Placed = 0;
  std::uint32_t Item = None;
  std::uint32_t From = None;  // the item whose pointer set the deadline missed
};

struct TSweep {
  const TGraph& G;
  const std::vector<std::int64_t>& Earliest;  // empty: no item must wait
  TVariant Variant;
  std::int64_t At = HeaderSize;
  std::size_t Placed = 0;
  std::vector<std::int64_t> Place, Deadline;
  std::vector<std::uint32_t> Order;  // the items placed, first to last
  std::vector<std::uint32_t> From;
  // The items with a deadline, by the even offset they must end by: leaf L
  // holds those that must end by 2 L, in a list; a tree over the leaves
  // keeps each range's bytes and its tightest room.
  std::size_t Leaves = 1, Used = 1;
  std::vector<std::int64_t> Leaf;  // -1: no deadline in range
  std::vector<std::uint32_t> Next, Prev, Head;
  // 32 bits are enough: the bounds keep every file within a few hundred KB.
  std::vector<std::int32_t> Sum, Room;
  // Texts and blocks with a deadline, tightest first.
  std::priority_queue<std::pair<std::int64_t, std::uint32_t>,
                      std::vector<std::pair<std::int64_t, std::uint32_t>>, std::greater<>>
      Due;
  std::deque<std::uint32_t> Ready;                         // eager: named structures
  std::set<std::pair<std::int64_t, std::uint32_t>> Fresh;  // blocks without a deadline
  std::vector<std::int64_t> FreshKey;
  std::vector<std::uint32_t> Last;    // blocks too long to cross: after everything
  std::vector<std::uint32_t> Filled;  // the blocks placed without a deadline, in order
  std::vector<bool> Planned;          // structures whose room has been filled at once
  std::uint64_t FillState = 0;
  TFailure Failure;
  bool Failed = false;
  std::uint64_t& Steps;

  TSweep(const TGraph& Graph, const std::vector<std::int64_t>& Starts, std::uint64_t& StepCount)
      : G(Graph), Earliest(Starts), Steps(StepCount) {}
};

std::int64_t FloorEven(std::int64_t Offset) { return Offset - (Offset & 1); }

bool TooSoon(const TSweep& S, std::uint32_t Item) {
  return !S.Earliest.empty() && S.At < S.Earliest[Item];
}

void Fail(TSweep& S, std::uint32_t Item) {
  if (S.Failed) return;
  S.Failed = true;
  S.Failure = {S.Placed, Item, S.From[Item]};
}

constexpr std::int32_t NoRoomBound = std::numeric_limits<std::int32_t>::max() / 2;

void FixTree(TSweep& S, std::size_t LeafIndex) {
  std::size_t Node = S.Leaves + LeafIndex;
  S.Room[Node] =
      S.Sum[Node] > 0 ? static_cast<std::int32_t>(2 * LeafIndex) - S.Sum[Node] : NoRoomBound;
  for (Node /= 2; Node >= 1; Node /= 2) {
    const std::size_t L = 2 * Node, R = L + 1;
    S.Sum[Node] = S.Sum[L] + S.Sum[R];
    S.Room[Node] =
        std::min(S.Room[L], S.Room[R] == NoRoomBound ? NoRoomBound : S.Room[R] - S.Sum[L]);
  }
}

void LeaveLeaf(TSweep& S, std::uint32_t Item) {
  const std::int64_t L = S.Leaf[Item];
  if (L < 0) return;
  const auto LeafIndex = static_cast<std::size_t>(L);
  if (S.Prev[Item] != None)
    S.Next[S.Prev[Item]] = S.Next[Item];
  else
    S.Head[LeafIndex] = S.Next[Item];
  if (S.Next[Item] != None) S.Prev[S.Next[Item]] = S.Prev[Item];
  S.Sum[S.Leaves + LeafIndex] -= static_cast<std::int32_t>(S.G.Space[Item]);
  S.Leaf[Item] = -1;
  FixTree(S, LeafIndex);
}

// Files the item under its deadline; false when that lies past every offset
// the sweep can reach, which is then no constraint.
bool EnterLeaf(TSweep& S, std::uint32_t Item) {
  const std::int64_t End = FloorEven(S.Deadline[Item]) + S.G.Space[Item];
  if (End / 2 >= static_cast<std::int64_t>(S.Used)) return false;
  const auto LeafIndex = static_cast<std::size_t>(std::max<std::int64_t>(End / 2, 0));
  S.Leaf[Item] = static_cast<std::int64_t>(LeafIndex);
  S.Prev[Item] = None;
  S.Next[Item] = S.Head[LeafIndex];
  if (S.Head[LeafIndex] != None) S.Prev[S.Head[LeafIndex]] = Item;
  S.Head[LeafIndex] = Item;
  S.Sum[S.Leaves + LeafIndex] += static_cast<std::int32_t>(S.G.Space[Item]);
  FixTree(S, LeafIndex);
  return true;
}

std::int64_t SlackOf(const TSweep& S) { return S.Sum[1] > 0 ? S.Room[1] - S.At : Unbounded; }

// The item with the tightest deadline, or the one whose group is out of
// room.
std::uint32_t FirstDue(const TSweep& S, bool Tightest) {
  std::size_t Node = 1;
  while (Node < S.Leaves) {
    const std::size_t L = 2 * Node;
    if (Tightest)
      Node = S.Sum[L] > 0 ? L : L + 1;
    else
      Node = S.Room[L] <= (S.Room[L + 1] == NoRoomBound ? NoRoomBound : S.Room[L + 1] - S.Sum[L])
                 ? L
                 : L + 1;
  }
  return S.Head[Node - S.Leaves];
}

void SetDeadline(TSweep& S, std::uint32_t Item, std::int64_t Deadline, std::uint32_t From) {
  S.Deadline[Item] = Deadline;
  S.From[Item] = From;
  if (FloorEven(Deadline) < S.At) {
    Fail(S, Item);
    return;
  }
  const bool Before = S.Leaf[Item] >= 0;
  LeaveLeaf(S, Item);
  if (S.G.Kind[Item] == TKind::Block && S.G.Space[Item] >= Uncrossable) return;
  if (!EnterLeaf(S, Item)) return;
  const TKind Kind = S.G.Kind[Item];
  if (Kind == TKind::Block) {
    S.Fresh.erase({S.FreshKey[Item], Item});
    S.Due.push({S.Leaf[Item], Item});
  } else if (S.Variant.Eager) {
    if (!Before) S.Ready.push_back(Item);
  } else if (Kind == TKind::Text || Kind == TKind::Points) {
    // No pointer leads on from a text or from entry points: they gain
    // nothing by waiting, so they fill rooms as blocks do.
    S.Due.push({S.Leaf[Item], Item});
  }
}

// The latest start a pointer between Placed and Other allows Other.
std::int64_t DeadlineBy(std::int64_t Placed, const TLink& Link) {
  return Link.ToChild ? Placed + Link.Field + PointerReachForward
                      : Placed - Link.Field - PointerReachBack;
}

void PlaceItem(TSweep& S, std::uint32_t Item) {
  ++S.Steps;
  if (S.At > S.Deadline[Item] || TooSoon(S, Item)) {
    Fail(S, Item);
    return;
  }
  S.Place[Item] = S.At;
  S.Order.push_back(Item);
  LeaveLeaf(S, Item);
  if (S.G.Kind[Item] == TKind::Block) S.Fresh.erase({S.FreshKey[Item], Item});
  S.At += S.G.Space[Item];
  ++S.Placed;
  for (std::uint32_t K = S.G.LinkStart[Item]; K < S.G.LinkStart[Item + 1] && !S.Failed; ++K) {
    const TLink& Link = S.G.Links[K];
    if (S.Place[Link.Other] >= 0) continue;
    const std::int64_t Deadline = DeadlineBy(S.Place[Item], Link);
    if (Deadline < S.Deadline[Link.Other]) SetDeadline(S, Link.Other, Deadline, Item);
  }
}

// A block without a deadline goes here when the tables it gives deadlines
// to still leave room for everything that has one.
bool FreshFits(TSweep& S, std::uint32_t Block) {
  const std::int64_t After = S.At + S.G.Space[Block];
  struct TSaved {
    std::uint32_t Item;
    std::int64_t Deadline;
  };
  std::vector<TSaved> Saved;
  bool Fits = true;
  for (std::uint32_t K = S.G.LinkStart[Block]; K < S.G.LinkStart[Block + 1]; ++K) {
    const TLink& Link = S.G.Links[K];
    if (S.Place[Link.Other] >= 0) continue;
    const std::int64_t Deadline = DeadlineBy(S.At, Link);
    if (Deadline >= S.Deadline[Link.Other]) continue;
    if (FloorEven(Deadline) < After) {
      Fits = false;
      break;
    }
    Saved.push_back({Link.Other, S.Deadline[Link.Other]});
    LeaveLeaf(S, Link.Other);
    S.Deadline[Link.Other] = Deadline;
    EnterLeaf(S, Link.Other);
  }
  if (Fits) Fits = SlackOf(S) - S.G.Space[Block] >= 0;
  for (auto It = Saved.rbegin(); It != Saved.rend(); ++It) {
    LeaveLeaf(S, It->Item);
    S.Deadline[It->Item] = It->Deadline;
    EnterLeaf(S, It->Item);
  }
  return Fits;
}

// Candidates looked at for each place a fresh block could fill.
constexpr int FreshTries = 8;

bool PlaceFresh(TSweep& S, std::int64_t Slack) {
  auto It = S.Variant.LargerFirst ? S.Fresh.lower_bound({-Slack, 0}) : S.Fresh.begin();
  for (int Tries = 0; It != S.Fresh.end() && Tries < FreshTries; ++It, ++Tries) {
    ++S.Steps;
    const std::uint32_t Block = It->second;
    if (S.G.Space[Block] > Slack || TooSoon(S, Block) || !FreshFits(S, Block)) continue;
    S.Filled.push_back(Block - S.G.FirstBlock);
    PlaceItem(S, Block);
    return true;
  }
  return false;
}

// The next text or block with a deadline, if placing it now leaves room for
// the rest.
bool PlaceDue(TSweep& S, std::int64_t Slack) {
  while (!S.Due.empty()) {
    const auto [LeafIndex, Item] = S.Due.top();
    if (S.Place[Item] >= 0 || S.Leaf[Item] != LeafIndex) {
      S.Due.pop();
      continue;
    }
    if ((S.G.Space[Item] > Slack && FirstDue(S, true) != Item) || TooSoon(S, Item)) return false;
    S.Due.pop();
    PlaceItem(S, Item);
    return true;
  }
  return false;
}

// Nothing has a deadline: a structure no pointer reaches within the file
// yet, a block that fits nowhere before its table, or a block that must come
// last.
void PlaceUnbound(TSweep& S) {
  std::uint32_t Best = None;
  for (std::uint32_t Item = 1; Item < S.G.FirstBlock; ++Item)
    if (S.Place[Item] < 0 && (Best == None || S.Deadline[Item] < S.Deadline[Best])) Best = Item;
  if (Best == None && !S.Fresh.empty()) Best = S.Fresh.begin()->second;
  for (std::uint32_t Item : S.Last)
    if (Best == None && S.Place[Item] < 0) Best = Item;
  if (Best == None) {
    Fail(S, HeaderItem);
    return;
  }
  PlaceItem(S, Best);
}

std::uint64_t Mix(std::uint64_t& State) {
  State += 0x9E3779B97F4A7C15u;
  std::uint64_t Z = State;
  Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9u;
  Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBu;
  return Z ^ (Z >> 31);
}

std::vector<std::int64_t> OrderKeys(const TGraph& G, TOrder Order, std::uint64_t Seed) {
  const auto Blocks = static_cast<std::uint32_t>(G.Kind.size() - G.FirstBlock);
  std::vector<std::int64_t> Keys(Blocks);
  for (std::uint32_t B = 0; B < Blocks; ++B) Keys[B] = B;
  for (std::uint32_t B = 0; B < Blocks; ++B) {
    const std::int64_t Space = G.Space[G.FirstBlock + B];
    if (Order == TOrder::Larger) Keys[B] = -Space;
    if (Order == TOrder::Smaller) Keys[B] = Space;
    if (Order == TOrder::Reversed) Keys[B] = -Keys[B];
  }
  if (Order == TOrder::Shuffled)
    for (std::uint32_t B = Blocks; B > 1; --B) std::swap(Keys[B - 1], Keys[Mix(Seed) % B]);
  return Keys;
}

void FillFresh(TSweep& S) {
  const TGraph& G = S.G;
  S.Fresh.clear();
  S.Last.clear();
  for (std::uint32_t Item = G.FirstBlock; Item < G.Kind.size(); ++Item) {
    if (G.Space[Item] >= Uncrossable) {
      S.Last.push_back(Item);
      continue;
    }
    S.FreshKey[Item] = S.Variant.Keys[Item - G.FirstBlock];
    S.Fresh.insert({S.FreshKey[Item], Item});
  }
}

// Blocks looked at for filling a room exactly: the rest of a room at its
// end, and a whole room at once.
constexpr std::size_t ExactTries = 48;
constexpr std::size_t PlanTries = 128;

// The items that may start now and fit within High words, at most Most of
// them: the blocks without a deadline in the order of their keys, then, if
// asked, every text (named yet or not) and the entry points that wait for
// theirs (no pointer leads on from them, so placing one early holds nothing
// else back), then the song data and entry points that no placed item names
// yet. A structure may lie
// before the one that names it: a file packed to the byte can need those
// bytes in the room before the song table, and the deadlines the placed
// item then gives the items on either side of it keep them reachable.
std::vector<std::uint32_t> FillCandidates(TSweep& S, std::int64_t High, std::size_t Most,
                                          bool Waiting) {
  std::vector<std::uint32_t> Items;
  // Filling a whole room, an item may start anywhere in it.
  const std::int64_t Latest = Waiting ? S.At + 2 * High : S.At;
  const auto Fits = [&S, High, Latest](std::uint32_t Item) {
    return S.G.Space[Item] / 2 <= High &&
           (S.Earliest.empty() || S.Earliest[Item] + S.G.Space[Item] <= Latest ||
            S.Earliest[Item] <= S.At);
  };
  for (auto It = S.Fresh.begin(); It != S.Fresh.end() && Items.size() < Most; ++It) {
    ++S.Steps;
    if (Fits(It->second)) Items.push_back(It->second);
  }
  if (!Waiting) return Items;
  const auto Leaves = [&](std::uint32_t From, std::uint32_t To, bool Named) {
    for (std::uint32_t Item = From; Item < To && Items.size() < Most; ++Item) {
      ++S.Steps;
      if (S.Place[Item] < 0 && (S.Leaf[Item] >= 0 || !Named) && Fits(Item)) Items.push_back(Item);
    }
  };
  Leaves(S.G.FirstText, S.G.FirstData, false);
  Leaves(S.G.FirstPoints, S.G.FirstTable, true);
  for (std::uint32_t Item = S.G.FirstData; Item < S.G.FirstTable && Items.size() < Most; ++Item) {
    ++S.Steps;
    if (S.Place[Item] < 0 && S.Leaf[Item] < 0 && Fits(Item)) Items.push_back(Item);
  }
  return Items;
}

// Of the items chosen to fill a room, the first that may go now: a block
// whose entry lies farther on in its table holds the table back less if it
// goes later, and one may have to wait for its earliest start. The first of
// them when none fits.
std::size_t NextThatFits(TSweep& S, const std::vector<std::uint32_t>& Chosen) {
  for (std::size_t K = 0; K < Chosen.size(); ++K)
    if (!TooSoon(S, Chosen[K]) && (S.G.Kind[Chosen[K]] != TKind::Block || FreshFits(S, Chosen[K])))
      return K;
  return 0;
}

// Which sum in [Low, High] (in words) the fill aims at, of those Has
// allows: the smallest, or with a seed, any of them. None: no sum fits.
template <typename THas>
std::int64_t FillTarget(TSweep& S, std::int64_t Low, std::int64_t High, const THas& Has) {
  std::vector<std::int64_t> Sums;
  for (std::int64_t Sum = std::max<std::int64_t>(Low, 1); Sum <= High; ++Sum)
    if (Has(Sum)) {
      if (S.Variant.FillSeed == 0) return Sum;
      Sums.push_back(Sum);
    }
  S.Steps += static_cast<std::uint64_t>(std::max<std::int64_t>(High - Low, 0));
  if (Sums.empty()) return -1;
  return Sums[Mix(S.FillState) % Sums.size()];
}

// An item must start within [From, To] and no single block fills the room
// before it: a few blocks without a deadline whose sizes add up to a start
// there, if there are such, placed now. Most bounds the blocks looked at.
bool FillExactly(TSweep& S, std::int64_t From, std::int64_t To, std::size_t Most,
                 bool Waiting = false) {
  const std::int64_t Low = (From - S.At + 1) / 2, High = (To - S.At) / 2;  // in words
  if (High <= 0 || High > 0x8000) return false;
  const std::vector<std::uint32_t> Blocks = FillCandidates(S, High, Most, Waiting);
  const auto Words = static_cast<std::size_t>(High / 64 + 1);
  // Reach[K]: the sums the first K blocks make, one bit a word of room.
  std::vector<std::vector<std::uint64_t>> Reach(Blocks.size() + 1,
                                                std::vector<std::uint64_t>(Words, 0));
  Reach[0][0] = 1;
  for (std::size_t K = 0; K < Blocks.size(); ++K) {
    const auto Shift = static_cast<std::size_t>(S.G.Space[Blocks[K]] / 2);
    const std::vector<std::uint64_t>& Was = Reach[K];
    std::vector<std::uint64_t>& Now = Reach[K + 1];
    for (std::size_t W = 0; W < Words; ++W) {
      Now[W] |= Was[W];
      const std::size_t To = W + Shift / 64, Bit = Shift % 64;
      if (To < Words) Now[To] |= Was[W] << Bit;
      if (Bit != 0 && To + 1 < Words) Now[To + 1] |= Was[W] >> (64 - Bit);
    }
    S.Steps += Words;
  }
  const auto Has = [&Reach](std::size_t K, std::int64_t Sum) {
    return ((Reach[K][static_cast<std::size_t>(Sum / 64)] >> (Sum % 64)) & 1) != 0;
  };
  std::int64_t Sum =
      FillTarget(S, Low, High, [&](std::int64_t Sum) { return Has(Blocks.size(), Sum); });
  if (Sum < 0) return false;
  // The blocks of lowest keys are kept: a later block is taken only where
  // the sum needs it.
  std::vector<std::uint32_t> Chosen;
  for (std::size_t K = Blocks.size(); K > 0 && Sum > 0; --K)
    if (!Has(K - 1, Sum)) {
      Chosen.push_back(Blocks[K - 1]);
      Sum -= S.G.Space[Blocks[K - 1]] / 2;
    }
  std::reverse(Chosen.begin(), Chosen.end());
  while (!Chosen.empty() && !S.Failed) {
    const std::size_t Next = Waiting ? NextThatFits(S, Chosen) : 0;
    const std::uint32_t Item = Chosen[Next];
    Chosen.erase(Chosen.begin() + static_cast<std::ptrdiff_t>(Next));
    if (S.G.Kind[Item] == TKind::Block) S.Filled.push_back(Item - S.G.FirstBlock);
    PlaceItem(S, Item);
  }
  return true;
}

// The tightest structure must wait for its earliest start: the room before
// it is filled at once from every item that may go there, rather than block
// by block, which can leave a remainder no block fits. Once for each
// structure; the items due with it go first.
bool FillRoomAtOnce(TSweep& S) {
  if (!S.Variant.AtOnce || S.Earliest.empty() || S.Sum[1] == 0) return false;
  const std::uint32_t Item = FirstDue(S, true);
  const TKind Kind = S.G.Kind[Item];
  if (Kind == TKind::Block || Kind == TKind::Text || S.Planned[Item] || !TooSoon(S, Item))
    return false;
  S.Planned[Item] = true;
  const std::int64_t WithIt =
      S.Sum[S.Leaves + static_cast<std::size_t>(S.Leaf[Item])] - S.G.Space[Item];
  return FillExactly(S, S.Earliest[Item] - WithIt, FloorEven(S.Deadline[Item]) - WithIt, PlanTries,
                     true);
}

// Empties what a sweep left behind; the first time, makes room for it.
void Reset(TSweep& S) {
  const TGraph& G = S.G;
  const std::size_t N = G.Kind.size();
  if (S.Leaf.size() != N) {
    S.Used = static_cast<std::size_t>(G.Total / 2 + 2);
    while (S.Leaves < S.Used) S.Leaves *= 2;
    S.Head.assign(S.Leaves, None);
    S.Sum.assign(2 * S.Leaves, 0);
    S.Room.assign(2 * S.Leaves, NoRoomBound);
    S.Leaf.assign(N, -1);
    S.Steps += S.Leaves / 64;
  }
  for (std::uint32_t Item = 0; Item < S.Leaf.size(); ++Item) LeaveLeaf(S, Item);
  S.Place.assign(N, -1);
  S.Order.clear();
  S.Deadline.assign(N, Unbounded);
  S.From.assign(N, None);
  S.Next.assign(N, None);
  S.Prev.assign(N, None);
  S.FreshKey.assign(N, 0);
  S.Due = {};
  S.Ready.clear();
  S.Filled.clear();
  S.Planned.assign(N, false);
  S.FillState = S.Variant.FillSeed;
  S.Placed = 0;
  S.Failed = false;
  S.Failure = {};
  S.Steps += N;
}

// The offset of every item, or a failure.
bool Sweep(TSweep& S) {
  const std::size_t N = S.G.Kind.size();
  Reset(S);
  FillFresh(S);

  S.At = 0;
  PlaceItem(S, HeaderItem);
  for (std::uint32_t Item = 1; Item < S.Variant.Holds.size() && !S.Failed; ++Item)
    if (S.Variant.Holds[Item] < S.Deadline[Item]) SetDeadline(S, Item, S.Variant.Holds[Item], None);
  while (S.Placed < N && !S.Failed) {
    const std::int64_t Room = SlackOf(S);
    if (Room < 0) {
      Fail(S, FirstDue(S, false));
      break;
    }
    if (S.Variant.Eager) {
      while (!S.Ready.empty() && S.Place[S.Ready.front()] >= 0) S.Ready.pop_front();
      if (!S.Ready.empty()) {
        const std::uint32_t Item = S.Ready.front();
        S.Ready.pop_front();
        PlaceItem(S, Item);
        continue;
      }
    }
    if (!S.Variant.FreshFirst && PlaceDue(S, Room)) continue;
    if (FillRoomAtOnce(S)) continue;
    if (PlaceFresh(S, Room)) continue;
    if (S.Variant.FreshFirst && PlaceDue(S, Room)) continue;
    // The tightest structure would start with room before it that no block
    // fills: that room is filled exactly from the small items, or every part
    // that its pointers reach loses it.
    if (Room > 0 && S.Sum[1] > 0 && FillExactly(S, S.At + Room, S.At + Room, ExactTries, true))
      continue;
    if (S.Sum[1] > 0) {
      const std::uint32_t Item = FirstDue(S, true);
      if (TooSoon(S, Item) &&
          FillExactly(S, S.Earliest[Item], FloorEven(S.Deadline[Item]), ExactTries))
        continue;
      PlaceItem(S, Item);
      continue;
    }
    PlaceUnbound(S);
  }
  return !S.Failed;
}

// ---------------------------------------------------------------------------
// Checking and writing a layout.

struct TPlaces {
  std::int64_t SongTable = 0;
  std::vector<std::int64_t> Texts, Points, Tables, Data, Blocks;
  std::int64_t Size = 0;
};

TPlaces PlacesOf(const TGraph& G, const std::vector<std::int64_t>& Place) {
  TPlaces P;
  P.SongTable = Place[SongTableItem];
  for (std::uint32_t Item = 0; Item < G.Kind.size(); ++Item) {
    P.Size = std::max(P.Size, Place[Item] + G.Space[Item]);
    switch (G.Kind[Item]) {
      case TKind::Text:
        P.Texts.push_back(Place[Item]);
        break;
      case TKind::Data:
        P.Data.push_back(Place[Item]);
        break;
      case TKind::Points:
        P.Points.push_back(Place[Item]);
        break;
      case TKind::Table:
        P.Tables.push_back(Place[Item]);
        break;
      case TKind::Block:
        P.Blocks.push_back(Place[Item]);
        break;
      case TKind::Header:
      case TKind::SongTable:
        break;
    }
  }
  return P;
}

// Every pointer of the file, as written, reaches its target, and no two
// items overlap.
// Every pointer of the file, as written, reaches its target, and the items
// lie one after the other in Order from offset 0, each at an even offset.
bool EveryPointerReaches(const TGraph& G, const std::vector<std::int64_t>& Place,
                         const std::vector<std::uint32_t>& Order) {
  for (const TPointer& P : G.Pointers)
    if (!PointerReaches(Place[P.Parent] + P.Field, Place[P.Child])) return false;
  if (Order.size() != G.Kind.size()) return false;
  std::int64_t At = 0;
  for (std::uint32_t Item : Order) {
    if (Place[Item] != At || (At & 1) != 0) return false;
    At += G.Space[Item];
  }
  return true;
}

// The structures first, then the blocks, each kind in order: small files
// need no more.
bool PlacePlainly(const TGraph& G, std::vector<std::int64_t>& Place,
                  std::vector<std::uint32_t>& Order) {
  Place.assign(G.Kind.size(), 0);
  Order.resize(G.Kind.size());
  std::int64_t At = 0;
  for (std::uint32_t Item = 0; Item < G.Kind.size(); ++Item) {
    Order[Item] = Item;
    Place[Item] = At;
    At += G.Space[Item];
  }
  return EveryPointerReaches(G, Place, Order);
}

void PutBytes(std::string& Bytes, std::int64_t At, std::string_view Source) {
  std::memcpy(Bytes.data() + At, Source.data(), Source.size());
}

template <typename TRecord>
void PutRecord(std::string& Bytes, std::int64_t At, const TRecord& Record) {
  std::memcpy(Bytes.data() + At, &Record, sizeof Record);
}

void WriteHeader(std::string& Bytes, const TPackModel& Model, const TParts& Parts,
                 const TPlaces& Places) {
  TAyHeader Header{};
  std::memcpy(Header.FileId.data(), AyFileId.data(), AyFileId.size());
  std::memcpy(Header.TypeId.data(), EmulationTypeId.data(), EmulationTypeId.size());
  Header.FileVersion = Model.Header.FileVersion;
  Header.PlayerVersion = Model.Header.PlayerVersion;
  Header.AuthorPointer = PointerBytes(AuthorPointerField, Places.Texts[Parts.AuthorText]);
  Header.MiscPointer = PointerBytes(MiscPointerField, Places.Texts[Parts.MiscText]);
  Header.LastSongIndex = static_cast<std::uint8_t>(Model.Songs.size() - 1);
  Header.FirstSong = Model.Header.FirstSong;
  Header.SongTablePointer = PointerBytes(SongTablePointerField, Places.SongTable);
  PutRecord(Bytes, 0, Header);
}

void WriteStructures(std::string& Bytes, const TPackModel& Model, const TParts& Parts,
                     const TPlaces& Places, const std::vector<std::string>& BlockBytes) {
  WriteHeader(Bytes, Model, Parts, Places);
  for (std::size_t S = 0; S < Model.Songs.size(); ++S) {
    const std::int64_t At = Places.SongTable + SongEntrySize * static_cast<std::int64_t>(S);
    PutRecord(Bytes, At,
              TSongEntry{PointerBytes(At + NamePointerField, Places.Texts[Parts.SongName[S]]),
                         PointerBytes(At + DataPointerField, Places.Data[Parts.SongData[S]])});
  }
  for (std::size_t D = 0; D < Parts.Data.size(); ++D) {
    const TSongValues& Values = Parts.Data[D];
    const std::int64_t At = Places.Data[D];
    PutRecord(Bytes, At,
              TSongData{{0, 1, 2, 3},  // the channel bytes every known player expects
                        WordBytes(Values.SongLength),
                        WordBytes(Values.FadeLength),
                        Values.HiReg,
                        Values.LoReg,
                        PointerBytes(At + PointsPointerField, Places.Points[Values.Points]),
                        PointerBytes(At + BlocksPointerField, Places.Tables[Values.Table])});
  }
  for (std::size_t P = 0; P < Parts.Points.size(); ++P) {
    const TPointValues& Values = Parts.Points[P];
    PutRecord(
        Bytes, Places.Points[P],
        TPoints{WordBytes(Values.Stack), WordBytes(Values.Init), WordBytes(Values.Interrupt)});
  }
  for (std::size_t T = 0; T < Parts.Texts.size(); ++T)
    PutBytes(Bytes, Places.Texts[T], Parts.Texts[T]);
  for (std::size_t T = 0; T < Parts.Tables.size(); ++T) {
    std::int64_t At = Places.Tables[T];
    for (const TTableEntry& Entry : Parts.Tables[T]) {
      const auto Length = static_cast<std::uint16_t>(BlockBytes[Entry.Block].size());
      PutRecord(Bytes, At,
                TBlockEntry{WordBytes(Entry.Address), WordBytes(Length),
                            PointerBytes(At + OffsetPointerField, Places.Blocks[Entry.Block])});
      At += BlockEntrySize;
    }
  }
  for (std::size_t B = 0; B < BlockBytes.size(); ++B)
    PutBytes(Bytes, Places.Blocks[B], BlockBytes[B]);
}

std::optional<TPackMessage> CheckBlockSizes(const TPackModel& Model,
                                            const std::vector<std::string>& BlockBytes) {
  if (BlockBytes.size() != Model.BlockNames.size())
    return TPackMessage{Model.FileName, 0, "block bytes missing for some block files"};
  for (std::size_t B = 0; B < BlockBytes.size(); ++B)
    if (std::optional<TPackMessage> Problem = CheckBlockSize(Model, B, BlockBytes[B].size()))
      return Problem;
  for (const TPackSong& Song : Model.Songs)
    for (const TPackBlockUse& Use : Song.Blocks) {
      const auto Size = static_cast<std::int64_t>(BlockBytes[Use.Block].size());
      if (Use.Address + Size > AddressSpaceSize)
        return TPackMessage{SourceOf(Model, Song.Source), Use.AddressLine,
                            "CodeAddress: " + Model.BlockNames[Use.Block] + " (" +
                                Decimal(static_cast<std::uint64_t>(Size)) + " bytes) at " +
                                Decimal(Use.Address) + " runs past address " +
                                Decimal(AddressSpaceSize - 1)};
    }
  return std::nullopt;
}

struct TFixedVariant {
  bool Eager;
  bool FreshFirst;
  TOrder Order;
};

// The fixed variants, tried in this order before any seeded one.
constexpr TFixedVariant FixedVariants[] = {
    {true, false, TOrder::Given},    {false, false, TOrder::Given},
    {false, false, TOrder::Larger},  {false, true, TOrder::Given},
    {false, true, TOrder::Larger},   {false, false, TOrder::Reversed},
    {false, false, TOrder::Smaller}, {false, true, TOrder::Reversed},
};
constexpr int SeededVariants = 16;

// The steps all sweeps together may take, and the most sweeps: a refusal
// without a proof costs at most this.
constexpr std::uint64_t StepBudget = 1u << 22;
constexpr int MostSweeps = 20000;
constexpr int RepairRounds = 200;

// The search so far: the variant that got farthest, and how it failed.
struct TSearch {
  TVariant Best;
  std::int64_t Reached = -1;
  TFailure Failure;
  std::vector<std::uint32_t> Filled;  // the best sweep's blocks placed without a deadline
  int Sweeps = 0;
};

// Sweeps with Variant; true when it places everything. A variant that gets
// at least as far as the best so far becomes the best.
bool Attempt(TSweep& S, TVariant Variant, TSearch& Search) {
  ++Search.Sweeps;
  S.Variant = std::move(Variant);
  if (Sweep(S) && EveryPointerReaches(S.G, S.Place, S.Order)) return true;
  if (S.Failed && S.At >= Search.Reached) {
    Search.Reached = S.At;
    Search.Failure = S.Failure;
    Search.Best = std::move(S.Variant);
    Search.Filled = S.Filled;
  }
  return false;
}

// One round of the search, every sweep filling rooms at once or none, until
// the steps reach Budget.
bool SearchRound(TSweep& S, TSearch& Search, bool AtOnce, std::uint64_t Budget) {
  const TGraph& G = S.G;
  for (const TFixedVariant& Fixed : FixedVariants) {
    TVariant V{Fixed.Eager,
               Fixed.FreshFirst,
               Fixed.Order == TOrder::Larger,
               AtOnce,
               OrderKeys(G, Fixed.Order, 0),
               0,
               {}};
    if (Attempt(S, std::move(V), Search)) return true;
  }
  std::uint64_t Seed = 0x5EED;
  for (int K = 0; K < SeededVariants && S.Steps < Budget; ++K) {
    const bool FreshFirst = (Mix(Seed) & 1) != 0;
    TVariant V{false,
               FreshFirst,
               false,
               AtOnce,
               OrderKeys(G, TOrder::Shuffled, Mix(Seed)),
               AtOnce ? Mix(Seed) | 1 : 0,
               {}};
    if (Attempt(S, std::move(V), Search)) return true;
  }
  // Local search on the best order: swap two blocks, keep what gets at
  // least as far.
  TVariant& Best = Search.Best;
  if (Best.Keys.size() < 2) return false;
  if (Best.LargerFirst) {
    std::vector<std::uint32_t> Order(Best.Keys.size());
    for (std::uint32_t B = 0; B < Order.size(); ++B) Order[B] = B;
    std::sort(Order.begin(), Order.end(), [&Best](std::uint32_t A, std::uint32_t B) {
      return std::tie(Best.Keys[A], A) < std::tie(Best.Keys[B], B);
    });
    for (std::uint32_t R = 0; R < Order.size(); ++R) Best.Keys[Order[R]] = R;
    Best.LargerFirst = false;
  }
  Best.Eager = false;
  const int Sweeps = Search.Sweeps;
  while (S.Steps < Budget && Search.Sweeps < Sweeps + MostSweeps) {
    TVariant V = Search.Best;
    const std::uint64_t Blocks = V.Keys.size();
    // Half the time one of the blocks is among the last few placed before
    // the sweep failed.
    const std::vector<std::uint32_t>& Filled = Search.Filled;
    const std::uint64_t Near = std::min<std::uint64_t>(Filled.size(), 8);
    const std::uint64_t First = Near > 0 && Mix(Seed) % 2 == 0
                                    ? Filled[Filled.size() - 1 - Mix(Seed) % Near]
                                    : Mix(Seed) % Blocks;
    std::swap(V.Keys[First], V.Keys[Mix(Seed) % Blocks]);
    if (Mix(Seed) % 8 == 0) V.FreshFirst = !V.FreshFirst;
    if (AtOnce && Mix(Seed) % 4 == 0) V.FillSeed = Mix(Seed) | 1;
    if (Attempt(S, std::move(V), Search)) return true;
  }
  return false;
}

// The sweep of Variant again and again, each failure moving the part out
// of reach, and the parts that took its room, earlier: the item that missed
// its deadline is held to it from the start, and the items due with it to
// where the failed sweep was, so that the next sweep places them before the
// blocks that filled their room. Within its own rounds and the steps up to
// Budget.
bool Repair(TSweep& S, TVariant Variant, std::uint64_t Budget) {
  const TGraph& G = S.G;
  Variant.Holds.assign(G.Kind.size(), Unbounded);
  for (int Round = 0; Round < RepairRounds && S.Steps < Budget; ++Round) {
    S.Variant = Variant;
    if (Sweep(S)) return EveryPointerReaches(G, S.Place, S.Order);
    const std::uint32_t Missed = S.Failure.Item;
    if (Missed == None || Missed == HeaderItem) return false;
    const std::int64_t Due = FloorEven(S.Deadline[Missed]);
    bool Moved = false;
    const auto Hold = [&](std::uint32_t Item, std::int64_t By) {
      if (By <= HeaderSize || By >= Variant.Holds[Item]) return;
      Variant.Holds[Item] = By;
      Moved = true;
    };
    Hold(Missed, Due);
    // The items due with it, tightest first, until they make up the bytes
    // that were short.
    std::vector<std::uint32_t> With;
    std::int64_t Bytes = 0;
    if (S.Leaf[Missed] >= 0)
      for (std::uint32_t Item = 1; Item < G.Kind.size(); ++Item)
        if (Item != Missed && S.Place[Item] < 0 && S.Leaf[Item] >= 0 &&
            S.Leaf[Item] <= S.Leaf[Missed]) {
          With.push_back(Item);
          Bytes += G.Space[Item];
        }
    S.Steps += G.Kind.size();
    std::sort(With.begin(), With.end(), [&S](std::uint32_t A, std::uint32_t B) {
      return std::tie(S.Leaf[A], A) < std::tie(S.Leaf[B], B);
    });
    const std::int64_t Short = Bytes - (Due - S.At);
    std::int64_t Taken = 0;
    std::size_t Count = 0;
    while (Count < With.size() && Taken < Short) Taken += G.Space[With[Count++]];
    for (std::size_t K = 0; K < Count; ++K) Hold(With[K], FloorEven(S.At - Taken));
    if (!Moved) return false;
  }
  return false;
}

// The sweeps that fill a room block by block first: they find most layouts,
// and cheaply. Then, with a budget of their own, the sweeps that fill the
// room before a waiting structure at once, which files packed to the byte
// need. A refusal tells how the first round failed.
bool SearchBySweeps(TSweep& S, TSearch& Search) {
  if (SearchRound(S, Search, false, StepBudget)) return true;
  if (Repair(S, Search.Best, S.Steps + StepBudget)) return true;
  if (S.Earliest.empty()) return false;
  TSearch AtOnce;
  return SearchRound(S, AtOnce, true, S.Steps + StepBudget);
}

}  // namespace

std::optional<TPackMessage> CheckBlockSize(const TPackModel& Model, std::size_t Block,
                                           std::size_t Size) {
  if (Size <= MaxBlockSize) return std::nullopt;
  return TPackMessage{
      SourceOf(Model, BlockSource(Model, static_cast<std::uint32_t>(Block))),
      Model.BlockNameLines[Block],
      JoinText({Model.BlockNames[Block], " holds more than ", Decimal(MaxBlockSize), " bytes"})};
}

std::size_t MostBlockBytes(const TPackModel& Model) {
  std::size_t LongestTable = 0;
  for (const TPackSong& Song : Model.Songs)
    LongestTable = std::max(LongestTable, Song.Blocks.size());
  // Header -> song table -> song data -> block table -> a block's start,
  // each as far forward as a pointer goes, then the block itself.
  const auto Reach = static_cast<std::size_t>(PointerReachForward);
  return static_cast<std::size_t>(SongTablePointerField) + Reach +
         static_cast<std::size_t>(SongEntrySize) * Model.Songs.size() + Reach +
         static_cast<std::size_t>(SongDataSize) + Reach +
         static_cast<std::size_t>(BlockEntrySize) * LongestTable + Reach + MaxBlockSize;
}

std::optional<TPackMessage> LayOutAyFile(const TPackModel& Model,
                                         const std::vector<std::string>& BlockBytes,
                                         std::string& AyBytes) {
  AyBytes.clear();
  if (Model.Songs.empty() || Model.Songs.size() > MaxSongs)
    return TPackMessage{Model.FileName, 0,
                        JoinText({"1 to ", Decimal(MaxSongs), " songs are needed"})};
  if (std::optional<TPackMessage> Problem = CheckBlockSizes(Model, BlockBytes)) return Problem;

  const TParts Parts = CollectParts(Model);
  const TGraph G = BuildGraph(Model, Parts, BlockBytes);
  const TUses Uses = FindUses(Model, Parts);
  if (auto Problem = TwoUncrossable(Model, Uses, G)) return Problem;
  if (auto Problem = TableOutgrown(Model, Parts, Uses, G)) return Problem;
  if (auto Problem = TooMuchBefore(Model, G)) return Problem;
  std::uint32_t LastBlock = None;
  const std::vector<std::int64_t> Earliest = EarliestStarts(G, LastBlock);
  if (auto Problem = TooEarly(Model, Parts, Uses, G, Earliest, LastBlock)) return Problem;

  std::uint64_t Steps = 0;
  TSweep S(G, Earliest, Steps);
  TSearch Found;
  if (PlacePlainly(G, S.Place, S.Order) || SearchBySweeps(S, Found)) {
    const TPlaces Places = PlacesOf(G, S.Place);
    AyBytes.assign(static_cast<std::size_t>(Places.Size), '\0');
    WriteStructures(AyBytes, Model, Parts, Places, BlockBytes);
    return std::nullopt;
  }
  const TFailure& Best = Found.Failure;
  if (Best.Item == None) return NoLayout(Model, 0, "no arrangement found");
  const TNamed Item = NameItem(Model, Parts, Uses, G, Best.Item);
  const TNamed From =
      Best.From == None ? TNamed{"the rest"} : NameItem(Model, Parts, Uses, G, Best.From);
  return NoLayout(Model, Item.Line, JoinText({Item.Text, " is out of reach of ", From.Text}),
                  Item.Source);
}
