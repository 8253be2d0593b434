// Laying out an AY file of the Z80-emulation type from a descriptor's model.
//
// Every structure reaches the next through a relative pointer of 16 signed
// bits: header -> author, misc and song table; song table -> names and song
// data; song data -> entry points and block table; block table -> block
// bytes. So the file is built around a core of the small structures, with
// each block table placed among its own blocks and the tables grouped on
// both sides of the core, and every pointer is checked once the places are
// known. Equal texts, entry points, block tables and song data are stored
// once; every distinct block name is stored once, at a place of its own.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <tuple>

#include "format/bytes.h"
#include "pack/pack.h"

namespace {

// Every structure starts at an even offset: some players read words only
// there.
std::int64_t Even(std::int64_t Size) { return Size + (Size & 1); }

struct TTableEntry {
  std::uint16_t Address;
  std::uint32_t Block;
  auto operator<=>(const TTableEntry&) const = default;
};

struct TSongValues {
  std::uint16_t SongLength;
  std::uint16_t FadeLength;
  std::uint8_t HiReg;
  std::uint8_t LoReg;
  std::uint32_t Points;
  std::uint32_t Table;
  auto operator<=>(const TSongValues&) const = default;
};

struct TPointValues {
  std::uint16_t Stack;
  std::uint16_t Init;
  std::uint16_t Interrupt;
  auto operator<=>(const TPointValues&) const = default;
};

// The distinct structures of the file, each in the order of its first use.
struct TParts {
  std::vector<std::string> Texts;
  std::vector<TPointValues> Points;
  std::vector<std::vector<TTableEntry>> Tables;
  std::vector<TSongValues> Data;
  std::uint32_t AuthorText = 0;
  std::uint32_t MiscText = 0;
  std::vector<std::uint32_t> SongName;  // per song: its text
  std::vector<std::uint32_t> SongData;  // per song: its song data
  // Per block: the table whose group holds it, or NoTable for a block of
  // several tables, which lies in the core.
  std::vector<std::uint32_t> HomeTable;
  std::vector<std::vector<std::uint32_t>> OwnBlocks;  // per table
  std::vector<std::uint32_t> SharedBlocks;
};

constexpr std::uint32_t NoTable = 0xFFFFFFFF;

template <typename TItem>
std::uint32_t IndexOf(std::map<TItem, std::uint32_t>& Index, std::vector<TItem>& Items,
                      const TItem& Item) {
  const auto Found = Index.try_emplace(Item, static_cast<std::uint32_t>(Items.size()));
  if (Found.second) Items.push_back(Item);
  return Found.first->second;
}

TParts CollectParts(const TPackModel& Model) {
  TParts Parts;
  std::map<std::string, std::uint32_t> TextIndex;
  std::map<TPointValues, std::uint32_t> PointsIndex;
  std::map<std::vector<TTableEntry>, std::uint32_t> TableIndex;
  std::map<TSongValues, std::uint32_t> DataIndex;
  Parts.AuthorText = IndexOf(TextIndex, Parts.Texts, Model.Author);
  Parts.MiscText = IndexOf(TextIndex, Parts.Texts, Model.Misc);
  for (const TPackSong& Song : Model.Songs) {
    Parts.SongName.push_back(IndexOf(TextIndex, Parts.Texts, Song.Name));
    const TSong& V = Song.Values;
    const std::uint32_t Points =
        IndexOf(PointsIndex, Parts.Points, TPointValues{V.Stack, V.Init, V.Interrupt});
    std::vector<TTableEntry> Table;
    for (const TPackBlockUse& Use : Song.Blocks) Table.push_back({Use.Address, Use.Block});
    const std::uint32_t TableNumber = IndexOf(TableIndex, Parts.Tables, Table);
    Parts.SongData.push_back(
        IndexOf(DataIndex, Parts.Data,
                TSongValues{V.SongLength, V.FadeLength, V.HiReg, V.LoReg, Points, TableNumber}));
  }

  Parts.HomeTable.assign(Model.BlockNames.size(), NoTable);
  std::vector<bool> Shared(Model.BlockNames.size(), false);
  for (std::uint32_t T = 0; T < Parts.Tables.size(); ++T)
    for (const TTableEntry& Entry : Parts.Tables[T]) {
      std::uint32_t& Home = Parts.HomeTable[Entry.Block];
      if (Home == NoTable) Home = T;
      if (Home != T) Shared[Entry.Block] = true;
    }
  Parts.OwnBlocks.resize(Parts.Tables.size());
  for (std::uint32_t B = 0; B < Model.BlockNames.size(); ++B) {
    if (Shared[B]) {
      Parts.HomeTable[B] = NoTable;
      Parts.SharedBlocks.push_back(B);
    } else if (Parts.HomeTable[B] != NoTable) {
      Parts.OwnBlocks[Parts.HomeTable[B]].push_back(B);
    }
  }
  return Parts;
}

std::int64_t TableSize(const std::vector<TTableEntry>& Table) {
  return BlockEntrySize * static_cast<std::int64_t>(Table.size()) + BlockTableEndSize;
}

// A zero-length block still takes two bytes, so that no two of them share
// an offset: korvex would take them for one block.
std::int64_t BlockSpace(const std::string& Bytes) {
  return Bytes.empty() ? 2 : Even(static_cast<std::int64_t>(Bytes.size()));
}

// A table's own blocks: those whose start it reaches forwards follow it,
// the rest come before it.
struct TGroup {
  std::vector<std::uint32_t> Before;
  std::vector<std::uint32_t> After;
};

TGroup SplitGroup(const TParts& Parts, const std::vector<std::string>& BlockBytes,
                  std::uint32_t Table) {
  TGroup Group;
  const std::int64_t Reach = OffsetPointerField + PointerReachForward;
  std::int64_t Next = TableSize(Parts.Tables[Table]);
  for (std::uint32_t Block : Parts.OwnBlocks[Table]) {
    if (Next <= Reach) {
      Group.After.push_back(Block);
      Next += BlockSpace(BlockBytes[Block]);
    } else {
      Group.Before.push_back(Block);
    }
  }
  return Group;
}

// Where everything lies in one arrangement.
struct TPlaces {
  std::int64_t SongTable = 0;
  std::vector<std::int64_t> Texts, Points, Tables, Data, Blocks;
  std::int64_t Size = 0;
};

// Header, the groups of tables [0, GroupsBefore), the core (song table, song
// data, entry points, texts, shared blocks), then the remaining tables. Those
// after the core are spread over the reach of the song data, each with the
// blocks it cannot reach forwards before it, and the blocks that follow a
// table fill the room up to the next one, first come first placed: so a
// table's blocks lie close behind it, and the last tables' blocks run on
// past the reach of the song data.
TPlaces Arrange(const TParts& Parts, const std::vector<TGroup>& Groups,
                const std::vector<std::string>& BlockBytes, std::size_t GroupsBefore,
                std::size_t SongCount) {
  TPlaces Places;
  Places.Texts.resize(Parts.Texts.size());
  Places.Points.resize(Parts.Points.size());
  Places.Tables.resize(Parts.Tables.size());
  Places.Data.resize(Parts.Data.size());
  Places.Blocks.resize(BlockBytes.size());
  std::int64_t At = HeaderSize;
  const auto PlaceBlock = [&](std::uint32_t Block) {
    Places.Blocks[Block] = At;
    At += BlockSpace(BlockBytes[Block]);
  };
  const auto PlaceTable = [&](std::size_t Table) {
    for (std::uint32_t Block : Groups[Table].Before) PlaceBlock(Block);
    Places.Tables[Table] = At;
    At += TableSize(Parts.Tables[Table]);
  };
  for (std::size_t T = 0; T < GroupsBefore; ++T) {
    PlaceTable(T);
    for (std::uint32_t Block : Groups[T].After) PlaceBlock(Block);
  }
  Places.SongTable = At;
  At += SongEntrySize * static_cast<std::int64_t>(SongCount);
  for (std::int64_t& Place : Places.Data) {
    Place = At;
    At += SongDataSize;
  }
  const std::int64_t LastDataField = At - SongDataSize + BlocksPointerField;
  for (std::int64_t& Place : Places.Points) {
    Place = At;
    At += PointsSize;
  }
  for (std::size_t T = 0; T < Parts.Texts.size(); ++T) {
    Places.Texts[T] = At;
    At += Even(static_cast<std::int64_t>(Parts.Texts[T].size()) + 1);
  }
  for (std::uint32_t Block : Parts.SharedBlocks) PlaceBlock(Block);

  std::int64_t Rest = 0;  // the tables still to place, with their blocks in front
  for (std::size_t T = GroupsBefore; T < Groups.size(); ++T) {
    Rest += TableSize(Parts.Tables[T]);
    for (std::uint32_t Block : Groups[T].Before) Rest += BlockSpace(BlockBytes[Block]);
  }
  const std::size_t TablesAfter = Groups.size() - GroupsBefore;
  const std::int64_t Start = At;
  const std::int64_t Room = LastDataField + PointerReachForward - Start - Rest;
  std::vector<std::uint32_t> Waiting;
  std::size_t NextWaiting = 0;
  for (std::size_t T = GroupsBefore; T < Groups.size(); ++T) {
    // Table number K of those after the core is due once K shares of the
    // room are filled; blocks waiting for a place fill them.
    const auto K = static_cast<std::int64_t>(T - GroupsBefore);
    const std::int64_t Due =
        Start + (Room > 0 ? Room * K / static_cast<std::int64_t>(TablesAfter) : 0);
    while (NextWaiting < Waiting.size() && At < Due) PlaceBlock(Waiting[NextWaiting++]);
    PlaceTable(T);
    Waiting.insert(Waiting.end(), Groups[T].After.begin(), Groups[T].After.end());
  }
  while (NextWaiting < Waiting.size()) PlaceBlock(Waiting[NextWaiting++]);
  Places.Size = At;
  return Places;
}

// The pointers that miss their targets, each with the line it concerns.
struct TMisses {
  std::size_t Count = 0;
  std::optional<TPackMessage> First;
};

void Miss(TMisses& Misses, const TPackModel& Model, std::uint32_t Line, std::string What) {
  if (Misses.Count++ == 0)
    Misses.First =
        TPackMessage{Model.FileName, Line, JoinText({"no layout reaches every part: ", What})};
}

std::string SongLabel(std::size_t Song) { return JoinText({"song ", Decimal(Song)}); }

TMisses CheckReach(const TPackModel& Model, const TParts& Parts, const TPlaces& Places) {
  TMisses Misses;
  if (!PointerReaches(AuthorPointerField, Places.Texts[Parts.AuthorText]))
    Miss(Misses, Model, 0, "the author text is out of reach of the header");
  if (!PointerReaches(MiscPointerField, Places.Texts[Parts.MiscText]))
    Miss(Misses, Model, 0, "the misc text is out of reach of the header");
  if (!PointerReaches(SongTablePointerField, Places.SongTable))
    Miss(Misses, Model, 0, "the song table is out of reach of the header");
  for (std::size_t S = 0; S < Model.Songs.size(); ++S) {
    const TPackSong& Song = Model.Songs[S];
    const std::int64_t Entry = Places.SongTable + SongEntrySize * static_cast<std::int64_t>(S);
    if (!PointerReaches(Entry + NamePointerField, Places.Texts[Parts.SongName[S]]))
      Miss(Misses, Model, Song.Line, SongLabel(S) + "'s name is out of reach of the song table");
    const std::uint32_t DataNumber = Parts.SongData[S];
    const std::int64_t Data = Places.Data[DataNumber];
    if (!PointerReaches(Entry + DataPointerField, Data))
      Miss(Misses, Model, Song.Line,
           SongLabel(S) + "'s song data is out of reach of the song table");
    const TSongValues& Record = Parts.Data[DataNumber];
    if (!PointerReaches(Data + PointsPointerField, Places.Points[Record.Points]))
      Miss(Misses, Model, Song.Line,
           SongLabel(S) + "'s entry points are out of reach of its song data");
    const std::int64_t Table = Places.Tables[Record.Table];
    if (!PointerReaches(Data + BlocksPointerField, Table))
      Miss(Misses, Model, Song.Line,
           SongLabel(S) + "'s block table is out of reach of its song data");
    for (std::size_t J = 0; J < Song.Blocks.size(); ++J) {
      const TPackBlockUse& Use = Song.Blocks[J];
      const std::int64_t Field =
          Table + BlockEntrySize * static_cast<std::int64_t>(J) + OffsetPointerField;
      if (!PointerReaches(Field, Places.Blocks[Use.Block]))
        Miss(Misses, Model, Use.NameLine,
             SongLabel(S) + " block " + Decimal(J + 1) + " (" + Model.BlockNames[Use.Block] +
                 ") is out of reach of its block table");
    }
  }
  return Misses;
}

void PutBytes(std::string& Bytes, std::int64_t At, std::string_view Source) {
  std::memcpy(Bytes.data() + At, Source.data(), Source.size());
}

template <typename TRecord>
void PutRecord(std::string& Bytes, std::int64_t At, const TRecord& Record) {
  std::memcpy(Bytes.data() + At, &Record, sizeof Record);
}

void WriteHeader(std::string& Bytes, const TPackModel& Model, const TParts& Parts,
                 const TPlaces& Places) {
  TAyHeader Header{};
  std::memcpy(Header.FileId.data(), "ZXAY", 4);
  std::memcpy(Header.TypeId.data(), "EMUL", 4);
  Header.FileVersion = Model.Header.FileVersion;
  Header.PlayerVersion = Model.Header.PlayerVersion;
  Header.AuthorPointer = PointerBytes(AuthorPointerField, Places.Texts[Parts.AuthorText]);
  Header.MiscPointer = PointerBytes(MiscPointerField, Places.Texts[Parts.MiscText]);
  Header.LastSongIndex = static_cast<std::uint8_t>(Model.Songs.size() - 1);
  Header.FirstSong = Model.Header.FirstSong;
  Header.SongTablePointer = PointerBytes(SongTablePointerField, Places.SongTable);
  PutRecord(Bytes, 0, Header);
}

void WriteStructures(std::string& Bytes, const TPackModel& Model, const TParts& Parts,
                     const TPlaces& Places, const std::vector<std::string>& BlockBytes) {
  WriteHeader(Bytes, Model, Parts, Places);
  for (std::size_t S = 0; S < Model.Songs.size(); ++S) {
    const std::int64_t At = Places.SongTable + SongEntrySize * static_cast<std::int64_t>(S);
    PutRecord(Bytes, At,
              TSongEntry{PointerBytes(At + NamePointerField, Places.Texts[Parts.SongName[S]]),
                         PointerBytes(At + DataPointerField, Places.Data[Parts.SongData[S]])});
  }
  for (std::size_t D = 0; D < Parts.Data.size(); ++D) {
    const TSongValues& Values = Parts.Data[D];
    const std::int64_t At = Places.Data[D];
    PutRecord(Bytes, At,
              TSongData{{0, 1, 2, 3},  // the channel bytes every known player expects
                        WordBytes(Values.SongLength),
                        WordBytes(Values.FadeLength),
                        Values.HiReg,
                        Values.LoReg,
                        PointerBytes(At + PointsPointerField, Places.Points[Values.Points]),
                        PointerBytes(At + BlocksPointerField, Places.Tables[Values.Table])});
  }
  for (std::size_t P = 0; P < Parts.Points.size(); ++P) {
    const TPointValues& Values = Parts.Points[P];
    PutRecord(
        Bytes, Places.Points[P],
        TPoints{WordBytes(Values.Stack), WordBytes(Values.Init), WordBytes(Values.Interrupt)});
  }
  for (std::size_t T = 0; T < Parts.Texts.size(); ++T)
    PutBytes(Bytes, Places.Texts[T], Parts.Texts[T]);
  for (std::size_t T = 0; T < Parts.Tables.size(); ++T) {
    std::int64_t At = Places.Tables[T];
    for (const TTableEntry& Entry : Parts.Tables[T]) {
      const auto Length = static_cast<std::uint16_t>(BlockBytes[Entry.Block].size());
      PutRecord(Bytes, At,
                TBlockEntry{WordBytes(Entry.Address), WordBytes(Length),
                            PointerBytes(At + OffsetPointerField, Places.Blocks[Entry.Block])});
      At += BlockEntrySize;
    }
  }
  for (std::size_t B = 0; B < BlockBytes.size(); ++B)
    PutBytes(Bytes, Places.Blocks[B], BlockBytes[B]);
}

std::optional<TPackMessage> CheckBlockSizes(const TPackModel& Model,
                                            const std::vector<std::string>& BlockBytes) {
  if (BlockBytes.size() != Model.BlockNames.size())
    return TPackMessage{Model.FileName, 0, "block bytes missing for some block files"};
  for (std::size_t B = 0; B < BlockBytes.size(); ++B)
    if (std::optional<TPackMessage> Problem = CheckBlockSize(Model, B, BlockBytes[B].size()))
      return Problem;
  for (const TPackSong& Song : Model.Songs)
    for (const TPackBlockUse& Use : Song.Blocks) {
      const auto Size = static_cast<std::int64_t>(BlockBytes[Use.Block].size());
      if (Use.Address + Size > AddressSpaceSize)
        return TPackMessage{Model.FileName, Use.AddressLine,
                            "CodeAddress: " + Model.BlockNames[Use.Block] + " (" +
                                Decimal(static_cast<std::uint64_t>(Size)) + " bytes) at " +
                                Decimal(Use.Address) + " runs past address 65535"};
    }
  return std::nullopt;
}

}  // namespace

