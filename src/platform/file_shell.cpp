/*
 * Turns the error numbers of the platform calls into message texts and writes whole files in two
 * ways. The header's reading templates call the checks here between open and close. Both writers
 * create, write, optionally flush and close, and remove the file when a step fails; only one of
 * them then renames. The platform layer remembers a single temporary file for its signal handlers,
 * so a writer that created one disarms it before returning.
 */
#include "platform/file_shell.h"

#include <cerrno>
#include <new>

#include "text/bytes.h"

std::string FailureText(std::string_view Doing, int Code) {
  return JoinText({Doing, ": ", OsErrorText(Code)});
}

std::string TooLargeText(const TWholeFileRead& How) {
  // The shift gives whole MiB, rounded down: a limit of 67108864 bytes prints as 64, and one below
  // 1 MiB as 0.
  return JoinText({"is larger than ", Decimal(How.Limit >> 20), " MiB, too large for ", How.What});
}

std::string OpenFailure(const std::string& Path, int Code) {
  if (TFileInfo Named; OsNameInfo(Path, Named) == 0 && Named.Directory)
    return std::string(IsADirectory);
  return FailureText(CannotOpen, Code);
}

std::string CheckOpened(int Fd, const TWholeFileRead& How, TFileInfo& Info) {
  if (int Code = OsFileInfo(Fd, Info, How.Info)) return FailureText(CannotOpen, Code);
  // Tested before Regular, since a directory is not regular either and would otherwise get the
  // NotRegular wording.
  if (Info.Directory) return std::string(IsADirectory);
  if (!Info.Regular) return std::string(How.NotRegular);
  return {};
}

std::string CheckStandardInput(TLocation Where, TFileInfo& Info) {
  if (int Code = OsFileInfo(StdinFd, Info, Where)) return FailureText(CannotRead, Code);
  if (Info.Directory) return std::string(IsADirectory);
  return {};
}

std::string CloseAfterRead(int Fd, TLocation Where, std::string Problem) {
  const int Code = OsClose(Fd, Where);
  // An earlier problem wins over the close's error, as it is nearer to the cause.
  if (Problem.empty() && Code != 0) return FailureText("cannot close", Code);
  return Problem;
}

namespace {

// Everything after the temporary file is made: its bytes, its flush, its
// close and its rename.
std::string FinishReplacement(int Fd, const std::string& Target, std::string_view Bytes,
                              const TReplaceSteps& How, const TFileInfo* Model, bool MayReplace,
                              TReplaced& Replaced) {
  std::string Problem;
  if (Model != nullptr)
    if (int Code = OsCopyPermissions(Fd, *Model, How.Permissions))
      Problem = FailureText("cannot give the new file the old one's mode", Code);
  if (Problem.empty())
    if (int Code = OsWriteAll(Fd, Bytes.data(), Bytes.size(), How.Write))
      Problem = FailureText(CannotWrite, Code);
  if (Problem.empty() && How.Durable)
    if (int Code = OsSync(Fd, How.Sync)) Problem = FailureText("cannot flush to disk", Code);
  // Closed even after a failed step, and before the rename, because Windows does not rename a file
  // held open this way.
  const int CloseCode = OsClose(Fd, How.Close);
  if (!Problem.empty()) return Problem;
  if (CloseCode != 0) return FailureText("cannot close", CloseCode);
  const int Code = MayReplace ? OsRename(Replaced.Temporary, Target, How.Rename)
                              : OsRenameNoReplace(Replaced.Temporary, Target, How.Rename);
  // Kept as a number so that the caller can tell EEXIST from other failures without reading the
  // text.
  Replaced.RenameCode = Code;
  if (Code != 0) return FailureText("cannot rename a temporary file to it", Code);
  return {};
}

}  // namespace

TReplaced WriteBesideThenReplace(const std::string& Target, std::string_view Bytes,
                                 const TReplaceSteps& How, const TFileInfo* Model,
                                 bool MayReplace) {
  TReplaced Replaced;
  int Fd = -1;
  if (int Code = OsCreateTemporaryBeside(Target, Replaced.Temporary, Fd, How.Create)) {
    Replaced.Problem = FailureText("cannot create a temporary file beside it", Code);
    return Replaced;
  }
  // From here on the temporary file goes again on every way out.
  try {
    Replaced.Problem = FinishReplacement(Fd, Target, Bytes, How, Model, MayReplace, Replaced);
  } catch (const std::bad_alloc&) {
    OsRemove(Replaced.Temporary);
    OsForgetTemporary();
    throw;
  }
  // Removed before it is forgotten: in the reverse order, a signal between the two calls would
  // leave the file behind.
  if (!Replaced.Problem.empty()) OsRemove(Replaced.Temporary);
  OsForgetTemporary();
  if (!Replaced.Problem.empty() || !How.Durable) return Replaced;
  // The file is in place and complete; only its name may not survive a
  // power cut yet.
  if (int Code = OsSyncDirectoryOf(Target, How.SyncDirectory))
    Replaced.Warning =
        FailureText("warning: written, but its directory cannot be flushed to disk", Code);
  return Replaced;
}

std::string WriteWhereNoneWas(const std::string& Target, std::string_view Bytes,
                              const TReplaceSteps& How, bool& Exists) {
  Exists = false;
  int Fd = -1;
  if (int Code = OsCreateTemporary(Target, Fd, How.Create)) {
    // A taken name returns an empty text too, so the caller must look at Exists before treating
    // empty as success.
    Exists = Code == EEXIST;
    return Exists ? std::string() : FailureText("cannot create", Code);
  }
  // Nothing here allocates until the file is complete or removed again.
  int Code = OsWriteAll(Fd, Bytes.data(), Bytes.size(), How.Write);
  std::string_view Doing = CannotWrite;
  if (Code == 0 && How.Durable && (Code = OsSync(Fd, How.Sync)) != 0)
    Doing = "cannot flush to disk";
  // The close always runs, but its error counts only if nothing failed before: after ENOSPC from
  // the write, a close failing with EIO still reports ENOSPC.
  if (const int CloseCode = OsClose(Fd, How.Close); Code == 0 && CloseCode != 0) {
    Code = CloseCode;
    Doing = "cannot close";
  }
  if (Code != 0) OsRemove(Target);
  OsForgetTemporary();
  // Doing views a constant text, so the message is first built here, when running out of memory
  // can no longer leave a partial file.
  return Code == 0 ? std::string() : FailureText(Doing, Code);
}
