#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ay/ay_reader.h"
#include "ay_builder.h"

namespace {

TEST(ByteOrder, BigEndianUnsignedAndSigned) {
  struct TCase {
    unsigned char High, Low;
    std::uint16_t Word;
    std::int16_t Offset;
  } const Cases[] = {
      {0x00, 0x00, 0, 0},          {0x12, 0x34, 0x1234, 0x1234},
      {0x7F, 0xFF, 32767, 32767},   // largest forward pointer
      {0x80, 0x00, 32768, -32768},  // sign bit alone
      {0xFF, 0xF4, 65524, -12},     // back to the start from byte 12
      {0xFF, 0xFF, 65535, -1},
  };
  for (const TCase& Case : Cases) {
    const std::array<unsigned char, 2> Bytes{Case.High, Case.Low};
    EXPECT_EQ(SwapWord(Bytes), Case.Word);
    EXPECT_EQ(SwapOffset(Bytes), Case.Offset);
  }
}

// Reads Bytes through ReadAyFile from a scratch file.
class ReaderTest : public ::testing::Test {
 protected:
  TAyModel Read(const TBytes& Bytes) {
    WriteBytes(Path, Bytes);
    TAyModel Model;
    EXPECT_TRUE(ReadAyFile(Model, Path));
    CloseInput(Model.AyFile, TLocation::CloseAyFile);
    return Model;
  }
  void TearDown() override { std::remove(Path.c_str()); }

