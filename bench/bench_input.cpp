// Benchmark inputs and the plans the baseline follows.
//
// CASE is "typical" (3 songs, 6 blocks), "songs" (256 songs of 8 distinct
// blocks of up to 8 KiB each) or "sharedN" (256 songs that all point at one
// block table of N distinct blocks). The files are laid out by the tests' AY
// builder. Relative pointers reach only 32 KiB either way, so every
// structure sits close to what points at it: the "songs" blocks point into a
// pool behind the tables (the builder's trailer), and the one long shared
// table comes after every song's records, its blocks starting at their own
// table entries.
//
// The plan lists, in the order the tool produces them, everything a run
// writes: the console bytes, each block file (name, offset, length), and the
// descriptor as literal segments plus block lists whose lines
// "CodeName=NAME" and "CodeAddress=N" are to be formatted per entry:
//
//   korvex-plan 1
//   descriptor NAME
//   console BYTES          followed by BYTES raw bytes and a newline
//   file OFFSET LENGTH NAME
//   text BYTES             a literal descriptor segment, as console
//   list COUNT             followed by COUNT lines "FILEINDEX ADDRESS"
//   repeat LISTINDEX       the lines of that list, once more
//   end
#include "bench_input.h"

#include <cstdlib>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "descriptor_model.h"

TBytes BenchBytes(std::size_t Size, std::size_t Seed) {
  TBytes Bytes(Size);
  for (std::size_t I = 0; I < Size; ++I)
    Bytes[I] = static_cast<std::uint8_t>((I * 131 + Seed * 7 + (I >> 8)) & 0xFF);
  return Bytes;
}

