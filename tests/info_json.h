// A small strict JSON reader for checking korvex-info's output: RFC 8259
// grammar, UTF-8 checked, no trailing bytes. Strings come back as their code
// points; Latin1 turns code points below 256 back into bytes. Header-only, so
// that the fuzz target can use it too.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Parses a whole JSON text into a tree of TJson values, or gives nullopt when anything in it
// breaks the grammar. ParseJson builds a TJsonReader, whose Document reads one value by recursive
// descent and then demands the end of the text. The read methods share the cursor Pos_: each
// starts on the first byte of its item and leaves the cursor just after it. Once one returns
// false, the cursor and the half-filled value mean nothing, so callers must give up at once, as
// they do here.
struct TJson {
  // Tells which of the members below holds the value; the others keep their defaults. Null is the
  // default, so a fresh TJson doubles as the answer for an absent key.
  enum class TKind { Null, Bool, Number, String, Array, Object } Kind = TKind::Null;
  bool Bool = false;
  double Number = 0;
  std::u32string String;
  std::vector<TJson> Array;
  std::map<std::string, TJson> Object;  // keys as their UTF-8 bytes

  bool IsNull() const { return Kind == TKind::Null; }
  // An absent key gives one shared null value instead of throwing, so lookups can be chained: on a
  // value that is no object, Object is empty and each step gives null again.
  const TJson& operator[](const std::string& Key) const {
    static const TJson Missing;
    const auto Found = Object.find(Key);
    return Found == Object.end() ? Missing : Found->second;
  }
  // Unlike the lookup by key, an index past the end throws std::out_of_range.
  const TJson& operator[](std::size_t Index) const { return Array.at(Index); }
  // The fraction is dropped towards zero, so 2.9 gives 2. A null or an absent key gives 0, so test
  // Kind where that matters.
  long long Int() const { return static_cast<long long>(Number); }
};

// The bytes of a string of code points below 256; nullopt otherwise.
inline std::optional<std::string> Latin1(const std::u32string& Text) {
  std::string Bytes;
  for (char32_t C : Text) {
    if (C > 0xFF) return std::nullopt;
    Bytes += static_cast<char>(C);
  }
  return Bytes;
}

class TJsonReader {
 public:
  // Text_ is only a view: the text must outlive the reader. Pos_ is never set back, so a reader
  // serves for one Document call.
  explicit TJsonReader(std::string_view Text) : Text_(Text) {}

  std::optional<TJson> Document() {
    TJson Value;
    Blanks();
    if (!ReadValue(Value, 0)) return std::nullopt;
    Blanks();
    if (Pos_ != Text_.size()) return std::nullopt;
    return Value;
  }

 private:
  std::string_view Text_;
  std::size_t Pos_ = 0;

