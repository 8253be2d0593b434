// The deadline tree of korvex-pack's layout: the items that must end by an
// offset, and the room the tightest of them leaves before it.
//
// Leaf L holds, in a list, the items that must end by offset 2 L (every
// item starts at an even offset and takes an even number of bytes, so a
// leaf is a word). Each node keeps the bytes of the items in its range
// (Sum) and the latest offset at which they could all start, packed one
// after the other in the order of their deadlines, each still ending by its
// own (Room): for a leaf 2 L - Sum, for a node the lower of its left half's
// Room and its right half's Room less the left half's bytes. The root's
// Room less the offset a sweep has reached is its slack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace layout {

// No item is filed at all: the offset where a constraint would begin lies
// beyond anything the sweep reaches.
constexpr std::int64_t Unbounded = std::numeric_limits<std::int64_t>::max() / 4;

struct TDeadlines {
  std::size_t Leaves = 1;                 // a power of two, no fewer than Used
  std::size_t Used = 1;                   // the leaves an item may be filed in
  std::vector<std::int64_t> Leaf;         // per item: its leaf, -1 when not filed
  std::vector<std::int32_t> Bytes;        // per item filed: its bytes
  std::vector<std::uint32_t> Next, Prev;  // per item filed: its neighbours in its leaf's list
  std::vector<std::uint32_t> Head;        // per leaf: the first item of its list
  // Per node, 1 the root and 2 N, 2 N + 1 the halves of N. 32 bits are
  // enough: the bounds keep every file within a few hundred KB.
  std::vector<std::int32_t> Sum, Room;
};

// An empty tree for Items items whose bytes add up to Total.
void MakeDeadlines(TDeadlines& Tree, std::size_t Items, std::int64_t Total);

// Files Item, Bytes long, to end by End. False, and nothing filed, when End
// lies past every leaf: no sweep reaches that far, so it is no constraint.
bool EnterDeadline(TDeadlines& Tree, std::uint32_t Item, std::int64_t End, std::int64_t Bytes);

// Takes Item out of the tree, if it is filed.
void LeaveDeadline(TDeadlines& Tree, std::uint32_t Item);

// Takes every item out.
void ClearDeadlines(TDeadlines& Tree);

inline bool AnyDeadline(const TDeadlines& Tree) { return Tree.Sum[1] > 0; }

// The latest offset at which every filed item could start, or Unbounded.
inline std::int64_t LatestStart(const TDeadlines& Tree) {
  return AnyDeadline(Tree) ? Tree.Room[1] : Unbounded;
}

// What LatestStart would be with Item filed, Bytes long, to end by End
// instead of where it is (or with Item taken out, when End lies past every
// leaf), without changing the tree.
std::int64_t LatestStartIf(const TDeadlines& Tree, std::uint32_t Item, std::int64_t End,
                           std::int64_t Bytes);

// The bytes filed in Item's leaf, its own included.
std::int64_t LeafBytes(const TDeadlines& Tree, std::uint32_t Item);

// An item of the tightest deadline; with Tightest false, an item of the
// leaf whose deadline sets LatestStart. At least one item must be filed.
std::uint32_t FirstDue(const TDeadlines& Tree, bool Tightest);

// Every list, every leaf's bytes and every node's Sum and Room agree with
// the items filed; a full pass, for tests.
bool DeadlinesHold(const TDeadlines& Tree);

}  // namespace layout
