// The descriptor: the plain-text file of KEY=value lines that korvex writes
// and korvex-pack reads back. Five header keys, then for each song a line
// "NewSong" and its keys, with one CodeName/CodeAddress pair per block.
// Keys are written as spelled below and read in any letter case.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "format/ay_format.h"
#include "format/bytes.h"

inline constexpr std::string_view NewSongLine = "NewSong";

enum class TValueKind : std::uint8_t {
  Text,      // bytes as they stand, to the line end
  Number,    // decimal, or hexadecimal after "0x" or "#", within Low to High
  FileName,  // a block file's name
};

// Which record member a number fills: a byte of the header, or a byte or a
// word of the song. Texts and the block pair are the reader's to place.
struct TDescriptorKey {
  std::string_view Spelling;
  TValueKind Kind;
  bool InSong;
  std::uint32_t Low = 0;
  std::uint32_t High = 0;
  std::uint8_t TAyHeader::*HeaderByte = nullptr;
  std::uint8_t TSong::*SongByte = nullptr;
  std::uint16_t TSong::*SongWord = nullptr;
};

// Positions in DescriptorKeys, in the order korvex writes them.
enum TDescriptorKeyIndex : std::uint8_t {
  AuthorKey,
  MiscKey,
  FirstSongKey,
  FileVersionKey,
  PlayerVersionKey,
  NameKey,
  StackKey,
  InitKey,
  InterruptKey,
  HiRegKey,
  LoRegKey,
  SongLengthKey,
  FadeLengthKey,
  CodeNameKey,
  CodeAddressKey,
  DescriptorKeyCount
};

inline constexpr std::array<TDescriptorKey, DescriptorKeyCount> DescriptorKeys = {{
    {"Author", TValueKind::Text, false},
    {"Misc", TValueKind::Text, false},
    {"FirstSong", TValueKind::Number, false, 0, 255, &TAyHeader::FirstSong},
    {"FileVersion", TValueKind::Number, false, 0, 255, &TAyHeader::FileVersion},
    {"PlayerVersion", TValueKind::Number, false, 0, 255, &TAyHeader::PlayerVersion},
    {"Name", TValueKind::Text, true},
    {"Stack", TValueKind::Number, true, 0, 65535, nullptr, nullptr, &TSong::Stack},
    {"INIT", TValueKind::Number, true, 0, 65535, nullptr, nullptr, &TSong::Init},
    {"INTERRUPT", TValueKind::Number, true, 0, 65535, nullptr, nullptr, &TSong::Interrupt},
    {"HiReg", TValueKind::Number, true, 0, 255, nullptr, &TSong::HiReg},
    {"LoReg", TValueKind::Number, true, 0, 255, nullptr, &TSong::LoReg},
    {"SongLength", TValueKind::Number, true, 0, 65535, nullptr, nullptr, &TSong::SongLength},
    {"FadeLength", TValueKind::Number, true, 0, 65535, nullptr, nullptr, &TSong::FadeLength},
    {"CodeName", TValueKind::FileName, true},
    // A load address of 0 ends a block table, so no block can have it.
    {"CodeAddress", TValueKind::Number, true, 1, 65535},
}};

// The key spelled so, in any letter case; null for none.
inline const TDescriptorKey* FindDescriptorKey(std::string_view Spelling) {
  for (const TDescriptorKey& Key : DescriptorKeys)
    if (EqualIgnoringAsciiCase(Key.Spelling, Spelling)) return &Key;
  return nullptr;
}

inline std::size_t IndexOfKey(const TDescriptorKey& Key) {
  return static_cast<std::size_t>(&Key - DescriptorKeys.data());
}

// True when the key is a number of the song's own record (Stack to
// FadeLength), which a song section lists in table order.
inline bool IsSongNumber(const TDescriptorKey& Key) {
  return Key.SongByte != nullptr || Key.SongWord != nullptr;
}

inline std::uint32_t SongNumber(const TDescriptorKey& Key, const TSong& Song) {
  return Key.SongByte != nullptr ? Song.*Key.SongByte : Song.*Key.SongWord;
}

// Stores a number already checked against the key's range in the member the
// key fills, if it fills one.
inline void StoreKeyNumber(const TDescriptorKey& Key, std::uint32_t Value, TAyHeader& Header,
                           TSong* Song) {
  if (Key.HeaderByte != nullptr) Header.*Key.HeaderByte = static_cast<std::uint8_t>(Value);
  if (Song == nullptr) return;
  if (Key.SongByte != nullptr) Song->*Key.SongByte = static_cast<std::uint8_t>(Value);
  if (Key.SongWord != nullptr) Song->*Key.SongWord = static_cast<std::uint16_t>(Value);
}
