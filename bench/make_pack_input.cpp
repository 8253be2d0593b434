// Writes the descriptor and block files of one korvex-pack benchmark case,
// as korvex writes them, into a directory:
//
//   korvex_pack_bench_input CASE DIR
//
// CASE is "typical" (4 songs sharing one player block, each with its own
// tune data: 5 block files), "songs" (256 songs of 8 distinct 16-byte
// blocks), "sharedN" (256 songs that all load one list of N distinct
// 4-byte blocks), "far", "tight" or "refused". The descriptor is
// DIR/tune.INI, rendered from the tests' descriptor model. Prints the number
// of block files.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench_input.h"
#include "descriptor_model.h"
#include "tight_shapes.h"

namespace {

using TBlockFiles = std::vector<std::pair<std::string, TBytes>>;

struct TPackCase {
  TDescriptor Descriptor;
  TBlockFiles Files;
};

TSection PackSong(std::size_t Index, std::vector<TCode> Codes) {
  TSection Song;
  Song.Name = "Song " + std::to_string(Index);
  Song.Stack = 65535;
  Song.Init = Codes.front().Address;
  Song.Interrupt = Codes.front().Address + 6;
  Song.SongLength = 6000;
  Song.FadeLength = 250;
  Song.Codes = std::move(Codes);
  return Song;
}

std::string BlockName(std::size_t Song, std::size_t Block) {
  return CodeFileName("tun", Song, Block);
}

TPackCase Typical() {
  TPackCase Case;
  Case.Files.emplace_back(BlockName(0, 1), BenchBytes(6000, 1));
  for (std::size_t S = 0; S < 4; ++S) {
    Case.Files.emplace_back(BlockName(S, 2), BenchBytes(1000 + 300 * S, S + 2));
    Case.Descriptor.Songs.push_back(
        PackSong(S, {{BlockName(0, 1), 32768}, {BlockName(S, 2), 40000}}));
  }
  return Case;
}

TPackCase Songs() {
  TPackCase Case;
  for (std::size_t S = 0; S < 256; ++S) {
    std::vector<TCode> Codes;
    for (std::size_t B = 0; B < 8; ++B) {
      Case.Files.emplace_back(BlockName(S, B + 1), BenchBytes(16, S * 8 + B));
      Codes.push_back({BlockName(S, B + 1), static_cast<unsigned>(0x4000 + 0x100 * B)});
    }
    Case.Descriptor.Songs.push_back(PackSong(S, std::move(Codes)));
  }
  return Case;
}

TPackCase Shared(std::size_t Count) {
  TPackCase Case;
  std::vector<TCode> Codes;
  for (std::size_t B = 0; B < Count; ++B) {
    Case.Files.emplace_back(BlockName(0, B + 1), BenchBytes(4, B));
    Codes.push_back({BlockName(0, B + 1), static_cast<unsigned>(0x4000 + 4 * B)});
  }
  for (std::size_t S = 0; S < 256; ++S) Case.Descriptor.Songs.push_back(PackSong(S, Codes));
  return Case;
}

TPackCase Far() {
  TPackCase Case;
  for (std::size_t S = 0; S < 16; ++S) {
    std::vector<TCode> Codes;
    for (std::size_t B = 0; B < 8; ++B) {
      Case.Files.emplace_back(BlockName(S, B + 1),
                              BenchBytes(950 + 2 * ((S * 7 + B * 3) % 50), S * 8 + B));
      Codes.push_back({BlockName(S, B + 1), static_cast<unsigned>(0x4000 + 0x800 * B)});
    }
    Case.Descriptor.Songs.push_back(PackSong(S, std::move(Codes)));
  }
  return Case;
}

// A compilation of the tests' tight shapes: songs of one block each, of
// mixed sizes, then one long block, 146,000 bytes of distinct blocks within
// a few hundred bytes of what the chain of pointers reaches.
TPackCase Tight() {
  TPackCase Case;
  const std::vector<std::size_t> Sizes = CompilationSizes(146000);
  for (std::size_t S = 0; S < Sizes.size(); ++S) {
    Case.Files.emplace_back(BlockName(S, 1), BenchBytes(Sizes[S], S));
    Case.Descriptor.Songs.push_back(PackSong(S, {{BlockName(S, 1), 0x4000}}));
  }
  return Case;
}

TPackCase Refused() {
  TPackCase Case;
  for (std::size_t B = 0; B < 8; ++B)
    Case.Files.emplace_back(BlockName(0, B + 1), BenchBytes(4, B));
  for (std::size_t S = 0; S < 256; ++S) {
    std::vector<TCode> Codes;
    for (std::size_t K = 0; K < 700; ++K)
      Codes.push_back({BlockName(0, K % 8 + 1), static_cast<unsigned>(0x100 + S + 8 * K)});
    Case.Descriptor.Songs.push_back(PackSong(S, std::move(Codes)));
  }
  return Case;
}

TPackCase MakePackCase(const std::string& Name) {
  TPackCase Case;
  if (Name == "typical") {
    Case = Typical();
  } else if (Name == "songs") {
    Case = Songs();
  } else if (Name == "far") {
    Case = Far();
  } else if (Name == "tight") {
    Case = Tight();
  } else if (Name == "refused") {
    Case = Refused();
  } else if (Name.rfind("shared", 0) == 0) {
    Case = Shared(static_cast<std::size_t>(std::atoi(Name.c_str() + 6)));
  } else {
    throw std::invalid_argument("unknown case " + Name);
  }
  Case.Descriptor.Author = "Bench Composer";
  Case.Descriptor.Misc = "Made for timing runs";
  Case.Descriptor.FileVersion = 3;
  Case.Descriptor.PlayerVersion = 1;
  return Case;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s typical|songs|sharedN|far|tight|refused DIR\n", argv[0]);
    return 2;
  }
  try {
    const TPackCase Case = MakePackCase(argv[1]);
    const std::string Dir = argv[2];
    WriteBytes(Dir + "/tune.INI", RenderDescriptor(Case.Descriptor));
    for (const auto& [Name, Bytes] : Case.Files) WriteBytes(Dir + "/" + Name, Bytes);
    std::printf("%zu\n", Case.Files.size());
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], Error.what());
    return 1;
  }
  return 0;
}
