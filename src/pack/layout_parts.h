// The parts of korvex-pack's layout, shared by its files and by no one
// else: the entry point, LayOutAyFile, is in pack.h; the method is told in
// doc/layout.md.
//
// layout_graph.cpp     the distinct structures, the items and the pointers
//                      between them, and the names messages give them
// layout_bounds.cpp    the bounds that refuse a model before any search
// layout_deadlines.h   the deadline tree
// layout_sweep.cpp     one sweep: an order built from left to right
// layout_fill.cpp      filling a room exactly, from several items at once
// layout_search.cpp    the variants of the sweep, within a budget of steps
// layout_repair.cpp    sweeping again with the parts out of reach held earlier
// layout_exact.cpp     the exact arrangement around one long table
// layout_hub.cpp       a compilation arranged around its song table
// layout_write.cpp     checking a layout and writing its bytes
//
// The words the code uses:
//   item       a structure (header, song table, text, song data, entry
//              points, block table) or a block: what gets one offset.
//   pointer    a 16-bit field of one item (its parent) that leads to
//              another (its child); it reaches -32768..32767 bytes from the
//              field, and is never 0.
//   place      an item's offset; items lie one after the other from offset
//              0, each at an even offset, so an order of the items is a
//              layout.
//   sweep      one pass that builds an order from left to right; At is the
//              offset it has reached.
//   deadline   the latest offset an item may start at, set by the pointers
//              between it and the items placed; an item with one is due.
//   deadline tree  the due items by the offset they must end by, which
//              tells the latest offset by which all of them could start.
//   slack      that offset less At: the bytes that may go before the due
//              items and leave every one of them within its deadline.
//   room       the bytes between At and where the next due item must
//              start; filling it is placing items there.
//   fresh      a block that is not due: no placed table names it, or its
//              deadline lies past any offset a sweep reaches. Fresh blocks
//              wait in the order of the variant's keys.
//   Due        the queue of due texts, entry points and blocks, tightest
//              first; they fill rooms as fresh blocks do.
//   eager      a variant that places each structure as soon as a pointer
//              names it, the plain arrangement; Ready is its queue.
//   earliest   the earliest offset an item may start at, where a block no
//              pointer crosses must lie last (Earliest; TooSoon before it).
//   at once    filling the room before a structure that must wait for its
//              earliest start with a set of items whose sizes add up to a
//              start within its window, rather than block by block
//              (TVariant::AtOnce; Planned marks a structure so served).
//   fill       placing items whose sizes add up exactly to a room.
//   variant    how a sweep goes about it: eager or not, fresh blocks first
//              or due ones, the keys that order the fresh blocks, and at
//              once or not.
//   budget     the steps all sweeps of a search may take together; every
//              step is counted through Spend, so that a result never
//              depends on the time a run takes.
//   bound      a proof from the sizes alone that no layout exists; a
//              refusal after a search that ran out of its budget is none.
//   hold       a deadline that a repair sets from the start of a sweep.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "pack/layout_deadlines.h"
#include "pack/pack.h"

namespace layout {

// Every structure starts at an even offset: some players read words only
// there.
inline std::int64_t Even(std::int64_t Size) { return Size + (Size & 1); }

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

constexpr std::uint32_t None = 0xFFFFFFFF;

TParts CollectParts(const TPackModel& Model);
TGraph BuildGraph(const TPackModel& Model, const TParts& Parts,
                  const std::vector<std::string>& BlockBytes);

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

struct TNamed {
  std::string Text;
  std::uint32_t Line = 0;
  std::uint32_t Source = 0;  // the descriptor that Line is in
};

// The descriptor that a block's first CodeName line is in.

TUses FindUses(const TPackModel& Model, const TParts& Parts);

std::string SongLabel(std::size_t Song);

// The descriptor that a block's first CodeName line is in.
std::uint32_t BlockSource(const TPackModel& Model, std::uint32_t Block);

// "song S block E (NAME)", for entry Entry of the song's block table.
std::string EntryLabel(const TPackModel& Model, std::uint32_t Song, std::uint32_t Entry);

TNamed NameItem(const TPackModel& Model, const TParts& Parts, const TUses& Uses, const TGraph& G,
                std::uint32_t Item);

// A refusal: Lead is NoLayoutExists or NoLayoutFound (pack.h).
TPackMessage NoLayout(const TPackModel& Model, std::string_view Lead, std::uint32_t Line,
                      const std::string& What, std::uint32_t Source = 0);

// ---------------------------------------------------------------------------
// Bounds that prove a model impossible before any search.

// A block file too long, or one that runs past the address space where a
// song loads it.
std::optional<TPackMessage> CheckBlockSizes(const TPackModel& Model,
                                            const std::vector<std::string>& BlockBytes);

// Two blocks no pointer crosses.
std::optional<TPackMessage> TwoUncrossable(const TPackModel& Model, const TUses& Uses,
                                           const TGraph& G);

// A block no pointer crosses lies last, so it starts where all the other
// items end, whatever their order; every item tied to it by pointers must
// then start late enough to reach it. The earliest start of each item, or
// none when there is no such block.
std::vector<std::int64_t> EarliestStarts(const TGraph& G, std::uint32_t& LastBlock);

std::optional<TPackMessage> TooEarly(const TPackModel& Model, const TParts& Parts,
                                     const TUses& Uses, const TGraph& G,
                                     const std::vector<std::int64_t>& Earliest,
                                     std::uint32_t LastBlock);

// The items that must start by an offset all lie between the header and it,
// but for the one that starts last.
std::optional<TPackMessage> TooMuchBefore(const TPackModel& Model, const TGraph& G);

// A table's blocks all start within the reach of its entries, around the
// table itself: all but the last lie within that window, beside the table.
std::optional<TPackMessage> TableOutgrown(const TPackModel& Model, const TParts& Parts,
                                          const TUses& Uses, const TGraph& G);

// An entry's block lies outside its table, within the entry's reach: ending
// by the table's start, or starting past its end. An entry that reaches
// neither side, or the blocks that can lie on one side only but take more
// bytes than their entries reach there.
std::optional<TPackMessage> TableReach(const TPackModel& Model, const TParts& Parts,
                                       const TUses& Uses, const TGraph& G);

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
  std::vector<std::int64_t> Holds{};
};

