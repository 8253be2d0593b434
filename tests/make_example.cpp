// Writes the example AY file: three songs, a block shared by two of them, a
// zero Init that takes the first block's address, and a block whose length
// runs past the end of the address space.
#include <cstdio>
#include <exception>

#include "ay_builder.h"

namespace {

TAySpec ExampleFields() {
  // A tiny player body: di; ld sp,#F000; im 1; ei; ret; then a data run.
  TBytes Player = {0xF3, 0x31, 0x00, 0xF0, 0xED, 0x56, 0xFB, 0xC9};
  TBytes Tail = Pattern(256, 0x40);

  TAySpec Fields;
  Fields.FileVersion = 3;
  Fields.PlayerVersion = 1;
  Fields.FirstSong = 0;
  Fields.Author = "Ada Quill";
  Fields.Misc = "Example tune for korvex";

  TSongSpec Overture;
  Overture.Name = "Overture";
  Overture.SongLength = 3000;
  Overture.FadeLength = 150;
  Overture.Stack = 0xF000;
  Overture.Init = 0;  // taken from the first block: 0x8000
  Overture.Interrupt = 0x8004;
  Overture.Blocks = {
      {.Address = 0x8000, .Bytes = Player},
      // 256 bytes stored at 0xFF80: only the first 128 fit below 65536.
      {.Address = 0xFF80, .Bytes = Tail},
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

  TSongSpec Coda;
  Coda.Name = "Coda";
  Coda.SongLength = 400;
  Coda.FadeLength = 50;
  Coda.Stack = 0xE000;
  Coda.Init = 0;
  Coda.Blocks = {{.Address = 0x7000, .Bytes = {0xC9}}};

  Fields.Songs = {Overture, Reprise, Coda};
  return Fields;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: korvex_make_example OUTPUT.ay\n");
    return 2;
  }
  try {
    WriteBytes(argv[1], BuildAy(ExampleFields()).Bytes);
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "korvex_make_example: %s\n", Error.what());
    return 1;
  }
  return 0;
}
