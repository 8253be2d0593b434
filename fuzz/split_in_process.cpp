/*
 * Runs one fuzz input through Run and hands back its status, console text and output files. State
 * builds the scratch root and the long-lived descriptors on first use, and later calls share them.
 * Each run saves the input, moves standard output and the working directory, calls Run, then puts
 * both back before the results are collected. Both belong to the whole process, so two runs must
 * not overlap.
 */
#include "split_in_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "app/run.h"
#include "io/checked_file.h"

namespace {

constexpr int WatchedFds = 16;

struct TProcessState {
  std::string Root;
  int HomeFd = -1;     // the fuzzer's own working directory, where its corpus paths lead
  int ConsoleFd = -1;  // where standard output goes during a run
  int NullFd = -1;     // where it goes otherwise
};

TProcessState& State() {
  static TProcessState Current = [] {
    TProcessState Made;
    const char* Temp = std::getenv("TMPDIR");
    std::string Template = std::string(Temp != nullptr ? Temp : "/tmp") + "/korvex-fuzz-XXXXXX";
    if (mkdtemp(Template.data()) == nullptr) std::abort();
    Made.Root = Template;
    Made.HomeFd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    Made.ConsoleFd =
        open((Made.Root + "/console").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Made.NullFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (Made.HomeFd < 0 || Made.ConsoleFd < 0 || Made.NullFd < 0) std::abort();
    // The console lines and reports would drown the fuzzer's own output.
    if (dup2(Made.NullFd, 1) < 0) std::abort();
    return Made;
  }();
  return Current;
}

// Reads with pread from offset 0, so the descriptor's own offset, which the run's console output
// has moved forward, does not matter.
std::string ReadAll(int Fd) {
  std::string Bytes;
  char Chunk[65536];
  for (off_t At = 0;;) {
    const ssize_t Got = pread(Fd, Chunk, sizeof Chunk, At);
    if (Got < 0) std::abort();
    if (Got == 0) return Bytes;
    Bytes.append(Chunk, static_cast<std::size_t>(Got));
    At += Got;
  }
}

// Every file in Dir but Skip, by name; all of them are removed.
std::map<std::string, std::string> TakeFiles(const std::string& Dir, const std::string& Skip) {
  std::map<std::string, std::string> Files;
  DIR* Listing = opendir(Dir.c_str());
  if (Listing == nullptr) std::abort();
  while (const dirent* Entry = readdir(Listing)) {
    const std::string Name = Entry->d_name;
    if (Name == "." || Name == "..") continue;
    const std::string Path = Dir + "/" + Name;
    if (Name != Skip) {
      const int Fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
      if (Fd < 0) std::abort();
      Files[Name] = ReadAll(Fd);
      close(Fd);
    }
    if (unlink(Path.c_str()) != 0) std::abort();
  }
  closedir(Listing);
  return Files;
}

bool IsOpen(int Fd) { return fcntl(Fd, F_GETFD) != -1; }

}  // namespace

std::string ScratchDirectory(const std::string& Name) {
  const std::string Path = State().Root + "/" + Name;
  // A directory that already exists is accepted, so asking for the same Name again gives the same
  // path.
  if (mkdir(Path.c_str(), 0755) != 0 && errno != EEXIST) std::abort();
  return Path;
}

void SaveFile(const std::string& Path, std::string_view Bytes) {
  const int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Fd < 0) std::abort();
  for (std::size_t Done = 0; Done < Bytes.size();) {
    const ssize_t Written = write(Fd, Bytes.data() + Done, Bytes.size() - Done);
    if (Written <= 0) std::abort();
    Done += static_cast<std::size_t>(Written);
  }
  close(Fd);
}

TSplit SplitInProcess(const std::string& Dir, const std::string& InputName,
                      std::string_view Bytes) {
  TProcessState& Process = State();
  SaveFile(Dir + "/" + InputName, Bytes);
  bool WasOpen[WatchedFds];
  // Taken after State has opened its descriptors, so those count as open and survive the closing
  // loop after the run.
  for (int Fd = 0; Fd < WatchedFds; ++Fd) WasOpen[Fd] = IsOpen(Fd);
  // After dup2, descriptor 1 shares ConsoleFd's offset. Without the rewind, the next run would
  // write from where the last one stopped and leave a gap of zero bytes before its text.
  if (ftruncate(Process.ConsoleFd, 0) != 0 || lseek(Process.ConsoleFd, 0, SEEK_SET) != 0 ||
      dup2(Process.ConsoleFd, 1) < 0 || chdir(Dir.c_str()) != 0)
    std::abort();

  TSplit Split;
  const char* Arguments[] = {"korvex", InputName.c_str(), nullptr};
  // Two levels are needed: a TRunEnded thrown inside the bad_alloc handler is not seen by the
  // other handlers of the same try, only by the outer one.
  try {
    try {
      Split.Status = Run(2, Arguments);
    } catch (const std::bad_alloc&) {
      EndWithReport(OutOfMemoryCode, TLocation::RunMemory);  // as main does
    }
  } catch (const TRunEnded& Ended) {
    Split.Status = Ended.Code;
  }

  if (dup2(Process.NullFd, 1) < 0 || fchdir(Process.HomeFd) != 0) std::abort();
  for (int Fd = 0; Fd < WatchedFds; ++Fd)
    if (!WasOpen[Fd] && IsOpen(Fd)) close(Fd);
  Split.Console = ReadAll(Process.ConsoleFd);
  Split.Files = TakeFiles(Dir, InputName);
  const std::string Base = InputName.substr(0, InputName.rfind('.'));
  // Run also returns 0 after the usage lines or a rejected file, so the descriptor must exist too:
  // for "a.b.ay", Base is "a.b" and the name looked up is "a.b.INI".
  Split.Accepted = Split.Status == 0 && Split.Files.count(Base + ".INI") != 0;
  return Split;
}
