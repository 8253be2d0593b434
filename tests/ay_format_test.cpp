// The rules of the AY format that every program shares: which distances a
// relative pointer reaches, and that the bytes written for a reaching one
// lead back to the target; the cut of a block to the address space and the
// file; the default INIT; the key of a block's bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "format/ay_format.h"

namespace {

TEST(AyFormat, PointersReachSixteenSignedBitsButNeverZero) {
  struct TCase {
    std::int64_t Distance;
    bool Reaches;
  };
  const TCase Cases[] = {
      {-32769, false},                 // one past the farthest back
      {-32768, true},                  // the farthest back
      {-1, true},      {0, false},     // a zero pointer means a missing structure
      {1, true},       {32767, true},  // the farthest forward
      {32768, false},                  // would be written as -32768
  };
  // Fields near the start, in the middle and far into a large file.
  for (const std::int64_t Field : {std::int64_t{12}, std::int64_t{40000}, std::int64_t{1} << 40}) {
    for (const TCase& Case : Cases) {
      const std::int64_t Target = Field + Case.Distance;
      EXPECT_EQ(PointerReaches(Field, Target), Case.Reaches)
          << "field " << Field << ", distance " << Case.Distance;
      if (Case.Reaches) {
        EXPECT_EQ(PointerTarget(Field, PointerBytes(Field, Target)), Target)
            << "field " << Field << ", distance " << Case.Distance;
      }
    }
  }
}

TEST(AyFormat, BlocksAreCutToTheAddressSpaceThenToTheFile) {
  constexpr std::int64_t FileSize = 1000;
  struct TCase {
    std::uint16_t Address;
    std::uint16_t Length;
    std::int64_t Offset;
    TBlockCut Cut;  // Length, AddressCut, Readable, InFile, FileCut, Held
  };
  const TCase Cases[] = {
      {0x8000, 100, 200, {100, 0, true, 100, 0, 100}},              // inside both
      {0x8000, 0, 200, {0, 0, true, 0, 0, 0}},                      // length 0
      {0xFF00, 0x100, 200, {0x100, 0, true, 0x100, 0, 0x100}},      // up to the end of the space
      {0xFF00, 0x101, 200, {0x100, 1, true, 0x100, 0, 0x100}},      // one byte past it
      {0xFFFF, 0xFFFF, 200, {1, 0xFFFE, true, 1, 0, 1}},            // the last address
      {0x8000, 100, 900, {100, 0, true, 100, 0, 100}},              // up to the end of the file
      {0x8000, 100, 901, {100, 0, true, 99, 1, 99}},                // one byte past it
      {0xFFC0, 100, 980, {0x40, 36, true, 20, 44, 20}},             // both cuts, space first
      {0x8000, 100, 1000, {100, 0, true, 0, 100, 0}},               // offset at the end of the file
      {0x8000, 0, 1000, {0, 0, true, 0, 0, 0}},                     // there with length 0
      {0x8000, 100, 1001, {100, 0, false, 0, 100, 0xFFFF}},         // one past the end: wraps
      {0x8000, 0, 1001, {0, 0, false, 0, 0, 0xFFFF}},               // even with length 0
      {0x8000, 100, 1000 + 32767, {100, 0, false, 0, 100, 32769}},  // the farthest a pointer goes
      {0x8000, 100, -1, {100, 0, false, 0, 100, 100}},              // before the start
      {0x8000, 2000, -1, {2000, 0, false, 0, 2000, 1001}},          // before and past the end
  };
  for (const TCase& Case : Cases) {
    const TBlockCut Cut = CutBlock(Case.Address, Case.Length, Case.Offset, FileSize);
    const auto Row = testing::Message() << "address " << Case.Address << ", length " << Case.Length
                                        << ", offset " << Case.Offset;
    EXPECT_EQ(Cut.Length, Case.Cut.Length) << Row;
    EXPECT_EQ(Cut.AddressCut, Case.Cut.AddressCut) << Row;
    EXPECT_EQ(Cut.Readable, Case.Cut.Readable) << Row;
    EXPECT_EQ(Cut.InFile, Case.Cut.InFile) << Row;
    EXPECT_EQ(Cut.FileCut, Case.Cut.FileCut) << Row;
    EXPECT_EQ(Cut.Held, Case.Cut.Held) << Row;
    // The cuts and the bytes kept add up to the table's length.
    EXPECT_EQ(Cut.AddressCut + Cut.InFile + Cut.FileCut, Case.Length) << Row;
  }
}

TEST(AyFormat, AZeroInitTakesTheFirstBlocksAddress) {
  EXPECT_EQ(SongInit(0x1234, 0x8000), 0x1234);
  EXPECT_EQ(SongInit(0, 0x8000), 0x8000);
  EXPECT_EQ(SongInit(0, 0), 0);  // no blocks
}

TEST(AyFormat, BlockKeysDifferWhereOffsetOrLengthDoes) {
  // Offsets before the start of the file, near it and far past 4 GiB, with
  // lengths at the edges of each half of 16 bits: every pair its own key.
  std::set<std::uint64_t> Keys;
  int Pairs = 0;
  for (const std::int64_t Offset :
       {std::int64_t{-32768}, std::int64_t{-2}, std::int64_t{-1}, std::int64_t{0}, std::int64_t{1},
        std::int64_t{2}, std::int64_t{1} << 40, (std::int64_t{1} << 40) + 1}) {
    for (const std::uint16_t Length : {0, 1, 0x7FFF, 0x8000, 0xFFFF}) {
      Keys.insert(BlockKey(Offset, Length));
      ++Pairs;
    }
  }
  EXPECT_EQ(Keys.size(), static_cast<std::size_t>(Pairs));
}

}  // namespace
