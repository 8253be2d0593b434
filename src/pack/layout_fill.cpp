// Filling a room exactly: several items at once whose sizes add up to the
// start that the next structure needs.
#include <algorithm>

#include "pack/layout_parts.h"

namespace layout {
namespace {

// The items that may start now and fit within High words, at most Most of
// them: the blocks without a deadline in the order of their keys, then, if
// asked, every text (named yet or not) and the entry points that wait for
// theirs (no pointer leads on from them, so placing one early holds nothing
// else back), then the song data and entry points that no placed item names
// yet. A structure may lie
// before the one that names it: a file packed to the byte can need those
// bytes in the room before the song table, and the deadlines the placed
// item then gives the items on either side of it keep them reachable.
std::vector<std::uint32_t> FillCandidates(TSweep& S, std::int64_t High, std::size_t Most,
                                          bool Waiting) {
  std::vector<std::uint32_t> Items;
  // Filling a whole room, an item may start anywhere in it.
  const std::int64_t Latest = Waiting ? S.Pos.At + 2 * High : S.Pos.At;
  const auto Fits = [&S, High, Latest](std::uint32_t Item) {
    return S.G.Space[Item] / 2 <= High &&
           (S.Earliest.empty() || S.Earliest[Item] + S.G.Space[Item] <= Latest ||
            S.Earliest[Item] <= S.Pos.At);
  };
  TFresh& Fresh = S.Queue.Fresh;
  for (std::uint32_t At = FreshFrom(Fresh, 0); FreshAt(Fresh, At) && Items.size() < Most;
       At = FreshFrom(Fresh, At + 1)) {
    Spend(S.Budget, 1);
    if (Fits(Fresh.Sorted[At].second)) Items.push_back(Fresh.Sorted[At].second);
  }
  if (!Waiting) return Items;
  const auto Leaves = [&](std::uint32_t From, std::uint32_t To, bool Named) {
    for (std::uint32_t Item = From; Item < To && Items.size() < Most; ++Item) {
      Spend(S.Budget, 1);
      if (S.Pos.Place[Item] < 0 && (S.Tree.Leaf[Item] >= 0 || !Named) && Fits(Item))
        Items.push_back(Item);
    }
  };
  Leaves(S.G.FirstText, S.G.FirstData, false);
  Leaves(S.G.FirstPoints, S.G.FirstTable, true);
  for (std::uint32_t Item = S.G.FirstData; Item < S.G.FirstTable && Items.size() < Most; ++Item) {
    Spend(S.Budget, 1);
    if (S.Pos.Place[Item] < 0 && S.Tree.Leaf[Item] < 0 && Fits(Item)) Items.push_back(Item);
  }
  return Items;
}

// Of the items chosen to fill a room, the first that may go now: a block
// whose entry lies farther on in its table holds the table back less if it
// goes later, and one may have to wait for its earliest start. The first of
// them when none fits.
std::size_t NextThatFits(TSweep& S, const std::vector<std::uint32_t>& Chosen) {
  for (std::size_t K = 0; K < Chosen.size(); ++K)
    if (!TooSoon(S, Chosen[K]) && (S.G.Kind[Chosen[K]] != TKind::Block || FreshFits(S, Chosen[K])))
      return K;
  return 0;
}

// Which sum in [Low, High] (in words) the fill aims at, of those Has
// allows: the smallest, or with a seed, any of them. None: no sum fits.
template <typename THas>
std::int64_t FillTarget(TSweep& S, std::int64_t Low, std::int64_t High, const THas& Has) {
  std::vector<std::int64_t> Sums;
  for (std::int64_t Sum = std::max<std::int64_t>(Low, 1); Sum <= High; ++Sum)
    if (Has(Sum)) {
      if (S.Variant.FillSeed == 0) return Sum;
      Sums.push_back(Sum);
    }
  Spend(S.Budget, static_cast<std::uint64_t>(std::max<std::int64_t>(High - Low, 0)));
  if (Sums.empty()) return -1;
  return Sums[Mix(S.FillState) % Sums.size()];
}

}  // namespace

bool FillExactly(TSweep& S, std::int64_t From, std::int64_t To, std::size_t Most, bool Waiting) {
  const std::int64_t Low = (From - S.Pos.At + 1) / 2, High = (To - S.Pos.At) / 2;  // in words
  if (High <= 0 || High > 0x8000) return false;
  const std::vector<std::uint32_t> Blocks = FillCandidates(S, High, Most, Waiting);
  const auto Words = static_cast<std::size_t>(High / 64 + 1);
  // Row K of Reach: the sums the first K blocks make, one bit a word of
  // room. Each row starts as a copy of the one before, so the rows, kept
  // from one fill to the next, are never cleared.
  std::vector<std::uint64_t>& Reach = S.Reach;
  if (Reach.size() < (Blocks.size() + 1) * Words) Reach.resize((Blocks.size() + 1) * Words);
  const auto Row = [&Reach, Words](std::size_t K) { return Reach.data() + K * Words; };
  std::fill(Row(0), Row(1), 0);
  Row(0)[0] = 1;
  for (std::size_t K = 0; K < Blocks.size(); ++K) {
    const auto Shift = static_cast<std::size_t>(S.G.Space[Blocks[K]] / 2);
    const std::uint64_t* Was = Row(K);
    std::uint64_t* Now = Row(K + 1);
    std::copy(Was, Was + Words, Now);
    for (std::size_t W = 0; W < Words; ++W) {
      const std::size_t To = W + Shift / 64, Bit = Shift % 64;
      if (To < Words) Now[To] |= Was[W] << Bit;
      if (Bit != 0 && To + 1 < Words) Now[To + 1] |= Was[W] >> (64 - Bit);
    }
    Spend(S.Budget, Words);
  }
  const auto Has = [&Row](std::size_t K, std::int64_t Sum) {
    return ((Row(K)[static_cast<std::size_t>(Sum / 64)] >> (Sum % 64)) & 1) != 0;
  };
  std::int64_t Sum =
      FillTarget(S, Low, High, [&](std::int64_t Sum) { return Has(Blocks.size(), Sum); });
  if (Sum < 0) return false;
  // The blocks of lowest keys are kept: a later block is taken only where
  // the sum needs it.
  std::vector<std::uint32_t> Chosen;
  for (std::size_t K = Blocks.size(); K > 0 && Sum > 0; --K)
    if (!Has(K - 1, Sum)) {
      Chosen.push_back(Blocks[K - 1]);
      Sum -= S.G.Space[Blocks[K - 1]] / 2;
    }
  std::reverse(Chosen.begin(), Chosen.end());
  while (!Chosen.empty() && !S.Pos.Failed) {
    const std::size_t Next = Waiting ? NextThatFits(S, Chosen) : 0;
    const std::uint32_t Item = Chosen[Next];
    Chosen.erase(Chosen.begin() + static_cast<std::ptrdiff_t>(Next));
    if (S.G.Kind[Item] == TKind::Block) S.Filled.push_back(Item - S.G.FirstBlock);
    PlaceItem(S, Item);
  }
  return true;
}

bool FillRoomAtOnce(TSweep& S) {
  if (!S.Variant.AtOnce || S.Earliest.empty() || !AnyDeadline(S.Tree)) return false;
  const std::uint32_t Item = FirstDue(S.Tree, true);
  const TKind Kind = S.G.Kind[Item];
  if (Kind == TKind::Block || Kind == TKind::Text || S.Queue.Planned[Item] || !TooSoon(S, Item))
    return false;
  S.Queue.Planned[Item] = true;
  const std::int64_t WithIt = LeafBytes(S.Tree, Item) - S.G.Space[Item];
  return FillExactly(S, S.Earliest[Item] - WithIt, FloorEven(S.Pos.Deadline[Item]) - WithIt,
                     PlanTries, true);
}

}  // namespace layout
