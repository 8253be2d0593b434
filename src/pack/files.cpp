// The packer's run on files: every file read whole through the platform
// layer, the output written beside its final name and renamed to it.
#include <algorithm>
#include <cerrno>

#include "pack/pack.h"
#include "platform/file_shell.h"
#include "platform/platform.h"
#include "text/bytes.h"

namespace {

// Far more than any descriptor of 256 songs holds; a larger file is some
// other file, and is not read into memory whole.
constexpr std::size_t MaxDescriptorSize = std::size_t{64} * 1024 * 1024;

constexpr std::string_view StandardInputName = "standard input";
constexpr std::string_view StandardOutputName = "standard output";
constexpr std::string_view AllowedByP = "; -P (--absolute-names) allows it";
constexpr std::string_view HintOfC = "; -C . reads the block files from there";
constexpr std::string_view ExistsAlready = "exists (--force replaces it)";
constexpr std::string_view NotRegular = "is not a regular file";

constexpr TWholeFileRead DescriptorReading = {.Open = TLocation::PackOpenDescriptor,
                                              .Info = TLocation::PackDescriptorInfo,
                                              .Read = TLocation::PackReadDescriptor,
                                              .Close = TLocation::PackCloseDescriptor,
                                              .Limit = MaxDescriptorSize,
                                              .What = "a descriptor",
                                              .NotRegular = NotRegular};
constexpr TWholeFileRead BlockReading = {.Open = TLocation::PackOpenBlockFile,
                                         .Info = TLocation::PackBlockFileInfo,
                                         .Read = TLocation::PackReadBlockFile,
                                         .Close = TLocation::PackCloseBlockFile,
                                         .Limit = MaxBlockSize,
                                         .NotRegular = NotRegular};
constexpr TReplaceSteps OutputSteps = {.Create = TLocation::PackCreateTemporary,
                                       .Permissions = TLocation::PackOutputPermissions,
                                       .Write = TLocation::PackWriteOutput,
                                       .Sync = TLocation::PackSyncOutput,
                                       .Close = TLocation::PackCloseOutput,
                                       .Rename = TLocation::PackRenameOutput,
                                       .SyncDirectory = TLocation::PackSyncOutputDirectory,
                                       .Durable = true};

// A file that was read, so that the output can never replace it.
struct TFileRead {
  std::string Path;
  TFileInfo Info;
  std::string What;  // as a refusal names it
};

TPackMessage SystemError(const std::string& File, std::string_view Doing, int Code) {
  return TPackMessage{File, 0, FailureText(Doing, Code)};
}

// A message of the file shell about File; none when Text is empty.
std::optional<TPackMessage> ShellMessage(const std::string& File, std::string Text) {
  if (Text.empty()) return std::nullopt;
  return TPackMessage{File, 0, std::move(Text)};
}

bool IsStandardStream(const std::string& Operand) { return Operand == "-"; }

bool HasParentPart(const std::string& Name) {
  std::size_t Start = 0;
  for (std::size_t At = 0; At <= Name.size(); ++At) {
    if (At < Name.size() && !IsNameSeparator(Name[At])) continue;
    if (At - Start == 2 && Name.compare(Start, 2, "..") == 0) return true;
    Start = At + 1;
  }
  return false;
}

bool HasSeparator(const std::string& Name) {
  return std::any_of(Name.begin(), Name.end(), IsNameSeparator);
}

// True when Resolved names something inside the directory Directory
// (both resolved).
bool IsBeneath(const std::string& Resolved, const std::string& Directory) {
  if (Directory.empty() || Resolved.size() <= Directory.size() ||
      Resolved.compare(0, Directory.size(), Directory) != 0)
    return false;
  return IsNameSeparator(Directory.back()) || IsNameSeparator(Resolved[Directory.size()]);
}

std::string InDirectory(const std::string& Directory, const std::string& Name) {
  if (IsAbsoluteName(Name)) return Name;
  return NameInDirectory(Directory, Name);
}

TPackMessage ConfinementError(const TPackModel& Model, std::size_t Block, std::string_view Why) {
  return TPackMessage{Model.FileName, Model.BlockNameLines[Block],
                      JoinText({"CodeName '", Model.BlockNames[Block], "' ", Why, AllowedByP})};
}

// A block file may lie only inside its block directory, unless -P: no
// absolute name, no "..".
std::optional<TPackMessage> CheckBlockNames(const TPackModel& Model) {
  for (std::size_t B = 0; B < Model.BlockNames.size(); ++B) {
    if (IsAbsoluteName(Model.BlockNames[B]))
      return ConfinementError(Model, B, "is an absolute name");
    if (HasParentPart(Model.BlockNames[B]))
      return ConfinementError(Model, B, "leads out of the block directory with '..'");
  }
  return std::nullopt;
}

// Path's message for Problem, if any; Bytes is cut to the Had bytes read,
// or to none after a problem.
template <typename TBytes>
std::optional<TPackMessage> Trimmed(const std::string& Path, std::string Problem, TBytes& Bytes,
                                    std::size_t Had) {
  Bytes.resize(Problem.empty() ? Had : 0);
  return ShellMessage(Path, std::move(Problem));
}

std::optional<TPackMessage> ReadDescriptorFile(const std::string& Path, TUnfilledBytes& Bytes,
                                               TFileInfo& Info) {
  std::size_t Had = 0;
  Bytes.clear();
  std::string Problem = ReadWholeFile(Path, DescriptorReading, Info, Bytes, Had);
  return Trimmed(Path, std::move(Problem), Bytes, Had);
}

// "-": the descriptor is whatever standard input holds, a pipe or a file,
// read to its end.
std::optional<TPackMessage> ReadDescriptorInput(TUnfilledBytes& Bytes, TFileInfo& Info) {
  std::size_t Had = 0;
  Bytes.clear();
  std::string Problem = CheckStandardInput(TLocation::PackStandardInputInfo, Info);
  if (Problem.empty())
    Problem = ReadToEnd(StdinFd, TLocation::PackReadStandardInput, DescriptorReading, Bytes, Had);
  return Trimmed(std::string(StandardInputName), std::move(Problem), Bytes, Had);
}

// Opens block file Block, which must lie in the block directory unless -P:
// one that is a symbolic link, or is reached through directories, is looked
// up to its end, which must be inside (resolved once into DirectoryReal).
std::optional<TPackMessage> OpenBlockFile(const TPackRequest& Request, const TPackModel& Model,
                                          std::size_t Block, const std::string& BlockDirectory,
                                          const std::string& Path, std::string& DirectoryReal,
                                          int& Fd) {
  const std::string& Name = Model.BlockNames[Block];
  if (Request.AbsoluteNames || !HasSeparator(Name)) {
    const int Code = OsOpenWithoutWaiting(Path, !Request.AbsoluteNames, Fd, BlockReading.Open);
    if (Code == 0) return std::nullopt;
    if (Request.AbsoluteNames || Code != ELOOP) return ShellMessage(Path, OpenFailure(Path, Code));
  }
  const std::string Directory = BlockDirectory.empty() ? "." : BlockDirectory;
  if (DirectoryReal.empty())
    if (int Code = OsResolveName(Directory, DirectoryReal, TLocation::PackResolveBlockDirectory))
      return SystemError(Directory, CannotOpen, Code);
  std::string Resolved;
  if (int Code = OsResolveName(Path, Resolved, TLocation::PackResolveBlockFile))
    return SystemError(Path, CannotOpen, Code);
  // "./" names the block directory itself, which is no way out.
  if (Resolved == DirectoryReal) return TPackMessage{Path, 0, std::string(IsADirectory)};
  if (!IsBeneath(Resolved, DirectoryReal))
    return ConfinementError(Model, Block,
                            "leads out of the block directory through a symbolic link");
  if (int Code = OsOpenWithoutWaiting(Resolved, false, Fd, TLocation::PackOpenResolvedBlockFile))
    return ShellMessage(Path, OpenFailure(Path, Code));
  return std::nullopt;
}

// Where a descriptor's block files are read: -C's directory; else the
// directory the descriptor is in ("" for the current one, and for standard
// input). The directory is resolved once, when a name first needs it.
struct TBlockLookup {
  std::string Directory;
  std::string DirectoryReal;
  bool Beside = false;  // the descriptor's own directory, not the current one
};

TBlockLookup LookupFor(const TPackRequest& Request, const std::string& Descriptor) {
  TBlockLookup Lookup;
  if (!Request.Directory.empty())
    Lookup.Directory = Request.Directory;
  else if (!IsStandardStream(Descriptor))
    Lookup.Directory = DirectoryPartOf(Descriptor);
  Lookup.Beside = Request.Directory.empty() && !Lookup.Directory.empty();
  return Lookup;
}

// A block file missing beside its descriptor that the current directory
// holds: the split was made from elsewhere (korvex dir/tune.ay), and only
// -C . reads it from there. Asked only once the open has failed.
std::optional<TPackMessage> MissingBeside(const TPackModel& Model, std::size_t Block,
                                          const TBlockLookup& Lookup, const std::string& Path) {
  const std::string& Name = Model.BlockNames[Block];
  TFileInfo Info;
  if (!Lookup.Beside || IsAbsoluteName(Name) || OsLinkInfo(Path, Info) != ENOENT ||
      OsLinkInfo(Name, Info) != 0)
    return std::nullopt;
  return TPackMessage{Model.FileName, Model.BlockNameLines[Block],
                      JoinText({"CodeName '", Name, "' is not beside the descriptor (no ", Path,
                                ") but in the current directory", HintOfC})};
}

// Each block file's size is taken before it is read: one too large, or one
// that takes the distinct blocks past Most, what any layout can place, ends
// the run before its bytes are in memory.
std::optional<TPackMessage> ReadBlockFiles(const TPackRequest& Request, const TPackModel& Model,
                                           TBlockLookup& Lookup, std::size_t Most,
                                           std::vector<std::string>& BlockBytes,
                                           std::vector<TFileRead>& Read) {
  std::size_t Total = 0;
  BlockBytes.resize(Model.BlockNames.size());
  for (std::size_t B = 0; B < Model.BlockNames.size(); ++B) {
    const std::string& Name = Model.BlockNames[B];
    TFileRead File{InDirectory(Lookup.Directory, Name), {}, "the block file " + Name};
    int Fd = -1;
    if (std::optional<TPackMessage> Problem = OpenBlockFile(Request, Model, B, Lookup.Directory,
                                                            File.Path, Lookup.DirectoryReal, Fd)) {
      if (std::optional<TPackMessage> Hint = MissingBeside(Model, B, Lookup, File.Path))
        return Hint;
      return Problem;
    }
    std::optional<TPackMessage> Problem =
        ShellMessage(File.Path, CheckOpened(Fd, BlockReading, File.Info));
    const auto Size = static_cast<std::size_t>(std::max<std::int64_t>(File.Info.Size, 0));
    if (!Problem) Problem = CheckBlockSize(Model, B, Size);
    Total += Size;
    if (!Problem && Total > Most)
      Problem = TPackMessage{
          Model.FileName, Model.BlockNameLines[B],
          JoinText({NoLayoutExists, "the block files up to ", Name, " hold ", Decimal(Total),
                    " bytes, more than any layout of these songs can place (", Decimal(Most),
                    ")"})};
    if (Problem) {
      (void)OsClose(Fd, BlockReading.Close);
      return Problem;
    }
    std::size_t Had = 0;
    std::string Failure = ReadOpened(Fd, BlockReading, File.Info, BlockBytes[B], Had);
    if (std::optional<TPackMessage> Failed =
            Trimmed(File.Path, std::move(Failure), BlockBytes[B], Had))
      return Failed;
    // A file that grew since its size was taken.
    if (std::optional<TPackMessage> Failed = CheckBlockSize(Model, B, BlockBytes[B].size()))
      return Failed;
    Read.push_back(std::move(File));
  }
  return std::nullopt;
}

// OUTPUT may be none of the files read, under any of its names; an existing
// OUTPUT must be a regular file, never a link, and is replaced only when
// asked to. Existing tells the caller what it replaces.
std::optional<TPackMessage> CheckOutput(const TPackRequest& Request,
                                        const std::vector<TFileRead>& Read, bool& Exists,
                                        TFileInfo& Existing) {
  const std::string& Output = Request.Output;
  if (IsNameSeparator(Output.back())) {
    if (TFileInfo Named; OsNameInfo(Output, Named) == 0 && Named.Directory)
      return TPackMessage{Output, 0, std::string(IsADirectory)};
    return SystemError(Output, "cannot create", ENOTDIR);
  }
  Exists = OsLinkInfo(Output, Existing) == 0;
  if (Exists) {
    if (Existing.Link)
      return TPackMessage{Output, 0, "is a symbolic link, which is never replaced"};
    if (Existing.Directory) return TPackMessage{Output, 0, std::string(IsADirectory)};
    if (!Existing.Regular)
      return TPackMessage{Output, 0, "is not a regular file, which is never replaced"};
  }
  // An OUTPUT that does not exist is none of the files read, unless its name
  // is one of theirs ignoring case; only one that exists needs the
  // comparison by identity, which asks the system once per file read.
  for (const TFileRead& File : Read)
    if (Exists ? IsSameFile(File.Info, File.Path, Output)
               : NamesMatchIgnoringCase(File.Path, Output))
      return TPackMessage{Output, 0, "is " + File.What + " being read"};
  if (Exists && !Request.Force) return TPackMessage{Output, 0, std::string(ExistsAlready)};
  return std::nullopt;
}

// Standard output may be none of the files read, as when it is appended to
// one (korvex-pack x.INI - >> tun_0_2.BIN): a regular file of the same
// identity, which is all that an open descriptor has.
std::optional<TPackMessage> CheckStandardOutput(const std::vector<TFileRead>& Read) {
  const std::string Name(StandardOutputName);
  TFileInfo Output;
  if (int Code = OsFileInfo(StdoutFd, Output, TLocation::PackStandardOutputInfo))
    return SystemError(Name, CannotWrite, Code);
  for (const TFileRead& File : Read)
    if (IsSameIdentity(File.Info, Output))
      return TPackMessage{Name, 0, "is " + File.What + " being read"};
  return std::nullopt;
}

// Writes the output beside its name and renames it to it: over the old file
// with --force (taking over its mode and owner), else only while the name
// is free.
std::optional<TPackMessage> WriteOutput(const TPackRequest& Request, bool Exists,
                                        const TFileInfo& Existing, const std::string& Bytes,
                                        std::vector<TPackMessage>& Warnings) {
  const std::string& Output = Request.Output;
  TReplaced Replaced = WriteBesideThenReplace(
      Output, Bytes, OutputSteps, Request.Force && Exists ? &Existing : nullptr, Request.Force);
  // It appeared while the run went on.
  if (Replaced.RenameCode == EEXIST && !Request.Force)
    return TPackMessage{Output, 0, std::string(ExistsAlready)};
  if (std::optional<TPackMessage> Problem = ShellMessage(Output, std::move(Replaced.Problem)))
    return Problem;
  if (std::optional<TPackMessage> Warning = ShellMessage(Output, std::move(Replaced.Warning)))
    Warnings.push_back(std::move(*Warning));
  return std::nullopt;
}

// Reads one descriptor, from a file or from standard input, into Model.
std::optional<TPackMessage> ReadDescriptor(const TPackRequest& Request, const std::string& Operand,
                                           TPackModel& Model, std::vector<TFileRead>& Read,
                                           std::vector<TPackMessage>& Warnings) {
  TUnfilledBytes Text;
  const bool FromStandardInput = IsStandardStream(Operand);
  TFileRead Descriptor{
      FromStandardInput ? std::string(StandardInputName) : Operand, {}, "the descriptor"};
  if (std::optional<TPackMessage> Problem =
          FromStandardInput ? ReadDescriptorInput(Text, Descriptor.Info)
                            : ReadDescriptorFile(Descriptor.Path, Text, Descriptor.Info))
    return Problem;
  const std::string Name = Descriptor.Path;
  // Standard input redirected from a file is a file read too.
  if (FromStandardInput) Descriptor.Path.clear();
  if (!FromStandardInput || Descriptor.Info.Regular) Read.push_back(Descriptor);

  if (std::optional<TPackMessage> Problem =
          ReadDescriptorText({Text.data(), Text.size()}, Name, Model, Warnings))
    return Problem;
  if (!Request.AbsoluteNames)
    if (std::optional<TPackMessage> Problem = CheckBlockNames(Model)) return Problem;
  return std::nullopt;
}

// The bound on block bytes for all the songs of all the descriptors.
std::size_t MostBlockBytesOf(const std::vector<TPackModel>& Models) {
  if (Models.size() == 1) return MostBlockBytes(Models.front());
  TPackModel Shape;
  for (const TPackModel& Model : Models)
    Shape.Songs.insert(Shape.Songs.end(), Model.Songs.begin(), Model.Songs.end());
  return MostBlockBytes(Shape);
}

// Every descriptor with its block files, then, for several, the compilation
// joined from them.
std::optional<TPackMessage> ReadModel(const TPackRequest& Request, TPackModel& Model,
                                      std::vector<std::string>& BlockBytes,
                                      std::vector<TFileRead>& Read,
                                      std::vector<TPackMessage>& Warnings) {
  const std::size_t Count = Request.Descriptors.size();
  if (std::count_if(Request.Descriptors.begin(), Request.Descriptors.end(), IsStandardStream) > 1)
    return TPackMessage{std::string(StandardInputName), 0,
                        "can be only one of the descriptors (one -)"};
  std::vector<TPackModel> Models(Count);
  for (std::size_t S = 0; S < Count; ++S)
    if (std::optional<TPackMessage> Problem =
            ReadDescriptor(Request, Request.Descriptors[S], Models[S], Read, Warnings))
      return Problem;
  const std::size_t Most = MostBlockBytesOf(Models);
  std::vector<std::vector<std::string>> Bytes(Count);
  for (std::size_t S = 0; S < Count; ++S) {
    TBlockLookup Lookup = LookupFor(Request, Request.Descriptors[S]);
    if (std::optional<TPackMessage> Problem =
            ReadBlockFiles(Request, Models[S], Lookup, Most, Bytes[S], Read))
      return Problem;
  }
  if (Count == 1) {
    Model = std::move(Models.front());
    BlockBytes = std::move(Bytes.front());
    if (Request.Texts.Author) Model.Author = *Request.Texts.Author;
    if (Request.Texts.Misc) Model.Misc = *Request.Texts.Misc;
    return std::nullopt;
  }
  return JoinModels(Models, Bytes, Request.Texts, Model, BlockBytes, Warnings);
}

}  // namespace

