// The packer's run on files: every file read whole through the platform
// layer, the output written beside its final name and renamed over it.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <new>

#include "pack/pack.h"
#include "platform/platform.h"

namespace {

// Far more than any descriptor of 256 songs holds; a larger file is some
// other file, and is not read into memory whole.
constexpr std::size_t MaxDescriptorSize = std::size_t{64} * 1024 * 1024;
// Temporary names tried beside the output before giving up.
constexpr int TemporaryNameTries = 100;

struct TReadLocations {
  TLocation Open;
  TLocation Info;
  TLocation Read;
  TLocation Close;
};

constexpr TReadLocations DescriptorLocations = {
    TLocation::PackOpenDescriptor, TLocation::PackDescriptorInfo, TLocation::PackReadDescriptor,
    TLocation::PackCloseDescriptor};
constexpr TReadLocations BlockLocations = {
    TLocation::PackOpenBlockFile, TLocation::PackBlockFileInfo, TLocation::PackReadBlockFile,
    TLocation::PackCloseBlockFile};

// A file that was read, so that the output can never replace it.
struct TFileRead {
  std::string Path;
  TFileInfo Info;
  std::string What;  // as a refusal names it
};

TPackMessage SystemError(const std::string& File, std::string_view Doing, int Code) {
  std::string Text(Doing);
  Text += ": ";
  Text += OsErrorText(Code);
  return TPackMessage{File, 0, std::move(Text)};
}

bool IsAbsolute(const std::string& Name) {
  if (!Name.empty() && Name[0] == '/') return true;
#ifdef _WIN32
  if (!Name.empty() && Name[0] == '\\') return true;
  if (Name.size() >= 2 && Name[1] == ':') return true;
#endif
  return false;
}

std::string InDirectory(const std::string& Directory, const std::string& Name) {
  if (Directory.empty() || IsAbsolute(Name)) return Name;
  const char Last = Directory.back();
  if (Last == '/' || Last == '\\') return Directory + Name;
  return Directory + "/" + Name;
}

// Reads the whole of Path, up to Limit + 1 bytes: more than Limit is the
// caller's error to name. Bytes is a std::string or a TUnfilledBytes.
template <typename TBytes>
std::optional<TPackMessage> ReadWholeFile(const std::string& Path, std::size_t Limit,
                                          const TReadLocations& Where, TBytes& Bytes,
                                          TFileInfo& Info) {
  Bytes.clear();
  int Fd = -1;
  if (int Code = OsOpenForReading(Path, Fd, Where.Open)) {
    // Windows refuses to open a directory at all, with a message of no
    // help. The name is asked about only then: thousands of block files
    // are read in one run, and each that opens costs no call more.
    if (TFileInfo Named; OsNameInfo(Path, Named) == 0 && Named.Directory)
      return TPackMessage{Path, 0, "is a directory"};
    return SystemError(Path, "cannot open", Code);
  }
  std::optional<TPackMessage> Problem;
  if (int Code = OsFileInfo(Fd, Info, Where.Info)) {
    Problem = SystemError(Path, "cannot open", Code);
  } else if (Info.Directory) {
    Problem = TPackMessage{Path, 0, "is a directory"};
  } else if (!Info.Regular) {
    Problem = TPackMessage{Path, 0, "is not a regular file"};
  }
  try {
    // A regular file holds the size it reports: that many bytes (one more
    // than Limit at most, to see a file that is too large) are read, in as
    // few reads as the system allows, into a buffer of just that size.
    // Thousands of block files are read in one run, so neither a read that
    // only finds the end nor a buffer larger than the file comes cheap.
    const std::size_t Expected = static_cast<std::size_t>(
        std::clamp<std::int64_t>(Info.Size, 0, static_cast<std::int64_t>(Limit) + 1));
    if (!Problem) Bytes.resize(Expected);
    std::size_t Had = 0;
    while (!Problem && Had < Expected) {
      std::size_t Got = 0;
      const std::size_t Count = std::min(Expected - Had, MaxTransferCount);
      if (int Code = OsRead(Fd, Bytes.data() + Had, Count, Got, Where.Read))
        Problem = SystemError(Path, "cannot read", Code);
      if (Got == 0) break;
      Had += Got;
    }
    Bytes.resize(Had);
  } catch (const std::bad_alloc&) {
    (void)OsClose(Fd, Where.Close);
    throw;
  }
  const int CloseCode = OsClose(Fd, Where.Close);
  if (!Problem && CloseCode != 0) Problem = SystemError(Path, "cannot close", CloseCode);
  return Problem;
}

std::optional<TPackMessage> ReadBlockFiles(const TPackRequest& Request, const TPackModel& Model,
                                           std::vector<std::string>& BlockBytes,
                                           std::vector<TFileRead>& Read) {
  BlockBytes.resize(Model.BlockNames.size());
  for (std::size_t B = 0; B < Model.BlockNames.size(); ++B) {
    const std::string& Name = Model.BlockNames[B];
    TFileRead File{InDirectory(Request.Directory, Name), {}, "the block file " + Name};
    if (std::optional<TPackMessage> Problem =
            ReadWholeFile(File.Path, MaxBlockSize, BlockLocations, BlockBytes[B], File.Info))
      return Problem;
    if (std::optional<TPackMessage> Problem = CheckBlockSize(Model, B, BlockBytes[B].size()))
      return Problem;
    Read.push_back(std::move(File));
  }
  return std::nullopt;
}

// OUTPUT may be none of the files read, under any of its names, and an
// existing OUTPUT is replaced only when asked to.
std::optional<TPackMessage> CheckOutput(const TPackRequest& Request,
                                        const std::vector<TFileRead>& Read) {
  // An OUTPUT that does not exist is none of the files read, unless its name
  // is one of theirs ignoring case; only one that exists needs the
  // comparison by identity, which asks the system once per file read.
  TFileInfo Existing;
  const bool Exists = OsNameInfo(Request.Output, Existing) == 0;
  for (const TFileRead& File : Read)
    if (Exists ? IsSameFile(File.Info, File.Path, Request.Output)
               : NamesMatchIgnoringCase(File.Path, Request.Output))
      return TPackMessage{Request.Output, 0, "is " + File.What + " being read"};
  if (Exists) {
    if (Existing.Directory) return TPackMessage{Request.Output, 0, "is a directory"};
    if (!Request.Force) return TPackMessage{Request.Output, 0, "exists (--force replaces it)"};
  }
  return std::nullopt;
}

std::string TemporaryName(const std::string& Output, int Try) {
  char Digits[16];
  const auto Result = std::to_chars(Digits, Digits + sizeof Digits, Try);
  return Output + ".tmp" + std::string(Digits, Result.ptr);
}

int WriteAll(int Fd, const std::string& Bytes) {
  std::size_t Done = 0;
  int IdleWrites = 0;
  while (Done < Bytes.size()) {
    std::size_t Written = 0;
    if (int Code = OsWrite(Fd, Bytes.data() + Done, Bytes.size() - Done, Written,
                           TLocation::PackWriteOutput))
      return Code;
    // A system that keeps taking nothing has no room left.
    if (Written == 0 && ++IdleWrites > 1) return ENOSPC;
    Done += Written;
  }
  return 0;
}

// Writes, flushes and closes the temporary file Fd, then renames it over
// Output.
std::optional<TPackMessage> FinishOutput(int Fd, const std::string& Temporary,
                                         const std::string& Output, const std::string& Bytes) {
  if (int Code = WriteAll(Fd, Bytes)) {
    (void)OsClose(Fd, TLocation::PackCloseOutput);
    return SystemError(Output, "cannot write", Code);
  }
  if (int Code = OsSync(Fd, TLocation::PackSyncOutput)) {
    (void)OsClose(Fd, TLocation::PackCloseOutput);
    return SystemError(Output, "cannot flush to disk", Code);
  }
  if (int Code = OsClose(Fd, TLocation::PackCloseOutput))
    return SystemError(Output, "cannot close", Code);
  if (int Code = OsRename(Temporary, Output, TLocation::PackRenameOutput))
    return SystemError(Output, "cannot rename " + Temporary + " to it", Code);
  return std::nullopt;
}

std::optional<TPackMessage> WriteOutput(const std::string& Output, const std::string& Bytes) {
  int Fd = -1;
  std::string Temporary;
  for (int Try = 0;; ++Try) {
    Temporary = TemporaryName(Output, Try);
    const int Code = OsCreateExclusive(Temporary, Fd, TLocation::PackCreateTemporary);
    if (Code == 0) break;
    if (Code != EEXIST || Try + 1 == TemporaryNameTries)
      return SystemError(Output, "cannot create " + Temporary, Code);
  }
  // From here on the temporary file goes again on every way out.
  std::optional<TPackMessage> Problem;
  try {
    Problem = FinishOutput(Fd, Temporary, Output, Bytes);
  } catch (const std::bad_alloc&) {
    OsRemove(Temporary);
    throw;
  }
  if (Problem) OsRemove(Temporary);
  return Problem;
}

}  // namespace

