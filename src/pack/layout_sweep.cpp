// One sweep: an order of the items built from left to right.
#include <algorithm>

#include "pack/layout_parts.h"

namespace layout {

namespace {

// The first failure is the one a refusal names.
void Fail(TPosition& Pos, std::uint32_t Item) {
  if (Pos.Failed) return;
  Pos.Failed = true;
  Pos.Failure = {Pos.Order.size(), Item, Pos.From[Item]};
}

// Files the item under its deadline; false when that lies past every offset
// the sweep can reach, which is then no constraint.
bool EnterLeaf(TSweep& S, std::uint32_t Item) {
  return EnterDeadline(S.Tree, Item, FloorEven(S.Pos.Deadline[Item]) + S.G.Space[Item],
                       S.G.Space[Item]);
}

void SetDeadline(TSweep& S, std::uint32_t Item, std::int64_t Deadline, std::uint32_t From) {
  S.Pos.Deadline[Item] = Deadline;
  S.Pos.From[Item] = From;
  if (FloorEven(Deadline) < S.Pos.At) {
    Fail(S.Pos, Item);
    return;
  }
  const bool Before = S.Tree.Leaf[Item] >= 0;
  LeaveDeadline(S.Tree, Item);
  if (S.G.Kind[Item] == TKind::Block && S.G.Space[Item] >= Uncrossable) return;
  if (!EnterLeaf(S, Item)) return;
  const TKind Kind = S.G.Kind[Item];
  if (Kind == TKind::Block) {
    LeaveFresh(S.Queue.Fresh, Item - S.G.FirstBlock);
    S.Queue.Due.push({S.Tree.Leaf[Item], Item});
  } else if (S.Variant.Eager) {
    if (!Before) S.Queue.Ready.push_back(Item);
  } else if (Kind == TKind::Text || Kind == TKind::Points) {
    // No pointer leads on from a text or from entry points: they gain
    // nothing by waiting, so they fill rooms as blocks do.
    S.Queue.Due.push({S.Tree.Leaf[Item], Item});
  }
}

// The latest start a pointer between Placed and Other allows Other.
std::int64_t DeadlineBy(std::int64_t Placed, const TLink& Link) {
  return Link.ToChild ? Placed + Link.Field + PointerReachForward
                      : Placed - Link.Field - PointerReachBack;
}

}  // namespace

void PlaceItem(TSweep& S, std::uint32_t Item) {
  Spend(S.Budget, 1);
  if (S.Pos.At > S.Pos.Deadline[Item] || TooSoon(S, Item)) {
    Fail(S.Pos, Item);
    return;
  }
  S.Pos.Place[Item] = S.Pos.At;
  S.Pos.Order.push_back(Item);
  LeaveDeadline(S.Tree, Item);
  if (S.G.Kind[Item] == TKind::Block) LeaveFresh(S.Queue.Fresh, Item - S.G.FirstBlock);
  S.Pos.At += S.G.Space[Item];
  for (std::uint32_t K = S.G.LinkStart[Item]; K < S.G.LinkStart[Item + 1] && !S.Pos.Failed; ++K) {
    const TLink& Link = S.G.Links[K];
    if (S.Pos.Place[Link.Other] >= 0) continue;
    const std::int64_t Deadline = DeadlineBy(S.Pos.Place[Item], Link);
    if (Deadline < S.Pos.Deadline[Link.Other]) SetDeadline(S, Link.Other, Deadline, Item);
  }
}

namespace {

// FreshFits by trial: each deadline the block tightens set in the tree, the
// slack read, and every deadline put back.
bool FitsByTrial(TSweep& S, std::uint32_t Block) {
  const std::int64_t After = S.Pos.At + S.G.Space[Block];
  std::vector<TTrial>& Saved = S.Trial;
  Saved.clear();
  bool Fits = true;
  for (std::uint32_t K = S.G.LinkStart[Block]; K < S.G.LinkStart[Block + 1]; ++K) {
    const TLink& Link = S.G.Links[K];
    if (S.Pos.Place[Link.Other] >= 0) continue;
    const std::int64_t Deadline = DeadlineBy(S.Pos.At, Link);
    if (Deadline >= S.Pos.Deadline[Link.Other]) continue;
    if (FloorEven(Deadline) < After) {
      Fits = false;
      break;
    }
    Saved.push_back({Link.Other, S.Pos.Deadline[Link.Other]});
    LeaveDeadline(S.Tree, Link.Other);
    S.Pos.Deadline[Link.Other] = Deadline;
    EnterLeaf(S, Link.Other);
  }
  if (Fits) Fits = SlackOf(S) - S.G.Space[Block] >= 0;
  for (auto It = Saved.rbegin(); It != Saved.rend(); ++It) {
    LeaveDeadline(S.Tree, It->Item);
    S.Pos.Deadline[It->Item] = It->Deadline;
    EnterLeaf(S, It->Item);
  }
  return Fits;
}

}  // namespace

bool FreshFits(TSweep& S, std::uint32_t Block) {
  const std::int64_t After = S.Pos.At + S.G.Space[Block];
  std::uint32_t Tightened = None;
  std::int64_t By = 0;
  for (std::uint32_t K = S.G.LinkStart[Block]; K < S.G.LinkStart[Block + 1]; ++K) {
    const TLink& Link = S.G.Links[K];
    if (S.Pos.Place[Link.Other] >= 0) continue;
    const std::int64_t Deadline = DeadlineBy(S.Pos.At, Link);
    if (Deadline >= S.Pos.Deadline[Link.Other]) continue;
    if (FloorEven(Deadline) < After) return false;
    // A second deadline, or the same item's twice: the trial tells.
    if (Tightened != None) return FitsByTrial(S, Block);
    Tightened = Link.Other;
    By = Deadline;
  }
  // One deadline, most often the table that names the block: the tree
  // foresees the slack without a change.
  std::int64_t Latest = LatestStart(S.Tree);
  if (Tightened != None) {
    const std::int64_t Space = S.G.Space[Tightened];
    Latest = LatestStartIf(S.Tree, Tightened, FloorEven(By) + Space, Space);
  }
  const std::int64_t Slack = Latest == Unbounded ? Unbounded : Latest - S.Pos.At;
  return Slack - S.G.Space[Block] >= 0;
}

namespace {

// Candidates looked at for each place a fresh block could fill.
constexpr int FreshTries = 8;

bool PlaceFresh(TSweep& S, std::int64_t Slack) {
  TFresh& Fresh = S.Queue.Fresh;
  std::uint32_t At = 0;
  if (S.Variant.LargerFirst)
    At = static_cast<std::uint32_t>(
        std::lower_bound(Fresh.Sorted.begin(), Fresh.Sorted.end(),
                         std::pair<std::int64_t, std::uint32_t>{-Slack, 0}) -
        Fresh.Sorted.begin());
  At = FreshFrom(Fresh, At);
  for (int Tries = 0; FreshAt(Fresh, At) && Tries < FreshTries;
       At = FreshFrom(Fresh, At + 1), ++Tries) {
    Spend(S.Budget, 1);
    const std::uint32_t Block = Fresh.Sorted[At].second;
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
  while (!S.Queue.Due.empty()) {
    const auto [LeafIndex, Item] = S.Queue.Due.top();
    if (S.Pos.Place[Item] >= 0 || S.Tree.Leaf[Item] != LeafIndex) {
      S.Queue.Due.pop();
      continue;
    }
    if ((S.G.Space[Item] > Slack && FirstDue(S.Tree, true) != Item) || TooSoon(S, Item))
      return false;
    S.Queue.Due.pop();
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
    if (S.Pos.Place[Item] < 0 && (Best == None || S.Pos.Deadline[Item] < S.Pos.Deadline[Best]))
      Best = Item;
  const std::uint32_t First = FreshFrom(S.Queue.Fresh, 0);
  if (Best == None && FreshAt(S.Queue.Fresh, First)) Best = S.Queue.Fresh.Sorted[First].second;
  for (std::uint32_t Item : S.Queue.Last)
    if (Best == None && S.Pos.Place[Item] < 0) Best = Item;
  if (Best == None) {
    Fail(S.Pos, HeaderItem);
    return;
  }
  PlaceItem(S, Best);
}

void ResetPosition(TPosition& Pos, std::size_t Items) {
  Pos.At = 0;
  Pos.Place.assign(Items, -1);
  Pos.Deadline.assign(Items, Unbounded);
  Pos.From.assign(Items, None);
  Pos.Order.clear();
  Pos.Failed = false;
  Pos.Failure = {};
}

// Sorts the blocks by key, then item. Keys that are distinct and fill a
// range, as those of every order but by size are, go straight to their
// places; Spare and Scratch are only room for that.
void SortByKey(std::vector<std::pair<std::int64_t, std::uint32_t>>& Blocks,
               std::vector<std::pair<std::int64_t, std::uint32_t>>& Spare,
               std::vector<std::uint32_t>& Scratch) {
  if (Blocks.empty()) return;
  std::int64_t Low = Blocks[0].first, High = Low;
  for (const auto& Block : Blocks) {
    Low = std::min(Low, Block.first);
    High = std::max(High, Block.first);
  }
  const auto Count = static_cast<std::uint32_t>(Blocks.size());
  if (High - Low + 1 == static_cast<std::int64_t>(Count)) {
    Scratch.assign(Count, None);
    bool Distinct = true;
    for (std::uint32_t K = 0; K < Count && Distinct; ++K) {
      std::uint32_t& Slot = Scratch[static_cast<std::size_t>(Blocks[K].first - Low)];
      Distinct = Slot == None;
      Slot = K;
    }
    if (Distinct) {
      Spare.resize(Count);
      for (std::uint32_t K = 0; K < Count; ++K) Spare[K] = Blocks[Scratch[K]];
      Blocks.swap(Spare);
      return;
    }
  }
  std::sort(Blocks.begin(), Blocks.end());
}

// Every block fresh, by the variant's keys, but those that lie last.
void ResetQueues(TQueues& Queue, const TGraph& G, const TVariant& Variant) {
  const std::size_t N = G.Kind.size();
  Queue.Due = {};
  Queue.Ready.clear();
  Queue.Planned.assign(N, false);
  TFresh& Fresh = Queue.Fresh;
  Fresh.Sorted.clear();
  Queue.Last.clear();
  for (std::uint32_t Item = G.FirstBlock; Item < N; ++Item) {
    if (G.Space[Item] >= Uncrossable)
      Queue.Last.push_back(Item);
    else
      Fresh.Sorted.push_back({Variant.Keys[Item - G.FirstBlock], Item});
  }
  SortByKey(Fresh.Sorted, Fresh.Spare, Fresh.Next);
  const auto Places = static_cast<std::uint32_t>(Fresh.Sorted.size());
  Fresh.Next.resize(Places + 1);
  for (std::uint32_t At = 0; At <= Places; ++At) Fresh.Next[At] = At;
  Fresh.Place.assign(N - G.FirstBlock, None);
  for (std::uint32_t At = 0; At < Places; ++At)
    Fresh.Place[Fresh.Sorted[At].second - G.FirstBlock] = At;
}

// Empties what a sweep left behind; the first time, makes room for it.
void Reset(TSweep& S) {
  const std::size_t N = S.G.Kind.size();
  if (S.Tree.Leaf.size() != N) {
    MakeDeadlines(S.Tree, N, S.G.Total);
    Spend(S.Budget, S.Tree.Leaves / 64);
  }
  ClearDeadlines(S.Tree);
  ResetPosition(S.Pos, N);
  ResetQueues(S.Queue, S.G, S.Variant);
  S.Filled.clear();
  S.FillState = S.Variant.FillSeed;
  Spend(S.Budget, N);
}

}  // namespace

bool Sweep(TSweep& S) {
  const std::size_t N = S.G.Kind.size();
  Reset(S);
  PlaceItem(S, HeaderItem);
  for (std::uint32_t Item = 1; Item < S.Variant.Holds.size() && !S.Pos.Failed; ++Item)
    if (S.Variant.Holds[Item] < S.Pos.Deadline[Item])
      SetDeadline(S, Item, S.Variant.Holds[Item], None);
  while (S.Pos.Order.size() < N && !S.Pos.Failed) {
    const std::int64_t Room = SlackOf(S);
    if (Room < 0) {
      Fail(S.Pos, FirstDue(S.Tree, false));
      break;
    }
    if (S.Variant.Eager) {
      while (!S.Queue.Ready.empty() && S.Pos.Place[S.Queue.Ready.front()] >= 0)
        S.Queue.Ready.pop_front();
      if (!S.Queue.Ready.empty()) {
        const std::uint32_t Item = S.Queue.Ready.front();
        S.Queue.Ready.pop_front();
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
    if (Room > 0 && AnyDeadline(S.Tree) &&
        FillExactly(S, S.Pos.At + Room, S.Pos.At + Room, ExactTries, true))
      continue;
    if (AnyDeadline(S.Tree)) {
      const std::uint32_t Item = FirstDue(S.Tree, true);
      if (TooSoon(S, Item) &&
          FillExactly(S, S.Earliest[Item], FloorEven(S.Pos.Deadline[Item]), ExactTries))
        continue;
      PlaceItem(S, Item);
      continue;
    }
    PlaceUnbound(S);
  }
  return !S.Pos.Failed;
}

}  // namespace layout