std::optional<TPackMessage> PackFiles(const TPackRequest& Request,
                                      std::vector<TPackMessage>& Warnings, TPackSummary& Summary) {
  const bool ToStandardOutput = IsStandardStream(Request.Output);
  if (ToStandardOutput && !Request.Check && OsIsTerminal(StdoutFd))
    return TPackMessage{std::string(StandardOutputName), 0,
                        "is a terminal, where an AY file does not go (redirect it, or name "
                        "an OUTPUT file)"};

  std::vector<TFileRead> Read;
  TPackModel Model;
  std::vector<std::string> BlockBytes;
  if (std::optional<TPackMessage> Problem = ReadModel(Request, Model, BlockBytes, Read, Warnings))
    return Problem;
  std::string AyBytes;
  if (std::optional<TPackMessage> Problem = LayOutAyFile(Model, BlockBytes, AyBytes))
    return Problem;
  bool Exists = false;
  TFileInfo Existing;
  if (std::optional<TPackMessage> Problem = ToStandardOutput
                                                ? CheckStandardOutput(Read)
                                                : CheckOutput(Request, Read, Exists, Existing))
    return Problem;

  Summary = TPackSummary{Model.Songs.size(), Model.BlockNames.size(), AyBytes.size()};
  if (Request.Check) return std::nullopt;
  if (ToStandardOutput) {
    if (int Code = OsWriteAll(StdoutFd, AyBytes.data(), AyBytes.size(),
                              TLocation::PackWriteStandardOutput))
      return SystemError(std::string(StandardOutputName), CannotWrite, Code);
    return std::nullopt;
  }
  return WriteOutput(Request, Exists, Existing, AyBytes, Warnings);
}
