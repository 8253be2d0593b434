// The description as one JSON object on one line, for scripts. Texts keep
// every byte: byte b becomes the code point b (Latin-1), so a reader gets
// the bytes back by encoding the string as Latin-1.
#include "format/bytes.h"
#include "info/info.h"
#include "info/output.h"

namespace {

constexpr std::string_view HexDigits = "0123456789abcdef";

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

// A member's key after the first, made when compiled as ,"name": so that
// writing it is a copy of a size known when compiled. Each object's first
// member is written with its brace.
struct TKey {
  char Text[28] = {};
  std::size_t Size = 0;

  // N counts the name's zero byte.
  template <std::size_t N>
  consteval TKey(const char (&Name)[N]) : Size(N + 3) {  // NOLINT: keys are written as literals
    static_assert(N + 3 <= sizeof Text, "a key longer than any of korvex-info's");
    Text[0] = ',';
    Text[1] = '"';
    for (std::size_t I = 0; I + 1 < N; ++I) Text[2 + I] = Name[I];
    Text[N + 1] = '"';
    Text[N + 2] = ':';
  }
};

void Key(TOutput& Out, const TKey& Name) { Out.AppendPrefix(Name.Text, Name.Size); }

void Number(TOutput& Out, const TKey& Name, std::uint64_t Value) {
  Key(Out, Name);
  AppendDecimal(Out, Value);
}

void SignedNumber(TOutput& Out, const TKey& Name, std::int64_t Value) {
  Key(Out, Name);
  if (Value < 0) {
    Out += '-';
    AppendDecimal(Out, static_cast<std::uint64_t>(-Value));
  } else {
    AppendDecimal(Out, static_cast<std::uint64_t>(Value));
  }
}

// A number that may not have been read.
void MaybeNumber(TOutput& Out, const TKey& Name, bool Known, std::uint64_t Value) {
  if (Known) {
    Number(Out, Name, Value);
  } else {
    Key(Out, Name);
    Out += "null";
  }
}

void AppendJsonString(TOutput& Out, std::string_view Bytes) {
  Out += '"';
  std::size_t Plain = 0;  // the start of the bytes that go out as they are
  for (std::size_t I = 0; I < Bytes.size(); ++I) {
    const auto Byte = static_cast<unsigned char>(Bytes[I]);
    if (Byte >= 0x20 && Byte < 0x7F && Byte != '"' && Byte != '\\') continue;
    Out += Bytes.substr(Plain, I - Plain);
    Plain = I + 1;
    if (Byte == '"' || Byte == '\\') {
      Out += '\\';
      Out += static_cast<char>(Byte);
    } else if (Byte < 0x20 || Byte == 0x7F) {
      Out += "\\u00";
      Out += HexDigits[Byte >> 4];
      Out += HexDigits[Byte & 0xF];
    } else {
      // The code point of the byte's value, in UTF-8.
      Out += static_cast<char>(0xC0 | (Byte >> 6));
      Out += static_cast<char>(0x80 | (Byte & 0x3F));
    }
  }
  Out += Bytes.substr(Plain);
  Out += '"';
}

void MaybeText(TOutput& Out, const TKey& Name, const std::optional<std::string>& Text) {
  Key(Out, Name);
  if (Text) {
    AppendJsonString(Out, *Text);
  } else {
    Out += "null";
  }
}

void MaybeIndex(TOutput& Out, const TKey& Name, int Value) {
  MaybeNumber(Out, Name, Value >= 0, static_cast<std::uint64_t>(Value >= 0 ? Value : 0));
}

void RenderBlock(TOutput& Out, const TInfoBlock& Block, std::size_t Index) {
  Out += "{\"number\":";
  AppendDecimal(Out, Index);
  Number(Out, "address", Block.Address);
  Number(Out, "length", Block.Length);
  Number(Out, "stored_length", Block.StoredLength);
  SignedNumber(Out, "offset", Block.Offset);
  Number(Out, "cut", std::uint64_t{Block.AddressCut} + Block.FileCut);
  Number(Out, "address_cut", Block.AddressCut);
  Number(Out, "file_cut", Block.FileCut);
  Key(Out, "readable");
  Out += Block.Readable ? "true" : "false";
  Key(Out, "shared_with");
  if (Block.SharedSong >= 0) {
    Out += "{\"song\":";
    AppendDecimal(Out, static_cast<std::uint64_t>(Block.SharedSong));
    Number(Out, "block", static_cast<std::uint64_t>(Block.SharedBlock));
    Out += '}';
  } else {
    Out += "null";
  }
  Out += '}';
}

void RenderSong(TOutput& Out, const TInfoSong& Song, std::size_t Index) {
  Out += "{\"number\":";
  AppendDecimal(Out, Index);
  MaybeText(Out, "name", Song.Name);
  MaybeNumber(Out, "song_length", Song.HasData, Song.SongLength);
  MaybeNumber(Out, "fade_length", Song.HasData, Song.FadeLength);
  MaybeNumber(Out, "hi_reg", Song.HasData, Song.HiReg);
  MaybeNumber(Out, "lo_reg", Song.HasData, Song.LoReg);
  MaybeNumber(Out, "stack", Song.HasPoints, Song.Stack);
  MaybeNumber(Out, "init", Song.HasPoints, Song.Init);
  MaybeNumber(Out, "init_used", Song.HasPoints, Song.InitUsed);
  MaybeNumber(Out, "interrupt", Song.HasPoints, Song.Interrupt);
  Key(Out, "blocks");
  if (!Song.HasBlocks) {
    Out += "null}";
    return;
  }
  Out += '[';
  for (std::size_t B = 0; B < Song.Blocks.size(); ++B) {
    if (B > 0) Out += ',';
    RenderBlock(Out, Song.Blocks[B], B + 1);
  }
  Out += "]}";
}

}  // namespace

