// The repair: where every variant of the sweep fails, the best one sweeps
// again with the parts that ran out of room held to earlier deadlines.
//
// A sweep fails when an item misses its deadline: the room before it went
// to blocks that had time to wait, and the items due with it (those whose
// deadlines the tree files at or before its own) no longer fit. The next
// sweep holds the item that missed to that deadline from the start, and
// the items due with it, tightest first, as many as make up the bytes that
// were short, to start before the offset where the failed sweep stood. A
// hold is one more deadline, so the deadline tree keeps room for them while
// the blocks fill around them. Holds only ever tighten, so the rounds end.
#include <algorithm>
#include <tuple>

#include "pack/layout_parts.h"

namespace layout {
namespace {

// Rounds of one repair: each moves some part earlier, and most layouts a
// repair finds take a few.
constexpr int RepairRounds = 200;

}  // namespace

bool Repair(TSweep& S, TVariant Variant) {
  const TGraph& G = S.G;
  Variant.Holds.assign(G.Kind.size(), Unbounded);
  for (int Round = 0; Round < RepairRounds && !OutOfSteps(S.Budget); ++Round) {
    S.Variant = Variant;
    if (Sweep(S)) return EveryPointerReaches(G, S.Pos.Place, S.Pos.Order);
    const std::uint32_t Missed = S.Pos.Failure.Item;
    if (Missed == None || Missed == HeaderItem) return false;
    const std::int64_t Due = FloorEven(S.Pos.Deadline[Missed]);
    bool Moved = false;
    const auto Hold = [&](std::uint32_t Item, std::int64_t By) {
      if (By <= HeaderSize || By >= Variant.Holds[Item]) return;
      Variant.Holds[Item] = By;
      Moved = true;
    };
    Hold(Missed, Due);
    std::vector<std::uint32_t> With;
    std::int64_t Bytes = 0;
    const std::int64_t Leaf = S.Tree.Leaf[Missed];
    if (Leaf >= 0)
      for (std::uint32_t Item = 1; Item < G.Kind.size(); ++Item)
        if (Item != Missed && S.Pos.Place[Item] < 0 && S.Tree.Leaf[Item] >= 0 &&
            S.Tree.Leaf[Item] <= Leaf) {
          With.push_back(Item);
          Bytes += G.Space[Item];
        }
    Spend(S.Budget, G.Kind.size());
    std::sort(With.begin(), With.end(), [&S](std::uint32_t A, std::uint32_t B) {
      return std::tie(S.Tree.Leaf[A], A) < std::tie(S.Tree.Leaf[B], B);
    });
    const std::int64_t Short = Bytes - (Due - S.Pos.At);
    std::int64_t Taken = 0;
    std::size_t Count = 0;
    while (Count < With.size() && Taken < Short) Taken += G.Space[With[Count++]];
    for (std::size_t K = 0; K < Count; ++K) Hold(With[K], FloorEven(S.Pos.At - Taken));
    if (!Moved) return false;
  }
  return false;
}

}  // namespace layout
