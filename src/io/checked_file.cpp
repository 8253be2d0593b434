#include "io/checked_file.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/platform.h"
#include "text/bytes.h"

namespace {

// The report of a failed system call: the number is Linux's wherever korvex
// runs, and never one of korvex's own codes, which a system may also use.
[[noreturn]] void SystemError(int Code, TLocation Where) {
  RunError(OsLinuxErrorNumber(Code), Where);
}

constexpr std::size_t ReadWindowSize = std::size_t{64} * 1024;
constexpr std::size_t LineBufferSize = std::size_t{64} * 1024;

// Writes all Count bytes, or returns the failure code: Linux's number for
// the system's error, or 101 when it stored fewer bytes than asked for. A
// transfer the system caps at MaxTransferCount is not short: the rest
// follows it.
int WriteInFull(int Fd, const void* Source, std::size_t Count, TLocation Where) {
  const auto* Data = static_cast<const unsigned char*>(Source);
  while (Count > 0) {
    std::size_t Written = 0;
    if (int Code = OsWrite(Fd, Data, Count, Written, Where)) return OsLinuxErrorNumber(Code);
    if (Written < Count && Written < MaxTransferCount) return ShortWriteCode;
    Data += Written;
    Count -= Written;
  }
  return 0;
}

void WriteOrFail(int Fd, const void* Source, std::size_t Count, TLocation Where) {
  if (int Code = WriteInFull(Fd, Source, Count, Where); Code != 0) RunError(Code, Where);
}

void SeekOsPosition(TInputFile& File, std::int64_t Position, TLocation Where) {
  if (File.OsPosition == Position) return;
  if (int Code = OsSeek(File.Fd, Position, Where)) SystemError(Code, Where);
  File.OsPosition = Position;
}

// Reads until Count bytes arrived or the file ended; returns the bytes read.
std::size_t ReadUpTo(TInputFile& File, unsigned char* Data, std::size_t Count, TLocation Where) {
  std::size_t Done = 0;
  while (Done < Count) {
    std::size_t Got = 0;
    if (int Code = OsRead(File.Fd, Data + Done, Count - Done, Got, Where)) SystemError(Code, Where);
    if (Got == 0) break;
    Done += Got;
    File.OsPosition += static_cast<std::int64_t>(Got);
  }
  return Done;
}

// A new window from the current position on, large enough for Count bytes.
void FillWindow(TInputFile& File, std::size_t Count, TLocation Where) {
  SeekOsPosition(File, File.Position, Where);
  const std::size_t Size = std::max(Count, ReadWindowSize);
  if (File.WindowSize < Size) {
    // The old bytes are all replaced by the read below, so none is kept and
    // none is zeroed first: a plain new[] (the web build's library has no
    // make_unique_for_overwrite).
    File.Window.reset();
    File.WindowFill = 0;
    File.Window = std::unique_ptr<unsigned char[]>(new unsigned char[Size]);
    File.WindowSize = Size;
  }
  File.WindowStart = File.Position;
  File.WindowFill = ReadUpTo(File, File.Window.get(), Size, Where);
  File.WindowReachesEnd = File.WindowFill < Size;
}

// Bytes of the window available from the current position on, or -1 when
// the position lies outside it.
std::int64_t WindowBytesFromPosition(const TInputFile& File) {
  const std::int64_t Into = File.Position - File.WindowStart;
  if (Into < 0 || Into > static_cast<std::int64_t>(File.WindowFill)) return -1;
  return static_cast<std::int64_t>(File.WindowFill) - Into;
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
  const auto Location = static_cast<std::uint32_t>(Where);
  for (int Shift = 28; Shift >= 0; Shift -= 4) Line[Length++] = HexDigit(Location >> Shift);
  return Length;
}

}  // namespace

std::string FormatRunError(int Code, TLocation Where) {
  char Line[RunErrorLineCapacity];
  return std::string(Line, FormatRunErrorInto(Line, Code, Where));
}

void RunError(int Code, TLocation Where) { throw TRunEnded{Code, Where}; }

void EndWithReport(int Code, TLocation Where) {
  char Line[RunErrorLineCapacity];
  std::size_t Length = FormatRunErrorInto(Line, Code, Where);
  Line[Length++] = '\r';
  Line[Length++] = '\n';
  OsWriteUnchecked(StdoutFd, Line, Length);
#ifdef KORVEX_RUN_ERROR_THROWS
  throw TRunEnded{Code, Where};
#else
  std::_Exit(Code);
#endif
}

void WriteConsoleLine(TConsole& Console, std::string_view Line, TLocation Where) {
  if (!Console.Shown) return;
  std::string& Out = Console.Line;
  Out.assign(Line);
  Out += "\r\n";
  // A pipe or terminal may take part of a line, e.g. when the run was
  // stopped and continued during the write: the rest follows. Only the
  // system's refusal ends the run.
  const char* Data = Out.data();
  std::size_t Left = Out.size();
  while (Left > 0) {
    std::size_t Written = 0;
    if (int Code = OsWrite(StdoutFd, Data, Left, Written, Where)) SystemError(Code, Where);
    if (Written == 0) RunError(ShortWriteCode, Where);
    Data += Written;
    Left -= Written;
  }
}

