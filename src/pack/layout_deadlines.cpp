/*
 * Keeps items sorted by the offset they must end at and answers, from the root of a binary tree,
 * how late they could all start. Filing or removing an item changes one leaf's list and byte sum,
 * then recomputes the nodes from that leaf up to the root, so each change costs one path.
 * LatestStartIf walks the same paths on local copies to try a move without making it.
 * MakeDeadlines must size the arrays before any other call.
 */
#include "pack/layout_deadlines.h"

#include <algorithm>
#include <cassert>

namespace layout {
namespace {

constexpr std::uint32_t NoItem = 0xFFFFFFFF;

// The Room of a range with no item in it: it bounds nothing.
constexpr std::int32_t NoRoomBound = std::numeric_limits<std::int32_t>::max() / 2;

// A range's bytes, and the latest offset its items could all start at.
struct TRange {
  std::int32_t Sum;
  std::int32_t Room;
};

// Ten bytes due by offset 40, in leaf 20, must start by 30. An empty leaf gets the sentinel, since
// 2 * LeafIndex would wrongly act as a limit.
TRange LeafRange(std::size_t LeafIndex, std::int32_t Sum) {
  return {Sum, Sum > 0 ? static_cast<std::int32_t>(2 * LeafIndex) - Sum : NoRoomBound};
}

// The range of two halves side by side: the right half's items go after
// the left half's bytes.
TRange Halves(const TRange& L, const TRange& R) {
  // If the left half is 6 bytes with Room 14 and the right has Room 16, the right allows a start
  // at 16 - 6 = 10, and 10 wins. The sentinel is passed on unreduced so that tests for equality
  // with it still work.
  return {L.Sum + R.Sum, std::min(L.Room, R.Room == NoRoomBound ? NoRoomBound : R.Room - L.Sum)};
}

TRange Stored(const TDeadlines& T, std::size_t Node) { return {T.Sum[Node], T.Room[Node]}; }

// The leaf's Sum must already be updated; its Room and both values of every node above it follow
// from that.
void FixTree(TDeadlines& T, std::size_t LeafIndex) {
  std::size_t Node = T.Leaves + LeafIndex;
  T.Room[Node] = LeafRange(LeafIndex, T.Sum[Node]).Room;
  for (Node /= 2; Node >= 1; Node /= 2) {
    const TRange Up = Halves(Stored(T, 2 * Node), Stored(T, 2 * Node + 1));
    T.Sum[Node] = Up.Sum;
    T.Room[Node] = Up.Room;
  }
}

}  // namespace

std::int64_t LatestStartIf(const TDeadlines& T, std::uint32_t Item, std::int64_t End,
                           std::int64_t Bytes) {
  const std::int64_t Old = T.Leaf[Item];
  // Must pick the same leaf as EnterDeadline: an End of 7 rounds down to leaf 3, a negative one
  // goes to leaf 0. Here -1 stands for an End past every leaf.
  const std::int64_t New =
      End / 2 >= static_cast<std::int64_t>(T.Used) ? -1 : std::max<std::int64_t>(End / 2, 0);
  if (Old == New && (Old < 0 || T.Bytes[Item] == Bytes)) return LatestStart(T);
  // The nodes above the two leaves, as they would be, a level at a time from
  // the leaves up; a node on neither path keeps its value.
  std::size_t OldNode = Old < 0 ? 0 : T.Leaves + static_cast<std::size_t>(Old);
  // Node 0 is not part of the tree, so it marks a path that does not exist: the item is not filed
  // now, or would not be.
  std::size_t NewNode = New < 0 ? 0 : T.Leaves + static_cast<std::size_t>(New);
  TRange OldRange{}, NewRange{};
  if (OldNode == NewNode) {
    OldRange = NewRange = LeafRange(
        OldNode - T.Leaves, T.Sum[OldNode] - T.Bytes[Item] + static_cast<std::int32_t>(Bytes));
  } else {
    if (OldNode != 0) OldRange = LeafRange(OldNode - T.Leaves, T.Sum[OldNode] - T.Bytes[Item]);
    if (NewNode != 0)
      NewRange = LeafRange(NewNode - T.Leaves, T.Sum[NewNode] + static_cast<std::int32_t>(Bytes));
  }
  // The two paths may be siblings or have merged, so each step must see the changed values of both
  // before falling back on the stored ones.
  const auto Value = [&](std::size_t Node) {
    if (Node == OldNode) return OldRange;
    if (Node == NewNode) return NewRange;
    return Stored(T, Node);
  };
  // Both leaves lie at the same depth, so the two paths reach the root in the same step.
  while (std::max(OldNode, NewNode) > 1) {
    TRange OldUp{}, NewUp{};
    if (OldNode > 1) OldUp = Halves(Value(OldNode & ~std::size_t{1}), Value(OldNode | 1));
    if (NewNode > 1) NewUp = Halves(Value(NewNode & ~std::size_t{1}), Value(NewNode | 1));
    OldNode /= 2;
    NewNode /= 2;
    OldRange = OldUp;
    NewRange = NewUp;
  }
  const TRange Root = OldNode == 1 ? OldRange : NewRange;
  return Root.Sum > 0 ? Root.Room : Unbounded;
}

void MakeDeadlines(TDeadlines& T, std::size_t Items, std::int64_t Total) {
  // A Total of 100 gives 52 usable leaves, rounded up to 64. The last End that can be filed is
  // then 103, in leaf 51.
  T.Used = static_cast<std::size_t>(Total / 2 + 2);
  T.Leaves = 1;
  while (T.Leaves < T.Used) T.Leaves *= 2;
  T.Head.assign(T.Leaves, NoItem);
  T.Sum.assign(2 * T.Leaves, 0);
  T.Room.assign(2 * T.Leaves, NoRoomBound);
  T.Leaf.assign(Items, -1);
  T.Bytes.assign(Items, 0);
  T.Next.assign(Items, NoItem);
  T.Prev.assign(Items, NoItem);
}

void LeaveDeadline(TDeadlines& T, std::uint32_t Item) {
  const std::int64_t L = T.Leaf[Item];
  if (L < 0) return;
  const auto LeafIndex = static_cast<std::size_t>(L);
  assert(T.Prev[Item] == NoItem ? T.Head[LeafIndex] == Item : T.Next[T.Prev[Item]] == Item);
  if (T.Prev[Item] != NoItem)
    T.Next[T.Prev[Item]] = T.Next[Item];
  else
    T.Head[LeafIndex] = T.Next[Item];
  if (T.Next[Item] != NoItem) T.Prev[T.Next[Item]] = T.Prev[Item];
  T.Sum[T.Leaves + LeafIndex] -= T.Bytes[Item];
  assert(T.Sum[T.Leaves + LeafIndex] >= 0);
  // Cleared so that a second call does nothing; Bytes, Next and Prev go stale until the item is
  // filed again.
  T.Leaf[Item] = -1;
  FixTree(T, LeafIndex);
}

bool EnterDeadline(TDeadlines& T, std::uint32_t Item, std::int64_t End, std::int64_t Bytes) {
  // A leaf's bytes tell whether it holds anything, so no item is empty.
  assert(T.Leaf[Item] < 0 && Bytes > 0);
  if (End / 2 >= static_cast<std::int64_t>(T.Used)) return false;
  const auto LeafIndex = static_cast<std::size_t>(std::max<std::int64_t>(End / 2, 0));
  T.Leaf[Item] = static_cast<std::int64_t>(LeafIndex);
  T.Bytes[Item] = static_cast<std::int32_t>(Bytes);
  T.Prev[Item] = NoItem;
  // New items go to the front, so FirstDue returns the one filed most recently in the leaf it
  // picks.
  T.Next[Item] = T.Head[LeafIndex];
  if (T.Head[LeafIndex] != NoItem) T.Prev[T.Head[LeafIndex]] = Item;
  T.Head[LeafIndex] = Item;
  T.Sum[T.Leaves + LeafIndex] += T.Bytes[Item];
  FixTree(T, LeafIndex);
  return true;
}

void ClearDeadlines(TDeadlines& T) {
  for (std::uint32_t Item = 0; Item < T.Leaf.size(); ++Item) LeaveDeadline(T, Item);
}

// Item must be filed, as a leaf of -1 would lead to some other node's Sum.
std::int64_t LeafBytes(const TDeadlines& T, std::uint32_t Item) {
  return T.Sum[T.Leaves + static_cast<std::size_t>(T.Leaf[Item])];
}

std::uint32_t FirstDue(const TDeadlines& T, bool Tightest) {
  assert(AnyDeadline(T));
  std::size_t Node = 1;
  // The tightest deadline is the leftmost leaf holding bytes. Otherwise the walk follows the half
  // whose Room sets the node's own, going left on a tie.
  while (Node < T.Leaves) {
    const std::size_t L = 2 * Node;
    if (Tightest)
      Node = T.Sum[L] > 0 ? L : L + 1;
    else
      Node = T.Room[L] <= Halves(Stored(T, L), Stored(T, L + 1)).Room ? L : L + 1;
  }
  return T.Head[Node - T.Leaves];
}

bool DeadlinesHold(const TDeadlines& T) {
  if (T.Leaves < T.Used || (T.Leaves & (T.Leaves - 1)) != 0) return false;
  std::vector<bool> Listed(T.Leaf.size(), false);
  for (std::size_t LeafIndex = 0; LeafIndex < T.Leaves; ++LeafIndex) {
    std::int64_t Bytes = 0;
    std::uint32_t Before = NoItem;
    for (std::uint32_t Item = T.Head[LeafIndex]; Item != NoItem; Item = T.Next[Item]) {
      // The Listed test also ends the walk if a damaged list loops back on itself.
      if (Item >= T.Leaf.size() || Listed[Item] || T.Prev[Item] != Before ||
          T.Leaf[Item] != static_cast<std::int64_t>(LeafIndex) || T.Bytes[Item] <= 0)
        return false;
      Listed[Item] = true;
      Bytes += T.Bytes[Item];
      Before = Item;
    }
    if (LeafIndex >= T.Used && Bytes != 0) return false;
    const std::size_t Node = T.Leaves + LeafIndex;
    if (T.Sum[Node] != Bytes) return false;
    if (T.Room[Node] !=
        (Bytes > 0 ? static_cast<std::int64_t>(2 * LeafIndex) - Bytes : NoRoomBound))
      return false;
  }
  // Catches items that claim a leaf but appear in no list.
  for (std::size_t Item = 0; Item < T.Leaf.size(); ++Item)
    if ((T.Leaf[Item] >= 0) != Listed[Item]) return false;
  for (std::size_t Node = T.Leaves - 1; Node >= 1; --Node) {
    const std::size_t L = 2 * Node, R = L + 1;
    if (T.Sum[Node] != T.Sum[L] + T.Sum[R]) return false;
    if (T.Room[Node] !=
        std::min(T.Room[L], T.Room[R] == NoRoomBound ? NoRoomBound : T.Room[R] - T.Sum[L]))
      return false;
  }
  return true;
}

}  // namespace layout
