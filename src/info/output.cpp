#include "info/output.h"

namespace {

// What one call of RenderPart appends, give or take a piece: about a pipe's
// buffer.
constexpr std::size_t PartSize = std::size_t{1} << 16;

enum TStage : std::uint8_t { Head, SongHead, Blocks, SongEnd, FindingsHead, Findings, End, Done };

void Set(TPiece& Piece, TPieceKind Kind, std::size_t Song = 0, std::size_t Block = 0) {
  Piece.Kind = Kind;
  Piece.Song = Song;
  Piece.Block = Block;
}

}  // namespace

void TInfoOutput::Flush() {
  Target.append(Buffer, Size);
  Size = 0;
}

bool NextPiece(const TAyInfo& Info, TRendering& At, TPiece& Piece) {
  for (;;) {
    switch (At.Stage) {
      case Head:
        Set(Piece, TPieceKind::Head);
        At.Stage = At.Form == TForm::Findings ? FindingsHead : SongHead;
        At.Song = 0;
        return true;
      case SongHead:
        if (At.Song >= Info.Songs.size()) {
          At.Stage = FindingsHead;
          continue;
        }
        Set(Piece, TPieceKind::SongHead, At.Song);
        At.Stage = Blocks;
        At.Block = 0;
        return true;
      case Blocks:
        if (Info.Songs[At.Song].HasBlocks &&
            At.Block < BlocksOf(Info, Info.Songs[At.Song]).size()) {
          Set(Piece, TPieceKind::Block, At.Song, At.Block++);
          return true;
        }
        At.Stage = SongEnd;
        continue;
      case SongEnd:
        Set(Piece, TPieceKind::SongEnd, At.Song++);
        At.Stage = SongHead;
        return true;
      case FindingsHead:
        Set(Piece, TPieceKind::FindingsHead);
        At.Stage = Findings;
        return true;
      case Findings:
        if (NextFinding(Info, At.Findings, Piece.Finding)) {
          Piece.Kind = TPieceKind::Finding;
          Piece.FirstFinding = !At.AnyFinding;
          At.AnyFinding = true;
          return true;
        }
        At.Stage = End;
        continue;
      case End:
        Set(Piece, TPieceKind::End);
        At.Stage = Done;
        return true;
      default:
        return false;
    }
  }
}

bool RenderPart(std::string& Out, TRendering& At, std::string_view File, const TAyInfo& Info,
                std::string_view LineEnd) {
  const std::size_t Start = Out.size();
  TInfoOutput Output(Out);
  TPiece Piece;
  bool Any = false;
  while (Out.size() + Output.Size - Start < PartSize && NextPiece(Info, At, Piece)) {
    Any = true;
    if (At.Form == TForm::Json) {
      RenderJsonPiece(Output, Piece, File, Info, LineEnd);
    } else {
      RenderTextPiece(Output, Piece, At, File, Info, LineEnd);
    }
  }
  Output.Flush();
  return Any;
}
