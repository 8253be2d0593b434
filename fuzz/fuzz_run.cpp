// The fuzz target of korvex's whole run: one run over the input, in a
// scratch directory that is emptied after every input (split_in_process.h).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "split_in_process.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  static const std::string Dir = ScratchDirectory("run");
  SplitInProcess(Dir, "in.ay", std::string_view(reinterpret_cast<const char*>(Data), Size));
  return 0;
}
