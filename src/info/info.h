// korvex-info's renderings of a file's description (describe/describe.h):
// text lines, one JSON object, an SVG memory map.
//
// Nothing here reads or writes a file, prints or ends the process.
#pragma once

#include <unordered_map>

#include "describe/describe.h"

// A rendering written a part at a time, so that the caller can write each
// part out before the next is made: a file whose songs share one long block
// table or text is rendered in full, but never held whole. Each RenderPart
// appends the next part (a head, a song's head, blocks or findings up to
// about 64 KiB) and returns false when nothing was left to append.
enum class TForm : std::uint8_t {
  Text,      // RenderText's lines
  Findings,  // RenderFindings' lines
  Json,      // RenderJson's object, then LineEnd
};
struct TRendering {
  TForm Form = TForm::Text;
  // Where it stands: what comes next, in which song and block.
  std::uint8_t Stage = 0;
  std::size_t Song = 0;
  std::size_t Block = 0;
  TFindingCursor Findings;
  bool AnyFinding = false;
  std::string Shown;  // the file's name as the lines of findings show it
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
