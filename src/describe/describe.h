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

// What a finding says, held as data: its kind, the structure it names (a
// constant of korvex-info's own, such as "song data") and up to four
// numbers. AppendFindingText writes its words only when they are shown.
enum class TFindingKind : std::uint8_t {
  ZeroPointer,          // What
  PointerBeforeStart,   // What, the target
  PointerPastEnd,       // What, the target, the file's size
  RunsOffEnd,           // What, its start, its size, the bytes left
  OddOffset,            // What, its start
  TextRunsOff,          // What, its start
  TextBreak,            // What
  BlockZeroPointer,     //
  BlockBeforeStart,     // the target
  BlockPastEnd,         // the target, the file's size
  CutBoth,              // the bytes past the address space, past the file
  CutByAddressSpace,    // the bytes past the address space
  CutByFile,            // the bytes past the file
  InitOutside,          // the address
  InterruptZero,        //
  InterruptOutside,     // the address
  LargeSplit,           // the files, the bytes, tenths of a MiB
  PlayerPointer,        // the pointer
  FirstSongBeyond,      // FirstSong, the last song
  SongTableShort,       // the entries read, the entries counted
  OtherType,            //
  HeaderCut,            // the file's size, the header's
  TableRunsOff,         // the blocks read
  TableRunsOffInEntry,  // the block
  Overlap,              // the two blocks, the first and last address
};

struct TFindingWords {
  TFindingKind Kind = TFindingKind::InterruptZero;
  std::string_view What;
  std::array<std::int64_t, 4> Numbers = {};
};

// One finding. Song counts from 0 and Block from 1, as korvex numbers its
// block files; -1 where the finding is about no song or no block. Its words
// are korvex-info's own and numbers, never a byte of the file: printable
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
  TFindingWords Words;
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
  TFindingWords Words;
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
};
// The next finding, in file order; false after the last.
bool NextFinding(const TAyInfo& Info, TFindingCursor& Cursor, TFindingView& Finding);
// Moves Cursor to the start of entry Item + 1 of TAyInfo::Findings, past
// what is left of Item's findings.
void SkipFindingsOf(std::size_t Item, TFindingCursor& Cursor);

// An address as "#8000", as the findings and every rendering write it.
inline std::array<char, 5> HexWordChars(std::uint32_t Value) {
  return {'#', HexDigit(Value >> 12), HexDigit(Value >> 8), HexDigit(Value >> 4), HexDigit(Value)};
}
// Appended to a std::string, or any text that takes += of a std::string_view.
template <typename TText>
void AppendHex(TText& Out, std::uint32_t Value) {
  const std::array<char, 5> Text = HexWordChars(Value);
  Out += std::string_view(Text.data(), Text.size());
}
inline std::string HexWord(std::uint32_t Value) {
  std::string Text;
  AppendHex(Text, Value);
  return Text;
}

