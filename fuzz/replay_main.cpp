// Runs the fuzz target over files and directories of inputs without the
// fuzzer, e.g. under g++ and the sanitizers. Each input is handed over in a
// heap buffer of exactly its size, so that reading one byte past it is seen.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size);

namespace {

void Replay(const std::filesystem::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  const std::vector<char> Bytes((std::istreambuf_iterator<char>(In)),
                                std::istreambuf_iterator<char>());
  const auto Buffer = std::make_unique<std::uint8_t[]>(Bytes.size());
  std::copy(Bytes.begin(), Bytes.end(), Buffer.get());
  LLVMFuzzerTestOneInput(Buffer.get(), Bytes.size());
}

}  // namespace

int main(int ArgumentCount, char** Arguments) {
  std::size_t Inputs = 0;
  for (int I = 1; I < ArgumentCount; ++I) {
    const std::filesystem::path Path = Arguments[I];
    if (!std::filesystem::exists(Path)) continue;  // e.g. no kept inputs yet
    if (std::filesystem::is_directory(Path)) {
      for (const auto& Entry : std::filesystem::directory_iterator(Path)) {
        if (!Entry.is_regular_file()) continue;
        Replay(Entry.path());
        ++Inputs;
      }
    } else {
      Replay(Path);
      ++Inputs;
    }
  }
  std::fprintf(stderr, "replayed %zu inputs\n", Inputs);
  return 0;
}
