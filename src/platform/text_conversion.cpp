/*
 * Converts text between character sets behind one interface with two bodies: Windows code pages,
 * passing through UTF-16, and iconv elsewhere. OsOpenTextConversion fills a TTextConversion,
 * OsConvertText can then be called on it again and again, and OsCloseTextConversion releases it.
 * The target is UTF-8 or what the terminal uses, which is looked up anew at each opening. A text
 * that stops converting midway is reported by the length that did convert, not by an error code.
 */
#include "platform/text_conversion.h"

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <cstdlib>
#else
#include <clocale>
#include <cstring>

#include <iconv.h>
#include <langinfo.h>
#endif

#include "platform/platform.h"
#include "text/bytes.h"

namespace {

#ifdef _WIN32
// The code page a character set's name names: CPnnn, WINDOWS-nnn, IBMnnn
// or a few names of their own; 0 for none.
unsigned CodePageNamed(std::string_view Name) {
  const struct {
    std::string_view Name;
    unsigned Page;
  } Known[] = {{"UTF-8", CP_UTF8},    {"UTF8", CP_UTF8},    {"LATIN1", 28591}, {"LATIN-1", 28591},
               {"ISO-8859-1", 28591}, {"ISO8859-1", 28591}, {"KOI8-R", 20866}, {"KOI8-U", 21866},
               {"ASCII", 20127},      {"US-ASCII", 20127}};
  for (const auto& Each : Known)
    if (EqualIgnoringAsciiCase(Name, Each.Name)) return Each.Page;
  // The number after the prefix is the page itself, so "CP1251" gives 1251, but ISO-8859 parts are
  // counted from 28590: "ISO-8859-5" gives 28595.
  for (const std::string_view Prefix : {"CP", "WINDOWS-", "IBM", "ISO-8859-"}) {
    // A bare prefix such as "CP" has no number and must not pass as page 0 by way of an empty
    // digit loop.
    if (Name.size() <= Prefix.size() ||
        !EqualIgnoringAsciiCase(Name.substr(0, Prefix.size()), Prefix))
      continue;
    unsigned Page = 0;
    for (const char C : Name.substr(Prefix.size())) {
      // The bound is tested before the multiplication, so Page stays near a million at most and
      // cannot wrap round to a real page.
      if (C < '0' || C > '9' || Page > 100000) return 0;
      Page = Page * 10 + static_cast<unsigned>(C - '0');
    }
    return Prefix == "ISO-8859-" ? (Page >= 1 && Page <= 16 ? 28590 + Page : 0) : Page;
  }
  return 0;
}

unsigned TerminalPage() {
  const auto Handle = reinterpret_cast<HANDLE>(_get_osfhandle(StdoutFd));
  DWORD Mode = 0;
  // GetConsoleMode fails for a file or a pipe, which is how redirected output comes to be UTF-8.
  if (Handle == INVALID_HANDLE_VALUE || GetConsoleMode(Handle, &Mode) == 0) return CP_UTF8;
  const UINT Page = GetConsoleOutputCP();
  return Page != 0 ? Page : CP_UTF8;
}

// The character of Text's first Size bytes in the page To, when they are
// one or more whole characters that To can hold.
bool ConvertPiece(const TTextConversion& Conversion, std::string_view Piece, std::string& Out) {
  wchar_t Wide[8];
  // The flag makes half a character fail instead of turning into a replacement, and OsConvertText
  // relies on that failure to try one byte more.
  const int Count = MultiByteToWideChar(Conversion.FromPage, MB_ERR_INVALID_CHARS, Piece.data(),
                                        static_cast<int>(Piece.size()), Wide, 8);
  if (Count <= 0) return false;
  char Narrow[32];
  BOOL Defaulted = FALSE;
  // For UTF-8 the system refuses a pointer to Defaulted, so there a flag reports what cannot be
  // written; for other pages Defaulted does.
  const bool Utf8 = Conversion.ToPage == CP_UTF8;
  const int Size =
      WideCharToMultiByte(Conversion.ToPage, Utf8 ? WC_ERR_INVALID_CHARS : 0, Wide, Count, Narrow,
                          sizeof Narrow, nullptr, Utf8 ? nullptr : &Defaulted);
  if (Size <= 0 || Defaulted) return false;
  Out.append(Narrow, static_cast<std::size_t>(Size));
  return true;
}
#else
// The terminal's encoding as the locale names it; UTF-8 in the C locale.
std::string TerminalEncoding() {
  const char* Before = std::setlocale(LC_CTYPE, nullptr);
  // Copied, because the next setlocale call may overwrite the string that Before points to.
  const std::string Kept = Before != nullptr ? Before : "C";
  std::string Encoding;
  // The locale belongs to the whole process, so it is switched only for this question, and the
  // answer is copied before the old one returns.
  if (std::setlocale(LC_CTYPE, "") != nullptr) Encoding = nl_langinfo(CODESET);
  (void)std::setlocale(LC_CTYPE, Kept.c_str());
  if (Encoding.empty() || Encoding == "ANSI_X3.4-1968" || EqualIgnoringAsciiCase(Encoding, "ASCII"))
    return "UTF-8";
  return Encoding;
}
#endif

}  // namespace

