// One sweep: an order of the items built from left to right.
#include <algorithm>

#include "pack/layout_parts.h"

namespace layout {

bool TooSoon(const TSweep& S, std::uint32_t Item) {
  return !S.Earliest.empty() && S.At < S.Earliest[Item];
}

namespace {

void Fail(TSweep& S, std::uint32_t Item) {
  if (S.Failed) return;
  S.Failed = true;
  S.Failure = {S.Placed, Item, S.From[Item]};
}

// Files the item under its deadline; false when that lies past every offset
// the sweep can reach, which is then no constraint.
bool EnterLeaf(TSweep& S, std::uint32_t Item) {
  return EnterDeadline(S.Tree, Item, FloorEven(S.Deadline[Item]) + S.G.Space[Item],
                       S.G.Space[Item]);
}

void SetDeadline(TSweep& S, std::uint32_t Item, std::int64_t Deadline, std::uint32_t From) {
  S.Deadline[Item] = Deadline;
  S.From[Item] = From;
  if (FloorEven(Deadline) < S.At) {
    Fail(S, Item);
    return;
  }
  const bool Before = S.Tree.Leaf[Item] >= 0;
  LeaveDeadline(S.Tree, Item);
  if (S.G.Kind[Item] == TKind::Block && S.G.Space[Item] >= Uncrossable) return;
  if (!EnterLeaf(S, Item)) return;
  const TKind Kind = S.G.Kind[Item];
  if (Kind == TKind::Block) {
    S.Fresh.erase({S.FreshKey[Item], Item});
    S.Due.push({S.Tree.Leaf[Item], Item});
  } else if (S.Variant.Eager) {
    if (!Before) S.Ready.push_back(Item);
  } else if (Kind == TKind::Text) {
    S.Due.push({S.Tree.Leaf[Item], Item});
  }
}

// The latest start a pointer between Placed and Other allows Other.
std::int64_t DeadlineBy(std::int64_t Placed, const TLink& Link) {
  return Link.ToChild ? Placed + Link.Field + PointerReachForward
                      : Placed - Link.Field - PointerReachBack;
}

}  // namespace

void PlaceItem(TSweep& S, std::uint32_t Item) {
  ++S.Steps;
  if (S.At > S.Deadline[Item] || TooSoon(S, Item)) {
    Fail(S, Item);
    return;
  }
  S.Place[Item] = S.At;
  S.Order.push_back(Item);
  LeaveDeadline(S.Tree, Item);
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
    LeaveDeadline(S.Tree, Link.Other);
    S.Deadline[Link.Other] = Deadline;
    EnterLeaf(S, Link.Other);
  }
  if (Fits) Fits = SlackOf(S) - S.G.Space[Block] >= 0;
  for (auto It = Saved.rbegin(); It != Saved.rend(); ++It) {
    LeaveDeadline(S.Tree, It->Item);
    S.Deadline[It->Item] = It->Deadline;
    EnterLeaf(S, It->Item);
  }
  return Fits;
}

namespace {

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
    if (S.Place[Item] >= 0 || S.Tree.Leaf[Item] != LeafIndex) {
      S.Due.pop();
      continue;
    }
    if ((S.G.Space[Item] > Slack && FirstDue(S.Tree, true) != Item) || TooSoon(S, Item))
      return false;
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

// Empties what a sweep left behind; the first time, makes room for it.
void Reset(TSweep& S) {
  const TGraph& G = S.G;
  const std::size_t N = G.Kind.size();
  if (S.Tree.Leaf.size() != N) {
    MakeDeadlines(S.Tree, N, G.Total);
    S.Steps += S.Tree.Leaves / 64;
  }
  ClearDeadlines(S.Tree);
  S.Place.assign(N, -1);
  S.Order.clear();
  S.Deadline.assign(N, Unbounded);
  S.From.assign(N, None);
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

}  // namespace

bool Sweep(TSweep& S) {
  const std::size_t N = S.G.Kind.size();
  Reset(S);
  FillFresh(S);

  S.At = 0;
  PlaceItem(S, HeaderItem);
  while (S.Placed < N && !S.Failed) {
    const std::int64_t Room = SlackOf(S);
    if (Room < 0) {
      Fail(S, FirstDue(S.Tree, false));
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
    if (AnyDeadline(S.Tree)) {
      const std::uint32_t Item = FirstDue(S.Tree, true);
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

}  // namespace layout
