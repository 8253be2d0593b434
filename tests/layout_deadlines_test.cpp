// The layout's deadline tree against a brute force: after every step of a
// sequence of items filed and taken out, the latest start it reports is the
// one found by trying every deadline, the items it names as due are the
// right ones, and every list and node agrees with what is filed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pack/layout_deadlines.h"

namespace {

using namespace layout;

struct TStep {
  bool Enter;  // false: Item is taken out
  std::uint32_t Item;
  std::int64_t End = 0;
  std::int64_t Bytes = 0;
  bool Filed = true;  // what EnterDeadline answers
};

TStep In(std::uint32_t Item, std::int64_t End, std::int64_t Bytes, bool Filed = true) {
  return {true, Item, End, Bytes, Filed};
}
TStep Out(std::uint32_t Item) { return {false, Item}; }

// What is filed, as the brute force keeps it: per item, its leaf's end and
// its bytes.
struct TFiled {
  std::int64_t End;
  std::int64_t Bytes;
};

// The latest start of everything filed, packed by deadline: the lowest, over
// every deadline, of it less the bytes that must end by it; and the earliest
// deadline that gives it.
std::pair<std::int64_t, std::int64_t> BruteLatest(const std::map<std::uint32_t, TFiled>& Filed) {
  std::int64_t Latest = Unbounded, Binding = -1;
  for (const auto& [Item, F] : Filed) {
    std::int64_t Before = 0;
    for (const auto& [Other, G] : Filed)
      if (G.End <= F.End) Before += G.Bytes;
    if (F.End - Before < Latest || (F.End - Before == Latest && F.End < Binding)) {
      Latest = F.End - Before;
      Binding = F.End;
    }
  }
  return {Latest, Binding};
}

void CheckAgainstBruteForce(const TDeadlines& Tree, const std::map<std::uint32_t, TFiled>& Filed) {
  ASSERT_TRUE(DeadlinesHold(Tree));
  ASSERT_EQ(AnyDeadline(Tree), !Filed.empty());
  const auto [Latest, Binding] = BruteLatest(Filed);
  EXPECT_EQ(LatestStart(Tree), Latest);
  if (Filed.empty()) return;
  std::int64_t Tightest = Unbounded;
  for (const auto& [Item, F] : Filed) {
    Tightest = std::min(Tightest, F.End);
    std::int64_t Same = 0;
    for (const auto& [Other, G] : Filed)
      if (G.End == F.End) Same += G.Bytes;
    EXPECT_EQ(LeafBytes(Tree, Item), Same) << "item " << Item;
  }
  const std::uint32_t Due = FirstDue(Tree, true);
  ASSERT_TRUE(Filed.count(Due)) << "item " << Due;
  EXPECT_EQ(Filed.at(Due).End, Tightest);
  const std::uint32_t OutOfRoom = FirstDue(Tree, false);
  ASSERT_TRUE(Filed.count(OutOfRoom)) << "item " << OutOfRoom;
  EXPECT_EQ(Filed.at(OutOfRoom).End, Binding);
}

// Every filed item moved, in thought, to the first leaf, one leaf on, and
// out of the tree: the latest start the tree foresees is the brute force's.
void CheckMoves(const TDeadlines& Tree, const std::map<std::uint32_t, TFiled>& Filed) {
  for (const auto& [Item, F] : Filed)
    for (const std::int64_t End : {std::int64_t{0}, F.End + 2, std::int64_t{1} << 30}) {
      std::map<std::uint32_t, TFiled> Moved = Filed;
      if (End / 2 < static_cast<std::int64_t>(Tree.Used))
        Moved[Item].End = End;
      else
        Moved.erase(Item);
      EXPECT_EQ(LatestStartIf(Tree, Item, End, F.Bytes), BruteLatest(Moved).first)
          << "item " << Item << " to end by " << End;
    }
}

// A long sequence from a fixed seed: items filed, moved and taken out at
// random, over ends that share leaves often.
std::vector<TStep> Shuffled(std::uint32_t Items, std::int64_t Total, int Steps) {
  std::vector<TStep> Out;
  std::vector<bool> Filed(Items, false);
  std::uint64_t State = 12345;
  const auto Next = [&State] {
    State = State * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::int64_t>(State >> 33);
  };
  for (int K = 0; K < Steps; ++K) {
    const auto Item = static_cast<std::uint32_t>(Next() % Items);
    if (Filed[Item]) {
      Out.push_back({false, Item});
      Filed[Item] = false;
      continue;
    }
    // Even ends, a few of them past the last leaf.
    const std::int64_t End = 2 * (Next() % (Total / 2 + 4));
    const std::int64_t Bytes = 2 * (1 + Next() % 8);
    const bool Fits = End / 2 < Total / 2 + 2;
    Out.push_back({true, Item, End, Bytes, Fits});
    Filed[Item] = Fits;
  }
  return Out;
}

TEST(LayoutDeadlines, AgreesWithABruteForceAfterEveryStep) {
  struct TRow {
    const char* What;
    std::uint32_t Items;
    std::int64_t Total;  // the bytes of all items: the tree's leaves
    std::vector<TStep> Steps;
  };
  const TRow Rows[] = {
      {"one item", 4, 40, {In(0, 10, 4), Out(0)}},
      {"two items in one leaf", 4, 40, {In(0, 10, 4), In(1, 10, 2), Out(0), Out(1)}},
      {"the tighter deadline binds", 4, 40, {In(0, 20, 10), In(1, 8, 6)}},
      {"a later deadline binds, with what must end before it",
       4,
       40,
       {In(0, 8, 2), In(1, 12, 10), In(2, 30, 2)}},
      {"a left half that binds and a right half that binds",
       6,
       60,
       {In(0, 6, 2), In(1, 50, 40), Out(1), In(1, 50, 4), In(2, 52, 46)}},
      {"taken out from the head, the middle and the tail of a leaf's list",
       5,
       40,
       {In(0, 20, 2), In(1, 20, 4), In(2, 20, 6), In(3, 20, 8), Out(2), Out(3), Out(0), Out(1)}},
      {"an item never filed is taken out", 3, 40, {In(0, 10, 2), Out(1), Out(2)}},
      {"an end past every leaf files nothing",
       3,
       40,
       {In(0, 44, 2, false), In(1, 42, 2), In(2, 100000, 2, false)}},
      {"an end before the start of the file", 3, 40, {In(0, -6, 2), In(1, 4, 6)}},
      {"filed again at another deadline", 3, 40, {In(0, 30, 4), Out(0), In(0, 6, 4), Out(0)}},
      {"the last leaf of a tree not a power of two", 3, 70, {In(0, 72, 2), In(1, 0, 2)}},
      {"a hundred items, a thousand steps", 100, 400, Shuffled(100, 400, 1000)},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.What);
    TDeadlines Tree;
    MakeDeadlines(Tree, Row.Items, Row.Total);
    std::map<std::uint32_t, TFiled> Filed;
    CheckAgainstBruteForce(Tree, Filed);
    for (std::size_t K = 0; K < Row.Steps.size(); ++K) {
      const TStep& Step = Row.Steps[K];
      SCOPED_TRACE("step " + std::to_string(K + 1));
      // Asked beforehand, the tree foresees what the step makes of it.
      const std::int64_t Foreseen =
          LatestStartIf(Tree, Step.Item, Step.Enter ? Step.End : 1 << 30, Step.Bytes);
      if (Step.Enter) {
        ASSERT_EQ(EnterDeadline(Tree, Step.Item, Step.End, Step.Bytes), Step.Filed);
        if (Step.Filed) Filed[Step.Item] = {std::max<std::int64_t>(Step.End, 0), Step.Bytes};
      } else {
        LeaveDeadline(Tree, Step.Item);
        Filed.erase(Step.Item);
      }
      CheckAgainstBruteForce(Tree, Filed);
      EXPECT_EQ(Foreseen, LatestStart(Tree));
      if (Filed.size() <= 12) CheckMoves(Tree, Filed);
      if (::testing::Test::HasFatalFailure()) return;
    }
    ClearDeadlines(Tree);
    CheckAgainstBruteForce(Tree, {});
  }
}

}  // namespace
