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

// A model of one song a block, each song's block of the size given.
TPackModel SongsOfBlocks(const std::vector<std::size_t>& Sizes, std::vector<std::string>& Blocks) {
  TPackModel M = ModelWithBlocks(Sizes.size());
  for (std::uint32_t S = 0; S < Sizes.size(); ++S) {
    M.Songs.push_back(Song("s" + std::to_string(S), {{S, 0x100}}));
    Blocks.push_back(Bytes(Sizes[S], static_cast<std::uint8_t>(S)));
  }
  return M;
}

TEST(PackLayout, NoOrderOfSongsIsWorseThanAnother) {
  // A block that fills the reach of its own table, and a small one: in
  // either order the long one goes last, past everything else.
  for (const std::vector<std::size_t>& Sizes :
       {std::vector<std::size_t>{32760, 10}, std::vector<std::size_t>{10, 32760}}) {
    std::vector<std::string> Blocks;
    const TPacked P = Pack(SongsOfBlocks(Sizes, Blocks), Blocks);
    ASSERT_FALSE(P.Error) << FormatPackMessage(*P.Error);
    EXPECT_EQ(Walk(P.Bytes).Failure, "");
    EXPECT_LT(P.Bytes.size(), 32900u);
  }
  // 34 songs of 110 blocks, 46,544 bytes in all, a few of them long: more
  // than one table reaches, so the tables must lie among the blocks.
  const std::vector<std::size_t> Sizes = {
      80, 33, 7436, 39,   28,  22,    87, 16, 104,  36, 97,  48, 28,  55, 92,  72, 2328, 7,  77,
      55, 99, 55,   81,   54,  12563, 31, 63, 8840, 32, 103, 32, 41,  10, 41,  66, 13,   1,  31,
      21, 49, 83,   80,   85,  55,    61, 53, 3,    63, 19,  21, 101, 68, 44,  26, 10,   31, 12,
      79, 37, 18,   65,   85,  13,    34, 61, 93,   86, 85,  67, 95,  47, 105, 67, 60,   82, 47,
      22, 39, 281,  9187, 101, 43,    48, 1,  46,   66, 84,  48, 63,  50, 72,  51, 20,   53, 1,
      37, 90, 16,   34,   1,   75,    26, 60, 68,   26, 44,  1,  27,  92, 664};
  const std::vector<std::uint32_t> Counts = {3, 2, 1, 2, 4, 4, 1, 4, 7, 5, 2, 4, 3, 2, 6, 1, 2,
                                             2, 2, 1, 2, 8, 3, 4, 4, 5, 2, 3, 5, 6, 4, 3, 1, 2};
  TPackModel M = ModelWithBlocks(Sizes.size());
  std::vector<std::string> Blocks;
  for (std::size_t B = 0; B < Sizes.size(); ++B)
    Blocks.push_back(Bytes(Sizes[B], static_cast<std::uint8_t>(B)));
  for (std::uint32_t S = 0, B = 0; S < Counts.size(); ++S) {
    M.Songs.push_back(Song("s" + std::to_string(S), {}, static_cast<std::uint16_t>(S)));
    for (std::uint32_t K = 0; K < Counts[S]; ++K, ++B) M.Songs.back().Blocks.push_back({B, 0x100});
  }
  const TPacked Q = Pack(M, Blocks);
  ASSERT_FALSE(Q.Error) << FormatPackMessage(*Q.Error);
  const TWalk W = Walk(Q.Bytes);
  EXPECT_EQ(W.Failure, "");
  EXPECT_EQ(W.Blocks.size(), 34u);
  EXPECT_LT(Q.Bytes.size(), 49000u);
}

