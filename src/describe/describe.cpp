// The description of one file, from its bytes. Structures are followed the
// way korvex follows them; where korvex would stop on a bad pointer or on
// the end of the file, the damage becomes a finding and the rest is read on.
#include <algorithm>
#include <array>
#include <cassert>
#include <concepts>
#include <cstring>
#include <functional>
#include <span>
#include <tuple>
#include <type_traits>
#include <vector>

#include "describe/describe.h"
#include "format/ay_format.h"
#include "text/bytes.h"

namespace {

// A block by its bytes' offset and length, and where it is.
struct TBlockKey {
  std::uint64_t Key = 0;
  int Song = 0;
  int Block = 0;
  bool operator<(const TBlockKey& Other) const {
    return std::tie(Key, Song, Block) < std::tie(Other.Key, Other.Song, Other.Block);
  }
};

// What a rendering may write as it is.
[[maybe_unused]] bool IsPlainText(std::string_view Text) {
  return std::all_of(Text.begin(), Text.end(),
                     [](char C) { return C >= ' ' && C <= '~' && C != '"' && C != '\\'; });
}

// Where the last CR or LF of Text lies; npos: nowhere. Searched forward,
// a byte at a time only where the bytes are breaks.
std::size_t LastBreak(std::string_view Text) {
  std::size_t Last = std::string_view::npos;
  for (const char Break : {'\r', '\n'})
    for (std::size_t At = Text.find(Break); At != std::string_view::npos;
         At = Text.find(Break, At + 1))
      if (Last == std::string_view::npos || At > Last) Last = At;
  return Last;
}

// The texts read so far that end at one zero byte, End: from Begin, the
// longest's start, with the last CR or LF among them at Break (npos: none).
struct TTextEnd {
  std::size_t Begin = 0;
  std::size_t End = 0;
  std::size_t Break = 0;
};

// Reused from song to song and from file to file, so that a file costs few
// allocations.
struct TReaderLists {
  std::vector<int> Order;       // a table's blocks in address order
  std::vector<TBlockKey> Keys;  // every block by offset and length
  std::vector<TTextEnd> TextEnds;
  // Each song's table and first entry in it; Table -1 where none is read.
  std::vector<std::pair<int, std::size_t>> SongTables;
  std::vector<std::uint64_t> Marks;  // one bit per address
  // ReadTables' and FindSharedBlocks' lists.
  std::vector<std::int64_t> Starts, Offsets;
  std::vector<std::size_t> GroupOf, Covered;
};

struct TReader {
  std::string_view Bytes;
  std::int64_t Size = 0;
  TAyInfo& Info;
  // Where findings go: the file's, or those of the table being read; none
  // while the tables are found.
  std::vector<TFinding>* Findings = nullptr;
  TReaderLists& Lists;

  // A finding of that kind about What, with its numbers; its words are
  // written only where they are shown.
  void Add(TLevel Level, int Song, int Block, TFindingKind Kind, std::string_view What = {},
           std::array<std::int64_t, 4> Numbers = {}) {
    if (Findings == nullptr) return;  // a walk that says nothing
    assert(IsPlainText(What));
    Findings->push_back(TFinding{Level, Song, Block, {Kind, What, Numbers}});
  }

  template <typename TRecord>
  TRecord RecordAt(std::int64_t Position) const {
    TRecord Record;
    std::memcpy(&Record, Bytes.data() + Position, sizeof(TRecord));
    return Record;
  }

  // The target of the pointer at Field, when a structure of Length bytes
  // (at least 1) lies there within the file; else the damage is found.
  // Structures of words at an odd offset are worth a warning.
  std::optional<std::int64_t> Follow(std::int64_t Field, const TWordBytes& Pointer,
                                     std::string_view What, std::int64_t Length, bool Words,
                                     int Song, int Block = -1) {
    const std::int64_t Target = PointerTarget(Field, Pointer);
    if (SwapWord(Pointer) == 0) {
      Add(TLevel::Damaged, Song, Block, TFindingKind::ZeroPointer, What);
      return std::nullopt;
    }
    if (Target < 0) {
      Add(TLevel::Damaged, Song, Block, TFindingKind::PointerBeforeStart, What, {Target});
      return std::nullopt;
    }
    if (Target >= Size) {
      Add(TLevel::Damaged, Song, Block, TFindingKind::PointerPastEnd, What, {Target, Size});
      return std::nullopt;
    }
    if (Target + Length > Size) {
      Add(TLevel::Damaged, Song, Block, TFindingKind::RunsOffEnd, What,
          {Target, Length, Size - Target});
      return std::nullopt;
    }
    if (Words && Target % 2 != 0)
      Add(TLevel::Warning, Song, Block, TFindingKind::OddOffset, What, {Target});
    return Target;
  }

