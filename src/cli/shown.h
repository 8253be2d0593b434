// How the companions show bytes from elsewhere (names, descriptor values,
// texts of AY files) on a terminal: every control character as \xNN in
// upper-case hexadecimal, one \xNN for each of its bytes, so that no text
// can move the cursor, clear the screen or retitle the window; every other
// byte as it is. The control characters are the bytes below 0x20 and 0x7F,
// and the C1 controls U+0080 to U+009F, both as the UTF-8 pairs C2 80 to
// C2 9F and as the bytes 0x80 to 0x9F alone, which a terminal of one byte a
// character takes as those controls. A byte 0x80 to 0x9F inside a
// well-formed UTF-8 character (the D1 80 of a Cyrillic letter) is part of
// that character, and stays.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/bytes.h"

// The length of the well-formed UTF-8 character at Text's start, or 1 when
// none starts there (an ASCII byte, or a byte that begins no character).
inline std::size_t CharacterLength(std::string_view Text) {
  const auto At = [&](std::size_t I) {
    return I < Text.size() ? static_cast<unsigned char>(Text[I]) : 0u;
  };
  const unsigned Lead = At(0);
  if (Lead < 0xC2 || Lead > 0xF4) return 1;
  // The range of the second byte, which excludes overlong forms, surrogates
  // and code points past U+10FFFF; every later byte is 80 to BF.
  unsigned Low = 0x80, High = 0xBF;
  if (Lead == 0xE0) Low = 0xA0;
  if (Lead == 0xED) High = 0x9F;
  if (Lead == 0xF0) Low = 0x90;
  if (Lead == 0xF4) High = 0x8F;
  const std::size_t Length = Lead < 0xE0 ? 2 : Lead < 0xF0 ? 3 : 4;
  if (At(1) < Low || At(1) > High) return 1;
  for (std::size_t I = 2; I < Length; ++I)
    if (At(I) < 0x80 || At(I) > 0xBF) return 1;
  return Length;
}

// True when Character, one whole character as CharacterLength cuts it, is a
// control character.
inline bool IsControlCharacter(std::string_view Character) {
  const auto Byte = static_cast<unsigned char>(Character[0]);
  if (Character.size() == 1) return Byte < 0x20 || Byte == 0x7F || (Byte >= 0x80 && Byte <= 0x9F);
  return Character.size() == 2 && Byte == 0xC2 && static_cast<unsigned char>(Character[1]) <= 0x9F;
}

// Appends the \xNN form of a byte to Out (a std::string or any output that
// takes += of a string view and of a char).
template <typename TOut>
void AppendControlByte(TOut& Out, unsigned char Byte) {
  Out += std::string_view("\\x");
  Out += HexDigit(Byte >> 4);
  Out += HexDigit(Byte);
}

// Appends Text to Out as it is shown; Out as for AppendControlByte.
template <typename TOut>
void AppendShown(TOut& Out, std::string_view Text) {
  std::size_t Plain = 0;  // the start of the bytes that go out as they are
  std::size_t I = 0;
  while (I < Text.size()) {
    const auto Byte = static_cast<unsigned char>(Text[I]);
    if (Byte >= 0x20 && Byte < 0x7F) {
      ++I;
      continue;
    }
    const std::string_view Character = Text.substr(I, CharacterLength(Text.substr(I)));
    if (IsControlCharacter(Character)) {
      Out += Text.substr(Plain, I - Plain);
      for (const char C : Character) AppendControlByte(Out, static_cast<unsigned char>(C));
      Plain = I + Character.size();
    }
    I += Character.size();
  }
  Out += Text.substr(Plain);
}

inline std::string Shown(std::string_view Text) {
  std::string Safe;
  Safe.reserve(Text.size());
  AppendShown(Safe, Text);
  return Safe;
}
