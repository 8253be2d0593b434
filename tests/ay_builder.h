// A test-side writer of Z80-emulation AY files. From a few fields it lays out
// a valid file: the 20-byte header, the song table, the author and misc
// texts, then for each song its name, song data record, entry-point record,
// block table (closed by a zero address) and block bytes. Numbers are
// big-endian; every pointer is relative to its own field's position.
//
// Damaged or unusual files are made from the result: the bytes are a plain
// vector, the layout tells where each structure was put, and PutWord,
// PointAt and Truncate change it afterwards. Large files (past the 64 KiB
// read window, or with tables too long for every pointer to reach past them)
// place structures at chosen positions, block tables last, and block bytes
// in a trailer.
//
// The tests, the benchmark inputs and the fuzz seeds all write their AY
// files with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using TBytes = std::vector<std::uint8_t>;

struct TBlockRef {
  int Song;
  int Block;
};

struct TBlockSpec {
  std::uint16_t Address = 0;
  TBytes Bytes = {};
  // The stored length; by default the size of Bytes (or of the bytes shared).
  std::optional<std::uint16_t> Length = {};
  // An absolute target for the offset pointer; Bytes are then not laid out.
  std::optional<long> OffsetTarget = {};
  // Points at the bytes of an earlier block instead of laying out its own.
  std::optional<TBlockRef> SameBytesAs = {};
  // Points into TAySpec::Trailer at this offset instead of laying out its own.
  std::optional<std::size_t> TrailerOffset = {};
  // The offset pointer as stored: the bytes start at the pointer's own field
  // plus this (-4 is the block's own table entry). Nothing is laid out.
  std::optional<std::int16_t> StoredPointer = {};
};

struct TSongSpec {
  std::string Name = {};
  std::uint16_t SongLength = 0;
  std::uint16_t FadeLength = 0;
  std::uint8_t HiReg = 0;
  std::uint8_t LoReg = 0;
  std::uint16_t Stack = 0;
  std::uint16_t Init = 0;
  std::uint16_t Interrupt = 0;
  std::vector<TBlockSpec> Blocks = {};
  // The index of an earlier song whose structure is reused instead of laying
  // out this song's own; -1 lays out its own.
  int NameOf = -1;
  int DataOf = -1;    // the song data record, so its entry points and blocks too
  int BlocksOf = -1;  // the block table only
  // Where this song's own structures (its name first) start; the gap before
  // is zero bytes. By default right behind what was laid out before.
  std::optional<std::size_t> At = {};
};

struct TAySpec {
  std::uint8_t FileVersion = 0;
  std::uint8_t PlayerVersion = 0;
  std::uint8_t FirstSong = 0;
  std::string Author = {};
  std::string Misc = {};
  std::vector<TSongSpec> Songs = {};  // at least one
  // The song table at this position, laid out after the two texts with zero
  // bytes before it; by default right behind the header, before the texts.
  std::optional<std::size_t> SongTableAt = {};
  // Every block table and its block bytes after all songs' names and
  // records, so that one long table does not put later songs out of reach.
  bool TablesLast = false;
  // Bytes laid out after everything else, for blocks to point into.
  TBytes Trailer = {};
};

// Absolute positions of what BuildAy laid out.
struct TSongLayout {
  std::size_t Entry = 0;                  // song table entry: NamePointer +0, DataPointer +2
  std::size_t Name = 0;                   // name text
  std::size_t Data = 0;                   // song data record: PointsPointer +10, BlocksPointer +12
  std::size_t Points = 0;                 // entry-point record: Stack +0, Init +2, Interrupt +4
  std::size_t BlockTable = 0;             // first block table entry
  std::vector<std::size_t> BlockEntries;  // Address +0, Length +2, OffsetPointer +4
  std::size_t Terminator = 0;             // the closing zero address
  std::vector<std::size_t> BlockBytes;    // each offset pointer's target
};

struct TAyLayout {
  std::size_t SongTable = 0;
  std::size_t Author = 0;
  std::size_t Misc = 0;
  std::vector<TSongLayout> Songs;
  std::size_t Trailer = 0;
};

struct TAyImage {
  TBytes Bytes;
  TAyLayout Layout;
};

// Header fields at fixed positions.
inline constexpr std::size_t FileVersionPos = 8;
inline constexpr std::size_t PlayerVersionPos = 9;
inline constexpr std::size_t IgnoredPointerPos = 10;
inline constexpr std::size_t AuthorPointerPos = 12;
inline constexpr std::size_t MiscPointerPos = 14;
inline constexpr std::size_t LastSongIndexPos = 16;
inline constexpr std::size_t FirstSongPos = 17;
inline constexpr std::size_t SongTablePointerPos = 18;

TAyImage BuildAy(const TAySpec& Fields);

// Stores Value big-endian at Pos.
void PutWord(TBytes& Bytes, std::size_t Pos, std::uint16_t Value);

// Makes the relative pointer at FieldPos reach Target, which may lie before
// the start or past the end. Throws when the distance does not fit 16 bits.
void PointAt(TBytes& Bytes, std::size_t FieldPos, long Target);

// Cuts the file to its first Size bytes.
void Truncate(TBytes& Bytes, std::size_t Size);

// Size bytes counting up from First, wrapping at 256.
TBytes Pattern(std::size_t Size, std::uint8_t First = 1);

std::string AsString(const TBytes& Bytes);

// Writes Bytes to the file Path, replacing it; throws when that fails.
void WriteBytes(const std::string& Path, std::string_view Bytes);
void WriteBytes(const std::string& Path, const TBytes& Bytes);
