// Reading an AY file of the Z80-emulation type into the run-wide model.
//
// Every 16-bit number in the file is big-endian. A relative pointer is a
// signed 16-bit field whose target is the position of its own first byte
// plus its value; targets are never checked and may lie outside the file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "io/checked_file.h"

// The Z80's 64 KiB address space, into which every block is loaded.
inline constexpr std::int64_t AddressSpaceSize = 65536;

// The first 20 bytes of the file, read in one piece.
//   0  4  FileId            "ZXAY"
//   4  4  TypeId            "EMUL"
//   8  1  FileVersion       copied to the descriptor
//   9  1  PlayerVersion     copied to the descriptor
//  10  2  IgnoredPointer    relative pointer, never followed
//  12  2  AuthorPointer     relative pointer to the author text
//  14  2  MiscPointer       relative pointer to the miscellaneous text
//  16  1  LastSongIndex     number of songs minus one
//  17  1  FirstSong         copied to the descriptor
//  18  2  SongTablePointer  relative pointer to the song table
struct TAyHeader {
  std::array<unsigned char, 4> FileId;
  std::array<unsigned char, 4> TypeId;
  std::uint8_t FileVersion;
  std::uint8_t PlayerVersion;
  std::array<unsigned char, 2> IgnoredPointer;
  std::array<unsigned char, 2> AuthorPointer;
  std::array<unsigned char, 2> MiscPointer;
  std::uint8_t LastSongIndex;
  std::uint8_t FirstSong;
  std::array<unsigned char, 2> SongTablePointer;
};
static_assert(sizeof(TAyHeader) == 20);

// One song, from three structures of the file:
// song table entry (4 bytes): NamePointer, DataPointer;
// song data record (14 bytes): 4 unused bytes, SongLength, FadeLength,
//   HiReg, LoReg, PointsPointer, BlocksPointer;
// entry-point record (6 bytes): Stack, Init, Interrupt.
struct TSong {
  std::uint16_t Stack = 0;
  std::uint16_t Init = 0;  // a zero Init takes the first block's address
  std::uint16_t Interrupt = 0;
  std::uint8_t HiReg = 0;
  std::uint8_t LoReg = 0;
  std::uint16_t SongLength = 0;
  std::uint16_t FadeLength = 0;
  std::uint32_t BlockList = 0;  // the song's entry in TAyModel::BlockLists
};

// The blocks of one block table: entries of Address, Length, OffsetPointer
// (6 bytes each), ended by an Address of 0 of which only the 2 address bytes
// are read. Entry j of the three lists describes block number j + 1. Songs
// whose block pointers reach the same table share its list, since the same
// bytes always give the same blocks.
struct TBlockList {
  std::vector<std::uint16_t> Addresses;  // never 0
  // Cut so that a block whose offset lies within the file fits both into
  // the 64 KiB address space and into the file.
  std::vector<std::uint16_t> Lengths;
  std::vector<std::int64_t> Offsets;  // absolute file positions
};

struct TAyModel {
  TInputFile AyFile;
  TAyHeader Header{};
  std::string AuthorText;
  std::string MiscText;
  std::vector<std::string> SongNames;
  std::vector<TSong> Songs;
  std::vector<TBlockList> BlockLists;
};

inline const TBlockList& BlocksOf(const TAyModel& Model, const TSong& Song) {
  return Model.BlockLists[Song.BlockList];
}

// A song whose Init is 0 starts at the address of its first block; without
// blocks it keeps 0.
void ApplyDefaultInit(TSong& Song, const TBlockList& Blocks);

std::uint16_t SwapWord(const std::array<unsigned char, 2>& Bytes);
std::int16_t SwapOffset(const std::array<unsigned char, 2>& Bytes);

// Reads the text at the current position of AyFile, up to its zero byte,
// and leaves the position just behind that byte.
std::string ReadText(TAyModel& Model, TLocation Where);

// Opens and reads the whole file. False: the file was rejected, its message
// printed and the file closed. True: the model is filled and AyFile stays
// open for reading the block bytes.
bool ReadAyFile(TAyModel& Model, const std::string& FileName);