std::optional<TPackMessage> CheckBlockSize(const TPackModel& Model, std::size_t Block,
                                           std::size_t Size) {
  if (Size <= MaxBlockSize) return std::nullopt;
  return TPackMessage{
      Model.FileName, Model.BlockNameLines[Block],
      JoinText({Model.BlockNames[Block], " holds more than ", Decimal(MaxBlockSize), " bytes"})};
}

std::size_t MostBlockBytes(const TPackModel& Model) {
  std::size_t LongestTable = 0;
  for (const TPackSong& Song : Model.Songs)
    LongestTable = std::max(LongestTable, Song.Blocks.size());
  // Header -> song table -> song data -> block table -> a block's start,
  // each as far forward as a pointer goes, then the block itself.
  const auto Reach = static_cast<std::size_t>(PointerReachForward);
  return static_cast<std::size_t>(SongTablePointerField) + Reach +
         static_cast<std::size_t>(SongEntrySize) * Model.Songs.size() + Reach +
         static_cast<std::size_t>(SongDataSize) + Reach +
         static_cast<std::size_t>(BlockEntrySize) * LongestTable + Reach + MaxBlockSize;
}

std::optional<TPackMessage> LayOutAyFile(const TPackModel& Model,
                                         const std::vector<std::string>& BlockBytes,
                                         std::string& AyBytes) {
  AyBytes.clear();
  if (Model.Songs.empty() || Model.Songs.size() > MaxSongs)
    return TPackMessage{Model.FileName, 0, "1 to 256 songs are needed"};
  if (std::optional<TPackMessage> Problem = CheckBlockSizes(Model, BlockBytes)) return Problem;

  const TParts Parts = CollectParts(Model);
  std::vector<TGroup> Groups;
  for (std::uint32_t T = 0; T < Parts.Tables.size(); ++T)
    Groups.push_back(SplitGroup(Parts, BlockBytes, T));

  // The first arrangement that reaches everything wins; with none, the plain
  // one, all tables after the core, says what is out of reach.
  std::optional<TPackMessage> Plain;
  for (std::size_t Before = 0; Before <= Groups.size(); ++Before) {
    const TPlaces Places = Arrange(Parts, Groups, BlockBytes, Before, Model.Songs.size());
    TMisses Misses = CheckReach(Model, Parts, Places);
    if (Misses.Count == 0) {
      AyBytes.assign(static_cast<std::size_t>(Places.Size), '\0');
      WriteStructures(AyBytes, Model, Parts, Places, BlockBytes);
      return std::nullopt;
    }
    if (Before == 0) Plain = std::move(Misses.First);
  }
  return Plain;
}