namespace {

TSongSpec MakeSong(int I) {
  TSongSpec Song;
  Song.Name = "Tune number " + std::to_string(I);
  Song.Stack = static_cast<std::uint16_t>(0xF000 - I);
  Song.Init = static_cast<std::uint16_t>(0x8000 + I);
  Song.Interrupt = static_cast<std::uint16_t>(0x8100 + I);
  Song.SongLength = static_cast<std::uint16_t>(3000 + I);
  Song.FadeLength = 150;
  Song.HiReg = static_cast<std::uint8_t>(I & 0xFF);
  Song.LoReg = static_cast<std::uint8_t>((I * 3) & 0xFF);
  return Song;
}

TAySpec BenchFile() {
  TAySpec Fields;
  Fields.Author = "Bench Composer";
  Fields.Misc = "Made for timing runs";
  Fields.FileVersion = 3;
  Fields.PlayerVersion = 1;
  return Fields;
}

// 3 songs of 2 blocks, about 16 KiB: a block's bytes follow its table.
TAySpec Typical() {
  TAySpec Fields = BenchFile();
  unsigned Seed = 0;
  for (int I = 0; I < 3; ++I) {
    TSongSpec Song = MakeSong(I);
    Song.Blocks = {{.Address = 0x8000, .Bytes = BenchBytes(3000, ++Seed)},
                   {.Address = 0xC000, .Bytes = BenchBytes(2200, ++Seed)}};
    Fields.Songs.push_back(Song);
  }
  return Fields;
}

// 256 songs of 8 blocks each, all distinct: the offsets step through a
// pool behind the tables, the lengths run from 8 KiB down to 4.5 KiB.
TAySpec Songs() {
  TAySpec Fields = BenchFile();
  std::size_t K = 0;
  for (int I = 0; I < 256; ++I) {
    TSongSpec Song = MakeSong(I);
    for (int J = 0; J < 8; ++J)
      Song.Blocks.push_back({.Address = static_cast<std::uint16_t>(0x4000 + J * 0x1000),
                             .Length = static_cast<std::uint16_t>(8192 - J * 512),
                             .TrailerOffset = 8 * K++});
    Fields.Songs.push_back(Song);
  }
  Fields.Trailer = BenchBytes(16 * 1024 + 8192, 5);
  return Fields;
}

// 256 songs sharing one table of Count blocks; each entry's block starts at
// the entry itself, so every offset is distinct and within reach.
TAySpec Shared(int Count) {
  TAySpec Fields = BenchFile();
  Fields.TablesLast = true;
  for (int I = 0; I < 256; ++I) {
    TSongSpec Song = MakeSong(I);
    if (I > 0) Song.BlocksOf = 0;
    Fields.Songs.push_back(Song);
  }
  for (int J = 0; J < Count; ++J)
    Fields.Songs[0].Blocks.push_back(
        {.Address = static_cast<std::uint16_t>(0x4000 + (J * 7) % 0x8000),
         .Length = static_cast<std::uint16_t>(32 + (J % 8) * 32),
         .StoredPointer = -4});
  Fields.Trailer = BenchBytes(512, 9);
  return Fields;
}

// Plan lines are built by appending: g++ 12 at -O3 misreads chains of
// operator+ on temporary strings (-Wrestrict).
void AddWords(std::string& Plan, std::initializer_list<std::string_view> Words) {
  const char* Separator = "";
  for (std::string_view Word : Words) {
    Plan += Separator;
    Plan += Word;
    Separator = " ";
  }
  Plan += '\n';
}

void AddText(std::string& Plan, const std::string& Keyword, const std::string& Bytes) {
  AddWords(Plan, {Keyword, std::to_string(Bytes.size())});
  Plan += Bytes;
  Plan += '\n';
}

// The song whose block table song I reads.
std::size_t TableOwner(const TAySpec& Fields, std::size_t I) {
  const TSongSpec& S = Fields.Songs[I];
  if (S.DataOf >= 0) return TableOwner(Fields, static_cast<std::size_t>(S.DataOf));
  if (S.BlocksOf >= 0) return TableOwner(Fields, static_cast<std::size_t>(S.BlocksOf));
  return I;
}

// What the tool writes for Fields when it is run on AyName: the block files
// in order of first appearance, named after the song and block that
// introduce them; the same table shared by several songs repeats its lines.
// The generated blocks are never cut and never repeat an offset and length.
std::string MakePlan(const TAySpec& Fields, const TAyImage& Image, const std::string& AyName) {
  const std::string Base = AyName.substr(0, AyName.rfind('.'));
  const std::string Prefix = Base.substr(0, 3);
  const TDescriptor Model = Describe(Fields);
  std::string Plan = "korvex-plan 1\n";
  AddWords(Plan, {"descriptor", Base + ".INI"});
  AddText(Plan, "console", RenderConsole(Model));

  const std::size_t Songs = Fields.Songs.size();
  std::vector<int> FirstFile(Songs, -1);
  int Files = 0;
  for (std::size_t I = 0; I < Songs; ++I) {
    const std::size_t T = TableOwner(Fields, I);
    if (FirstFile[T] >= 0) continue;
    FirstFile[T] = Files;
    const std::vector<TBlockSpec>& Blocks = Fields.Songs[T].Blocks;
    for (std::size_t J = 0; J < Blocks.size(); ++J, ++Files) {
      const std::size_t Offset = Image.Layout.Songs[T].BlockBytes[J];
      const std::size_t Length = Blocks[J].Length ? *Blocks[J].Length : Blocks[J].Bytes.size();
      if (Offset + Length > Image.Bytes.size() || Blocks[J].Address + Length > 65536)
        throw std::logic_error("a benchmark block would be cut");
      AddWords(Plan, {"file", std::to_string(Offset), std::to_string(Length),
                      CodeFileName(Prefix, I, J + 1)});
    }
  }

  std::string Text = RenderHeader(Model);
  std::vector<int> ListOf(Songs, -1);
  int Lists = 0;
  for (std::size_t I = 0; I < Songs; ++I) {
    AddText(Plan, "text", Text + RenderSongHead(Model.Songs[I]));
    Text.clear();
    const std::size_t T = TableOwner(Fields, I);
    if (ListOf[T] >= 0) {
      AddWords(Plan, {"repeat", std::to_string(ListOf[T])});
      continue;
    }
    ListOf[T] = Lists++;
    const std::vector<TBlockSpec>& Blocks = Fields.Songs[T].Blocks;
    AddWords(Plan, {"list", std::to_string(Blocks.size())});
    for (std::size_t J = 0; J < Blocks.size(); ++J)
      AddWords(Plan, {std::to_string(FirstFile[T] + static_cast<int>(J)),
                      std::to_string(Blocks[J].Address)});
  }
  return Plan + "end\n";
}

}  // namespace

TBenchInput MakeBenchInput(const std::string& Case, const std::string& AyName) {
  TAySpec Fields;
  if (Case == "typical") {
    Fields = Typical();
  } else if (Case == "songs") {
    Fields = Songs();
  } else if (Case.rfind("shared", 0) == 0) {
    Fields = Shared(std::atoi(Case.c_str() + 6));
  } else {
    throw std::invalid_argument("unknown case " + Case);
  }
  const TAyImage Image = BuildAy(Fields);
  return {Image.Bytes, MakePlan(Fields, Image, AyName)};
}
