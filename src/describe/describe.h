// What an AY file holds, read from its bytes in memory the way korvex reads
// it, and what is wrong with it: korvex-info renders it, and any program
// that must say why a file is damaged says it in the same words.
//
// Nothing here reads or writes a file, prints or ends the process: a bad
// file is described, with its damage among the findings, never refused.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "describe/sha256.h"
#include "text/bytes.h"

enum class TAyType : std::uint8_t {
  Emulation,  // "ZXAY" "EMUL": the type korvex reads
  OtherType,  // "ZXAY" and another type, named by TAyInfo::TypeName
  NotAy,
};

enum class TLevel : std::uint8_t { Damaged, Warning, Note };

// "damaged", "warning" or "note", as both renderings name a level.
inline std::string_view LevelName(TLevel Level) {
  switch (Level) {
    case TLevel::Damaged:
      return "damaged";
    case TLevel::Warning:
      return "warning";
    case TLevel::Note:
      break;
  }
  return "note";
}

// One finding. Song counts from 0 and Block from 1, as korvex numbers its
// block files; -1 where the finding is about no song or no block. Text is
// korvex-info's own words and numbers, never a byte of the file: printable
// ASCII without a quote or a backslash, which every rendering writes as it is.
//
// A finding with Table set stands for all the findings of that block table
// (TAyInfo::Tables) that lie within the song's suffix of it, each said of
// the finding's song with the song's own block numbers: songs that share one
// table share its findings, which are held once. Its Level is the worst of
// them.
struct TFinding {
  TLevel Level = TLevel::Note;
  int Song = -1;
  int Block = -1;
  std::string Text;
  int Table = -1;
};

// A text of the file: Size bytes at Start in TAyInfo::Bytes, never copied,
// so that 256 names into one long text cost no more than the file.
struct TInfoText {
  std::size_t Start = 0;
  std::size_t Size = 0;
};

struct TInfoBlock {
  std::uint16_t Address = 0;
  std::uint16_t StoredLength = 0;  // as the table holds it
  std::uint16_t Length = 0;        // after both cuts: the bytes korvex takes
  std::int64_t Offset = 0;         // the bytes' position in the file
  std::uint16_t AddressCut = 0;    // bytes past the end of the address space
  std::uint16_t FileCut = 0;       // bytes past the end of the file
  // false: the offset lies outside the file (or is 0); Length is then the
  // table's length within the address space, all of it counted in FileCut.
  bool Readable = true;
  // The first block of the same offset and length in song and table order,
  // whose file korvex writes and every later one names (SharedWith says it
  // for each song); -1 when the block is not readable.
  int SharedSong = -1;
  int SharedBlock = -1;
};

// How a block table ends.
enum class TTableEnd : std::uint8_t {
  Closed,          // at a zero address
  RunsOff,         // at the end of the file, between two entries
  RunsOffInEntry,  // at the end of the file, within an entry
};

// A block table, read once however many songs point into it. An entry's
// meaning depends on its own position alone (its offset pointer is relative
// to itself), so songs whose tables end at the same place hold suffixes of
// one table: this is the longest, from Offset, and each song names its
// first entry (TInfoSong::First).
struct TInfoTable {
  std::int64_t Offset = 0;
  int FirstSong = 0;  // the first song that points into it
  int Songs = 0;      // how many do
  std::vector<TInfoBlock> Blocks;
  TTableEnd End = TTableEnd::Closed;
  // The findings of single entries, with Song -1 and Block the entry's index
  // from 0 in Blocks, in entry order; Worst[i] is the worst level of
  // Findings[i] and those after it.
  std::vector<TFinding> Findings;
  std::vector<TLevel> Worst;
  // The readable blocks that hold bytes, by address (and blocks of one
  // address in table order): each song's overlaps are found by a walk over
  // those in its suffix.
  std::vector<int> Order;
  // The last entry whose suffix holds blocks that overlap, -1 when none does.
  std::int64_t OverlapsFrom = -1;
  // By entry, after HashBlocks: the hash of the block's bytes (of a block
  // that cannot be read, zeros).
  std::vector<TSha256> Hashes;
};

// One song; a part that could not be read is absent and the damage is among
// the findings.
struct TInfoSong {
  std::optional<TInfoText> Name;
  bool HasData = false;  // SongLength to LoReg
  std::uint16_t SongLength = 0;
  std::uint16_t FadeLength = 0;
  std::uint8_t HiReg = 0;
  std::uint8_t LoReg = 0;
  bool HasPoints = false;  // Stack, Init and Interrupt
  std::uint16_t Stack = 0;
  std::uint16_t Init = 0;      // as stored
  std::uint16_t InitUsed = 0;  // a zero Init takes the first block's address
  std::uint16_t Interrupt = 0;
  bool HasBlocks = false;  // the block table was found (it may end early)
  int Table = -1;          // in TAyInfo::Tables, when HasBlocks
  std::size_t First = 0;   // the song's first entry in the table's Blocks
};

