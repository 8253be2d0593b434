// Writes the project's two example AY files into the directory it is given.
//
// example.ay is clean: korvex-info finds nothing in it. Three songs, a block
// shared by two of them, a zero Init that takes the first block's address,
// a block that ends exactly at the end of the address space. Its texts and
// blocks are sized so that every 16-bit structure lies at an even offset.
//
// damaged.ay shows a finding of each level: one block runs past the end of
// the address space, one song has no INTERRUPT, and the file is cut short
// inside the last song's block table, as a download that broke off would be.
#include <cstdio>
#include <exception>
#include <string>

#include "ay_builder.h"

namespace {

// A tiny player body: di; ld sp,#F000; im 1; ei; ret; then a data run.
const TBytes Player = {0xF3, 0x31, 0x00, 0xF0, 0xED, 0x56, 0xFB, 0xC9};

TAySpec CleanFields() {
  TAySpec Fields;
  Fields.FileVersion = 3;
  Fields.PlayerVersion = 1;
  Fields.FirstSong = 0;
  Fields.Author = "Ada Quill";
  Fields.Misc = "Example tune for korvex";

  TSongSpec Prelude;
  Prelude.Name = "Prelude";
  Prelude.SongLength = 3000;
  Prelude.FadeLength = 150;
  Prelude.Stack = 0xF000;
  Prelude.Init = 0;  // taken from the first block: 0x8000
  Prelude.Interrupt = 0x8004;
  Prelude.Blocks = {
      {.Address = 0x8000, .Bytes = Player},
      // The last 128 bytes of the address space, to the byte.
      {.Address = 0xFF80, .Bytes = Pattern(128, 0x40)},
  };

  TSongSpec Reprise;
  Reprise.Name = "Reprise";
  Reprise.SongLength = 1200;
  Reprise.HiReg = 0x12;
  Reprise.LoReg = 0x34;
  Reprise.Stack = 0xF000;
  Reprise.Init = 0x9000;
  Reprise.Interrupt = 0x9004;
  Reprise.Blocks = {
      // The player again, loaded elsewhere: one block file serves both songs.
      {.Address = 0x9000, .SameBytesAs = TBlockRef{0, 0}},
      {.Address = 0xC000, .Bytes = {0x01, 0x02, 0x03, 0x05, 0x08, 0x0D}},
  };

  TSongSpec Codetta;
  Codetta.Name = "Codetta";
  Codetta.SongLength = 400;
  Codetta.FadeLength = 50;
  Codetta.Stack = 0xE000;
  Codetta.Init = 0;
  Codetta.Interrupt = 0x7001;  // the ret after ei
  Codetta.Blocks = {{.Address = 0x7000, .Bytes = {0xFB, 0xC9}}};

  Fields.Songs = {Prelude, Reprise, Codetta};
  return Fields;
}

TBytes Damaged() {
  TAySpec Fields = CleanFields();
  Fields.Songs[0].Blocks[1].Bytes = Pattern(256, 0x40);  // 128 past 65536
  Fields.Songs[2].Interrupt = 0;
  TAyImage Image = BuildAy(Fields);
  // Two bytes into the last block table's only entry.
  Truncate(Image.Bytes, Image.Layout.Songs[2].BlockTable + 2);
  return Image.Bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: korvex_make_example DIR\n");
    return 2;
  }
  try {
    const std::string Dir = argv[1];
    WriteBytes(Dir + "/example.ay", BuildAy(CleanFields()).Bytes);
    WriteBytes(Dir + "/damaged.ay", Damaged());
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "korvex_make_example: %s\n", Error.what());
    return 1;
  }
  return 0;
}
