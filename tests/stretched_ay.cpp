/*
 * Builds an AY file, repeatable from its seed, in which the song table, the far songs' data, their
 * block tables and the last block lie about as far forward as the pointers to them reach.
 * StretchedAy draws songs with MakeSongs, then assigns offsets, placing tables before it fills the
 * space around them, because Fill needs each table's offset. Write produces the bytes once all
 * offsets are known. A plan that does not fit is dropped, and the next try goes on with the same
 * random sequence, so it draws other songs.
 */
#include "stretched_ay.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

// The farthest a pointer reaches forwards from its field, and backwards.
constexpr long Forward = 32767;
constexpr long Back = 32768;
// The song table as far from the header's pointer (offset 18) as it goes,
// on an even offset.
constexpr long SongTableAt = 18 + Forward - 1;
constexpr std::uint16_t FillerAddress = 0x100;

struct TRandom {
  std::uint64_t State;
  std::uint64_t Next() {
    State += 0x9E3779B97F4A7C15u;
    std::uint64_t Z = State;
    Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9u;
    Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBu;
    return Z ^ (Z >> 31);
  }
  long Below(long Bound) { return static_cast<long>(Next() % static_cast<std::uint64_t>(Bound)); }
};

long EvenUp(long Size) { return Size + (Size & 1); }

struct TBlock {
  std::uint16_t Address = FillerAddress;
  TBytes Bytes;
  bool Fixed = false;  // a sound song's own: its size stays
  long At = 0;
};

struct TSong {
  std::string Name;
  bool Far = false;        // second tier
  std::size_t Before = 0;  // blocks [0, Before) lie before the table
  std::vector<TBlock> Blocks;
  std::uint16_t Stack = 0, Init = 0, Interrupt = 0;
  long NameAt = 0, DataAt = 0, TableAt = 0;
};

// Six bytes an entry and a zero word to end the table, which Write never puts there itself: it
// stays from the zero-filled buffer. Three blocks take 20 bytes.
long TableSize(const TSong& Song) { return 6 * static_cast<long>(Song.Blocks.size()) + 2; }

struct TSlot {
  std::size_t Song;
  std::size_t Block;
};

// Lays out the blocks of Slots from At, sized to fill the room up to End
// (each block no longer than Longest), each starting no earlier than its
// table's reach backwards allows. Returns where the next item goes.
long Fill(std::vector<TSong>& Songs, const std::vector<TSlot>& Slots, long At, long End,
          long Longest, TRandom& Random) {
  long Room = End - At;
  std::vector<long> Weight(Slots.size());
  long Total = 0;
  for (std::size_t K = 0; K < Slots.size(); ++K) {
    const TBlock& Block = Songs[Slots[K].Song].Blocks[Slots[K].Block];
    if (Block.Fixed) {
      Room -= EvenUp(static_cast<long>(Block.Bytes.size()));
    } else {
      // Mostly small blocks, now and then a long one.
      Weight[K] = Random.Below(8) == 0 ? 40 + Random.Below(200) : 1 + Random.Below(20);
      Total += Weight[K];
    }
  }
  long Given = 0;
  for (std::size_t K = 0; K < Slots.size(); ++K) {
    TSong& Song = Songs[Slots[K].Song];
    TBlock& Block = Song.Blocks[Slots[K].Block];
    if (!Block.Fixed) {
      // A share by weight, rounded down: with a Room of 1000 and weights 10 and 30, the first
      // block gets 250 and the last the 750 that remain.
      long Size = Total > 0 ? Room * Weight[K] / Total : 2;
      Given += Weight[K];
      if (Given == Total) Size = End - At;  // the last one takes what is left
      for (std::size_t L = K + 1; L < Slots.size(); ++L)
        if (Songs[Slots[L].Song].Blocks[Slots[L].Block].Fixed)
          Size -=
              EvenUp(static_cast<long>(Songs[Slots[L].Song].Blocks[Slots[L].Block].Bytes.size()));
      // The result must stay even and above zero, also when the room has run out and Size is
      // negative; a layout that then overshoots End is caught by the caller.
      Size = std::clamp(Size - (Size & 1), 2L, Longest);
      Block.Bytes =
          Pattern(static_cast<std::size_t>(Size), static_cast<std::uint8_t>(Random.Next()));
    }
    // The pointer field is at byte 4 of the six-byte entry. With a table at 32792, block 0 has its
    // field at 32796 and may start no earlier than 28.
    const long Earliest = Song.TableAt + 6 * static_cast<long>(Slots[K].Block) + 4 - Back;
    Block.At = std::max(At, EvenUp(Earliest));
    At = Block.At + EvenUp(static_cast<long>(Block.Bytes.size()));
  }
  return At;
}

