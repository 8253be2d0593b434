// Reading a descriptor back: the lines korvex writes, in any letter case,
// with CR LF, LF or CR line ends, and what a hand-written one adds: a UTF-8
// byte-order mark at the start, and blanks around a key.
//
// Descriptors run to tens of megabytes of CodeName and CodeAddress lines, so
// the reader stays close to one pass over the bytes: each line's end is found
// eight bytes at a time, a key is looked up by its length and first letter,
// a block name met again is first compared with the one after the name
// before it (korvex writes a shared list in the same order every time), and
// no message is made unless it is shown.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "format/descriptor_format.h"
#include "pack/pack.h"
#include "text/bytes.h"

namespace {

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char C) { return C == ' ' || C == '\t'; }

// Letters and digits: what a line "WORD=..." has before its "=".
bool IsWordByte(char C) {
  return (C >= '0' && C <= '9') || ((C | 0x20) >= 'a' && (C | 0x20) <= 'z');
}

std::string_view TrimBlanks(std::string_view Value) {
  while (!Value.empty() && IsBlank(Value.front())) Value.remove_prefix(1);
  while (!Value.empty() && IsBlank(Value.back())) Value.remove_suffix(1);
  return Value;
}

std::uint64_t Load8(const char* P) {
  std::uint64_t Word = 0;
  std::memcpy(&Word, P, sizeof Word);
  return Word;
}

std::uint32_t Load4(const char* P) {
  std::uint32_t Word = 0;
  std::memcpy(&Word, P, sizeof Word);
  return Word;
}

// Bytes of an eight-byte word that are zero get their top bit set. Only the
// lowest set bit is exact, which is all that is asked of it.
std::uint64_t ZeroBytes(std::uint64_t Word) {
  constexpr std::uint64_t Ones = 0x0101010101010101;
  return (Word - Ones) & ~Word & (Ones << 7);
}

// The first CR, LF or zero byte from P on, or End: sixteen bytes at a time
// where the processor compares them so, else eight.
const char* FindLineStop(const char* P, const char* End) {
#if defined(__SSE2__)
  const __m128i Cr = _mm_set1_epi8('\r');
  const __m128i Lf = _mm_set1_epi8('\n');
  const __m128i Zero = _mm_setzero_si128();
  for (; End - P >= 16; P += 16) {
    const __m128i Bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
    const __m128i Stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(Bytes, Cr), _mm_cmpeq_epi8(Bytes, Lf)),
                     _mm_cmpeq_epi8(Bytes, Zero));
    if (const auto Mask = static_cast<unsigned>(_mm_movemask_epi8(Stops)))
      return P + std::countr_zero(Mask);
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t Ones = 0x0101010101010101;
    for (; End - P >= 8; P += 8) {
      const std::uint64_t Word = Load8(P);
      const std::uint64_t Stops =
          ZeroBytes(Word) | ZeroBytes(Word ^ (Ones * '\r')) | ZeroBytes(Word ^ (Ones * '\n'));
      if (Stops != 0) return P + std::countr_zero(Stops) / 8;
    }
  }
  while (P != End && *P != '\r' && *P != '\n' && *P != '\0') ++P;
  return P;
}

// The two lines of every block, "CodeName=" and "CodeAddress=" at the very
// start of a line in any letter case, are told from their first twelve
// bytes at once. A letter's byte OR 0x20 is its lower-case form, and no
// other byte's is; the "=" is compared as it is.
struct TKeyPattern {
  std::array<char, 12> Lower{};  // the key in lower case, "=", zeros
  std::array<char, 12> Fold{};   // 0x20 where Lower has a letter
  std::size_t Size = 0;          // the key and its "="
};

constexpr TKeyPattern PatternOf(TDescriptorKeyIndex Index) {
  const std::string_view Spelling = DescriptorKeys[Index].Spelling;
  TKeyPattern Pattern;
  for (std::size_t I = 0; I < Spelling.size(); ++I) {
    Pattern.Lower.at(I) = static_cast<char>(Spelling[I] | 0x20);
    Pattern.Fold.at(I) = 0x20;
  }
  Pattern.Lower.at(Spelling.size()) = '=';
  Pattern.Size = Spelling.size() + 1;
  return Pattern;
}

constexpr TKeyPattern CodeNamePattern = PatternOf(CodeNameKey);
constexpr TKeyPattern CodeAddressPattern = PatternOf(CodeAddressKey);
static_assert(CodeNamePattern.Size == 9 && CodeAddressPattern.Size == 12);

