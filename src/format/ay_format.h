// The AY file of the Z80-emulation type, as every program of the project
// reads and writes it: its records, where their fields lie, the pointer rule
// and the address space the blocks load into. Nothing here reads or writes a
// file; it is bytes and numbers only.
//
// Every 16-bit number in the file is big-endian. A relative pointer is a
// signed 16-bit field whose target is the position of its own first byte
// plus its value. A reader takes targets as they are, even outside the file;
// a writer never writes 0, which players take for a missing structure.
//
// The chain of structures: header -> author and misc texts, song table;
// song table entry -> song name, song data; song data -> entry points,
// block table; block table entry -> block bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The Z80's 64 KiB address space, into which every block is loaded.
inline constexpr std::int64_t AddressSpaceSize = 65536;
// A block's length is one 16-bit field.
inline constexpr std::size_t MaxBlockSize = 65535;
// The header counts songs in one byte, less one.
inline constexpr std::size_t MaxSongs = 256;

using TWordBytes = std::array<unsigned char, 2>;

// The first 20 bytes of the file.
//   0  4  FileId            "ZXAY"
//   4  4  TypeId            "EMUL"
//   8  1  FileVersion
//   9  1  PlayerVersion
//  10  2  IgnoredPointer    relative pointer to a player, never followed
//  12  2  AuthorPointer     relative pointer to the author text
//  14  2  MiscPointer       relative pointer to the miscellaneous text
//  16  1  LastSongIndex     number of songs minus one
//  17  1  FirstSong         the song to play first
//  18  2  SongTablePointer  relative pointer to the song table
struct TAyHeader {
  std::array<unsigned char, 4> FileId;
  std::array<unsigned char, 4> TypeId;
  std::uint8_t FileVersion;
  std::uint8_t PlayerVersion;
  TWordBytes IgnoredPointer;
  TWordBytes AuthorPointer;
  TWordBytes MiscPointer;
  std::uint8_t LastSongIndex;
  std::uint8_t FirstSong;
  TWordBytes SongTablePointer;
};

// The signature that every program reads and korvex-pack writes.
inline constexpr std::string_view AyFileId = "ZXAY";
// The one type the project takes apart and packs: Z80 emulation.
inline constexpr std::string_view EmulationTypeId = "EMUL";
static_assert(AyFileId.size() == sizeof(TAyHeader::FileId) &&
              EmulationTypeId.size() == sizeof(TAyHeader::TypeId));

// One entry of the song table, one per song, one after the other.
//   0  2  NamePointer  relative pointer to the song's name text
//   2  2  DataPointer  relative pointer to the song data record
struct TSongEntry {
  TWordBytes NamePointer;
  TWordBytes DataPointer;
};

// Song data record.
//   0  4  Channels       the channel bytes 0, 1, 2, 3 as players expect them
//   4  2  SongLength     in frames of 1/50 s
//   6  2  FadeLength     in frames of 1/50 s
//   8  1  HiReg          high byte of every register pair at the start
//   9  1  LoReg          low byte
//  10  2  PointsPointer  relative pointer to the entry-point record
//  12  2  BlocksPointer  relative pointer to the block table
struct TSongData {
  std::array<unsigned char, 4> Channels;
  TWordBytes SongLength;
  TWordBytes FadeLength;
  std::uint8_t HiReg;
  std::uint8_t LoReg;
  TWordBytes PointsPointer;
  TWordBytes BlocksPointer;
};

// Entry-point record.
//   0  2  Stack
//   2  2  Init       0: the first block's address
//   4  2  Interrupt  0: the player's own interrupt routine
struct TPoints {
  TWordBytes Stack;
  TWordBytes Init;
  TWordBytes Interrupt;
};

// The address a song starts at: a zero Init takes the first block's address.
// FirstBlock is 0 for a song without blocks, as no block loads at 0, and
// such a song keeps 0.
inline std::uint16_t SongInit(std::uint16_t Init, std::uint16_t FirstBlock) {
  return Init != 0 ? Init : FirstBlock;
}

// One entry of a block table; the table ends with an Address of 0, of which
// only those 2 bytes are there.
//   0  2  Address        load address, never 0
//   2  2  Length
//   4  2  OffsetPointer  relative pointer to the block's bytes
struct TBlockEntry {
  TWordBytes Address;
  TWordBytes Length;
  TWordBytes OffsetPointer;
};
inline constexpr std::int64_t BlockTableEndSize = 2;

// A block as korvex loads it: the table's length is cut first to the end of
// the address space, then to the end of the file.
struct TBlockCut {
  std::uint16_t Length = 0;      // within the address space
  std::uint16_t AddressCut = 0;  // the table's bytes past the end of the address space
  // The offset lies within the file, at its very end at the latest.
  bool Readable = false;
  std::uint16_t InFile = 0;   // of Length, the bytes within the file; 0 unless Readable
  std::uint16_t FileCut = 0;  // of Length, the rest: all of it unless Readable
  // The length korvex's reader holds: Length less the bytes past the end of
  // the file, taken modulo 65,536. For a readable block that is InFile; for
  // another it is what the wrap gives, and reading the block fails: before
  // the start of the file at the seek, past its end (where Held is never 0)
  // at the read.
  std::uint16_t Held = 0;
};