std::vector<TSlot> SlotsOf(const std::vector<TSong>& Songs, bool Far, bool BeforeTable) {
  std::vector<TSlot> Slots;
  for (std::size_t S = 0; S < Songs.size(); ++S) {
    if (Songs[S].Far != Far) continue;
    const std::size_t From = BeforeTable ? 0 : Songs[S].Before;
    const std::size_t To = BeforeTable ? Songs[S].Before : Songs[S].Blocks.size();
    for (std::size_t B = From; B < To; ++B) Slots.push_back({S, B});
  }
  return Slots;
}

long PlaceTables(std::vector<TSong>& Songs, bool Far, long At) {
  for (TSong& Song : Songs)
    if (Song.Far == Far) {
      Song.TableAt = At;
      At += TableSize(Song);
    }
  return At;
}

std::vector<TSong> MakeSongs(TRandom& Random, const std::vector<TSoundSong>& Sounds) {
  const std::size_t Count =
      Sounds.empty() ? 1 + static_cast<std::size_t>(Random.Below(20)) : Sounds.size();
  // Near is at most Count - 1, so the last song is in the far tier whatever the draw.
  const auto Near = static_cast<std::size_t>(Random.Below(static_cast<long>(Count)));
  std::vector<TSong> Songs(Count);
  for (std::size_t S = 0; S < Count; ++S) {
    TSong& Song = Songs[S];
    Song.Name = "Tune " + std::to_string(S);
    Song.Far = S >= Near;
    std::size_t Before = static_cast<std::size_t>(Random.Below(5));
    // The extra block gives every song at least one, and gives the last song one after its table,
    // which StretchedAy later takes with After.back().
    std::size_t After =
        static_cast<std::size_t>(Random.Below(6)) + (Before == 0 || S + 1 == Count ? 1 : 0);
    if (S < Sounds.size()) {
      const TSoundSong& Sound = Sounds[S];
      Song.Stack = Sound.Stack;
      Song.Init = Sound.Init;
      Song.Interrupt = Sound.Interrupt;
      // Keeps the code and data blocks on the same side of the table and makes sure that Blocks[0]
      // and Blocks[1] exist: with Before at 0 or 1, both go after it.
      if (Before < 2) {
        Before = 0;
        After = std::max<std::size_t>(After, 2);
      }
      Song.Blocks.resize(Before + After);
      Song.Blocks[0] = {Sound.Code.Address, Sound.Code.Bytes, true};
      Song.Blocks[1] = {Sound.Data.Address, Sound.Data.Bytes, true};
    } else {
      Song.Stack = static_cast<std::uint16_t>(0x8000 + S);
      Song.Blocks.resize(Before + After);
    }
    Song.Before = Before;
  }
  return Songs;
}

void PutText(TBytes& Bytes, long At, const std::string& Text) {
  std::copy(Text.begin(), Text.end(), Bytes.begin() + At);
}

TBytes Write(const std::vector<TSong>& Songs, long SongTable, long AuthorAt, long MiscAt,
             long Size) {
  TBytes Bytes(static_cast<std::size_t>(Size), 0);
  std::copy_n("ZXAYEMUL", 8, Bytes.begin());
  Bytes[FileVersionPos] = 3;
  Bytes[LastSongIndexPos] = static_cast<std::uint8_t>(Songs.size() - 1);
  PutText(Bytes, AuthorAt, "Stretched");
  PutText(Bytes, MiscAt, "As far as the pointers reach");
  const auto U = [](long At) { return static_cast<std::size_t>(At); };
  PointAt(Bytes, AuthorPointerPos, AuthorAt);
  PointAt(Bytes, MiscPointerPos, MiscAt);
  PointAt(Bytes, SongTablePointerPos, SongTable);
  for (std::size_t S = 0; S < Songs.size(); ++S) {
    const TSong& Song = Songs[S];
    const long Entry = SongTable + 4 * static_cast<long>(S);
    PointAt(Bytes, U(Entry), Song.NameAt);
    PointAt(Bytes, U(Entry + 2), Song.DataAt);
    PutText(Bytes, Song.NameAt, Song.Name);
    // The song data take 14 bytes and the three words at Points six, which makes the 20 bytes that
    // StretchedAy sets aside for each song.
    const long Data = Song.DataAt, Points = Data + 14;
    PutWord(Bytes, U(Data), 0x0001);
    PutWord(Bytes, U(Data + 2), 0x0203);
    PutWord(Bytes, U(Data + 4), 500);
    PutWord(Bytes, U(Data + 6), 50);
    PointAt(Bytes, U(Data + 10), Points);
    PointAt(Bytes, U(Data + 12), Song.TableAt);
    PutWord(Bytes, U(Points), Song.Stack);
    PutWord(Bytes, U(Points + 2), Song.Init);
    PutWord(Bytes, U(Points + 4), Song.Interrupt);
    for (std::size_t B = 0; B < Song.Blocks.size(); ++B) {
      const TBlock& Block = Song.Blocks[B];
      const long Entry6 = Song.TableAt + 6 * static_cast<long>(B);
      PutWord(Bytes, U(Entry6), Block.Address);
      PutWord(Bytes, U(Entry6 + 2), static_cast<std::uint16_t>(Block.Bytes.size()));
      PointAt(Bytes, U(Entry6 + 4), Block.At);
      std::copy(Block.Bytes.begin(), Block.Bytes.end(), Bytes.begin() + Block.At);
    }
  }
  return Bytes;
}

}  // namespace

