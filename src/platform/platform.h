// The operating system's file and process services: the one place where the
// platforms differ, shared by korvex, korvex-pack and korvex-info. The three
// programs reach the system only through these calls.
//
// Each call returns 0 or the system's error number; a transfer also reports
// how many bytes it moved. None of them ends the process or prints anything:
// what a failure means is the caller's policy (korvex's report line and exit,
// the companions' clean-up and messages). In the test build every call that
// reaches the system first asks the fault seam (platform/fault_seam.h), which
// may fail it as the system would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/locations.h"

struct TFileInfo {
  std::int64_t Size = 0;  // a device reports none: then its end, found by seeking
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  bool Seekable = true;  // false for a pipe or a socket
  bool Regular = false;
  bool Directory = false;
  bool Link = false;        // only from OsLinkInfo: the name is a symbolic link
  std::uint32_t Mode = 0;   // the permission bits (07777)
  std::uint32_t Owner = 0;  // user and group ids; 0 on Windows
  std::uint32_t Group = 0;
};

// One read or write moves at most this many bytes, within every platform's
// limit for a single call.
inline constexpr std::size_t MaxTransferCount = 0x40000000;

// The line end of the platform's own text files and console, for the
// companions' messages.
#ifdef _WIN32
inline constexpr std::string_view OsLineEnd = "\r\n";
#else
inline constexpr std::string_view OsLineEnd = "\n";
#endif
// Text written with LF, each LF made the platform's line end.
std::string WithLineEnds(std::string_view Text);

inline constexpr int StdinFd = 0;
inline constexpr int StdoutFd = 1;
inline constexpr int StderrFd = 2;

// Called first in main: standard streams in binary mode, /dev/null on any of
// descriptors 0 to 2 that is closed (read-only, so that a write there still
// fails), and SIGPIPE and SIGXFSZ ignored, so that their causes arrive as
// error numbers instead of killing the process.
void PrepareProcess();

int OsOpenForReading(const std::string& Name, int& Fd, TLocation Where);
// Opens Name for reading without waiting: a FIFO without a writer, or a
// device, opens at once, for the caller to see its kind and refuse it. With
// NoLink, a symbolic link as the last name part (on Windows, any reparse
// point) is refused with ELOOP.
int OsOpenWithoutWaiting(const std::string& Name, bool NoLink, int& Fd, TLocation Where);
// The absolute name of Name with every symbolic link, "." and ".." resolved
// (Windows: the file system's final name, "\\?\" and all).
int OsResolveName(const std::string& Name, std::string& Resolved, TLocation Where);
// Creates or truncates Name for writing. A symbolic link as the last name
// part (on Windows, any reparse point there) is refused with ELOOP, whatever
// it leads to, and nothing is written or created through it. Never blocks: a
// FIFO without a reader is refused with the system's code (ENXIO). The open does not wait;
// with MayWait (Name was last seen as something other than a regular file:
// a FIFO, a device) the file's writes wait as usual again once it is open.
// A regular file's writes never heed the difference, so no call is spent.
int OsCreateForWriting(const std::string& Name, bool MayWait, int& Fd, TLocation Where);
// Creates Name, which must not exist yet, as a temporary file for writing.
// Until OsForgetTemporary, SIGINT, SIGTERM and SIGHUP (where not ignored)
// remove it before they end the process as they would have. One at a time.
// The handlers that do so are set with the first such file and stay set.
int OsCreateTemporary(const std::string& Name, int& Fd, TLocation Where);
void OsForgetTemporary();
// Creates the directory Name, whose parent must exist.
int OsMakeDirectory(const std::string& Name, TLocation Where);
// OsCreateTemporary under a short name of random letters in the directory of
// Target, whatever Target's own length: any name the file system takes for
// Target leaves room for it. Tries a few names when one exists already;
// Name is the one made.
int OsCreateTemporaryBeside(const std::string& Target, std::string& Name, int& Fd, TLocation Where);
// Gives the file open at Fd the permission bits of Model, and its owner and
// group as far as the process may (a refused change of owner is no error).
int OsCopyPermissions(int Fd, const TFileInfo& Model, TLocation Where);
int OsFileInfo(int Fd, TFileInfo& Info, TLocation Where);
// Information on a name, links followed; 0 when it exists. Not a checked
// operation: it only answers a question.
int OsNameInfo(const std::string& Name, TFileInfo& Info);
// The same about the name itself: a symbolic link is not followed, and is
// reported with Link.
int OsLinkInfo(const std::string& Name, TFileInfo& Info);
// True when Fd is a terminal (a console on Windows).
bool OsIsTerminal(int Fd);
int OsSeek(int Fd, std::int64_t Position, TLocation Where);
// One read of at most Count bytes, retried when a signal interrupted it;
// Got is 0 at the end of the file.
int OsRead(int Fd, void* Data, std::size_t Count, std::size_t& Got, TLocation Where);
// One write of at most Count bytes, retried when a signal interrupted it
// before anything was stored; Written may be less than Count.
int OsWrite(int Fd, const void* Data, std::size_t Count, std::size_t& Written, TLocation Where);
// Writes all of Count bytes, in as many writes as the system needs; a
// system that keeps taking nothing has no room left (ENOSPC).
int OsWriteAll(int Fd, const void* Data, std::size_t Count, TLocation Where);
// True when Code, the error of a write to Fd, says that the pipe Fd writes
// to has no reader left (Windows reports that as EINVAL).
bool OsIsBrokenPipe(int Fd, int Code);
// Flushes the file's data to the storage device.
int OsSync(int Fd, TLocation Where);
int OsClose(int Fd, TLocation Where);
// Closes Fd without asking the fault seam and without a result: for what is
// left open after a failure.
void OsCloseUnchecked(int Fd);
// Renames From to To, replacing an existing To.
int OsRename(const std::string& From, const std::string& To, TLocation Where);
// Renames From to To, failing with EEXIST when To exists, at the moment of
// the rename: where the file system has no such rename, a hard link then
// the removal of From; where it has no hard links either, a check then a
// rename.
int OsRenameNoReplace(const std::string& From, const std::string& To, TLocation Where);
// Flushes to disk the directory that holds Name, so that a name just put
// there survives a power cut. A file system that cannot flush a directory
// (EINVAL) counts as done; nothing to do on Windows.
int OsSyncDirectoryOf(const std::string& Name, TLocation Where);
// OsMakeDirectory under a short name of random letters beside Target, in the
// way of OsCreateTemporaryBeside; Name is the one made.
int OsMakeDirectoryBeside(const std::string& Target, std::string_view Ending, std::string& Name,
                          TLocation Where);
