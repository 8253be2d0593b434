// The fuzz target: one whole run of the tool over the input, with the output
// written into a scratch directory that is emptied after every input.
//
// The fuzzing build compiles the sources with KORVEX_RUN_ERROR_THROWS, so a
// run-time error unwinds back here as TRunEnded instead of ending the
// process: the fuzzer keeps its coverage and goes on with the next input,
// and the unwinding frees what the run allocated, so the leak checker still
// sees real leaks. The descriptors a failed run leaves open are closed here.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "app/run.h"
#include "io/checked_file.h"

namespace {

constexpr const char* InputName = "in.ay";
constexpr int WatchedFds = 16;

// The scratch directory and the fuzzer's own working directory, which holds
// its corpus paths: the run happens in the first, the fuzzer lives in the
// second.
int ScratchFd = -1;
int HomeFd = -1;

void Prepare() {
  if (ScratchFd >= 0) return;
  const char* Temp = std::getenv("TMPDIR");
  std::string Template = std::string(Temp != nullptr ? Temp : "/tmp") + "/korvex-fuzz-XXXXXX";
  if (mkdtemp(Template.data()) == nullptr) std::abort();
  ScratchFd = open(Template.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  HomeFd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (ScratchFd < 0 || HomeFd < 0) std::abort();
  // The console lines and reports would drown the fuzzer's own output.
  const int Null = open("/dev/null", O_WRONLY);
  if (Null < 0 || dup2(Null, 1) < 0) std::abort();
  close(Null);
}

void WriteInput(const std::uint8_t* Data, std::size_t Size) {
  const int Fd = open(InputName, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (Fd < 0) std::abort();
  for (std::size_t Done = 0; Done < Size;) {
    const ssize_t Written = write(Fd, Data + Done, Size - Done);
    if (Written <= 0) std::abort();
    Done += static_cast<std::size_t>(Written);
  }
  close(Fd);
}

void RemoveOutput() {
  DIR* Dir = opendir(".");
  if (Dir == nullptr) std::abort();
  while (const dirent* Entry = readdir(Dir)) {
    const std::string Name = Entry->d_name;
    if (Name != "." && Name != "..") unlink(Name.c_str());
  }
  closedir(Dir);
}

bool IsOpen(int Fd) { return fcntl(Fd, F_GETFD) != -1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  Prepare();
  if (fchdir(ScratchFd) != 0) std::abort();
  WriteInput(Data, Size);
  bool WasOpen[WatchedFds];
  for (int Fd = 0; Fd < WatchedFds; ++Fd) WasOpen[Fd] = IsOpen(Fd);

  const char* Arguments[] = {"korvex", InputName, nullptr};
  try {
    try {
      Run(2, Arguments);
    } catch (const std::bad_alloc&) {
      RunError(OutOfMemoryCode, TLocation::RunMemory);  // as main does
    }
  } catch (const TRunEnded&) {
  }

  for (int Fd = 0; Fd < WatchedFds; ++Fd)
    if (!WasOpen[Fd] && IsOpen(Fd)) close(Fd);
  RemoveOutput();
  if (fchdir(HomeFd) != 0) std::abort();
  return 0;
}