inline TBlockCut CutBlock(std::uint16_t Address, std::uint16_t Length, std::int64_t Offset,
                          std::int64_t FileSize) {
  TBlockCut Cut;
  std::int64_t InSpace = Length;
  if (Address + InSpace > AddressSpaceSize) {
    Cut.AddressCut = static_cast<std::uint16_t>(Address + InSpace - AddressSpaceSize);
    InSpace = AddressSpaceSize - Address;
  }
  Cut.Length = static_cast<std::uint16_t>(InSpace);
  Cut.Readable = Offset >= 0 && Offset <= FileSize;
  const std::int64_t Kept = Offset + InSpace > FileSize ? FileSize - Offset : InSpace;
  Cut.Held = static_cast<std::uint16_t>(Kept);
  Cut.InFile = Cut.Readable ? Cut.Held : 0;
  Cut.FileCut = static_cast<std::uint16_t>(Cut.Length - Cut.InFile);
  return Cut;
}

// Blocks of the same offset and length are the same bytes, which korvex
// writes into one block file. The offsets korvex meets lie within 32 KiB of
// the file, well inside 48 signed bits, so one word holds both halves.
inline std::uint64_t BlockKey(std::int64_t Offset, std::uint16_t Length) {
  return (static_cast<std::uint64_t>(Offset) << 16) | Length;
}

static_assert(sizeof(TAyHeader) == 20 && sizeof(TSongEntry) == 4 && sizeof(TSongData) == 14 &&
              sizeof(TPoints) == 6 && sizeof(TBlockEntry) == 6);

inline constexpr std::int64_t HeaderSize = sizeof(TAyHeader);
inline constexpr std::int64_t SongEntrySize = sizeof(TSongEntry);
inline constexpr std::int64_t SongDataSize = sizeof(TSongData);
inline constexpr std::int64_t PointsSize = sizeof(TPoints);
inline constexpr std::int64_t BlockEntrySize = sizeof(TBlockEntry);

// Where each pointer field lies within its record.
inline constexpr std::int64_t AuthorPointerField = offsetof(TAyHeader, AuthorPointer);
inline constexpr std::int64_t MiscPointerField = offsetof(TAyHeader, MiscPointer);
inline constexpr std::int64_t SongTablePointerField = offsetof(TAyHeader, SongTablePointer);
inline constexpr std::int64_t NamePointerField = offsetof(TSongEntry, NamePointer);
inline constexpr std::int64_t DataPointerField = offsetof(TSongEntry, DataPointer);
inline constexpr std::int64_t PointsPointerField = offsetof(TSongData, PointsPointer);
inline constexpr std::int64_t BlocksPointerField = offsetof(TSongData, BlocksPointer);
inline constexpr std::int64_t OffsetPointerField = offsetof(TBlockEntry, OffsetPointer);

inline constexpr std::int64_t PointerReachBack = -32768;
inline constexpr std::int64_t PointerReachForward = 32767;

// One song's values, from its song data and entry-point records.
struct TSong {
  std::uint16_t Stack = 0;
  std::uint16_t Init = 0;  // a zero Init takes the first block's address
  std::uint16_t Interrupt = 0;
  std::uint8_t HiReg = 0;
  std::uint8_t LoReg = 0;
  std::uint16_t SongLength = 0;
  std::uint16_t FadeLength = 0;
  std::uint32_t BlockList = 0;  // korvex's reader: the song's entry in its list of block lists
};

inline std::uint16_t SwapWord(const TWordBytes& Bytes) {
  return static_cast<std::uint16_t>((Bytes[0] << 8) | Bytes[1]);
}

inline std::int16_t SwapOffset(const TWordBytes& Bytes) {
  return static_cast<std::int16_t>(SwapWord(Bytes));
}

inline TWordBytes WordBytes(std::uint16_t Value) {
  return {static_cast<unsigned char>(Value >> 8), static_cast<unsigned char>(Value & 0xFF)};
}

// The target of a relative pointer whose field starts at FieldPosition.
inline std::int64_t PointerTarget(std::int64_t FieldPosition, const TWordBytes& Pointer) {
  return FieldPosition + SwapOffset(Pointer);
}

// True when a pointer written at Field can name Target: a distance that fits
// 16 signed bits and is not 0.
inline bool PointerReaches(std::int64_t Field, std::int64_t Target) {
  const std::int64_t Distance = Target - Field;
  return Distance != 0 && Distance >= PointerReachBack && Distance <= PointerReachForward;
}

// The pointer bytes at Field for Target, which PointerReaches.
inline TWordBytes PointerBytes(std::int64_t Field, std::int64_t Target) {
  return WordBytes(static_cast<std::uint16_t>(static_cast<std::int16_t>(Target - Field)));
}
