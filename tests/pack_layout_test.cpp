// The packer's layout: every pointer reaches its target from an even
// offset, equal structures are stored once, distinct names never share
// bytes, the output is deterministic, and a file too large to reach gives
// its error and no bytes.
#include <gtest/gtest.h>

#include <set>

#include "ay_builder.h"
#include "pack/pack.h"

namespace {

// A walk over a laid-out file, independent of the packer's own code: it
// follows every pointer as a player does and checks each field.
struct TWalk {
  std::string Failure;  // empty: every field is sound
  std::vector<std::string> Names;
  std::set<long> TextPlaces, PointsPlaces, TablePlaces, DataPlaces;
  std::vector<std::vector<std::pair<long, unsigned>>> Blocks;  // per song: offset, length
};

unsigned Word(const std::string& F, long At) {
  return (static_cast<unsigned char>(F[static_cast<std::size_t>(At)]) << 8) |
         static_cast<unsigned char>(F[static_cast<std::size_t>(At) + 1]);
}

// Follows the pointer at Field; records a failure for an odd field, a zero
// pointer or a target outside the file.
long Follow(const std::string& F, long Field, TWalk& W) {
  if (Field % 2 != 0) W.Failure += "odd field at " + std::to_string(Field) + "; ";
  const auto Offset = static_cast<std::int16_t>(Word(F, Field));
  if (Offset == 0) W.Failure += "zero pointer at " + std::to_string(Field) + "; ";
  const long Target = Field + Offset;
  if (Target < 0 || Target >= static_cast<long>(F.size()))
    W.Failure += "target outside at " + std::to_string(Field) + "; ";
  return Target;
}

std::string TextAt(const std::string& F, long At) { return std::string(F.c_str() + At); }

TWalk Walk(const std::string& F) {
  TWalk W;
  if (F.compare(0, 8, "ZXAYEMUL") != 0) W.Failure = "no header";
  if (F.size() % 2 != 0) W.Failure += "odd size; ";
  W.TextPlaces.insert(Follow(F, 12, W));
  W.TextPlaces.insert(Follow(F, 14, W));
  const long SongTable = Follow(F, 18, W);
  const int Songs = static_cast<unsigned char>(F[16]) + 1;
  for (int S = 0; S < Songs; ++S) {
    const long Entry = SongTable + 4 * S;
    const long Name = Follow(F, Entry, W);
    W.TextPlaces.insert(Name);
    W.Names.push_back(TextAt(F, Name));
    const long Data = Follow(F, Entry + 2, W);
    W.DataPlaces.insert(Data);
    if (F.compare(static_cast<std::size_t>(Data), 4, std::string("\0\1\2\3", 4)) != 0)
      W.Failure += "channel bytes; ";
    W.PointsPlaces.insert(Follow(F, Data + 10, W));
    const long Table = Follow(F, Data + 12, W);
    W.TablePlaces.insert(Table);
    W.Blocks.emplace_back();
    for (long Entry = Table; Word(F, Entry) != 0; Entry += 6) {
      const unsigned Length = Word(F, Entry + 2);
      const long Offset = Follow(F, Entry + 4, W);
      if (Offset + static_cast<long>(Length) > static_cast<long>(F.size()) ||
          Word(F, Entry) + Length > 65536)
        W.Failure += "block cut at " + std::to_string(Entry) + "; ";
      W.Blocks.back().push_back({Offset, Length});
    }
  }
  return W;
}

TPackSong Song(std::string Name, std::vector<TPackBlockUse> Blocks, std::uint16_t Stack = 0) {
  TPackSong S;
  S.Name = std::move(Name);
  S.Values.Stack = Stack;
  S.Blocks = std::move(Blocks);
  return S;
}

struct TPacked {
  std::optional<TPackMessage> Error;
  std::string Bytes;
};

TPacked Pack(const TPackModel& Model, const std::vector<std::string>& Blocks) {
  TPacked P;
  P.Error = LayOutAyFile(Model, Blocks, P.Bytes);
  return P;
}

TPackModel ModelWithBlocks(std::size_t Count) {
  TPackModel M;
  M.FileName = "t.INI";
  for (std::size_t B = 0; B < Count; ++B) {
    M.BlockNames.push_back("b" + std::to_string(B) + ".BIN");
    M.BlockNameLines.push_back(static_cast<std::uint32_t>(10 + B));
  }
  return M;
}

std::string Bytes(std::size_t Size, std::uint8_t First) { return AsString(Pattern(Size, First)); }

TEST(PackLayout, EqualStructuresAreStoredOnceAndDistinctNamesApart) {
  TPackModel M = ModelWithBlocks(4);
  M.Author = "same";
  M.Misc = "same";
  // Songs 0 and 1 are equal in everything but their names' places in the
  // song table; song 2 loads block 0 elsewhere.
  M.Songs = {Song("same", {{0, 0x8000}, {1, 0x9000}}), Song("same", {{0, 0x8000}, {1, 0x9000}}),
             Song("x", {{0, 0x4000}, {2, 0xA000}, {3, 0xB000}})};
  // Blocks 2 and 3 hold equal bytes and are both empty-free; 1 is empty.
  const std::vector<std::string> Blocks = {Bytes(301, 1), "", Bytes(8, 7), Bytes(8, 7)};
  const TPacked P = Pack(M, Blocks);
  ASSERT_FALSE(P.Error) << FormatPackMessage(*P.Error);
  const TWalk W = Walk(P.Bytes);
  EXPECT_EQ(W.Failure, "");
  EXPECT_EQ(W.Names, (std::vector<std::string>{"same", "same", "x"}));
  EXPECT_EQ(W.TextPlaces.size(), 2u);  // "same" once, "x"
  EXPECT_EQ(W.DataPlaces.size(), 2u);  // songs 0 and 1 share their song data
  EXPECT_EQ(W.PointsPlaces.size(), 1u);
  EXPECT_EQ(W.TablePlaces.size(), 2u);
  ASSERT_EQ(W.Blocks.size(), 3u);
  EXPECT_EQ(W.Blocks[0][0], W.Blocks[2][0]);              // one name, one place, any address
  EXPECT_NE(W.Blocks[2][1].first, W.Blocks[2][2].first);  // equal bytes, two names
  EXPECT_EQ(W.Blocks[0][1].second, 0u);
  EXPECT_EQ(P.Bytes.compare(static_cast<std::size_t>(W.Blocks[0][0].first), 301, Blocks[0]), 0);
  // Determinism: the same input, the same bytes.
  EXPECT_EQ(Pack(M, Blocks).Bytes, P.Bytes);
}

TEST(PackLayout, ZeroLengthBlocksNeverShareAnOffset) {
  TPackModel M = ModelWithBlocks(3);
  M.Songs = {Song("", {{0, 1}, {1, 2}, {2, 3}})};
  const TPacked P = Pack(M, {"", "", ""});
  ASSERT_FALSE(P.Error);
  const TWalk W = Walk(P.Bytes);
  EXPECT_EQ(W.Failure, "");
  const std::set<long> Offsets = {W.Blocks[0][0].first, W.Blocks[0][1].first, W.Blocks[0][2].first};
  EXPECT_EQ(Offsets.size(), 3u);
}

TEST(PackLayout, LargeFilesStillReachEveryBlock) {
  // One song whose blocks fill most of the address space, and 256 songs of
  // eight blocks each: too far apart for a plain order of the structures.
  TPackModel Big = ModelWithBlocks(8);
  std::vector<std::string> BigBlocks;
  Big.Songs = {Song("big", {})};
  for (std::uint32_t B = 0; B < 8; ++B) {
    Big.Songs[0].Blocks.push_back({B, static_cast<std::uint16_t>(0x100 + B * 0x1F00)});
    BigBlocks.push_back(Bytes(0x1F00 - 1, static_cast<std::uint8_t>(B)));
  }
  const TPacked P = Pack(Big, BigBlocks);
  ASSERT_FALSE(P.Error) << FormatPackMessage(*P.Error);
  EXPECT_EQ(Walk(P.Bytes).Failure, "");
  EXPECT_GT(P.Bytes.size(), 60000u);

  TPackModel Many = ModelWithBlocks(2048);
  std::vector<std::string> ManyBlocks;
  for (std::uint32_t S = 0; S < 256; ++S) {
    Many.Songs.push_back(Song("song " + std::to_string(S), {}, static_cast<std::uint16_t>(S)));
    for (std::uint32_t B = 0; B < 8; ++B) {
      Many.Songs.back().Blocks.push_back({S * 8 + B, static_cast<std::uint16_t>(0x4000 + B * 64)});
      ManyBlocks.push_back(Bytes(24, static_cast<std::uint8_t>(S + B)));
    }
  }
  const TPacked Q = Pack(Many, ManyBlocks);
  ASSERT_FALSE(Q.Error) << FormatPackMessage(*Q.Error);
  const TWalk W = Walk(Q.Bytes);
  EXPECT_EQ(W.Failure, "");
  EXPECT_EQ(W.Blocks.size(), 256u);
  EXPECT_EQ(W.Names[255], "song 255");
}

TEST(PackLayout, NoArrangementReachesEverything) {
  // Eight songs, each with its own block of 60 KiB.
  TPackModel M = ModelWithBlocks(8);
  std::vector<std::string> Blocks;
  for (std::uint32_t S = 0; S < 8; ++S) {
    M.Songs.push_back(Song("", {{S, 0x100}}));
    M.Songs.back().Line = 100 + S;
    M.Songs.back().Blocks[0].NameLine = 200 + S;
    Blocks.push_back(Bytes(60 * 1024, static_cast<std::uint8_t>(S)));
  }
  const TPacked P = Pack(M, Blocks);
  ASSERT_TRUE(P.Error);
  const std::string Message = FormatPackMessage(*P.Error);
  EXPECT_EQ(Message.rfind("korvex-pack: t.INI:", 0), 0u) << Message;
  EXPECT_NE(Message.find("no layout reaches every part: song "), std::string::npos) << Message;
  EXPECT_NE(Message.find("out of reach"), std::string::npos) << Message;
  EXPECT_TRUE(P.Bytes.empty());
}

// The text a pointer at Field leads to, in a file whose walk found every
// target inside it.
std::string TextThrough(const std::string& F, long Field) {
  return TextAt(F, Field + static_cast<std::int16_t>(Word(F, Field)));
}

TEST(PackLayout, NoPointerGoesOneByteTooFar) {
  // A long author text pushes the misc text towards the end of the header's
  // reach: with a 32,737-byte author, the core laid out as it is puts the
  // misc text exactly 32,768 bytes past its field, which 16 signed bits
  // would write as -32,768. Each length must either lay out into a file
  // whose every pointer leads to its own text, or fail with no bytes.
  constexpr std::size_t Shortest = 32725;  // far enough from the edge to lay out
  for (std::size_t Length = Shortest; Length <= Shortest + 20; ++Length) {
    SCOPED_TRACE("author text of " + std::to_string(Length) + " bytes");
    TPackModel M = ModelWithBlocks(1);
    M.Author = std::string(Length, 'a');
    M.Misc = "misc";
    M.Songs = {Song("song", {{0, 0x8000}})};
    const TPacked P = Pack(M, {Bytes(10, 1)});
    if (P.Error) {
      EXPECT_NE(Length, Shortest) << FormatPackMessage(*P.Error);
      EXPECT_NE(FormatPackMessage(*P.Error).find("out of reach"), std::string::npos);
      EXPECT_TRUE(P.Bytes.empty());
      continue;
    }
    const TWalk W = Walk(P.Bytes);
    ASSERT_EQ(W.Failure, "");
    EXPECT_EQ(TextThrough(P.Bytes, 12), M.Author);
    EXPECT_EQ(TextThrough(P.Bytes, 14), M.Misc);
    EXPECT_EQ(W.Names, (std::vector<std::string>{"song"}));
  }
}

TEST(PackLayout, BlocksThatDoNotFit) {
  TPackModel M = ModelWithBlocks(1);
  M.Songs = {Song("", {{0, 0x8000, 10, 11}})};
  EXPECT_EQ(FormatPackMessage(*Pack(M, {std::string(65536, 'x')}).Error),
            "korvex-pack: t.INI:10: b0.BIN holds more than 65535 bytes");
  // At 32768 a block of 32768 bytes ends exactly at the end of the space.
  EXPECT_FALSE(Pack(M, {std::string(32768, 'x')}).Error);
  EXPECT_EQ(FormatPackMessage(*Pack(M, {std::string(32769, 'x')}).Error),
            "korvex-pack: t.INI:11: CodeAddress: b0.BIN (32769 bytes) at 32768 runs past address "
            "65535");
}

}  // namespace