std::optional<TPackMessage> PackFiles(const TPackRequest& Request,
                                      std::vector<TPackMessage>& Warnings, TPackSummary& Summary) {
  std::vector<TFileRead> Read;
  TUnfilledBytes Text;
  TFileRead Descriptor{Request.Descriptor, {}, "the descriptor"};
  if (std::optional<TPackMessage> Problem = ReadWholeFile(
          Descriptor.Path, MaxDescriptorSize, DescriptorLocations, Text, Descriptor.Info))
    return Problem;
  if (Text.size() > MaxDescriptorSize)
    return TPackMessage{Descriptor.Path, 0, "is larger than 64 MiB, too large for a descriptor"};
  Read.push_back(std::move(Descriptor));

  TPackModel Model;
  if (std::optional<TPackMessage> Problem =
          ReadDescriptorText({Text.data(), Text.size()}, Request.Descriptor, Model, Warnings))
    return Problem;
  std::vector<std::string> BlockBytes;
  if (std::optional<TPackMessage> Problem = ReadBlockFiles(Request, Model, BlockBytes, Read))
    return Problem;
  std::string AyBytes;
  if (std::optional<TPackMessage> Problem = LayOutAyFile(Model, BlockBytes, AyBytes))
    return Problem;
  if (std::optional<TPackMessage> Problem = CheckOutput(Request, Read)) return Problem;

  Summary = TPackSummary{Model.Songs.size(), Model.BlockNames.size(), AyBytes.size()};
  if (Request.Check) return std::nullopt;
  return WriteOutput(Request.Output, AyBytes);
}