  std::string Path = ::testing::TempDir() + "reader_test_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".ay";
};

TSongSpec OneBlockSong(std::uint16_t Address, std::size_t Size, std::uint16_t Init = 0) {
  TSongSpec Song;
  Song.Name = "Song";
  Song.Init = Init;
  Song.Blocks.push_back({Address, Pattern(Size), {}, {}, {}});
  return Song;
}

TEST_F(ReaderTest, HeaderTextsAndSongValues) {
  TAySpec Fields;
  Fields.FileVersion = 3;
  Fields.PlayerVersion = 250;
  Fields.FirstSong = 1;
  Fields.Author = "A=\xE9\r\nB";
  Fields.Misc = "";
  TSongSpec Song = OneBlockSong(0x8000, 16, 0x8003);
  Song.Name = "Intro";
  Song.Stack = 0xFFFE;
  Song.Interrupt = 0x38;
  Song.HiReg = 0xAB;
  Song.LoReg = 0xCD;
  Song.SongLength = 9000;
  Song.FadeLength = 65535;
  Fields.Songs = {Song, OneBlockSong(0x4000, 8)};
  const TAyImage Image = BuildAy(Fields);
  const TAyModel Model = Read(Image.Bytes);

  EXPECT_EQ(Model.Header.FileVersion, 3);
  EXPECT_EQ(Model.Header.PlayerVersion, 250);
  EXPECT_EQ(Model.Header.FirstSong, 1);
  EXPECT_EQ(Model.Header.LastSongIndex, 1);
  EXPECT_EQ(TextOf(Model, Model.AuthorText), "A=\xE9\r\nB");
  EXPECT_EQ(TextOf(Model, Model.MiscText), "");
  ASSERT_EQ(Model.Songs.size(), 2u);
  ASSERT_EQ(Model.SongNames.size(), 2u);
  EXPECT_EQ(TextOf(Model, Model.SongNames[0]), "Intro");
  const TSong& S = Model.Songs[0];
  EXPECT_EQ(S.Stack, 0xFFFE);
  EXPECT_EQ(S.Init, 0x8003);  // a non-zero Init stays
  EXPECT_EQ(S.Interrupt, 0x38);
  EXPECT_EQ(S.HiReg, 0xAB);
  EXPECT_EQ(S.LoReg, 0xCD);
  EXPECT_EQ(S.SongLength, 9000);
  EXPECT_EQ(S.FadeLength, 65535);
  ASSERT_EQ(BlocksOf(Model, S).Addresses.size(), 1u);
  const TBlockList& Blocks = BlocksOf(Model, S);
  EXPECT_EQ(Blocks.Addresses, std::vector<std::uint16_t>{0x8000});
  EXPECT_EQ(Blocks.Lengths, std::vector<std::uint16_t>{16});
  EXPECT_EQ(Blocks.Offsets, std::vector<std::int64_t>{
                                static_cast<std::int64_t>(Image.Layout.Songs[0].BlockBytes[0])});
  EXPECT_EQ(Model.Songs[1].Init, 0x4000);  // a zero Init takes the first block's address
  // Left just behind the last song table entry.
  EXPECT_EQ(GetPosition(Model.AyFile), static_cast<std::int64_t>(Image.Layout.SongTable + 8));
}

TEST_F(ReaderTest, PointersReachAnyPosition) {
  TAySpec Fields;
  Fields.Author = "ignored";
  Fields.Songs = {OneBlockSong(0x8000, 4)};
  TAyImage Image = BuildAy(Fields);
  PointAt(Image.Bytes, AuthorPointerPos, 0);                 // the header's own first bytes
  PointAt(Image.Bytes, MiscPointerPos, MiscPointerPos + 1);  // inside the pointer, a zero byte
  Image.Bytes[MiscPointerPos + 1] = 0;
  PutWord(Image.Bytes, IgnoredPointerPos, 0x8000);  // never followed
  Image.Bytes[Image.Layout.Songs[0].Data] = 0xFF;   // unused bytes of the song data
  const TAyModel Model = Read(Image.Bytes);
  EXPECT_EQ(TextOf(Model, Model.AuthorText), "ZXAYEMUL");
  EXPECT_EQ(TextOf(Model, Model.MiscText), "");
  EXPECT_EQ(BlocksOf(Model, Model.Songs[0]).Lengths[0], 4);
}

// A block whose offset lies beyond the end of the file gets the file's size
// minus its offset, modulo 65,536, as its length; the end-to-end tests see
// only the failed read that follows, and the cuts of blocks within the file.
TEST_F(ReaderTest, LengthsOfBlocksPastTheEndWrap) {
  struct TCase {
    const char* What;
    std::uint16_t Address;
    std::uint16_t StoredLength;
    std::size_t BytesPresent;
    long OffsetFromEnd;  // offset relative to the file's end; 1 = past the end
    bool PlaceOffset;
    std::uint16_t Length;
  } const Cases[] = {
      {"zero length one past the end wraps", 0x8000, 0, 0, 1, true, 65535},
      {"ten past the end wraps", 0x8000, 5, 0, 10, true, 65526},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.What);
    TAySpec Fields;
    TSongSpec Song = OneBlockSong(Case.Address, Case.BytesPresent);
    Song.Blocks[0].Length = Case.StoredLength;
    Fields.Songs = {Song};
    TAyImage Image = BuildAy(Fields);
    const long End = static_cast<long>(Image.Bytes.size());
    if (Case.PlaceOffset)
      PointAt(Image.Bytes, Image.Layout.Songs[0].BlockEntries[0] + 4, End + Case.OffsetFromEnd);
    const TAyModel Model = Read(Image.Bytes);
    EXPECT_EQ(BlocksOf(Model, Model.Songs[0]).Lengths[0], Case.Length);
  }
}

TEST_F(ReaderTest, NegativeBlockOffsetIsKept) {
  TAySpec Fields;
  TSongSpec Song = OneBlockSong(0x8000, 10);
  Fields.Songs = {Song};
  TAyImage Image = BuildAy(Fields);
  const std::size_t Field = Image.Layout.Songs[0].BlockEntries[0] + 4;
  PutWord(Image.Bytes, Field, static_cast<std::uint16_t>(-static_cast<int>(Field) - 5));
  const TAyModel Model = Read(Image.Bytes);
  EXPECT_EQ(BlocksOf(Model, Model.Songs[0]).Offsets[0], -5);
  EXPECT_EQ(BlocksOf(Model, Model.Songs[0]).Lengths[0], 10);
}

