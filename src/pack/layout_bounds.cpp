// Bounds that prove a model impossible before any search.
#include <algorithm>
#include <tuple>

#include "pack/layout_parts.h"
#include "text/bytes.h"

namespace layout {
namespace {

// The latest offset each item can start at, each pointer as far forward as
// it goes from its parent's latest.
std::vector<std::int64_t> LatestStarts(const TGraph& G) {
  // One pass is enough only while G.Pointers lists the pointers into an item before those leading
  // out of it, as a parent's value must be final when its children read it. With several parents
  // the farthest one counts, so the bound may be generous but not too strict.
  std::vector<std::int64_t> Latest(G.Kind.size(), 0);
  for (const TPointer& P : G.Pointers)
    Latest[P.Child] = std::max(Latest[P.Child], Latest[P.Parent] + P.Field + PointerReachForward);
  return Latest;
}

// A block no pointer crosses lies last, so it starts where all the other
// items end, whatever their order; every item tied to it by pointers must

// A table's blocks all start within the reach of its entries, around the
// table itself: all but the last lie within that window, beside the table.
constexpr std::int64_t TableWindow =
    PointerReachForward - PointerReachBack - BlockEntrySize - BlockTableEndSize;

}  // namespace

std::optional<TPackMessage> CheckBlockSizes(const TPackModel& Model,
                                            const std::vector<std::string>& BlockBytes) {
  // Blocks are looked up by the same index in BlockNames and BlockBytes, so the counts must agree
  // before anything below indexes either.
  if (BlockBytes.size() != Model.BlockNames.size())
    return TPackMessage{Model.FileName, 0, "block bytes missing for some block files"};
  for (std::size_t B = 0; B < BlockBytes.size(); ++B)
    if (std::optional<TPackMessage> Problem = CheckBlockSize(Model, B, BlockBytes[B].size()))
      return Problem;
  for (const TPackSong& Song : Model.Songs)
    for (const TPackBlockUse& Use : Song.Blocks) {
      const auto Size = static_cast<std::int64_t>(BlockBytes[Use.Block].size());
      // A block may end exactly at AddressSpaceSize: one byte at AddressSpaceSize - 1 passes, two
      // bytes there do not.
      if (Use.Address + Size > AddressSpaceSize)
        return TPackMessage{SourceOf(Model, Song.Source), Use.AddressLine,
                            "CodeAddress: " + Model.BlockNames[Use.Block] + " (" +
                                Decimal(static_cast<std::uint64_t>(Size)) + " bytes) at " +
                                Decimal(Use.Address) + " runs past address " +
                                Decimal(AddressSpaceSize - 1)};
    }
  return std::nullopt;
}

// A block of Uncrossable bytes or more has to be the last item, as nothing beyond it could be
// pointed to. Two such blocks cannot both be last, so the second one found settles the matter.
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
    // The message points at the block's entry in a song when one uses it, and at the line of its
    // name otherwise.
    const std::uint32_t Song = Uses.BlockSong[B];
    return NoLayout(Model, NoLayoutExists,
                    Song == None ? Model.BlockNameLines[B]
                                 : Model.Songs[Song].Blocks[Uses.BlockEntry[B]].NameLine,
                    JoinText({Model.BlockNames[G.Index[First]], " and ", Model.BlockNames[B],
                              " are both ", Decimal(Uncrossable - 1),
                              " bytes or longer, and no pointer reaches past either"}),
                    Song == None ? BlockSource(Model, B) : Model.Songs[Song].Source);
  }
  return std::nullopt;
}