bool StartsWith(const char* P, const TKeyPattern& Pattern) {
  if ((Load8(P) | Load8(Pattern.Fold.data())) != Load8(Pattern.Lower.data())) return false;
  if (Pattern.Size == 9) return P[8] == '=';
  return (Load4(P + 8) | Load4(Pattern.Fold.data() + 8)) == Load4(Pattern.Lower.data() + 8);
}

// Where plain decimal digits from P on, one to five of them, end at the end
// of the line, with their value; null when they do not.
const char* PlainDigitsEnd(const char* P, const char* End, std::uint32_t& Value) {
  constexpr std::ptrdiff_t MostDigits = 5;
  const char* const Digits = P;
  Value = 0;
  for (; P != End && *P >= '0' && *P <= '9'; ++P) {
    if (P - Digits == MostDigits) return nullptr;
    Value = Value * 10 + static_cast<std::uint32_t>(*P - '0');
  }
  if (P == Digits) return nullptr;
  return P == End || *P == '\r' || *P == '\n' ? P : nullptr;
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

// A value quoted by its end, where what is wrong with it lies.
std::string QuotedEnd(std::string_view Value) {
  constexpr std::size_t Shown = 24;
  std::string Text = "'";
  if (Value.size() > Shown) {
    Text += "...";
    Value.remove_prefix(Value.size() - Shown);
  }
  Text.append(Value);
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

std::string OutOfRange(std::string_view Value, const TDescriptorKey& Key) {
  return JoinText(
      {Quoted(Value), " is out of range (", Decimal(Key.Low), " to ", Decimal(Key.High), ")"});
}

// Decimal, or hexadecimal after "0x" or "#", with blanks around. Digits are
// taken one by one and the value stops growing once past the range, so no
// length of digits overflows.
std::optional<std::string> ParseAnyNumber(std::string_view Raw, const TDescriptorKey& Key,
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
  if (Number < Key.Low || Number > Key.High) return OutOfRange(Value, Key);
  Out = static_cast<std::uint32_t>(Number);
  return std::nullopt;
}

// What korvex writes, up to five decimal digits and nothing else, is taken
// at once; anything else goes the long way.
std::optional<std::string> ParseNumber(std::string_view Value, const TDescriptorKey& Key,
                                       std::uint32_t& Out) {
  constexpr std::size_t MostPlainDigits = 5;
  if (Value.empty() || Value.size() > MostPlainDigits) return ParseAnyNumber(Value, Key, Out);
  std::uint32_t Number = 0;
  for (char C : Value) {
    const auto Digit = static_cast<unsigned char>(C - '0');
    if (Digit > 9) return ParseAnyNumber(Value, Key, Out);
    Number = Number * 10 + Digit;
  }
  if (Number < Key.Low || Number > Key.High) return OutOfRange(Value, Key);
  Out = Number;
  return std::nullopt;
}

// Name's bytes are Known's. Block names are short: up to 16 bytes take two
// loads a side.
bool SameName(const std::string& Known, std::string_view Name) {
  const std::size_t Size = Name.size();
  if (Known.size() != Size) return false;
  if (Size < 8 || Size > 16) return std::memcmp(Known.data(), Name.data(), Size) == 0;
  return Load8(Known.data()) == Load8(Name.data()) &&
         Load8(Known.data() + Size - 8) == Load8(Name.data() + Size - 8);
}

// Every distinct block name, by its index in the model's list: open
// addressing on a table of indices, the names compared where they stand.
// Korvex writes a shared list in the same order for every song, so the name
// after the one just met is tried before any lookup.
struct TNameIndex {
  std::vector<std::uint32_t> Slots;  // index + 1 of a name; 0: empty
  std::uint32_t Last = 0;            // the name met most recently
};

std::uint64_t NameHash(std::string_view Name) {
  std::uint64_t Hash = 1469598103934665603u;
  for (char C : Name) Hash = (Hash ^ static_cast<unsigned char>(C)) * 1099511628211u;
  return Hash ^ (Hash >> 29);
}

// The slot that holds Name, or the empty slot where it belongs.
std::uint32_t& SlotOf(TNameIndex& Index, const std::vector<std::string>& Names,
                      std::string_view Name) {
  const std::size_t Mask = Index.Slots.size() - 1;
  for (std::size_t I = NameHash(Name) & Mask;; I = (I + 1) & Mask) {
    std::uint32_t& Slot = Index.Slots[I];
    if (Slot == 0 || SameName(Names[Slot - 1], Name)) return Slot;
  }
}

// Keeps the table at most half full.
void MakeRoom(TNameIndex& Index, const std::vector<std::string>& Names) {
  if (2 * (Names.size() + 1) <= Index.Slots.size()) return;
  Index.Slots.assign(std::max<std::size_t>(1024, 2 * Index.Slots.size()), 0);
  for (std::size_t I = 0; I < Names.size(); ++I)
    SlotOf(Index, Names, Names[I]) = static_cast<std::uint32_t>(I + 1);
}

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
  TNameIndex BlockIndex;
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
  std::vector<TPackSong>& Songs = Reader.Model->Songs;
  if (Songs.size() == MaxSongs)
    return Error(Reader, JoinText({"more than ", Decimal(MaxSongs), " songs"}));
  Songs.emplace_back();
  Songs.back().Line = Reader.LineNumber;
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

// The index of the block named Name, which becomes the next block when it
// is new.
std::uint32_t BlockNamed(TReader& Reader, std::string_view Name) {
  TPackModel& Model = *Reader.Model;
  TNameIndex& Index = Reader.BlockIndex;
  const std::size_t Next = Index.Last + std::size_t{1};
  if (Next < Model.BlockNames.size() && SameName(Model.BlockNames[Next], Name))
    return Index.Last = static_cast<std::uint32_t>(Next);
  MakeRoom(Index, Model.BlockNames);
  std::uint32_t& Slot = SlotOf(Index, Model.BlockNames, Name);
  if (Slot == 0) {
    Model.BlockNames.emplace_back(Name);
    Model.BlockNameLines.push_back(Reader.LineNumber);
    Slot = static_cast<std::uint32_t>(Model.BlockNames.size());
  }
  return Index.Last = Slot - 1;
}

std::optional<TPackMessage> StartBlock(TReader& Reader, std::string_view Name) {
  if (Name.empty()) return Error(Reader, "CodeName: no file name");
  if (IsBlank(Name.back()))
    return Error(Reader, JoinText({"CodeName: ", QuotedEnd(Name), " ends with a blank"}));
  Reader.PendingBlock = BlockNamed(Reader, Name);
  Reader.PendingNameLine = Reader.LineNumber;
  return std::nullopt;
}

void EndBlock(TReader& Reader, std::uint32_t Address) {
  std::vector<TPackSong>& Songs = Reader.Model->Songs;
  TPackSong& Song = Songs.back();
  // Songs that share a list have as many blocks as the song before. Room is
  // made only once a song has a block, so that it never exceeds the blocks
  // the descriptor gives.
  if (Song.Blocks.empty() && Songs.size() > 1)
    Song.Blocks.reserve(Songs[Songs.size() - 2].Blocks.size());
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

// A block's two lines as korvex writes them, in a song and in their order,
// are taken at once; any other goes through ReadKeyLine and its messages.
// Neither key is ever refused as given twice, so neither needs to be seen.
std::optional<TPackMessage> ReadBlockName(TReader& Reader, std::string_view Name) {
  if (Reader.Model->Songs.empty() || Reader.PendingNameLine != 0)
    return ReadKeyLine(Reader, DescriptorKeys[CodeNameKey], Name);
  Reader.OpenText = nullptr;
  return StartBlock(Reader, Name);
}

std::optional<TPackMessage> ReadBlockAddress(TReader& Reader, std::string_view Digits,
                                             std::uint32_t Address) {
  const TDescriptorKey& Key = DescriptorKeys[CodeAddressKey];
  if (Reader.Model->Songs.empty() || Reader.PendingNameLine == 0 || Address < Key.Low ||
      Address > Key.High)
    return ReadKeyLine(Reader, Key, Digits);
  Reader.OpenText = nullptr;
  EndBlock(Reader, Address);
  return std::nullopt;
}

// A line that is no key line: a text's continuation, or an error.
std::optional<TPackMessage> ReadOtherLine(TReader& Reader, std::string_view Line,
                                          std::string_view LastEnd) {
  if (Reader.OpenText != nullptr) {
    // A text may hold line ends of its own, written unchanged.
    Reader.OpenText->append(LastEnd);
    Reader.OpenText->append(Line);
    Reader.Warnings->push_back(
        LineError(Reader, Reader.LineNumber,
                  JoinText({"warning: line joined to the ", Reader.OpenTextKey, " text of line ",
                            Decimal(Reader.OpenTextLine)})));
    return std::nullopt;
  }
  if (Line.empty()) return std::nullopt;
  const std::size_t Equals = Line.find('=');
  if (Equals != std::string_view::npos)
    return Error(Reader, JoinText({"unknown key ", Quoted(Line.substr(0, Equals))}));
  return Error(Reader, "not a descriptor line (KEY=value or NewSong)");
}

// A line "WORD=value", blanks allowed around WORD, is always a key line, of
// a known key or an unknown one; "NewSong" alone starts a song.
std::optional<TPackMessage> ReadLine(TReader& Reader, std::string_view Line,
                                     std::string_view LastEnd) {
  const char* const End = Line.data() + Line.size();
  const char* P = Line.data();
  while (P != End && IsBlank(*P)) ++P;
  const char* const Word = P;
  while (P != End && IsWordByte(*P)) ++P;
  const std::string_view Key(Word, static_cast<std::size_t>(P - Word));
  if (P == End) {
    if (Word == Line.data() && EqualIgnoringAsciiCase(Key, NewSongLine)) return StartSong(Reader);
    return ReadOtherLine(Reader, Line, LastEnd);
  }
  while (P != End && IsBlank(*P)) ++P;
  if (Key.empty() || P == End || *P != '=') return ReadOtherLine(Reader, Line, LastEnd);
  const std::string_view Value(P + 1, static_cast<std::size_t>(End - P - 1));
  if (const TDescriptorKey* Info = FindDescriptorKey(Key)) return ReadKeyLine(Reader, *Info, Value);
  return Error(Reader, JoinText({"unknown key ", Quoted(Key)}));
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

std::optional<TPackMessage> ReadDescriptorText(std::string_view Bytes, const std::string& FileName,
                                               TPackModel& Model,
                                               std::vector<TPackMessage>& Warnings) {
  Model = TPackModel{};
  Model.FileName = FileName;
  if (Bytes.empty()) return TPackMessage{FileName, 0, "the descriptor is empty"};
  // Notepad starts what it saves with a byte-order mark.
  if (Bytes.substr(0, ByteOrderMark.size()) == ByteOrderMark)
    Bytes.remove_prefix(ByteOrderMark.size());
  std::vector<TPackMessage> Found;
  TReader Reader;
  Reader.Model = &Model;
  Reader.Warnings = &Found;
  std::string_view LastEnd;
  const char* const End = Bytes.data() + Bytes.size();
  for (const char* Start = Bytes.data(); Start != End;) {
    ++Reader.LineNumber;
    // A block's two lines are told from their first bytes; any other line,
    // and one of them when fewer than 16 bytes are left, goes the long way.
    enum class TFast : std::uint8_t { None, Name, Address } Fast = TFast::None;
    const char* Value = Start;
    const char* Stop = nullptr;
    std::uint32_t Address = 0;
    if (End - Start >= 16) {
      if (StartsWith(Start, CodeNamePattern)) {
        Fast = TFast::Name;
        Value = Start + CodeNamePattern.Size;
      } else if (StartsWith(Start, CodeAddressPattern)) {
        Value = Start + CodeAddressPattern.Size;
        Stop = PlainDigitsEnd(Value, End, Address);
        Fast = Stop != nullptr ? TFast::Address : TFast::None;
        if (Stop == nullptr) Value = Start;
      }
    }
    if (Stop == nullptr) Stop = FindLineStop(Value, End);
    if (Stop != End && *Stop == '\0')
      return Error(Reader, "a zero byte, which no descriptor line holds");
    const char* Next = Stop;
    if (Next != End && *Next == '\r') ++Next;
    if (Next != End && *Next == '\n') ++Next;
    const std::string_view Rest(Value, static_cast<std::size_t>(Stop - Value));
    std::optional<TPackMessage> Problem;
    switch (Fast) {
      case TFast::Name:
        Problem = ReadBlockName(Reader, Rest);
        break;
      case TFast::Address:
        Problem = ReadBlockAddress(Reader, Rest, Address);
        break;
      case TFast::None:
        Problem = ReadLine(Reader, Rest, LastEnd);
        break;
    }
    if (Problem) return Problem;
    LastEnd = std::string_view(Stop, static_cast<std::size_t>(Next - Stop));
    Start = Next;
  }
  if (Reader.PendingNameLine != 0) return UnpairedName(Reader);
  if (Model.Songs.empty()) return TPackMessage{FileName, 0, "no song (no NewSong line)"};
  WarnAtEnd(Reader);
  Warnings.insert(Warnings.end(), Found.begin(), Found.end());
  return std::nullopt;
}
