// Texts from one character set into another, by the system's own
// converter: iconv on Linux, the code pages of Windows. What a text may be
// converted into: UTF-8, or the terminal's encoding (the locale's on Linux,
// the console's output code page on Windows; UTF-8 where neither names one,
// as in the C locale or when standard output is not a console).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct TTextConversion {
  void* Converter = nullptr;  // iconv's
  unsigned FromPage = 0;      // Windows' code pages
  unsigned ToPage = 0;
  bool ToUtf8 = false;  // what it converts into is UTF-8
};

// Opens the conversion of texts in the character set From (a name such as
// CP1251, CP866, KOI8-R, ISO-8859-1, UTF-8) into UTF-8, or with ToTerminal
// into the terminal's encoding. 0, or EINVAL when the system knows no such
// character set.
int OsOpenTextConversion(const std::string& From, bool ToTerminal, TTextConversion& Conversion);
void OsCloseTextConversion(TTextConversion& Conversion);
// True when the terminal's encoding is UTF-8.
bool OsTerminalIsUtf8();
// Appends to Out the longest start of Text that converts, character by
// character, and returns its size: a byte that does not convert (or that
// the result cannot hold) is Text[returned size], unless all converted.
std::size_t OsConvertText(TTextConversion& Conversion, std::string_view Text, std::string& Out);