// Lower bounds on every item's start, worked back from the uncrossable block. The result is empty
// when there is no such block, and callers must test for that before indexing it.
std::vector<std::int64_t> EarliestStarts(const TGraph& G, std::uint32_t& LastBlock) {
  LastBlock = None;
  for (std::uint32_t Item = G.FirstBlock; Item < G.Kind.size(); ++Item)
    if (G.Space[Item] >= Uncrossable) LastBlock = Item;
  if (LastBlock == None) return {};
  std::vector<std::int64_t> Earliest(G.Kind.size(), 0);
  // With all other items before it, the last block starts at the total less its own bytes,
  // whatever order the others take.
  Earliest[LastBlock] = G.Total - G.Space[LastBlock];
  std::vector<std::uint32_t> Work = {LastBlock};
  while (!Work.empty()) {
    const std::uint32_t Item = Work.back();
    Work.pop_back();
    for (std::uint32_t K = G.LinkStart[Item]; K < G.LinkStart[Item + 1]; ++K) {
      const TLink& Link = G.Links[K];
      // PointerReachBack is negative. A child may lie that far behind its parent's field, and a
      // parent's field at most PointerReachForward before the child. With a forward reach of
      // 32767, a child at 50000 and a field at 4, the parent starts at 17229 or later.
      const std::int64_t From = Link.ToChild ? Earliest[Item] + Link.Field + PointerReachBack
                                             : Earliest[Item] - Link.Field - PointerReachForward;
      // A raised bound can raise those of the item's neighbours in turn, so the item goes back on
      // the list each time.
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
  // Equal bounds pass: they leave the item exactly one possible start. Only an earliest start
  // beyond the latest one is a contradiction.
  for (std::uint32_t Item = 0; Item < G.Kind.size(); ++Item)
    if (Earliest[Item] > Latest[Item]) {
      const TNamed Named = NameItem(Model, Parts, Uses, G, Item);
      return NoLayout(Model, NoLayoutExists, Named.Line,
                      JoinText({Named.Text, " cannot lie far enough on to reach ",
                                Model.BlockNames[G.Index[LastBlock]],
                                ", which no pointer crosses and so lies last"}),
                      Named.Source);
    }
  return std::nullopt;
}

// Items that must all start by one offset have to lie before it, except for the one that starts
// last. Taking the largest as that one leaves the fewest bytes in front, so if even those do not
// fit, no order helps.
std::optional<TPackMessage> TooMuchBefore(const TPackModel& Model, const TGraph& G) {
  const std::vector<std::int64_t> Latest = LatestStarts(G);
  // Item 0 is left out because it is the header, whose bytes the test below takes off as
  // HeaderSize.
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
    // Items sharing a latest start are judged together, once the last of them is added. Sum -
    // Largest never falls as items join, so waiting misses nothing and the message gives the whole
    // group's bytes.
    if (K + 1 < Order.size() && Latest[Order[K + 1]] == By) continue;
    // For example, items of 10000, 20000 and 30000 bytes that must start by 25000 put at least
    // 60000 - 30000 = 30000 bytes before that offset, which is too many.
    if (Sum - Largest > By - HeaderSize)
      return NoLayout(
          Model, NoLayoutExists, 0,
          JoinText({"the blocks and structures that must start by offset ",
                    Decimal(static_cast<std::uint64_t>(By)), " take ",
                    Decimal(static_cast<std::uint64_t>(Sum)), " bytes, more than fit there"}));
  }
  return std::nullopt;
}

// Applies the same reasoning to one table at a time: every block but the last must lie whole
// inside TableWindow, so the largest is again left out of the sum.
std::optional<TPackMessage> TableOutgrown(const TPackModel& Model, const TParts& Parts,
                                          const TUses& Uses, const TGraph& G) {
  // Holds the last table that counted each block rather than a flag, so it needs no clearing
  // between tables. A block listed twice in one table takes its bytes only once.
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
      return NoLayout(Model, NoLayoutExists, Model.Songs[Uses.TableSong[T]].Line,
                      JoinText({SongLabel(Uses.TableSong[T]), "'s blocks take ",
                                Decimal(static_cast<std::uint64_t>(Sum)),
                                " bytes, more than can start within reach of its block table"}),
                      Model.Songs[Uses.TableSong[T]].Source);
  }
  return std::nullopt;
}

