// The description as one JSON object on one line, for scripts. Texts keep
// every byte: byte b becomes the code point b (Latin-1), so a reader gets
// the bytes back by encoding the string as Latin-1.
#include "format/descriptor_format.h"
#include "info/info.h"
#include "info/output.h"
#include "text/bytes.h"
#include "text/json.h"

namespace {

// A member's key after the first, made when compiled as ,"name": and held
// with the program's constants, so that writing it is one copy of a size
// known when compiled. Each object's first member is written with its brace.
struct TKey {
  // The bytes past Size stay zero. AppendPrefix copies the whole array whatever the key's length,
  // so they must hold something defined.
  char Text[28] = {};
  std::size_t Size = 0;

  // N counts the name's zero byte.
  template <std::size_t N>
  consteval TKey(const char (&Name)[N]) : Size(N + 3) {  // NOLINT: keys are written as literals
    // With N counting the zero byte, a name of up to 24 characters fits: 25 + 3 is 28. A longer
    // one stops the build instead of writing past Text.
    static_assert(N + 3 <= sizeof Text, "a key longer than any of korvex-info's");
    Text[0] = ',';
    Text[1] = '"';
    for (std::size_t I = 0; I + 1 < N; ++I) Text[2 + I] = Name[I];
    Text[N + 1] = '"';
    Text[N + 2] = ':';
  }
};

// The comma is part of the key, so this can only follow a member already written in the same
// object.
template <TKey Name>
void Key(TInfoOutput& Out) {
  // All 28 bytes are copied but only Size of them count: "song" has N = 5, so the output grows by
  // 8 for ,"song": and the next append overwrites the rest.
  Out.AppendPrefix(Name.Text, Name.Size);
}

template <TKey Name>
void UnsignedNumber(TInfoOutput& Out, std::uint64_t Value) {
  Key<Name>(Out);
  AppendDecimal(Out, Value);
}

template <TKey Name>
void SignedNumber(TInfoOutput& Out, std::int64_t Value) {
  Key<Name>(Out);
  AppendSignedDecimal(Out, Value);
}

// A number that may not have been read.
template <TKey Name>
void MaybeNumber(TInfoOutput& Out, bool Known, std::uint64_t Value) {
  // The key is written either way, so a reader finds the same members whether or not the number is
  // known.
  Key<Name>(Out);
  if (Known) {
    AppendDecimal(Out, Value);
  } else {
    Out += "null";
  }
}

// The quotes come with the text: callers add none of their own.
void AppendJsonString(TInfoOutput& Out, std::string_view Bytes) { AppendJsonText(Out, Bytes); }

// UTF-8 from the converter as a JSON string's characters: the controls,
// C1 included, escaped as in AppendJsonString.
void AppendJsonUtf8(TInfoOutput& Out, std::string_view Text) {
  for (std::size_t I = 0; I < Text.size();) {
    const auto Byte = static_cast<unsigned char>(Text[I]);
    // At the last byte Next is 0, which lies outside the C1 range, so nothing is read past the
    // end.
    const auto Next = I + 1 < Text.size() ? static_cast<unsigned char>(Text[I + 1]) : 0u;
    if (Byte == '"' || Byte == '\\') {
      Out += '\\';
      Out += static_cast<char>(Byte);
      ++I;
    } else if (Byte < 0x20 || Byte == 0x7F || (Byte == 0xC2 && Next >= 0x80 && Next <= 0x9F)) {
      const unsigned Code = Byte == 0xC2 ? Next : Byte;
      Out += "\\u00";
      Out += LowerAscii(HexDigit(Code >> 4));
      Out += LowerAscii(HexDigit(Code));
      I += Byte == 0xC2 ? 2 : 1;
    } else {
      Out += static_cast<char>(Byte);
      ++I;
    }
  }
}

// A text of the file: its bytes as code points, or with a conversion its
// characters, a byte that does not convert as U+FFFD.
void AppendJsonText(TInfoOutput& Out, std::string_view Text, TRendering& At) {
  if (At.Conversion == nullptr) {
    AppendJsonString(Out, Text);
    return;
  }
  Out += '"';
  std::size_t Position = 0;
  bool Bad = false;
  // Each call replaces At.Converted with the next stretch of the text and moves Position past what
  // it took. The string lives in At so that its room is reused from one text to the next.
  while (NextConverted(*At.Conversion, Text, Position, At.Converted, Bad)) {
    if (Bad) {
      // One mark stands for one byte, so three bytes in a row that do not convert give three
      // marks.
      Out += "\uFFFD";
    } else {
      AppendJsonUtf8(Out, At.Converted);
    }
  }
  Out += '"';
}

template <TKey Name>
void MaybeText(TInfoOutput& Out, const std::optional<std::string_view>& Text, TRendering& At) {
  Key<Name>(Out);
  // Null means that there is no text; an empty text is still written as a string.
  if (Text) {
    AppendJsonText(Out, *Text, At);
  } else {
    Out += "null";
  }
}

template <TKey Name>
void MaybeIndex(TInfoOutput& Out, int Value) {
  // A negative index means none and is written as null. It is replaced by 0 before the cast only
  // so that no negative value is made unsigned.
  MaybeNumber<Name>(Out, Value >= 0, static_cast<std::uint64_t>(Value >= 0 ? Value : 0));
}

// Index counts from 1, as the caller passes it. A null Hash leaves the member "sha256" out
// altogether, whereas a block that is not readable has the member with the value null.
void RenderBlock(TInfoOutput& Out, const TInfoBlock& Block, std::size_t Index, TShare Shared,
                 const TSha256* Hash) {
  Out += "{\"number\":";
  AppendDecimal(Out, Index);
  UnsignedNumber<"address">(Out, Block.Address);
  UnsignedNumber<"length">(Out, Block.Length);
  UnsignedNumber<"stored_length">(Out, Block.StoredLength);
  SignedNumber<"offset">(Out, Block.Offset);
  // Added in 64 bits, so that the sum of the two cuts cannot wrap.
  UnsignedNumber<"cut">(Out, std::uint64_t{Block.AddressCut} + Block.FileCut);
  UnsignedNumber<"address_cut">(Out, Block.AddressCut);
  UnsignedNumber<"file_cut">(Out, Block.FileCut);
  Key<"readable">(Out);
  Out += Block.Readable ? "true" : "false";
  if (Hash != nullptr) {
    Key<"sha256">(Out);
    if (Block.Readable) {
      const std::array<char, 64> Digits = Sha256Hex(*Hash);
      Out += '"';
      Out += std::string_view(Digits.data(), Digits.size());
      Out += '"';
    } else {
      Out += "null";
    }
  }
  Key<"shared_with">(Out);
  if (Shared.Song >= 0) {
    Out += "{\"song\":";
    AppendDecimal(Out, static_cast<std::uint64_t>(Shared.Song));
    UnsignedNumber<"block">(Out, static_cast<std::uint64_t>(Shared.Block));
    Out += '}';
  } else {
    Out += "null";
  }
  Out += '}';
}

// The song's member "at": what it holds at TRendering::LookUp.
void RenderLookUp(TInfoOutput& Out, const TRendering& At, const TAyInfo& Info, std::size_t Index) {
  const TInfoSong& Song = Info.Songs[Index];
  // At.LookUp must hold an address here; RenderJsonPiece checks that before it calls.
  const std::uint16_t Address = *At.LookUp;
  const std::span<const TInfoBlock> Blocks = BlocksOf(Info, Song);
  const std::size_t Holding = LastHolding(Blocks, Address);
  Key<"at">(Out);
  Out += "{\"address\":";
  AppendDecimal(Out, Address);
  Key<"points">(Out);
  Out += '[';
  const TLookUpPoints Points = PointsAt(Song, Address);
  for (std::size_t P = 0; P < Points.Count; ++P) {
    if (P > 0) Out += ',';
    AppendJsonString(Out, Points.Names[P]);
  }
  Out += ']';
  Key<"blocks">(Out);
  Out += '[';
  bool First = true;
  // Holding is the last block with the address, so the walk can stop there. If blocks 1 and 3 of 4
  // hold it, Holding is 2: block 1 is listed with in_memory false, block 3 with true, and block 4
  // is not looked at. If none does, Holding is Blocks.size() and the list stays empty.
  for (std::size_t B = 0; B < Blocks.size() && B <= Holding; ++B) {
    const TInfoBlock& Block = Blocks[B];
    if (!HoldsAddress(Block, Address)) continue;
    if (!First) Out += ',';
    First = false;
    Out += "{\"block\":";
    AppendDecimal(Out, B + 1);
    Key<"block_file">(Out);
    AppendJsonString(Out, BlockFileName(At.BlockPrefix, Block.SharedSong, Block.SharedBlock));
    // HoldsAddress has shown that the block starts at or before Address, so the difference cannot
    // wrap. For a block at #8000 with offset 100, address #8010 gives in_block 16 and offset 116.
    UnsignedNumber<"in_block">(Out, std::uint32_t{Address} - Block.Address);
    SignedNumber<"offset">(Out, Block.Offset + (Address - Block.Address));
    Key<"in_memory">(Out);
    Out += B == Holding ? "true}" : "false}";
  }
  Out += "]}";
}

// The song's object up to its blocks.
void RenderSongHead(TInfoOutput& Out, const TAyInfo& Info, std::size_t Index, TRendering& At) {
  const TInfoSong& Song = Info.Songs[Index];
  if (Index > 0) Out += ',';
  Out += "{\"number\":";
  // Songs are numbered from 0, blocks from 1.
  AppendDecimal(Out, Index);
  MaybeText<"name">(Out, TextOf(Info, Song.Name), At);
  MaybeNumber<"song_length">(Out, Song.HasData, Song.SongLength);
  MaybeNumber<"fade_length">(Out, Song.HasData, Song.FadeLength);
  MaybeNumber<"hi_reg">(Out, Song.HasData, Song.HiReg);
  MaybeNumber<"lo_reg">(Out, Song.HasData, Song.LoReg);
  MaybeNumber<"stack">(Out, Song.HasPoints, Song.Stack);
  MaybeNumber<"init">(Out, Song.HasPoints, Song.Init);
  MaybeNumber<"init_used">(Out, Song.HasPoints, Song.InitUsed);
  MaybeNumber<"interrupt">(Out, Song.HasPoints, Song.Interrupt);
  Key<"blocks">(Out);
  // The bracket stays open for the blocks of this and later pieces. RenderJsonPiece closes it
  // under the same condition, so the two tests must agree.
  Out += Song.HasBlocks ? "[" : "null";
}

void RenderHead(TInfoOutput& Out, std::string_view File, const TAyInfo& Info, TRendering& At) {
  Out += "{\"file\":";
  // The file's name is not put through At.Conversion; only the texts inside the file are.
  AppendJsonString(Out, File);
  Key<"type">(Out);
  if (Info.Type == TAyType::NotAy) {
    Out += "null";
  } else {
    AppendJsonString(Out, Info.TypeName);
  }
  UnsignedNumber<"file_size">(Out, static_cast<std::uint64_t>(Info.FileSize));
  MaybeNumber<"file_version">(Out, Info.HasHeader, Info.FileVersion);
  MaybeNumber<"player_version">(Out, Info.HasHeader, Info.PlayerVersion);
  MaybeText<"author">(Out, TextOf(Info, Info.Author), At);
  MaybeText<"misc">(Out, TextOf(Info, Info.Misc), At);
  MaybeNumber<"song_count">(Out, Info.HasHeader, static_cast<std::uint64_t>(Info.SongCount));
  MaybeNumber<"first_song">(Out, Info.HasHeader, Info.FirstSong);
  Key<"songs">(Out);
  Out += '[';
}

void RenderFinding(TInfoOutput& Out, const TFindingView& Finding, bool First) {
  if (!First) Out += ',';
  Out += "{\"level\":";
  AppendJsonString(Out, LevelName(Finding.Level));
  MaybeIndex<"song">(Out, Finding.Song);
  MaybeIndex<"block">(Out, Finding.Block);
  Key<"text">(Out);
  // Plain text needs no escape.
  Out += '"';
  // The words go out unescaped, so they must hold no quote, backslash or control byte.
  AppendFindingText(Out, Finding.Words);
  Out += '"';
  Out += '}';
}

}  // namespace

