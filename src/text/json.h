// A byte text as a JSON string, as the companions' JSON Lines write every
// text: each byte is the code point of its value (Latin-1), so that no byte
// is lost and any reader of JSON takes the line.
#pragma once

#include <cstddef>
#include <string_view>

#include "text/bytes.h"

// Appends Bytes, quoted, to Out (a std::string or anything that takes
// += of a byte and of a string_view).
template <typename TOut>
void AppendJsonText(TOut& Out, std::string_view Bytes) {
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
    } else if (Byte < 0x20 || (Byte >= 0x7F && Byte <= 0x9F)) {
      // The C1 controls too: a reader of JSON Lines may take U+0085 for a
      // line end.
      Out += "\\u00";
      Out += LowerAscii(HexDigit(Byte >> 4));
      Out += LowerAscii(HexDigit(Byte));
    } else {
      // The code point of the byte's value, in UTF-8.
      Out += static_cast<char>(0xC0 | (Byte >> 6));
      Out += static_cast<char>(0x80 | (Byte & 0x3F));
    }
  }
  Out += Bytes.substr(Plain);
  Out += '"';
}
