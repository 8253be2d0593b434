// Writes the fuzzer's seed corpus into the directory given as the argument:
// small AY files made with the test-side builder, each reaching another part
// of the reader and the output.
#include <cstdio>
#include <fstream>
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

void Write(const std::string& Dir, const std::string& Name, const TBytes& Bytes) {
  std::ofstream Out(Dir + "/" + Name, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(Bytes.data()),
            static_cast<std::streamsize>(Bytes.size()));
}

}  // namespace

int main(int ArgumentCount, char** Arguments) {
  if (ArgumentCount != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", Arguments[0]);
    return 2;
  }
  const std::string Dir = Arguments[1];
  const TBytes Typical_ = BuildAy(Typical()).Bytes;
  Write(Dir, "typical.ay", Typical_);
  Write(Dir, "many-songs.ay", BuildAy(ManySongs()).Bytes);
  Write(Dir, "cuts.ay", BuildAy(Cuts()).Bytes);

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
  return 0;
}
