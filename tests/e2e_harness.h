// Runs the built tool as a child process in a scratch directory and reads
// back what it left there. No shell is involved: arguments reach the tool
// exactly as given, empty ones included.
#pragma once

#include <sys/resource.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ay_builder.h"

// A fresh directory under the system's temporary directory, removed with
// everything in it when the value goes out of scope.
struct TScratchDir {
  std::string Path;
  TScratchDir();
  ~TScratchDir();
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
};

struct TRunOptions {
  std::optional<std::string> StdinPath;   // the child's stdin is this file (else /dev/null)
  std::optional<std::string> StdoutPath;  // the child's stdout goes to this file instead
  bool AppendStdout = false;              // StdoutPath is appended to, as >> does
  bool CloseStdout = false;               // the child starts with stdout closed
  std::optional<rlim_t> FileSizeLimit;    // RLIMIT_FSIZE in bytes, SIGXFSZ ignored
  std::optional<rlim_t> OpenFileLimit;    // RLIMIT_NOFILE: how many descriptors may be open
  std::vector<std::string> Environment;   // NAME=VALUE entries added to the child's environment
  bool Unwrapped = false;      // never under KORVEX_TEST_WRAPPER (a helper, not the tool)
  bool CaptureStderr = false;  // else the child's stderr is the test's own
  bool CloseStdin = false;     // the child starts with stdin closed
  bool CloseStderr = false;    // the child starts with stderr closed
  // SIGPIPE and SIGXFSZ at their default actions, as a shell leaves them
  // (also with FileSizeLimit), so that only the tool itself can ignore them.
  bool DefaultSignals = false;
  // Stdout is a pipe whose reading end is closed before the child starts.
  bool StdoutReaderGone = false;
  // Once stdout (a pipe) is full and the child waits in its write, this many
  // bytes are read and the reading end is closed, as `| head -c N` does.
  std::optional<std::size_t> StdoutReadLimit;
  // Once stdout (a pipe) is full and the child waits in its write, the child
  // is stopped and continued, as Ctrl-Z and fg do; then stdout is read on.
  bool StopWhenStdoutFull = false;
};

struct TRunResult {
  std::string Stdout;   // raw bytes; empty when stdout was redirected or closed
  std::string Stderr;   // raw bytes, with Options.CaptureStderr
  int ExitStatus = -1;  // -1 when the child ended by a signal
  int Signal = 0;
};

// Runs Binary with Args (argv[1] on) in the directory Dir. When the
// environment variable KORVEX_TEST_WRAPPER holds a command (words separated by
// blanks, the first an absolute path), the child runs under it, e.g.
// "/usr/bin/valgrind --error-exitcode=99 --leak-check=full", unless
// Options.Unwrapped.
TRunResult RunProgram(const std::string& Binary, const std::string& Dir,
                      const std::vector<std::string>& Args, const TRunOptions& Options = {});

// The tool under test: the environment variable KORVEX_TEST_BINARY, when
// set, else the korvex of this build. With KORVEX_TEST_WRAPPER, another
// build of the tool can be tested, e.g. the Windows korvex.exe under wine.
std::string KorvexBinary();

// RunProgram with KorvexBinary().
TRunResult RunKorvex(const std::string& Dir, const std::vector<std::string>& Args,
                     const TRunOptions& Options = {});

// Runs Command (a program and its arguments) in Dir under the peak-RSS
// helper of bench/peak_rss.c, outside any test wrapper, standard output into
// /dev/null and standard error captured. PeakKiB is the peak resident memory
// in KiB that the helper reports on its last line of standard error, 0 when
// there is none. A sanitizer's quarantine of freed memory is turned off:
// that memory is the sanitizer's, not the program's.
TRunResult RunMeasuringPeak(const std::string& Dir, const std::vector<std::string>& Command,
                            std::size_t& PeakKiB);

// RunProgram with korvex-pack: KORVEX_PACK_TEST_BINARY when set, else the
// korvex-pack of this build; stderr is always captured.
TRunResult RunPack(const std::string& Dir, const std::vector<std::string>& Args,
                   TRunOptions Options = {});

// korvex-info under test: KORVEX_INFO_TEST_BINARY when set, else the
// korvex-info of this build.
std::string InfoBinary();

// A korvex-info run with its output's line ends as LF: each one is checked
// to be the build's own first (CR LF under wine).
struct TInfoRun {
  std::string Out;
  std::string Err;
  int Status = -1;
};
TInfoRun RunInfo(const std::string& Dir, const std::vector<std::string>& Args);

// korvex-unpack under test: KORVEX_UNPACK_TEST_BINARY when set, else the
// korvex-unpack of this build; a run of it as RunInfo's.
std::string UnpackBinary();
TInfoRun RunUnpack(const std::string& Dir, const std::vector<std::string>& Args);

// Text with every line end as LF, after checking that each one is the
// build's own.
std::string Lf(const std::string& Text);

