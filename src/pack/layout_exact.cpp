// One table: the arrangement of a file whose blocks all hang from one block
// table, found exactly rather than searched for.
//
// Each entry reaches 32 KiB either side of its own field, and a table of
// thousands of entries is longer than that: the blocks of its first entries
// must lie before it and those of its last entries after it. So the
// structures go first in their plain order, then the blocks in the order of
// their first entries, with the table between them; all that is open is M,
// the number of blocks before the table. Fewer before only helps those, and
// only hurts those after, so a bisection on M finds a split that reaches
// when there is one, in a few checks of every pointer.
#include <algorithm>

#include "pack/layout_parts.h"

namespace layout {
namespace {

enum class TSplit : std::uint8_t { Reaches, FewerBefore, MoreBefore, Never };

// Lays out the items with the blocks of Ranked[0, Before) before the table
// and the rest after it, and says which way the split should move.
TSplit Split(const TGraph& G, const std::vector<std::uint32_t>& Ranked,
             const std::vector<std::uint32_t>& Rank, std::size_t Before,
             std::vector<std::int64_t>& Place, std::vector<std::uint32_t>& Order) {
  const std::uint32_t Table = G.FirstTable;
  Order.clear();
  for (std::uint32_t Item = 0; Item < Table; ++Item) Order.push_back(Item);
  Order.insert(Order.end(), Ranked.begin(), Ranked.begin() + static_cast<std::ptrdiff_t>(Before));
  Order.push_back(Table);
  Order.insert(Order.end(), Ranked.begin() + static_cast<std::ptrdiff_t>(Before), Ranked.end());
  Place.assign(G.Kind.size(), 0);
  std::int64_t At = 0;
  for (std::uint32_t Item : Order) {
    Place[Item] = At;
    At += G.Space[Item];
  }
  bool Fewer = false, More = false;
  for (const TPointer& P : G.Pointers) {
    if (PointerReaches(Place[P.Parent] + P.Field, Place[P.Child])) continue;
    if (P.Parent == Table)
      (Rank[P.Child - G.FirstBlock] < Before ? Fewer : More) = true;
    else if (P.Child == Table)
      Fewer = true;  // the table lies too far on for its song data
    else
      return TSplit::Never;
  }
  if (Fewer && More) return TSplit::Never;
  return Fewer ? TSplit::FewerBefore : More ? TSplit::MoreBefore : TSplit::Reaches;
}

}  // namespace

bool PlaceAroundOneTable(const TGraph& G, TBudget& Budget, std::vector<std::int64_t>& Place,
                         std::vector<std::uint32_t>& Order) {
  if (G.FirstBlock != G.FirstTable + 1 || G.FirstBlock == G.Kind.size()) return false;
  const auto Blocks = static_cast<std::uint32_t>(G.Kind.size() - G.FirstBlock);
  // Each block by its first entry: the table's links to its children come
  // in the order of its entries.
  std::vector<std::uint32_t> Ranked, Rank(Blocks, None);
  for (std::uint32_t K = G.LinkStart[G.FirstTable]; K < G.LinkStart[G.FirstTable + 1]; ++K) {
    const TLink& Link = G.Links[K];
    if (Link.ToChild && Rank[Link.Other - G.FirstBlock] == None) {
      Rank[Link.Other - G.FirstBlock] = static_cast<std::uint32_t>(Ranked.size());
      Ranked.push_back(Link.Other);
    }
  }
  if (Ranked.size() != Blocks) return false;
  std::size_t Low = 0, High = Blocks;
  while (Low <= High) {
    const std::size_t Before = Low + (High - Low) / 2;
    Spend(Budget, G.Kind.size() + G.Pointers.size());
    switch (Split(G, Ranked, Rank, Before, Place, Order)) {
      case TSplit::Reaches:
        return EveryPointerReaches(G, Place, Order);
      case TSplit::FewerBefore:
        if (Before == 0) return false;
        High = Before - 1;
        break;
      case TSplit::MoreBefore:
        Low = Before + 1;
        break;
      case TSplit::Never:
        return false;
    }
  }
  return false;
}

}  // namespace layout
