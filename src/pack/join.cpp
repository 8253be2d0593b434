// Joining several descriptors into one model: a compilation. Songs follow
// one another in the order of the descriptors; the header comes from the
// first; blocks with equal bytes from different descriptors are stored once.
#include <algorithm>
#include <unordered_map>

#include "pack/pack.h"
#include "text/bytes.h"

namespace {

// The joined blocks holding each distinct content, in the order they came.
using TBlocksByBytes = std::unordered_map<std::string_view, std::vector<std::uint32_t>>;

// The joined block for block B of source S: one of another source with the
// same bytes that S does not use yet, or a new one. Within one source every
// name keeps a block of its own, so a single descriptor still packs back
// name for name.
std::uint32_t JoinedBlock(TPackModel& Joined, std::vector<std::string>& JoinedBytes,
                          std::vector<std::uint32_t>& UsedBy, TBlocksByBytes& ByBytes,
                          std::uint32_t Source, const TPackModel& Model, std::string& Bytes,
                          std::size_t B) {
  const auto Found = ByBytes.find(Bytes);
  if (Found != ByBytes.end())
    for (std::uint32_t Candidate : Found->second)
      if (UsedBy[Candidate] != Source) {
        UsedBy[Candidate] = Source;
        return Candidate;
      }
  const auto Next = static_cast<std::uint32_t>(Joined.BlockNames.size());
  Joined.BlockNames.push_back(Model.BlockNames[B]);
  Joined.BlockNameLines.push_back(Model.BlockNameLines[B]);
  Joined.BlockSources.push_back(Source);
  JoinedBytes.push_back(std::move(Bytes));
  UsedBy.push_back(Source);
  if (Found != ByBytes.end())
    Found->second.push_back(Next);
  else
    ByBytes[JoinedBytes.back()].push_back(Next);
  return Next;
}

}  // namespace

const std::string& SourceOf(const TPackModel& Model, std::uint32_t Source) {
  return Model.Sources.empty() ? Model.FileName : Model.Sources[Source];
}

std::optional<TPackMessage> JoinModels(std::vector<TPackModel>& Models,
                                       std::vector<std::vector<std::string>>& Bytes,
                                       const TJoinTexts& Texts, TPackModel& Joined,
                                       std::vector<std::string>& JoinedBytes,
                                       std::vector<TPackMessage>& Warnings) {
  Joined = TPackModel{};
  JoinedBytes.clear();
  std::size_t SongCount = 0;
  for (const TPackModel& Model : Models) SongCount += Model.Songs.size();
  if (SongCount > MaxSongs)
    return TPackMessage{Models.front().FileName, 0,
                        JoinText({"the descriptors hold ", Decimal(SongCount),
                                  " songs; an AY file holds at most ", Decimal(MaxSongs)})};

  const TPackModel& First = Models.front();
  Joined.FileName = First.FileName;
  Joined.Header = First.Header;
  Joined.Author = Texts.Author ? *Texts.Author : First.Author;
  Joined.Misc = Texts.Misc ? *Texts.Misc : First.Misc;
  for (const TPackModel& Model : Models) {
    Joined.Header.PlayerVersion = std::max(Joined.Header.PlayerVersion, Model.Header.PlayerVersion);
    Joined.Sources.push_back(Model.FileName);
    if (!Texts.Author && Model.Author != First.Author)
      Warnings.push_back(
          TPackMessage{Model.FileName, 0,
                       JoinText({"warning: its author differs from that of ", First.FileName,
                                 "; the compilation keeps the first (--author sets another)"})});
  }

  // Every content is looked up by a view of the bytes kept in JoinedBytes,
  // so the keys stay valid however the list grows: it is reserved up front.
  std::size_t BlockCount = 0;
  for (const TPackModel& Model : Models) BlockCount += Model.BlockNames.size();
  JoinedBytes.reserve(BlockCount);
  TBlocksByBytes ByBytes;
  std::vector<std::uint32_t> UsedBy;
  for (std::uint32_t S = 0; S < Models.size(); ++S) {
    TPackModel& Model = Models[S];
    std::vector<std::uint32_t> Map(Model.BlockNames.size());
    for (std::size_t B = 0; B < Model.BlockNames.size(); ++B)
      Map[B] = JoinedBlock(Joined, JoinedBytes, UsedBy, ByBytes, S, Model, Bytes[S][B], B);
    for (TPackSong& Song : Model.Songs) {
      Song.Source = S;
      for (TPackBlockUse& Use : Song.Blocks) Use.Block = Map[Use.Block];
      Joined.Songs.push_back(std::move(Song));
    }
  }
  return std::nullopt;
}
