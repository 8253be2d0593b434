// Small procedures on byte texts that several programs share: numbers in
// plain decimal, hexadecimal digits, and ASCII letters compared without
// regard to case. Texts are bytes; no character set is assumed beyond
// ASCII's letters.
#pragma once

#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

inline char LowerAscii(char C) {
  return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}

inline bool EqualIgnoringAsciiCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I)
    if (LowerAscii(A[I]) != LowerAscii(B[I])) return false;
  return true;
}

// The parts one after the other, in one allocation. Messages are built with
// it rather than with a literal + a temporary string, which g++ 12 at -O3
// wrongly warns about.
inline std::string JoinText(std::initializer_list<std::string_view> Parts) {
  std::size_t Size = 0;
  for (std::string_view Part : Parts) Size += Part.size();
  std::string Text;
  Text.reserve(Size);
  for (std::string_view Part : Parts) Text.append(Part);
  return Text;
}

// Unsigned decimal: no sign, no leading zeros, no padding.
inline void AppendDecimal(std::string& Text, std::uint64_t Value) {
  char Digits[24];
  const auto Result = std::to_chars(Digits, Digits + sizeof Digits, Value);
  Text.append(Digits, Result.ptr);
}

inline std::string Decimal(std::uint64_t Value) {
  std::string Text;
  AppendDecimal(Text, Value);
  return Text;
}

// A count and its noun: "1 file", "2 files".
inline std::string Counted(std::uint64_t Count, std::string_view One, std::string_view Many) {
  return JoinText({Decimal(Count), " ", Count == 1 ? One : Many});
}

// Signed decimal: a minus sign before the digits of a negative value, which
// AppendDecimal writes. Text is a std::string or any text that takes += of
// a char and has an AppendDecimal of its own.
template <typename TText>
void AppendSignedDecimal(TText& Text, std::int64_t Value) {
  if (Value < 0) Text += '-';
  // The magnitude in unsigned arithmetic, where the most negative value has one too.
  const auto Bits = static_cast<std::uint64_t>(Value);
  AppendDecimal(Text, Value < 0 ? 0 - Bits : Bits);
}

inline std::string SignedDecimal(std::int64_t Value) {
  std::string Text;
  AppendSignedDecimal(Text, Value);
  return Text;
}

// The upper-case hexadecimal digit of Value's lowest 4 bits.
inline char HexDigit(unsigned Value) { return "0123456789ABCDEF"[Value & 0xF]; }