// Looks at which side of its table each block can lie on. An entry that allows neither side fails
// at once; after that, the blocks forced to one side are added up against the room their entries
// reach there.
std::optional<TPackMessage> TableReach(const TPackModel& Model, const TParts& Parts,
                                       const TUses& Uses, const TGraph& G) {
  for (std::uint32_t T = 0; T < Parts.Tables.size(); ++T) {
    const std::vector<TTableEntry>& Table = Parts.Tables[T];
    const std::uint32_t Song = Uses.TableSong[T];
    const TPackSong& Named = Model.Songs[Song];
    const std::int64_t Size = G.Space[G.FirstTable + T];
    const auto Count = static_cast<std::uint32_t>(Table.size());
    // Offsets from the table's start. Before: the latest entry first, as
    // its reach back is the shortest; after: the earliest first.
    const auto Field = [](std::uint32_t J) {
      return BlockEntrySize * static_cast<std::int64_t>(J) + OffsetPointerField;
    };
    const auto Space = [&](std::uint32_t J) { return G.Space[G.FirstBlock + Table[J].Block]; };
    const auto Before = [&](std::uint32_t J) {
      // The block must end by the table's start, even from the farthest point back the entry
      // reaches. With a reach of 32768 bytes back and a field at 400, up to 32368 bytes fit.
      return Field(J) + PointerReachBack + Space(J) <= 0;
    };
    // The nearest place after the table is its end, so only the table's size matters here, not the
    // block's. With a forward reach of 32767, a field at 400 gets to 33167, short of the end of a
    // 40000-byte table.
    const auto After = [&](std::uint32_t J) { return Size <= Field(J) + PointerReachForward; };
    for (std::uint32_t J = 0; J < Count; ++J)
      if (!Before(J) && !After(J))
        return NoLayout(
            Model, NoLayoutExists, Named.Blocks[J].NameLine,
            JoinText({EntryLabel(Model, Song, J), " cannot lie before ", SongLabel(Song),
                      "'s block table nor after it (", Decimal(static_cast<std::uint64_t>(Size)),
                      " bytes) within reach of its entry"}),
            Named.Source);
    std::vector<bool> Seen(Model.BlockNames.size(), false);
    std::int64_t Sum = 0;
    // Entries that cannot reach past the table force their blocks before it. Later entries reach
    // back less far, so every block counted so far must lie between entry J's reach and the table.
    for (std::uint32_t J = Count; J-- > 0;) {
      if (After(J) || Seen[Table[J].Block]) continue;
      Seen[Table[J].Block] = true;
      Sum += Space(J);
      // Nothing is left out for a largest block here, since blocks before the table must also end
      // before it. Two of 20000 bytes fail against a room of 32368.
      if (Sum > -(Field(J) + PointerReachBack))
        return NoLayout(
            Model, NoLayoutExists, Named.Blocks[J].NameLine,
            JoinText({SongLabel(Song), "'s blocks from ", EntryLabel(Model, Song, J),
                      " on that must lie before its block table take ",
                      Decimal(static_cast<std::uint64_t>(Sum)), " bytes, more than the ",
                      Decimal(static_cast<std::uint64_t>(-(Field(J) + PointerReachBack))),
                      " there within reach of that entry"}),
            Named.Source);
    }
    // The other side starts afresh: here a block counts when it cannot lie before the table, and
    // the room grows with J instead of shrinking.
    Seen.assign(Seen.size(), false);
    std::int64_t Largest = 0;
    Sum = 0;
    for (std::uint32_t J = 0; J < Count; ++J) {
      if (Before(J) || Seen[Table[J].Block]) continue;
      Seen[Table[J].Block] = true;
      Sum += Space(J);
      Largest = std::max(Largest, Space(J));
      // Only starts are bounded on this side, so the last block may run on. With a field at 41000,
      // a table of 50000 bytes and a forward reach of 32767, the room is 23767; blocks of 20000,
      // 15000 and 12000 need 27000 and fail.
      if (Sum - Largest > Field(J) + PointerReachForward - Size)
        return NoLayout(Model, NoLayoutExists, Named.Blocks[J].NameLine,
                        JoinText({SongLabel(Song), "'s blocks up to ", EntryLabel(Model, Song, J),
                                  " that must lie after its block table take ",
                                  Decimal(static_cast<std::uint64_t>(Sum)),
                                  " bytes, more than can start within reach of that entry"}),
                        Named.Source);
    }
  }
  return std::nullopt;
}

}  // namespace layout

// Needs only the size, not the bytes. Exactly MaxBlockSize is accepted.
std::optional<TPackMessage> CheckBlockSize(const TPackModel& Model, std::size_t Block,
                                           std::size_t Size) {
  if (Size <= MaxBlockSize) return std::nullopt;
  return TPackMessage{
      SourceOf(Model, layout::BlockSource(Model, static_cast<std::uint32_t>(Block))),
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
  // Whole table and song data sizes stand in for the offset of the last field in each, so the
  // result errs on the high side. Two songs with a longest table of five entries add 2 *
  // SongEntrySize and 5 * BlockEntrySize to the four reaches.
  return static_cast<std::size_t>(SongTablePointerField) + Reach +
         static_cast<std::size_t>(SongEntrySize) * Model.Songs.size() + Reach +
         static_cast<std::size_t>(SongDataSize) + Reach +
         static_cast<std::size_t>(BlockEntrySize) * LongestTable + Reach + MaxBlockSize;
}