  // A text runs to its zero byte. A text that holds CR or LF is worth a
  // warning: korvex writes it on one line of the descriptor, where what
  // follows the break is read as keys.
  std::optional<TInfoText> Text(std::int64_t Field, const TWordBytes& Pointer,
                                std::string_view What, int Song) {
    // A zero pointer names its own zero bytes: an empty text, as korvex
    // reads it.
    if (SwapWord(Pointer) == 0) return TInfoText{};
    const std::optional<std::int64_t> Start = Follow(Field, Pointer, What, 1, false, Song);
    if (!Start) return std::nullopt;
    const auto From = static_cast<std::size_t>(*Start);
    const std::size_t End = ZeroAfter(From);
    if (End == std::string_view::npos) {
      Add(TLevel::Damaged, Song, -1, TFindingKind::TextRunsOff, What, {*Start});
      return std::nullopt;
    }
    const std::size_t Break = BreakBefore(From, End);
    if (Break != std::string_view::npos && Break >= From)
      Add(TLevel::Warning, Song, -1, TFindingKind::TextBreak, What);
    return TInfoText{From, End - From};
  }

  // The position of the zero byte that ends the text at From. The bytes of
  // a text read before hold none: a text that begins among them ends where
  // it does, and one that reaches them is searched only up to them, so that
  // 256 names into one long text read its bytes once.
  std::size_t ZeroAfter(std::size_t From) const {
    std::size_t Limit = Bytes.size();
    std::size_t Beyond = std::string_view::npos;  // the end of the text at Limit
    for (const TTextEnd& Known : Lists.TextEnds) {
      if (Known.Begin <= From && From <= Known.End) return Known.End;
      if (Known.Begin > From && Known.Begin < Limit) {
        Limit = Known.Begin;
        Beyond = Known.End;
      }
    }
    const std::size_t Zero = Bytes.substr(0, Limit).find('\0', From);
    return Zero != std::string_view::npos ? Zero : Beyond;
  }

