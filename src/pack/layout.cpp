// Laying out an AY file of the Z80-emulation type from a descriptor's model:
// the entry point. The method is described in layout_parts.h and
// doc/layout.md.
#include "pack/layout_parts.h"
#include "text/bytes.h"

using namespace layout;

// Returns nothing once AyBytes is filled, otherwise a message with AyBytes left empty. The checks
// that can prove a layout impossible run first, since their messages name a cause; the placers see
// only models that pass them.
std::optional<TPackMessage> LayOutAyFile(const TPackModel& Model,
                                         const std::vector<std::string>& BlockBytes,
                                         std::string& AyBytes) {
  AyBytes.clear();
  if (Model.Songs.empty() || Model.Songs.size() > MaxSongs)
    return TPackMessage{Model.FileName, 0,
                        JoinText({"1 to ", Decimal(MaxSongs), " songs are needed"})};
  if (std::optional<TPackMessage> Problem = CheckBlockSizes(Model, BlockBytes)) return Problem;

  const TParts Parts = CollectParts(Model);
  const TGraph G = BuildGraph(Model, Parts, BlockBytes);
  const TUses Uses = FindUses(Model, Parts);
  // Passing this leaves at most one uncrossable block, which EarliestStarts relies on when it
  // fixes a single LastBlock at the end of the file.
  if (auto Problem = TwoUncrossable(Model, Uses, G)) return Problem;
  if (auto Problem = TableOutgrown(Model, Parts, Uses, G)) return Problem;
  if (auto Problem = TableReach(Model, Parts, Uses, G)) return Problem;
  if (auto Problem = TooMuchBefore(Model, G)) return Problem;
  std::uint32_t LastBlock = None;
  const std::vector<std::int64_t> Earliest = EarliestStarts(G, LastBlock);
  if (auto Problem = TooEarly(Model, Parts, Uses, G, Earliest, LastBlock)) return Problem;

  TBudget Budget;
  TSweep S{.G = G, .Earliest = Earliest, .Budget = Budget};
  TSearch Found;
  // Tried in turn until one succeeds. They all write to S.Pos, so WriteAyFile takes the places the
  // successful one left there.
  if (PlacePlainly(G, S.Pos.Place, S.Pos.Order) ||
      PlaceAroundOneTable(G, Budget, S.Pos.Place, S.Pos.Order) || SearchBySweeps(S, Found) ||
      PlaceAsHub(G, Budget, S.Pos.Place, S.Pos.Order)) {
    WriteAyFile(Model, Parts, G, BlockBytes, S.Pos.Place, AyBytes);
    return std::nullopt;
  }
  const TFailure& Best = Found.Failure;
  // NoLayoutFound says that the search ran out, not that a layout was proved impossible, as
  // NoLayoutExists does. None is no item index, so it must not reach NameItem.
  if (Best.Item == None) return NoLayout(Model, NoLayoutFound, 0, "no arrangement found");
  const TNamed Item = NameItem(Model, Parts, Uses, G, Best.Item);
  const TNamed From =
      Best.From == None ? TNamed{"the rest"} : NameItem(Model, Parts, Uses, G, Best.From);
  return NoLayout(Model, NoLayoutFound, Item.Line,
                  JoinText({Item.Text, " is out of reach of ", From.Text}), Item.Source);
}
