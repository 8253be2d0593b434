/*
 * Runs the program under test and its companions as child processes and checks what they print and
 * leave on disk. RunProgram is the common path: RunOnce prepares the arguments, forks, optionally
 * waits for a full stdout pipe, drains the pipes and reaps the child, in that order. The other run
 * functions choose a binary and options and hand over to it. The rest builds and reads directory
 * trees, turns a recorded trace into a list of faults to inject, and finds sample files; ExpectRun
 * compares a whole run, output and tree, with a model.
 */
#include "e2e_harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Takes the error from errno, so it has to be called right after the system call that failed.
[[noreturn]] void Fail(const std::string& What) {
  throw std::system_error(errno, std::generic_category(), What);
}

std::string Join(const std::string& Dir, const std::string& Name) { return Dir + "/" + Name; }

// The state letter of a process in /proc/PID/stat ('S' while it waits).
char ProcessState(pid_t Child) {
  std::ifstream Stat("/proc/" + std::to_string(Child) + "/stat");
  std::string Line;
  std::getline(Stat, Line);
  // The process name stands in parentheses and may itself hold spaces or a closing parenthesis, so
  // the last one is searched for. The state follows one space later: in "12 (a b) S 1" the
  // parenthesis is at index 7 and the 'S' at 9.
  const std::size_t Close = Line.rfind(')');
  return Close == std::string::npos || Close + 2 >= Line.size() ? '?' : Line[Close + 2];
}

// Waits until Child has filled the pipe read at Fd and sleeps in its write
// (the bytes queued stay the same a while); false when it ended first.
bool WaitUntilWriterWaits(int Fd, pid_t Child) {
  // A pipe counts as full from half its capacity on: the pages it is made of
  // may hold less than their size when writes were small.
  const int Full = fcntl(Fd, F_GETPIPE_SZ) / 2;
  // No byte count equals -1, so the first sample can't count as unchanged.
  int Last = -1;
  for (int Steady = 0; Steady < 20;) {
    usleep(1000);
    siginfo_t Ended{};
    // WNOWAIT leaves an ended child to be reaped later by WaitForExit. With WNOHANG the call also
    // succeeds while the child still runs; si_pid then stays 0, which is why it is compared.
    if (waitid(P_PID, static_cast<id_t>(Child), &Ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        Ended.si_pid == Child)
      return false;
    int Queued = 0;
    if (ioctl(Fd, FIONREAD, &Queued) != 0) Fail("FIONREAD");
    // Twenty matching samples in a row, about a millisecond apart, are needed; one that differs
    // starts the count again. With a capacity of 65,536 bytes, at least 32,768 must be queued.
    Steady = Queued >= Full && Queued == Last && ProcessState(Child) == 'S' ? Steady + 1 : 0;
    Last = Queued;
  }
  return true;
}

// Waits for the stop to be reported before sending SIGCONT, because a SIGCONT that arrives earlier
// discards a stop signal still pending and the child would never have stopped.
void StopAndContinue(pid_t Child) {
  int Status = 0;
  if (kill(Child, SIGSTOP) != 0) Fail("SIGSTOP");
  while (waitpid(Child, &Status, WUNTRACED) < 0)
    if (errno != EINTR) Fail("waitpid");
  if (kill(Child, SIGCONT) != 0) Fail("SIGCONT");
}

}  // namespace