// How far a failed sweep got, and what it could not place.
struct TFailure {
  std::size_t Placed = 0;
  std::uint32_t Item = None;
  std::uint32_t From = None;  // the item whose pointer set the deadline missed
};

// The steps every sweep of a search takes together: what makes the search
// end, so that its result never depends on the time it takes. Every step
// is counted through Spend.
struct TBudget {
  std::uint64_t Spent = 0;
  std::uint64_t Limit = 0;
};

inline void Spend(TBudget& Budget, std::uint64_t Steps) { Budget.Spent += Steps; }
inline bool OutOfSteps(const TBudget& Budget) { return Budget.Spent >= Budget.Limit; }

// Where a sweep stands: the offset it has reached, where each item lies and
// the deadline the items placed give the rest.
struct TPosition {
  std::int64_t At = 0;
  std::vector<std::int64_t> Place;     // per item: its offset, -1 until placed
  std::vector<std::int64_t> Deadline;  // per item: its latest start, Unbounded if none
  std::vector<std::uint32_t> From;     // per item: the placed item that set its deadline
  std::vector<std::uint32_t> Order;    // the items placed, first to last
  TFailure Failure;
  bool Failed = false;
};

// The fresh blocks, in the order of their keys: an array sorted once a
// sweep, and for each place in it one at or before the next place still
// fresh (kept short as it is followed), so that a block leaves the queue,
// and the queue is walked past it, in about constant time.
struct TFresh {
  std::vector<std::pair<std::int64_t, std::uint32_t>> Sorted;  // key, item
  std::vector<std::pair<std::int64_t, std::uint32_t>> Spare;   // room for sorting it
  std::vector<std::uint32_t> Next;                             // per place, and one for the end
  std::vector<std::uint32_t> Place;  // per block: its place in Sorted, None if it lies last
};

// The first place at or after From still fresh; Sorted.size() when none.
inline std::uint32_t FreshFrom(TFresh& Fresh, std::uint32_t From) {
  std::uint32_t At = From;
  while (Fresh.Next[At] != At) {
    Fresh.Next[At] = Fresh.Next[Fresh.Next[At]];
    At = Fresh.Next[At];
  }
  return At;
}

inline bool FreshAt(const TFresh& Fresh, std::uint32_t At) { return At < Fresh.Sorted.size(); }

// Block is fresh no longer (whether it was or not).
inline void LeaveFresh(TFresh& Fresh, std::uint32_t Block) {
  const std::uint32_t At = Fresh.Place[Block];
  if (At != None) Fresh.Next[At] = At + 1;
}

// The items a sweep may place next, each kind in a queue of its own.
struct TQueues {
  // Texts and blocks that are due, by their leaf in the deadline tree,
  // tightest first; an entry whose item moved or was placed is stale.
  std::priority_queue<std::pair<std::int64_t, std::uint32_t>,
                      std::vector<std::pair<std::int64_t, std::uint32_t>>, std::greater<>>
      Due;
  std::deque<std::uint32_t> Ready;  // eager: structures named
  TFresh Fresh;                     // blocks without a deadline
  std::vector<std::uint32_t> Last;  // blocks no pointer crosses: after everything
  std::vector<bool> Planned;        // per item: a structure whose room was filled at once
};

// A deadline that FreshFits tightens for a trial, and then puts back.
struct TTrial {
  std::uint32_t Item;
  std::int64_t Deadline;
};

