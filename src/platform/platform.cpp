#include "platform/platform.h"

#include "text/bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <csignal>
#include <filesystem>
#include <system_error>
#else
#include <csignal>
#include <cstdlib>

#include <dirent.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/random.h>
#endif
#endif

#include <atomic>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <chrono>

// The test build asks the fault seam before every call that reaches the
// system; in the shipped build the question is the constant 0 and compiles
// away.
#ifdef KORVEX_FAULT_INJECTION
#include "platform/fault_seam.h"
#define KORVEX_INJECTED_FAULT(Operation, Where) InjectedFault(TOperation::Operation, Where)
// Writes to the console are a kind of their own in the seam's trace.
#define KORVEX_INJECTED_WRITE_FAULT(Fd, Where)                                                  \
  InjectedFault((Fd) == StdoutFd || (Fd) == StderrFd ? TOperation::Console : TOperation::Write, \
                Where)
#else
#define KORVEX_INJECTED_FAULT(Operation, Where) ((void)(Where), 0)
#define KORVEX_INJECTED_WRITE_FAULT(Fd, Where) ((void)(Where), 0)
namespace {
constexpr int InjectedShortTransfer = -1;
constexpr int InjectedNoTransfer = -2;
}  // namespace
#endif

#ifdef _WIN32
// MinGW's start-up code expands wildcards in the command line unless the
// program defines this as 0; names must reach every program as typed. It
// lives here because every program links the platform layer.
extern "C" {
int _dowildcard = 0;
}
#endif

