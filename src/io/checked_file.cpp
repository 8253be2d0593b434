#include "io/checked_file.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#include <filesystem>
#include <system_error>
#else
#include <unistd.h>
#endif

// The test build asks the fault seam before every checked operation; in the
// shipped build the question is the constant 0 and compiles away.
#ifdef KORVEX_FAULT_INJECTION
#include "io/fault_seam.h"
#define KORVEX_INJECTED_FAULT(Operation, Where) InjectedFault(TOperation::Operation, Where)
#else
#define KORVEX_INJECTED_FAULT(Operation, Where) 0
#endif

#ifdef _WIN32
// MinGW's start-up code expands wildcards in the command line unless the
// program defines this as 0; the argument must reach the run as typed.
extern "C" {
int _dowildcard = 0;
}
#endif

namespace {

#ifdef _WIN32
// Windows needs binary mode on every descriptor, or CR LF is doubled on
// output and a 0x1A byte ends a read early.
constexpr int ReadFlags = _O_RDONLY | _O_BINARY | _O_NOINHERIT;
constexpr int CreateFlags = _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT;
constexpr int CreateMode = _S_IREAD | _S_IWRITE;
using TIoCount = unsigned int;
using TIoResult = int;
std::int64_t SeekTo(int Fd, std::int64_t Position) { return _lseeki64(Fd, Position, SEEK_SET); }
TIoResult ReadSome(int Fd, void* Data, std::size_t Count) {
  return _read(Fd, Data, static_cast<TIoCount>(Count));
}
TIoResult WriteSome(int Fd, const void* Data, std::size_t Count) {
  return _write(Fd, Data, static_cast<TIoCount>(Count));
}
int OpenFile(const char* Name, int Flags) { return _open(Name, Flags, CreateMode); }
int CloseFd(int Fd) { return _close(Fd); }
#else
constexpr int ReadFlags = O_RDONLY | O_CLOEXEC;
constexpr int CreateFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
constexpr mode_t CreateMode = 0666;
using TIoResult = ssize_t;
std::int64_t SeekTo(int Fd, std::int64_t Position) {
  return lseek(Fd, static_cast<off_t>(Position), SEEK_SET);
}
TIoResult ReadSome(int Fd, void* Data, std::size_t Count) { return read(Fd, Data, Count); }
TIoResult WriteSome(int Fd, const void* Data, std::size_t Count) { return write(Fd, Data, Count); }
int OpenFile(const char* Name, int Flags) { return open(Name, Flags, CreateMode); }
int CloseFd(int Fd) { return close(Fd); }
#endif

// One system call moves at most this many bytes, within every platform's
// limit for a single read or write.
constexpr std::size_t MaxIoCount = 0x40000000;

constexpr int ConsoleFd = 1;
constexpr std::size_t ReadWindowSize = std::size_t{64} * 1024;
constexpr std::size_t LineBufferSize = std::size_t{64} * 1024;

// Writes Count bytes in one call, retried only when a signal interrupted it
// before anything was stored. Returns 0 on success, else the failure code.
int WriteOnce(int Fd, const void* Source, std::size_t Count) {
  const auto* Data = static_cast<const unsigned char*>(Source);
  while (Count > 0) {
    const std::size_t Chunk = Count < MaxIoCount ? Count : MaxIoCount;
    TIoResult Written = WriteSome(Fd, Data, Chunk);
    if (Written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (static_cast<std::size_t>(Written) < Chunk) return ShortWriteCode;
    Data += Written;
    Count -= static_cast<std::size_t>(Written);
  }
  return 0;
}

void WriteOrFail(int Fd, const void* Source, std::size_t Count, TLocation Where) {
  if (int Code = WriteOnce(Fd, Source, Count); Code != 0) RunError(Code, Where);
}

void SeekOsPosition(TCheckedFile& File, std::int64_t Position, TLocation Where) {
  if (File.OsPosition == Position) return;
  if (SeekTo(File.Fd, Position) < 0) RunError(errno, Where);
  File.OsPosition = Position;
}

// Reads until Count bytes arrived or the file ended; returns the bytes read.
std::size_t ReadUpTo(TCheckedFile& File, unsigned char* Data, std::size_t Count, TLocation Where) {
  std::size_t Done = 0;
  while (Done < Count) {
    const std::size_t Left = Count - Done;
    TIoResult Got = ReadSome(File.Fd, Data + Done, Left < MaxIoCount ? Left : MaxIoCount);
    if (Got < 0) {
      if (errno == EINTR) continue;
      RunError(errno, Where);
    }
    if (Got == 0) break;
    Done += static_cast<std::size_t>(Got);
    File.OsPosition += Got;
  }
  return Done;
}

void FillReadWindow(TCheckedFile& File, TLocation Where) {
  SeekOsPosition(File, File.Position, Where);
  File.Buffer.resize(ReadWindowSize);
  File.BufferStart = File.Position;
  File.BufferFill = ReadUpTo(File, File.Buffer.data(), ReadWindowSize, Where);
  File.BufferReachesEnd = File.BufferFill < ReadWindowSize;
}

// Bytes of the window available from the current position on, or -1 when
// the position lies outside it.
std::int64_t WindowBytesFromPosition(const TCheckedFile& File) {
  const std::int64_t Into = File.Position - File.BufferStart;
  if (Into < 0 || Into > static_cast<std::int64_t>(File.BufferFill)) return -1;
  return static_cast<std::int64_t>(File.BufferFill) - Into;
}

void FlushLines(TCheckedFile& File, TLocation Where) {
  if (File.Buffer.empty()) return;
  WriteOrFail(File.Fd, File.Buffer.data(), File.Buffer.size(), Where);
  File.Buffer.clear();
}

// "Runtime erro" and ten digits, " at ", eight digits, CR LF.
constexpr std::size_t RunErrorLineCapacity = 64;

// The report line in a fixed buffer, without allocating: it must still be
// made when memory ran out. Returns its length.
std::size_t FormatRunErrorInto(char (&Line)[RunErrorLineCapacity], int Code, TLocation Where) {
  // The code is written right-aligned into the blanks after "error"; a code
  // too long for them runs on leftwards over the end of "error".
  static constexpr std::string_view Lead = "Runtime error    ";
  char Digits[24];
  const auto Result = std::to_chars(Digits, Digits + sizeof Digits,
                                    static_cast<unsigned long long>(static_cast<unsigned>(Code)));
  const auto CodeLength = static_cast<std::size_t>(Result.ptr - Digits);
  std::size_t Length = Lead.size() - std::min(CodeLength, Lead.size());
  std::memcpy(Line, Lead.data(), Length);
  std::memcpy(Line + Length, Digits, CodeLength);
  Length += CodeLength;
  std::memcpy(Line + Length, " at ", 4);
  Length += 4;
  static constexpr char Hex[] = "0123456789ABCDEF";
  const auto Location = static_cast<std::uint32_t>(Where);
  for (int Shift = 28; Shift >= 0; Shift -= 4) Line[Length++] = Hex[(Location >> Shift) & 0xF];
  return Length;
}

}  // namespace

std::string FormatRunError(int Code, TLocation Where) {
  char Line[RunErrorLineCapacity];
  return std::string(Line, FormatRunErrorInto(Line, Code, Where));
}

void RunError(int Code, TLocation Where) {
  char Line[RunErrorLineCapacity];
  std::size_t Length = FormatRunErrorInto(Line, Code, Where);
  Line[Length++] = '\r';
  Line[Length++] = '\n';
  (void)WriteOnce(ConsoleFd, Line, Length);
#ifdef KORVEX_RUN_ERROR_THROWS
  throw TRunEnded{Code};
#else
  std::_Exit(Code);
#endif
}

void InitConsole() {
#ifdef _WIN32
  _setmode(ConsoleFd, _O_BINARY);
#endif
}

void WriteConsoleLine(std::string_view Line, TLocation Where) {
  if (int Code = KORVEX_INJECTED_FAULT(Console, Where)) RunError(Code, Where);
  static std::string Out;
  Out.assign(Line);
  Out += "\r\n";
  WriteOrFail(ConsoleFd, Out.data(), Out.size(), Where);
}

void OpenForReading(TCheckedFile& File, const std::string& Name, TLocation Where) {
  File = TCheckedFile{};
  File.Name = Name;
  if (int Code = KORVEX_INJECTED_FAULT(Open, Where)) RunError(Code, Where);
  File.Fd = OpenFile(Name.c_str(), ReadFlags);
  if (File.Fd < 0) RunError(errno, Where);
#ifdef _WIN32
  struct _stat64 Info;
  if (_fstat64(File.Fd, &Info) != 0) RunError(errno, Where);
#else
  struct stat Info;
  if (fstat(File.Fd, &Info) != 0) RunError(errno, Where);
#endif
  File.Size = static_cast<std::int64_t>(Info.st_size);
  File.Device = static_cast<std::uint64_t>(Info.st_dev);
  File.Inode = static_cast<std::uint64_t>(Info.st_ino);
#ifdef _WIN32
  File.Seekable = (Info.st_mode & _S_IFMT) != _S_IFIFO;
#else
  File.Seekable = !S_ISFIFO(Info.st_mode) && !S_ISSOCK(Info.st_mode);
#endif
}

void CreateForWriting(TCheckedFile& File, const std::string& Name, TLocation Where) {
  File = TCheckedFile{};
  File.Name = Name;
  File.Writing = true;
  if (int Code = KORVEX_INJECTED_FAULT(Create, Where)) RunError(Code, Where);
  File.Fd = OpenFile(Name.c_str(), CreateFlags);
  if (File.Fd < 0) RunError(errno, Where);
}

void SetPosition(TCheckedFile& File, std::int64_t Position, TLocation Where) {
  // The descriptor's offset moves only when bytes outside the window are
  // needed. A position before the start, and any position in a file that
  // cannot be positioned at all (a pipe), go to the system at once, which
  // refuses them with its own error number.
  if (int Code = KORVEX_INJECTED_FAULT(SetPosition, Where)) RunError(Code, Where);
  if (Position < 0 || !File.Seekable) {
    if (SeekTo(File.Fd, Position) < 0) RunError(errno, Where);
    File.OsPosition = Position;
  }
  File.Position = Position;
}

std::int64_t GetPosition(const TCheckedFile& File, TLocation Where) {
  if (int Code = KORVEX_INJECTED_FAULT(GetPosition, Where)) RunError(Code, Where);
  return File.Position;
}

std::int64_t GetSize(TCheckedFile& File, TLocation Where) {
  if (int Code = KORVEX_INJECTED_FAULT(GetSize, Where)) RunError(Code, Where);
  return File.Size;
}

namespace {

void ReadInto(TCheckedFile& File, void* Destination, std::size_t Count, TLocation Where) {
  auto* Data = static_cast<unsigned char*>(Destination);
  if (Count == 0) return;
  std::int64_t Available = WindowBytesFromPosition(File);
  if (Available >= 0 && static_cast<std::size_t>(Available) < Count && File.BufferReachesEnd)
    RunError(ShortReadCode, Where);
  if (Available < 0 || static_cast<std::size_t>(Available) < Count) {
    if (Count >= ReadWindowSize) {
      SeekOsPosition(File, File.Position, Where);
      if (ReadUpTo(File, Data, Count, Where) < Count) RunError(ShortReadCode, Where);
      File.Position += static_cast<std::int64_t>(Count);
      return;
    }
    FillReadWindow(File, Where);
    if (File.BufferFill < Count) RunError(ShortReadCode, Where);
  }
  std::memcpy(Data, File.Buffer.data() + (File.Position - File.BufferStart), Count);
  File.Position += static_cast<std::int64_t>(Count);
}

}  // namespace

void ReadExactly(TCheckedFile& File, void* Destination, std::size_t Count, TLocation Where) {
  if (int Code = KORVEX_INJECTED_FAULT(Read, Where)) RunError(Code, Where);
  ReadInto(File, Destination, Count, Where);
}

unsigned char ReadByte(TCheckedFile& File, TLocation Where) {
  if (int Code = KORVEX_INJECTED_FAULT(ReadByte, Where)) RunError(Code, Where);
  const std::int64_t Into = File.Position - File.BufferStart;
  if (Into >= 0 && Into < static_cast<std::int64_t>(File.BufferFill)) {
    ++File.Position;
    return File.Buffer[static_cast<std::size_t>(Into)];
  }
  unsigned char Byte = 0;
  ReadInto(File, &Byte, 1, Where);
  return Byte;
}

void WriteExactly(TCheckedFile& File, const void* Source, std::size_t Count, TLocation Where) {
  if (int Code = KORVEX_INJECTED_FAULT(Write, Where)) {
    if (Code == ShortWriteCode) (void)WriteOnce(File.Fd, Source, Count / 2);
    RunError(Code, Where);
  }
  WriteOrFail(File.Fd, Source, Count, Where);
}

void WriteLine(TCheckedFile& File, std::string_view Head, std::string_view Tail, TLocation Where) {
  if (File.Buffer.capacity() < LineBufferSize) File.Buffer.reserve(LineBufferSize);
  File.Buffer.insert(File.Buffer.end(), Head.begin(), Head.end());
  File.Buffer.insert(File.Buffer.end(), Tail.begin(), Tail.end());
  File.Buffer.push_back('\r');
  File.Buffer.push_back('\n');
  // An injected failure stands for a flush the system refused or cut short.
  if (int Code = KORVEX_INJECTED_FAULT(WriteLine, Where)) {
    if (Code == ShortWriteCode)
      (void)WriteOnce(File.Fd, File.Buffer.data(), File.Buffer.size() / 2);
    RunError(Code, Where);
  }
  if (File.Buffer.size() >= LineBufferSize) FlushLines(File, Where);
}

void CloseFile(TCheckedFile& File, TLocation FlushWhere, TLocation Where) {
  if (File.Writing && !File.Buffer.empty()) {
    if (int Code = KORVEX_INJECTED_FAULT(Flush, FlushWhere)) {
      if (Code == ShortWriteCode)
        (void)WriteOnce(File.Fd, File.Buffer.data(), File.Buffer.size() / 2);
      RunError(Code, FlushWhere);
    }
  } else if (int Code = KORVEX_INJECTED_FAULT(Close, Where)) {
    RunError(Code, Where);
  }
  if (File.Writing) FlushLines(File, FlushWhere);
  const int Fd = File.Fd;
  File.Fd = -1;
  if (CloseFd(Fd) != 0) RunError(errno, Where);
}

bool IsSameFile(const TCheckedFile& File, const std::string& Name) {
#ifdef _WIN32
  std::error_code Error;
  const bool Same = std::filesystem::equivalent(std::filesystem::path(Name),
                                                std::filesystem::path(File.Name), Error);
  return !Error && Same;
#else
  struct stat Info;
  if (stat(Name.c_str(), &Info) != 0) return false;
  return static_cast<std::uint64_t>(Info.st_dev) == File.Device &&
         static_cast<std::uint64_t>(Info.st_ino) == File.Inode;
#endif
}