  bool AtEnd() const { return Pos_ >= Text_.size(); }
  // The '\0' at the end matches no token, so most callers need no end check of their own. A string
  // must ask AtEnd, to tell the end from a real zero byte.
  char Peek() const { return AtEnd() ? '\0' : Text_[Pos_]; }
  void Blanks() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r'))
      ++Pos_;
  }
  bool Literal(std::string_view Word) {
    // substr is cut at the end of the text, so a truncated word compares unequal, and the cursor
    // moves only on a full match.
    if (Text_.substr(Pos_, Word.size()) != Word) return false;
    Pos_ += Word.size();
    return true;
  }

  bool ReadValue(TJson& Value, int Depth) {
    // Bounds the recursion, and so the stack: the outermost value has depth 0, so 65 nested arrays
    // are read and a 66th is refused.
    if (Depth > 64) return false;
    switch (Peek()) {
      case 'n':
        Value.Kind = TJson::TKind::Null;
        return Literal("null");
      case 't':
        Value.Kind = TJson::TKind::Bool;
        Value.Bool = true;
        return Literal("true");
      case 'f':
        Value.Kind = TJson::TKind::Bool;
        return Literal("false");
      case '"':
        Value.Kind = TJson::TKind::String;
        return ReadString(Value.String);
      case '[':
        Value.Kind = TJson::TKind::Array;
        return ReadArray(Value, Depth);
      case '{':
        Value.Kind = TJson::TKind::Object;
        return ReadObject(Value, Depth);
      default:
        // Every other byte lands here, the end of the text included; ReadNumber refuses it because
        // it finds no digit.
        Value.Kind = TJson::TKind::Number;
        return ReadNumber(Value.Number);
    }
  }

  bool Digits() {
    const std::size_t Start = Pos_;
    while (!AtEnd() && Peek() >= '0' && Peek() <= '9') ++Pos_;
    return Pos_ > Start;
  }

  bool ReadNumber(double& Number) {
    const std::size_t Start = Pos_;
    if (Peek() == '-') ++Pos_;
    // A leading zero must stand alone: for "012" this reads 0 and leaves "12", which the caller
    // then refuses as neither a separator nor the end.
    if (Peek() == '0') {
      ++Pos_;
    } else if (!Digits()) {
      return false;
    }
    if (Peek() == '.') {
      ++Pos_;
      if (!Digits()) return false;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++Pos_;
      if (Peek() == '+' || Peek() == '-') ++Pos_;
      if (!Digits()) return false;
    }
    // The grammar is checked first because std::stod alone would also take forms such as "inf" or
    // "0x10".
    Number = std::stod(std::string(Text_.substr(Start, Pos_ - Start)));
    return true;
  }

  bool Hex4(char32_t& Value) {
    Value = 0;
    for (int I = 0; I < 4; ++I) {
      const char C = Peek();
      ++Pos_;
      Value <<= 4;
      if (C >= '0' && C <= '9') {
        Value |= static_cast<char32_t>(C - '0');
      } else if (C >= 'a' && C <= 'f') {
        Value |= static_cast<char32_t>(C - 'a' + 10);
      } else if (C >= 'A' && C <= 'F') {
        Value |= static_cast<char32_t>(C - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }

  // One UTF-8 sequence, checked for overlong forms and surrogates.
  bool Utf8(char32_t& Value) {
    const auto Lead = static_cast<unsigned char>(Peek());
    int More = 0;
    // The least code point that needs this many bytes. C0 80 decodes to 0, below 0x80, and is
    // refused as overlong; E2 82 AC gives 0x20AC, above 0x800, and passes.
    char32_t Least = 0;
    if (Lead < 0x80) {
      Value = Lead;
    } else if ((Lead & 0xE0) == 0xC0) {
      Value = Lead & 0x1F, More = 1, Least = 0x80;
    } else if ((Lead & 0xF0) == 0xE0) {
      Value = Lead & 0x0F, More = 2, Least = 0x800;
    } else if ((Lead & 0xF8) == 0xF0) {
      Value = Lead & 0x07, More = 3, Least = 0x10000;
    } else {
      return false;
    }
    ++Pos_;
    for (int I = 0; I < More; ++I) {
      const auto Next = static_cast<unsigned char>(Peek());
      if (AtEnd() || (Next & 0xC0) != 0x80) return false;
      Value = (Value << 6) | (Next & 0x3F);
      ++Pos_;
    }
    return Value >= Least && Value <= 0x10FFFF && (Value < 0xD800 || Value > 0xDFFF);
  }

  bool ReadString(std::u32string& Out) {
    ++Pos_;
    while (true) {
      if (AtEnd()) return false;
      const auto C = static_cast<unsigned char>(Peek());
      if (C == '"') {
        ++Pos_;
        return true;
      }
      // Raw control bytes must be escaped in JSON.
      if (C < 0x20) return false;
      if (C != '\\') {
        char32_t Value = 0;
        if (!Utf8(Value)) return false;
        Out += Value;
        continue;
      }
      ++Pos_;
      const char E = Peek();
      ++Pos_;
      switch (E) {
        case '"':
        case '\\':
        case '/':
          Out += static_cast<char32_t>(E);
          break;
        case 'b':
          Out += U'\b';
          break;
        case 'f':
          Out += U'\f';
          break;
        case 'n':
          Out += U'\n';
          break;
        case 'r':
          Out += U'\r';
          break;
        case 't':
          Out += U'\t';
          break;
        case 'u': {
          char32_t Value = 0;
          if (!Hex4(Value)) return false;
          if (Value >= 0xD800 && Value <= 0xDBFF) {
            char32_t Low = 0;
            if (!Literal("\\u") || !Hex4(Low) || Low < 0xDC00 || Low > 0xDFFF) return false;
            // Each half of a surrogate pair carries ten bits: D83D DE00 gives 0x10000 + (0x3D <<
            // 10) + 0x200 = 0x1F600.
            Value = 0x10000 + ((Value - 0xD800) << 10) + (Low - 0xDC00);
          } else if (Value >= 0xDC00 && Value <= 0xDFFF) {
            return false;
          }
          Out += Value;
          break;
        }
        default:
          return false;
      }
    }
  }

  bool ReadArray(TJson& Value, int Depth) {
    ++Pos_;
    Blanks();
    // The empty array is taken only here, so in "[1,]" the ']' after the comma reaches ReadValue
    // and fails.
    if (Peek() == ']') return ++Pos_, true;
    while (true) {
      TJson Item;
      Blanks();
      if (!ReadValue(Item, Depth + 1)) return false;
      Value.Array.push_back(std::move(Item));
      Blanks();
      if (Peek() == ']') return ++Pos_, true;
      if (Peek() != ',') return false;
      ++Pos_;
    }
  }

  bool ReadObject(TJson& Value, int Depth) {
    ++Pos_;
    Blanks();
    if (Peek() == '}') return ++Pos_, true;
    while (true) {
      Blanks();
      std::u32string Key;
      // ReadString skips its first byte unchecked, so the quote has to be tested before the call.
      if (Peek() != '"' || !ReadString(Key)) return false;
      Blanks();
      if (Peek() != ':') return false;
      ++Pos_;
      Blanks();
      TJson Item;
      if (!ReadValue(Item, Depth + 1)) return false;
      std::string KeyBytes;
      for (char32_t C : Key) KeyBytes += static_cast<char>(C);  // keys here are ASCII
      // emplace leaves an existing entry alone and reports it, so a duplicate key fails the whole
      // document.
      if (!Value.Object.emplace(KeyBytes, std::move(Item)).second) return false;
      Blanks();
      if (Peek() == '}') return ++Pos_, true;
      if (Peek() != ',') return false;
      ++Pos_;
    }
  }
};

inline std::optional<TJson> ParseJson(std::string_view Text) {
  return TJsonReader(Text).Document();
}