// The entries of the directory Name, without "." and "..", as OsLinkInfo
// sees them: a symbolic link is reported as one, never followed.
struct TDirectoryEntry {
  std::string Name;  // the last part alone
  bool Link = false;
  bool Directory = false;
  bool Regular = false;
};
int OsListDirectory(const std::string& Name, std::vector<TDirectoryEntry>& Entries,
                    TLocation Where);
// Removes Name and, when it is a directory, everything under it; a symbolic
// link is removed itself, never what it leads to. Unchecked: for cleaning up.
void OsRemoveTree(const std::string& Name);

// The stop signals, SIGINT, SIGTERM and SIGHUP (on Windows, Ctrl-C and the
// console's close): from OsHoldStopSignals on they are held, in the calling
// thread and every thread it starts later, for OsWaitStopSignal to take,
// except those the process was started with ignored.
void OsHoldStopSignals();
// Waits up to Milliseconds for a stop signal held: the signal, or 0 when
// none came.
int OsWaitStopSignal(int Milliseconds);
// Ends the process as Signal would have, now that the clean-up is done.
[[noreturn]] void OsEndBySignal(int Signal);

// Whether a program may start threads: not in the web build, which has
// none, nor in the test build, whose fault seam counts the calls in one
// order.
bool OsCanRunThreads();
// Readies the memory allocator for a run's threads, before they start.
void OsPrepareThreads();
// A moment's pause in a loop that waits for another thread, easier on the
// processor than a plain loop and far shorter than a sleep.
inline void OsPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// A number from the system's random source, for names nobody can guess.
std::uint64_t OsRandomNumber();
// Removes a file while cleaning up; the result is not checked.
void OsRemove(const std::string& Name);
// Writes all of Data, as far as the system takes it, without asking the fault
// seam and without a result: for the report of a failure and what is saved
// on the way out after one.
void OsWriteUnchecked(int Fd, const void* Data, std::size_t Count);
// The system's message for an error number, in Linux's words.
std::string OsErrorText(int Code);
// The number Linux gives the failure that Code, a number these calls
// return, stands for: what korvex reports, on every platform. The web
// build's system numbers its errors otherwise (EINVAL is 28 there).
int OsLinuxErrorNumber(int Code);

// True when A and B lie in the same directory (the same directory file, or
// the same directory part as written) and their last name parts are equal
// ignoring ASCII case: on a file system that ignores
// case they may be one file even where inode numbers differ.
bool NamesMatchIgnoringCase(const std::string& A, const std::string& B);
// True when Name designates the file that Info describes (opened as
// OpenedName, or "" for standard input): the same device and inode, or names
// that match ignoring case.
bool IsSameFile(const TFileInfo& Info, const std::string& OpenedName, const std::string& Name);
// The same, and Special tells whether Name exists as something other than a
// regular file.
bool IsSameFile(const TFileInfo& Info, const std::string& OpenedName, const std::string& Name,
                bool& Special);
// True when A and B, both taken from open files, describe one regular file:
// the same device and file number (Windows: volume and file index), which a
// file system that reports none leaves 0.
bool IsSameIdentity(const TFileInfo& A, const TFileInfo& B);
// The directory part of Name, its last separator included ("" when it has
// none), and its last part.
std::string DirectoryPartOf(const std::string& Name);
std::string LastPartOf(const std::string& Name);
// True when C separates name parts on this platform.
bool IsNameSeparator(char C);
// True when Name does not start from the current directory: /dir, and on
// Windows \dir, \\server\share and a drive, C:\dir, and C:dir too, which
// means the current directory of drive C, wherever that is.
bool IsAbsoluteName(const std::string& Name);
// Name inside Directory, a separator between them unless Directory ends
// with one ("" : Name itself).
std::string NameInDirectory(const std::string& Directory, std::string_view Name);
