// korvex-info's renderings of a file's description (describe/describe.h):
// text lines, one JSON object, an SVG memory map.
//
// Nothing here reads or writes a file, prints or ends the process.
#pragma once

#include <tuple>
#include <unordered_map>

#include "describe/describe.h"
#include "platform/text_conversion.h"

// A rendering written a part at a time, so that the caller can write each
// part out before the next is made: a file whose songs share one long block
// table or text is rendered in full, but never held whole. Each RenderPart
// appends the next part (a head, a song's head, blocks or findings up to
// about 64 KiB) and returns false when nothing was left to append.
enum class TForm : std::uint8_t {
  Text,      // RenderText's lines
  Findings,  // RenderFindings' lines
  Json,      // RenderJson's object, then LineEnd
  LookUp,    // for each song, where TRendering::LookUp lies; then the findings
};
// What makes two entries of TAyInfo::Findings say the same of their songs.
struct TAlike {
  int Table = -1;
  std::size_t First = 0;
  TLevel Level = TLevel::Note;
  int Block = -1;
  TFindingKind Kind = TFindingKind::InterruptZero;
  std::string_view What;
  std::array<std::int64_t, 4> Numbers = {};
  auto Tied() const { return std::tie(Table, First, Level, Block, Kind, Numbers, What); }
  bool operator<(const TAlike& Other) const { return Tied() < Other.Tied(); }
  bool operator==(const TAlike& Other) const { return Tied() == Other.Tied(); }
};

// The findings that several songs have alike, in the text forms: one line
// names the songs. Alike are findings of the same level, block and text,
// and the findings of one block table for songs that start at the same
// entry of it.
struct TFindingGroups {
  // By entry of TAyInfo::Findings: Alone, Said (with an earlier entry's
  // group), or the group it leads, whose songs are Songs[Starts[G]] up to
  // Songs[Starts[G + 1]].
  // Empty where none are alike.
  std::vector<int> Of;
  std::vector<std::size_t> Starts;
  std::vector<int> Songs;
  // Room for finding them, kept from file to file.
  std::vector<std::pair<TAlike, std::size_t>> BySong;
};
inline constexpr int Alone = -1;
inline constexpr int Said = -2;

struct TRendering {
  TForm Form = TForm::Text;
  // The findings shown: those at this level or worse.
  TLevel Shown = TLevel::Note;
  // Where it stands: what comes next, in which song and block.
  std::uint8_t Stage = 0;
  std::size_t Song = 0;
  std::size_t Block = 0;
  TFindingCursor Findings;
  TFindingGroups Groups;
  // With LookUp set, what each song holds at that address: in the JSON, a
  // member of each song. Block files are named with BlockPrefix, as korvex
  // names them for the file.
  std::optional<std::uint16_t> LookUp;
  std::string BlockPrefix;
  std::size_t Holding = 0;  // the song's last block that holds it (LastHolding)
  // How the file's texts are decoded. Null: in the text forms, Latin-1
  // for a UTF-8 terminal; in the JSON, a code point for each byte. Else
  // the conversion from the character set asked for, into the terminal's
  // encoding or, for the JSON, into UTF-8.
  TTextConversion* Conversion = nullptr;
  std::string Converted;  // a piece of a text, converted
  bool AnyFinding = false;
  std::string ShownName;  // the file's name as the lines of findings show it
};
bool RenderPart(std::string& Out, TRendering& At, std::string_view File, const TAyInfo& Info,
                std::string_view LineEnd);

// Every rendering ends each line with LineEnd. Texts are written as their
// bytes, with the control characters as \xNN (cli/shown.h).
std::string EscapeText(std::string_view Text);
void AppendEscaped(std::string& Out, std::string_view Text);
// One line per finding: "FILE: LEVEL: song S, block B: text".
void RenderFindings(std::string& Out, std::string_view File, const TAyInfo& Info,
                    std::string_view LineEnd);
// The description, then the findings.
void RenderText(std::string& Out, std::string_view File, const TAyInfo& Info,
                std::string_view LineEnd);

// A JSON string of the bytes, each byte the code point of its value.
void AppendJsonString(std::string& Out, std::string_view Bytes);
// One object, on one line, without a line end.
void RenderJson(std::string& Out, std::string_view File, const TAyInfo& Info);
// The object of a file that could not be read: its name, the error, no
// songs and no findings.
void RenderJsonError(std::string& Out, std::string_view File, std::string_view Error);

// The memory map: one bar of 64 KiB per song, under a heading with the
// song's number and name, a lane above the bar for the Stack, INIT and
// INTERRUPT labels and lanes below it for the numbers of blocks too narrow
// to hold theirs. Geometry in SVG units, so that a rendering can be checked
// at known places; a row's places are from its top.
inline constexpr int MapLeft = 24;         // where address 0 is drawn
inline constexpr int MapWidth = 1024;      // 64 bytes a unit
inline constexpr int MapRight = 80;        // room for the bytes cut at the end of the space
inline constexpr int MapTop = 64;          // the top of the first song's row
inline constexpr int MapRowHeight = 100;   // from one row to the next
inline constexpr int MapTickLaneTop = 19;  // the labels of the Stack, INIT and INTERRUPT
inline constexpr int MapLabelHeight = 12;
inline constexpr int MapBarTop = 36;
inline constexpr int MapBarHeight = 28;
inline constexpr int MapLaneTop = 67;  // the first lane of block numbers
inline constexpr int MapLanes = 2;
inline constexpr int MapMinBlockWidth = 3;  // however few bytes a block holds
double MapX(std::uint32_t Address);
// Bytes as XML or HTML text, content or attribute value: control characters
// as \xNN, markup escaped, each other byte the character of its value (as
// the JSON output has it). Whatever the bytes, well-formed UTF-8.
void AppendXmlText(std::string& Out, std::string_view Bytes);
// The map of File; with BlockPrefix (BlockNamePrefix), each block's tooltip
// names the block file korvex writes for it.
std::string RenderSvg(std::string_view File, const TAyInfo& Info,
                      std::string_view BlockPrefix = {});

