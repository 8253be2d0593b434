// The companions' file shell: a file read whole into memory, and a file
// written beside its target and then renamed over it, with the messages
// both companions give for them. Built on the calls of platform.h alone.
//
// A message here is the text after the file's name ("is a directory",
// "cannot read: " and the system's message); an empty one means success.
// Where the companions word a refusal differently, the wording is passed in.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "platform/platform.h"

inline constexpr std::string_view IsADirectory = "is a directory";
inline constexpr std::string_view CannotOpen = "cannot open";
inline constexpr std::string_view CannotRead = "cannot read";
inline constexpr std::string_view CannotWrite = "cannot write";

// "Doing: the system's message".
std::string FailureText(std::string_view Doing, int Code);

// How a companion reads one kind of file whole: where each call is counted
// (the fault seam), the most bytes it may hold, and the words of a refusal.
struct TWholeFileRead {
  TLocation Open{};
  TLocation Info{};
  TLocation Read{};
  TLocation Close{};
  std::size_t Limit = 0;
  // "a descriptor": what a larger file is too large for, when the size is
  // checked here
  std::string_view What = {};
  std::string_view NotRegular = {};  // the refusal of a FIFO, a device or a socket
};

// "is larger than 64 MiB, too large for a descriptor".
std::string TooLargeText(const TWholeFileRead& How);

// The message for an open of Path that failed with Code. Windows refuses to
// open a directory at all, with a message of no help: the name is asked
// about only then, so that a file that opens costs no call more.
std::string OpenFailure(const std::string& Path, int Code);

// Takes the kind and size of the file just opened at Fd; anything but a
// regular file is refused unread.
std::string CheckOpened(int Fd, const TWholeFileRead& How, TFileInfo& Info);

// Takes the kind of standard input, which may be anything but a directory.
std::string CheckStandardInput(TLocation Where, TFileInfo& Info);

// Closes Fd after a read; Problem, or the close's own failure.
std::string CloseAfterRead(int Fd, TLocation Where, std::string Problem);

// Reads Expected bytes from Fd into Bytes from its start, in as few reads as
// the system allows; Had is how many came. Bytes only grows, so that a
// buffer kept over many files is not cleared for each. Stops early at the
// end of the file.
template <typename TBytes>
std::string ReadKnownSize(int Fd, TLocation Where, std::size_t Expected, TBytes& Bytes,
                          std::size_t& Had) {
  Had = 0;
  if (Bytes.size() < Expected) Bytes.resize(Expected);
  while (Had < Expected) {
    std::size_t Got = 0;
    const std::size_t Count = std::min(Expected - Had, MaxTransferCount);
    const int Code = OsRead(Fd, Bytes.data() + Had, Count, Got, Where);
    Had += Got;
    if (Code != 0) return FailureText(CannotRead, Code);
    if (Got == 0) break;
  }
  return {};
}

// Reads Fd, of no size known (standard input), to its end into Bytes, in
// pieces; more than How.Limit bytes are refused.
template <typename TBytes>
std::string ReadToEnd(int Fd, TLocation Where, const TWholeFileRead& How, TBytes& Bytes,
                      std::size_t& Had) {
  constexpr std::size_t Piece = std::size_t{1} << 16;
  Had = 0;
  for (;;) {
    if (Had > How.Limit) return TooLargeText(How);
    if (Bytes.size() < Had + Piece) Bytes.resize(Had + Piece);
    std::size_t Got = 0;
    if (int Code = OsRead(Fd, Bytes.data() + Had, Piece, Got, Where))
      return FailureText(CannotRead, Code);
    if (Got == 0) return {};
    Had += Got;
  }
}

// Reads the bytes that the regular file open at Fd holds as Info says (at
// most How.Limit + 1), then closes it. A regular file holds the size it
// reports: that many bytes are read, into a buffer of just that size.
// Thousands of block files are read in one run, so neither a read that only
// finds the end nor a buffer larger than the file comes cheap.
template <typename TBytes>
std::string ReadOpened(int Fd, const TWholeFileRead& How, const TFileInfo& Info, TBytes& Bytes,
                       std::size_t& Had) {
  Had = 0;
  std::string Problem;
  try {
    const std::size_t Expected = static_cast<std::size_t>(
        std::clamp<std::int64_t>(Info.Size, 0, static_cast<std::int64_t>(How.Limit) + 1));
    Problem = ReadKnownSize(Fd, How.Read, Expected, Bytes, Had);
  } catch (const std::bad_alloc&) {
    (void)OsClose(Fd, How.Close);
    throw;
  }
  return CloseAfterRead(Fd, How.Close, std::move(Problem));
}

// Reads the whole regular file Path into Bytes[0, Had). It is opened
// without waiting, so that a FIFO or a device is refused at once instead of
// holding up the run.
template <typename TBytes>
std::string ReadWholeFile(const std::string& Path, const TWholeFileRead& How, TFileInfo& Info,
                          TBytes& Bytes, std::size_t& Had) {
  Had = 0;
  int Fd = -1;
  if (int Code = OsOpenWithoutWaiting(Path, false, Fd, How.Open)) return OpenFailure(Path, Code);
  std::string Problem = CheckOpened(Fd, How, Info);
  if (Problem.empty() && Info.Size > static_cast<std::int64_t>(How.Limit))
    Problem = TooLargeText(How);
  if (!Problem.empty()) {
    (void)OsClose(Fd, How.Close);
    return Problem;
  }
  return ReadOpened(Fd, How, Info, Bytes, Had);
}

// How a companion writes a file beside its target and renames it over the
// target: where each call is counted, and whether the file and then its
// directory are flushed to disk.
struct TReplaceSteps {
  TLocation Create{};
  TLocation Permissions{};
  TLocation Write{};
  TLocation Sync{};
  TLocation Close{};
  TLocation Rename{};
  TLocation SyncDirectory{};
  bool Durable = false;
};

// What became of a replacement.
struct TReplaced {
  std::string Problem;    // why Target is as it was; empty when it holds the bytes
  std::string Temporary;  // the name they were written under
  int RenameCode = 0;     // the rename's error number, when the rename failed
  std::string Warning;    // in place, but the directory could not be flushed to disk
};

// Writes Bytes to a temporary file beside Target (with the permission bits,
// owner and group of Model, if given), flushes it when durable, and renames
// it to Target: over an existing Target when MayReplace, else only while the
// name is free (EEXIST). On every way out but success the temporary file is
// removed again.
TReplaced WriteBesideThenReplace(const std::string& Target, std::string_view Bytes,
                                 const TReplaceSteps& How, const TFileInfo* Model, bool MayReplace);

// Writes Bytes to Target, where no file was: created exclusively under its
// own name, so that nothing is renamed, and until it is complete removed
// again by SIGINT, SIGTERM and SIGHUP and on every failure, so that no part
// of it stays. When a file is there after all, Exists is set and nothing is
// written.
std::string WriteWhereNoneWas(const std::string& Target, std::string_view Bytes,
                              const TReplaceSteps& How, bool& Exists);
