// The description as lines for a person: the file, its songs, their blocks,
// then one line per finding.
#include "format/bytes.h"
#include "info/info.h"

namespace {

constexpr std::string_view HexDigits = "0123456789ABCDEF";
constexpr unsigned FramesPerSecond = 50;

// Frames at 50 a second as m:ss.cc.
std::string Duration(unsigned Frames) {
  const unsigned Seconds = Frames / FramesPerSecond;
  const unsigned Hundredths = Frames % FramesPerSecond * (100 / FramesPerSecond);
  std::string Text = Decimal(Seconds / 60);
  Text += ':';
  Text += static_cast<char>('0' + Seconds % 60 / 10);
  Text += static_cast<char>('0' + Seconds % 10);
  Text += '.';
  Text += static_cast<char>('0' + Hundredths / 10);
  Text += static_cast<char>('0' + Hundredths % 10);
  return Text;
}

std::string_view LevelName(TLevel Level) {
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

void Line(std::string& Out, std::string_view Indent, std::string_view Text,
          std::string_view LineEnd) {
  Out += Indent;
  Out += Text;
  Out += LineEnd;
}

std::string Counted(std::uint64_t Count, std::string_view One, std::string_view Many) {
  return Decimal(Count) + " " + std::string(Count == 1 ? One : Many);
}

std::string TypeLine(const TAyInfo& Info) {
  switch (Info.Type) {
    case TAyType::Emulation:
      return "Z80-emulation AY file";
    case TAyType::OtherType:
      return "AY file of the type \"" + EscapeText(Info.TypeName) + "\"";
    case TAyType::NotAy:
      break;
  }
  return "not an AY file";
}

std::string BlockLine(const TInfoBlock& Block, int Number) {
  std::string Text = "Block " + Decimal(static_cast<std::uint64_t>(Number)) + ": ";
  Text += HexWord(Block.Address);
  if (Block.Length > 0) Text += "-" + HexWord(std::uint32_t{Block.Address} + Block.Length - 1);
  Text += ", " + Counted(Block.Length, "byte", "bytes");
  if (!Block.Readable) {
    Text +=
        ", offset " + (Block.Offset < 0 ? "-" + Decimal(static_cast<std::uint64_t>(-Block.Offset))
                                        : Decimal(static_cast<std::uint64_t>(Block.Offset)));
    return Text + " outside the file, " + Counted(Block.StoredLength, "byte", "bytes") + " stored";
  }
  Text += ", offset " + Decimal(static_cast<std::uint64_t>(Block.Offset));
  if (Block.AddressCut != 0)
    Text += ", " + Decimal(Block.AddressCut) + " cut by the end of the address space";
  if (Block.FileCut != 0) Text += ", " + Decimal(Block.FileCut) + " cut by the end of the file";
  if (Block.SharedSong >= 0)
    Text += ", shares the bytes of song " + Decimal(static_cast<std::uint64_t>(Block.SharedSong)) +
            " block " + Decimal(static_cast<std::uint64_t>(Block.SharedBlock));
  return Text;
}

void RenderSong(std::string& Out, const TInfoSong& Song, int Number, std::string_view LineEnd) {
  Line(Out, "  ",
       "Song " + Decimal(static_cast<std::uint64_t>(Number)) + ": " +
           (Song.Name ? EscapeText(*Song.Name) : std::string("(name not readable)")),
       LineEnd);
  if (!Song.HasData) {
    Line(Out, "    ", "(song data not readable)", LineEnd);
    return;
  }
  Line(Out, "    ",
       "SongLength " + Decimal(Song.SongLength) + " (" + Duration(Song.SongLength) +
           "), FadeLength " + Decimal(Song.FadeLength) + " (" + Duration(Song.FadeLength) + ")",
       LineEnd);
  Line(Out, "    ", "HiReg " + Decimal(Song.HiReg) + ", LoReg " + Decimal(Song.LoReg), LineEnd);
  if (Song.HasPoints) {
    std::string Init = Song.Init == 0 && Song.InitUsed != 0
                           ? "0 (starts at " + HexWord(Song.InitUsed) + ")"
                           : HexWord(Song.Init);
    Line(Out, "    ",
         "Stack " + HexWord(Song.Stack) + ", INIT " + Init + ", INTERRUPT " +
             HexWord(Song.Interrupt),
         LineEnd);
  } else {
    Line(Out, "    ", "(entry points not readable)", LineEnd);
  }
  if (!Song.HasBlocks) {
    Line(Out, "    ", "(block table not readable)", LineEnd);
    return;
  }
  if (Song.Blocks.empty()) Line(Out, "    ", "no blocks", LineEnd);
  for (std::size_t B = 0; B < Song.Blocks.size(); ++B)
    Line(Out, "    ", BlockLine(Song.Blocks[B], static_cast<int>(B) + 1), LineEnd);
}

}  // namespace

std::string HexWord(std::uint32_t Value) {
  std::string Text = "#";
  for (int Shift = 12; Shift >= 0; Shift -= 4) Text += HexDigits[(Value >> Shift) & 0xF];
  return Text;
}

std::string EscapeText(std::string_view Text) {
  std::string Shown;
  Shown.reserve(Text.size());
  for (const char C : Text) {
    const auto Byte = static_cast<unsigned char>(C);
    if (Byte < 0x20 || Byte == 0x7F) {
      Shown += "\\x";
      Shown += HexDigits[Byte >> 4];
      Shown += HexDigits[Byte & 0xF];
    } else {
      Shown += C;
    }
  }
  return Shown;
}

void RenderFindings(std::string& Out, std::string_view File, const TAyInfo& Info,
                    std::string_view LineEnd) {
  const std::string Shown = EscapeText(File);
  if (Info.Type == TAyType::NotAy) Line(Out, Shown, ": not an AY file", LineEnd);
  for (const TFinding& Finding : Info.Findings) {
    Out += Shown;
    Out += ": ";
    Out += LevelName(Finding.Level);
    Out += ": ";
    if (Finding.Song >= 0) {
      Out += "song ";
      AppendDecimal(Out, static_cast<std::uint64_t>(Finding.Song));
      Out += Finding.Block >= 0 ? ", " : ": ";
    }
    if (Finding.Block >= 0) {
      Out += "block ";
      AppendDecimal(Out, static_cast<std::uint64_t>(Finding.Block));
      Out += ": ";
    }
    Out += EscapeText(Finding.Text);
    Out += LineEnd;
  }
}

void RenderText(std::string& Out, std::string_view File, const TAyInfo& Info,
                std::string_view LineEnd) {
  Line(Out, EscapeText(File),
       ": " + TypeLine(Info) + ", " +
           Counted(static_cast<std::uint64_t>(Info.FileSize), "byte", "bytes"),
       LineEnd);
  if (Info.HasHeader) {
    Line(Out, "  ",
         "FileVersion " + Decimal(Info.FileVersion) + ", PlayerVersion " +
             Decimal(Info.PlayerVersion),
         LineEnd);
    Line(Out, "  ", "Author: " + (Info.Author ? EscapeText(*Info.Author) : "(not readable)"),
         LineEnd);
    Line(Out, "  ", "Misc: " + (Info.Misc ? EscapeText(*Info.Misc) : "(not readable)"), LineEnd);
    Line(Out, "  ",
         "Songs: " + Decimal(static_cast<std::uint64_t>(Info.SongCount)) + ", FirstSong " +
             Decimal(Info.FirstSong),
         LineEnd);
    for (std::size_t S = 0; S < Info.Songs.size(); ++S)
      RenderSong(Out, Info.Songs[S], static_cast<int>(S), LineEnd);
  }
  // Not-an-AY is said on the first line already.
  if (Info.Type == TAyType::NotAy) return;
  RenderFindings(Out, File, Info, LineEnd);
}