  // The last CR or LF of the texts that end at End, with the text at From
  // among them; each byte is searched once.
  std::size_t BreakBefore(std::size_t From, std::size_t End) {
    auto Known = std::find_if(Lists.TextEnds.begin(), Lists.TextEnds.end(),
                              [End](const TTextEnd& Each) { return Each.End == End; });
    if (Known == Lists.TextEnds.end()) {
      Lists.TextEnds.push_back({End, End, std::string_view::npos});
      Known = Lists.TextEnds.end() - 1;
    }
    if (From < Known->Begin) {
      const std::size_t Break = LastBreak(Bytes.substr(From, Known->Begin - From));
      if (Known->Break == std::string_view::npos && Break != std::string_view::npos)
        Known->Break = From + Break;
      Known->Begin = From;
    }
    return Known->Break;
  }
};

bool Contains(const TInfoBlock& Block, std::uint32_t Address) {
  return Block.Readable && Block.Address <= Address &&
         Address < std::uint32_t{Block.Address} + Block.Length;
}

bool InsideSomeBlock(std::span<const TInfoBlock> Blocks, std::uint32_t Address) {
  return std::any_of(Blocks.begin(), Blocks.end(),
                     [Address](const TInfoBlock& Block) { return Contains(Block, Address); });
}

// A block's length after the two cuts korvex makes (CutBlock). A block none
// of whose bytes can be read keeps the table's length, all of it cut; so
// does one whose offset pointer is 0, which korvex follows but players take
// for a missing block.
void ApplyCuts(TInfoBlock& Block, std::int64_t FileSize, bool ZeroPointer) {
  const TBlockCut Cut = CutBlock(Block.Address, Block.StoredLength, Block.Offset, FileSize);
  Block.AddressCut = Cut.AddressCut;
  Block.Readable = !ZeroPointer && Cut.Readable;
  Block.Length = Block.Readable ? Cut.InFile : Cut.Length;
  Block.FileCut = Block.Readable ? Cut.FileCut : Cut.Length;
}

// Whether the entry at Entry ends its table: a zero address, or the end of
// the file before the entry is whole.
bool EndsTable(const TReader& Reader, std::int64_t Entry) {
  return Entry + BlockEntrySize > Reader.Size || SwapWord(Reader.RecordAt<TWordBytes>(Entry)) == 0;
}

// The entries before the zero address that ends the table, or before the
// end of the file.
std::size_t CountBlockEntries(const TReader& Reader, std::int64_t Table) {
  std::size_t Count = 0;
  for (std::int64_t Entry = Table; !EndsTable(Reader, Entry); Entry += BlockEntrySize) ++Count;
  return Count;
}

// A table's findings are said of no song: each song that points into the
// table has those of its suffix.
constexpr int NoSong = -1;

// The entries' findings name the entry by its index from 0; how the table
// ends is said of each song with its own count.
void ReadBlocks(TReader& Reader, std::int64_t Table, TInfoTable& Into) {
  Into.Blocks.reserve(CountBlockEntries(Reader, Table));
  for (std::int64_t Entry = Table;; Entry += BlockEntrySize) {
    const int Index = static_cast<int>(Into.Blocks.size());
    if (Entry + BlockTableEndSize > Reader.Size) {
      Into.End = TTableEnd::RunsOff;
      return;
    }
    const TWordBytes AddressBytes = Reader.RecordAt<TWordBytes>(Entry);
    if (SwapWord(AddressBytes) == 0) return;
    if (Entry + BlockEntrySize > Reader.Size) {
      Into.End = TTableEnd::RunsOffInEntry;
      return;
    }
    const auto Record = Reader.RecordAt<TBlockEntry>(Entry);
    TInfoBlock Block;
    Block.Address = SwapWord(Record.Address);
    Block.StoredLength = SwapWord(Record.Length);
    const std::int64_t Field = Entry + OffsetPointerField;
    Block.Offset = PointerTarget(Field, Record.OffsetPointer);
    ApplyCuts(Block, Reader.Size, SwapWord(Record.OffsetPointer) == 0);
    if (SwapWord(Record.OffsetPointer) == 0) {
      Reader.Add(TLevel::Damaged, NoSong, Index, TFindingKind::BlockZeroPointer);
    } else if (Block.Offset < 0) {
      Reader.Add(TLevel::Damaged, NoSong, Index, TFindingKind::BlockBeforeStart, {},
                 {Block.Offset});
    } else if (!Block.Readable) {
      Reader.Add(TLevel::Damaged, NoSong, Index, TFindingKind::BlockPastEnd, {},
                 {Block.Offset, Reader.Size});
    } else if (Block.AddressCut != 0 && Block.FileCut != 0) {
      Reader.Add(TLevel::Warning, NoSong, Index, TFindingKind::CutBoth, {},
                 {Block.AddressCut, Block.FileCut});
    } else if (Block.AddressCut != 0) {
      Reader.Add(TLevel::Warning, NoSong, Index, TFindingKind::CutByAddressSpace, {},
                 {Block.AddressCut});
    } else if (Block.FileCut != 0) {
      Reader.Add(TLevel::Warning, NoSong, Index, TFindingKind::CutByFile, {}, {Block.FileCut});
    }
    Into.Blocks.push_back(Block);
  }
}

bool HoldsBytes(const TInfoBlock& Block) { return Block.Readable && Block.Length > 0; }

// Marks the addresses [Start, End) in Marks, one bit each; false, marking
// nothing, when one of them was marked already.
bool MarkFree(std::vector<std::uint64_t>& Marks, std::uint32_t Start, std::uint32_t End) {
  constexpr std::uint32_t Bits = 64;
  const auto Span = [&](std::uint32_t Word) {
    const std::uint32_t From = std::max(Start, Word * Bits) - Word * Bits;
    const std::uint32_t To = std::min(End, (Word + 1) * Bits) - Word * Bits;
    const std::uint64_t High = To == Bits ? ~std::uint64_t{0} : (std::uint64_t{1} << To) - 1;
    return High & ~((std::uint64_t{1} << From) - 1);
  };
  for (std::uint32_t Word = Start / Bits; Word * Bits < End; ++Word)
    if ((Marks[Word] & Span(Word)) != 0) return false;
  for (std::uint32_t Word = Start / Bits; Word * Bits < End; ++Word) Marks[Word] |= Span(Word);
  return true;
}

// What each song's overlaps are found from: the blocks in address order,
// and the last entry whose suffix holds two blocks that overlap. Walked back
// from the end, the blocks after the first overlap found are disjoint, so
// each address is marked once.
void PrepareOverlaps(TReader& Reader, TInfoTable& Table, bool Suffixes) {
  std::vector<int>& Order = Reader.Lists.Order;
  Order.clear();
  for (int B = 0; B < static_cast<int>(Table.Blocks.size()); ++B)
    if (HoldsBytes(Table.Blocks[B])) Order.push_back(B);
  // By address, and blocks of one address in table order.
  std::sort(Order.begin(), Order.end(), [&Table](int A, int B) {
    return Table.Blocks[A].Address != Table.Blocks[B].Address
               ? Table.Blocks[A].Address < Table.Blocks[B].Address
               : A < B;
  });
  // Most tables hold no overlap at all: a sweep in address order says so.
  std::uint32_t Reach = 0;
  bool Any = false;
  for (const int B : Order) {
    const TInfoBlock& Block = Table.Blocks[static_cast<std::size_t>(B)];
    Any = Any || Block.Address < Reach;
    Reach = std::max(Reach, std::uint32_t{Block.Address} + Block.Length);
  }
  if (!Any) return;
  Table.Order = Order;
  Table.OverlapsFrom = 0;
  // Where every song starts at the first entry, only the whole table counts.
  if (!Suffixes) return;
  std::vector<std::uint64_t>& Marks = Reader.Lists.Marks;
  Marks.assign(AddressSpaceSize / 64, 0);
  for (std::size_t B = Table.Blocks.size(); B-- > 0;) {
    const TInfoBlock& Block = Table.Blocks[B];
    if (!HoldsBytes(Block)) continue;
    if (!MarkFree(Marks, Block.Address, std::uint32_t{Block.Address} + Block.Length)) {
      Table.OverlapsFrom = static_cast<std::int64_t>(B);
      return;
    }
  }
}

// The worst level among the findings of the suffix from First, if any.
std::optional<TLevel> WorstFrom(const TInfoTable& Table, std::size_t First) {
  std::optional<TLevel> Worst;
  const auto Own = std::lower_bound(Table.Findings.begin(), Table.Findings.end(), First,
                                    [](const TFinding& Finding, std::size_t Entry) {
                                      return static_cast<std::size_t>(Finding.Block) < Entry;
                                    });
  if (Own != Table.Findings.end())
    Worst = Table.Worst[static_cast<std::size_t>(Own - Table.Findings.begin())];
  const auto Add = [&Worst](TLevel Level) {
    if (!Worst || Level < *Worst) Worst = Level;
  };
  if (Table.End != TTableEnd::Closed) Add(TLevel::Damaged);
  if (Table.OverlapsFrom >= 0 && static_cast<std::int64_t>(First) <= Table.OverlapsFrom)
    Add(TLevel::Warning);
  return Worst;
}

void CheckEntryPoints(TReader& Reader, int SongNumber, const TInfoSong& Song) {
  if (!Song.HasPoints) return;
  const std::span<const TInfoBlock> Blocks = BlocksOf(Reader.Info, Song);
  if (Song.HasBlocks && !InsideSomeBlock(Blocks, Song.InitUsed))
    Reader.Add(TLevel::Warning, SongNumber, -1, TFindingKind::InitOutside, {}, {Song.InitUsed});
  if (Song.Interrupt == 0) {
    Reader.Add(TLevel::Note, SongNumber, -1, TFindingKind::InterruptZero);
  } else if (Song.HasBlocks && !InsideSomeBlock(Blocks, Song.Interrupt)) {
    Reader.Add(TLevel::Note, SongNumber, -1, TFindingKind::InterruptOutside, {}, {Song.Interrupt});
  }
}

// The song's table and first entry, found before the songs were read; its
// findings stand among the song's at this place.
void ShareTable(TReader& Reader, int Number, TInfoSong& Song) {
  const auto [Index, First] = Reader.Lists.SongTables[static_cast<std::size_t>(Number)];
  assert(Index >= 0);
  Song.HasBlocks = true;
  Song.Table = Index;
  Song.First = First;
  TInfoTable& Shared = Reader.Info.Tables[static_cast<std::size_t>(Index)];
  ++Shared.Songs;
  if (const std::optional<TLevel> Worst = WorstFrom(Shared, First))
    Reader.Info.Findings.push_back(TFinding{*Worst, Number, -1, {}, Song.Table});
}

// Where the song whose entry is at Entry finds its block table, if it does,
// the way ReadSong follows it.
std::optional<std::int64_t> TableStart(TReader& Reader, std::int64_t Entry) {
  const auto Record = Reader.RecordAt<TSongEntry>(Entry);
  const std::optional<std::int64_t> Data = Reader.Follow(
      Entry + DataPointerField, Record.DataPointer, "song data", SongDataSize, true, -1);
  if (!Data) return std::nullopt;
  const auto SongData = Reader.RecordAt<TSongData>(*Data);
  return Reader.Follow(*Data + BlocksPointerField, SongData.BlocksPointer, "block table",
                       BlockTableEndSize, true, -1);
}

// Every table the songs point into, read once from the first entry that
// any song points to. Two starts belong to one table when the later is
// reached from the earlier, entry by entry, before the table ends: taken
// from the last start down, each start's entries are walked only up to
// the nearest later start of the same alignment.
void ReadTables(TReader& Reader, std::int64_t SongTable, int Count) {
  TAyInfo& Info = Reader.Info;
  std::vector<std::int64_t>& Starts = Reader.Lists.Starts;
  Starts.assign(static_cast<std::size_t>(Count), -1);
  Reader.Findings = nullptr;  // ReadSong finds them, in their place
  for (int S = 0; S < Count; ++S)
    if (const std::optional<std::int64_t> Start = TableStart(Reader, SongTable + S * SongEntrySize))
      Starts[static_cast<std::size_t>(S)] = *Start;
  Reader.Findings = &Info.Findings;
  std::vector<std::int64_t>& Offsets = Reader.Lists.Offsets;
  Offsets.clear();
  for (const std::int64_t Start : Starts)
    if (Start >= 0) Offsets.push_back(Start);
  std::sort(Offsets.begin(), Offsets.end(), std::greater<>());
  Offsets.erase(std::unique(Offsets.begin(), Offsets.end()), Offsets.end());
  // Each start's table by its first entry; -1 until a song reads it.
  struct TGroup {
    std::int64_t Begin = 0;
    int Table = -1;
    bool Suffixes = false;  // songs start at more than one entry
  };
  std::vector<TGroup> Groups;
  Groups.reserve(Offsets.size());
  std::vector<std::size_t>& GroupOf = Reader.Lists.GroupOf;
  GroupOf.assign(Offsets.size(), 0);
  std::array<int, BlockEntrySize> Lowest;  // by alignment: the group that begins lowest
  Lowest.fill(-1);
  for (std::size_t O = 0; O < Offsets.size(); ++O) {
    const std::int64_t Start = Offsets[O];
    int& Below = Lowest[static_cast<std::size_t>(Start % BlockEntrySize)];
    const std::int64_t Limit =
        Below >= 0 ? Groups[static_cast<std::size_t>(Below)].Begin : Reader.Size;
    // The highest start of an alignment begins a table of its own, unwalked.
    std::int64_t Entry = Start;
    while (Below >= 0 && Entry < Limit && !EndsTable(Reader, Entry)) Entry += BlockEntrySize;
    if (Below >= 0 && Entry == Limit) {
      Groups[static_cast<std::size_t>(Below)].Begin = Start;
      Groups[static_cast<std::size_t>(Below)].Suffixes = true;
    } else {
      Below = static_cast<int>(Groups.size());
      Groups.push_back({Start});
    }
    GroupOf[O] = static_cast<std::size_t>(Below);
  }
  Reader.Lists.SongTables.assign(static_cast<std::size_t>(Count), {-1, 0});
  for (int S = 0; S < Count; ++S) {
    const std::int64_t Start = Starts[static_cast<std::size_t>(S)];
    if (Start < 0) continue;
    const auto At = std::lower_bound(Offsets.begin(), Offsets.end(), Start, std::greater<>());
    TGroup& Group = Groups[GroupOf[static_cast<std::size_t>(At - Offsets.begin())]];
    if (Group.Table < 0) {
      Group.Table = static_cast<int>(Info.Tables.size());
      TInfoTable& Read = Info.Tables.emplace_back();
      Read.Offset = Group.Begin;
      Read.FirstSong = S;
      Reader.Findings = &Read.Findings;
      ReadBlocks(Reader, Group.Begin, Read);
      Reader.Findings = &Info.Findings;
      Read.Worst.resize(Read.Findings.size());
      for (std::size_t F = Read.Findings.size(); F-- > 0;)
        Read.Worst[F] = F + 1 < Read.Findings.size()
                            ? std::min(Read.Findings[F].Level, Read.Worst[F + 1])
                            : Read.Findings[F].Level;
      PrepareOverlaps(Reader, Read, Group.Suffixes);
    }
    Reader.Lists.SongTables[static_cast<std::size_t>(S)] = {
        Group.Table, static_cast<std::size_t>((Start - Group.Begin) / BlockEntrySize)};
  }
}

void ReadSong(TReader& Reader, int Number, std::int64_t Entry, TInfoSong& Song) {
  const auto Record = Reader.RecordAt<TSongEntry>(Entry);
  Song.Name = Reader.Text(Entry + NamePointerField, Record.NamePointer, "name", Number);
  const std::optional<std::int64_t> Data = Reader.Follow(
      Entry + DataPointerField, Record.DataPointer, "song data", SongDataSize, true, Number);
  if (!Data) return;
  const auto SongData = Reader.RecordAt<TSongData>(*Data);
  Song.HasData = true;
  Song.SongLength = SwapWord(SongData.SongLength);
  Song.FadeLength = SwapWord(SongData.FadeLength);
  Song.HiReg = SongData.HiReg;
  Song.LoReg = SongData.LoReg;
  if (const std::optional<std::int64_t> Points =
          Reader.Follow(*Data + PointsPointerField, SongData.PointsPointer, "entry-point record",
                        PointsSize, true, Number)) {
    const auto Record = Reader.RecordAt<TPoints>(*Points);
    Song.HasPoints = true;
    Song.Stack = SwapWord(Record.Stack);
    Song.Init = SwapWord(Record.Init);
    Song.Interrupt = SwapWord(Record.Interrupt);
  }
  if (const std::optional<std::int64_t> Table =
          Reader.Follow(*Data + BlocksPointerField, SongData.BlocksPointer, "block table",
                        BlockTableEndSize, true, Number))
    ShareTable(Reader, Number, Song);
  const std::span<const TInfoBlock> Blocks = BlocksOf(Reader.Info, Song);
  Song.InitUsed = SongInit(Song.Init, Blocks.empty() ? 0 : Blocks.front().Address);
  CheckEntryPoints(Reader, Number, Song);
}

// Blocks of the same offset and length, in any song, are one block file:
// the first of them in song and table order.
void FindSharedBlocks(TReader& Reader) {
  TAyInfo& Info = Reader.Info;
  std::vector<TBlockKey>& Keys = Reader.Lists.Keys;
  std::size_t Blocks = 0;
  // By table: the first entry an earlier song holds.
  std::vector<std::size_t>& Covered = Reader.Lists.Covered;
  Covered.clear();
  for (const TInfoTable& Table : Info.Tables) {
    Blocks += Table.Blocks.size();
    Covered.push_back(Table.Blocks.size());
  }
  Keys.reserve(Blocks);
  // An entry that an earlier song holds has its first place there: only the
  // entries that each song is the first to hold are keys.
  for (int S = 0; S < static_cast<int>(Info.Songs.size()); ++S) {
    const TInfoSong& Song = Info.Songs[static_cast<std::size_t>(S)];
    if (Song.Table < 0) continue;
    const std::vector<TInfoBlock>& Entries =
        Info.Tables[static_cast<std::size_t>(Song.Table)].Blocks;
    std::size_t& Held = Covered[static_cast<std::size_t>(Song.Table)];
    for (std::size_t E = Song.First; E < Held; ++E) {
      const TInfoBlock& Block = Entries[E];
      if (Block.Readable)
        Keys.push_back({BlockKey(Block.Offset, Block.Length), S, static_cast<int>(E - Song.First)});
    }
    Held = std::min(Held, Song.First);
  }
  std::sort(Keys.begin(), Keys.end());
  std::size_t Start = 0;  // the first key of the same bytes
  for (std::size_t K = 0; K < Keys.size(); ++K) {
    const TInfoSong& Song = Info.Songs[static_cast<std::size_t>(Keys[K].Song)];
    TInfoBlock& Block = Info.Tables[static_cast<std::size_t>(Song.Table)]
                            .Blocks[Song.First + static_cast<std::size_t>(Keys[K].Block)];
    if (K == 0 || Keys[K].Key != Keys[K - 1].Key) {
      Start = K;
      ++Info.SplitFiles;
      Info.SplitBytes += Block.Length;
    }
    Block.SharedSong = Keys[Start].Song;
    Block.SharedBlock = Keys[Start].Block + 1;
  }
  if (Info.SplitFiles > SplitFilesLimit || Info.SplitBytes > SplitBytesLimit) {
    constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
    const std::uint64_t Tenths = (Info.SplitBytes * 10 + MiB / 2) / MiB;
    Reader.Add(TLevel::Warning, -1, -1, TFindingKind::LargeSplit, {},
               {static_cast<std::int64_t>(Info.SplitFiles),
                static_cast<std::int64_t>(Info.SplitBytes), static_cast<std::int64_t>(Tenths)});
  }
}

void ReadHeader(TReader& Reader) {
  TAyInfo& Info = Reader.Info;
  const auto Header = Reader.RecordAt<TAyHeader>(0);
  Info.HasHeader = true;
  Info.FileVersion = Header.FileVersion;
  Info.PlayerVersion = Header.PlayerVersion;
  Info.FirstSong = Header.FirstSong;
  Info.SongCount = Header.LastSongIndex + 1;
  if (SwapWord(Header.IgnoredPointer) != 0)
    Reader.Add(TLevel::Warning, -1, -1, TFindingKind::PlayerPointer, {},
               {SwapWord(Header.IgnoredPointer)});
  if (Header.FirstSong > Header.LastSongIndex)
    Reader.Add(TLevel::Warning, -1, -1, TFindingKind::FirstSongBeyond, {},
               {Header.FirstSong, Header.LastSongIndex});
  // The author, the misc text and a name for each song.
  Reader.Lists.TextEnds.reserve(2 + static_cast<std::size_t>(Info.SongCount));
  Info.Author = Reader.Text(AuthorPointerField, Header.AuthorPointer, "author text", -1);
  Info.Misc = Reader.Text(MiscPointerField, Header.MiscPointer, "misc text", -1);

  const std::optional<std::int64_t> Table = Reader.Follow(
      SongTablePointerField, Header.SongTablePointer, "song table", SongEntrySize, true, -1);
  if (!Table) return;
  const std::int64_t Room = (Reader.Size - *Table) / SongEntrySize;
  const int Count = static_cast<int>(std::min<std::int64_t>(Room, Info.SongCount));
  if (Count < Info.SongCount)
    Reader.Add(TLevel::Damaged, -1, -1, TFindingKind::SongTableShort, {}, {Count, Info.SongCount});
  Info.Songs.resize(static_cast<std::size_t>(Count));
  // At most a table for each song.
  Info.Tables.reserve(static_cast<std::size_t>(Count));
  ReadTables(Reader, *Table, Count);
  for (int S = 0; S < Count; ++S) ReadSong(Reader, S, *Table + S * SongEntrySize, Info.Songs[S]);
  FindSharedBlocks(Reader);
}

}  // namespace

