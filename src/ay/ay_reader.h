// Reading an AY file of the Z80-emulation type into the run-wide model,
// through the checked file: every pointer is followed as it stands, and a
// failure ends the run with its report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/ay_format.h"
#include "io/checked_file.h"

// The blocks of one block table: entries of Address, Length, OffsetPointer
// (6 bytes each), ended by an Address of 0 of which only the 2 address bytes
// are read. Entry j of the three lists describes block number j + 1. Songs
// whose block pointers reach the same table share its list, since the same
// bytes always give the same blocks.
struct TBlockList {
  std::vector<std::uint16_t> Addresses;  // never 0
  std::vector<std::uint16_t> Lengths;    // TBlockCut::Held
  std::vector<std::int64_t> Offsets;     // absolute file positions
};

// A text of the file: its bytes up to its zero byte. Texts that end at the
// same zero byte are suffixes of one another, so the longest of them read so
// far is held once, in TAyModel::Texts, and each is its last Length bytes:
// 256 names into one long text cost one copy of it.
struct TText {
  std::uint32_t Held = 0;  // entry in TAyModel::Texts
  std::size_t Length = 0;
};

struct TAyModel {
  TConsole Console;                 // where the rejection of a file is said
  bool OpenWithoutWaiting = false;  // as OpenInput takes it
  TInputFile AyFile;
  TAyHeader Header{};
  TText AuthorText;
  TText MiscText;
  std::vector<TText> SongNames;
  std::vector<TSong> Songs;
  std::vector<TBlockList> BlockLists;
  // No two of these end at the same zero byte.
  std::vector<std::string> Texts;
};

inline const TBlockList& BlocksOf(const TAyModel& Model, const TSong& Song) {
  return Model.BlockLists[Song.BlockList];
}

inline std::string_view TextOf(const TAyModel& Model, TText Text) {
  const std::string& Held = Model.Texts[Text.Held];
  return std::string_view(Held).substr(Held.size() - Text.Length);
}

// Opens and reads the whole file. False: the file was rejected, its message
// written to Model.Console and the file closed. True: the model is filled and AyFile stays
// open for reading the block bytes.
bool ReadAyFile(TAyModel& Model, const std::string& FileName);
