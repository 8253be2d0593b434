// Writes one benchmark input and the plan the baseline follows.
//
//   korvex_bench_input CASE AYFILE PLANFILE
//
// The tool is then run in AYFILE's directory with AYFILE's bare name.
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "bench_input.h"

namespace {}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s typical|songs|sharedN AYFILE PLANFILE\n", argv[0]);
    return 2;
  }
  try {
    std::string AyName = argv[2];
    AyName = AyName.substr(AyName.rfind('/') + 1);
    const TBenchInput Input = MakeBenchInput(argv[1], AyName);
    WriteBytes(argv[2], Input.Bytes);
    WriteBytes(argv[3], Input.Plan);
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], Error.what());
    return 1;
  }
  return 0;
}