TAyInfo DescribeAy(std::string_view Bytes) {
  TAyInfo Info;
  Info.FileSize = static_cast<std::int64_t>(Bytes.size());
  Info.Bytes = Bytes;
  if (Bytes.substr(0, AyFileId.size()) != AyFileId) return Info;
  Info.TypeName = std::string(Bytes.substr(AyFileId.size(), EmulationTypeId.size()));
  // The reader's lists keep their room from file to file: a collection of
  // thousands of files then allocates them a few times, not for each.
  static thread_local TReaderLists Lists;
  Lists.Starts.clear();
  Lists.Offsets.clear();
  Lists.Order.clear();
  Lists.Keys.clear();
  Lists.TextEnds.clear();
  Lists.SongTables.clear();
  Lists.Marks.clear();
  Lists.GroupOf.clear();
  Lists.Covered.clear();
  TReader Reader{Bytes, Info.FileSize, Info, &Info.Findings, Lists};
  // Room for the findings of most files.
  Info.Findings.reserve(16);
  // A file cut inside its type is taken for the type it begins.
  const bool Cut = Info.FileSize < HeaderSize;
  const bool Emulation = Info.TypeName == EmulationTypeId ||
                         (Cut && EmulationTypeId.substr(0, Info.TypeName.size()) == Info.TypeName);
  if (!Emulation) {
    Info.Type = TAyType::OtherType;
    Reader.Add(TLevel::Warning, -1, -1, TFindingKind::OtherType);
  } else {
    Info.Type = TAyType::Emulation;
  }
  if (Cut) {
    Reader.Add(TLevel::Damaged, -1, -1, TFindingKind::HeaderCut, {},
               {Info.FileSize, static_cast<std::int64_t>(HeaderSize)});
    return Info;
  }
  if (!Emulation) return Info;
  ReadHeader(Reader);
  return Info;
}

