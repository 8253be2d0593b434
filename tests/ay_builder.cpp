/*
 * Builds an AY file in memory from a spec by appending to one growing byte vector, so a
 * structure's position is the vector's size when it is added. Songs go down in index order, and
 * one may reuse only structures of songs before it, whose positions are already recorded in the
 * layout. A pointer is written once its field and its target are both placed. Blocks that point
 * into the trailer are queued instead and patched after the trailer is appended. A spec that
 * cannot be laid out ends in an exception.
 */
#include "ay_builder.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace {

std::size_t Reserve(TBytes& Bytes, std::size_t Size) {
  std::size_t Start = Bytes.size();
  Bytes.resize(Start + Size, 0);
  return Start;
}

// Zero bytes up to Position, which must not lie behind what is laid out.
void PadTo(TBytes& Bytes, std::optional<std::size_t> Position) {
  if (!Position) return;
  // Equality passes and adds nothing; with 20 bytes laid out, position 20 is accepted and 19
  // throws.
  if (*Position < Bytes.size()) throw std::invalid_argument("a position lies in laid-out bytes");
  Bytes.resize(*Position, 0);
}

std::size_t AppendText(TBytes& Bytes, const std::string& Text) {
  std::size_t Start = Bytes.size();
  Bytes.insert(Bytes.end(), Text.begin(), Text.end());
  Bytes.push_back(0);
  return Start;
}

// Current is an exclusive limit. The sign is tested before the cast, which would turn -1 into a
// huge index. The reference lasts only until Layout.Songs grows.
const TSongLayout& Earlier(const TAyLayout& Layout, int Song, std::size_t Current) {
  if (Song < 0 || static_cast<std::size_t>(Song) >= Current)
    throw std::invalid_argument("a shared structure must belong to an earlier song");
  return Layout.Songs[static_cast<std::size_t>(Song)];
}

// An offset pointer into the trailer, set once the trailer is laid out.
struct TTrailerPointer {
  std::size_t Field;
  std::size_t Offset;
  // Song and Block are indices, so they stay valid while Layout.Songs grows and moves its
  // elements.
  std::size_t Song;
  std::size_t Block;
};

// Lays out a block table for Song and then the bytes of its blocks.
void LayOutBlocks(TAyImage& Image, const TAySpec& Fields, std::size_t Index, TSongLayout& Song,
                  std::vector<TTrailerPointer>& ToTrailer) {
  TBytes& Bytes = Image.Bytes;
  const std::vector<TBlockSpec>& Blocks = Fields.Songs[Index].Blocks;
  Song.BlockTable = Bytes.size();
  // All entries are reserved before any block bytes, because the table must be contiguous. Two
  // blocks at 100 give entries 100 and 106, the terminator at 112 and the first bytes at 114.
  for (std::size_t j = 0; j < Blocks.size(); ++j) Song.BlockEntries.push_back(Reserve(Bytes, 6));
  Song.Terminator = Reserve(Bytes, 2);
  for (std::size_t j = 0; j < Blocks.size(); ++j) {
    const TBlockSpec& Block = Blocks[j];
    std::size_t Length = Block.Bytes.size();
    const std::size_t Entry = Song.BlockEntries[j];
    long Target = 0;
    // When several of these options are set, the first in this chain wins.
    if (Block.OffsetTarget) {
      Target = *Block.OffsetTarget;
    } else if (Block.StoredPointer) {
      // PointAt subtracts the field's position again, so exactly the stored number ends up in the
      // file.
      Target = static_cast<long>(Entry + 4) + *Block.StoredPointer;
    } else if (Block.TrailerOffset) {
      ToTrailer.push_back({Entry + 4, *Block.TrailerOffset, Index, j});
      Target = static_cast<long>(Entry + 4);  // until the trailer is laid out
    } else if (Block.SameBytesAs) {
      const TBlockRef& Ref = *Block.SameBytesAs;
      // Index + 1 lets a block share bytes within its own song too; the check below then limits it
      // to blocks before j. A negative Block becomes huge in the cast and is rejected there.
      const TSongLayout& Owner = Earlier(Image.Layout, Ref.Song, Index + 1);
      const TSongSpec& OwnerFields = Fields.Songs[static_cast<std::size_t>(Ref.Song)];
      std::size_t RefBlock = static_cast<std::size_t>(Ref.Block);
      if (RefBlock >= Owner.BlockBytes.size() || (&Owner == &Song && RefBlock >= j))
        throw std::invalid_argument("a shared block must be laid out before");
      Target = static_cast<long>(Owner.BlockBytes[RefBlock]);
      const TBlockSpec& Shared = OwnerFields.Blocks[RefBlock];
      Length = Shared.Length ? *Shared.Length : Shared.Bytes.size();
    } else {
      Target = static_cast<long>(Bytes.size());
      Bytes.insert(Bytes.end(), Block.Bytes.begin(), Block.Bytes.end());
    }
    // An explicit length changes only the number in the table, not the bytes laid out. It always
    // fits 16 bits, so the check below can fail only for a length taken from the size of the
    // bytes.
    if (Block.Length) Length = *Block.Length;
    if (Length > 0xFFFF) throw std::invalid_argument("a block is longer than 65535 bytes");
    PutWord(Bytes, Entry, Block.Address);
    PutWord(Bytes, Entry + 2, static_cast<std::uint16_t>(Length));
    PointAt(Bytes, Entry + 4, Target);
    // One element is added per block, keeping indices in step with BlockEntries. A target before
    // the start of the file is recorded as 0, since positions are unsigned.
    Song.BlockBytes.push_back(static_cast<std::size_t>(Target < 0 ? 0 : Target));
  }
}

