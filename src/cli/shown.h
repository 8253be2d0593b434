// How the companions show bytes from elsewhere (names, descriptor values,
// texts of AY files) on a terminal: every control byte, below 0x20 and
// 0x7F, as \xNN in upper-case hexadecimal, so that no text can move the
// cursor, clear the screen or retitle the window; every other byte as it is.
#pragma once

#include <string>
#include <string_view>

inline bool IsControlByte(unsigned char Byte) { return Byte < 0x20 || Byte == 0x7F; }

// Appends the \xNN form of a control byte to Out (a std::string or any
// output that takes += of a string view and of a char).
template <typename TOut>
void AppendControlByte(TOut& Out, unsigned char Byte) {
  constexpr std::string_view Hex = "0123456789ABCDEF";
  Out += std::string_view("\\x");
  Out += Hex[Byte >> 4];
  Out += Hex[Byte & 0xF];
}

inline std::string Shown(std::string_view Text) {
  std::string Safe;
  Safe.reserve(Text.size());
  for (char C : Text) {
    const auto Byte = static_cast<unsigned char>(C);
    if (IsControlByte(Byte))
      AppendControlByte(Safe, Byte);
    else
      Safe += C;
  }
  return Safe;
}