TBytes StretchedAy(std::uint32_t Seed, const std::vector<TSoundSong>& Sounds) {
  TRandom Random{Seed * 0x100000001B3u + 1};
  for (int Attempt = 0;; ++Attempt) {
    if (Attempt > 1000) throw std::runtime_error("no stretched file for this seed");
    std::vector<TSong> Songs = MakeSongs(Random, Sounds);
    // Filler loads at FillerAddress, so beside sound songs it is kept short enough to end by
    // 0x7E00: 0x100 + 0x7D00.
    const long Longest = Sounds.empty() ? 16000 : 0x7E00 - FillerAddress;
    const long Count = static_cast<long>(Songs.size());
    long Near = 0;
    for (const TSong& Song : Songs) Near += Song.Far ? 0 : 1;

    // The texts first: the names are reached backwards from the song table.
    long At = 20;
    // The 10 and 30 bytes must hold the texts in Write, each with its closing zero: 9 + 1 and 28 +
    // 1. The names then start at 60, and song 0's name pointer, at 32784, reaches back to 16.
    const long AuthorAt = At;
    At += 10;
    const long MiscAt = At;
    At += 30;
    for (TSong& Song : Songs) {
      Song.NameAt = At;
      At += EvenUp(static_cast<long>(Song.Name.size()) + 1);
    }
    // The near tables just after the song table, their song data just
    // before it.
    PlaceTables(Songs, false, SongTableAt + 4 * Count);
    At = Fill(Songs, SlotsOf(Songs, false, true), At, SongTableAt - 20 * Near, Longest, Random);
    if (At > SongTableAt - 20 * Near) continue;
    At = SongTableAt - 20 * Near;
    for (TSong& Song : Songs)
      if (!Song.Far) {
        Song.DataAt = At;
        At += 20;
      }
    // The same places as before; called again because At has to continue from the end of the
    // tables.
    At = PlaceTables(Songs, false, SongTableAt + 4 * Count);
    // The far song data at the end of the song table's reach, their tables
    // at the end of theirs.
    const long FarData = SongTableAt + 2 + Forward - 1 - 20 * (Count - Near);
    At = Fill(Songs, SlotsOf(Songs, false, false), At, FarData, Longest, Random);
    if (At > FarData) continue;
    At = FarData;
    long TablesAt = 1L << 30, Tables = 0;
    for (TSong& Song : Songs)
      if (Song.Far) {
        Song.DataAt = At;
        At += 20;
        // A table lies Tables bytes into the group, so that much comes off its own song's limit,
        // and the tightest song decides. One far song with data at 65532 allows 65532 + 12 + 32767
        // = 98311, made even as 98310.
        TablesAt = std::min(TablesAt, Song.DataAt + 12 + Forward - Tables);
        Tables += TableSize(Song);
      }
    TablesAt -= TablesAt & 1;
    PlaceTables(Songs, true, TablesAt);
    At = Fill(Songs, SlotsOf(Songs, true, true), At, TablesAt, Longest, Random);
    if (At > TablesAt) continue;
    At = PlaceTables(Songs, true, TablesAt);
    // The far blocks after their tables, as far as each entry reaches; the
    // very last one runs on.
    std::vector<TSlot> After = SlotsOf(Songs, true, false);
    // The limit is on where a block starts, not where it ends, and it counts the tail block too,
    // which leaves After only below.
    long Reach = 1L << 30;
    for (const TSlot& Slot : After)
      Reach = std::min(Reach,
                       Songs[Slot.Song].TableAt + 6 * static_cast<long>(Slot.Block) + 4 + Forward);
    Reach -= Reach & 1;
    const TSlot Tail = After.back();
    After.pop_back();
    At = Fill(Songs, After, At, Reach, Longest, Random);
    if (At > Reach) continue;
    TBlock& Last = Songs[Tail.Song].Blocks[Tail.Block];
    // At most 65000 bytes, since the table holds the length in 16 bits; loaded at 0x100, such a
    // block ends at 65256, still inside the address space.
    if (!Last.Fixed)
      Last.Bytes =
          Pattern(static_cast<std::size_t>(Sounds.empty() ? 65000 - Random.Below(30000) : Longest),
                  static_cast<std::uint8_t>(Seed));
    Last.At = At;
    At += EvenUp(static_cast<long>(Last.Bytes.size()));
    try {
      return Write(Songs, SongTableAt, AuthorAt, MiscAt, At);
    } catch (const std::out_of_range&) {
      // A pointer the plan did not foresee is out of reach: another plan.
    }
  }
}
