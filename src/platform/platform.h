// The operating system's file and process services: the one place where the
// platforms differ, shared by korvex and korvex-pack. Both programs reach the
// system only through these calls.
//
// Each call returns 0 or the system's error number; a transfer also reports
// how many bytes it moved. None of them ends the process or prints anything:
// what a failure means is the caller's policy (korvex's report line and exit,
// the packer's clean-up and message). In the test build every call that
// reaches the system first asks the fault seam (platform/fault_seam.h), which may
// fail it as the system would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/locations.h"

struct TFileInfo {
  std::int64_t Size = 0;  // a device reports none: then its end, found by seeking
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  bool Seekable = true;  // false for a pipe or a socket
  bool Regular = false;
  bool Directory = false;
};

// One read or write moves at most this many bytes, within every platform's
// limit for a single call.
inline constexpr std::size_t MaxTransferCount = 0x40000000;

inline constexpr int StdinFd = 0;
inline constexpr int StdoutFd = 1;
inline constexpr int StderrFd = 2;

// Called first in main: standard streams in binary mode, /dev/null on any of
// descriptors 0 to 2 that is closed (read-only, so that a write there still
// fails), and SIGPIPE and SIGXFSZ ignored, so that their causes arrive as
// error numbers instead of killing the process.
void PrepareProcess();

int OsOpenForReading(const std::string& Name, int& Fd, TLocation Where);
// Creates or truncates Name for writing. Never blocks: a FIFO without a
// reader is refused with the system's code (ENXIO).
int OsCreateForWriting(const std::string& Name, int& Fd, TLocation Where);
// Creates Name, which must not exist yet (a temporary file), for writing.
int OsCreateExclusive(const std::string& Name, int& Fd, TLocation Where);
int OsFileInfo(int Fd, TFileInfo& Info, TLocation Where);
// Information on a name, links followed; 0 when it exists. Not a checked
// operation: it only answers a question.
int OsNameInfo(const std::string& Name, TFileInfo& Info);
int OsSeek(int Fd, std::int64_t Position, TLocation Where);
// One read of at most Count bytes, retried when a signal interrupted it;
// Got is 0 at the end of the file.
int OsRead(int Fd, void* Data, std::size_t Count, std::size_t& Got, TLocation Where);
// One write of at most Count bytes, retried when a signal interrupted it
// before anything was stored; Written may be less than Count.
int OsWrite(int Fd, const void* Data, std::size_t Count, std::size_t& Written, TLocation Where);
// Flushes the file's data to the storage device.
int OsSync(int Fd, TLocation Where);
int OsClose(int Fd, TLocation Where);
// Renames From to To, replacing an existing To.
int OsRename(const std::string& From, const std::string& To, TLocation Where);
// Removes a file while cleaning up; the result is not checked.
void OsRemove(const std::string& Name);
// Writes all of Data, as far as the system takes it, without asking the fault
// seam and without a result: for the report of a failure and what is saved
// on the way out after one.
void OsWriteUnchecked(int Fd, const void* Data, std::size_t Count);
// The system's message for an error number.
std::string OsErrorText(int Code);

// True when A and B lie in the same directory (the same directory file, or
// the same directory part as written) and their last name parts are equal
// ignoring ASCII case: on a file system that ignores
// case they may be one file even where inode numbers differ.
bool NamesMatchIgnoringCase(const std::string& A, const std::string& B);
// True when Name designates the file that Info describes (opened as
// OpenedName): the same device and inode, or names that match ignoring case.
bool IsSameFile(const TFileInfo& Info, const std::string& OpenedName, const std::string& Name);
