// korvex-info: the command line and the files. Each file is read once, whole,
// into one buffer, described by the core, and its description written to
// standard output (and with --map its memory map to a file). A file that
// cannot be read is reported and the run goes on with the next.
#include <algorithm>
#include <cerrno>
#include <new>
#include <set>
#include <utility>

#include "cli/options.h"
#include "format/bytes.h"
#include "info/info.h"
#include "platform/platform.h"

namespace {

// The platform's own line end, on both standard streams.
constexpr std::string_view LineEnd = OsLineEnd;

constexpr int FailureStatus = 1;
constexpr int UsageStatus = 2;

// Far more than any AY file holds; a larger file is some other file, and is
// not read into memory.
constexpr std::int64_t MaxFileSize = std::int64_t{64} * 1024 * 1024;
// Output is gathered and written in pieces of about this size: a pipe's
// buffer, and few enough pages that a run touches little memory it has not
// touched before (each such page costs a fault, many times its copying).
constexpr std::size_t OutputChunk = std::size_t{1} << 16;

constexpr std::string_view UsageLines[] = {
    "Usage: korvex-info [-j|--json] [-m DIR|--map DIR] [-q|--quiet] FILE...",
    "Try 'korvex-info --help' for more information.",
};

constexpr std::string_view HelpLines[] = {
    "Usage: korvex-info [-j|--json] [-m DIR|--map DIR] [-q|--quiet] FILE...",
    "       korvex-info -h|--help",
    "       korvex-info -V|--version",
    "",
    "Shows what AY files hold: their songs, blocks and entry points, and what is",
    "wrong with them (damaged, warning, note). Writes nothing unless asked.",
    "",
    "Options:",
    "  -j, --json       one JSON object per file, one per line",
    "  -m, --map DIR    write a memory map of each file as DIR/NAME.svg",
    "  -q, --quiet      print only the findings and the summary",
    "  -h, --help       print this help and exit",
    "  -V, --version    print the version and exit",
    "",
    "Exit status: 0 every file read cleanly (warnings and notes allowed),",
    "1 a file damaged, not an AY file or not readable, 2 bad command line.",
};

// Writes all of Text; 0 or the system's error number.
int WriteAll(int Fd, std::string_view Text, TLocation Where) {
  return OsWriteAll(Fd, Text.data(), Text.size(), Where);
}

struct TRun {
  bool Json = false;
  bool Quiet = false;
  std::optional<std::string> MapDirectory;
  std::vector<std::string> Files;
  std::string Out;      // gathered standard output
  std::string Bytes;    // the largest file so far: one buffer for the whole run
  int OutputError = 0;  // the error of a failed write to standard output
  bool Failed = false;
  // What the maps may not replace: the files of the run, by identity.
  std::set<std::pair<std::uint64_t, std::uint64_t>> Inputs;
  std::set<std::string> MapsWritten;
};

void Flush(TRun& Run) {
  if (Run.Out.empty() || Run.OutputError != 0) return;
  Run.OutputError = WriteAll(StdoutFd, Run.Out, TLocation::InfoStandardOutput);
  Run.Out.clear();
}

// One message line on standard error, after the output so far.
void Message(TRun& Run, std::string_view File, std::string_view Text) {
  Flush(Run);
  (void)WriteAll(StderrFd, JoinText({"korvex-info: ", EscapeText(File), ": ", Text, LineEnd}),
                 TLocation::InfoMessageLine);
}

int BadCommandLine(std::string_view Problem) {
  std::string Text = JoinText({"korvex-info: ", EscapeText(Problem), LineEnd});
  for (std::string_view Line : UsageLines) Text += JoinText({Line, LineEnd});
  (void)WriteAll(StderrFd, Text, TLocation::InfoMessageLine);
  return UsageStatus;
}

int OutputFailure(int Code) {
  (void)WriteAll(
      StderrFd,
      JoinText({"korvex-info: standard output: cannot write: ", OsErrorText(Code), LineEnd}),
      TLocation::InfoMessageLine);
  return FailureStatus;
}

int PrintOut(std::string_view Text) {
  if (int Code = WriteAll(StdoutFd, Text, TLocation::InfoStandardOutput))
    return OutputFailure(Code);
  return 0;
}

// What the options set.
struct TCommandLine {
  bool Json = false;
  bool Quiet = false;
  bool Help = false;
  bool Version = false;
  std::optional<std::string> MapDirectory;
};

constexpr TOption<TCommandLine> Options[] = {
    {'j', "json", &TCommandLine::Json},
    {'m', "map", nullptr, &TCommandLine::MapDirectory, "directory"},
    {'q', "quiet", &TCommandLine::Quiet},
    {'h', "help", &TCommandLine::Help},
    {'V', "version", &TCommandLine::Version},
};

std::string SystemError(std::string_view Doing, int Code) {
  return JoinText({Doing, ": ", OsErrorText(Code)});
}

// Reads the whole of Path into the run's buffer, the size the system
// reports in as few reads as it allows, and sets Contents to the bytes read.
// The buffer only grows, so that no file's bytes are first cleared. An empty
// result means success.
std::string ReadWholeFile(TRun& Run, const std::string& Path, std::string_view& Contents) {
  std::string& Bytes = Run.Bytes;
  Contents = {};
  int Fd = -1;
  if (int Code = OsOpenForReading(Path, Fd, TLocation::InfoOpenFile)) {
    // Windows refuses to open a directory at all, with a message of no help.
    if (TFileInfo Named; OsNameInfo(Path, Named) == 0 && Named.Directory) return "is a directory";
    return SystemError("cannot open", Code);
  }
  std::string Problem;
  TFileInfo Info;
  if (int Code = OsFileInfo(Fd, Info, TLocation::InfoFileInfo)) {
    Problem = SystemError("cannot open", Code);
  } else if (Info.Directory) {
    Problem = "is a directory";
  } else if (!Info.Regular) {
    Problem = "is not a regular file";
  } else if (Info.Size > MaxFileSize) {
    Problem = "is larger than 64 MiB, too large for an AY file";
  }
  std::size_t Size = 0;
  std::size_t Had = 0;
  try {
    if (Problem.empty()) {
      if (Run.MapDirectory) Run.Inputs.emplace(Info.Device, Info.Inode);
      Size = static_cast<std::size_t>(std::max<std::int64_t>(Info.Size, 0));
      if (Bytes.size() < Size) Bytes.resize(Size);
    }
    while (Problem.empty() && Had < Size) {
      std::size_t Got = 0;
      const std::size_t Count = std::min(Size - Had, MaxTransferCount);
      if (int Code = OsRead(Fd, Bytes.data() + Had, Count, Got, TLocation::InfoReadFile))
        Problem = SystemError("cannot read", Code);
      if (Got == 0) break;
      Had += Got;
    }
  } catch (const std::bad_alloc&) {
    (void)OsClose(Fd, TLocation::InfoCloseFile);
    throw;
  }
  const int CloseCode = OsClose(Fd, TLocation::InfoCloseFile);
  if (Problem.empty() && CloseCode != 0) Problem = SystemError("cannot close", CloseCode);
  if (Problem.empty()) Contents = std::string_view(Bytes).substr(0, Had);
  return Problem;
}

bool IsSeparator(char C) {
#ifdef _WIN32
  return C == '/' || C == '\\' || C == ':';
#else
  return C == '/';
#endif
}

// DIR/NAME.svg: the file's last name part up to its last dot.
std::string MapPath(const std::string& Directory, const std::string& File) {
  std::size_t Start = File.size();
  while (Start > 0 && !IsSeparator(File[Start - 1])) --Start;
  std::string Name = File.substr(Start);
  const std::size_t Dot = Name.rfind('.');
  if (Dot != std::string::npos && Dot > 0) Name.resize(Dot);
  if (Name.empty()) Name = "map";
  const bool Separated = IsSeparator(Directory.back());
  return JoinText({Directory, Separated ? "" : "/", Name, ".svg"});
}

// Why Path may not be written, if it may not.
std::string MapRefusal(const TRun& Run, const std::string& Path) {
  if (Run.MapsWritten.count(Path) != 0) return "is the map of another file of this run";
  TFileInfo Existing;
  if (OsNameInfo(Path, Existing) != 0) return {};
  if (Existing.Directory) return "is a directory";
#ifdef _WIN32
  // Windows reports no inode numbers: the system is asked about each file.
  for (const std::string& File : Run.Files)
    if (IsSameFile(Existing, File, Path)) return "is a file being read";
#else
  if (Run.Inputs.count({Existing.Device, Existing.Inode}) != 0) return "is a file being read";
  for (const std::string& File : Run.Files)
    if (NamesMatchIgnoringCase(File, Path)) return "is a file being read";
#endif
  return {};
}

// Writes Text beside Path and renames it over Path, so that a failure leaves
// an earlier map as it was.
std::string WriteMap(const std::string& Path, const std::string& Text) {
  int Fd = -1;
  std::string Temporary;
  if (int Code = OsCreateTemporaryBeside(Path, Temporary, Fd, TLocation::InfoCreateMap))
    return SystemError("cannot create a temporary file beside it", Code);
  std::string Problem;
  if (int Code = WriteAll(Fd, Text, TLocation::InfoWriteMap)) {
    (void)OsClose(Fd, TLocation::InfoCloseMap);
    Problem = SystemError("cannot write", Code);
  } else if (int Code = OsClose(Fd, TLocation::InfoCloseMap)) {
    Problem = SystemError("cannot close", Code);
  } else if (int Code = OsRename(Temporary, Path, TLocation::InfoRenameMap)) {
    Problem = SystemError(JoinText({"cannot rename ", EscapeText(Temporary), " to it"}), Code);
  }
  if (!Problem.empty()) OsRemove(Temporary);
  OsForgetTemporary();
  return Problem;
}

void Map(TRun& Run, const std::string& File, const TAyInfo& Info) {
  if (!Run.MapDirectory || Info.Type != TAyType::Emulation) return;
  const std::string Path = MapPath(*Run.MapDirectory, File);
  std::string Problem = MapRefusal(Run, Path);
  if (Problem.empty()) {
    Problem = WriteMap(Path, RenderSvg(File, Info));
  }
  if (Problem.empty()) {
    Run.MapsWritten.insert(Path);
    return;
  }
  Message(Run, Path, Problem);
  Run.Failed = true;
}

struct TTally {
  std::uint64_t Clean = 0, Warned = 0, Damaged = 0, NotAy = 0, Unreadable = 0;
};

void Describe(TRun& Run, const std::string& File, TTally& Tally) {
  std::string_view Bytes;
  if (std::string Problem = ReadWholeFile(Run, File, Bytes); !Problem.empty()) {
    Message(Run, File, Problem);
    ++Tally.Unreadable;
    Run.Failed = true;
    if (Run.Json) {
      RenderJsonError(Run.Out, File, Problem);
      Run.Out += LineEnd;
    }
    return;
  }
  const TAyInfo Info = DescribeAy(Bytes);
  const std::optional<TLevel> Worst = WorstLevel(Info);
  if (Info.Type == TAyType::NotAy) {
    ++Tally.NotAy;
  } else if (Worst == TLevel::Damaged) {
    ++Tally.Damaged;
  } else if (Worst == TLevel::Warning) {
    ++Tally.Warned;
  } else {
    ++Tally.Clean;
  }
  if (Info.Type == TAyType::NotAy || Worst == TLevel::Damaged) Run.Failed = true;
  // Written out as it is rendered: songs that share a table render it each.
  TRendering Rendering;
  Rendering.Form = Run.Json ? TForm::Json : Run.Quiet ? TForm::Findings : TForm::Text;
  while (Run.OutputError == 0 && RenderPart(Run.Out, Rendering, File, Info, LineEnd))
    if (Run.Out.size() >= OutputChunk) Flush(Run);
  Map(Run, File, Info);
  if (Run.Out.size() >= OutputChunk) Flush(Run);
}

std::string Summary(const TTally& Tally, std::size_t Files) {
  std::string Text =
      JoinText({Decimal(Files), " files: ", Decimal(Tally.Clean), " clean, ", Decimal(Tally.Warned),
                " with warnings, ", Decimal(Tally.Damaged), " damaged"});
  if (Tally.NotAy != 0)
    Text += JoinText(
        {", ", Decimal(Tally.NotAy), Tally.NotAy == 1 ? " not an AY file" : " not AY files"});
  if (Tally.Unreadable != 0) Text += JoinText({", ", Decimal(Tally.Unreadable), " unreadable"});
  return Text;
}

int Run(int ArgumentCount, char** Arguments) {
  TCommandLine Line;
  TParsedLine Parsed =
      ParseOptions(ArgumentCount, Arguments, std::span<const TOption<TCommandLine>>(Options), Line);
  if (Parsed.Problem.empty() && Line.Json && Line.Quiet)
    Parsed.Problem = "options --json and --quiet cannot be used together";
  if (!Parsed.Problem.empty()) return BadCommandLine(Parsed.Problem);
  if (Line.Help) {
    std::string Text;
    for (std::string_view HelpLine : HelpLines) Text += JoinText({HelpLine, LineEnd});
    return PrintOut(Text);
  }
  if (Line.Version) return PrintOut(JoinText({"korvex-info " KORVEX_VERSION, LineEnd}));
  if (Parsed.Operands.empty()) return BadCommandLine("FILE is needed");

  TRun Run;
  Run.Json = Line.Json;
  Run.Quiet = Line.Quiet;
  Run.MapDirectory = std::move(Line.MapDirectory);
  Run.Files = std::move(Parsed.Operands);
  // Buffers of the size a run needs, once: a collection of thousands of
  // files then allocates nothing large again.
  Run.Out.reserve(2 * OutputChunk);
  Run.Bytes.reserve(std::size_t{1} << 16);
  TTally Tally;
  for (const std::string& File : Run.Files) {
    Describe(Run, File, Tally);
    if (Run.OutputError != 0) break;
  }
  if (Run.Files.size() > 1 && !Run.Json && Run.OutputError == 0)
    Run.Out += JoinText({Summary(Tally, Run.Files.size()), LineEnd});
  Flush(Run);
  if (Run.OutputError != 0) return OutputFailure(Run.OutputError);
  return Run.Failed ? FailureStatus : 0;
}

}  // namespace

int main(int argc, char** argv) {
  PrepareProcess();
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Nothing more may be allocated: the line goes out in two pieces.
    (void)WriteAll(StderrFd, "korvex-info: out of memory", TLocation::InfoMessageLine);
    (void)WriteAll(StderrFd, LineEnd, TLocation::InfoMessageLine);
    return FailureStatus;
  }
}
