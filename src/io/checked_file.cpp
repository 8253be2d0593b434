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
#include <filesystem>
#include <io.h>
#include <system_error>
#else
#include <unistd.h>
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
constexpr std::size_t MaxIoCount = 0x40000000;
#else
constexpr int ReadFlags = O_RDONLY | O_CLOEXEC;
constexpr int CreateFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
constexpr mode_t CreateMode = 0666;
using TIoResult = ssize_t;
std::int64_t SeekTo(int Fd, std::int64_t Position) { return lseek(Fd, static_cast<off_t>(Position), SEEK_SET); }
TIoResult ReadSome(int Fd, void* Data, std::size_t Count) { return read(Fd, Data, Count); }
TIoResult WriteSome(int Fd, const void* Data, std::size_t Count) { return write(Fd, Data, Count); }
int OpenFile(const char* Name, int Flags) { return open(Name, Flags, CreateMode); }
int CloseFd(int Fd) { return close(Fd); }
constexpr std::size_t MaxIoCount = 0x40000000;
#endif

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

void AppendDecimal(std::string& Text, unsigned long long Value) {
  char Digits[24];
  auto Result = std::to_chars(Digits, Digits + sizeof Digits, Value);
  Text.append(Digits, Result.ptr);
}

}  // namespace

std::string FormatRunError(int Code, TLocation Where) {
  // The code is written right-aligned into the blanks after "error"; a code
  // too long for them runs on leftwards over the end of "error".
  static constexpr std::string_view Lead = "Runtime error    ";
  std::string CodeText;
  AppendDecimal(CodeText, static_cast<unsigned long long>(static_cast<unsigned>(Code)));
  std::string Line(Lead.substr(0, Lead.size() - std::min(CodeText.size(), Lead.size())));
  Line += CodeText;
  Line += " at ";
  static constexpr char Hex[] = "0123456789ABCDEF";
  const auto Location = static_cast<std::uint32_t>(Where);
  for (int Shift = 28; Shift >= 0; Shift -= 4) Line += Hex[(Location >> Shift) & 0xF];
  return Line;
}

void RunError(int Code, TLocation Where) {
  // Built in a fixed buffer: the report must still appear when memory ran out.
  char Line[64];
  std::size_t Length = 0;
  {
    std::string Text;
    try {
      Text = FormatRunError(Code, Where);
    } catch (...) {
      Text.clear();
    }
    Length = std::min(Text.size(), sizeof Line - 2);
    std::memcpy(Line, Text.data(), Length);
  }
  Line[Length++] = '\r';
  Line[Length++] = '\n';
  (void)WriteOnce(ConsoleFd, Line, Length);
  std::_Exit(Code);
}

void InitConsole() {
#ifdef _WIN32
  _setmode(ConsoleFd, _O_BINARY);
#endif
}

void WriteConsoleLine(std::string_view Line, TLocation Where) {
  static std::string Out;
  Out.assign(Line);
  Out += "\r\n";
  WriteOrFail(ConsoleFd, Out.data(), Out.size(), Where);
}

void OpenForReading(TCheckedFile& File, const std::string& Name, TLocation Where) {
  File = TCheckedFile{};
  File.Name = Name;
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
}

void CreateForWriting(TCheckedFile& File, const std::string& Name, TLocation Where) {
  File = TCheckedFile{};
  File.Name = Name;
  File.Writing = true;
  File.Fd = OpenFile(Name.c_str(), CreateFlags);
  if (File.Fd < 0) RunError(errno, Where);
}

void SetPosition(TCheckedFile& File, std::int64_t Position, TLocation Where) {
  // The descriptor's offset moves only when bytes outside the window are
  // needed; a position before the start goes to the system at once, which
  // refuses it with its own error number.
  if (Position < 0) {
    SeekTo(File.Fd, Position);
    RunError(errno != 0 ? errno : EINVAL, Where);
  }
  File.Position = Position;
}

std::int64_t GetPosition(const TCheckedFile& File, TLocation) { return File.Position; }

std::int64_t GetSize(TCheckedFile& File, TLocation) { return File.Size; }

void ReadExactly(TCheckedFile& File, void* Destination, std::size_t Count, TLocation Where) {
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

unsigned char ReadByte(TCheckedFile& File, TLocation Where) {
  const std::int64_t Into = File.Position - File.BufferStart;
  if (Into >= 0 && Into < static_cast<std::int64_t>(File.BufferFill)) {
    ++File.Position;
    return File.Buffer[static_cast<std::size_t>(Into)];
  }
  unsigned char Byte = 0;
  ReadExactly(File, &Byte, 1, Where);
  return Byte;
}

void WriteExactly(TCheckedFile& File, const void* Source, std::size_t Count, TLocation Where) {
  WriteOrFail(File.Fd, Source, Count, Where);
}

void WriteLine(TCheckedFile& File, std::string_view Line, TLocation Where) {
  if (File.Buffer.capacity() < LineBufferSize) File.Buffer.reserve(LineBufferSize);
  File.Buffer.insert(File.Buffer.end(), Line.begin(), Line.end());
  File.Buffer.push_back('\r');
  File.Buffer.push_back('\n');
  if (File.Buffer.size() >= LineBufferSize) FlushLines(File, Where);
}

void CloseFile(TCheckedFile& File, TLocation FlushWhere, TLocation Where) {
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
