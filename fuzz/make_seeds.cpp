// Writes the fuzzer's seed corpus into the directory given as the argument:
// AY files made with the test-side builder, each reaching another part of
// the reader and the output; one is larger than the 64 KiB read window.
#include <cstdio>
#include <exception>
#include <string>

#include "ay_builder.h"

namespace {

TSongSpec SongWith(std::string Name, std::vector<TBlockSpec> Blocks) {
  TSongSpec Song;
  Song.Name = std::move(Name);
  Song.Blocks = std::move(Blocks);
  return Song;
}

TAySpec Typical() {
  TAySpec Fields;
  Fields.Author = "Ann Example";
  Fields.Misc = "Seed";
  Fields.Songs = {SongWith("One", {{.Address = 0x8000, .Bytes = Pattern(40)},
                                   {.Address = 0x9000, .Bytes = Pattern(9, 7)}}),
                  SongWith("Two", {{.Address = 0x4000, .SameBytesAs = TBlockRef{0, 0}},
                                   {.Address = 0xA000, .Bytes = Pattern(17, 3)}})};
  return Fields;
}

TAySpec ManySongs() {
  TAySpec Fields;
  Fields.Author = "Many";
  for (int I = 0; I < 256; ++I) {
    std::string Name = "S";
    Name += std::to_string(I);
    TSongSpec Song = SongWith(Name, {});
    if (I == 0)
      Song.Blocks = {{.Address = 0x8000, .Bytes = Pattern(3)}, {.Address = 0x9000, .Bytes = {}}};
    if (I > 0) Song.BlocksOf = 0;
    if (I % 2 == 1) Song.NameOf = 0;
    Fields.Songs.push_back(Song);
  }
  return Fields;
}

TAySpec Cuts() {
  TAySpec Fields;
  Fields.Songs = {
      SongWith("Cut", {{.Address = 0xFF00, .Bytes = Pattern(512)},            // address cut
                       {.Address = 0x1000, .Bytes = {}, .Length = 0},         // empty
                       {.Address = 0x2000, .Length = 9, .OffsetTarget = -4},  // before the file
                       {.Address = 0x3000, .Length = 700}})};                 // past the end
  return Fields;
}

// Past the 64 KiB read window: the song table in the second half of the
// window, one song's name and records across its edge at 65,536, and block
// bytes far behind it (about 96 KiB in all).
TAySpec PastTheWindow() {
  TAySpec Fields;
  Fields.Author = "Far";
  Fields.SongTableAt = 32780;
  TSongSpec Song = SongWith("Across", {{.Address = 0x8000, .Bytes = Pattern(30000)},
                                       {.Address = 0xF000, .Bytes = Pattern(700, 9)}});
  Song.At = 65536 - 4;
  Fields.Songs = {Song};
  return Fields;
}

void Write(const std::string& Dir, const std::string& Name, const TBytes& Bytes) {
  WriteBytes(Dir + "/" + Name, Bytes);
}

void WriteSeeds(const std::string& Dir) {
  const TBytes Typical_ = BuildAy(Typical()).Bytes;
  Write(Dir, "typical.ay", Typical_);
  Write(Dir, "many-songs.ay", BuildAy(ManySongs()).Bytes);
  Write(Dir, "cuts.ay", BuildAy(Cuts()).Bytes);
  Write(Dir, "past-the-window.ay", BuildAy(PastTheWindow()).Bytes);

  TAySpec ZeroInit = Typical();
  ZeroInit.Songs[0].Init = 0;
  ZeroInit.Songs[1].Init = 0x1234;
  Write(Dir, "zero-init.ay", BuildAy(ZeroInit).Bytes);

  TBytes Truncated = Typical_;
  Truncate(Truncated, Truncated.size() / 2);
  Write(Dir, "truncated.ay", Truncated);

  TBytes NotEmul = Typical_;
  NotEmul[4] = 'A';
  Write(Dir, "not-emul.ay", NotEmul);

  TAyImage NoTerminator = BuildAy(Typical());
  Truncate(NoTerminator.Bytes, NoTerminator.Layout.Songs[1].Terminator);
  Write(Dir, "no-terminator.ay", NoTerminator.Bytes);
}

}  // namespace

int main(int ArgumentCount, char** Arguments) {
  if (ArgumentCount != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", Arguments[0]);
    return 2;
  }
  try {
    WriteSeeds(Arguments[1]);
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "%s: %s\n", Arguments[0], Error.what());
    return 1;
  }
  return 0;
}