struct TAyInfo {
  TAyType Type = TAyType::NotAy;
  std::string TypeName;  // the four type bytes of an AY file
  std::int64_t FileSize = 0;
  bool HasHeader = false;  // FileVersion to FirstSong
  std::uint8_t FileVersion = 0;
  std::uint8_t PlayerVersion = 0;
  std::optional<TInfoText> Author;
  std::optional<TInfoText> Misc;
  int SongCount = 0;  // as the header counts them; Songs holds those read
  std::uint8_t FirstSong = 0;
  std::vector<TInfoSong> Songs;
  std::vector<TInfoTable> Tables;
  std::string_view Bytes;  // the file's, which the texts are read from
  std::vector<TFinding> Findings;
  // What a split by korvex would write: distinct block files and bytes.
  std::uint64_t SplitFiles = 0;
  std::uint64_t SplitBytes = 0;
};

// A split larger than either is worth a warning.
inline constexpr std::uint64_t SplitFilesLimit = 1000;
inline constexpr std::uint64_t SplitBytesLimit = std::uint64_t{64} * 1024 * 1024;

// The description's texts are read from Bytes, which must outlive it.
TAyInfo DescribeAy(std::string_view Bytes);

// Fills each table's Hashes. Blocks of one offset and length are hashed
// once, however many entries name them.
void HashBlocks(TAyInfo& Info);

// The worst level among the findings, if any.
std::optional<TLevel> WorstLevel(const TAyInfo& Info);

// The bytes of a text, if it was read.
std::optional<std::string_view> TextOf(const TAyInfo& Info, const std::optional<TInfoText>& Text);
// A song's blocks: its suffix of its table, or none.
inline std::span<const TInfoBlock> BlocksOf(const TAyInfo& Info, const TInfoSong& Song) {
  if (Song.Table < 0) return {};
  return std::span<const TInfoBlock>(Info.Tables[static_cast<std::size_t>(Song.Table)].Blocks)
      .subspan(Song.First);
}

// The earlier block whose bytes block Block (from 0) of song Song shares:
// the first of the same offset and length, unless that is the block itself.
struct TShare {
  int Song = -1;  // -1: none
  int Block = 0;  // from 1
};
inline TShare SharedWith(const TAyInfo& Info, int Song, std::size_t Block) {
  const TInfoSong& Of = Info.Songs[static_cast<std::size_t>(Song)];
  const TInfoBlock& Entry =
      Info.Tables[static_cast<std::size_t>(Of.Table)].Blocks[Of.First + Block];
  if (Entry.SharedSong < 0 ||
      (Entry.SharedSong == Song && Entry.SharedBlock == static_cast<int>(Block) + 1))
    return {};
  return {Entry.SharedSong, Entry.SharedBlock};
}

// One finding as a rendering writes it: a table's findings are said of each
// song that points to the table.
struct TFindingView {
  TLevel Level = TLevel::Note;
  int Song = -1;
  int Block = -1;
  std::string_view Text;
  std::size_t Item = 0;  // the entry of TAyInfo::Findings it comes from
};
// Where a walk over the findings stands.
struct TFindingCursor {
  std::size_t Item = 0;  // in TAyInfo::Findings
  // Within a table's findings, when Item stands for them: the part (its
  // entries', its end, its overlaps) and the place in it.
  std::uint8_t Part = 0;
  std::size_t InTable = 0;
  // The overlap walk's block reaching furthest so far, and its end.
  int Furthest = -1;
  std::uint32_t FurthestEnd = 0;
  // The text of a finding whose numbers are the song's own.
  std::string Text;
};
// The next finding, in file order; false after the last. The view's text
// lives in Info or in Cursor until the next call.
bool NextFinding(const TAyInfo& Info, TFindingCursor& Cursor, TFindingView& Finding);
// Moves Cursor to the start of entry Item + 1 of TAyInfo::Findings, past
// what is left of Item's findings.
void SkipFindingsOf(std::size_t Item, TFindingCursor& Cursor);

// An address as "#8000", as the findings and every rendering write it.
inline std::array<char, 5> HexWordChars(std::uint32_t Value) {
  return {'#', HexDigit(Value >> 12), HexDigit(Value >> 8), HexDigit(Value >> 4), HexDigit(Value)};
}
inline void AppendHex(std::string& Out, std::uint32_t Value) {
  const std::array<char, 5> Text = HexWordChars(Value);
  Out.append(Text.data(), Text.size());
}
inline std::string HexWord(std::uint32_t Value) {
  std::string Text;
  AppendHex(Text, Value);
  return Text;
}
