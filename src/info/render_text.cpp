// The description as lines for a person: the file, its songs, their blocks,
// then one line per finding.
#include <algorithm>

#include "cli/shown.h"
#include "format/descriptor_format.h"
#include "info/info.h"
#include "info/output.h"
#include "text/bytes.h"

namespace {

// Must divide 100 evenly, because AppendDuration turns spare frames into hundredths with the whole
// factor 100 / FramesPerSecond, here 2.
constexpr unsigned FramesPerSecond = 50;

void AppendEscaped(TInfoOutput& Out, std::string_view Text) { AppendShown(Out, Text); }

// "\xB4": a byte of a text shown as the file holds it.
void AppendByte(TInfoOutput& Out, char Byte) {
  // Going through unsigned char keeps bytes from 0x80 up positive, so the shift by 4 yields the
  // high digit and not a sign-extended value.
  const auto Value = static_cast<unsigned char>(Byte);
  // The array has no closing zero, so sizeof is exactly the four characters to write. The second
  // HexDigit gets the whole byte and is relied on to use the low four bits alone.
  const char Text[] = {'\\', 'x', HexDigit(Value >> 4), HexDigit(Value)};
  Out += std::string_view(Text, sizeof Text);
}

// A text of the file in the terminal's encoding, decoded as At says; what
// does not convert is shown as its bytes, \xNN.
void AppendText(TInfoOutput& Out, std::string_view Text, TRendering& At) {
  // Without a conversion the text is read as Latin-1. Pure ASCII is the same in UTF-8, so it goes
  // out directly without being copied into At.Converted.
  if (At.Conversion == nullptr) {
    if (std::all_of(Text.begin(), Text.end(),
                    [](char C) { return static_cast<unsigned char>(C) < 0x80; })) {
      AppendShown(Out, Text);
      return;
    }
    // Latin-1 in UTF-8: each byte is the code point of its value.
    for (std::size_t Start = 0; Start < Text.size(); Start += 4096) {
      // At.Converted serves as the buffer for each piece. A piece takes at most 4096 source bytes
      // and so grows to at most 8192. Every source byte becomes a complete UTF-8 sequence, so a
      // cut between pieces can't split a character.
      std::string& Piece = At.Converted;
      Piece.clear();
      for (const char C : Text.substr(Start, 4096)) {
        const auto Byte = static_cast<unsigned char>(C);
        if (Byte < 0x80) {
          Piece += C;
        } else {
          // The top two bits go into the lead byte and the low six into the second one: 0xE9
          // becomes 0xC3 0xA9.
          Piece += static_cast<char>(0xC0 | (Byte >> 6));
          Piece += static_cast<char>(0x80 | (Byte & 0x3F));
        }
      }
      AppendShown(Out, Piece);
    }
    return;
  }
  std::size_t Position = 0;
  bool Bad = false;
  // Each round shows what the call left in At.Converted: converted text if Bad is false, or else
  // its first char as one raw byte in \xNN form. Position carries the place in Text from one round
  // to the next.
  while (NextConverted(*At.Conversion, Text, Position, At.Converted, Bad)) {
    if (Bad) {
      AppendByte(Out, At.Converted[0]);
    } else {
      AppendShown(Out, At.Converted);
    }
  }
}

// Frames at 50 a second as m:ss.cc.
void AppendDuration(TInfoOutput& Out, unsigned Frames) {
  // Minutes are not folded into hours and have no leading zero. 3725 frames are 74 seconds and 25
  // frames, shown as 1:14.50; the largest 16-bit count, 65535, gives 21:50.70.
  const unsigned Seconds = Frames / FramesPerSecond;
  const unsigned Hundredths = Frames % FramesPerSecond * (100 / FramesPerSecond);
  AppendDecimal(Out, Seconds / 60);
  const char Rest[] = {
      ':', static_cast<char>('0' + Seconds % 60 / 10), static_cast<char>('0' + Seconds % 10),
      '.', static_cast<char>('0' + Hundredths / 10),   static_cast<char>('0' + Hundredths % 10)};
  Out += std::string_view(Rest, sizeof Rest);
}

// Indent is simply what comes first and need not be spaces: the line for a file that is not AY
// passes the shown file name here.
void Line(TInfoOutput& Out, std::string_view Indent, std::string_view Text,
          std::string_view LineEnd) {
  Out += Indent;
  Out += Text;
  Out += LineEnd;
}

void AppendType(TInfoOutput& Out, const TAyInfo& Info) {
  switch (Info.Type) {
    case TAyType::Emulation:
      Out += "Z80-emulation AY file";
      return;
    case TAyType::OtherType:
      Out += "AY file of the type \"";
      AppendEscaped(Out, Info.TypeName);
      Out += '"';
      return;
    case TAyType::NotAy:
      // Leaves the switch for the shared ending below, which a value outside the listed types
      // would reach too.
      break;
  }
  Out += "not an AY file";
}

// A header text on its own line: Label, then the text or why it is missing.
void AppendTextLine(TInfoOutput& Out, std::string_view Label,
                    const std::optional<std::string_view>& Text, TRendering& At,
                    std::string_view LineEnd) {
  Out += Label;
  if (Text) {
    AppendText(Out, *Text, At);
  } else {
    Out += "(not readable)";
  }
  Out += LineEnd;
}

// Only a count of exactly 1 takes the singular, so zero reads "0 bytes".
void AppendCounted(TInfoOutput& Out, std::uint64_t Count, std::string_view One,
                   std::string_view Many) {
  AppendDecimal(Out, Count);
  Out += ' ';
  Out += Count == 1 ? One : Many;
}

// Number is the block's place counted from 1, while songs are numbered from 0 in this output.
// Shared names the block whose bytes this one shares; a negative Shared.Song means there is none.
void RenderBlock(TInfoOutput& Out, const TInfoBlock& Block, std::size_t Number, TShare Shared,
                 std::string_view LineEnd) {
  Out += "    Block ";
  AppendDecimal(Out, Number);
  Out += ": ";
  AppendHex(Out, Block.Address);
  // The range shows its last address, inclusive: address 0x8000 with length 0x100 ends at 0x80FF.
  // An empty block has no last address, and the subtraction would name the one before its start,
  // so only the start is shown.
  if (Block.Length > 0) {
    Out += '-';
    AppendHex(Out, std::uint32_t{Block.Address} + Block.Length - 1);
  }
  Out += ", ";
  AppendCounted(Out, Block.Length, "byte", "bytes");
  Out += ", offset ";
  AppendSignedDecimal(Out, Block.Offset);
  if (!Block.Readable) Out += " outside the file";
  if (Block.AddressCut != 0) {
    Out += ", ";
    AppendDecimal(Out, Block.AddressCut);
    Out += " cut by the end of the address space";
  }
  // A block outside the file always gets its count of unreadable bytes, while a readable one
  // mentions FileCut only if something was cut. The two wordings therefore never appear together.
  if (!Block.Readable) {
    Out += ", ";
    AppendDecimal(Out, Block.FileCut);
    Out += " not readable";
  } else if (Block.FileCut != 0) {
    Out += ", ";
    AppendDecimal(Out, Block.FileCut);
    Out += " cut by the end of the file";
  }
  if (Shared.Song >= 0) {
    Out += ", shares the bytes of song ";
    AppendDecimal(Out, static_cast<std::uint64_t>(Shared.Song));
    Out += " block ";
    AppendDecimal(Out, static_cast<std::uint64_t>(Shared.Block));
  }
  Out += LineEnd;
}

// Frames, then the time in brackets.
void AppendFrames(TInfoOutput& Out, std::uint16_t Frames) {
  AppendDecimal(Out, Frames);
  Out += " (";
  AppendDuration(Out, Frames);
  Out += ')';
}

// The song's lines before its blocks.
void RenderSongHead(TInfoOutput& Out, const TAyInfo& Info, std::size_t Number, TRendering& At,
                    std::string_view LineEnd) {
  const TInfoSong& Song = Info.Songs[Number];
  Out += "  Song ";
  AppendDecimal(Out, Number);
  Out += ": ";
  if (const std::optional<std::string_view> Name = TextOf(Info, Song.Name)) {
    AppendText(Out, *Name, At);
  } else {
    Out += "(name not readable)";
  }
  Out += LineEnd;
  // Nothing below can be shown without the song data, so the head ends here. Missing entry points,
  // in contrast, only replace their own line, and the block table is still looked at.
  if (!Song.HasData) {
    Line(Out, "    ", "(song data not readable)", LineEnd);
    return;
  }
  Out += "    SongLength ";
  AppendFrames(Out, Song.SongLength);
  Out += ", FadeLength ";
  AppendFrames(Out, Song.FadeLength);
  Out += LineEnd;
  Out += "    HiReg ";
  AppendDecimal(Out, Song.HiReg);
  Out += ", LoReg ";
  AppendDecimal(Out, Song.LoReg);
  Out += LineEnd;
  if (Song.HasPoints) {
    Out += "    Stack ";
    AppendHex(Out, Song.Stack);
    Out += ", INIT ";
    // An INIT of 0 is shown as stored, together with the address that is used in its place. If
    // InitUsed is 0 as well, the plain form is written.
    if (Song.Init == 0 && Song.InitUsed != 0) {
      Out += "0 (starts at ";
      AppendHex(Out, Song.InitUsed);
      Out += ')';
    } else {
      AppendHex(Out, Song.Init);
    }
    Out += ", INTERRUPT ";
    AppendHex(Out, Song.Interrupt);
    Out += LineEnd;
  } else {
    Line(Out, "    ", "(entry points not readable)", LineEnd);
  }
  // An unreadable table and a table that lists nothing are different results, so the return keeps
  // "no blocks" from being added to the first.
  if (!Song.HasBlocks) {
    Line(Out, "    ", "(block table not readable)", LineEnd);
    return;
  }
  if (BlocksOf(Info, Song).empty()) Line(Out, "    ", "no blocks", LineEnd);
}

// "songs 0-3, 5, 9-11": runs of songs in a row as their first and last.
void AppendSongs(TInfoOutput& Out, std::span<const int> Songs) {
  Out += "songs ";
  // Next ends one past the run that starts at Run, and the next round starts there. Songs must be
  // in ascending order for neighbours to be joined. A run of two is written as two numbers,
  // without a dash: 0, 1, 2, 5, 7, 8 gives "songs 0-2, 5, 7, 8".
  for (std::size_t Run = 0, Next = 0; Run < Songs.size(); Run = Next) {
    for (Next = Run + 1; Next < Songs.size() && Songs[Next] == Songs[Next - 1] + 1;) ++Next;
    if (Run > 0) Out += ", ";
    AppendDecimal(Out, static_cast<std::uint64_t>(Songs[Run]));
    if (Next - Run == 1) continue;
    Out += Next - Run == 2 ? ", " : "-";
    AppendDecimal(Out, static_cast<std::uint64_t>(Songs[Next - 1]));
  }
}

// Shown is the file name already escaped. A non-empty Songs takes the place of Finding.Song, and a
// negative Song or Block means the finding has none. The separator after the songs depends on
// whether a block follows, as in "songs 0-2, block 1: ".
void AppendFinding(TInfoOutput& Out, std::string_view Shown, const TFindingView& Finding,
                   std::span<const int> Songs, std::string_view LineEnd) {
  Out += Shown;
  Out += ": ";
  Out += LevelName(Finding.Level);
  Out += ": ";
  if (!Songs.empty()) {
    AppendSongs(Out, Songs);
    Out += Finding.Block >= 0 ? ", " : ": ";
  } else if (Finding.Song >= 0) {
    Out += "song ";
    AppendDecimal(Out, static_cast<std::uint64_t>(Finding.Song));
    Out += Finding.Block >= 0 ? ", " : ": ";
  }
  if (Finding.Block >= 0) {
    Out += "block ";
    AppendDecimal(Out, static_cast<std::uint64_t>(Finding.Block));
    Out += ": ";
  }
  AppendFindingText(Out, Finding.Words);  // plain text needs no escape
  Out += LineEnd;
}

// The start of a line about what song Song holds at Address.
void AppendLookUpStart(TInfoOutput& Out, std::string_view Shown, std::size_t Song,
                       std::uint16_t Address) {
  Out += Shown;
  Out += ": song ";
  AppendDecimal(Out, Song);
  Out += ": ";
  AppendHex(Out, Address);
  Out += ": ";
}

// The lines of a run of a song's blocks, as TRendering::LookUp asks: the
// entry points at the address first, every block that holds it, and if
// none does, a line that says so.
void RenderLookUp(TInfoOutput& Out, const TPiece& Piece, TRendering& At, const TAyInfo& Info,
                  std::string_view LineEnd) {
  const TInfoSong& Song = Info.Songs[Piece.Song];
  const std::uint16_t Address = *At.LookUp;
  const std::span<const TInfoBlock> Blocks = BlocksOf(Info, Song);
  if (Piece.SongHead) {
    // Index of the last block that holds the address, or the number of blocks if none does. It is
    // kept in At because a later piece may need it.
    At.Holding = LastHolding(Blocks, Address);
    const TLookUpPoints Points = PointsAt(Song, Address);
    if (Points.Count != 0) {
      AppendLookUpStart(Out, At.ShownName, Piece.Song, Address);
      for (std::size_t P = 0; P < Points.Count; ++P) {
        if (P > 0) Out += ", ";
        Out += Points.Names[P];
      }
      Out += LineEnd;
    }
  }
  // Blocks after the last holder can't match, so the loop stops there.
  for (std::size_t B = Piece.Block; B < Piece.BlockEnd && B <= At.Holding; ++B) {
    const TInfoBlock& Block = Blocks[B];
    if (!HoldsAddress(Block, Address)) continue;
    AppendLookUpStart(Out, At.ShownName, Piece.Song, Address);
    Out += "block ";
    AppendDecimal(Out, B + 1);
    Out += " (";
    AppendEscaped(Out, BlockFileName(At.BlockPrefix, Block.SharedSong, Block.SharedBlock));
    Out += "), byte ";
    // HoldsAddress has passed, so the difference can't go below zero. For address 0x8010 in a
    // block at 0x8000 with offset 200, this is byte 16 and the file offset below is 216.
    AppendDecimal(Out, std::uint32_t{Address} - Block.Address);
    Out += " of it, offset ";
    AppendSignedDecimal(Out, Block.Offset + (Address - Block.Address));
    Out += " in the file";
    // Later blocks overwrite earlier ones, so every holder but the last names the one that wins.
    // If the blocks at index 0 and 2 hold the address, block 1 is "loaded over by block 3" and
    // block 3 has no such note.
    if (B < At.Holding) {
      Out += ", loaded over by block ";
      AppendDecimal(Out, At.Holding + 1);
    }
    Out += LineEnd;
  }
  // Waits for the song's last piece, so that a song split into several pieces gets this line once.
  if (Piece.SongEnd && At.Holding == Blocks.size()) {
    AppendLookUpStart(Out, At.ShownName, Piece.Song, Address);
    Out += Song.HasBlocks ? "in no block" : "in no block (the block table is not readable)";
    Out += LineEnd;
  }
}

void AppendHead(TInfoOutput& Out, std::string_view File, const TAyInfo& Info, TRendering& At,
                std::string_view LineEnd) {
  AppendEscaped(Out, File);
  Out += ": ";
  AppendType(Out, Info);
  Out += ", ";
  AppendCounted(Out, static_cast<std::uint64_t>(Info.FileSize), "byte", "bytes");
  Out += LineEnd;
  // Without a header the first line is all that is written, since the versions, texts and song
  // counts come from it.
  if (Info.HasHeader) {
    Out += "  FileVersion ";
    AppendDecimal(Out, Info.FileVersion);
    Out += ", PlayerVersion ";
    AppendDecimal(Out, Info.PlayerVersion);
    Out += LineEnd;
    AppendTextLine(Out, "  Author: ", TextOf(Info, Info.Author), At, LineEnd);
    AppendTextLine(Out, "  Misc: ", TextOf(Info, Info.Misc), At, LineEnd);
    Out += "  Songs: ";
    AppendDecimal(Out, static_cast<std::uint64_t>(Info.SongCount));
    Out += ", FirstSong ";
    AppendDecimal(Out, Info.FirstSong);
    Out += LineEnd;
  }
}

}  // namespace

