#include "fault_cases.h"

#include <string>

// The typical run: two songs of two blocks, the second song's first block
// the same as the first song's first block.
TAyImage SharedBlockFile() {
  TAySpec Fields;
  Fields.Author = "Ann Example, composer";
  Fields.Misc = "Demo";
  TSongSpec First;
  First.Name = "The first song of the file";  // long texts live on the heap
  First.SongLength = 300;
  First.Init = 0x8000;
  First.Blocks = {{.Address = 0x8000, .Bytes = Pattern(40)},
                  {.Address = 0x9000, .Bytes = Pattern(9, 7)}};
  TSongSpec Second;
  Second.Name = "Two";
  Second.Init = 0x4000;
  Second.Blocks = {{.Address = 0x4000, .SameBytesAs = TBlockRef{0, 0}},
                   {.Address = 0xA000, .Bytes = Pattern(17, 3)}};
  Fields.Songs = {First, Second};
  return BuildAy(Fields);
}

// Twelve songs: some share names, data or block tables, some have no blocks.
TAyImage ManySongsFile() {
  TAySpec Fields;
  Fields.Author = "Many";
  Fields.Misc = "";
  for (int I = 0; I < 12; ++I) {
    TSongSpec Song;
    Song.Name = "Song number " + std::to_string(I) + " of twelve";
    Song.Stack = static_cast<std::uint16_t>(I);
    if (I % 3 == 0)
      Song.Blocks = {
          {.Address = static_cast<std::uint16_t>(0x1000 * (I + 1)), .Bytes = Pattern(5, I)}};
    if (I % 3 == 1) Song.BlocksOf = I - 1;
    if (I == 11) Song.NameOf = 2;
    Fields.Songs.push_back(Song);
  }
  return BuildAy(Fields);
}

// A block of length zero between two others.
TAyImage ZeroLengthBlockFile() {
  TAySpec Fields;
  Fields.Author = "Z";
  Fields.Misc = "zero";
  TSongSpec Song;
  Song.Name = "Empty middle";
  Song.Blocks = {{.Address = 0x8000, .Bytes = Pattern(6)},
                 {.Address = 0x9000, .Bytes = {}},
                 {.Address = 0xFFF0, .Bytes = Pattern(32, 9)}};  // cut to 16 by the address space
  Fields.Songs = {Song};
  return BuildAy(Fields);
}
