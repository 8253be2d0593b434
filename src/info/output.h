// Where korvex-info's text and JSON renderings gather their bytes before
// they go to the caller's string. A rendering is thousands of words and
// numbers of a few bytes each, and std::string's append is not inlined: it
// costs more than the bytes it copies. Here the pieces are copied into a
// buffer on the stack, which goes to the string in one append when it is
// full and when the rendering calls Flush.
//
// Nothing is flushed on destruction: a rendering that ends early (out of
// memory) leaves the string as it was at its last flush.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "info/info.h"

struct TInfoOutput {
  explicit TInfoOutput(std::string& Target) : Target(Target) {}
  TInfoOutput(const TInfoOutput&) = delete;
  TInfoOutput& operator=(const TInfoOutput&) = delete;

  TInfoOutput& operator+=(std::string_view Text) {
    if (Text.size() > sizeof Buffer - Size) {
      Flush();
      if (Text.size() > sizeof Buffer) {
        Target.append(Text);
        return *this;
      }
    }
    std::memcpy(Buffer + Size, Text.data(), Text.size());
    Size += Text.size();
    return *this;
  }

  TInfoOutput& operator+=(char Byte) {
    if (Size == sizeof Buffer) Flush();
    Buffer[Size++] = Byte;
    return *this;
  }

  // The first Count bytes of Piece. The whole of Piece is copied, in a few
  // moves where a copy of Count bytes would be a call, and Count counted.
  template <std::size_t N>
  void AppendPrefix(const char (&Piece)[N], std::size_t Count) {
    if (sizeof Buffer - Size < N) Flush();
    std::memcpy(Buffer + Size, Piece, N);
    Size += std::min(Count, N);
  }

  // Out of line, so that the appends above stay a few moves.
  void Flush();

  std::string& Target;
  std::size_t Size = 0;  // the bytes in Buffer
  char Buffer[4096];
};

// Unsigned decimal, as AppendDecimal writes it.
inline void AppendDecimal(TInfoOutput& Out, std::uint64_t Value) {
  constexpr std::size_t MaxDigits = 20;
  if (sizeof Out.Buffer - Out.Size < MaxDigits) Out.Flush();
  char* const Start = Out.Buffer + Out.Size;
  Out.Size += static_cast<std::size_t>(std::to_chars(Start, Start + MaxDigits, Value).ptr - Start);
}

// The pieces a rendering is made of, in order: the file's head; each song,
// its blocks in runs of a few hundred (with its head before the first run
// and its end after the last); the findings' head, the findings in runs
// (each rendering takes them from At.Findings); the end. NextPiece walks
// them, and each rendering writes them in its own form.
enum class TPieceKind : std::uint8_t { Head, Song, FindingsHead, Findings, End };
// The findings of one piece, as the blocks of one.
inline constexpr std::size_t FindingRun = 256;
struct TPiece {
  TPieceKind Kind = TPieceKind::Head;
  std::size_t Song = 0;
  bool SongHead = false;     // the song's head comes first
  std::size_t Block = 0;     // from 0: the first of the run of blocks
  std::size_t BlockEnd = 0;  // past the last of the run
  bool SongEnd = false;      // the song's end comes last
};
// The next piece of At's form; false after the last.
bool NextPiece(const TAyInfo& Info, TRendering& At, TPiece& Piece);

// Whether Block's bytes are loaded at Address.
inline bool HoldsAddress(const TInfoBlock& Block, std::uint16_t Address) {
  return Block.Readable && Block.Address <= Address &&
         Address < std::uint32_t{Block.Address} + Block.Length;
}
// The entry points of Song that are Address: "Stack", "INIT", "INTERRUPT",
// in that order (an INIT of 0 is where it really starts).
struct TLookUpPoints {
  std::array<std::string_view, 3> Names;
  std::size_t Count = 0;
};
inline TLookUpPoints PointsAt(const TInfoSong& Song, std::uint16_t Address) {
  TLookUpPoints Points;
  if (Song.HasPoints) {
    if (Song.Stack == Address) Points.Names[Points.Count++] = "Stack";
    if (Song.InitUsed == Address) Points.Names[Points.Count++] = "INIT";
    if (Song.Interrupt == Address) Points.Names[Points.Count++] = "INTERRUPT";
  }
  return Points;
}
// The last of Blocks that holds Address, whose byte is the one in memory
// once all are loaded; Blocks.size() when none does.
inline std::size_t LastHolding(std::span<const TInfoBlock> Blocks, std::uint16_t Address) {
  for (std::size_t B = Blocks.size(); B-- > 0;)
    if (HoldsAddress(Blocks[B], Address)) return B;
  return Blocks.size();
}

// The next piece of Text from Position on, converted by Conversion into
// Piece; false at the end. With Bad, the piece is one byte that does not
// convert, as it stands.
bool NextConverted(TTextConversion& Conversion, std::string_view Text, std::size_t& Position,
                   std::string& Piece, bool& Bad);

// The groups of alike findings, before the first finding of a text form is
// written.
void GroupFindings(const TAyInfo& Info, TFindingGroups& Groups);
// The next finding shown, in file order: one at the level Shown or worse,
// not one said already with an earlier song of its group. Songs lists the
// songs it is said of, when it is more than its own.
bool NextShownFinding(const TAyInfo& Info, TFindingCursor& Cursor, TLevel Shown,
                      const TFindingGroups& Groups, TFindingView& Finding,
                      std::span<const int>& Songs);

void RenderTextPiece(TInfoOutput& Out, const TPiece& Piece, TRendering& At, std::string_view File,
                     const TAyInfo& Info, std::string_view LineEnd);
void RenderJsonPiece(TInfoOutput& Out, const TPiece& Piece, TRendering& At, std::string_view File,
                     const TAyInfo& Info, std::string_view LineEnd);
