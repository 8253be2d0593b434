// The hub: a compilation laid out around its song table, for files whose
// chain of pointers is stretched to its end.
//
// The header reaches the song table only up to about 32 KiB, the song table
// reaches its song names and data only 32 KiB further, the data reach their
// block tables 32 KiB further still, and the tables reach their blocks 32 KiB
// either side. A compilation that uses all of that reach has one shape:
//
//   header, zone A, author and misc, song table, zone B, names and data,
//   entry points, zone C, tail
//
// where the song table starts as late as the header reaches, the names and
// data form one cluster as late as the song table reaches, and the zones
// hold the block tables and the blocks. Blocks that share a table, or
// tables that share a block, form a group, kept together so that its
// pointers stay short. Zone A holds groups with their blocks first and
// their tables last, next to the song table, where the data still reach
// them (or just past it, where they do not), and song names to fill it to
// the byte; zone B holds groups, each table before its blocks, with entry
// points as fillers, up to the cluster; each zone takes the sizes that add
// up to the most within its room (a sum over a bit set). Zone C holds the
// rest, by the latest start their data allow their tables, up to where the
// last group's table must lie; past it the tail's blocks hang from tables
// placed before, each as late as its data allow.
//
// The skeleton is fixed first and the groups assigned to it; whatever comes
// out is checked pointer by pointer, so the method can only miss a layout,
// never write a wrong one.
#include <algorithm>
#include <numeric>
#include <tuple>

#include "pack/layout_parts.h"

