#include "info/output.h"

namespace {

// What one call of RenderPart appends, give or take a piece: about a pipe's
// buffer.
constexpr std::size_t PartSize = std::size_t{1} << 16;
// The blocks of one piece: few enough that a piece stays far below PartSize.
constexpr std::size_t BlockRun = 256;

enum TStage : std::uint8_t { Head, Songs, FindingsHead, Findings, End, Done };

void Set(TPiece& Piece, TPieceKind Kind) { Piece.Kind = Kind; }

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
        At.Stage = At.Form == TForm::Findings ? FindingsHead : Songs;
        At.Song = 0;
        At.Block = 0;
        return true;
      case Songs: {
        if (At.Song >= Info.Songs.size()) {
          At.Stage = FindingsHead;
          continue;
        }
        const std::size_t Count = BlocksOf(Info, Info.Songs[At.Song]).size();
        Set(Piece, TPieceKind::Song);
        Piece.Song = At.Song;
        Piece.SongHead = At.Block == 0;
        Piece.Block = At.Block;
        At.Block = std::min(Count, At.Block + BlockRun);
        Piece.BlockEnd = At.Block;
        Piece.SongEnd = At.Block == Count;
        if (Piece.SongEnd) {
          ++At.Song;
          At.Block = 0;
        }
        return true;
      }
      case FindingsHead:
        Set(Piece, TPieceKind::FindingsHead);
        At.Stage = Findings;
        return true;
      case Findings: {
        TFindingCursor Ahead = At.Findings;
        if (TFindingView Next; NextFinding(Info, Ahead, Next)) {
          Set(Piece, TPieceKind::Findings);
          return true;
        }
        At.Stage = End;
        continue;
      }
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
      RenderJsonPiece(Output, Piece, At, File, Info, LineEnd);
    } else {
      RenderTextPiece(Output, Piece, At, File, Info, LineEnd);
    }
  }
  Output.Flush();
  return Any;
}
