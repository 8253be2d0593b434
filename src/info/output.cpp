#include "info/output.h"

#include <algorithm>
#include <tuple>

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
        // Only a finding that is shown makes a piece.
        TFindingCursor Ahead = At.Findings;
        TFindingView Next;
        std::span<const int> Songs;
        if (NextShownFinding(Info, Ahead, At.Shown, At.Groups, Next, Songs)) {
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

namespace {

TAlike AlikeOf(const TAyInfo& Info, const TFinding& Finding) {
  if (Finding.Table >= 0)
    return {Finding.Table,
            Info.Songs[static_cast<std::size_t>(Finding.Song)].First,
            TLevel::Note,
            -1,
            TFindingKind::InterruptZero,
            {},
            {}};
  return {-1,
          0,
          Finding.Level,
          Finding.Block,
          Finding.Words.Kind,
          Finding.Words.What,
          Finding.Words.Numbers};
}

}  // namespace

bool NextConverted(TTextConversion& Conversion, std::string_view Text, std::size_t& Position,
                   std::string& Piece, bool& Bad) {
  // Converted a few KiB at a time, so that a long text needs little room;
  // a character cut by a piece's end starts the next piece.
  constexpr std::size_t Step = 4096;
  Piece.clear();
  if (Position >= Text.size()) return false;
  const std::size_t Used = OsConvertText(Conversion, Text.substr(Position, Step), Piece);
  Bad = Used == 0;
  if (Bad) {
    Piece.assign(1, Text[Position]);
    ++Position;
  } else {
    Position += Used;
  }
  return true;
}

void GroupFindings(const TAyInfo& Info, TFindingGroups& Groups) {
  Groups.Of.clear();
  Groups.Starts.clear();
  Groups.Songs.clear();
  // The entries said of a song, alike ones together and each group in file
  // order; most files have none alike, and then nothing more is allocated.
  std::vector<std::pair<TAlike, std::size_t>>& BySong = Groups.BySong;
  BySong.clear();
  for (std::size_t F = 0; F < Info.Findings.size(); ++F)
    if (Info.Findings[F].Song >= 0) BySong.emplace_back(AlikeOf(Info, Info.Findings[F]), F);
  if (BySong.size() < 2) return;
  std::sort(BySong.begin(), BySong.end());
  for (std::size_t Run = 0, Next = 0; Run < BySong.size(); Run = Next) {
    for (Next = Run + 1; Next < BySong.size() && BySong[Next].first == BySong[Run].first;) ++Next;
    if (Next - Run < 2) continue;
    if (Groups.Of.empty()) Groups.Of.assign(Info.Findings.size(), Alone);
    // The first of them leads, and the songs come in order.
    Groups.Of[BySong[Run].second] = static_cast<int>(Groups.Starts.size());
    Groups.Starts.push_back(Groups.Songs.size());
    for (std::size_t Each = Run; Each < Next; ++Each) {
      if (Each > Run) Groups.Of[BySong[Each].second] = Said;
      Groups.Songs.push_back(Info.Findings[BySong[Each].second].Song);
    }
  }
  if (!Groups.Of.empty()) Groups.Starts.push_back(Groups.Songs.size());
}

bool NextShownFinding(const TAyInfo& Info, TFindingCursor& Cursor, TLevel Shown,
                      const TFindingGroups& Groups, TFindingView& Finding,
                      std::span<const int>& Songs) {
  const std::vector<int>& Of = Groups.Of;
  for (;;) {
    if (!NextFinding(Info, Cursor, Finding)) return false;
    // An entry said with an earlier song is passed over at its first
    // finding, so that a table's are not walked for nothing.
    if (Finding.Item < Of.size() && Of[Finding.Item] == Said) {
      SkipFindingsOf(Finding.Item, Cursor);
      continue;
    }
    if (Finding.Level > Shown) continue;
    Songs = {};
    if (Finding.Item < Of.size() && Of[Finding.Item] >= 0) {
      const auto Group = static_cast<std::size_t>(Of[Finding.Item]);
      Songs = std::span<const int>(Groups.Songs)
                  .subspan(Groups.Starts[Group], Groups.Starts[Group + 1] - Groups.Starts[Group]);
    }
    return true;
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