TScratchDir::TScratchDir() {
  std::string Template = (fs::temp_directory_path() / "korvex-e2e-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so afterwards Template holds the name of the new
  // directory.
  if (mkdtemp(Template.data()) == nullptr) Fail("mkdtemp");
  Path = Template;
}

TScratchDir::~TScratchDir() {
  // The overload with an error code is used so that a failed removal doesn't throw out of the
  // destructor.
  std::error_code Ignored;
  fs::remove_all(Path, Ignored);
}

std::string KorvexBinary() {
  // A variable that is set but empty counts as unset, and the path built into the tests is used.
  const char* Binary = std::getenv("KORVEX_TEST_BINARY");
  return Binary != nullptr && *Binary != '\0' ? Binary : KORVEX_BINARY;
}

TRunResult RunKorvex(const std::string& Dir, const std::vector<std::string>& Args,
                     const TRunOptions& Options) {
  return RunProgram(KorvexBinary(), Dir, Args, Options);
}

// Runs Command through the measuring helper and reads the peak from the last line of its stderr.
// Lines before that may come from the measured program. PeakKiB becomes 0 when that line doesn't
// start with a number.
TRunResult RunMeasuringPeak(const std::string& Dir, const std::vector<std::string>& Command,
                            std::size_t& PeakKiB) {
  TRunOptions Options;
  Options.Unwrapped = true;
  Options.CaptureStderr = true;
  Options.StdoutPath = "/dev/null";
  const char* Sanitizer = std::getenv("ASAN_OPTIONS");
  // AddressSanitizer keeps freed memory in a quarantine, which would count towards the peak, so it
  // is switched off. The setting is appended to the inherited options to keep those in force.
  Options.Environment.push_back(std::string("ASAN_OPTIONS=") +
                                (Sanitizer != nullptr ? Sanitizer : "") + ":quarantine_size_mb=0");
  TRunResult Result = RunProgram(KORVEX_PEAK_RSS, Dir, Command, Options);
  const std::string_view Errors(Result.Stderr);
  // The search starts before the final newline. For "ab\n123\n" it starts at index 5 and finds the
  // newline at 2, so the number begins at 3. Without an earlier newline, npos + 1 wraps to 0, the
  // start of the text.
  const std::size_t Start = Errors.size() < 2 ? 0 : Errors.rfind('\n', Errors.size() - 2) + 1;
  PeakKiB = std::strtoul(Result.Stderr.c_str() + Start, nullptr, 10);
  return Result;
}

TRunResult RunPack(const std::string& Dir, const std::vector<std::string>& Args,
                   TRunOptions Options) {
  const char* Binary = std::getenv("KORVEX_PACK_TEST_BINARY");
  Options.CaptureStderr = true;
  return RunProgram(Binary != nullptr && *Binary != '\0' ? Binary : KORVEX_PACK_BINARY, Dir, Args,
                    Options);
}

namespace {

// What the child is started with, all made before the fork: after it, only
// async-signal-safe calls are made.
struct TLaunch {
  std::vector<std::string> Words;      // the wrapper's words, the binary, the arguments
  std::vector<std::string> Variables;  // Options.Environment
  // Argv and Envp point into the strings of Words and Variables, or into the inherited
  // environment, so those vectors must not change once the pointers are taken, and a copied
  // TLaunch would still point into the first one.
  std::vector<char*> Argv;
  std::vector<char*> Envp;
  rlimit FileSize{};
  rlimit OpenFiles{};
};

void PrepareLaunch(TLaunch& Launch, const std::string& Binary, const std::vector<std::string>& Args,
                   const TRunOptions& Options) {
  const char* Wrapper = Options.Unwrapped ? nullptr : std::getenv("KORVEX_TEST_WRAPPER");
  if (Wrapper != nullptr) {
    // The wrapper is split at white space only; quotes have no special meaning, so a path with a
    // space in it can't be given.
    std::istringstream Words(Wrapper);
    for (std::string Word; Words >> Word;) Launch.Words.push_back(Word);
  }
  Launch.Words.push_back(Binary);
  Launch.Words.insert(Launch.Words.end(), Args.begin(), Args.end());
  // Pointers are taken only after the last word is in, since a growing vector moves its strings.
  // The null pointer that follows ends the list for execve.
  for (std::string& Word : Launch.Words) Launch.Argv.push_back(Word.data());
  Launch.Argv.push_back(nullptr);
  Launch.Variables = Options.Environment;
  // The variables of the options come before the inherited ones, so a lookup that takes the first
  // match sees the test's value when a name occurs twice.
  for (std::string& Variable : Launch.Variables) Launch.Envp.push_back(Variable.data());
  for (char** Inherited = environ; *Inherited != nullptr; ++Inherited)
    Launch.Envp.push_back(*Inherited);
  Launch.Envp.push_back(nullptr);
  // Soft and hard limit are set alike, so that an unprivileged child can't raise its limit again.
  if (Options.FileSizeLimit)
    Launch.FileSize.rlim_cur = Launch.FileSize.rlim_max = *Options.FileSizeLimit;
  if (Options.OpenFileLimit)
    Launch.OpenFiles.rlim_cur = Launch.OpenFiles.rlim_max = *Options.OpenFileLimit;
}

// The pipes the child's stdout and, with Options.CaptureStderr, its stderr
// go to; -1 for one not made, or whose reading end is already closed.
struct TPipes {
  int Out[2] = {-1, -1};
  int Err[2] = {-1, -1};
};

TPipes OpenPipes(const TRunOptions& Options) {
  TPipes Pipes;
  // Close-on-exec keeps the child's extra pipe ends from reaching the program. The copies dup2
  // makes on descriptors 1 and 2 don't inherit the flag and stay open.
  if (pipe2(Pipes.Out, O_CLOEXEC) != 0) Fail("pipe2");
  if (Options.CaptureStderr && pipe2(Pipes.Err, O_CLOEXEC) != 0) Fail("pipe2");
  // Closed before the fork, so neither process holds a reading end and the child's first write to
  // stdout already finds no reader.
  if (Options.StdoutReaderGone) {
    close(Pipes.Out[0]);
    Pipes.Out[0] = -1;
  }
  return Pipes;
}

// In the child: its standard streams, limits and signals as Options say,
// then the program. Status 126 when the setup fails, 127 when exec does.
[[noreturn]] void StartChild(const TLaunch& Launch, const TPipes& Pipes, const std::string& Dir,
                             const TRunOptions& Options) {
  const char* StdinPath = Options.StdinPath ? Options.StdinPath->c_str() : "/dev/null";
  const int In = open(StdinPath, O_RDONLY | O_CLOEXEC);
  // The input was opened before the change of directory, so a relative StdinPath starts from the
  // tests' working directory, while a relative StdoutPath, opened below, starts from Dir.
  if (In < 0 || dup2(In, 0) < 0 || chdir(Dir.c_str()) != 0) _exit(126);
  if (Options.CloseStdin) close(0);
  if (Options.CloseStderr) close(2);
  if (Options.CloseStdout) {
    close(1);
  } else if (Options.StdoutPath) {
    const int Out = open(Options.StdoutPath->c_str(),
                         O_WRONLY | O_CREAT | (Options.AppendStdout ? O_APPEND : O_TRUNC), 0644);
    if (Out < 0 || dup2(Out, 1) < 0) _exit(126);
  } else if (dup2(Pipes.Out[1], 1) < 0) {
    _exit(126);
  }
  if (Options.CaptureStderr && dup2(Pipes.Err[1], 2) < 0) _exit(126);
  // With SIGXFSZ ignored, a write beyond the limit fails with an error the program can report
  // instead of killing it.
  if (Options.FileSizeLimit) {
    signal(SIGXFSZ, SIG_IGN);  // an ignored disposition survives exec
    if (setrlimit(RLIMIT_FSIZE, &Launch.FileSize) != 0) _exit(126);
  }
  if (Options.OpenFileLimit && setrlimit(RLIMIT_NOFILE, &Launch.OpenFiles) != 0) _exit(126);
  // Ignored signals are inherited through exec, so the defaults are put back here. This comes
  // after the file size step on purpose of order: with both options set, SIGXFSZ ends the program
  // again.
  if (Options.DefaultSignals) {
    signal(SIGPIPE, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
  }
  // execve doesn't search PATH, so the first word has to be a path, and a relative one is resolved
  // from Dir. It returns only on failure.
  execve(Launch.Argv[0], Launch.Argv.data(), Launch.Envp.data());
  // _exit skips the exit handlers and stdio buffers copied from the test process, which exit would
  // run and flush a second time.
  _exit(127);
}

// Reads the child's stdout and stderr until both end. Both pipes are
// drained together, so that a child filling one while the other is read
// never blocks; stdout's reading end is closed once Options.StdoutReadLimit
// bytes are in.
void DrainPipes(const TPipes& Pipes, const TRunOptions& Options, TRunResult& Result) {
  // A descriptor of -1 marks a stream as finished; poll skips negative entries.
  pollfd Open[2] = {{Pipes.Out[0], POLLIN, 0}, {Pipes.Err[0], POLLIN, 0}};
  std::string* Into[2] = {&Result.Stdout, &Result.Stderr};
  const nfds_t Count = Options.CaptureStderr ? 2 : 1;
  const std::size_t ReadLimit = Options.StdoutReadLimit.value_or(std::string::npos);
  char Buffer[4096];
  for (;;) {
    // Checked before each poll, so a limit of 0 closes the pipe without reading a byte.
    if (Open[0].fd >= 0 && Result.Stdout.size() >= ReadLimit) {
      close(Open[0].fd);  // the reader goes away
      Open[0].fd = -1;
    }
    if (Open[0].fd < 0 && (Count < 2 || Open[1].fd < 0)) break;
    if (poll(Open, Count, -1) < 0) {
      if (errno == EINTR) continue;
      Fail("poll");
    }
    for (nfds_t I = 0; I < Count; ++I) {
      // Any event leads to a read, not just POLLIN: a hang-up without data is reported as POLLHUP,
      // and the read then returns the 0 that ends the stream.
      if (Open[I].fd < 0 || Open[I].revents == 0) continue;
      // Stdout never grows beyond the limit: with 5,000, a full read of 4,096 bytes leaves room
      // for 904. Room is at least 1 here, as a stream at its limit was closed above; a read of 0
      // bytes would look like the end.
      const std::size_t Room =
          I == 0 ? std::min(sizeof Buffer, ReadLimit - Result.Stdout.size()) : sizeof Buffer;
      const ssize_t Got = read(Open[I].fd, Buffer, Room);
      if (Got > 0) {
        Into[I]->append(Buffer, static_cast<std::size_t>(Got));
      } else if (Got == 0 || errno != EINTR) {
        close(Open[I].fd);
        Open[I].fd = -1;
      }
    }
  }
}

// Sets either the exit status or the signal, so a caller that cares how the child ended has to
// look at both.
void WaitForExit(pid_t Child, TRunResult& Result) {
  int Status = 0;
  while (waitpid(Child, &Status, 0) < 0)
    if (errno != EINTR) Fail("waitpid");
  if (WIFEXITED(Status)) {
    Result.ExitStatus = WEXITSTATUS(Status);
  } else if (WIFSIGNALED(Status)) {
    Result.Signal = WTERMSIG(Status);
  }
}

TRunResult RunOnce(const std::string& Binary, const std::string& Dir,
                   const std::vector<std::string>& Args, const TRunOptions& Options) {
  TLaunch Launch;
  PrepareLaunch(Launch, Binary, Args, Options);
  TPipes Pipes = OpenPipes(Options);
  const pid_t Child = fork();
  if (Child < 0) Fail("fork");
  if (Child == 0) StartChild(Launch, Pipes, Dir, Options);
  // The parent's copies of the writing ends must go before draining, or the pipes would never
  // report their end after the child exits.
  close(Pipes.Out[1]);
  if (Options.CaptureStderr) close(Pipes.Err[1]);
  // Both wait for a full pipe, so that the child is inside a write when the
  // reader stops it or goes away, whatever the timing.
  if ((Options.StopWhenStdoutFull || Options.StdoutReadLimit) &&
      WaitUntilWriterWaits(Pipes.Out[0], Child) && Options.StopWhenStdoutFull)
    StopAndContinue(Child);
  TRunResult Result;
  // Draining comes before the wait: a child blocked on a full pipe would never exit.
  DrainPipes(Pipes, Options, Result);
  WaitForExit(Child, Result);
  return Result;
}

// wine, loaded by many tests at once, now and then fails to start a process
// and ends it with status 1 and not a byte of output. No program under test
// does that where its output is caught: korvex reports every failure on
// standard output, the companions on standard error. Such a run is wine's,
// and is started again.
bool WineFailedToStart(const std::string& Binary, const TRunOptions& Options,
                       const TRunResult& Result) {
  const bool OutputCaught = !Options.StdoutPath && !Options.CloseStdout &&
                            !Options.StdoutReaderGone && !Options.StdoutReadLimit;
  // An empty stream is evidence only if a failure would have been written to it, so for programs
  // other than korvex stderr must be captured too.
  const bool FailureWouldShow =
      Binary == KorvexBinary() || (Options.CaptureStderr && !Options.CloseStderr);
  return UnderWine() && !Options.Unwrapped && OutputCaught && FailureWouldShow &&
         Result.ExitStatus == 1 && Result.Stdout.empty() && Result.Stderr.empty();
}

}  // namespace

TRunResult RunProgram(const std::string& Binary, const std::string& Dir,
                      const std::vector<std::string>& Args, const TRunOptions& Options) {
  // At most three runs are made, all in the same Dir, and the last result is returned even if it
  // still looks like a failed start.
  TRunResult Result = RunOnce(Binary, Dir, Args, Options);
  for (int Retry = 0; Retry < 2 && WineFailedToStart(Binary, Options, Result); ++Retry)
    Result = RunOnce(Binary, Dir, Args, Options);
  return Result;
}

void WriteFile(const std::string& Dir, const std::string& Name, std::string_view Bytes) {
  WriteBytes(Join(Dir, Name), Bytes);
}

void WriteFile(const std::string& Dir, const std::string& Name, const TBytes& Bytes) {
  WriteFile(Dir, Name, AsString(Bytes));
}

void MakeDir(const std::string& Dir, const std::string& Name) {
  fs::create_directories(Join(Dir, Name));
}

// Target is stored as given, so a relative one is resolved from the link's own directory, not from
// the tests' working directory.
void MakeSymlink(const std::string& Dir, const std::string& Name, const std::string& Target) {
  if (symlink(Target.c_str(), Join(Dir, Name).c_str()) != 0) Fail("symlink " + Name);
}

void MakeHardLink(const std::string& Dir, const std::string& Name, const std::string& Existing) {
  if (link(Join(Dir, Existing).c_str(), Join(Dir, Name).c_str()) != 0) Fail("link " + Name);
}

void MakeDeviceLike(const std::string& Dir, const std::string& Name, const std::string& Device) {
  struct stat Model;
  // Copies the file type and device number of Device, with permissions 0666 less the umask.
  // Creating a device node usually needs privileges, without which this throws.
  if (stat(Device.c_str(), &Model) != 0 ||
      mknod(Join(Dir, Name).c_str(), (Model.st_mode & S_IFMT) | 0666, Model.st_rdev) != 0)
    Fail("mknod " + Name + " like " + Device);
}

std::string ReadFile(const std::string& Dir, const std::string& Name) {
  std::ifstream In(Join(Dir, Name), std::ios::binary);
  if (!In) throw std::runtime_error("cannot read " + Name);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// Flattens Dir into names relative to it. A directory has a trailing slash and no bytes, a link
// has "-> " and its target as its bytes, and a regular file has its contents.
TTree ReadTree(const std::string& Dir) {
  TTree Tree;
  for (const fs::directory_entry& Entry : fs::recursive_directory_iterator(Dir)) {
    std::string Name = Entry.path().lexically_relative(Dir).string();
    // Links are tested first because the directory and regular file tests follow them and would
    // report the target instead.
    if (Entry.is_symlink()) {
      Tree[Name] = "-> " + fs::read_symlink(Entry.path()).string();
    } else if (Entry.is_directory()) {
      Tree[Name + "/"] = "";
    } else if (!Entry.is_regular_file()) {
      Tree[Name] = "<special>";  // a pipe or device, never opened
    } else {
      Tree[Name] = ReadFile(Dir, Name);
    }
  }
  return Tree;
}

// Reads the notation ReadTree writes: a trailing slash makes a directory, and bytes starting with
// "-> " make a link, so a regular file must not begin with them. Names must not be empty.
void WriteTree(const std::string& Dir, const TTree& Tree) {
  for (const auto& [Name, Bytes] : Tree) {
    if (Name.back() == '/') {
      MakeDir(Dir, Name.substr(0, Name.size() - 1));
    } else if (Bytes.starts_with("-> ")) {
      MakeSymlink(Dir, Name, Bytes.substr(3));
    } else {
      WriteFile(Dir, Name, Bytes);
    }
  }
}

TRunResult RunTraced(const std::string& Binary, const std::string& Dir,
                     const std::vector<std::string>& Args, TRunOptions Options,
                     TFaultTrace& Trace) {
  // The trace goes to a directory of its own, so that it doesn't show up among the files the run
  // leaves in Dir.
  TScratchDir TraceDir;
  Options.Environment.push_back("KORVEX_FAULT_TRACE=" + TraceDir.Path + "/trace");
  TRunResult Run = RunProgram(Binary, Dir, Args, Options);
  Trace = {};
  std::istringstream Lines(ReadFile(TraceDir.Path, "trace"));
  // The trace is read as pairs of words: "alloc" with a count, or a call's kind, of which the
  // first letter is kept, with its location.
  for (std::string Kind, Value; Lines >> Kind >> Value;) {
    if (Kind == "alloc") {
      Trace.Allocations = std::stol(Value);
    } else {
      Trace.Calls.push_back({Kind[0], Value});
    }
  }
  return Run;
}

std::vector<TFault> EachCallFailing(const TFaultTrace& Trace,
                                    const std::vector<std::string>& Faults) {
  std::vector<TFault> Sweep;
  // Calls are numbered from 1 in the setting, hence K - 1 as the index. Three recorded calls and
  // two faults give six entries, grouped by call.
  for (std::size_t K = 1; K <= Trace.Calls.size(); ++K)
    for (const std::string& Fault : Faults)
      Sweep.push_back({"op:" + std::to_string(K) + ":" + Fault,
                       "call " + std::to_string(K) + " (" + Trace.Calls[K - 1].Kind + " " +
                           Trace.Calls[K - 1].Location + ") fails with " + Fault,
                       K, Fault});
  return Sweep;
}

std::vector<TFault> EachAllocationFailing(const TFaultTrace& Trace, bool Once) {
  std::vector<TFault> Sweep;
  // For the fifth allocation the setting is "alloc:5", or "alloc:5:once" with Once. A trace
  // without allocations gives an empty list.
  for (long K = 1; K <= Trace.Allocations; ++K)
    Sweep.push_back({.Setting = "alloc:" + std::to_string(K) + (Once ? ":once" : ""),
                     .Label = "allocation " + std::to_string(K) + (Once ? " alone" : "")});
  return Sweep;
}

bool IsPrefix(std::string_view Part, std::string_view Whole) {
  return Part.size() <= Whole.size() && Whole.substr(0, Part.size()) == Part;
}

std::string LastLine(std::string_view Stdout) {
  if (Stdout.size() < 2) return "";
  // The search starts just before the closing CR LF, which stays in the result. "a\r\nb\r\n" has 6
  // bytes, so it starts at 3, finds the pair at 1 and returns "b\r\n" from 3 on.
  const std::size_t Start = Stdout.rfind("\r\n", Stdout.size() - 3);
  return std::string(Stdout.substr(Start == std::string_view::npos ? 0 : Start + 2));
}

bool UnderWine() {
  const char* Value = std::getenv("KORVEX_TEST_UNDER_WINE");
  return Value != nullptr && *Value != '\0';
}

std::string InfoBinary() {
  const char* Other = std::getenv("KORVEX_INFO_TEST_BINARY");
  return Other != nullptr && *Other != '\0' ? Other : KORVEX_INFO_BINARY;
}

// Brings output to plain LF line ends so that expectations are written once. Natively a CR
// anywhere fails the test; under wine each LF must follow a CR, which is dropped, while a CR
// elsewhere is kept.
std::string Lf(const std::string& Text) {
  if (!UnderWine()) {
    EXPECT_EQ(Text.find('\r'), std::string::npos) << Text;
    return Text;
  }
  std::string Out;
  for (std::size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] == '\n') {
      EXPECT_TRUE(I > 0 && Text[I - 1] == '\r') << Text;
    }
    if (Text[I] == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n') continue;
    Out += Text[I];
  }
  return Out;
}

TInfoRun RunInfo(const std::string& Dir, const std::vector<std::string>& Args) {
  TRunOptions Options;
  Options.CaptureStderr = true;
  const TRunResult Run = RunProgram(InfoBinary(), Dir, Args, Options);
  return {Lf(Run.Stdout), Lf(Run.Stderr), Run.ExitStatus};
}

std::string UnpackBinary() {
  const char* Other = std::getenv("KORVEX_UNPACK_TEST_BINARY");
  return Other != nullptr && *Other != '\0' ? Other : KORVEX_UNPACK_BINARY;
}

TInfoRun RunUnpack(const std::string& Dir, const std::vector<std::string>& Args) {
  TRunOptions Options;
  Options.CaptureStderr = true;
  const TRunResult Run = RunProgram(UnpackBinary(), Dir, Args, Options);
  return {Lf(Run.Stdout), Lf(Run.Stderr), Run.ExitStatus};
}

TCorpus FindCorpus() {
  TCorpus Corpus;
  const char* Named = std::getenv("KORVEX_CORPUS");
  Corpus.Named = Named != nullptr && *Named != '\0';
  Corpus.Dir = Corpus.Named ? Named : KORVEX_CORPUS_DIR;
  std::error_code Error;
  // The error code keeps a folder that doesn't exist from throwing; the list just stays empty.
  // Subfolders are not searched.
  for (fs::directory_iterator Entry(Corpus.Dir, Error), End; !Error && Entry != End;
       Entry.increment(Error)) {
    std::string Extension = Entry->path().extension().string();
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 can be as plain char.
    for (char& C : Extension) C = static_cast<char>(std::tolower(static_cast<unsigned char>(C)));
    if (Extension == ".ay" && Entry->is_regular_file()) Corpus.Files.push_back(Entry->path());
  }
  // Directory order is unspecified; sorting makes the tests visit the files in the same order each
  // time.
  std::sort(Corpus.Files.begin(), Corpus.Files.end());
  // A folder the user named that tests nothing is a mistake to report: the
  // corpus tests would otherwise pass without reading a file.
  if (Corpus.Named && Corpus.Files.empty())
    ADD_FAILURE() << NoCorpus(Corpus) << (Error ? ": " + Error.message() : "");
  return Corpus;
}

// Files that aren't there are left out, so the list can be shorter than the names, or empty.
std::vector<fs::path> TightFiles() {
  std::vector<fs::path> Files;
  for (const char* Name : {"tight1.ay", "tight2.ay", "tight3.ay", "tight4.ay"}) {
    const fs::path File = fs::path(KORVEX_TIGHT_DIR) / Name;
    std::error_code Error;
    if (fs::is_regular_file(File, Error)) Files.push_back(File);
  }
  return Files;
}

std::string NoCorpus(const TCorpus& Corpus) {
  return "no .ay file in " + Corpus.Dir.string() +
         (Corpus.Named ? " (named by KORVEX_CORPUS)"
                       : "; KORVEX_CORPUS=DIR points the corpus tests at a collection");
}

namespace {

// Where two texts first differ, for a readable failure on large files.
std::string FirstDifference(const std::string& Actual, const std::string& Expected) {
  // If one text is the start of the other, this ends at the shorter one's length: "abc" and "abcd"
  // differ at byte 3.
  std::size_t At = 0;
  while (At < Actual.size() && At < Expected.size() && Actual[At] == Expected[At]) ++At;
  return "sizes " + std::to_string(Actual.size()) + " and " + std::to_string(Expected.size()) +
         ", first difference at byte " + std::to_string(At);
}

}  // namespace

// Compares the whole of Dir after the run, so Expected.Tree has to list the input files as well as
// the output.
void ExpectRun(const std::string& Dir, const std::vector<std::string>& Args,
               const TExpectedRun& Expected, const TRunOptions& Options) {
  const TRunResult Result = RunKorvex(Dir, Args, Options);
  EXPECT_EQ(Result.Signal, 0);
  EXPECT_EQ(Result.ExitStatus, Expected.Status);
  // Compares inside EXPECT_TRUE, so that a failure prints the first difference and 400 bytes of
  // each text rather than both in full.
  EXPECT_TRUE(Result.Stdout == Expected.Stdout)
      << "stdout: " << FirstDifference(Result.Stdout, Expected.Stdout) << "\n"
      << ::testing::PrintToString(Result.Stdout.substr(0, 400)) << "\nexpected:\n"
      << ::testing::PrintToString(Expected.Stdout.substr(0, 400));
  const TTree Actual = ReadTree(Dir);
  for (const auto& [Name, Bytes] : Expected.Tree) {
    const auto Found = Actual.find(Name);
    if (Found == Actual.end()) {
      ADD_FAILURE() << Name << " is missing";
    } else if (Expected.Partial.count(Name) != 0) {
      // A file listed as partial must exist but may stop anywhere, even before its first byte.
      EXPECT_TRUE(IsPrefix(Found->second, Bytes))
          << Name
          << " is not a prefix of what it should hold: " << FirstDifference(Found->second, Bytes);
    } else {
      EXPECT_TRUE(Found->second == Bytes) << Name << ": " << FirstDifference(Found->second, Bytes);
    }
  }
  // The loop above finds missing and differing entries; this one finds those nobody expected.
  for (const auto& Entry : Actual)
    EXPECT_TRUE(Expected.Tree.count(Entry.first) != 0) << Entry.first << " should not exist";
}