void OpenInput(TInputFile& File, const std::string& Name, bool WithoutWaiting, TLocation Where) {
  File = TInputFile{};
  File.Name = Name;
  if (int Code = WithoutWaiting ? OsOpenWithoutWaiting(Name, false, File.Fd, Where)
                                : OsOpenForReading(Name, File.Fd, Where))
    SystemError(Code, Where);
  if (int Code = OsFileInfo(File.Fd, File.Info, Where)) SystemError(Code, Where);
}

void CloseInput(TInputFile& File, TLocation Where) {
  const int Fd = File.Fd;
  File.Fd = -1;
  if (int Code = OsClose(Fd, Where)) SystemError(Code, Where);
}

void SetPosition(TInputFile& File, std::int64_t Position, TLocation Where) {
  // The descriptor's offset moves only when bytes outside the window are
  // needed. A position before the start, and any position in a file that
  // cannot be positioned at all (a pipe), go to the system at once, which
  // refuses them with its own error number.
  if (Position < 0 || !File.Info.Seekable) {
    if (int Code = OsSeek(File.Fd, Position, Where)) SystemError(Code, Where);
    File.OsPosition = Position;
  }
  File.Position = Position;
}

const unsigned char* ReadInPlace(TInputFile& File, std::size_t Count, TLocation Where) {
  // Nothing to read asks nothing of the system, wherever the position is.
  if (Count == 0) return File.Window.get();
  const std::int64_t Available = WindowBytesFromPosition(File);
  if (Available < 0 || static_cast<std::size_t>(Available) < Count) {
    if (Available >= 0 && File.WindowReachesEnd) RunError(ShortReadCode, Where);
    FillWindow(File, Count, Where);
    if (File.WindowFill < Count) RunError(ShortReadCode, Where);
  }
  const unsigned char* Bytes = File.Window.get() + (File.Position - File.WindowStart);
  File.Position += static_cast<std::int64_t>(Count);
  return Bytes;
}

void ReadExactly(TInputFile& File, void* Destination, std::size_t Count, TLocation Where) {
  if (Count == 0) return;
  std::memcpy(Destination, ReadInPlace(File, Count, Where), Count);
}

unsigned char ReadByte(TInputFile& File, TLocation Where) {
  const std::int64_t Into = File.Position - File.WindowStart;
  if (Into >= 0 && Into < static_cast<std::int64_t>(File.WindowFill)) {
    ++File.Position;
    return File.Window[static_cast<std::size_t>(Into)];
  }
  unsigned char Byte = 0;
  ReadExactly(File, &Byte, 1, Where);
  return Byte;
}

void CreateOutput(TOutputFile& File, const std::string& Name, bool MayWait, TLocation Where) {
  File = TOutputFile{};
  File.Name = Name;
  if (int Code = OsCreateForWriting(Name, MayWait, File.Fd, Where)) SystemError(Code, Where);
}

void WriteExactly(TOutputFile& File, const void* Source, std::size_t Count, TLocation Where) {
  WriteOrFail(File.Fd, Source, Count, Where);
  File.BytesWritten += Count;
}

void WriteLine(TOutputFile& File, std::string_view Head, std::string_view Tail, TLocation Where) {
  if (File.Lines.capacity() < LineBufferSize) File.Lines.reserve(LineBufferSize);
  File.Lines.insert(File.Lines.end(), Head.begin(), Head.end());
  File.Lines.insert(File.Lines.end(), Tail.begin(), Tail.end());
  File.Lines.push_back('\r');
  File.Lines.push_back('\n');
  if (File.Lines.size() >= LineBufferSize) FlushLines(File, Where);
}

void FlushLines(TOutputFile& File, TLocation Where) {
  if (File.Lines.empty()) return;
  if (int Code = WriteInFull(File.Fd, File.Lines.data(), File.Lines.size(), Where)) {
    // What the system refused is not written again on the way out.
    File.Lines.clear();
    RunError(Code, Where);
  }
  File.BytesWritten += File.Lines.size();
  File.Lines.clear();
}

void CloseOutput(TOutputFile& File, TLocation Where) {
  FlushLines(File, Where);
  File.KeepLinesOnFailure = false;
  const int Fd = File.Fd;
  File.Fd = -1;
  if (int Code = OsClose(Fd, Where)) SystemError(Code, Where);
}

void SaveAfterFailure(TOutputFile& File) {
  if (File.Fd < 0) return;
  if (File.KeepLinesOnFailure) OsWriteUnchecked(File.Fd, File.Lines.data(), File.Lines.size());
  File.KeepLinesOnFailure = false;
  OsCloseUnchecked(File.Fd);
  File.Fd = -1;
}

void ReleaseAfterFailure(TInputFile& File) {
  if (File.Fd < 0) return;
  OsCloseUnchecked(File.Fd);
  File.Fd = -1;
}

bool IsSameFile(const TInputFile& File, const std::string& Name, bool& Special) {
  return IsSameFile(File.Info, File.Name, Name, Special);
}
