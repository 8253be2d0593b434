// How the companions show bytes from elsewhere: every control character,
// C0, DEL and C1, raw or in UTF-8, as \xNN a byte; every other byte as it is.
#include "cli/shown.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Bytes and Shown are std::string, not C strings, so that a case can hold a zero byte and still be
// compared over its full length.
struct TShownCase {
  const char* Label;
  std::string Bytes;
  std::string Shown;
};

// Whether a byte from 80 to 9F is shown depends on the bytes before it: in E2 82 AC the 82 belongs
// to a whole character and stays, but in E2 82 41 the sequence breaks off, so E2 stays and 82 is a
// stray C1 byte written as \x82.
TEST(Shown, ControlCharactersAndNothingElse) {
  using namespace std::string_literals;
  // The s suffix keeps the zero byte of "a\0b", where a plain literal would end. Some literals are
  // split because a hex escape takes every hex digit that follows: "\x9B2J" in one piece would
  // read 9B2 as a single value.
  const TShownCase Cases[] = {
      {"plain ASCII", "Tune 1 (c) 1986", "Tune 1 (c) 1986"},
      {"empty", "", ""},
      {"C0 controls and DEL", "a\x01\x1B[2J\x1F\x7F"s, "a\\x01\\x1B[2J\\x1F\\x7F"},
      {"a zero byte", "a\0b"s, "a\\x00b"},
      {"raw C1 bytes, first, last and NEL", "\x80x\x85y\x9F", "\\x80x\\x85y\\x9F"},
      {"raw CSI of an 8-bit terminal",
       "\x9B"
       "2J",
       "\\x9B2J"},
      {"UTF-8 C1 controls", "\xC2\x80|\xC2\x85|\xC2\x9B|\xC2\x9F",
       "\\xC2\\x80|\\xC2\\x85|\\xC2\\x9B|\\xC2\\x9F"},
      {"UTF-8 after C1: NBSP and e acute stay", "\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9"},
      {"Cyrillic whose second bytes are 80 to 9F stay", "\xD1\x80\xD1\x8F\xD0\x9F",
       "\xD1\x80\xD1\x8F\xD0\x9F"},
      {"three and four bytes stay", "\xE2\x82\xAC\xF0\x9F\x8E\xB5", "\xE2\x82\xAC\xF0\x9F\x8E\xB5"},
      {"Latin-1 letters stay", "\xE9\xFF\xA0", "\xE9\xFF\xA0"},
      {"a lead byte cut off by the end", "a\xC2", "a\xC2"},
      {"C2 before a non-continuation: both bytes as they are",
       "\xC2"
       "A",
       "\xC2"
       "A"},
      {"overlong NEL (C1 85): the stray 85 shown", "\xC1\x85", "\xC1\\x85"},
      {"overlong NEL in three bytes", "\xE0\x82\x85", "\xE0\\x82\\x85"},
      {"a surrogate's stray second byte", "\xED\xA0\x80", "\xED\xA0\\x80"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\xF4\\x90\\x80\\x80"},
      {"a three-byte character ending in 85 stays", "\xE2\x82\x85", "\xE2\x82\x85"},
      {"a three-byte character cut short: its stray 82 shown",
       "\xE2\x82"
       "A",
       "\xE2\\x82A"},
      {"C1 right after a character", "\xD1\x80\xC2\x85", "\xD1\x80\\xC2\\x85"},
      {"a continuation byte after a C1 pair", "\xC2\x85\x85", "\\xC2\\x85\\x85"},
  };
  for (const TShownCase& Case : Cases) EXPECT_EQ(Shown(Case.Bytes), Case.Shown) << Case.Label;
}

}  // namespace