bool OsTerminalIsUtf8() {
#ifdef _WIN32
  return TerminalPage() == CP_UTF8;
#else
  const std::string Encoding = TerminalEncoding();
  return EqualIgnoringAsciiCase(Encoding, "UTF-8") || EqualIgnoringAsciiCase(Encoding, "UTF8");
#endif
}

int OsOpenTextConversion(const std::string& From, bool ToTerminal, TTextConversion& Conversion) {
  // Cleared first, so that after a failed opening there is no converter left to close.
  Conversion = {};
#ifdef _WIN32
  Conversion.FromPage = CodePageNamed(From);
  Conversion.ToPage = ToTerminal ? TerminalPage() : CP_UTF8;
  // Zero needs its own test: Windows takes page 0 for the system's default page, not for an
  // unknown one.
  if (Conversion.FromPage == 0 || IsValidCodePage(Conversion.FromPage) == 0 ||
      IsValidCodePage(Conversion.ToPage) == 0)
    return EINVAL;
  Conversion.ToUtf8 = Conversion.ToPage == CP_UTF8;
  return 0;
#else
  const std::string To = ToTerminal ? TerminalEncoding() : "UTF-8";
  const iconv_t Converter = iconv_open(To.c_str(), From.c_str());
  // iconv_open reports failure as -1, not null, so the value is stored only after this test.
  if (Converter == reinterpret_cast<iconv_t>(-1)) return errno;
  Conversion.Converter = Converter;
  Conversion.ToUtf8 = EqualIgnoringAsciiCase(To, "UTF-8");
  return 0;
#endif
}

void OsCloseTextConversion(TTextConversion& Conversion) {
#ifndef _WIN32
  if (Conversion.Converter != nullptr)
    (void)iconv_close(static_cast<iconv_t>(Conversion.Converter));
#endif
  // With the converter back to null, a second close does nothing.
  Conversion = {};
}

std::size_t OsConvertText(TTextConversion& Conversion, std::string_view Text, std::string& Out) {
#ifdef _WIN32
  // A character is at most four bytes in any code page.
  std::size_t Used = 0;
  while (Used < Text.size()) {
    std::size_t Size = 1;
    // Tries one byte, then two, up to four: the UTF-8 bytes C3 A9 fail as C3 alone and pass
    // together. ConvertPiece appends only on success, so failed tries leave no trace in Out.
    while (Size <= 4 && Used + Size <= Text.size() &&
           !ConvertPiece(Conversion, Text.substr(Used, Size), Out))
      ++Size;
    if (Size > 4 || Used + Size > Text.size()) break;
    Used += Size;
  }
  return Used;
#else
  const auto Converter = static_cast<iconv_t>(Conversion.Converter);
  (void)iconv(Converter, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state
  char* In = const_cast<char*>(Text.data());  // iconv's signature; it does not write there
  std::size_t InLeft = Text.size();
  char Buffer[256];
  while (InLeft > 0) {
    char* OutAt = Buffer;
    std::size_t OutLeft = sizeof Buffer;
    const std::size_t Result = iconv(Converter, &In, &InLeft, &OutAt, &OutLeft);
    // Saved at once, since the append below may allocate and change errno.
    const int Error = errno;
    // Comes before the error test, because a call that fails has still converted everything ahead
    // of the byte it stopped at.
    Out.append(Buffer, static_cast<std::size_t>(OutAt - Buffer));
    if (Result != static_cast<std::size_t>(-1)) continue;
    if (Error != E2BIG) break;  // EILSEQ, or EINVAL: a character cut by the end
  }
  // What a stateful encoding still owes, back to its initial state.
  char* OutAt = Buffer;
  std::size_t OutLeft = sizeof Buffer;
  if (iconv(Converter, nullptr, nullptr, &OutAt, &OutLeft) != static_cast<std::size_t>(-1))
    Out.append(Buffer, static_cast<std::size_t>(OutAt - Buffer));
  // With four bytes of which the third is invalid, InLeft is 2 and the result 2, the index of the
  // bad byte.
  return Text.size() - InLeft;
#endif
}