// A finding's words, appended to Out: a std::string, or any text that takes
// += of a char and a std::string_view and has an AppendDecimal of its own.
template <typename TText>
void AppendFindingText(TText& Out, const TFindingWords& Words) {
  const auto& N = Words.Numbers;
  const auto Number = [&Out](std::int64_t Value) { AppendSignedDecimal(Out, Value); };
  const auto Hex = [&Out](std::int64_t Value) {
    AppendHex(Out, static_cast<std::uint32_t>(Value));
  };
  const auto The = [&Out, &Words] {
    Out += "the ";
    Out += Words.What;
  };
  switch (Words.Kind) {
    case TFindingKind::ZeroPointer:
      The();
      Out += " pointer is 0, where the ";
      Out += Words.What;
      Out += " must be";
      return;
    case TFindingKind::PointerBeforeStart:
      The();
      Out += " pointer leads before the start of the file (to ";
      Number(N[0]);
      Out += ')';
      return;
    case TFindingKind::PointerPastEnd:
      The();
      Out += " pointer leads past the end of the file (to ";
      Number(N[0]);
      Out += ", of ";
      Number(N[1]);
      Out += " bytes)";
      return;
    case TFindingKind::RunsOffEnd:
      The();
      Out += " at ";
      Number(N[0]);
      Out += " runs off the end of the file (";
      Number(N[1]);
      Out += " bytes, ";
      Number(N[2]);
      Out += " left)";
      return;
    case TFindingKind::OddOffset:
      The();
      Out += " lies at the odd offset ";
      Number(N[0]);
      Out += ", which some players cannot read";
      return;
    case TFindingKind::TextRunsOff:
      The();
      Out += " at ";
      Number(N[0]);
      Out += " runs off the end of the file (no zero byte ends it)";
      return;
    case TFindingKind::TextBreak:
      The();
      Out +=
          " holds a CR or LF byte: in the descriptor that korvex writes, what follows it "
          "would be read as keys";
      return;
    case TFindingKind::BlockZeroPointer:
      Out += "the offset pointer is 0, where the block's bytes must be";
      return;
    case TFindingKind::BlockBeforeStart:
      Out += "the offset pointer leads before the start of the file (to ";
      Number(N[0]);
      Out += ')';
      return;
    case TFindingKind::BlockPastEnd:
      Out += "the offset pointer leads past the end of the file (to ";
      Number(N[0]);
      Out += ", of ";
      Number(N[1]);
      Out += " bytes)";
      return;
    case TFindingKind::CutBoth:
      Out += "the block is cut short: ";
      Number(N[0]);
      Out += " bytes lie past the end of the address space and ";
      Number(N[1]);
      Out += " bytes past the end of the file";
      return;
    case TFindingKind::CutByAddressSpace:
      Out += "the block is cut short: ";
      Number(N[0]);
      Out += " bytes lie past the end of the address space";
      return;
    case TFindingKind::CutByFile:
      Out += "the block is cut short: ";
      Number(N[0]);
      Out += " bytes lie past the end of the file";
      return;
    case TFindingKind::InitOutside:
      Out += "INIT ";
      Hex(N[0]);
      Out += " lies outside every block of the song";
      return;
    case TFindingKind::InterruptZero:
      Out += "INTERRUPT is 0: the player's own routine";
      return;
    case TFindingKind::InterruptOutside:
      Out += "INTERRUPT ";
      Hex(N[0]);
      Out += " lies outside every block (often a ROM routine)";
      return;
    case TFindingKind::LargeSplit:
      Out += "a split would write ";
      Number(N[0]);
      Out += " block files, ";
      Number(N[1]);
      Out += " bytes (";
      Number(N[2] / 10);
      Out += '.';
      Number(N[2] % 10);
      Out += " MiB) in all";
      return;
    case TFindingKind::PlayerPointer:
      Out += "the player pointer is ";
      Hex(N[0]);
      Out += ", not 0; korvex ignores the player it names";
      return;
    case TFindingKind::FirstSongBeyond:
      Out += "FirstSong ";
      Number(N[0]);
      Out += " is beyond the last song, ";
      Number(N[1]);
      return;
    case TFindingKind::SongTableShort:
      Out += "the song table holds ";
      Number(N[0]);
      Out += " of its ";
      Number(N[1]);
      Out += " entries before the end of the file";
      return;
    case TFindingKind::OtherType:
      Out +=
          "an AY file of another type than Z80 emulation (EMUL); korvex takes apart only "
          "that type";
      return;
    case TFindingKind::HeaderCut:
      Out += "the header runs off the end of the file (";
      Number(N[0]);
      Out += " of ";
      Number(N[1]);
      Out += " bytes)";
      return;
    case TFindingKind::TableRunsOff:
      Out += "the block table runs off the end of the file after ";
      Number(N[0]);
      Out += N[0] == 1 ? " block" : " blocks";
      Out += ", with no zero address to end it";
      return;
    case TFindingKind::TableRunsOffInEntry:
      Out += "the block table runs off the end of the file in the entry of block ";
      Number(N[0]);
      return;
    case TFindingKind::Overlap:
      Out += "blocks ";
      Number(N[0]);
      Out += " and ";
      Number(N[1]);
      Out += " overlap in memory at ";
      Hex(N[2]);
      Out += '-';
      Hex(N[3]);
      return;
  }
}

// A finding's words as a text of their own.
inline std::string FindingText(const TFindingWords& Words) {
  std::string Text;
  AppendFindingText(Text, Words);
  return Text;
}
