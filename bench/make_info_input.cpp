// Writes the generated files of korvex-info's benchmark into a directory:
// COUNT AY files of 1 to 8 songs with 1 to 6 blocks of up to 600 bytes each
// (so that every pointer reaches), some shared, some cut, from a fixed seed:
// every run reads the same files.
//
//   korvex_info_bench_input DIR COUNT
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "ay_builder.h"

int main(int ArgumentCount, char** Arguments) {
  if (ArgumentCount != 3) {
    std::fprintf(stderr, "usage: korvex_info_bench_input DIR COUNT\n");
    return 2;
  }
  const std::string Directory = Arguments[1];
  const int Count = std::atoi(Arguments[2]);
  std::mt19937 Random(17);
  auto Between = [&Random](int Low, int High) {
    return std::uniform_int_distribution<int>(Low, High)(Random);
  };
  for (int F = 0; F < Count; ++F) {
    TAySpec Fields;
    Fields.FileVersion = 3;
    Fields.Author = "Composer " + std::to_string(F);
    Fields.Misc = "generated for the benchmark";
    const int Songs = Between(1, 8);
    for (int S = 0; S < Songs; ++S) {
      TSongSpec Song;
      Song.Name = "Song " + std::to_string(S) + " of file " + std::to_string(F);
      Song.SongLength = static_cast<std::uint16_t>(Between(0, 65535));
      Song.Stack = 0xF000;
      Song.Interrupt = static_cast<std::uint16_t>(Between(0, 1) != 0 ? 0x38 : 0);
      const int Blocks = Between(1, 6);
      for (int B = 0; B < Blocks; ++B) {
        if (S > 0 && B == 0 && Between(0, 2) == 0) {
          Song.Blocks.push_back({0x4000, {}, {}, {}, TBlockRef{0, 0}});
          continue;
        }
        const auto Address = static_cast<std::uint16_t>(Between(1, 0xFF) << 8);
        TBlockSpec Block{Address, Pattern(static_cast<std::size_t>(Between(1, 600)))};
        if (Between(0, 9) == 0) Block.Length = 0xFFFF;  // cut by both ends
        Song.Blocks.push_back(Block);
      }
      Song.Init = Song.Blocks.front().Address;
      Fields.Songs.push_back(Song);
    }
    char Name[32];
    std::snprintf(Name, sizeof Name, "/gen%04d.ay", F);
    WriteBytes(Directory + Name, BuildAy(Fields).Bytes);
  }
  return 0;
}