namespace layout {
namespace {

// The steps the hub's phases may take together, past the plain hub: a
// phase costs about what the plain hub does.
constexpr std::uint64_t PhaseBudget = 1u << 24;

struct TGroup {
  std::vector<std::uint32_t> Tables, Blocks;  // items, blocks in the order of their first entries
  std::int64_t Space = 0;
  std::int64_t Low = -Unbounded;  // the earliest start the data allow all its tables
  std::int64_t High = Unbounded;  // and the latest
  bool Last = false;              // holds the block no pointer crosses
};

std::uint32_t Root(std::vector<std::uint32_t>& Up, std::uint32_t X) {
  while (Up[X] != X) X = Up[X] = Up[Up[X]];
  return X;
}

// Tables that share a block belong together; each group in the order of its
// first table, a block with no table in a group of its own.
std::vector<TGroup> GroupTables(const TGraph& G, bool LastOfTies) {
  const auto Items = static_cast<std::uint32_t>(G.Kind.size());
  std::vector<std::uint32_t> Up(Items);
  std::iota(Up.begin(), Up.end(), 0u);
  for (const TPointer& P : G.Pointers)
    if (G.Kind[P.Parent] == TKind::Table) Up[Root(Up, P.Child)] = Root(Up, P.Parent);
  std::vector<std::uint32_t> GroupOf(Items, None);
  std::vector<TGroup> Groups;
  const auto Join = [&](std::uint32_t Item) -> TGroup& {
    std::uint32_t& Number = GroupOf[Root(Up, Item)];
    if (Number == None) {
      Number = static_cast<std::uint32_t>(Groups.size());
      Groups.emplace_back();
    }
    TGroup& Group = Groups[Number];
    Group.Space += G.Space[Item];
    return Group;
  };
  std::vector<bool> Seen(Items, false);
  for (std::uint32_t T = G.FirstTable; T < G.FirstBlock; ++T) {
    Join(T).Tables.push_back(T);
    for (std::uint32_t K = G.LinkStart[T]; K < G.LinkStart[T + 1]; ++K) {
      const TLink& Link = G.Links[K];
      if (!Link.ToChild || Seen[Link.Other]) continue;
      Seen[Link.Other] = true;
      Join(Link.Other).Blocks.push_back(Link.Other);
    }
  }
  for (std::uint32_t B = G.FirstBlock; B < Items; ++B)
    if (!Seen[B]) Join(B).Blocks.push_back(B);
  // The block no pointer crosses, or else the longest, ends the file: the
  // bytes of the last block are the only ones that need no reach. Of blocks
  // of one size, the last one's song has the entry that reaches farthest.
  std::uint32_t Longest = None;
  for (std::uint32_t B = G.FirstBlock; B < Items; ++B)
    if (Longest == None || G.Space[B] > G.Space[Longest] ||
        (LastOfTies && G.Space[B] == G.Space[Longest]))
      Longest = B;
  TGroup& Last = Groups[GroupOf[Root(Up, Longest)]];
  Last.Last = true;
  std::stable_partition(Last.Blocks.begin(), Last.Blocks.end(),
                        [Longest](std::uint32_t B) { return B != Longest; });
  return Groups;
}

// The latest start of the first item of Run, laid out tightly, that leaves
// every item within the reach of the pointers to it from items at Place.
std::int64_t LatestRunStart(const TGraph& G, const std::vector<std::uint32_t>& Run,
                            const std::vector<std::int64_t>& Place) {
  std::int64_t Latest = Unbounded, Offset = 0;
  for (std::uint32_t Item : Run) {
    for (std::uint32_t K = G.LinkStart[Item]; K < G.LinkStart[Item + 1]; ++K) {
      const TLink& Link = G.Links[K];
      if (!Link.ToChild && Place[Link.Other] >= 0)
        Latest = std::min(Latest, Place[Link.Other] + Link.Field + PointerReachForward - Offset);
    }
    Offset += G.Space[Item];
  }
  return FloorEven(Latest);
}

// The cluster, tight from the latest start its pointers allow, with the
// items of Late as late within it as their pointers allow: the song data
// whose tables must reach farthest. Any item that may end the cluster can
// end it, since the rest, by their deadlines, still fit before it.
std::vector<std::uint32_t> OrderCluster(const TGraph& G, const std::vector<std::uint32_t>& Cluster,
                                        const std::vector<bool>& Late,
                                        std::vector<std::int64_t>& Place, TBudget& Budget) {
  std::int64_t End = LatestRunStart(G, Cluster, Place);
  for (std::uint32_t Item : Cluster) End += G.Space[Item];
  std::vector<std::int64_t> Latest(Cluster.size());
  for (std::size_t K = 0; K < Cluster.size(); ++K)
    Latest[K] = LatestRunStart(G, {Cluster[K]}, Place);
  std::vector<std::uint32_t> Backward;
  std::vector<bool> Done(Cluster.size(), false);
  for (std::size_t Count = 0; Count < Cluster.size(); ++Count) {
    Spend(Budget, Cluster.size());
    std::size_t Pick = Cluster.size();
    for (std::size_t K = 0; K < Cluster.size(); ++K) {
      if (Done[K] || End - G.Space[Cluster[K]] > Latest[K]) continue;
      const auto Rank = [&](std::size_t I) {
        return std::make_tuple(Late[Cluster[I]], G.Kind[Cluster[I]] == TKind::Data, Latest[I]);
      };
      if (Pick == Cluster.size() || Rank(K) > Rank(Pick)) Pick = K;
    }
    if (Pick == Cluster.size()) return Cluster;  // cannot happen when the run reaches
    Done[Pick] = true;
    End -= G.Space[Cluster[Pick]];
    Backward.push_back(Cluster[Pick]);
  }
  return {Backward.rbegin(), Backward.rend()};
}

// The window its parents at Place allow each table of Group.
void TableWindows(const TGraph& G, const std::vector<std::int64_t>& Place, TGroup& Group) {
  Group.Low = -Unbounded;
  Group.High = Unbounded;
  for (std::uint32_t T : Group.Tables)
    for (std::uint32_t K = G.LinkStart[T]; K < G.LinkStart[T + 1]; ++K) {
      const TLink& Link = G.Links[K];
      if (Link.ToChild || Place[Link.Other] < 0) continue;
      const std::int64_t Field = Place[Link.Other] + Link.Field;
      Group.Low = std::max(Group.Low, Field + PointerReachBack);
      Group.High = std::min(Group.High, Field + PointerReachForward);
    }
}

// The subset of Candidates (groups) whose sizes add up to the most bytes
// within Room, preferring the first ones: a sum over a bit set, one bit a
// word.
std::vector<std::uint32_t> FillZone(const std::vector<TGroup>& Groups,
                                    const std::vector<std::uint32_t>& Candidates, std::int64_t Room,
                                    TBudget& Budget) {
  if (Room <= 0 || Candidates.empty()) return {};
  const auto Words = static_cast<std::size_t>(Room / 2 + 1);
  const std::size_t Lanes = (Words + 63) / 64;
  // Sums[I]: the sums of the first I candidates.
  std::vector<std::vector<std::uint64_t>> Sums(Candidates.size() + 1,
                                               std::vector<std::uint64_t>(Lanes, 0));
  Sums[0][0] = 1;
  for (std::size_t I = 0; I < Candidates.size(); ++I) {
    Spend(Budget, Lanes);
    const auto Shift = static_cast<std::size_t>(Groups[Candidates[I]].Space / 2);
    std::vector<std::uint64_t>& Next = Sums[I + 1];
    Next = Sums[I];
    if (Shift >= Words) continue;
    const std::size_t Whole = Shift / 64, Part = Shift % 64;
    for (std::size_t L = Lanes; L-- > Whole;) {
      std::uint64_t Moved = Sums[I][L - Whole] << Part;
      if (Part != 0 && L > Whole) Moved |= Sums[I][L - Whole - 1] >> (64 - Part);
      Next[L] |= Moved;
    }
    if (Words % 64 != 0) Next[Lanes - 1] &= (std::uint64_t{1} << (Words % 64)) - 1;
  }
  const auto Has = [](const std::vector<std::uint64_t>& Set, std::size_t W) {
    return ((Set[W / 64] >> (W % 64)) & 1) != 0;
  };
  std::size_t Sum = Words - 1;
  while (!Has(Sums.back(), Sum)) --Sum;
  std::vector<std::uint32_t> Taken;
  for (std::size_t I = Candidates.size(); I-- > 0;) {
    if (Has(Sums[I], Sum)) continue;
    Taken.push_back(Candidates[I]);
    Sum -= static_cast<std::size_t>(Groups[Candidates[I]].Space / 2);
  }
  std::reverse(Taken.begin(), Taken.end());
  return Taken;
}

// Where the order laid out so far ends.
std::int64_t Append(const TGraph& G, std::vector<std::int64_t>& Place,
                    std::vector<std::uint32_t>& Order, std::int64_t At,
                    const std::vector<std::uint32_t>& Items) {
  for (std::uint32_t Item : Items) {
    Place[Item] = At;
    Order.push_back(Item);
    At += G.Space[Item];
  }
  return At;
}

// Zone C and the tail. The last group's tables lie as late as their data
// allow, after zone C's groups (each table before its blocks), chosen to
// fill the bytes up to there as exactly as their sizes allow; the tables of
// the groups left over lie just before them, and past them all the tail:
// those groups' blocks, then the last group's.
std::vector<std::uint32_t> LayTail(const TGraph& G, const std::vector<TGroup>& Groups,
                                   const std::vector<std::uint32_t>& Rest, std::int64_t From,
                                   bool Spread, TBudget& Budget) {
  std::vector<std::uint32_t> Order;
  if (Rest.empty()) return Order;
  const std::vector<std::uint32_t> Open(Rest.begin(), Rest.end() - 1);
  std::vector<std::uint32_t> Zone = Open, Tail;
  // The room up to the first of the tables that lie together, where each
  // of them, by the latest start its data allow, still fits.
  const auto RoomFor = [&](std::vector<std::uint32_t> Together) {
    std::stable_sort(Together.begin(), Together.end(), [&Groups](std::uint32_t A, std::uint32_t B) {
      return Groups[A].High < Groups[B].High;
    });
    Together.push_back(Rest.back());
    std::int64_t Room = Unbounded, Before = 0;
    for (std::uint32_t Number : Together)
      for (std::uint32_t T : Groups[Number].Tables) {
        if (!Spread || Number == Rest.back())
          Room = std::min(Room, Groups[Number].High - From - Before);
        Before += G.Space[T];
      }
    return Room;
  };
  // The rounds need not settle: each round's tail sets the next room. The
  // round whose tables all fit and leave the least room unused is kept; the
  // first round counts every table as the tail's, which always fits.
  std::vector<std::uint32_t> Best = Open;
  std::int64_t BestEnd = -1;
  for (int Round = 0; Round < 8; ++Round) {
    const std::int64_t Room = RoomFor(Round == 0 ? Open : Tail);
    if (Room == Unbounded) break;
    Zone = FillZone(Groups, Open, Room, Budget);
    Tail.clear();
    for (std::uint32_t Number : Open)
      if (std::find(Zone.begin(), Zone.end(), Number) == Zone.end()) Tail.push_back(Number);
    std::int64_t End = 0;
    for (std::uint32_t Number : Zone) End += Groups[Number].Space;
    if (End > RoomFor(Tail)) continue;
    for (std::uint32_t Number : Tail)
      for (std::uint32_t T : Groups[Number].Tables) End += G.Space[T];
    if (End > BestEnd) {
      BestEnd = End;
      Best = Zone;
    }
  }
  Zone = Best;
  Tail.clear();
  for (std::uint32_t Number : Open)
    if (std::find(Zone.begin(), Zone.end(), Number) == Zone.end()) Tail.push_back(Number);
  std::stable_sort(Tail.begin(), Tail.end(), [&Groups](std::uint32_t A, std::uint32_t B) {
    return Groups[A].High < Groups[B].High;
  });
  for (std::uint32_t Number : Zone) {
    Order.insert(Order.end(), Groups[Number].Tables.begin(), Groups[Number].Tables.end());
    Order.insert(Order.end(), Groups[Number].Blocks.begin(), Groups[Number].Blocks.end());
  }
  Tail.push_back(Rest.back());
  for (std::uint32_t Number : Tail)
    Order.insert(Order.end(), Groups[Number].Tables.begin(), Groups[Number].Tables.end());
  const std::size_t Tables = Order.size();
  for (std::uint32_t Number : Tail)
    Order.insert(Order.end(), Groups[Number].Blocks.begin(), Groups[Number].Blocks.end());
  if (!Spread) return Order;
  // Spread: a table of the tail that lies past what its data reach moves
  // earlier among zone C's items, one at a time, as little as it must.
  std::vector<std::int64_t> High(G.Kind.size(), Unbounded);
  for (std::uint32_t Number : Tail)
    for (std::uint32_t T : Groups[Number].Tables) High[T] = Groups[Number].High;
  for (std::size_t Moves = 0; Moves < Tables * Tables; ++Moves) {
    Spend(Budget, Tables);
    std::int64_t At = From;
    std::size_t Late = Tables;
    for (std::size_t K = 0; K < Tables && Late == Tables; ++K) {
      if (At > High[Order[K]]) Late = K;
      At += G.Space[Order[K]];
    }
    if (Late == Tables || Late == 0) break;
    std::swap(Order[Late - 1], Order[Late]);
  }
  return Order;
}

// One hub; ByWindow: zone B takes the groups whose data reach least far
// first, else the groups in their own order. Phase: at most that many
// groups' tables fill what zone B leaves over (below); Moved tells how many
// did.
bool TryHub(const TGraph& G, TBudget& Budget, bool ByWindow, bool Spread, std::size_t Phase,
            std::size_t& Moved, std::vector<std::int64_t>& Place,
            std::vector<std::uint32_t>& Order) {
  const auto Items = static_cast<std::uint32_t>(G.Kind.size());
  std::vector<std::uint32_t> HeaderTexts, Names, Cluster, Points;
  std::vector<bool> Taken(Items, false);
  std::int64_t TableLatest = Unbounded;
  for (const TPointer& P : G.Pointers) {
    if (P.Parent == HeaderItem && P.Child == SongTableItem)
      TableLatest = FloorEven(P.Field + PointerReachForward);
    if (P.Child == SongTableItem || Taken[P.Child]) continue;
    if (P.Parent == HeaderItem) HeaderTexts.push_back(P.Child);
    if (P.Parent == SongTableItem)
      (G.Kind[P.Child] == TKind::Text ? Names : Cluster).push_back(P.Child);
    if (G.Kind[P.Parent] == TKind::Data && G.Kind[P.Child] == TKind::Points)
      Points.push_back(P.Child);
    Taken[P.Child] = G.Kind[P.Parent] != TKind::Table;
  }
  std::vector<TGroup> Groups = GroupTables(G, Phase > 0);
  Spend(Budget, Items + G.Pointers.size());
  const auto RealGroups = static_cast<std::uint32_t>(Groups.size());
  // Song names fill zone A to the byte, entry points zone B: each a group
  // of its own with no table.
  const auto Fillers = [&](const std::vector<std::uint32_t>& Of) {
    const auto First = static_cast<std::uint32_t>(Groups.size());
    for (std::uint32_t Item : Of) Groups.push_back({{}, {Item}, G.Space[Item]});
    return First;
  };
  const std::uint32_t FirstName = Fillers(Names), FirstPoints = Fillers(Points);

  // The data of the last group's tables lie last among the data.
  std::vector<bool> Late(Items, false);
  for (const TGroup& Group : Groups)
    for (std::uint32_t T : Group.Tables)
      for (std::uint32_t K = G.LinkStart[T]; K < G.LinkStart[T + 1]; ++K)
        if (!G.Links[K].ToChild && Group.Last) Late[G.Links[K].Other] = true;
  std::int64_t HeaderTextSpace = 0;
  for (std::uint32_t Text : HeaderTexts) HeaderTextSpace += G.Space[Text];
  // The skeleton for a song table at SongTable: the latest start of the
  // song data, which gives each table its window.
  Place.assign(Items, -1);
  const auto Guess = [&](std::int64_t SongTable) {
    std::fill(Place.begin(), Place.end(), -1);
    Place[HeaderItem] = 0;
    Place[SongTableItem] = SongTable;
    Cluster = OrderCluster(G, Cluster, Late, Place, Budget);
    const std::int64_t Start = LatestRunStart(G, Cluster, Place);
    std::int64_t At = Start;
    for (std::uint32_t Item : Cluster) {
      Place[Item] = At;
      At += G.Space[Item];
    }
    for (std::uint32_t Number = 0; Number < RealGroups; ++Number)
      TableWindows(G, Place, Groups[Number]);
    return Start;
  };
  Guess(TableLatest);
  const std::int64_t ZoneAEnd = TableLatest - HeaderTextSpace;

  std::vector<std::uint32_t> Free;
  for (std::uint32_t Number = 0; Number < RealGroups; ++Number)
    if (!Groups[Number].Last) Free.push_back(Number);

  const auto ByHigh = [&Groups](std::uint32_t A, std::uint32_t B) {
    return std::tie(Groups[A].High, A) < std::tie(Groups[B].High, B);
  };
  std::stable_sort(Free.begin(), Free.end(), ByHigh);
  const auto Drop = [](std::vector<std::uint32_t>& From, const std::vector<std::uint32_t>& Gone) {
    std::vector<std::uint32_t> Kept;
    for (std::uint32_t Number : From)
      if (std::find(Gone.begin(), Gone.end(), Number) == Gone.end()) Kept.push_back(Number);
    From = std::move(Kept);
  };
  const auto Range = [](std::uint32_t From, std::uint32_t To) {
    std::vector<std::uint32_t> Numbers(To - From);
    std::iota(Numbers.begin(), Numbers.end(), From);
    return Numbers;
  };
  std::vector<std::uint32_t> NameGroups = Range(FirstName, FirstPoints);
  std::vector<std::uint32_t> PointGroups =
      Range(FirstPoints, static_cast<std::uint32_t>(Groups.size()));

  // Zone A: blocks and song names, then the tables the data reach from
  // there, then the header's texts. The tables the data do not reach so
  // early lie just after the song table, and their blocks last in zone A.
  std::vector<std::uint32_t> Candidates;
  std::vector<TGroup> ForA = Groups;
  std::vector<bool> TablesAfter(Groups.size(), false);
  for (std::uint32_t Number : Free) {
    std::int64_t Blocks = 0;
    for (std::uint32_t B : Groups[Number].Blocks) Blocks += G.Space[B];
    if (Blocks > PointerReachForward / 2) continue;
    Candidates.push_back(Number);
    TablesAfter[Number] = Groups[Number].Low > ZoneAEnd - 256;
    if (TablesAfter[Number]) ForA[Number].Space = Blocks;
  }
  Candidates.insert(Candidates.end(), NameGroups.begin(), NameGroups.end());
  const std::vector<std::uint32_t> ZoneA =
      FillZone(ForA, Candidates, ZoneAEnd - HeaderSize, Budget);
  Drop(Free, ZoneA);
  Drop(NameGroups, ZoneA);
  Order.clear();
  std::vector<std::int64_t> Final(Items, -1);
  std::int64_t At = Append(G, Final, Order, 0, {HeaderItem});
  for (const int Pass : {0, 1, 2})
    for (std::uint32_t Number : ZoneA)
      if ((Pass == 0 && Number < RealGroups && !TablesAfter[Number]) ||
          (Pass == 1 && Number >= RealGroups) || (Pass == 2 && TablesAfter[Number]))
        At = Append(G, Final, Order, At, Groups[Number].Blocks);
  for (std::uint32_t Number : ZoneA)
    if (!TablesAfter[Number]) At = Append(G, Final, Order, At, Groups[Number].Tables);
  At = Append(G, Final, Order, At, HeaderTexts);

  // Zone B up to the song names left and the data, as late as they reach.
  const std::int64_t ClusterStart = Guess(At);
  At = Append(G, Final, Order, At, {SongTableItem});
  for (std::uint32_t Number : ZoneA)
    if (TablesAfter[Number]) At = Append(G, Final, Order, At, Groups[Number].Tables);
  std::int64_t NameSpace = 0;
  for (std::uint32_t Number : NameGroups) NameSpace += Groups[Number].Space;
  Candidates.clear();
  for (std::uint32_t Number : Free)
    if (Groups[Number].Low <= At) Candidates.push_back(Number);
  if (!ByWindow) std::sort(Candidates.begin(), Candidates.end());
  Candidates.insert(Candidates.end(), PointGroups.begin(), PointGroups.end());
  const std::vector<std::uint32_t> ZoneB =
      FillZone(Groups, Candidates, ClusterStart - NameSpace - At, Budget);
  Drop(Free, ZoneB);
  Drop(PointGroups, ZoneB);
  for (std::uint32_t Number : ZoneB) {
    At = Append(G, Final, Order, At, Groups[Number].Tables);
    At = Append(G, Final, Order, At, Groups[Number].Blocks);
  }
  // The bytes zone B leaves over would start the data that much early, and
  // with them every table's window. The tables of the groups whose data
  // reach least far fill them instead, their blocks first in zone C, where
  // these tables still reach them. How many is a phase: each one moves the
  // last table by the bytes of a table against the blocks of one size
  // around it.
  std::vector<bool> TableAhead(Groups.size(), false);
  Moved = 0;
  {
    std::int64_t Left = ClusterStart - NameSpace - At;
    // The bytes from the end of the moved tables to where the next moved
    // group's blocks would start: moved last, its table is the farthest
    // from them, as each group's blocks take more bytes than its tables.
    std::int64_t Beyond = NameSpace;
    for (std::uint32_t Item : Cluster) Beyond += G.Space[Item];
    for (std::uint32_t Number : PointGroups) Beyond += Groups[Number].Space;
    for (std::uint32_t Number : Free) {
      TGroup& Group = Groups[Number];
      std::int64_t Tables = 0;
      for (std::uint32_t T : Group.Tables) Tables += G.Space[T];
      if (Moved == Phase) break;
      if (Group.Tables.empty() || Tables > Left) continue;
      if (Beyond + 2 * Tables > PointerReachForward) break;
      Beyond += Group.Space - Tables;
      Spend(Budget, Group.Tables.size());
      At = Append(G, Final, Order, At, Group.Tables);
      Left -= Tables;
      Group.Space -= Tables;
      Group.Tables.clear();
      TableAhead[Number] = true;
      ++Moved;
    }
  }
  for (std::uint32_t Number : NameGroups) At = Append(G, Final, Order, At, Groups[Number].Blocks);
  At = Append(G, Final, Order, At, Cluster);
  for (std::uint32_t Number : PointGroups) At = Append(G, Final, Order, At, Groups[Number].Blocks);

  // Zone C and the tail, by the windows of the data as laid.
  for (std::uint32_t Number = 0; Number < RealGroups; ++Number)
    TableWindows(G, Final, Groups[Number]);
  std::vector<std::uint32_t> Ahead;
  for (std::uint32_t Number : Free)
    if (TableAhead[Number]) Ahead.push_back(Number);
  for (std::uint32_t Number : Ahead) At = Append(G, Final, Order, At, Groups[Number].Blocks);
  Drop(Free, Ahead);
  std::stable_sort(Free.begin(), Free.end(), ByHigh);
  for (std::uint32_t Number = 0; Number < RealGroups; ++Number)
    if (Groups[Number].Last) Free.push_back(Number);
  Append(G, Final, Order, At, LayTail(G, Groups, Free, At, Spread, Budget));
  Place = std::move(Final);
  return Order.size() == Items && EveryPointerReaches(G, Place, Order);
}

}  // namespace

bool PlaceAsHub(const TGraph& G, TBudget& Budget, std::vector<std::int64_t>& Place,
                std::vector<std::uint32_t>& Order) {
  if (G.FirstBlock == G.Kind.size()) return false;
  // Phase 0 is the plain hub. A next phase is tried only while the one
  // before moved every table it was allowed to: else one more allowed
  // changes nothing.
  std::size_t Moved = 0;
  for (std::size_t Phase = 0; Phase == 0 || (Moved == Phase - 1 && !OutOfSteps(Budget)); ++Phase) {
    for (const bool Spread : {false, true})
      for (const bool ByWindow : {true, false})
        if (TryHub(G, Budget, ByWindow, Spread, Phase, Moved, Place, Order)) return true;
    if (Phase == 0) Budget.Limit = Budget.Spent + PhaseBudget;
  }
  return false;
}

}  // namespace layout