// One sweep: what it is given, how it goes about it, and its four records.
struct TSweep {
  const TGraph& G;
  const std::vector<std::int64_t>& Earliest;  // empty: no item must wait
  TBudget& Budget;
  TVariant Variant{};
  std::uint64_t FillState = 0;  // draws the sums of a fill, from Variant.FillSeed
  TPosition Pos{};
  TDeadlines Tree{};  // the items that are due
  TQueues Queue{};
  // For the search: the blocks placed fresh, in order; its local moves
  // start from the last of them.
  std::vector<std::uint32_t> Filled{};
  // Room that FreshFits and FillExactly keep from one call to the next.
  std::vector<TTrial> Trial{};
  std::vector<std::uint64_t> Reach{};
};

inline std::int64_t FloorEven(std::int64_t Offset) { return Offset - (Offset & 1); }

inline std::uint64_t Mix(std::uint64_t& State) {
  State += 0x9E3779B97F4A7C15u;
  std::uint64_t Z = State;
  Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9u;
  Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBu;
  return Z ^ (Z >> 31);
}

// Item may not start yet: it could not lie far enough on to reach a block
// that must lie last.
inline bool TooSoon(const TSweep& S, std::uint32_t Item) {
  return !S.Earliest.empty() && S.Pos.At < S.Earliest[Item];
}

inline std::int64_t SlackOf(const TSweep& S) {
  return AnyDeadline(S.Tree) ? LatestStart(S.Tree) - S.Pos.At : Unbounded;
}

// Places Item at the sweep's offset, or fails when that misses its window.
void PlaceItem(TSweep& S, std::uint32_t Item);

// A block without a deadline goes here when the tables it gives deadlines
// to still leave room for everything that has one.
bool FreshFits(TSweep& S, std::uint32_t Block);

// The offset of every item, or a failure.
bool Sweep(TSweep& S);

// Blocks looked at for filling a room exactly: the rest of a room at its
// end, and a whole room at once.
constexpr std::size_t ExactTries = 48;
constexpr std::size_t PlanTries = 128;

// An item must start within [From, To] and no single block fills the room
// before it: a few blocks without a deadline whose sizes add up to a start
// there, if there are such, placed now. Most bounds the blocks looked at.
bool FillExactly(TSweep& S, std::int64_t From, std::int64_t To, std::size_t Most,
                 bool Waiting = false);

// The tightest structure must wait for its earliest start: the room before
// it is filled at once from every item that may go there, rather than block
// by block, which can leave a remainder no block fits. Once for each
// structure; the items due with it go first.
bool FillRoomAtOnce(TSweep& S);

// ---------------------------------------------------------------------------
// The search.

// The search so far: the variant that got farthest, and how it failed.
struct TSearch {
  TVariant Best;
  std::int64_t Reached = -1;
  TFailure Failure;
  std::vector<std::uint32_t> Filled;  // the best sweep's blocks placed without a deadline
  int Sweeps = 0;
};

// The sweeps that fill a room block by block first: they find most layouts,
// and cheaply. Then, with a budget of their own, the sweeps that fill the
// room before a waiting structure at once, which files packed to the byte
// need. A refusal tells how the first round failed.
bool SearchBySweeps(TSweep& S, TSearch& Search);

// Sweeps Variant again and again, each failure moving the part that missed
// its deadline, and the parts due with it, earlier (layout_repair.cpp);
// true when a sweep places everything. Until the budget's steps run out.
bool Repair(TSweep& S, TVariant Variant);

// ---------------------------------------------------------------------------
// Checking and writing a layout.

// Every pointer of the file, as written, reaches its target, and the items
// lie one after the other in Order from offset 0, each at an even offset.
bool EveryPointerReaches(const TGraph& G, const std::vector<std::int64_t>& Place,
                         const std::vector<std::uint32_t>& Order);

// The structures first, then the blocks, each kind in order: small files
// need no more.
bool PlacePlainly(const TGraph& G, std::vector<std::int64_t>& Place,
                  std::vector<std::uint32_t>& Order);

// A file whose blocks all hang from one table: the structures, then the
// blocks of its first entries, the table and the rest (layout_exact.cpp);
// false when the file is not so or no such split reaches.
bool PlaceAroundOneTable(const TGraph& G, TBudget& Budget, std::vector<std::int64_t>& Place,
                         std::vector<std::uint32_t>& Order);

// A compilation laid out around its song table: zones of blocks and tables
// before and after it, the song names and data as late as it reaches them
// (layout_hub.cpp); false when the file is not so or no such hub reaches.
bool PlaceAsHub(const TGraph& G, TBudget& Budget, std::vector<std::int64_t>& Place,
                std::vector<std::uint32_t>& Order);

// The AY file with every item at Place.
void WriteAyFile(const TPackModel& Model, const TParts& Parts, const TGraph& G,
                 const std::vector<std::string>& BlockBytes, const std::vector<std::int64_t>& Place,
                 std::string& AyBytes);

}  // namespace layout
