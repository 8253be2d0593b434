// The search: variants of the sweep, within a budget of steps.
#include <algorithm>
#include <tuple>

#include "pack/layout_parts.h"

namespace layout {
namespace {

std::vector<std::int64_t> OrderKeys(const TGraph& G, TOrder Order, std::uint64_t Seed) {
  const auto Blocks = static_cast<std::uint32_t>(G.Kind.size() - G.FirstBlock);
  std::vector<std::int64_t> Keys(Blocks);
  for (std::uint32_t B = 0; B < Blocks; ++B) Keys[B] = B;
  for (std::uint32_t B = 0; B < Blocks; ++B) {
    const std::int64_t Space = G.Space[G.FirstBlock + B];
    if (Order == TOrder::Larger) Keys[B] = -Space;
    if (Order == TOrder::Smaller) Keys[B] = Space;
    if (Order == TOrder::Reversed) Keys[B] = -Keys[B];
  }
  if (Order == TOrder::Shuffled)
    for (std::uint32_t B = Blocks; B > 1; --B) std::swap(Keys[B - 1], Keys[Mix(Seed) % B]);
  return Keys;
}

struct TFixedVariant {
  bool Eager;
  bool FreshFirst;
  TOrder Order;
};

// The fixed variants, tried in this order before any seeded one.
constexpr TFixedVariant FixedVariants[] = {
    {true, false, TOrder::Given},    {false, false, TOrder::Given},
    {false, false, TOrder::Larger},  {false, true, TOrder::Given},
    {false, true, TOrder::Larger},   {false, false, TOrder::Reversed},
    {false, false, TOrder::Smaller}, {false, true, TOrder::Reversed},
};
constexpr int SeededVariants = 16;

// The steps all sweeps together may take, and the most sweeps: a refusal
// without a proof costs at most this.
constexpr std::uint64_t StepBudget = 1u << 22;
constexpr int MostSweeps = 20000;

// Sweeps with Variant; true when it places everything. A variant that gets
// at least as far as the best so far becomes the best.
bool Attempt(TSweep& S, TVariant Variant, TSearch& Search) {
  ++Search.Sweeps;
  S.Variant = std::move(Variant);
  if (Sweep(S) && EveryPointerReaches(S.G, S.Pos.Place, S.Pos.Order)) return true;
  if (S.Pos.Failed && S.Pos.At >= Search.Reached) {
    Search.Reached = S.Pos.At;
    Search.Failure = S.Pos.Failure;
    Search.Best = std::move(S.Variant);
    Search.Filled = S.Filled;
  }
  return false;
}

// One round of the search, every sweep filling rooms at once or none, until
// the budget's steps run out.
bool SearchRound(TSweep& S, TSearch& Search, bool AtOnce) {
  const TGraph& G = S.G;
  for (const TFixedVariant& Fixed : FixedVariants) {
    TVariant V{Fixed.Eager, Fixed.FreshFirst, Fixed.Order == TOrder::Larger, AtOnce,
               OrderKeys(G, Fixed.Order, 0)};
    if (Attempt(S, std::move(V), Search)) return true;
  }
  std::uint64_t Seed = 0x5EED;
  for (int K = 0; K < SeededVariants && !OutOfSteps(S.Budget); ++K) {
    const bool FreshFirst = (Mix(Seed) & 1) != 0;
    TVariant V{false,
               FreshFirst,
               false,
               AtOnce,
               OrderKeys(G, TOrder::Shuffled, Mix(Seed)),
               AtOnce ? Mix(Seed) | 1 : 0};
    if (Attempt(S, std::move(V), Search)) return true;
  }
  // Local search on the best order: swap two blocks, keep what gets at
  // least as far.
  TVariant& Best = Search.Best;
  if (Best.Keys.size() < 2) return false;
  if (Best.LargerFirst) {
    std::vector<std::uint32_t> Order(Best.Keys.size());
    for (std::uint32_t B = 0; B < Order.size(); ++B) Order[B] = B;
    std::sort(Order.begin(), Order.end(), [&Best](std::uint32_t A, std::uint32_t B) {
      return std::tie(Best.Keys[A], A) < std::tie(Best.Keys[B], B);
    });
    for (std::uint32_t R = 0; R < Order.size(); ++R) Best.Keys[Order[R]] = R;
    Best.LargerFirst = false;
  }
  Best.Eager = false;
  const int Sweeps = Search.Sweeps;
  while (!OutOfSteps(S.Budget) && Search.Sweeps < Sweeps + MostSweeps) {
    TVariant V = Search.Best;
    const std::uint64_t Blocks = V.Keys.size();
    // Half the time one of the blocks is among the last few placed before
    // the sweep failed.
    const std::vector<std::uint32_t>& Filled = Search.Filled;
    const std::uint64_t Near = std::min<std::uint64_t>(Filled.size(), 8);
    const std::uint64_t First = Near > 0 && Mix(Seed) % 2 == 0
                                    ? Filled[Filled.size() - 1 - Mix(Seed) % Near]
                                    : Mix(Seed) % Blocks;
    std::swap(V.Keys[First], V.Keys[Mix(Seed) % Blocks]);
    if (Mix(Seed) % 8 == 0) V.FreshFirst = !V.FreshFirst;
    if (AtOnce && Mix(Seed) % 4 == 0) V.FillSeed = Mix(Seed) | 1;
    if (Attempt(S, std::move(V), Search)) return true;
  }
  return false;
}

}  // namespace

bool SearchBySweeps(TSweep& S, TSearch& Search) {
  S.Budget.Limit = S.Budget.Spent + StepBudget;
  if (SearchRound(S, Search, false)) return true;
  S.Budget.Limit = S.Budget.Spent + StepBudget;
  if (Repair(S, Search.Best)) return true;
  if (S.Earliest.empty()) return false;
  TSearch AtOnce;
  S.Budget.Limit = S.Budget.Spent + StepBudget;
  return SearchRound(S, AtOnce, true);
}

}  // namespace layout