namespace {

std::size_t CappedCount(std::size_t Count) {
  return Count < MaxTransferCount ? Count : MaxTransferCount;
}

#ifdef _WIN32
// Windows needs binary mode on every descriptor, or CR LF is doubled on
// output and a 0x1A byte ends a read early.
constexpr int ReadFlags = _O_RDONLY | _O_BINARY | _O_NOINHERIT;
constexpr int CreateFlags = _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT;
constexpr int ExclusiveFlags = _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT;
constexpr int CreateMode = _S_IREAD | _S_IWRITE;
using TStat = struct _stat64;

int OpenName(const std::string& Name, int Flags) { return _open(Name.c_str(), Flags, CreateMode); }
int StatFd(int Fd, TStat& Info) { return _fstat64(Fd, &Info); }
int StatName(const std::string& Name, TStat& Info) { return _stat64(Name.c_str(), &Info); }
std::int64_t SeekFd(int Fd, std::int64_t Position, int From) {
  return _lseeki64(Fd, Position, From);
}
long long ReadFd(int Fd, void* Data, std::size_t Count) {
  return _read(Fd, Data, static_cast<unsigned int>(Count));
}
long long WriteFd(int Fd, const void* Data, std::size_t Count) {
  return _write(Fd, Data, static_cast<unsigned int>(Count));
}
int SyncFd(int Fd) { return _commit(Fd); }
int CloseFd(int Fd) { return _close(Fd); }
bool IsFifo(const TStat& Info) { return (Info.st_mode & _S_IFMT) == _S_IFIFO; }
bool IsRegular(const TStat& Info) { return (Info.st_mode & _S_IFMT) == _S_IFREG; }
bool IsDirectory(const TStat& Info) { return (Info.st_mode & _S_IFMT) == _S_IFDIR; }
bool IsSocket(const TStat&) { return false; }
bool IsSeparator(char C) { return C == '/' || C == '\\' || C == ':'; }

// The error number closest to a failure of a Windows call.
int ErrnoOfWindowsError(DWORD Error) {
  switch (Error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return EIO;
  }
}
#else
constexpr int ReadFlags = O_RDONLY | O_CLOEXEC;
// Without O_NONBLOCK, opening a FIFO that nobody reads would wait forever.
// O_NOFOLLOW: a symbolic link at the name is refused (ELOOP), dangling or
// not, so that what it leads to is never written nor created.
constexpr int CreateFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
constexpr int ExclusiveFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK;
constexpr mode_t CreateMode = 0666;
using TStat = struct stat;

int OpenName(const std::string& Name, int Flags) { return open(Name.c_str(), Flags, CreateMode); }
int StatFd(int Fd, TStat& Info) { return fstat(Fd, &Info); }
int StatName(const std::string& Name, TStat& Info) { return stat(Name.c_str(), &Info); }
std::int64_t SeekFd(int Fd, std::int64_t Position, int From) {
  return lseek(Fd, static_cast<off_t>(Position), From);
}
long long ReadFd(int Fd, void* Data, std::size_t Count) { return read(Fd, Data, Count); }
long long WriteFd(int Fd, const void* Data, std::size_t Count) { return write(Fd, Data, Count); }
int SyncFd(int Fd) { return fsync(Fd); }
int CloseFd(int Fd) { return close(Fd); }
bool IsFifo(const TStat& Info) { return S_ISFIFO(Info.st_mode); }
bool IsRegular(const TStat& Info) { return S_ISREG(Info.st_mode); }
bool IsDirectory(const TStat& Info) { return S_ISDIR(Info.st_mode); }
bool IsSocket(const TStat& Info) { return S_ISSOCK(Info.st_mode); }
bool IsSeparator(char C) { return C == '/'; }
#endif

void FillInfo(const TStat& Status, TFileInfo& Info) {
  Info = TFileInfo{};
  Info.Size = static_cast<std::int64_t>(Status.st_size);
  Info.Device = static_cast<std::uint64_t>(Status.st_dev);
  Info.Inode = static_cast<std::uint64_t>(Status.st_ino);
  Info.Regular = IsRegular(Status);
  Info.Directory = IsDirectory(Status);
  Info.Seekable = !IsFifo(Status) && !IsSocket(Status);
  Info.Mode = static_cast<std::uint32_t>(Status.st_mode) & 07777U;
  Info.Owner = static_cast<std::uint32_t>(Status.st_uid);
  Info.Group = static_cast<std::uint32_t>(Status.st_gid);
}

// A device reports no size: its end, found by seeking there and back. Left
// at 0 where the descriptor cannot be positioned (a terminal).
void TakeSizeFromEnd(int Fd, TFileInfo& Info) {
  const std::int64_t Here = SeekFd(Fd, 0, SEEK_CUR);
  if (Here < 0) return;
  const std::int64_t End = SeekFd(Fd, 0, SEEK_END);
  if (End > 0) Info.Size = End;
  (void)SeekFd(Fd, Here, SEEK_SET);
}

// With Wait, the file's transfers wait as usual once it is open. The only
// status flag these opens set is O_NONBLOCK, so clearing them all needs no
// query.
int OpenChecked(const std::string& Name, int Flags, int& Fd, bool Wait = false) {
  Fd = -1;
  const int Opened = OpenName(Name, Flags);
  if (Opened < 0) return errno;
#ifdef _WIN32
  (void)Wait;
#else
  if (Wait && (Flags & O_NONBLOCK) != 0) {
    if (fcntl(Opened, F_SETFL, 0) < 0) {
      const int Code = errno;
      (void)CloseFd(Opened);
      return Code;
    }
  }
#endif
  Fd = Opened;
  return 0;
}

// The last name part of a path, and the directory part before it ("" when
// the name has none).
std::string_view LastPart(std::string_view Name) {
  std::size_t Start = Name.size();
  while (Start > 0 && !IsSeparator(Name[Start - 1])) --Start;
  return Name.substr(Start);
}

std::string DirectoryPart(std::string_view Name) {
  return std::string(Name.substr(0, Name.size() - LastPart(Name).size()));
}

#ifdef _WIN32
void WindowsIdentity(HANDLE Handle, TFileInfo& Info) {
  BY_HANDLE_FILE_INFORMATION Identity;
  if (Handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(Handle, &Identity)) return;
  Info.Device = Identity.dwVolumeSerialNumber;
  Info.Inode = (static_cast<std::uint64_t>(Identity.nFileIndexHigh) << 32) | Identity.nFileIndexLow;
}

// The identity of the file Name, as WindowsIdentity gives it; false when it
// cannot be opened.
bool NamedWindowsIdentity(const std::string& Name, TFileInfo& Info) {
  const HANDLE Handle =
      CreateFileA(Name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (Handle == INVALID_HANDLE_VALUE) return false;
  WindowsIdentity(Handle, Info);
  CloseHandle(Handle);
  return Info.Inode != 0;
}

// The name the file system gives the file or directory Name leads to, every
// link on the way followed: the same form ("\\?\C:\...") for any name
// of it, so that one such name begins with another exactly when it lies
// inside.
int ResolvedWindowsName(const std::string& Name, std::string& Resolved) {
  const HANDLE Handle =
      CreateFileA(Name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (Handle == INVALID_HANDLE_VALUE) return ErrnoOfWindowsError(GetLastError());
  // A buffer too small gets the length needed, with or without the
  // terminating zero as the system counts it; the second try fits.
  int Code = 0;
  Resolved.resize(MAX_PATH + 1);
  for (int Try = 0;; ++Try) {
    const DWORD Length = GetFinalPathNameByHandleA(
        Handle, Resolved.data(), static_cast<DWORD>(Resolved.size()), FILE_NAME_NORMALIZED);
    if (Length == 0) {
      Code = ErrnoOfWindowsError(GetLastError());
      Resolved.clear();
      break;
    }
    if (Length < Resolved.size()) {
      Resolved.resize(Length);
      break;
    }
    if (Try == 1) {
      Code = ENAMETOOLONG;
      Resolved.clear();
      break;
    }
    Resolved.resize(std::size_t{Length} + 1);
  }
  CloseHandle(Handle);
  return Code;
}
#endif

#ifdef _WIN32
// Opens Name itself, never what a reparse point there (a symbolic link, a
// junction) leads to, with CreateFileA's Access and Disposition, and refuses
// such a point with ELOOP, seen on the handle before anything is read or
// written: no other file can take the name between the check and the
// transfers. A file on disk is cut to nothing with Truncate. A device (NUL,
// CON) has no reparse points and is opened as it stands. Flags are the
// descriptor's, as _open_osfhandle takes them.
int OpenWithoutFollowing(const std::string& Name, DWORD Access, DWORD Disposition, bool Truncate,
                         int Flags, int& Fd) {
  const HANDLE Handle =
      CreateFileA(Name.c_str(), Access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, Disposition,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (Handle == INVALID_HANDLE_VALUE) {
    const DWORD Error = GetLastError();
    // A link to a directory is refused as a directory is, before a handle
    // can show that it is a link.
    const DWORD Attributes = GetFileAttributesA(Name.c_str());
    if (Error == ERROR_ACCESS_DENIED && Attributes != INVALID_FILE_ATTRIBUTES &&
        (Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      return ELOOP;
    return ErrnoOfWindowsError(Error);
  }
  int Code = 0;
  if (GetFileType(Handle) == FILE_TYPE_DISK) {
    BY_HANDLE_FILE_INFORMATION Information;
    if (!GetFileInformationByHandle(Handle, &Information))
      Code = ErrnoOfWindowsError(GetLastError());
    else if ((Information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
      Code = ELOOP;
    else if (Truncate && !SetEndOfFile(Handle))  // at position 0 just after opening
      Code = ErrnoOfWindowsError(GetLastError());
  }
  const int Opened =
      Code != 0 ? -1 : _open_osfhandle(reinterpret_cast<std::intptr_t>(Handle), Flags);
  if (Opened < 0) {
    if (Code == 0) Code = errno;
    CloseHandle(Handle);
    return Code;
  }
  Fd = Opened;
  return 0;
}
#endif

bool SameExistingFile(const std::string& A, const std::string& B) {
#ifdef _WIN32
  // Windows reports no inode numbers through stat; the file system's own
  // identity of the two names decides.
  std::error_code Error;
  const bool Same =
      std::filesystem::equivalent(std::filesystem::path(A), std::filesystem::path(B), Error);
  return !Error && Same;
#else
  TStat First;
  TStat Second;
  if (StatName(A, First) != 0 || StatName(B, Second) != 0) return false;
  return First.st_dev == Second.st_dev && First.st_ino == Second.st_ino;
#endif
}

}  // namespace

void PrepareProcess() {
#ifdef _WIN32
  for (int Fd : {StdinFd, StdoutFd, StderrFd}) (void)_setmode(Fd, _O_BINARY);
#else
  // A closed standard descriptor would be the number the next open takes:
  // the input or the descriptor file would become the console.
  for (int Fd : {StdinFd, StdoutFd, StderrFd}) {
    if (fcntl(Fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int Null = open("/dev/null", O_RDONLY);
    if (Null >= 0 && Null != Fd) {
      (void)dup2(Null, Fd);
      (void)close(Null);
    }
  }
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
#endif
}

int OsOpenForReading(const std::string& Name, int& Fd, TLocation Where) {
  Fd = -1;
  if (int Code = KORVEX_INJECTED_FAULT(Open, Where)) return Code;
  return OpenChecked(Name, ReadFlags, Fd);
}

int OsCreateForWriting(const std::string& Name, bool MayWait, int& Fd, TLocation Where) {
  Fd = -1;
  if (int Code = KORVEX_INJECTED_FAULT(Create, Where)) return Code;
#ifdef _WIN32
  (void)MayWait;
  // As _open with CreateFlags, but a link at the name is refused.
  return OpenWithoutFollowing(Name, GENERIC_WRITE, OPEN_ALWAYS, true, _O_BINARY | _O_NOINHERIT, Fd);
#else
  return OpenChecked(Name, CreateFlags, Fd, MayWait);
#endif
}

int OsOpenWithoutWaiting(const std::string& Name, bool NoLink, int& Fd, TLocation Where) {
  Fd = -1;
  if (int Code = KORVEX_INJECTED_FAULT(Open, Where)) return Code;
#ifdef _WIN32
  if (!NoLink) return OpenChecked(Name, ReadFlags, Fd);
  return OpenWithoutFollowing(Name, GENERIC_READ, OPEN_EXISTING, false, _O_RDONLY | _O_BINARY, Fd);
#else
  // O_NONBLOCK stays set: it changes nothing for the regular files that are
  // read, and everything else is refused unread.
  const int Opened = OpenName(Name, ReadFlags | O_NONBLOCK | (NoLink ? O_NOFOLLOW : 0));
  if (Opened < 0) return errno;
  Fd = Opened;
  return 0;
#endif
}

int OsResolveName(const std::string& Name, std::string& Resolved, TLocation Where) {
  Resolved.clear();
  if (int Code = KORVEX_INJECTED_FAULT(Resolve, Where)) return Code;
#ifdef _WIN32
  return ResolvedWindowsName(Name, Resolved);
#else
  char* Full = realpath(Name.c_str(), nullptr);
  if (Full == nullptr) return errno;
  try {
    Resolved = Full;
  } catch (...) {
    std::free(Full);
    throw;
  }
  std::free(Full);
  return 0;
#endif
}

#ifndef _WIN32
namespace {

// The temporary file that SIGINT, SIGTERM and SIGHUP remove, and the
// actions they had before. The handlers are set once, with the first
// temporary file, and stay: a run that writes thousands of files arms and
// disarms each by the pointer alone, without a call.
constexpr int CleanedSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::string TemporaryPath;
const char* volatile ArmedTemporary = nullptr;
struct sigaction FormerActions[std::size(CleanedSignals)];
bool Installed[std::size(CleanedSignals)] = {};
bool HandlersSet = false;

extern "C" void RemoveTemporaryAndEnd(int Signal) {
  if (const char* Name = ArmedTemporary) (void)unlink(Name);
  // The signal's former action back, then the signal again: it does what it
  // would have done without korvex's handler as soon as this one returns.
  for (std::size_t I = 0; I < std::size(CleanedSignals); ++I)
    if (CleanedSignals[I] == Signal) (void)sigaction(Signal, &FormerActions[I], nullptr);
  (void)raise(Signal);
}

sigset_t CleanedSignalSet() {
  sigset_t Set;
  sigemptyset(&Set);
  for (int Signal : CleanedSignals) sigaddset(&Set, Signal);
  return Set;
}

void ArmTemporary() {
  ArmedTemporary = TemporaryPath.c_str();
  if (HandlersSet) return;
  HandlersSet = true;
  struct sigaction Action {};
  Action.sa_handler = RemoveTemporaryAndEnd;
  Action.sa_flags = SA_RESETHAND;
  Action.sa_mask = CleanedSignalSet();
  for (std::size_t I = 0; I < std::size(CleanedSignals); ++I) {
    Installed[I] = false;
    // A signal the process was started with ignored stays ignored.
    if (sigaction(CleanedSignals[I], nullptr, &FormerActions[I]) != 0 ||
        FormerActions[I].sa_handler == SIG_IGN)
      continue;
    Installed[I] = sigaction(CleanedSignals[I], &Action, nullptr) == 0;
  }
}

}  // namespace
#endif

int OsCreateTemporary(const std::string& Name, int& Fd, TLocation Where) {
  Fd = -1;
  if (int Code = KORVEX_INJECTED_FAULT(Create, Where)) return Code;
#ifdef _WIN32
  return OpenChecked(Name, ExclusiveFlags, Fd);
#else
  TemporaryPath = Name;  // before anything waits: it may allocate
  // The signals wait while the file comes into being and its removal is
  // armed, so that none finds it made and not yet known.
  const sigset_t Set = CleanedSignalSet();
  sigset_t Former;
  (void)sigprocmask(SIG_BLOCK, &Set, &Former);
  const int Code = OpenChecked(Name, ExclusiveFlags, Fd);
  if (Code == 0) ArmTemporary();
  (void)sigprocmask(SIG_SETMASK, &Former, nullptr);
  return Code;
#endif
}

void OsForgetTemporary() {
#ifndef _WIN32
  // A store of a pointer, which a signal sees whole.
  ArmedTemporary = nullptr;
#endif
}

int OsMakeDirectory(const std::string& Name, TLocation Where) {
  if (int Code = KORVEX_INJECTED_FAULT(Create, Where)) return Code;
#ifdef _WIN32
  return CreateDirectoryA(Name.c_str(), nullptr) ? 0 : ErrnoOfWindowsError(GetLastError());
#else
  return mkdir(Name.c_str(), 0777) == 0 ? 0 : errno;
#endif
}

int OsCopyPermissions(int Fd, const TFileInfo& Model, TLocation Where) {
  if (int Code = KORVEX_INJECTED_FAULT(Permissions, Where)) return Code;
#ifdef _WIN32
  (void)Fd;
  (void)Model;
  return 0;
#else
  // The owner first: a change of owner clears the set-user-ID bits that the
  // mode then gives back. Without the rights for the owner, the group alone
  // may still be given.
  if (fchown(Fd, static_cast<uid_t>(Model.Owner), static_cast<gid_t>(Model.Group)) != 0)
    (void)fchown(Fd, static_cast<uid_t>(-1), static_cast<gid_t>(Model.Group));
  return fchmod(Fd, static_cast<mode_t>(Model.Mode)) == 0 ? 0 : errno;
#endif
}

int OsFileInfo(int Fd, TFileInfo& Info, TLocation Where) {
  Info = TFileInfo{};
  if (int Code = KORVEX_INJECTED_FAULT(FileInfo, Where)) return Code;
  TStat Status;
  if (StatFd(Fd, Status) != 0) return errno;
  FillInfo(Status, Info);
#ifdef _WIN32
  // stat reports no file identity on Windows; the handle does, for an open
  // file known by no name (standard input).
  WindowsIdentity(reinterpret_cast<HANDLE>(_get_osfhandle(Fd)), Info);
#endif
  if (Info.Size == 0 && !Info.Regular && !Info.Directory && Info.Seekable)
    TakeSizeFromEnd(Fd, Info);
  return 0;
}

int OsNameInfo(const std::string& Name, TFileInfo& Info) {
  Info = TFileInfo{};
  TStat Status;
  if (StatName(Name, Status) != 0) return errno;
  FillInfo(Status, Info);
  return 0;
}

int OsLinkInfo(const std::string& Name, TFileInfo& Info) {
  Info = TFileInfo{};
#ifdef _WIN32
  const DWORD Attributes = GetFileAttributesA(Name.c_str());
  if (Attributes == INVALID_FILE_ATTRIBUTES) return ErrnoOfWindowsError(GetLastError());
  TStat Status;
  if (StatName(Name, Status) == 0) FillInfo(Status, Info);
  Info.Link = (Attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (!Info.Link && (Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) Info.Directory = true;
  return 0;
#else
  TStat Status;
  if (lstat(Name.c_str(), &Status) != 0) return errno;
  FillInfo(Status, Info);
  Info.Link = S_ISLNK(Status.st_mode);
  return 0;
#endif
}

bool OsIsTerminal(int Fd) {
#ifdef _WIN32
  return _isatty(Fd) != 0;
#else
  return isatty(Fd) != 0;
#endif
}

int OsSeek(int Fd, std::int64_t Position, TLocation Where) {
  if (int Code = KORVEX_INJECTED_FAULT(Seek, Where)) return Code;
  if (SeekFd(Fd, Position, SEEK_SET) < 0) return errno;
  return 0;
}

int OsRead(int Fd, void* Data, std::size_t Count, std::size_t& Got, TLocation Where) {
  Got = 0;
  Count = CappedCount(Count);
  if (int Code = KORVEX_INJECTED_FAULT(Read, Where)) {
    if (Code == InjectedNoTransfer) return 0;
    if (Code != InjectedShortTransfer) return Code;
    Count /= 2;  // a short read really moves the first half
  }
  for (;;) {
    const long long Result = ReadFd(Fd, Data, Count);
    if (Result >= 0) {
      Got = static_cast<std::size_t>(Result);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int OsWrite(int Fd, const void* Data, std::size_t Count, std::size_t& Written, TLocation Where) {
  Written = 0;
  Count = CappedCount(Count);
  if (int Code = KORVEX_INJECTED_WRITE_FAULT(Fd, Where)) {
    if (Code == InjectedNoTransfer) return 0;
    if (Code != InjectedShortTransfer) return Code;
    Count /= 2;  // a short write really stores the first half
    if (Count == 0) return 0;
  }
  for (;;) {
    const long long Result = WriteFd(Fd, Data, Count);
    if (Result >= 0) {
      Written = static_cast<std::size_t>(Result);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

bool OsIsBrokenPipe(int Fd, int Code) {
  if (Code == EPIPE) return true;
#ifdef _WIN32
  const auto Handle = reinterpret_cast<HANDLE>(_get_osfhandle(Fd));
  return Code == EINVAL && Handle != INVALID_HANDLE_VALUE && GetFileType(Handle) == FILE_TYPE_PIPE;
#else
  (void)Fd;
  return false;
#endif
}

int OsSync(int Fd, TLocation Where) {
  if (int Code = KORVEX_INJECTED_FAULT(Sync, Where)) return Code;
  return SyncFd(Fd) == 0 ? 0 : errno;
}

int OsClose(int Fd, TLocation Where) {
  if (int Code = KORVEX_INJECTED_FAULT(Close, Where)) {
    (void)CloseFd(Fd);  // the descriptor is released as by a failing close
    return Code;
  }
  // Not retried after EINTR: the descriptor is released either way.
  return CloseFd(Fd) == 0 ? 0 : errno;
}

void OsCloseUnchecked(int Fd) { (void)CloseFd(Fd); }

int OsRename(const std::string& From, const std::string& To, TLocation Where) {
  if (int Code = KORVEX_INJECTED_FAULT(Rename, Where)) return Code;
#ifdef _WIN32
  // The C library's rename refuses an existing target on Windows.
  if (MoveFileExA(From.c_str(), To.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return 0;
  return ErrnoOfWindowsError(GetLastError());
#else
  return std::rename(From.c_str(), To.c_str()) == 0 ? 0 : errno;
#endif
}

int OsRenameNoReplace(const std::string& From, const std::string& To, TLocation Where) {
  if (int Code = KORVEX_INJECTED_FAULT(Rename, Where)) return Code;
#ifdef _WIN32
  if (MoveFileExA(From.c_str(), To.c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
  return ErrnoOfWindowsError(GetLastError());
#else
#if defined(__linux__)
  if (renameat2(AT_FDCWD, From.c_str(), AT_FDCWD, To.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
  // A hard link fails where To exists; then From goes.
  if (link(From.c_str(), To.c_str()) == 0) {
    (void)unlink(From.c_str());
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOTSUP && errno != EMLINK) return errno;
  // No hard links here (FAT, exFAT): only a check is left.
  TStat Status;
  if (lstat(To.c_str(), &Status) == 0) return EEXIST;
  return std::rename(From.c_str(), To.c_str()) == 0 ? 0 : errno;
#endif
}

int OsSyncDirectoryOf(const std::string& Name, TLocation Where) {
#ifdef _WIN32
  // MOVEFILE_WRITE_THROUGH has put the name on disk already.
  (void)Name;
  (void)Where;
  return 0;
#else
  if (int Code = KORVEX_INJECTED_FAULT(Sync, Where)) return Code;
  const std::string Directory = DirectoryPart(Name);
  const int Fd = open(Directory.empty() ? "." : Directory.c_str(),
                      O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (Fd < 0) return errno;
  int Code = fsync(Fd) == 0 ? 0 : errno;
  if (Code == EINVAL) Code = 0;  // a file system that cannot flush a directory
  (void)close(Fd);
  return Code;
#endif
}

std::uint64_t OsRandomNumber() {
  std::uint64_t Number = 0;
#ifdef __linux__
  if (getrandom(&Number, sizeof Number, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof Number))
    return Number;
#endif
  // No random source: the time and the process, which still differ from run
  // to run; the name is created exclusively either way.
  Number = static_cast<std::uint64_t>(
      std::chrono::high_resolution_clock::now().time_since_epoch().count());
#ifdef _WIN32
  Number ^= static_cast<std::uint64_t>(GetCurrentProcessId()) << 40;
#else
  Number ^= static_cast<std::uint64_t>(getpid()) << 40;
#endif
  return Number * 0x9E3779B97F4A7C15ULL;
}

void OsRemove(const std::string& Name) { (void)std::remove(Name.c_str()); }

std::string WithLineEnds(std::string_view Text) {
  std::string Lines;
  Lines.reserve(Text.size());
  for (const char C : Text) {
    if (C == '\n')
      Lines += OsLineEnd;
    else
      Lines += C;
  }
  return Lines;
}

void OsPrepareThreads() {
#ifdef __GLIBC__
  // glibc grows each thread's heap a little at a time, and each step is a
  // change of the address space, which holds up every thread of the
  // process: in steps of 16 MiB, of which only what is used takes memory.
  (void)mallopt(M_TOP_PAD, 16 << 20);
#endif
}

bool OsCanRunThreads() {
#if defined(KORVEX_FAULT_INJECTION) || \
    (defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__))
  return false;
#else
  return true;
#endif
}

#ifdef __EMSCRIPTEN__
namespace {

// The errors a run can meet in the web build's file system, with the
// number and the message the same failure has on Linux.
struct TLinuxError {
  int Code;
  int Number;
  const char* Text;
};
constexpr TLinuxError LinuxErrors[] = {
    {EPERM, 1, "Operation not permitted"},
    {ENOENT, 2, "No such file or directory"},
    {EINTR, 4, "Interrupted system call"},
    {EIO, 5, "Input/output error"},
    {ENXIO, 6, "No such device or address"},
    {EBADF, 9, "Bad file descriptor"},
    {EAGAIN, 11, "Resource temporarily unavailable"},
    {ENOMEM, 12, "Cannot allocate memory"},
    {EACCES, 13, "Permission denied"},
    {EBUSY, 16, "Device or resource busy"},
    {EEXIST, 17, "File exists"},
    {EXDEV, 18, "Invalid cross-device link"},
    {ENODEV, 19, "No such device"},
    {ENOTDIR, 20, "Not a directory"},
    {EISDIR, 21, "Is a directory"},
    {EINVAL, 22, "Invalid argument"},
    {ENFILE, 23, "Too many open files in system"},
    {EMFILE, 24, "Too many open files"},
    {ENOTTY, 25, "Inappropriate ioctl for device"},
    {ETXTBSY, 26, "Text file busy"},
    {EFBIG, 27, "File too large"},
    {ENOSPC, 28, "No space left on device"},
    {ESPIPE, 29, "Illegal seek"},
    {EROFS, 30, "Read-only file system"},
    {EMLINK, 31, "Too many links"},
    {EPIPE, 32, "Broken pipe"},
    {ENAMETOOLONG, 36, "File name too long"},
    {ENOSYS, 38, "Function not implemented"},
    {ENOTEMPTY, 39, "Directory not empty"},
    {ELOOP, 40, "Too many levels of symbolic links"},
    {EOVERFLOW, 75, "Value too large for defined data type"},
    {EOPNOTSUPP, 95, "Operation not supported"},
    {EDQUOT, 122, "Disk quota exceeded"},
};

const TLinuxError* LinuxErrorOf(int Code) {
  for (const TLinuxError& Error : LinuxErrors)
    if (Error.Code == Code) return &Error;
  return nullptr;
}

}  // namespace

std::string OsErrorText(int Code) {
  if (const TLinuxError* Error = LinuxErrorOf(Code)) return Error->Text;
  const char* Text = std::strerror(Code);
  return Text != nullptr ? std::string(Text) : std::string();
}

int OsLinuxErrorNumber(int Code) {
  const TLinuxError* Error = LinuxErrorOf(Code);
  return Error != nullptr ? Error->Number : Code;
}
#else
std::string OsErrorText(int Code) {
  const char* Text = std::strerror(Code);
  return Text != nullptr ? std::string(Text) : std::string();
}

int OsLinuxErrorNumber(int Code) { return Code; }
#endif

void OsWriteUnchecked(int Fd, const void* Data, std::size_t Count) {
  const auto* Bytes = static_cast<const unsigned char*>(Data);
  while (Count > 0) {
    const long long Result = WriteFd(Fd, Bytes, CappedCount(Count));
    if (Result < 0 && errno == EINTR) continue;
    if (Result <= 0) return;
    Bytes += Result;
    Count -= static_cast<std::size_t>(Result);
  }
}

bool NamesMatchIgnoringCase(const std::string& A, const std::string& B) {
  if (!EqualIgnoringAsciiCase(LastPart(A), LastPart(B))) return false;
  const std::string DirectoryA = DirectoryPart(A);
  const std::string DirectoryB = DirectoryPart(B);
  if (DirectoryA == DirectoryB) return true;
  return SameExistingFile(DirectoryA.empty() ? std::string(".") : DirectoryA,
                          DirectoryB.empty() ? std::string(".") : DirectoryB);
}

std::string DirectoryPartOf(const std::string& Name) { return DirectoryPart(Name); }

namespace {

// A random name beside Target, Lead, eight letters and Ending: "" when
// Target's directory part is the current directory.
std::string RandomNameBeside(const std::string& Target, std::string_view Lead,
                             std::string_view Ending) {
  constexpr std::size_t RandomLetters = 8;
  constexpr std::string_view Letters = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uint64_t Number = OsRandomNumber();
  std::string Name = DirectoryPart(Target);
  Name += Lead;
  for (std::size_t I = 0; I < RandomLetters; ++I) {
    Name += Letters[Number % Letters.size()];
    Number /= Letters.size();
  }
  Name += Ending;
  return Name;
}

}  // namespace

int OsCreateTemporaryBeside(const std::string& Target, std::string& Name, int& Fd,
                            TLocation Where) {
  // A random name that exists already is next to impossible.
  constexpr int Tries = 100;
  int Code = 0;
  for (int Try = 0; Try < Tries; ++Try) {
    Name = RandomNameBeside(Target, ".kp", ".tmp");
    Code = OsCreateTemporary(Name, Fd, Where);
    if (Code != EEXIST) break;
  }
  return Code;
}

int OsWriteAll(int Fd, const void* Data, std::size_t Count, TLocation Where) {
  const auto* Bytes = static_cast<const unsigned char*>(Data);
  // Only writes that take nothing one after the other mean a full device.
  int IdleWrites = 0;
  while (Count > 0) {
    std::size_t Written = 0;
    if (int Code = OsWrite(Fd, Bytes, Count, Written, Where)) return Code;
    IdleWrites = Written == 0 ? IdleWrites + 1 : 0;
    if (IdleWrites > 1) return ENOSPC;
    Bytes += Written;
    Count -= Written;
  }
  return 0;
}
std::string LastPartOf(const std::string& Name) { return std::string(LastPart(Name)); }
bool IsNameSeparator(char C) { return IsSeparator(C); }

bool IsAbsoluteName(const std::string& Name) {
  if (!Name.empty() && Name[0] == '/') return true;
#ifdef _WIN32
  if (!Name.empty() && Name[0] == '\\') return true;
  if (Name.size() >= 2 && Name[1] == ':') return true;
#endif
  return false;
}

std::string NameInDirectory(const std::string& Directory, std::string_view Name) {
  if (Directory.empty()) return std::string(Name);
  return JoinText({Directory, IsSeparator(Directory.back()) ? "" : "/", Name});
}

bool IsSameIdentity(const TFileInfo& A, const TFileInfo& B) {
  return A.Regular && B.Regular && A.Inode != 0 && A.Device == B.Device && A.Inode == B.Inode;
}

bool IsSameFile(const TFileInfo& Info, const std::string& OpenedName, const std::string& Name) {
  bool Special = false;
  return IsSameFile(Info, OpenedName, Name, Special);
}

bool IsSameFile(const TFileInfo& Info, const std::string& OpenedName, const std::string& Name,
                bool& Special) {
  Special = false;
  if (NamesMatchIgnoringCase(OpenedName, Name)) return true;
#ifdef _WIN32
  if (OpenedName.empty()) {
    TFileInfo Other;
    return Info.Inode != 0 && NamedWindowsIdentity(Name, Other) && Other.Device == Info.Device &&
           Other.Inode == Info.Inode;
  }
  return SameExistingFile(OpenedName, Name);
#else
  TFileInfo Other;
  if (OsNameInfo(Name, Other) != 0) return false;
  Special = !Other.Regular;
  return Other.Device == Info.Device && Other.Inode == Info.Inode;
#endif
}

namespace {

#ifdef _WIN32
// Names are UTF-8 (the process code page, src/platform/korvex.manifest); the
// file system library takes them as such only from a u8string.
std::filesystem::path PathOf(const std::string& Name) {
  return std::filesystem::path(std::u8string(Name.begin(), Name.end()));
}
std::string NameOf(const std::filesystem::path& Path) {
  const std::u8string Text = Path.u8string();
  return std::string(Text.begin(), Text.end());
}
#endif

}  // namespace

int OsMakeDirectoryBeside(const std::string& Target, std::string_view Ending, std::string& Name,
                          TLocation Where) {
  // As OsCreateTemporaryBeside.
  constexpr int Tries = 100;
  int Code = 0;
  for (int Try = 0; Try < Tries; ++Try) {
    Name = RandomNameBeside(Target, ".ku", Ending);
    Code = OsMakeDirectory(Name, Where);
    if (Code != EEXIST) break;
  }
  return Code;
}

int OsListDirectory(const std::string& Name, std::vector<TDirectoryEntry>& Entries,
                    TLocation Where) {
  Entries.clear();
  if (int Code = KORVEX_INJECTED_FAULT(Open, Where)) return Code;
#ifdef _WIN32
  std::error_code Error;
  std::filesystem::directory_iterator Walk(PathOf(Name), Error);
  for (; !Error && Walk != std::filesystem::directory_iterator(); Walk.increment(Error)) {
    TDirectoryEntry Entry;
    Entry.Name = NameOf(Walk->path().filename());
    TFileInfo Info;
    if (OsLinkInfo(NameInDirectory(Name, Entry.Name), Info) != 0) continue;
    Entry.Link = Info.Link;
    Entry.Directory = !Info.Link && Info.Directory;
    Entry.Regular = !Info.Link && Info.Regular;
    Entries.push_back(std::move(Entry));
  }
  return Error ? ErrnoOfWindowsError(static_cast<DWORD>(Error.value())) : 0;
#else
  DIR* Listing = opendir(Name.c_str());
  if (Listing == nullptr) return errno;
  int Code = 0;
  for (;;) {
    errno = 0;
    const dirent* Found = readdir(Listing);
    if (Found == nullptr) {
      Code = errno;
      break;
    }
    const std::string_view Part = Found->d_name;
    if (Part == "." || Part == "..") continue;
    TDirectoryEntry Entry;
    Entry.Name = std::string(Part);
    TStat Status;
    if (lstat(NameInDirectory(Name, Part).c_str(), &Status) != 0) continue;
    Entry.Link = S_ISLNK(Status.st_mode);
    Entry.Directory = S_ISDIR(Status.st_mode);
    Entry.Regular = S_ISREG(Status.st_mode);
    Entries.push_back(std::move(Entry));
  }
  (void)closedir(Listing);
  return Code;
#endif
}

void OsRemoveTree(const std::string& Name) {
#ifdef _WIN32
  std::error_code Error;
  (void)std::filesystem::remove_all(PathOf(Name), Error);
#else
  TStat Status;
  if (lstat(Name.c_str(), &Status) != 0) return;
  if (S_ISDIR(Status.st_mode)) {
    std::vector<TDirectoryEntry> Entries;
    (void)OsListDirectory(Name, Entries, TLocation{});
    for (const TDirectoryEntry& Entry : Entries) OsRemoveTree(NameInDirectory(Name, Entry.Name));
    (void)rmdir(Name.c_str());
  } else {
    (void)unlink(Name.c_str());
  }
#endif
}

#ifdef _WIN32
namespace {
std::atomic<int> StopSignal{0};
HANDLE StopEvent = nullptr;
BOOL WINAPI TakeConsoleStop(DWORD Event) {
  StopSignal = Event == CTRL_C_EVENT || Event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
  (void)SetEvent(StopEvent);
  // The console's close ends the process once this returns: the waiting
  // thread ends it first, when the clean-up is done.
  if (Event != CTRL_C_EVENT && Event != CTRL_BREAK_EVENT) Sleep(INFINITE);
  return TRUE;
}
}  // namespace

void OsHoldStopSignals() {
  StopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (StopEvent != nullptr) (void)SetConsoleCtrlHandler(TakeConsoleStop, TRUE);
}

int OsWaitStopSignal(int Milliseconds) {
  const auto Wait = static_cast<DWORD>(Milliseconds);
  if (StopEvent == nullptr) {
    Sleep(Wait);
    return 0;
  }
  return WaitForSingleObject(StopEvent, Wait) == WAIT_OBJECT_0 ? StopSignal.load() : 0;
}

void OsEndBySignal(int) {
  // The status Windows gives a console program that Ctrl-C ends.
  std::_Exit(static_cast<int>(0xC000013AU));
}
#else
namespace {
sigset_t HeldStopSignals() {
  sigset_t Set;
  sigemptyset(&Set);
  for (int Signal : CleanedSignals) {
    struct sigaction Former {};
    // A signal the process was started with ignored stays ignored.
    if (sigaction(Signal, nullptr, &Former) == 0 && Former.sa_handler != SIG_IGN)
      sigaddset(&Set, Signal);
  }
  return Set;
}
sigset_t HeldSignals;
}  // namespace

void OsHoldStopSignals() {
  HeldSignals = HeldStopSignals();
  (void)pthread_sigmask(SIG_BLOCK, &HeldSignals, nullptr);
}

int OsWaitStopSignal(int Milliseconds) {
  const timespec Wait{Milliseconds / 1000, static_cast<long>(Milliseconds % 1000) * 1000000L};
  bool Any = false;
  for (int Signal : CleanedSignals) Any = Any || sigismember(&HeldSignals, Signal) == 1;
  if (!Any) {
    // Every stop signal is ignored: none ever comes.
    (void)nanosleep(&Wait, nullptr);
    return 0;
  }
  const int Taken = sigtimedwait(&HeldSignals, nullptr, &Wait);
  return Taken > 0 ? Taken : 0;
}

void OsEndBySignal(int Signal) {
  (void)std::signal(Signal, SIG_DFL);
  sigset_t One;
  sigemptyset(&One);
  sigaddset(&One, Signal);
  (void)raise(Signal);
  (void)pthread_sigmask(SIG_UNBLOCK, &One, nullptr);
  std::_Exit(128 + Signal);
}
#endif
