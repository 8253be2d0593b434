// The checked files and the run-time error report.
//
// Every operation either succeeds completely or ends the run on the spot
// with its error code and its location: the operating system's error
// number, 100 when a read meets the end of the file first, 101 when a write
// to a file stores fewer bytes than asked for, 203 when memory runs out. The
// run ends by unwinding to the splitter (app/split.h), which saves the
// descriptor's lines still buffered and hands the failure to its caller:
// korvex prints one report line on standard output and exits with the code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/locations.h"
#include "platform/platform.h"

inline constexpr int ShortReadCode = 100;
inline constexpr int ShortWriteCode = 101;
inline constexpr int OutOfMemoryCode = 203;

// A file opened for reading serves its reads from one window of the file, so
// that reading a text byte by byte costs no system call per byte. Positions
// are 64-bit throughout.
struct TInputFile {
  int Fd = -1;
  std::string Name;
  TFileInfo Info;               // size, identity and kind, taken at opening
  std::int64_t Position = 0;    // where the next read starts
  std::int64_t OsPosition = 0;  // where the descriptor's own offset stands
  // Only the first WindowFill bytes are ever read; the rest stays unfilled.
  std::unique_ptr<unsigned char[]> Window;
  std::size_t WindowSize = 0;     // bytes allocated for Window
  std::size_t WindowFill = 0;     // valid bytes in Window
  std::int64_t WindowStart = 0;   // file position of Window[0]
  bool WindowReachesEnd = false;  // the window ends at the end of the file
};

// A file created for writing. Text lines wait in Lines until a full buffer
// or FlushLines writes them out; raw bytes go straight to the file.
struct TOutputFile {
  int Fd = -1;
  std::string Name;
  std::vector<unsigned char> Lines;
  // A failure writes out the lines still buffered, once and unchecked: the
  // lines written before it stay. A failure of this file's own write loses
  // them instead. Cleared when the file is closed.
  bool KeepLinesOnFailure = false;
  std::uint64_t BytesWritten = 0;  // by the writes that succeeded
};

// Where a run's console lines go: standard output, or nowhere when the
// caller speaks for the run in words of its own. Line is the buffer each
// line is made in, kept so that a run of many titles allocates it once.
struct TConsole {
  bool Shown = true;
  std::string Line;
};

// "Runtime error" with the code right-aligned in four columns, " at " and the
// location in eight upper-case hexadecimal digits; no line end.
std::string FormatRunError(int Code, TLocation Where);

// How a run-time error ends the run: thrown by RunError, caught by the
// splitter, so that many runs can share one process and its threads.
struct TRunEnded {
  int Code;
  TLocation Where;
};

// Ends the run with Code as its failure at Where.
[[noreturn]] void RunError(int Code, TLocation Where);

// Prints korvex's report line on standard output and ends the process with
// Code as its status. The fuzzing build (KORVEX_RUN_ERROR_THROWS) runs many
// inputs in one process: there it throws TRunEnded again instead, after the
// report.
[[noreturn]] void EndWithReport(int Code, TLocation Where);

// Writes Line and CR LF to standard output when the console is shown, all of
// it even when the system takes it in parts.
void WriteConsoleLine(TConsole& Console, std::string_view Line, TLocation Where);

// WithoutWaiting: a FIFO or a device opens at once instead of holding up the
// run, and reads find what it holds now.
void OpenInput(TInputFile& File, const std::string& Name, bool WithoutWaiting, TLocation Where);
void CloseInput(TInputFile& File, TLocation Where);
void SetPosition(TInputFile& File, std::int64_t Position, TLocation Where);
inline std::int64_t GetPosition(const TInputFile& File) { return File.Position; }
inline std::int64_t GetSize(const TInputFile& File) { return File.Info.Size; }
void ReadExactly(TInputFile& File, void* Destination, std::size_t Count, TLocation Where);
// Reads Count bytes and returns where they lie in the file's window, valid
// until the next read of File: no copy is made.
const unsigned char* ReadInPlace(TInputFile& File, std::size_t Count, TLocation Where);
// Reads one byte; the hot path of reading texts.
unsigned char ReadByte(TInputFile& File, TLocation Where);

// MayWait: Name was last seen as something other than a regular file (a
// FIFO, a device), whose writes must wait as usual once it is open.
void CreateOutput(TOutputFile& File, const std::string& Name, bool MayWait, TLocation Where);
// One write of Count bytes straight to the file, bypassing the line buffer.
void WriteExactly(TOutputFile& File, const void* Source, std::size_t Count, TLocation Where);
// Buffers one line, Head and Tail joined, and CR LF; a full buffer is
// written out, and a failure of that write reports Where.
void WriteLine(TOutputFile& File, std::string_view Head, std::string_view Tail, TLocation Where);
void FlushLines(TOutputFile& File, TLocation Where);
// Writes out lines still buffered and closes; failures report Where.
void CloseOutput(TOutputFile& File, TLocation Where);

// After a failure: writes out the lines File keeps, unchecked, and releases
// a file still open without a check, since the run has failed already.
void SaveAfterFailure(TOutputFile& File);
void ReleaseAfterFailure(TInputFile& File);

// True when Name is an existing path that designates the same file as the
// open File (links and case-insensitive names included).
// Special tells whether Name exists as something other than a regular file.
bool IsSameFile(const TInputFile& File, const std::string& Name, bool& Special);
