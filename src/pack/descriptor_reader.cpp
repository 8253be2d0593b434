// Reading a descriptor back: the lines korvex writes, in any letter case,
// with CR LF or LF line ends.
#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <unordered_map>

#include "format/bytes.h"
#include "format/descriptor_format.h"
#include "pack/pack.h"

namespace {

// One line of the file: its bytes without the line end, and the line end.
struct TLine {
  std::string_view Text;
  std::string_view End;  // "\r\n", "\n", or empty for a last line without one
};

// Splits off the line that starts at Start, and moves Start past it.
TLine NextLine(std::string_view Bytes, std::size_t& Start) {
  const std::size_t Feed = Bytes.find('\n', Start);
  TLine Line;
  if (Feed == std::string_view::npos) {
    Line.Text = Bytes.substr(Start);
    Start = Bytes.size();
    return Line;
  }
  std::size_t Stop = Feed;
  if (Stop > Start && Bytes[Stop - 1] == '\r') --Stop;
  Line.Text = Bytes.substr(Start, Stop - Start);
  Line.End = Bytes.substr(Stop, Feed + 1 - Stop);
  Start = Feed + 1;
  return Line;
}

bool IsBlank(char C) { return C == ' ' || C == '\t'; }

std::string_view TrimBlanks(std::string_view Value) {
  while (!Value.empty() && IsBlank(Value.front())) Value.remove_prefix(1);
  while (!Value.empty() && IsBlank(Value.back())) Value.remove_suffix(1);
  return Value;
}

// A value quoted in a message: long or binary values are cut short.
std::string Quoted(std::string_view Value) {
  constexpr std::size_t Shown = 24;
  std::string Text = "'";
  Text.append(Value.substr(0, Shown));
  if (Value.size() > Shown) Text += "...";
  Text += "'";
  return Text;
}

int DigitValue(char C, unsigned Base) {
  int Value = -1;
  if (C >= '0' && C <= '9') Value = C - '0';
  if (C >= 'a' && C <= 'f') Value = C - 'a' + 10;
  if (C >= 'A' && C <= 'F') Value = C - 'A' + 10;
  return Value >= 0 && static_cast<unsigned>(Value) < Base ? Value : -1;
}

// Decimal, or hexadecimal after "0x" or "#", with blanks around. Digits are
// taken one by one and the value stops growing once past the range, so no
// length of digits overflows.
std::optional<std::string> ParseNumber(std::string_view Raw, const TDescriptorKey& Key,
                                       std::uint32_t& Out) {
  const std::string_view Value = TrimBlanks(Raw);
  if (Value.empty()) return std::string("no number");
  std::string_view Digits = Value;
  unsigned Base = 10;
  if (Digits.front() == '#') {
    Base = 16;
    Digits.remove_prefix(1);
  } else if (Digits.size() >= 2 && Digits[0] == '0' && LowerAscii(Digits[1]) == 'x') {
    Base = 16;
    Digits.remove_prefix(2);
  }
  if (Digits.empty()) return Quoted(Value) + " is not a number";
  std::uint64_t Number = 0;
  for (char C : Digits) {
    const int Digit = DigitValue(C, Base);
    if (Digit < 0) return Quoted(Value) + " is not a number";
    if (Number <= Key.High) Number = Number * Base + static_cast<unsigned>(Digit);
  }
  if (Number < Key.Low || Number > Key.High)
    return JoinText(
        {Quoted(Value), " is out of range (", Decimal(Key.Low), " to ", Decimal(Key.High), ")"});
  Out = static_cast<std::uint32_t>(Number);
  return std::nullopt;
}

struct TNameHash {
  // The standard library looks for this name to allow lookups by string_view.
  using is_transparent = void;  // NOLINT(readability-identifier-naming)
  std::size_t operator()(std::string_view Name) const {
    return std::hash<std::string_view>{}(Name);
  }
};

// The keys given so far in the header or in the current song, and where.
using TSeen = std::array<std::uint32_t, DescriptorKeyCount>;

struct TReader {
  TPackModel* Model = nullptr;
  std::vector<TPackMessage>* Warnings = nullptr;
  std::uint32_t LineNumber = 0;
  TSeen HeaderSeen{};
  TSeen SongSeen{};
  std::string* OpenText = nullptr;  // the text that a following line may continue
  std::string_view OpenTextKey;
  std::uint32_t OpenTextLine = 0;
  std::uint32_t FirstSongLine = 0;
  std::uint32_t PendingNameLine = 0;  // a CodeName waiting for its CodeAddress
  std::uint32_t PendingBlock = 0;
  // Looked up by the line's own bytes: a name met again costs no copy.
  std::unordered_map<std::string, std::uint32_t, TNameHash, std::equal_to<>> BlockIndex;
};

TPackMessage LineError(const TReader& Reader, std::uint32_t Line, std::string Text) {
  return TPackMessage{Reader.Model->FileName, Line, std::move(Text)};
}

TPackMessage Error(const TReader& Reader, std::string Text) {
  return LineError(Reader, Reader.LineNumber, std::move(Text));
}

std::optional<TPackMessage> UnpairedName(const TReader& Reader) {
  return LineError(Reader, Reader.PendingNameLine, "CodeName without a CodeAddress after it");
}

std::optional<TPackMessage> StartSong(TReader& Reader) {
  if (Reader.PendingNameLine != 0) return UnpairedName(Reader);
  if (Reader.Model->Songs.size() == MaxSongs)
    return Error(Reader, JoinText({"more than ", Decimal(MaxSongs), " songs"}));
  Reader.Model->Songs.emplace_back();
  Reader.Model->Songs.back().Line = Reader.LineNumber;
  Reader.SongSeen = {};
  Reader.OpenText = nullptr;
  return std::nullopt;
}

// Where a text key's value goes.
std::string& TextOf(TPackModel& Model, const TDescriptorKey& Key) {
  if (&Key == &DescriptorKeys[AuthorKey]) return Model.Author;
  if (&Key == &DescriptorKeys[MiscKey]) return Model.Misc;
  return Model.Songs.back().Name;
}

std::optional<TPackMessage> StartBlock(TReader& Reader, std::string_view Name) {
  if (Name.empty()) return Error(Reader, "CodeName: no file name");
  TPackModel& Model = *Reader.Model;
  const auto Next = static_cast<std::uint32_t>(Model.BlockNames.size());
  auto Found = Reader.BlockIndex.find(Name);
  if (Found == Reader.BlockIndex.end()) {
    Found = Reader.BlockIndex.emplace(std::string(Name), Next).first;
    Model.BlockNames.emplace_back(Name);
    Model.BlockNameLines.push_back(Reader.LineNumber);
  }
  Reader.PendingBlock = Found->second;
  Reader.PendingNameLine = Reader.LineNumber;
  return std::nullopt;
}

void EndBlock(TReader& Reader, std::uint32_t Address) {
  TPackSong& Song = Reader.Model->Songs.back();
  Song.Blocks.push_back(TPackBlockUse{Reader.PendingBlock, static_cast<std::uint16_t>(Address),
                                      Reader.PendingNameLine, Reader.LineNumber});
  Reader.PendingNameLine = 0;
}

std::optional<TPackMessage> ReadKeyLine(TReader& Reader, const TDescriptorKey& Info,
                                        std::string_view Value) {
  const bool InSong = !Reader.Model->Songs.empty();
  if (Info.InSong && !InSong)
    return Error(Reader, JoinText({Info.Spelling, " before the first NewSong"}));
  if (!Info.InSong && InSong)
    return Error(Reader, JoinText({"header key ", Info.Spelling, " after the first NewSong"}));
  const bool IsAddress = &Info == &DescriptorKeys[CodeAddressKey];
  if (Reader.PendingNameLine != 0 && !IsAddress) return UnpairedName(Reader);

  const bool Paired = IsAddress || Info.Kind == TValueKind::FileName;
  std::uint32_t& Seen = (InSong ? Reader.SongSeen : Reader.HeaderSeen)[IndexOfKey(Info)];
  if (Seen != 0 && !Paired)
    return Error(Reader,
                 JoinText({Info.Spelling, " given twice (first on line ", Decimal(Seen), ")"}));
  Seen = Reader.LineNumber;
  Reader.OpenText = nullptr;

  switch (Info.Kind) {
    case TValueKind::Text:
      Reader.OpenText = &TextOf(*Reader.Model, Info);
      Reader.OpenText->assign(Value);
      Reader.OpenTextKey = Info.Spelling;
      Reader.OpenTextLine = Reader.LineNumber;
      return std::nullopt;
    case TValueKind::FileName:
      return StartBlock(Reader, Value);
    default:
      break;
  }
  std::uint32_t Number = 0;
  if (std::optional<std::string> Problem = ParseNumber(Value, Info, Number))
    return Error(Reader, JoinText({Info.Spelling, ": ", *Problem}));
  if (IsAddress) {
    if (Reader.PendingNameLine == 0)
      return Error(Reader, "CodeAddress without a CodeName before it");
    EndBlock(Reader, Number);
    return std::nullopt;
  }
  if (&Info == &DescriptorKeys[FirstSongKey]) Reader.FirstSongLine = Reader.LineNumber;
  TPackModel& Model = *Reader.Model;
  StoreKeyNumber(Info, Number, Model.Header, InSong ? &Model.Songs.back().Values : nullptr);
  return std::nullopt;
}

std::optional<TPackMessage> ReadLine(TReader& Reader, const TLine& Line, std::string_view LastEnd) {
  if (Line.Text.find('\0') != std::string_view::npos)
    return Error(Reader, "a zero byte, which no descriptor line holds");
  if (EqualIgnoringAsciiCase(Line.Text, NewSongLine)) return StartSong(Reader);
  const std::size_t Equals = Line.Text.find('=');
  const TDescriptorKey* Info =
      Equals == std::string_view::npos ? nullptr : FindDescriptorKey(Line.Text.substr(0, Equals));
  if (Info != nullptr) return ReadKeyLine(Reader, *Info, Line.Text.substr(Equals + 1));

  if (Reader.OpenText != nullptr) {
    // A text may hold line ends of its own, written unchanged.
    Reader.OpenText->append(LastEnd);
    Reader.OpenText->append(Line.Text);
    Reader.Warnings->push_back(
        LineError(Reader, Reader.LineNumber,
                  JoinText({"warning: line joined to the ", Reader.OpenTextKey, " text of line ",
                            Decimal(Reader.OpenTextLine)})));
    return std::nullopt;
  }
  if (Line.Text.empty()) return std::nullopt;
  if (Equals != std::string_view::npos)
    return Error(Reader, JoinText({"unknown key ", Quoted(Line.Text.substr(0, Equals))}));
  return Error(Reader, "not a descriptor line (KEY=value or NewSong)");
}

void WarnAtEnd(TReader& Reader) {
  const TPackModel& Model = *Reader.Model;
  if (Model.Header.FirstSong >= Model.Songs.size())
    Reader.Warnings->push_back(
        LineError(Reader, Reader.FirstSongLine,
                  JoinText({"warning: FirstSong ", Decimal(Model.Header.FirstSong),
                            " is beyond the last song, ", Decimal(Model.Songs.size() - 1)})));
  for (std::size_t I = 0; I < Model.Songs.size(); ++I)
    if (Model.Songs[I].Blocks.empty())
      Reader.Warnings->push_back(LineError(
          Reader, Model.Songs[I].Line,
          JoinText({"warning: song ", Decimal(I), " has no blocks; players will not play it"})));
  std::stable_sort(Reader.Warnings->begin(), Reader.Warnings->end(),
                   [](const TPackMessage& A, const TPackMessage& B) { return A.Line < B.Line; });
}

}  // namespace

