/*
 * Checks which block files a split plans and what they are called. AddSong builds a model by hand,
 * PlanBlockFiles turns it into a list of files and, for each block list, the indexes of the files
 * its blocks use, and FindBlock then looks a file up by offset and length.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "output/output.h"

namespace {

TEST(BlockFileName, PlainDecimalNumbers) {
  EXPECT_EQ(BlockFileName("tun", 0, 1), "tun_0_1.BIN");
  EXPECT_EQ(BlockFileName("tun", 12, 3), "tun_12_3.BIN");
  EXPECT_EQ(BlockFileName("ab", 255, 10000), "ab_255_10000.BIN");
  EXPECT_EQ(BlockFileName("dir", 0, 1), "dir_0_1.BIN");
}

using TEntries = std::initializer_list<std::tuple<std::uint16_t, std::uint16_t, std::int64_t>>;

// Adds a song with a block list of its own.
void AddSong(TAyModel& Model, TEntries Blocks) {
  TBlockList& List = Model.BlockLists.emplace_back();
  for (auto [Address, Length, Offset] : Blocks) {
    List.Addresses.push_back(Address);
    List.Lengths.push_back(Length);
    List.Offsets.push_back(Offset);
  }
  TSong& Song = Model.Songs.emplace_back();
  Song.BlockList = static_cast<std::uint32_t>(Model.BlockLists.size() - 1);
}

TEST(PlanBlockFiles, SameOffsetAndLengthShareTheFirstFile) {
  TAyModel Model;
  AddSong(Model,
          {{0x8000, 100, 40}, {0x9000, 10, 140}, {0xA000, 100, 40}});  // repeat within a song
  AddSong(Model, {{0x4000, 100, 40},   // other address, same bytes: shared
                  {0x9000, 11, 140},   // same offset, other length: new
                  {0x9000, 10, 141},   // other offset, same length: new
                  {0x9000, 0, 500}});  // zero length gets a file too
  AddSong(Model, {});
  AddSong(Model, {{0x9000, 0, 500}, {0x9000, 10, -3}});
  // The copy carries the same BlockList index, so it adds neither files nor a row to
  // BlockFilesOfList: five songs, four rows below.
  Model.Songs.push_back(Model.Songs[1]);  // song 4 reaches the table of song 1
  TOutput Output;
  Output.NamePrefix = "tun";
  PlanBlockFiles(Output, Model);

  // The numbers in a name are the song's index and the block's place in its table counted from 1,
  // not a running count: song 1's first block is shared, so its first new file is tun_1_2.BIN.
  const std::vector<std::string> Names = {"tun_0_1.BIN", "tun_0_2.BIN", "tun_1_2.BIN",
                                          "tun_1_3.BIN", "tun_1_4.BIN", "tun_3_2.BIN"};
  ASSERT_EQ(Output.WrittenBlocks.size(), Names.size());
  for (std::size_t I = 0; I < Names.size(); ++I) EXPECT_EQ(Output.WrittenBlocks[I].Name, Names[I]);
  const std::vector<std::vector<std::uint32_t>> Files = {{0, 1, 0}, {0, 2, 3, 4}, {}, {4, 5}};
  EXPECT_EQ(Output.BlockFilesOfList, Files);

  // AddSong's tuples run address, length, offset, while FindBlock takes the offset before the
  // length.
  const TBlock* Found = FindBlock(Output, 40, 100);
  ASSERT_NE(Found, nullptr);
  EXPECT_EQ(Found->Name, "tun_0_1.BIN");
  EXPECT_EQ(FindBlock(Output, 40, 99), nullptr);
  EXPECT_EQ(FindBlock(Output, 41, 100), nullptr);
  ASSERT_NE(FindBlock(Output, -3, 10), nullptr);
  EXPECT_EQ(FindBlock(Output, -3, 10)->Name, "tun_3_2.BIN");
}

}  // namespace