void RenderJsonPiece(TInfoOutput& Out, const TPiece& Piece, TRendering& At, std::string_view File,
                     const TAyInfo& Info, std::string_view LineEnd) {
  // Each piece leaves the JSON open for the next, so they are valid only in NextPiece's order: the
  // head ends inside "songs", the findings' head closes that list and opens "findings", and the
  // end closes the list and the object.
  switch (Piece.Kind) {
    case TPieceKind::Head:
      RenderHead(Out, File, Info, At);
      return;
    case TPieceKind::Song:
      if (Piece.SongHead) RenderSongHead(Out, Info, Piece.Song, At);
      for (std::size_t B = Piece.Block; B < Piece.BlockEnd; ++B) {
        // The test is on B, not on the run's start: a run that begins at block index 256 still
        // needs a comma after the piece before it.
        if (B > 0) Out += ',';
        const TInfoSong& Song = Info.Songs[Piece.Song];
        const std::vector<TSha256>& Hashes =
            Info.Tables[static_cast<std::size_t>(Song.Table)].Hashes;
        // Hashes covers the whole table, and the song's blocks start at First in it: with First
        // 10, block index 2 takes Hashes[12].
        RenderBlock(Out, BlocksOf(Info, Song)[B], B + 1,
                    SharedWith(Info, static_cast<int>(Piece.Song), B),
                    Hashes.empty() ? nullptr : &Hashes[Song.First + B]);
      }
      if (Piece.SongEnd) {
        if (Info.Songs[Piece.Song].HasBlocks) Out += ']';
        // "at" is a member of the song, so it has to come after the block list is closed and
        // before the song's brace.
        if (At.LookUp) RenderLookUp(Out, At, Info, Piece.Song);
        Out += '}';
      }
      return;
    case TPieceKind::FindingsHead:
      Out += ']';
      UnsignedNumber<"split_files">(Out, Info.SplitFiles);
      UnsignedNumber<"split_bytes">(Out, Info.SplitBytes);
      Key<"findings">(Out);
      Out += '[';
      return;
    case TPieceKind::Findings: {
      TFindingView Finding;
      std::span<const int> Songs;  // the JSON names one song a finding
      // The count is tested first: the other way round, the call after a full run would move
      // At.Findings past a finding that is never written.
      for (std::size_t F = 0; F < FindingRun && NextShownFinding(Info, At.Findings, At.Shown,
                                                                 At.Groups, Finding, Songs);
           ++F) {
        // AnyFinding is kept in At because the list runs over several pieces; the first finding of
        // a later piece needs its comma too.
        RenderFinding(Out, Finding, !At.AnyFinding);
        At.AnyFinding = true;
      }
      return;
    }
    case TPieceKind::End:
      Out += "]}";
      Out += LineEnd;
      return;
  }
}

void AppendJsonString(std::string& Out, std::string_view Bytes) {
  TInfoOutput Output(Out);
  AppendJsonString(Output, Bytes);
  // TInfoOutput writes nothing when destroyed, so without this call the text would be lost.
  Output.Flush();
}

void RenderJson(std::string& Target, std::string_view File, const TAyInfo& Info) {
  TRendering At;
  At.Form = TForm::Json;
  // Each call appends about PartSize bytes and keeps its place in At; it returns false once no
  // piece is left.
  while (RenderPart(Target, At, File, Info, {})) {
  }
}

void RenderJsonError(std::string& Target, std::string_view File, std::string_view Error) {
  TInfoOutput Out(Target);
  Out += "{\"file\":";
  AppendJsonString(Out, File);
  Key<"error">(Out);
  AppendJsonString(Out, Error);
  // The members a reader of a normal description would look for are given as null or empty lists,
  // so that it can walk them without a special case.
  Out += ",\"type\":null,\"songs\":[],\"findings\":[]}";
  Out.Flush();
}
