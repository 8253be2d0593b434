#include "pack/layout_deadlines.h"

#include <algorithm>

namespace layout {
namespace {

constexpr std::uint32_t NoItem = 0xFFFFFFFF;

// The Room of a range with no item in it: it bounds nothing.
constexpr std::int32_t NoRoomBound = std::numeric_limits<std::int32_t>::max() / 2;

void FixTree(TDeadlines& T, std::size_t LeafIndex) {
  std::size_t Node = T.Leaves + LeafIndex;
  T.Room[Node] =
      T.Sum[Node] > 0 ? static_cast<std::int32_t>(2 * LeafIndex) - T.Sum[Node] : NoRoomBound;
  for (Node /= 2; Node >= 1; Node /= 2) {
    const std::size_t L = 2 * Node, R = L + 1;
    T.Sum[Node] = T.Sum[L] + T.Sum[R];
    T.Room[Node] =
        std::min(T.Room[L], T.Room[R] == NoRoomBound ? NoRoomBound : T.Room[R] - T.Sum[L]);
  }
}

}  // namespace

void MakeDeadlines(TDeadlines& T, std::size_t Items, std::int64_t Total) {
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
  if (T.Prev[Item] != NoItem)
    T.Next[T.Prev[Item]] = T.Next[Item];
  else
    T.Head[LeafIndex] = T.Next[Item];
  if (T.Next[Item] != NoItem) T.Prev[T.Next[Item]] = T.Prev[Item];
  T.Sum[T.Leaves + LeafIndex] -= T.Bytes[Item];
  T.Leaf[Item] = -1;
  FixTree(T, LeafIndex);
}

bool EnterDeadline(TDeadlines& T, std::uint32_t Item, std::int64_t End, std::int64_t Bytes) {
  if (End / 2 >= static_cast<std::int64_t>(T.Used)) return false;
  const auto LeafIndex = static_cast<std::size_t>(std::max<std::int64_t>(End / 2, 0));
  T.Leaf[Item] = static_cast<std::int64_t>(LeafIndex);
  T.Bytes[Item] = static_cast<std::int32_t>(Bytes);
  T.Prev[Item] = NoItem;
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

std::int64_t LeafBytes(const TDeadlines& T, std::uint32_t Item) {
  return T.Sum[T.Leaves + static_cast<std::size_t>(T.Leaf[Item])];
}

std::uint32_t FirstDue(const TDeadlines& T, bool Tightest) {
  std::size_t Node = 1;
  while (Node < T.Leaves) {
    const std::size_t L = 2 * Node;
    if (Tightest)
      Node = T.Sum[L] > 0 ? L : L + 1;
    else
      Node = T.Room[L] <= (T.Room[L + 1] == NoRoomBound ? NoRoomBound : T.Room[L + 1] - T.Sum[L])
                 ? L
                 : L + 1;
  }
  return T.Head[Node - T.Leaves];
}

}  // namespace layout