TEST_F(ReaderTest, SharedStructuresAndAllSongs) {
  TAySpec Fields;
  Fields.Songs.push_back(OneBlockSong(0x9000, 32));
  Fields.Songs[0].Name = "Shared";
  for (int I = 1; I < 256; ++I) {
    TSongSpec Song;
    Song.NameOf = 0;
    Song.DataOf = I % 2 ? 0 : -1;  // odd songs reuse the first song's data record
    Song.BlocksOf = I % 2 ? -1 : 0;
    Song.Init = static_cast<std::uint16_t>(I);
    Fields.Songs.push_back(Song);
  }
  const TAyModel Model = Read(BuildAy(Fields).Bytes);
  ASSERT_EQ(Model.Songs.size(), 256u);
  EXPECT_EQ(TextOf(Model, Model.SongNames[255]), "Shared");
  EXPECT_EQ(Model.Songs[1].Init, 0x9000);  // the shared record's zero Init
  EXPECT_EQ(Model.Songs[2].Init, 2);
  // Every song reaches the one table, which is read once.
  ASSERT_EQ(Model.BlockLists.size(), 1u);
  EXPECT_EQ(Model.Songs[2].BlockList, 0u);
  EXPECT_EQ(BlocksOf(Model, Model.Songs[255]).Addresses.size(), 1u);
}

// The author, the misc text and 256 names start at chosen places in a
// stretch of letters with a few zero bytes: each text read is the bytes up
// to the next zero, as read one by one, and Texts holds one text per zero
// byte reached, the longest that ends there, however the starts are ordered.
TEST_F(ReaderTest, TextsThatEndAtTheSameZeroByteAreHeldOnce) {
  constexpr std::size_t Stretch = 3000;
  const std::vector<std::size_t> Zeros = {0, 1, 700, 701, 1500, 2999};
  const auto Spread = [](std::size_t I) { return I * 7919 % 2990; };
  struct TRow {
    const char* What;
    std::function<std::size_t(std::size_t)> Start;  // of text I: 0 author, 1 misc, then names
  } const Rows[] = {
      {"scattered", Spread},
      {"each later text starting before the one before", [](std::size_t I) { return 2000 - I; }},
      {"each later text starting after the one before", [](std::size_t I) { return 500 + 2 * I; }},
      {"all at one start", [](std::size_t) { return std::size_t{3}; }},
      {"on zero bytes and just before them: empty texts and single bytes",
       [](std::size_t I) { return std::size_t{698} + I % 4; }},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.What);
    TAySpec Fields;
    Fields.Songs = {OneBlockSong(0x8000, 4)};
    for (int Song = 1; Song < 256; ++Song) Fields.Songs.push_back({.DataOf = 0});
    Fields.Trailer = Pattern(Stretch, 1);
    for (std::uint8_t& Byte : Fields.Trailer) Byte = static_cast<std::uint8_t>('a' + Byte % 26);
    for (std::size_t Zero : Zeros) Fields.Trailer[Zero] = 0;
    TAyImage Image = BuildAy(Fields);
    std::vector<std::size_t> Pointers = {AuthorPointerPos, MiscPointerPos};
    for (const TSongLayout& Song : Image.Layout.Songs) Pointers.push_back(Song.Entry);
    std::map<std::size_t, std::size_t> Longest;  // zero byte to the earliest start
    std::vector<std::string> Expected;
    for (std::size_t I = 0; I < Pointers.size(); ++I) {
      const std::size_t Start = Row.Start(I);
      PointAt(Image.Bytes, Pointers[I], static_cast<long>(Image.Layout.Trailer + Start));
      const std::size_t Zero = *std::lower_bound(Zeros.begin(), Zeros.end(), Start);
      auto [Known, New] = Longest.try_emplace(Zero, Start);
      if (!New) Known->second = std::min(Known->second, Start);
      const auto Begin = Fields.Trailer.begin();
      Expected.emplace_back(Begin + static_cast<long>(Start), Begin + static_cast<long>(Zero));
    }
    const TAyModel Model = Read(Image.Bytes);

    EXPECT_EQ(TextOf(Model, Model.AuthorText), Expected[0]);
    EXPECT_EQ(TextOf(Model, Model.MiscText), Expected[1]);
    ASSERT_EQ(Model.SongNames.size(), 256u);
    for (std::size_t Song = 0; Song < 256; ++Song)
      EXPECT_EQ(TextOf(Model, Model.SongNames[Song]), Expected[Song + 2]) << "song " << Song;
    std::multiset<std::size_t> Held;
    for (const std::string& Text : Model.Texts) Held.insert(Text.size());
    std::multiset<std::size_t> LongestSizes;
    for (const auto& [Zero, Start] : Longest) LongestSizes.insert(Zero - Start);
    EXPECT_EQ(Held, LongestSizes);
  }
}

}  // namespace