TEST(PackLayout, ARefusalIsOneLineThatSaysWhatDoesNotFit) {
  struct TCase {
    const char* Label;
    std::vector<std::size_t> Sizes;  // one song a block, but for Together
    bool Together;                   // all blocks in one song
    std::string Says;
  };
  // One table of Count entries: blocks of Size bytes from entry From to
  // entry To (counted from 0), and of 2 bytes elsewhere.
  const auto Table = [](std::size_t Count, std::size_t From, std::size_t To, std::size_t Size) {
    std::vector<std::size_t> Sizes(Count, 2);
    for (std::size_t B = From; B <= To; ++B) Sizes[B] = Size;
    return Sizes;
  };
  const std::vector<TCase> Cases = {
      // No pointer crosses either block, and only one can lie last.
      {"two long blocks",
       {40000, 40000, 10},
       false,
       "t.INI:11: no layout exists: b0.BIN and b1.BIN are both 32767 bytes or "
       "longer, and no pointer reaches past either"},
      // One table's blocks start within 64 KiB of it.
      {"one table's window",
       {20000, 20000, 20000, 20000, 20000},
       true,
       "t.INI:100: no layout exists: song 0's blocks take 100000 bytes, more than "
       "can start within reach of its block table"},
      // Eight songs of 30,000 bytes each: past what the whole chain reaches.
      {"the whole chain",
       {30000, 30000, 30000, 30000, 30000, 30000, 30000, 30000},
       false,
       "t.INI: no layout exists: the blocks and structures that must start by offset "},
      // A table of 65,540 bytes: entry 5,462 reaches 32 KiB either side of
      // its field, all of it within the table.
      {"an entry that reaches nothing outside its table", Table(10923, 0, 0, 2), true,
       "t.INI:5471: no layout exists: song 0 block 5462 (b5461.BIN) cannot lie before song 0's "
       "block table nor after it (65540 bytes) within reach of its entry"},
      // The first 539 entries reach no byte past the table's end, and their
      // 100-byte blocks do not fit in the reach before it.
      {"blocks that must lie before their table", Table(6000, 0, 538, 100), true,
       "t.INI:234: no layout exists: song 0's blocks from song 0 block 225 (b224.BIN) on that "
       "must lie before its block table take 31500 bytes, more than the 31420 there within "
       "reach of that entry"},
      // The last 400 entries reach no byte before the table's start.
      {"blocks that must lie after their table", Table(6000, 5600, 5999, 100), true,
       "t.INI:5931: no layout exists: song 0's blocks up to song 0 block 5922 (b5921.BIN) that "
       "must lie after its block table take 32478 bytes, more than can start within reach of "
       "that entry"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Label);
    std::vector<std::string> Blocks;
    TPackModel M = SongsOfBlocks(Case.Sizes, Blocks);
    if (Case.Together) {
      M.Songs.resize(1);
      M.Songs[0].Blocks.clear();
      for (std::uint32_t B = 0; B < Blocks.size(); ++B)
        M.Songs[0].Blocks.push_back({B, 0x100, 10 + B, 20 + B});
    }
    for (std::size_t S = 0; S < M.Songs.size(); ++S) {
      M.Songs[S].Line = static_cast<std::uint32_t>(100 + S);
      if (!Case.Together) M.Songs[S].Blocks[0].NameLine = static_cast<std::uint32_t>(10 + S);
    }
    const TPacked P = Pack(M, Blocks);
    ASSERT_TRUE(P.Error);
    const std::string Message = FormatPackMessage(*P.Error);
    EXPECT_EQ(Message.rfind("korvex-pack: " + Case.Says, 0), 0u) << Message;
    EXPECT_EQ(Message.find_first_of("\r\n"), std::string::npos) << Message;
    EXPECT_TRUE(P.Bytes.empty());
  }
}

// One song of Count blocks of Size bytes each, one entry a block.
TPackModel OneLongTable(std::size_t Count, std::size_t Size, std::vector<std::string>& Blocks) {
  TPackModel M = ModelWithBlocks(Count);
  M.Songs = {Song("long", {})};
  for (std::uint32_t B = 0; B < Count; ++B) {
    M.Songs[0].Blocks.push_back({B, 0x100, 10 + B, 10 + B});
    Blocks.push_back(Bytes(Size, static_cast<std::uint8_t>(B)));
  }
  return M;
}

TEST(PackLayout, ARefusalAfterASearchSaysItIsNoProof) {
  // No bound refuses these. The first two have a layout, the third is past
  // what the search finds: a refusal says that the search ran out of its
  // budget, never that no layout exists.
  struct TRow {
    const char* What;
    std::size_t Count, Size;
    bool OneTable;  // else Count songs of one block each
  };
  const TRow Rows[] = {
      // The song data, 5,460 blocks, the table and the other 540 blocks,
      // each block within reach of its entry.
      {"6,000 six-byte blocks in one table", 6000, 6, true},
      {"10,000 two-byte blocks in one table", 10000, 2, true},
      {"64 songs of one 2,030-byte block", 64, 2030, false},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.What);
    std::vector<std::string> Blocks;
    const TPacked P =
        Pack(Row.OneTable ? OneLongTable(Row.Count, Row.Size, Blocks)
                          : SongsOfBlocks(std::vector<std::size_t>(Row.Count, Row.Size), Blocks),
             Blocks);
    if (!P.Error) {
      EXPECT_EQ(Walk(P.Bytes).Failure, "");
      continue;
    }
    const std::string Message = FormatPackMessage(*P.Error);
    EXPECT_EQ(Message.rfind("korvex-pack: t.INI", 0), 0u) << Message;
    EXPECT_NE(Message.find(": no layout found within the search's budget: song "),
              std::string::npos)
        << Message;
    EXPECT_NE(Message.find(" is out of reach of "), std::string::npos) << Message;
    EXPECT_TRUE(P.Bytes.empty());
  }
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