// The songs that draw the same blocks, those that start at the same entry
// of one table: drawn once, at the first of them, and numbered in the order
// of their first songs.
struct TMapDrawing {
  int FirstSong = 0;
  int Songs = 0;
  int Number = 0;
};
// A block of the song being drawn, by address.
struct TMapSpan {
  std::uint32_t Start = 0;
  std::uint32_t End = 0;
  std::uint32_t Block = 0;  // from 0
};
// A block number placed below the bar: its box's left edge and width.
struct TMapLabel {
  std::int64_t Left = 0;
  std::int64_t Width = 0;
  std::uint32_t Block = 0;
};
// Overlapping bytes drawn as one stretch: the first two blocks that meet
// there, and how many meetings it holds.
struct TMapOverlap {
  std::uint32_t Start = 0;
  std::uint32_t End = 0;
  std::uint32_t First = 0;
  std::uint32_t Second = 0;
  std::uint32_t Count = 0;
};
// The map written a part at a time, as RenderPart writes the others.
struct TMapRendering {
  std::uint8_t Stage = 0;  // the head, the songs, the legend
  int Song = 0;
  std::uint8_t Step = 0;  // within a song: its head, its blocks, their end
  std::size_t Block = 0;  // in the step's blocks or spans
  std::uint32_t Reach = 0;
  std::uint32_t ReachBlock = 0;
  std::vector<TMapSpan> Spans;    // a song's, by address
  TMapOverlap Overlap;            // the stretch being gathered
  std::vector<TMapSpan> Cuts;     // where the bytes a song's blocks lack would load
  std::uint32_t AddressCuts = 0;  // its blocks cut by the end of the address space
  std::uint32_t AddressCutFirst = 0;
  std::vector<TMapLabel> Labels;      // a song's, by left edge
  std::vector<TMapDrawing> Drawings;  // by song
  // Blocks by their first block ((song << 32) | block from 1): how many
  // blocks hold those bytes, and the colour of the bytes when more than one.
  std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> Contents;
  std::uint32_t Colours = 0;
  std::string_view BlockPrefix;
};
bool RenderSvgPart(std::string& Out, TMapRendering& At, std::string_view File, const TAyInfo& Info);

// The blocks whose bytes occur in more than one file of a run, found by
// their hashes (HashBlocks), and what is needed to find the files that are
// the same.
inline constexpr std::size_t MaxSharedRuns = 16;  // runs of holders kept for each file
// Songs FirstSong to LastSong load block Block (from 1) at Address.
struct TSharedRun {
  int FirstSong = 0;
  int LastSong = 0;
  int Block = 0;
  std::uint16_t Address = 0;
};
// A file's holders of one block: Count runs (at most MaxSharedRuns) from
// First in the list of runs they are in, TSharedOfFile's or TSharedCode's,
// and how many holders come past them. One list for all, so that a run of
// thousands of files holds its runs in a few allocations, not one a block
// of each file.
struct TSharedHolders {
  std::uint32_t First = 0;
  std::uint32_t Count = 0;
  std::uint64_t More = 0;
};
struct TSharedFiles {
  std::uint32_t File = 0;  // in TSharedCode::Files
  TSharedHolders Holders;
};
struct TSharedBlock {
  TSha256 Hash{};
  std::uint16_t Length = 0;
  std::vector<TSharedFiles> Files;  // in the order of the run
};
struct TSharedFile {
  std::string Name;
  std::int64_t Size = 0;
  std::uint64_t Sum = 0;                    // of all its bytes, to find equal files
  std::vector<const TSharedBlock*> Blocks;  // its distinct blocks that hold bytes
};
struct THashKey {
  std::size_t operator()(const TSha256& Hash) const;
};
struct TSharedCode {
  std::unordered_map<TSha256, TSharedBlock, THashKey> Blocks;
  std::vector<TSharedFile> Files;  // each file described, in the order of the run
  std::vector<TSharedRun> Runs;    // every holder's runs
};
// What one described file, whose blocks are hashed, adds to a TSharedCode:
// its size and sum, and each distinct block that holds bytes, in the order
// the file first holds it, with its holders. Made from the file alone, so
// that it can be made as the file is described, and added in the run's
// order.
struct TSharedOfFile {
  struct TBlock {
    TSha256 Hash{};
    std::uint16_t Length = 0;
    TSharedHolders Holders;
  };
  std::int64_t Size = 0;
  std::uint64_t Sum = 0;
  std::vector<TBlock> Blocks;
  std::vector<TSharedRun> Runs;  // the blocks' holders', each block's together
};
TSharedOfFile ListShared(const TAyInfo& Info);
void AddShared(TSharedCode& Code, std::string_view Name, TSharedOfFile&& File);
// Both, at once.
void GatherShared(TSharedCode& Code, std::string_view Name, const TAyInfo& Info);
// The groups of files that may be identical: of one size and one sum. The
// caller compares their bytes.
std::vector<std::vector<std::uint32_t>> IdenticalCandidates(const TSharedCode& Code);
// The report, after the run's files: the blocks that more than one file
// holds, largest first; the groups of identical files; the files whose
// every block another file holds. As lines, or as one JSON object.
void RenderShared(std::string& Out, const TSharedCode& Code,
                  const std::vector<std::vector<std::uint32_t>>& Identical, bool Json,
                  std::string_view LineEnd);