void AppendJsonString(std::string& Out, std::string_view Bytes) {
  TOutput Output(Out);
  AppendJsonString(Output, Bytes);
  Output.Flush();
}

void RenderJson(std::string& Target, std::string_view File, const TAyInfo& Info) {
  TOutput Out(Target);
  Out += "{\"file\":";
  AppendJsonString(Out, File);
  Key(Out, "type");
  if (Info.Type == TAyType::NotAy) {
    Out += "null";
  } else {
    AppendJsonString(Out, Info.TypeName);
  }
  Number(Out, "file_size", static_cast<std::uint64_t>(Info.FileSize));
  MaybeNumber(Out, "file_version", Info.HasHeader, Info.FileVersion);
  MaybeNumber(Out, "player_version", Info.HasHeader, Info.PlayerVersion);
  MaybeText(Out, "author", Info.Author);
  MaybeText(Out, "misc", Info.Misc);
  MaybeNumber(Out, "song_count", Info.HasHeader, static_cast<std::uint64_t>(Info.SongCount));
  MaybeNumber(Out, "first_song", Info.HasHeader, Info.FirstSong);
  Key(Out, "songs");
  Out += '[';
  for (std::size_t S = 0; S < Info.Songs.size(); ++S) {
    if (S > 0) Out += ',';
    RenderSong(Out, Info.Songs[S], S);
  }
  Out += ']';
  Number(Out, "split_files", Info.SplitFiles);
  Number(Out, "split_bytes", Info.SplitBytes);
  Key(Out, "findings");
  Out += '[';
  for (std::size_t F = 0; F < Info.Findings.size(); ++F) {
    const TFinding& Finding = Info.Findings[F];
    if (F > 0) Out += ',';
    Out += "{\"level\":";
    AppendJsonString(Out, LevelName(Finding.Level));
    MaybeIndex(Out, "song", Finding.Song);
    MaybeIndex(Out, "block", Finding.Block);
    Key(Out, "text");
    // Plain text needs no escape.
    Out += '"';
    Out += Finding.Text;
    Out += '"';
    Out += '}';
  }
  Out += "]}";
  Out.Flush();
}

void RenderJsonError(std::string& Target, std::string_view File, std::string_view Error) {
  TOutput Out(Target);
  Out += "{\"file\":";
  AppendJsonString(Out, File);
  Key(Out, "error");
  AppendJsonString(Out, Error);
  Out += ",\"type\":null,\"songs\":[],\"findings\":[]}";
  Out.Flush();
}