// Renders one piece and keeps in At what later pieces need. Head has to come before the look-up
// and finding lines, which start with At.ShownName, and FindingsHead before Findings, which reads
// At.Groups.
void RenderTextPiece(TInfoOutput& Out, const TPiece& Piece, TRendering& At, std::string_view File,
                     const TAyInfo& Info, std::string_view LineEnd) {
  const bool Whole = At.Form == TForm::Text;
  switch (Piece.Kind) {
    case TPieceKind::Head:
      if (Whole) AppendHead(Out, File, Info, At, LineEnd);
      // Set in every form, even where the head itself writes nothing.
      At.ShownName = EscapeText(File);
      return;
    case TPieceKind::Song:
      if (At.Form == TForm::LookUp) {
        RenderLookUp(Out, Piece, At, Info, LineEnd);
        return;
      }
      // A song's blocks come in runs from Piece.Block up to but not including Piece.BlockEnd, so
      // its head is written only with the first run.
      if (Piece.SongHead) RenderSongHead(Out, Info, Piece.Song, At, LineEnd);
      for (std::size_t B = Piece.Block; B < Piece.BlockEnd; ++B)
        RenderBlock(Out, BlocksOf(Info, Info.Songs[Piece.Song])[B], B + 1,
                    SharedWith(Info, static_cast<int>(Piece.Song), B), LineEnd);
      return;
    case TPieceKind::FindingsHead:
      GroupFindings(Info, At.Groups);
      // The whole text says not-an-AY on its first line already.
      if (!Whole && Info.Type == TAyType::NotAy)
        Line(Out, At.ShownName, ": not an AY file", LineEnd);
      return;
    case TPieceKind::Findings: {
      TFindingView Finding;
      std::span<const int> Songs;
      // Writes at most FindingRun findings; At.Findings and At.Shown keep the place for the next
      // piece. The count is tested first, so no finding is fetched that this piece would then not
      // write.
      for (std::size_t F = 0; F < FindingRun && NextShownFinding(Info, At.Findings, At.Shown,
                                                                 At.Groups, Finding, Songs);
           ++F)
        AppendFinding(Out, At.ShownName, Finding, Songs, LineEnd);
      return;
    }
    case TPieceKind::End:
      return;
  }
}

// The call inside picks the TInfoOutput overload by its argument, so this does not call itself.
// Flush passes on what Output still holds before it goes out of scope.
void AppendEscaped(std::string& Out, std::string_view Text) {
  TInfoOutput Output(Out);
  AppendEscaped(Output, Text);
  Output.Flush();
}

std::string EscapeText(std::string_view Text) {
  std::string Shown;
  AppendEscaped(Shown, Text);
  return Shown;
}

void RenderFindings(std::string& Out, std::string_view File, const TAyInfo& Info,
                    std::string_view LineEnd) {
  // At holds the position between calls of RenderPart, so each rendering starts with a fresh one
  // and runs until RenderPart returns false.
  TRendering At;
  At.Form = TForm::Findings;
  while (RenderPart(Out, At, File, Info, LineEnd)) {
  }
}

void RenderText(std::string& Out, std::string_view File, const TAyInfo& Info,
                std::string_view LineEnd) {
  // Form keeps its default here, unlike in RenderFindings, which picks the findings alone.
  TRendering At;
  while (RenderPart(Out, At, File, Info, LineEnd)) {
  }
}