// Paths below are relative to Dir; parent directories must exist.
void WriteFile(const std::string& Dir, const std::string& Name, std::string_view Bytes);
void WriteFile(const std::string& Dir, const std::string& Name, const TBytes& Bytes);
void MakeDir(const std::string& Dir, const std::string& Name);
void MakeSymlink(const std::string& Dir, const std::string& Name, const std::string& Target);
void MakeHardLink(const std::string& Dir, const std::string& Name, const std::string& Existing);
// A device node of the same kind and numbers as Device (e.g. "/dev/full"),
// named directly, not linked; needs root.
void MakeDeviceLike(const std::string& Dir, const std::string& Name, const std::string& Device);
std::string ReadFile(const std::string& Dir, const std::string& Name);

// Everything under Dir, by relative path: a regular file maps to its bytes, a
// directory to "" under its path with a trailing "/", a symlink (never
// followed) to "-> " and its target, anything else (a pipe) to "<special>".
using TTree = std::map<std::string, std::string>;
TTree ReadTree(const std::string& Dir);
// Makes in Dir what Tree describes, as ReadTree gives it: its directories,
// files and symbolic links.
void WriteTree(const std::string& Dir, const TTree& Tree);

// The fault sweeps run a program's faulty twin (src/platform/fault_seam.h).
// A traced run lists every call that reached the seam, in order, and how
// many allocations the run made.
struct TTracedCall {
  char Kind = 0;         // the letter of its TOperation
  std::string Location;  // eight hexadecimal digits
};
struct TFaultTrace {
  std::vector<TTracedCall> Calls;
  long Allocations = 0;
};
// Runs Binary in Dir with KORVEX_FAULT_TRACE set, and reads back its trace.
TRunResult RunTraced(const std::string& Binary, const std::string& Dir,
                     const std::vector<std::string>& Args, TRunOptions Options, TFaultTrace& Trace);

// One run of a sweep: what KORVEX_FAULT is set to, and how a failed check
// names it.
struct TFault {
  std::string Setting = {};  // "op:3:5", "alloc:7"
  std::string Label = {};
  std::size_t Call = 0;    // op: the failing call, from 1
  std::string Fault = {};  // op: "5", "short"
};
// Every traced call failing in turn with each of Faults (an error number, or
// "short", "none"); the calls of one fault are grouped together.
std::vector<TFault> EachCallFailing(const TFaultTrace& Trace,
                                    const std::vector<std::string>& Faults);
// Memory running out from each allocation of the trace on, or with Once,
// each allocation refused alone.
std::vector<TFault> EachAllocationFailing(const TFaultTrace& Trace, bool Once = false);

// What a run must end with: its exit status, the whole of stdout, and every
// file in its directory afterwards (the input included). The files named in
// Partial may stop anywhere: each must be a prefix of its bytes in Tree.
struct TExpectedRun {
  int Status = 0;
  std::string Stdout;
  TTree Tree;
  std::set<std::string> Partial = {};
};

// Runs the tool in Dir and checks the run against Expected with EXPECT_*
// (a failing check names the first differing file and byte).
void ExpectRun(const std::string& Dir, const std::vector<std::string>& Args,
               const TExpectedRun& Expected, const TRunOptions& Options = {});

// True when Part is the start of Whole.
bool IsPrefix(std::string_view Part, std::string_view Whole);

// The last CR LF line of a console output, its line end included, or "" when
// there is none.
std::string LastLine(std::string_view Stdout);

// True when the programs under test are the Windows builds run under wine:
// the environment variable KORVEX_TEST_UNDER_WINE is set and not empty, as
// .ci/steps/60-windows.sh does. The cases compare the same bytes there,
// except the few that rest on POSIX rules or on the platform's line end:
// those expect the Windows result, or skip naming the Windows rule.
bool UnderWine();

// A collection of real AY files for the corpus tests: the folder that the
// environment variable KORVEX_CORPUS names, or when it is unset or empty
// the build's KORVEX_CORPUS_DIR (../shared/corpus beside the source tree),
// and its files whose names end in ".ay" in any letter case (subfolders are
// not searched), sorted. Without any, the corpus tests are skipped; but a
// folder named by KORVEX_CORPUS that is missing or holds no such file fails
// the test that looked for it.
struct TCorpus {
  std::filesystem::path Dir;
  bool Named = false;  // by KORVEX_CORPUS
  std::vector<std::filesystem::path> Files;
};
TCorpus FindCorpus();

// Why a corpus holds no file, naming the folder and KORVEX_CORPUS.
std::string NoCorpus(const TCorpus& Corpus);

// The files of the build's KORVEX_TIGHT_DIR (../shared/tight beside the
// source tree, never part of the project) whose parts fill the pointers'
// reach almost to the byte and that korvex-pack lays out again, those that
// are there. tight1.ay and tight2.ay, compilations of real tunes, are not
// yet among them.
std::vector<std::filesystem::path> TightFiles();
