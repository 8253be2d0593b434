// Runs the fuzz target over files and directories of inputs without the
// fuzzer, e.g. under g++ and the sanitizers. Each input is handed over in a
// heap buffer of exactly its size, so that reading one byte past it is seen.
//
// A path that does not exist or cannot be read fails the replay: a folder of
// kept inputs that has gone missing must not pass for one that was replayed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size);

namespace {

namespace fs = std::filesystem;

bool Replay(const fs::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) return false;
  const std::vector<char> Bytes((std::istreambuf_iterator<char>(In)),
                                std::istreambuf_iterator<char>());
  if (In.bad()) return false;
  const auto Buffer = std::make_unique<std::uint8_t[]>(Bytes.size());
  std::copy(Bytes.begin(), Bytes.end(), Buffer.get());
  LLVMFuzzerTestOneInput(Buffer.get(), Bytes.size());
  return true;
}

// The regular files directly in Dir, in name order so that a failure
// repeats in the same place.
std::vector<fs::path> FilesIn(const fs::path& Dir, std::error_code& Error) {
  std::vector<fs::path> Files;
  for (fs::directory_iterator Entry(Dir, Error), End; !Error && Entry != End;
       Entry.increment(Error))
    if (Entry->is_regular_file()) Files.push_back(Entry->path());
  std::sort(Files.begin(), Files.end());
  return Files;
}

bool Refuse(const fs::path& Path, const char* Why) {
  std::fprintf(stderr, "replay: %s: %s\n", Path.string().c_str(), Why);
  return false;
}

// Replays Path, a file or a directory of files; false, with a message, when
// it is missing or cannot be read.
bool ReplayPath(const fs::path& Path, std::size_t& Inputs) {
  std::error_code Error;
  const fs::file_status Status = fs::status(Path, Error);
  if (!fs::exists(Status)) return Refuse(Path, "no such file or directory");
  if (!fs::is_directory(Status)) {
    if (!Replay(Path)) return Refuse(Path, "cannot be read");
    ++Inputs;
    return true;
  }
  const std::vector<fs::path> Files = FilesIn(Path, Error);
  if (Error) return Refuse(Path, "cannot be listed");
  for (const fs::path& File : Files) {
    if (!Replay(File)) return Refuse(File, "cannot be read");
    ++Inputs;
  }
  std::fprintf(stderr, "replay: %s: %zu inputs\n", Path.string().c_str(), Files.size());
  return true;
}

}  // namespace

int main(int ArgumentCount, char** Arguments) {
  if (ArgumentCount < 2) {
    std::fprintf(stderr, "usage: %s FILE_OR_DIRECTORY...\n", Arguments[0]);
    return 2;
  }
  std::size_t Inputs = 0;
  bool AllThere = true;
  for (int I = 1; I < ArgumentCount; ++I) AllThere = ReplayPath(Arguments[I], Inputs) && AllThere;
  std::fprintf(stderr, "replayed %zu inputs\n", Inputs);
  return AllThere ? 0 : 1;
}