// The song's block table: its own, or one laid out for an earlier song.
void LayOutTable(TAyImage& Image, const TAySpec& Fields, std::size_t Index,
                 std::vector<TTrailerPointer>& ToTrailer) {
  const TSongSpec& S = Fields.Songs[Index];
  TSongLayout& Song = Image.Layout.Songs[Index];
  if (S.DataOf >= 0) {
    // The shared data record already points at the owner's block table, so nothing is written
    // here. Only the table entry and the name remain the song's own.
    const TSongLayout Owner = Earlier(Image.Layout, S.DataOf, Index);
    const std::size_t Entry = Song.Entry;
    const std::size_t Name = Song.Name;
    Song = Owner;
    Song.Entry = Entry;
    Song.Name = Name;
    return;
  }
  if (S.BlocksOf >= 0) {
    const TSongLayout& Owner = Earlier(Image.Layout, S.BlocksOf, Index);
    Song.BlockTable = Owner.BlockTable;
    Song.BlockEntries = Owner.BlockEntries;
    Song.Terminator = Owner.Terminator;
    Song.BlockBytes = Owner.BlockBytes;
  } else {
    LayOutBlocks(Image, Fields, Index, Song, ToTrailer);
  }
  PointAt(Image.Bytes, Song.Data + 12, static_cast<long>(Song.BlockTable));
}

}  // namespace

void PutWord(TBytes& Bytes, std::size_t Pos, std::uint16_t Value) {
  if (Pos + 2 > Bytes.size()) throw std::out_of_range("PutWord past the end");
  Bytes[Pos] = static_cast<std::uint8_t>(Value >> 8);
  Bytes[Pos + 1] = static_cast<std::uint8_t>(Value & 0xFF);
}

void PointAt(TBytes& Bytes, std::size_t FieldPos, long Target) {
  long Distance = Target - static_cast<long>(FieldPos);
  // The distance is stored as 16-bit two's complement: field 100 and target 96 give -4, written as
  // 0xFFFC.
  if (Distance < -32768 || Distance > 32767)
    throw std::out_of_range("a relative pointer cannot reach its target");
  PutWord(Bytes, FieldPos, static_cast<std::uint16_t>(Distance & 0xFFFF));
}

void Truncate(TBytes& Bytes, std::size_t Size) {
  // A Size beyond the end leaves the bytes alone rather than padding them.
  if (Size < Bytes.size()) Bytes.resize(Size);
}

TBytes Pattern(std::size_t Size, std::uint8_t First) {
  TBytes Bytes(Size);
  for (std::size_t i = 0; i < Size; ++i) Bytes[i] = static_cast<std::uint8_t>(First + i);
  return Bytes;
}

std::string AsString(const TBytes& Bytes) { return std::string(Bytes.begin(), Bytes.end()); }

void WriteBytes(const std::string& Path, std::string_view Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
  // Flushing pushes buffered bytes out, so a late write error shows here; a failed open leaves the
  // stream failed and is caught as well.
  if (!Out.flush()) throw std::runtime_error("cannot write " + Path);
}

void WriteBytes(const std::string& Path, const TBytes& Bytes) { WriteBytes(Path, AsString(Bytes)); }

