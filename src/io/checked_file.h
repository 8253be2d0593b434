// The checked file and the run-time error report.
//
// Every operation either succeeds completely or ends the run on the spot
// with one report line on standard output and the error code as the exit
// status: the operating system's error number, 100 when a read meets the end
// of the file first, 101 when a write stores fewer bytes than asked for, 203
// when memory runs out. Nothing is cleaned up after a failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/locations.h"

inline constexpr int ShortReadCode = 100;
inline constexpr int ShortWriteCode = 101;
inline constexpr int OutOfMemoryCode = 203;

// A file opened for reading serves its reads from one window of the file, so
// that reading a text byte by byte costs no system call per byte; a file
// created for writing holds text lines in a buffer until it is flushed by the
// next full buffer or by closing. Positions are 64-bit throughout.
struct TCheckedFile {
  int Fd = -1;
  std::string Name;
  bool Writing = false;
  std::int64_t Position = 0;    // where the next read starts
  std::int64_t OsPosition = 0;  // where the descriptor's own offset stands
  std::int64_t Size = 0;        // taken when the file is opened for reading
  std::uint64_t Device = 0;     // identity of a file opened for reading
  std::uint64_t Inode = 0;
  bool Seekable = true;  // false for a pipe
  std::vector<unsigned char> Buffer;
  std::size_t BufferFill = 0;     // valid bytes in Buffer while reading
  std::int64_t BufferStart = 0;   // file position of Buffer[0] while reading
  bool BufferReachesEnd = false;  // the window ends at the end of the file
};

// "Runtime error" with the code right-aligned in four columns, " at " and the
// location in eight upper-case hexadecimal digits; no line end.
std::string FormatRunError(int Code, TLocation Where);

// Prints the report and ends the process with Code as its status.
[[noreturn]] void RunError(int Code, TLocation Where);

#ifdef KORVEX_RUN_ERROR_THROWS
// The fuzzing build runs many inputs in one process: there RunError throws
// this instead of ending the process, and the unwinding frees the run's memory.
struct TRunEnded {
  int Code;
};
#endif

// Writes Line and CR LF to standard output at once.
void WriteConsoleLine(std::string_view Line, TLocation Where);

void OpenForReading(TCheckedFile& File, const std::string& Name, TLocation Where);
void CreateForWriting(TCheckedFile& File, const std::string& Name, TLocation Where);
void SetPosition(TCheckedFile& File, std::int64_t Position, TLocation Where);
std::int64_t GetPosition(const TCheckedFile& File, TLocation Where);
std::int64_t GetSize(TCheckedFile& File, TLocation Where);
void ReadExactly(TCheckedFile& File, void* Destination, std::size_t Count, TLocation Where);
// Reads one byte; the hot path of reading texts.
unsigned char ReadByte(TCheckedFile& File, TLocation Where);
// One write of Count bytes straight to the file, bypassing the line buffer.
void WriteExactly(TCheckedFile& File, const void* Source, std::size_t Count, TLocation Where);
// Buffers one line, Head and Tail joined, and CR LF.
void WriteLine(TCheckedFile& File, std::string_view Head, std::string_view Tail, TLocation Where);
// Flushes buffered lines (failures report FlushWhere) and closes.
void CloseFile(TCheckedFile& File, TLocation FlushWhere, TLocation Where);

// True when Name is an existing path that designates the same file as the
// open File (links and case-insensitive names included).
bool IsSameFile(const TCheckedFile& File, const std::string& Name);