void HashBlocks(TAyInfo& Info) {
  // First the blocks that korvex writes a file for, then each entry that
  // names one of them takes its hash.
  const auto First = [&Info](const TInfoBlock& Block) -> std::pair<std::size_t, std::size_t> {
    const TInfoSong& Song = Info.Songs[static_cast<std::size_t>(Block.SharedSong)];
    return {static_cast<std::size_t>(Song.Table),
            Song.First + static_cast<std::size_t>(Block.SharedBlock) - 1};
  };
  for (TInfoTable& Table : Info.Tables) Table.Hashes.assign(Table.Blocks.size(), TSha256{});
  // Two at a time, which the hash does faster than one after the other.
  TSha256* Waiting = nullptr;
  std::string_view WaitingBytes;
  for (std::size_t T = 0; T < Info.Tables.size(); ++T) {
    TInfoTable& Table = Info.Tables[T];
    for (std::size_t E = 0; E < Table.Blocks.size(); ++E) {
      const TInfoBlock& Block = Table.Blocks[E];
      if (Block.SharedSong < 0 || First(Block) != std::pair{T, E}) continue;
      const std::string_view Bytes =
          Info.Bytes.substr(static_cast<std::size_t>(Block.Offset), Block.Length);
      if (Waiting == nullptr) {
        Waiting = &Table.Hashes[E];
        WaitingBytes = Bytes;
      } else {
        Sha256Two(WaitingBytes, Bytes, *Waiting, Table.Hashes[E]);
        Waiting = nullptr;
      }
    }
  }
  if (Waiting != nullptr) *Waiting = Sha256(WaitingBytes);
  for (TInfoTable& Table : Info.Tables)
    for (std::size_t E = 0; E < Table.Blocks.size(); ++E)
      if (const TInfoBlock& Block = Table.Blocks[E]; Block.SharedSong >= 0) {
        const auto [T, Entry] = First(Block);
        Table.Hashes[E] = Info.Tables[T].Hashes[Entry];
      }
}