TAyImage BuildAy(const TAySpec& Fields) {
  // The header stores the last song's index in one byte, so 256 songs give 255, the largest that
  // fits.
  if (Fields.Songs.empty() || Fields.Songs.size() > 256)
    throw std::invalid_argument("an AY file holds 1 to 256 songs");
  TAyImage Image;
  TBytes& Bytes = Image.Bytes;
  TAyLayout& Layout = Image.Layout;

  // The 20-byte header, zero-filled, then its identifiers.
  const std::string Ids = "ZXAYEMUL";
  Bytes.assign(20, 0);
  std::copy(Ids.begin(), Ids.end(), Bytes.begin());
  Bytes[FileVersionPos] = Fields.FileVersion;
  Bytes[PlayerVersionPos] = Fields.PlayerVersion;
  Bytes[LastSongIndexPos] = static_cast<std::uint8_t>(Fields.Songs.size() - 1);
  Bytes[FirstSongPos] = Fields.FirstSong;

  if (!Fields.SongTableAt) Layout.SongTable = Reserve(Bytes, 4 * Fields.Songs.size());
  Layout.Author = AppendText(Bytes, Fields.Author);
  Layout.Misc = AppendText(Bytes, Fields.Misc);
  if (Fields.SongTableAt) {
    PadTo(Bytes, Fields.SongTableAt);
    Layout.SongTable = Reserve(Bytes, 4 * Fields.Songs.size());
  }
  PointAt(Bytes, AuthorPointerPos, static_cast<long>(Layout.Author));
  PointAt(Bytes, MiscPointerPos, static_cast<long>(Layout.Misc));
  PointAt(Bytes, SongTablePointerPos, static_cast<long>(Layout.SongTable));

  std::vector<TTrailerPointer> ToTrailer;
  for (std::size_t i = 0; i < Fields.Songs.size(); ++i) {
    const TSongSpec& S = Fields.Songs[i];
    PadTo(Bytes, S.At);
    TSongLayout Song;
    Song.Entry = Layout.SongTable + 4 * i;
    Song.Name = S.NameOf >= 0 ? Earlier(Layout, S.NameOf, i).Name : AppendText(Bytes, S.Name);
    if (S.DataOf < 0) {
      Song.Data = Reserve(Bytes, 14);
      Song.Points = Reserve(Bytes, 6);
      PutWord(Bytes, Song.Data + 4, S.SongLength);
      PutWord(Bytes, Song.Data + 6, S.FadeLength);
      Bytes[Song.Data + 8] = S.HiReg;
      Bytes[Song.Data + 9] = S.LoReg;
      PutWord(Bytes, Song.Points, S.Stack);
      PutWord(Bytes, Song.Points + 2, S.Init);
      PutWord(Bytes, Song.Points + 4, S.Interrupt);
      // The entry-point record directly follows the 14-byte data record, so this distance is
      // always 14 - 10 = 4.
      PointAt(Bytes, Song.Data + 10, static_cast<long>(Song.Points));
    } else {
      Song.Data = Earlier(Layout, S.DataOf, i).Data;
    }
    PointAt(Bytes, Song.Entry, static_cast<long>(Song.Name));
    PointAt(Bytes, Song.Entry + 2, static_cast<long>(Song.Data));
    // The song must be in the layout before LayOutTable runs, which finds it there by index.
    Layout.Songs.push_back(Song);
    if (!Fields.TablesLast) LayOutTable(Image, Fields, i, ToTrailer);
  }
  // Index order again, so that a shared table is laid out before the songs that reuse it.
  if (Fields.TablesLast)
    for (std::size_t i = 0; i < Fields.Songs.size(); ++i) LayOutTable(Image, Fields, i, ToTrailer);

  Layout.Trailer = Bytes.size();
  Bytes.insert(Bytes.end(), Fields.Trailer.begin(), Fields.Trailer.end());
  for (const TTrailerPointer& Pointer : ToTrailer) {
    const std::size_t Target = Layout.Trailer + Pointer.Offset;
    PointAt(Bytes, Pointer.Field, static_cast<long>(Target));
    Layout.Songs[Pointer.Song].BlockBytes[Pointer.Block] = Target;
  }
  // Songs that share a table laid out before its trailer pointers were set.
  for (std::size_t i = 0; i < Fields.Songs.size(); ++i) {
    const TSongSpec& S = Fields.Songs[i];
    const int Owner = S.DataOf >= 0 ? S.DataOf : S.BlocksOf;
    if (Owner >= 0 &&
        Layout.Songs[i].BlockTable == Layout.Songs[static_cast<std::size_t>(Owner)].BlockTable)
      Layout.Songs[i].BlockBytes = Layout.Songs[static_cast<std::size_t>(Owner)].BlockBytes;
  }
  return Image;
}
