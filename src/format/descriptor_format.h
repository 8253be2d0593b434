// The descriptor: the plain-text file of KEY=value lines that korvex writes
// and korvex-pack reads back. Five header keys, then for each song a line
// "NewSong" and its keys, with one CodeName/CodeAddress pair per block.
// Keys are written as spelled below and read in any letter case.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "format/ay_format.h"
#include "text/bytes.h"

inline constexpr std::string_view NewSongLine = "NewSong";

// Block files are named after the AY file, as korvex was given it: the
// first three bytes of its name without the extension, then the song (from
// 0) and the block (from 1) that first hold the bytes, "tun_0_1.BIN". An
// argument without a dot past its first byte has no name without its
// extension, and korvex refuses it.
inline std::optional<std::string_view> OutputBaseName(std::string_view Argument) {
  const std::size_t Dot = Argument.rfind('.');
  if (Dot == std::string_view::npos || Dot == 0) return std::nullopt;
  return Argument.substr(0, Dot);
}
inline std::string_view BlockNamePrefix(std::string_view BaseName) { return BaseName.substr(0, 3); }
inline std::string BlockFileName(std::string_view NamePrefix, int Song, int Block) {
  std::string Name(NamePrefix);
  Name += '_';
  AppendDecimal(Name, static_cast<std::uint64_t>(Song));
  Name += '_';
  AppendDecimal(Name, static_cast<std::uint64_t>(Block));
  Name += ".BIN";
  return Name;
}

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

// Every key is letters only, and no two keys share both their length and
// their first letter: a spelling is looked up by those two and compared with
// one key at most. A byte OR 0x20 equals a lower-case letter exactly when the
// byte is that letter in either case.
inline constexpr std::size_t LongestKey = 13;

inline constexpr auto KeysByLengthAndLetter = [] {
  constexpr std::uint8_t None = DescriptorKeyCount;
  std::array<std::array<std::uint8_t, 26>, LongestKey + 1> Table{};
  for (auto& Row : Table) Row.fill(None);
  for (std::size_t I = 0; I < DescriptorKeys.size(); ++I) {
    const std::string_view Spelling = DescriptorKeys[I].Spelling;
    for (char C : Spelling)
      if ((C | 0x20) < 'a' || (C | 0x20) > 'z') throw "a key that is not letters only";
    std::uint8_t& Slot = Table.at(Spelling.size())[(Spelling[0] | 0x20) - 'a'];
    if (Slot != None) throw "two keys of one length and first letter";
    Slot = static_cast<std::uint8_t>(I);
  }
  return Table;
}();

// The key spelled so, in any letter case; null for none.
inline const TDescriptorKey* FindDescriptorKey(std::string_view Spelling) {
  if (Spelling.empty() || Spelling.size() > LongestKey) return nullptr;
  const unsigned First = static_cast<unsigned char>(Spelling[0] | 0x20) - unsigned{'a'};
  if (First >= 26) return nullptr;
  const std::uint8_t Index = KeysByLengthAndLetter[Spelling.size()][First];
  if (Index == DescriptorKeyCount) return nullptr;
  const std::string_view Key = DescriptorKeys[Index].Spelling;
  for (std::size_t I = 1; I < Key.size(); ++I)
    if ((Spelling[I] | 0x20) != (Key[I] | 0x20)) return nullptr;
  return &DescriptorKeys[Index];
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