std::optional<TLevel> WorstLevel(const TAyInfo& Info) {
  std::optional<TLevel> Worst;
  // A table's stand-in has the level of the worst of its findings.
  for (const TFinding& Finding : Info.Findings)
    if (!Worst || Finding.Level < *Worst) Worst = Finding.Level;
  return Worst;
}

std::optional<std::string_view> TextOf(const TAyInfo& Info, const std::optional<TInfoText>& Text) {
  if (!Text) return std::nullopt;
  return Info.Bytes.substr(Text->Start, Text->Size);
}

namespace {

enum TTablePart : std::uint8_t { Entries, TableEnd, Overlaps, Said };

// The next of the findings of Item's table that lie within its song's
// suffix, numbered as the song numbers its blocks; false after the last.
bool NextOfTable(const TAyInfo& Info, const TFinding& Item, TFindingCursor& Cursor,
                 TFindingView& Finding) {
  const TInfoTable& Table = Info.Tables[static_cast<std::size_t>(Item.Table)];
  const std::size_t First = Info.Songs[static_cast<std::size_t>(Item.Song)].First;
  const auto Number = [First](std::size_t Entry) { return static_cast<int>(Entry - First) + 1; };
  switch (Cursor.Part) {
    case Entries:
      if (Cursor.InTable == 0)
        Cursor.InTable = static_cast<std::size_t>(
            std::lower_bound(Table.Findings.begin(), Table.Findings.end(), First,
                             [](const TFinding& Each, std::size_t Entry) {
                               return static_cast<std::size_t>(Each.Block) < Entry;
                             }) -
            Table.Findings.begin());
      if (Cursor.InTable < Table.Findings.size()) {
        const TFinding& Each = Table.Findings[Cursor.InTable++];
        Finding = {Each.Level, Item.Song, Number(static_cast<std::size_t>(Each.Block)), Each.Words,
                   Cursor.Item};
        return true;
      }
      Cursor.Part = TableEnd;
      [[fallthrough]];
    case TableEnd: {
      Cursor.Part = Overlaps;
      Cursor.InTable = 0;
      const std::size_t Count = Table.Blocks.size() - First;
      if (Table.End == TTableEnd::RunsOff) {
        Finding = {TLevel::Damaged,
                   Item.Song,
                   -1,
                   {TFindingKind::TableRunsOff, {}, {static_cast<std::int64_t>(Count)}},
                   Cursor.Item};
        return true;
      }
      if (Table.End == TTableEnd::RunsOffInEntry) {
        Finding = {TLevel::Damaged,
                   Item.Song,
                   static_cast<int>(Count) + 1,
                   {TFindingKind::TableRunsOffInEntry, {}, {static_cast<std::int64_t>(Count) + 1}},
                   Cursor.Item};
        return true;
      }
      [[fallthrough]];
    }
    case Overlaps:
      // Each block that starts below the end of an earlier one (in address
      // order) is reported once, with the block reaching furthest: a table
      // of thousands of blocks stays linear in its findings.
      if (static_cast<std::int64_t>(First) > Table.OverlapsFrom) break;
      while (Cursor.InTable < Table.Order.size()) {
        const int B = Table.Order[Cursor.InTable++];
        if (static_cast<std::size_t>(B) < First) continue;
        const TInfoBlock& Block = Table.Blocks[static_cast<std::size_t>(B)];
        const std::uint32_t End = std::uint32_t{Block.Address} + Block.Length;
        const bool Overlap = Cursor.Furthest >= 0 && Block.Address < Cursor.FurthestEnd;
        if (Overlap) {
          const int Low = Number(static_cast<std::size_t>(std::min(B, Cursor.Furthest)));
          const int High = Number(static_cast<std::size_t>(std::max(B, Cursor.Furthest)));
          Finding = {TLevel::Warning,
                     Item.Song,
                     High,
                     {TFindingKind::Overlap,
                      {},
                      {Low, High, Block.Address, std::min(End, Cursor.FurthestEnd) - 1}},
                     Cursor.Item};
        }
        if (End > Cursor.FurthestEnd) {
          Cursor.FurthestEnd = End;
          Cursor.Furthest = B;
        }
        if (Overlap) return true;
      }
      break;
    default:
      break;
  }
  Cursor.Part = Said;
  return false;
}

}  // namespace

bool NextFinding(const TAyInfo& Info, TFindingCursor& Cursor, TFindingView& Finding) {
  while (Cursor.Item < Info.Findings.size()) {
    const TFinding& Item = Info.Findings[Cursor.Item];
    if (Item.Table < 0) {
      Finding = {Item.Level, Item.Song, Item.Block, Item.Words, Cursor.Item};
      ++Cursor.Item;
      return true;
    }
    if (NextOfTable(Info, Item, Cursor, Finding)) return true;
    SkipFindingsOf(Cursor.Item, Cursor);
  }
  return false;
}

void SkipFindingsOf(std::size_t Item, TFindingCursor& Cursor) {
  Cursor.Item = Item + 1;
  Cursor.Part = Entries;
  Cursor.InTable = 0;
  Cursor.Furthest = -1;
  Cursor.FurthestEnd = 0;
}