std::string FormatPackMessage(const TPackMessage& Message) {
  const std::string Line = Message.Line != 0 ? Decimal(Message.Line) : std::string();
  return JoinText(
      {"korvex-pack: ", Message.File, Line.empty() ? "" : ":", Line, ": ", Message.Text});
}

std::string JoinText(std::initializer_list<std::string_view> Parts) {
  std::size_t Size = 0;
  for (std::string_view Part : Parts) Size += Part.size();
  std::string Text;
  Text.reserve(Size);
  for (std::string_view Part : Parts) Text.append(Part);
  return Text;
}

std::optional<TPackMessage> ReadDescriptorText(std::string_view Bytes, const std::string& FileName,
                                               TPackModel& Model,
                                               std::vector<TPackMessage>& Warnings) {
  Model = TPackModel{};
  Model.FileName = FileName;
  if (Bytes.empty()) return TPackMessage{FileName, 0, "the descriptor is empty"};
  std::vector<TPackMessage> Found;
  TReader Reader;
  Reader.Model = &Model;
  Reader.Warnings = &Found;
  std::string_view LastEnd;
  for (std::size_t Start = 0; Start < Bytes.size();) {
    const TLine Line = NextLine(Bytes, Start);
    ++Reader.LineNumber;
    if (std::optional<TPackMessage> Problem = ReadLine(Reader, Line, LastEnd)) return Problem;
    LastEnd = Line.End;
  }
  if (Reader.PendingNameLine != 0) return UnpairedName(Reader);
  if (Model.Songs.empty()) return TPackMessage{FileName, 0, "no song (no NewSong line)"};
  WarnAtEnd(Reader);
  Warnings.insert(Warnings.end(), Found.begin(), Found.end());
  return std::nullopt;
}
