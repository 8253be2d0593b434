// korvex-info: the command line and the files. Each file is read once, whole,
// into one buffer, described by the core, and its description written to
// standard output (and with --map its memory map to a file) before the next
// file is read. A file that fails in any way, unreadable or too much for the
// memory, is reported as that file's failure and the run goes on with the
// next.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "cli/jobs.h"
#include "cli/options.h"
#include "cli/shown.h"
#include "format/descriptor_format.h"
#include "info/info.h"
#include "platform/file_shell.h"
#include "platform/platform.h"
#include "platform/text_conversion.h"
#include "text/bytes.h"

namespace {

// The platform's own line end, on both standard streams.
constexpr std::string_view LineEnd = OsLineEnd;

constexpr int FailureStatus = 1;
constexpr int UsageStatus = 2;

// Far more than any AY file holds; a larger file is some other file, and is
// not read into memory.
constexpr std::size_t MaxFileSize = std::size_t{64} * 1024 * 1024;
// Output is gathered and written in pieces of about this size, and at the
// end of each file, before the next is read: a pipe's buffer, and few
// enough pages that a run touches little memory it has not touched before
// (each such page costs a fault, many times its copying).
constexpr std::size_t OutputChunk = std::size_t{1} << 16;
// The FILE operand that names standard input.
constexpr std::string_view StandardInputName = "-";

constexpr std::string_view Usage = "Usage: korvex-info [OPTION]... FILE...";

constexpr std::string_view UsageLines[] = {
    Usage,
    "Try 'korvex-info --help' for more information.",
};

constexpr std::string_view HelpLines[] = {
    Usage,
    "       korvex-info -h|--help",
    "       korvex-info -V|--version",
    "",
    "Shows what AY files hold: their songs, blocks and entry points, and what is",
    "wrong with them (damaged, warning, note). Writes nothing unless asked.",
    "A FILE of - is standard input.",
    "",
    "Options:",
    "  -j, --json           one JSON object per file, one per line",
    "  -m, --map DIR        write a memory map of each file as DIR/NAME.svg, and",
    "                       for several files DIR/index.html showing them all;",
    "                       DIR is made when missing (not its parent)",
    "  -q, --quiet          print only the findings and the summary",
    "  -l, --level LEVEL    show only the findings at LEVEL or worse: damaged,",
    "                       warning or note (the default: all of them)",
    "  -a, --at ADDR        for each song, what lies at the address ADDR (decimal,",
    "                       #hex or 0xhex): the blocks that hold it, their block",
    "                       files, the byte's offsets, the entry points there",
    "  -s, --shared         after the files, the blocks whose bytes more than one",
    "                       file holds, the identical files, and the files whose",
    "                       every block another file holds",
    "  -c, --charset NAME   the character set of the texts (default ISO-8859-1),",
    "                       such as CP1251 or CP866: they are shown in the",
    "                       terminal's; with --json, decoded from NAME",
    "      --jobs N         read and describe N files at once (default: one per",
    "                       processor, at most 8); the output is the same for",
    "                       every N",
    "  -h, --help           print this help and exit",
    "  -V, --version        print the version and exit",
    "",
    "Examples:",
    "  korvex-info -q --level warning *.ay    what is wrong, notes left out",
    "  korvex-info --at '#8000' tune.ay       what each song loads at #8000",
    "  korvex-info -q --shared *.ay           code that the files share",
    "  korvex-info --charset CP1251 tune.ay   texts of the Russian scene",
    "",
    "Exit status: 0 every file read cleanly (warnings and notes allowed),",
    "1 a file damaged, not an AY file or not readable, 2 bad command line.",
    "A run whose standard output is closed (korvex-info *.ay | head) ends at",
    "once, without a message, with status 1.",
};

// Writes all of Text; 0 or the system's error number.
int WriteAll(int Fd, std::string_view Text, TLocation Where) {
  return OsWriteAll(Fd, Text.data(), Text.size(), Where);
}

// A file as the system knows it, whatever name reaches it.
struct TIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  bool operator==(const TIdentity&) const = default;
};

struct TIdentityHash {
  std::size_t operator()(const TIdentity& Identity) const {
    return std::hash<std::uint64_t>{}(Identity.Inode * 0x9E3779B97F4A7C15ULL ^ Identity.Device);
  }
};

using TIdentities = std::unordered_set<TIdentity, TIdentityHash>;

struct TRun {
  bool Json = false;
  bool Quiet = false;
  TLevel Shown = TLevel::Note;
  std::optional<std::uint16_t> LookUp;
  bool Shared = false;
  TSharedCode Code;  // with Shared: what each file described holds
  // How texts are decoded (TRendering::Conversion); none open: the default.
  TTextConversion Conversion;
  bool Converting = false;
  // What Conversion converts from and into, for each worker to open its own.
  std::string ConversionFrom;
  bool ConversionToTerminal = false;
  unsigned Jobs = 1;      // how many files are worked on at once
  TFindingGroups Groups;  // lent to each file's rendering, so that its room is kept
  std::optional<std::string> MapDirectory;
  std::vector<std::string> Files;
  std::string Out;            // gathered standard output
  bool OutEndsLine = true;    // what was written of it ends with a line end
  std::string Bytes;          // the largest file so far: one buffer for the whole run
  std::uint64_t Flushes = 0;  // the writes of Out so far
  int OutputError = 0;        // the error of a failed write to standard output
  bool BrokenPipe = false;    // standard output's reader has gone: the run ends without a word
  bool Failed = false;
  // What a map may not replace: the files of the run, learnt before any
  // map is written, and the maps written so far. By identity, so that every
  // name of a file counts: a link, a hard link, another letter case where
  // the file system ignores case.
  TIdentities Inputs;
  TIdentities MapsWritten;
  std::string OldMap;  // an existing map's bytes, read to be compared
  // The collection's index.html: a section for each FILE so far; not
  // written at all once a section could not be made.
  std::string Index;
  bool IndexIncomplete = false;
};

void Flush(TRun& Run) {
  if (Run.Out.empty() || Run.OutputError != 0) return;
  Run.OutputError = WriteAll(StdoutFd, Run.Out, TLocation::InfoStandardOutput);
  Run.BrokenPipe = Run.OutputError != 0 && OsIsBrokenPipe(StdoutFd, Run.OutputError);
  Run.OutEndsLine = Run.Out.ends_with(LineEnd);
  Run.Out.clear();
  ++Run.Flushes;
}

// A message line gathered on the stack, so that it can be written when
// memory has run out; a line longer than the buffer goes out in pieces.
struct TMessageLine {
  TMessageLine& operator+=(std::string_view Text) {
    for (const char C : Text) *this += C;
    return *this;
  }
  TMessageLine& operator+=(char C) {
    if (Size == sizeof Buffer) Send();
    Buffer[Size++] = C;
    return *this;
  }
  void Send() {
    (void)WriteAll(StderrFd, std::string_view(Buffer, Size), TLocation::InfoMessageLine);
    Size = 0;
  }
  std::size_t Size = 0;
  char Buffer[1024];
};

// One message line on standard error, after the output so far. Allocates
// nothing.
void Message(TRun& Run, std::string_view File, std::string_view Text) {
  Flush(Run);
  if (Run.BrokenPipe) return;
  TMessageLine Line;
  Line += "korvex-info: ";
  AppendShown(Line, File);
  Line += ": ";
  Line += Text;
  Line += LineEnd;
  Line.Send();
}

// An address as decimal, #hex or 0xhex digits, within the address space.
std::optional<std::uint16_t> AddressNamed(std::string_view Text) {
  unsigned Base = 10;
  if (Text.starts_with('#')) {
    Base = 16;
    Text.remove_prefix(1);
  } else if (Text.starts_with("0x") || Text.starts_with("0X")) {
    Base = 16;
    Text.remove_prefix(2);
  }
  std::uint32_t Value = 0;
  const char* const End = Text.data() + Text.size();
  const auto [Stop, Error] = std::from_chars(Text.data(), End, Value, static_cast<int>(Base));
  if (Text.empty() || Error != std::errc() || Stop != End || Value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(Value);
}

// The name korvex derives its block files' names from: the file's last
// name part, without its extension.
std::string BaseNameOf(const std::string& File) {
  std::string Name = LastPartOf(File);
  const std::size_t Dot = Name.rfind('.');
  if (Dot != std::string::npos && Dot > 0) Name.resize(Dot);
  return Name;
}

// The level of that name.
bool LevelNamed(std::string_view Name, TLevel& Level) {
  for (const TLevel Each : {TLevel::Damaged, TLevel::Warning, TLevel::Note})
    if (Name == LevelName(Each)) {
      Level = Each;
      return true;
    }
  return false;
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
    return OsIsBrokenPipe(StdoutFd, Code) ? FailureStatus : OutputFailure(Code);
  return 0;
}

// What the options set.
struct TCommandLine {
  bool Json = false;
  bool Quiet = false;
  bool Help = false;
  bool Version = false;
  bool Shared = false;
  std::optional<std::string> MapDirectory;
  std::optional<std::string> Level;
  std::optional<std::string> At;
  std::optional<std::string> Charset;
  std::optional<std::string> Jobs;
};

constexpr TOption<TCommandLine> Options[] = {
    {'j', "json", &TCommandLine::Json},
    {'m', "map", nullptr, &TCommandLine::MapDirectory, "directory"},
    {'q', "quiet", &TCommandLine::Quiet},
    {'l', "level", nullptr, &TCommandLine::Level, "level"},
    {'a', "at", nullptr, &TCommandLine::At, "address"},
    {'s', "shared", &TCommandLine::Shared},
    {'c', "charset", nullptr, &TCommandLine::Charset, "character set"},
    {0, "jobs", nullptr, &TCommandLine::Jobs, "number"},
    {'h', "help", &TCommandLine::Help},
    {'V', "version", &TCommandLine::Version},
};

constexpr TWholeFileRead FileReading = {
    .Open = TLocation::InfoOpenFile,
    .Info = TLocation::InfoFileInfo,
    .Read = TLocation::InfoReadFile,
    .Close = TLocation::InfoCloseFile,
    .Limit = MaxFileSize,
    .What = "an AY file",
    .NotRegular = "is not a regular file (a FIFO, a device or a socket), not read"};
constexpr TReplaceSteps MapSteps = {.Create = TLocation::InfoCreateMap,
                                    .Write = TLocation::InfoWriteMap,
                                    .Close = TLocation::InfoCloseMap,
                                    .Rename = TLocation::InfoRenameMap};
constexpr TReplaceSteps IndexSteps = {.Create = TLocation::InfoCreateIndex,
                                      .Write = TLocation::InfoWriteIndex,
                                      .Close = TLocation::InfoCloseIndex,
                                      .Rename = TLocation::InfoRenameIndex};
// An existing map, read to be compared with the new one.
constexpr TWholeFileRead OldMapReading = {.Open = TLocation::InfoOpenMap,
                                          .Info = TLocation::InfoMapInfo,
                                          .Read = TLocation::InfoReadMap,
                                          .Close = TLocation::InfoCloseReadMap,
                                          .Limit = std::size_t{1} << 30,
                                          .What = "a map",
                                          .NotRegular = "is not a regular file"};

// Standard input, whatever it is: a regular file is read as far as the
// size it reports, anything else to its end.
std::string ReadStandardInput(std::string& Bytes, std::size_t& Had) {
  TFileInfo Info;
  if (std::string Problem = CheckStandardInput(TLocation::InfoStandardInputInfo, Info);
      !Problem.empty())
    return Problem;
  if (!Info.Regular)
    return ReadToEnd(StdinFd, TLocation::InfoReadStandardInput, FileReading, Bytes, Had);
  if (Info.Size > static_cast<std::int64_t>(MaxFileSize)) return TooLargeText(FileReading);
  return ReadKnownSize(StdinFd, FileReading.Read,
                       static_cast<std::size_t>(std::max<std::int64_t>(Info.Size, 0)), Bytes, Had);
}

// Reads the whole of Path ("-": standard input) into the run's buffer and
// sets Contents to the bytes read. The buffer only grows, so that no file's
// bytes are first cleared. An empty result means success.
std::string ReadFile(TRun& Run, const std::string& Path, std::string_view& Contents) {
  Contents = {};
  std::size_t Had = 0;
  TFileInfo Info;
  std::string Problem = Path == StandardInputName
                            ? ReadStandardInput(Run.Bytes, Had)
                            : ReadWholeFile(Path, FileReading, Info, Run.Bytes, Had);
  if (Problem.empty()) Contents = std::string_view(Run.Bytes).substr(0, Had);
  return Problem;
}

// The identity of the file that Name reaches, links followed, which Named
// describes; false when it cannot be learnt. Where the name alone tells no
// inode number (Windows), the file is opened and its handle asked.
bool IdentityOf(const std::string& Name, TFileInfo Named, TIdentity& Identity) {
  if (Named.Inode == 0) {
    int Fd = -1;
    if (OsOpenWithoutWaiting(Name, false, Fd, TLocation::InfoIdentifyFile) != 0) return false;
    const int Code = OsFileInfo(Fd, Named, TLocation::InfoIdentifyFile);
    (void)OsClose(Fd, TLocation::InfoIdentifyFile);
    if (Code != 0 || Named.Inode == 0) return false;
  }
  Identity = {Named.Device, Named.Inode};
  return true;
}

// Every FILE's identity, before any map is written: a later FILE that is a
// link to an earlier FILE's map is still the file it was. A FILE that
// cannot be reached now is reported when it is read.
void LearnInputs(TRun& Run) {
  for (const std::string& File : Run.Files) {
    TFileInfo Info;
    TIdentity Identity;
    if (File == StandardInputName) {
      if (OsFileInfo(StdinFd, Info, TLocation::InfoStandardInputInfo) != 0 || Info.Inode == 0)
        continue;
      Identity = {Info.Device, Info.Inode};
    } else if (OsNameInfo(File, Info) != 0 || !IdentityOf(File, Info, Identity)) {
      continue;
    }
    Run.Inputs.insert(Identity);
  }
}

// DIR/NAME.svg: the file's last name part up to its last dot.
std::string MapPath(const std::string& Directory, const std::string& File) {
  std::string Name = BaseNameOf(File);
  if (Name.empty()) Name = "map";
  return NameInDirectory(Directory, JoinText({Name, ".svg"}));
}

// What stands at a map's name before it is written.
struct TMapTarget {
  bool Exists = false;
  TFileInfo Info;
  bool Identified = false;
  TIdentity Identity;
};

// Why Path may not be written, if it may not. Two names are one map where
// the file system takes them for one file (Tune.svg and tune.svg, where it
// ignores case): the later is refused, as the map of another file.
std::string MapRefusal(const TRun& Run, const std::string& Path, TMapTarget& Target) {
  if (OsNameInfo(Path, Target.Info) != 0) return {};
  Target.Exists = true;
  if (Target.Info.Directory) return std::string(IsADirectory);
  Target.Identified = IdentityOf(Path, Target.Info, Target.Identity);
  if (!Target.Identified) return {};
  if (Run.MapsWritten.count(Target.Identity) != 0) return "is the map of another file of this run";
  if (Run.Inputs.count(Target.Identity) != 0) return "is a file being read";
  return {};
}

// True when the file at Path holds Text already: a map made again from an
// unchanged file is left as it is, without a write or a rename. A file that
// cannot be read is taken for another.
bool HoldsAlready(TRun& Run, const std::string& Path, const TMapTarget& Target,
                  const std::string& Text) {
  if (!Target.Exists || !Target.Info.Regular ||
      Target.Info.Size != static_cast<std::int64_t>(Text.size()))
    return false;
  TFileInfo Info;
  std::size_t Had = 0;
  if (!ReadWholeFile(Path, OldMapReading, Info, Run.OldMap, Had).empty()) return false;
  return Had == Text.size() && std::string_view(Run.OldMap).substr(0, Had) == Text;
}

// Writes Text beside Path and renames it over Path, so that a failure leaves
// an earlier file as it was, unless Path holds Text already; where no file
// is, Text goes straight under Path, and a failure leaves no file. A map is
// made again from its file at will: it is not flushed to disk.
std::string WriteMap(TRun& Run, const std::string& Path, const std::string& Text,
                     const TReplaceSteps& Steps) {
  TMapTarget Target;
  std::string Problem = MapRefusal(Run, Path, Target);
  if (!Problem.empty()) return Problem;
  if (HoldsAlready(Run, Path, Target, Text)) {
    if (Target.Identified) Run.MapsWritten.insert(Target.Identity);
    return {};
  }
  // Where no file is, the map is written under its own name: a rename costs
  // more than the rest of a small map.
  bool Exists = true;
  if (!Target.Exists) {
    Problem = WriteWhereNoneWas(Path, Text, Steps, Exists);
    if (!Problem.empty()) return Problem;
  }
  if (Exists) {
    TReplaced Replaced = WriteBesideThenReplace(Path, Text, Steps, nullptr, true);
    if (Replaced.RenameCode != 0)
      return FailureText(JoinText({"cannot rename ", EscapeText(Replaced.Temporary), " to it"}),
                         Replaced.RenameCode);
    if (!Replaced.Problem.empty()) return Replaced.Problem;
  }
  TFileInfo Written;
  TIdentity Identity;
  if (OsNameInfo(Path, Written) == 0 && IdentityOf(Path, Written, Identity))
    Run.MapsWritten.insert(Identity);
  return {};
}

// A name in a link: every byte but letters, digits and "-._~" as %XX.
void AppendLinkName(std::string& Out, std::string_view Bytes) {
  for (const char C : Bytes) {
    const auto Byte = static_cast<unsigned char>(C);
    if ((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9') || C == '-' ||
        C == '.' || C == '_' || C == '~') {
      Out += C;
    } else {
      Out += '%';
      Out += HexDigit(Byte >> 4);
      Out += HexDigit(Byte);
    }
  }
}

// The findings of a file shown in the index; the text output has them all.
constexpr std::size_t IndexFindings = 100;

// File's section of the index: its name, its findings (or why it has
// none) and its map, when one was written.
void IndexSection(TRun& Run, const std::string& File, const TAyInfo* Info, std::string_view Problem,
                  const std::string& MapName) {
  std::string& Out = Run.Index;
  Out += "<div class=\"file\">\n<h2>";
  AppendXmlText(Out, File);
  Out += "</h2>\n";
  std::string Lines;
  if (Info != nullptr) RenderFindings(Lines, File, *Info, "\n");
  if (!Problem.empty()) Lines = JoinText({Shown(File), ": ", Problem, "\n"});
  if (!Lines.empty()) {
    Out += "<ul>\n";
    std::size_t Count = 0;
    for (std::size_t At = 0; At < Lines.size(); ++Count) {
      const std::size_t End = Lines.find('\n', At);
      if (Count < IndexFindings) {
        Out += "<li>";
        AppendXmlText(Out, std::string_view(Lines).substr(At, End - At));
        Out += "</li>\n";
      }
      At = End + 1;
    }
    if (Count > IndexFindings)
      Out += JoinText({"<li>and ", Decimal(Count - IndexFindings), " more</li>\n"});
    Out += "</ul>\n";
  } else {
    Out += "<p>No findings.</p>\n";
  }
  if (!MapName.empty()) {
    Out += "<a href=\"";
    AppendLinkName(Out, MapName);
    Out += "\"><img src=\"";
    AppendLinkName(Out, MapName);
    Out += "\" alt=\"the memory map of ";
    AppendXmlText(Out, File);
    Out += "\"/></a>\n";
  }
  Out += "</div>\n";
}

constexpr std::string_view IndexHead =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n"
    "<title>Memory maps</title>\n<style>\nbody { font-family: sans-serif; margin: 1em; }\n"
    "div.file { margin: 0 0 2em; }\nh2 { font-size: 1.1em; margin: 0.5em 0; }\n"
    "ul { margin: 0.25em 0; font-size: 0.9em; }\n"
    "img { max-width: 100%; border: 1px solid #ccc; }\n</style>\n</head>\n<body>\n"
    "<h1>Memory maps</h1>\n";
constexpr std::string_view IndexName = "index.html";

// File's section, or the index marked incomplete.
void AddToIndex(TRun& Run, const std::string& File, const TAyInfo* Info, std::string_view Problem,
                const std::string* MapPath) {
  if (!Run.MapDirectory || Run.Files.size() < 2 || Run.IndexIncomplete) return;
  const std::size_t Size = Run.Index.size();
  try {
    IndexSection(Run, File, Info, Problem, MapPath ? LastPartOf(*MapPath) : std::string());
  } catch (const std::bad_alloc&) {
    Run.Index.resize(Size);
    Run.IndexIncomplete = true;
  }
}

void WriteIndex(TRun& Run) {
  std::string Path;
  std::string Problem;
  try {
    Path = NameInDirectory(*Run.MapDirectory, std::string(IndexName));
    if (Run.IndexIncomplete) throw std::bad_alloc();
    Problem =
        WriteMap(Run, Path, JoinText({IndexHead, Run.Index, "</body>\n</html>\n"}), IndexSteps);
  } catch (const std::bad_alloc&) {
    Problem = "out of memory";
  }
  if (Problem.empty()) return;
  Message(Run, Path.empty() ? std::string_view(IndexName) : std::string_view(Path), Problem);
  Run.Failed = true;
}

// The map of File, as WriteMap writes it.
std::string MapOf(const std::string& File, const TAyInfo& Info) {
  return RenderSvg(File, Info, BlockNamePrefix(BaseNameOf(File)));
}

// The map of File (Svg, when it is made already), which fails on its own:
// its message names the map, and the file's description stands.
void Map(TRun& Run, const std::string& File, const TAyInfo& Info, const std::string* Svg) {
  if (!Run.MapDirectory) return;
  std::string Path;
  std::string Problem;
  bool Written = false;
  try {
    if (Info.Type == TAyType::Emulation) {
      Path = MapPath(*Run.MapDirectory, File);
      Problem = WriteMap(Run, Path, Svg != nullptr ? *Svg : MapOf(File, Info), MapSteps);
      Written = Problem.empty();
    }
  } catch (const std::bad_alloc&) {
    Problem = "out of memory";
  }
  AddToIndex(Run, File, &Info, {}, Written ? &Path : nullptr);
  if (Problem.empty()) return;
  Message(Run, Path.empty() ? std::string_view(File) : std::string_view(Path), Problem);
  Run.Failed = true;
}

// DIR made when it is missing and its parent is there; false, with the
// message, when it can be neither found nor made.
bool PrepareMapDirectory(TRun& Run) {
  TFileInfo Info;
  const std::string& Directory = *Run.MapDirectory;
  if (OsNameInfo(Directory, Info) == 0) return true;
  const int Code = OsMakeDirectory(Directory, TLocation::InfoMakeMapDirectory);
  if (Code == 0 || (Code == EEXIST && OsNameInfo(Directory, Info) == 0)) return true;
  Message(Run, Directory, FailureText("cannot create the directory", Code));
  Run.Failed = true;
  return false;
}

struct TTally {
  std::uint64_t Clean = 0, Warned = 0, Damaged = 0, NotAy = 0, Unreadable = 0;
};

// A file that could not be read or described: its message, and with
// --json its object.
void FileFailure(TRun& Run, const std::string& File, std::string_view Problem, TTally& Tally) {
  Message(Run, File, Problem);
  ++Tally.Unreadable;
  Run.Failed = true;
  AddToIndex(Run, File, nullptr, Problem, nullptr);
  if (!Run.Json) return;
  try {
    RenderJsonError(Run.Out, File, Problem);
    Run.Out += LineEnd;
  } catch (const std::bad_alloc&) {
    Run.Out.clear();
  }
}

// The description of the bytes of a file just read, hashed where the run
// needs the hashes.
TAyInfo DescribeBytes(const TRun& Run, std::string_view Bytes) {
  TAyInfo Info = DescribeAy(Bytes);
  if (Run.Json || Run.Shared) HashBlocks(Info);
  return Info;
}

// Sets Rendering to render File as the run asks, its texts decoded by
// Conversion (none: the default).
void StartRendering(const TRun& Run, const std::string& File, TTextConversion* Conversion,
                    TRendering& Rendering) {
  Rendering.Form = Run.Json     ? TForm::Json
                   : Run.LookUp ? TForm::LookUp
                   : Run.Quiet  ? TForm::Findings
                                : TForm::Text;
  Rendering.Shown = Run.Shown;
  Rendering.Conversion = Conversion;
  if (Run.LookUp) {
    Rendering.LookUp = Run.LookUp;
    Rendering.BlockPrefix = std::string(BlockNamePrefix(BaseNameOf(File)));
  }
}

// Renders the rest of File's description into the run's output, written
// out as it grows: songs that share a table render it each.
void RenderRest(TRun& Run, const std::string& File, const TAyInfo& Info, TRendering& Rendering) {
  while (Run.OutputError == 0 && RenderPart(Run.Out, Rendering, File, Info, LineEnd))
    if (Run.Out.size() >= OutputChunk) Flush(Run);
}

// What a described and rendered file adds to the tally, and its map.
void Conclude(TRun& Run, const std::string& File, const TAyInfo& Info, const std::string* Svg,
              TTally& Tally) {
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
  Map(Run, File, Info, Svg);
}

void DescribeFile(TRun& Run, const std::string& File, TTally& Tally) {
  std::string_view Bytes;
  if (std::string Problem = ReadFile(Run, File, Bytes); !Problem.empty()) {
    FileFailure(Run, File, Problem, Tally);
    return;
  }
  const TAyInfo Info = DescribeBytes(Run, Bytes);
  if (Run.Shared) GatherShared(Run.Code, File, Info);
  TRendering Rendering;
  StartRendering(Run, File, Run.Converting ? &Run.Conversion : nullptr, Rendering);
  std::swap(Rendering.Groups, Run.Groups);
  RenderRest(Run, File, Info, Rendering);
  std::swap(Rendering.Groups, Run.Groups);
  Conclude(Run, File, Info, nullptr, Tally);
}

// A file read, described and rendered by a worker, for the main thread to
// write out in its turn: the rendering's start (all of it, unless it grew
// past WorkerOutput) and, with -m, the map. A file the worker leaves to the
// main thread (ToMain) is read there, as when there are no workers.
struct TPrepared {
  bool ToMain = false;
  std::string Problem;  // why it could not be read or described
  std::string Bytes;    // the file's, which Info's texts are read from
  TAyInfo Info;
  TRendering Rendering;
  bool Rendered = false;  // Out holds all of the rendering
  std::string Out;
  bool Mapped = false;  // Svg holds the map
  std::string Svg;
  TSharedOfFile Shared;  // with --shared
};

// Writes out a file that a worker prepared, as DescribeFile would have.
void WritePrepared(TRun& Run, const std::string& File, TPrepared& Prepared, TTally& Tally) {
  if (!Prepared.Problem.empty()) {
    FileFailure(Run, File, Prepared.Problem, Tally);
    return;
  }
  // A long rendering goes out as it is, without a copy.
  if (Run.Out.size() + Prepared.Out.size() >= OutputChunk) {
    Flush(Run);
    std::swap(Run.Out, Prepared.Out);
  } else {
    Run.Out += Prepared.Out;
  }
  if (!Prepared.Rendered) {
    // The worker's conversion is its own: the main thread goes on with its.
    Prepared.Rendering.Conversion = Run.Converting ? &Run.Conversion : nullptr;
    RenderRest(Run, File, Prepared.Info, Prepared.Rendering);
  }
  if (Run.Shared) AddShared(Run.Code, File, std::move(Prepared.Shared));
  Conclude(Run, File, Prepared.Info, Prepared.Mapped ? &Prepared.Svg : nullptr, Tally);
}

// Describes File, or writes it out as a worker prepared it. What it gives
// goes out with the next files', a write for many small files, and before
// anything is read from standard input, whose user may be waiting for it.
// Its failure, whatever it is, is its own: the files before it stand, and
// those after it are read as if it had not been.
void Describe(TRun& Run, const std::string& File, TPrepared* Prepared, TTally& Tally) {
  if (File == StandardInputName) Flush(Run);
  const std::size_t Before = Run.Out.size();
  const std::uint64_t FlushesBefore = Run.Flushes;
  std::string_view Problem;
  try {
    if (Prepared != nullptr && !Prepared->ToMain)
      WritePrepared(Run, File, *Prepared, Tally);
    else
      DescribeFile(Run, File, Tally);
  } catch (const std::bad_alloc&) {
    Problem = "out of memory";
  } catch (const std::exception&) {
    Problem = "cannot be described: an internal error";
  }
  if (!Problem.empty()) {
    // What the file gave before it failed is incomplete: what is written
    // of it is ended with a line end, so that the message and the JSON
    // object of the failure stand on lines of their own, and the rest is
    // dropped. A buffer grown for it is given back for the files after it.
    if (Run.Flushes == FlushesBefore) {
      Run.Out.resize(Before);
    } else {
      Run.Out.clear();
      if (!Run.OutEndsLine) Run.Out.append(LineEnd);
    }
    std::string().swap(Run.Bytes);
    FileFailure(Run, File, Problem, Tally);
  }
  if (Run.Out.size() >= OutputChunk) Flush(Run);
}

// The files of a run are read, described and rendered by workers and by
// the main thread, up to a window of files ahead of the one being written,
// and the main thread writes them out in the order given, with every
// message, map and index, so that the output is the same for any number of
// jobs. A slot of the window is taken by file F, F + Window, F + 2 Window
// and so on, and keeps its buffers' room from file to file.
constexpr std::size_t SlotsPerWorker = 8;
// Files are opened and read faster by a few threads than by one, but the
// system's own work on them gains little from more than 8, and each thread
// costs its start.
constexpr unsigned MostDefaultJobs = 8;
// How long the main thread spins for a file being prepared before it sleeps.
constexpr int ReadySpins = 20000;
// How long a worker sleeps before it looks again for a free slot.
constexpr auto SlotPoll = std::chrono::microseconds(50);
// A larger file (which no real AY file is) is left to the main thread, so that the window holds
// little memory however large the files; a rendering longer than WorkerOutput is finished by the
// main thread, written out as it grows.
constexpr std::size_t WorkerFileLimit = std::size_t{1} << 18;
constexpr std::size_t WorkerOutput = std::size_t{1} << 18;

constexpr TWholeFileRead WorkerReading = [] {
  TWholeFileRead How = FileReading;
  How.Limit = WorkerFileLimit;
  return How;
}();

// What the workers and the main thread share. Each side reads the other's
// counts without a lock: a file's hand-over costs no system call. Waking a
// thread costs far more than a file (tens to hundreds of microseconds on a
// virtual machine), so the main thread never wakes a worker: a worker that
// finds the window full sleeps a little and looks again. The main thread
// sleeps only when it has nothing else to do, and a worker wakes it.
struct TWorkers {
  explicit TWorkers(const TRun& Of, std::size_t Window) : Run(Of), Slots(Window), Ready(Window) {}
  const TRun& Run;
  std::vector<TPrepared> Slots;
  std::vector<std::atomic<bool>> Ready;  // by slot: prepared, not yet written out
  std::atomic<std::size_t> Next = 0;     // the next file a worker takes
  std::atomic<std::size_t> Written = 0;  // the files written out, or past them all to stop
  std::atomic<bool> Stopping = false;    // no worker takes another file
  std::mutex Lock;
  std::condition_variable SlotReady;
  std::atomic<bool> MainWaiting = false;
};

// Waits until Ready is set. The main thread says that it waits, then looks
// again under the lock: a worker that set Ready before is seen, and one
// that sets it after wakes the main thread.
void WaitForFile(TWorkers& Workers, const std::atomic<bool>& Ready) {
  if (Ready.load()) return;
  std::unique_lock<std::mutex> Guard(Workers.Lock);
  Workers.MainWaiting.store(true);
  Workers.SlotReady.wait(Guard, [&Ready] { return Ready.load(); });
  Workers.MainWaiting.store(false);
}

// Wakes the main thread, if it waits.
void WakeMain(TWorkers& Workers) {
  if (!Workers.MainWaiting.load()) return;
  { const std::lock_guard<std::mutex> Guard(Workers.Lock); }
  Workers.SlotReady.notify_one();
}

// Reads, describes and renders File into Slot, in a worker: nothing here
// writes, and everything it fails at is the file's own failure, said when
// the main thread writes the file out.
void Prepare(const TRun& Run, const std::string& File, TTextConversion* Conversion,
             TPrepared& Slot) {
  Slot.ToMain = File == StandardInputName;
  Slot.Problem.clear();
  Slot.Out.clear();
  Slot.Rendered = false;
  Slot.Mapped = false;
  Slot.Info = TAyInfo();
  if (Slot.ToMain) return;
  try {
    TFileInfo Info;
    std::size_t Had = 0;
    Slot.Problem = ReadWholeFile(File, WorkerReading, Info, Slot.Bytes, Had);
    if (!Slot.Problem.empty() && Info.Regular &&
        Info.Size > static_cast<std::int64_t>(WorkerFileLimit)) {
      Slot.ToMain = true;
      return;
    }
    if (!Slot.Problem.empty()) return;
    Slot.Info = DescribeBytes(Run, std::string_view(Slot.Bytes).substr(0, Had));
    if (Run.Shared) Slot.Shared = ListShared(Slot.Info);
    TFindingGroups Groups;
    std::swap(Groups, Slot.Rendering.Groups);
    Slot.Rendering = TRendering();
    std::swap(Groups, Slot.Rendering.Groups);
    StartRendering(Run, File, Conversion, Slot.Rendering);
    while (Slot.Out.size() < WorkerOutput)
      if (!RenderPart(Slot.Out, Slot.Rendering, File, Slot.Info, LineEnd)) {
        Slot.Rendered = true;
        break;
      }
  } catch (const std::bad_alloc&) {
    Slot.Problem = "out of memory";
  } catch (const std::exception&) {
    Slot.Problem = "cannot be described: an internal error";
  }
  if (!Slot.Problem.empty()) {
    std::string().swap(Slot.Bytes);
    std::string().swap(Slot.Out);
    return;
  }
  if (!Run.MapDirectory || Slot.Info.Type != TAyType::Emulation) return;
  try {
    Slot.Svg = MapOf(File, Slot.Info);
    Slot.Mapped = true;
  } catch (const std::bad_alloc&) {
    std::string().swap(Slot.Svg);  // the main thread tries again, and says its failure
  }
}

void Work(TWorkers& Workers) {
  const TRun& Run = Workers.Run;
  // Each worker decodes texts with a conversion of its own; one that cannot
  // open it leaves its files to the main thread.
  TTextConversion Conversion;
  bool Converting = false;
  if (Run.Converting)
    Converting =
        OsOpenTextConversion(Run.ConversionFrom, Run.ConversionToTerminal, Conversion) == 0;
  const std::size_t Window = Workers.Slots.size();
  for (;;) {
    const std::size_t F = Workers.Next.fetch_add(1);
    if (F >= Run.Files.size()) break;
    // File F's slot is free once file F - Window is written out.
    while (F >= Workers.Written.load() + Window) std::this_thread::sleep_for(SlotPoll);
    if (Workers.Stopping.load()) break;
    TPrepared& Slot = Workers.Slots[F % Window];
    if (Run.Converting && !Converting) {
      Slot.ToMain = true;
    } else {
      Prepare(Run, Run.Files[F], Converting ? &Conversion : nullptr, Slot);
    }
    Workers.Ready[F % Window].store(true);
    // The main thread waits for one file at a time, the next to be written.
    if (F == Workers.Written.load()) WakeMain(Workers);
  }
  if (Converting) OsCloseTextConversion(Conversion);
}

// No worker takes another file, and none waits for a slot any more.
void StopWorkers(TWorkers& Workers) {
  Workers.Stopping.store(true);
  Workers.Written.store(Workers.Run.Files.size() + Workers.Slots.size());
}

// The main thread's part: each file written out in its turn, and files
// prepared while the next is not ready.
void WriteInTurn(TRun& Run, TWorkers& Workers, TTally& Tally) {
  const std::size_t Window = Workers.Slots.size();
  for (std::size_t F = 0; F < Run.Files.size(); ++F) {
    std::atomic<bool>& Ready = Workers.Ready[F % Window];
    // Rather than wait for file F, the main thread prepares the next file
    // that nobody has taken, while the window has room for it: it works as
    // the workers do, and writes each file out as soon as its turn comes.
    while (!Ready.load()) {
      std::size_t Untaken = Workers.Next.load();
      if (Untaken >= Run.Files.size() || Untaken >= F + Window) break;
      if (!Workers.Next.compare_exchange_weak(Untaken, Untaken + 1)) continue;
      Prepare(Run, Run.Files[Untaken], Run.Converting ? &Run.Conversion : nullptr,
              Workers.Slots[Untaken % Window]);
      Workers.Ready[Untaken % Window].store(true);
    }
    // A file being prepared is ready in some microseconds, far less than
    // the main thread would take to sleep and be woken.
    for (int Spin = 0; Spin < ReadySpins && !Ready.load(); ++Spin) OsPause();
    WaitForFile(Workers, Ready);
    Describe(Run, Run.Files[F], &Workers.Slots[F % Window], Tally);
    Ready.store(false);
    if (Run.OutputError != 0) {
      StopWorkers(Workers);
      return;
    }
    Workers.Written.fetch_add(1);
  }
}

// Every file of the run, in order, Run.Jobs at a time: by the main thread
// and Run.Jobs - 1 workers; by the main thread alone where there is one
// file, or no thread can be started.
void DescribeAll(TRun& Run, TTally& Tally) {
  const std::size_t Jobs = std::min<std::size_t>(Run.Jobs, Run.Files.size());
  std::optional<TWorkers> Workers;
  std::vector<std::thread> Threads;
  if (Jobs > 1 && OsCanRunThreads()) {
    OsPrepareThreads();
    Workers.emplace(Run, Jobs * SlotsPerWorker);
    Threads.reserve(Jobs);  // so that only a thread's start can fail below
    try {
      for (std::size_t I = 1; I < Jobs; ++I) Threads.emplace_back(Work, std::ref(*Workers));
    } catch (const std::system_error&) {
      // Those started do the work; with none, the main thread does it.
    }
  }
  if (Threads.empty()) {
    for (const std::string& File : Run.Files) {
      Describe(Run, File, nullptr, Tally);
      if (Run.OutputError != 0) break;
    }
    return;
  }
  try {
    WriteInTurn(Run, *Workers, Tally);
  } catch (...) {
    StopWorkers(*Workers);
    for (std::thread& Thread : Threads) Thread.join();
    throw;
  }
  for (std::thread& Thread : Threads) Thread.join();
}

// The groups of files whose bytes are the same, from those that may be:
// each is read again and compared with the first of its kind. Standard
// input cannot be read again, and is in none.
std::vector<std::vector<std::uint32_t>> IdenticalFiles(TRun& Run) {
  std::vector<std::vector<std::uint32_t>> Found;
  for (const std::vector<std::uint32_t>& Candidates : IdenticalCandidates(Run.Code)) {
    std::vector<std::pair<std::string, std::vector<std::uint32_t>>> Kinds;
    for (const std::uint32_t F : Candidates) {
      const std::string& Name = Run.Code.Files[F].Name;
      std::string_view Bytes;
      if (Name == StandardInputName || !ReadFile(Run, Name, Bytes).empty()) continue;
      const auto Kind = std::find_if(Kinds.begin(), Kinds.end(),
                                     [Bytes](const auto& Each) { return Each.first == Bytes; });
      if (Kind == Kinds.end()) {
        Kinds.emplace_back(std::string(Bytes), std::vector<std::uint32_t>{F});
      } else {
        Kind->second.push_back(F);
      }
    }
    for (auto& [Bytes, Files] : Kinds)
      if (Files.size() > 1) Found.push_back(std::move(Files));
  }
  std::sort(Found.begin(), Found.end());
  return Found;
}

// The report on code shared across the run's files, after them.
void Share(TRun& Run) {
  const std::vector<std::vector<std::uint32_t>> Identical = IdenticalFiles(Run);
  RenderShared(Run.Out, Run.Code, Identical, Run.Json, LineEnd);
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

int RunCommandLine(int ArgumentCount, char** Arguments) {
  TCommandLine Line;
  TParsedLine Parsed =
      ParseOptions(ArgumentCount, Arguments, std::span<const TOption<TCommandLine>>(Options), Line);
  if (Parsed.Problem.empty() && Line.Json && Line.Quiet)
    Parsed.Problem = "options --json and --quiet cannot be used together";
  TLevel Shown = TLevel::Note;
  if (Parsed.Problem.empty() && Line.Level && !LevelNamed(*Line.Level, Shown))
    Parsed.Problem = "option --level needs damaged, warning or note";
  std::optional<std::uint16_t> LookUp;
  if (Parsed.Problem.empty() && Line.At && !(LookUp = AddressNamed(*Line.At)))
    Parsed.Problem = "option --at needs an address from 0 to 65535: decimal, #hex or 0xhex";
  std::optional<unsigned> Jobs = DefaultJobs(MostDefaultJobs);
  if (Parsed.Problem.empty() && Line.Jobs && !(Jobs = ParseJobs(*Line.Jobs)))
    Parsed.Problem = JobsProblem("--jobs", *Line.Jobs);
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
  Run.Shown = Shown;
  Run.LookUp = LookUp;
  Run.Shared = Line.Shared;
  Run.Jobs = *Jobs;
  // Texts are Latin-1 unless --charset names their character set; the
  // JSON's texts are then decoded into UTF-8, the lines' into the
  // terminal's encoding, which Latin-1 by default is too.
  Run.ConversionToTerminal = !Run.Json;
  if (Line.Charset) {
    Run.ConversionFrom = *Line.Charset;
    if (OsOpenTextConversion(Run.ConversionFrom, Run.ConversionToTerminal, Run.Conversion) != 0)
      return BadCommandLine(JoinText({"unknown character set ", *Line.Charset}));
    Run.Converting = true;
  } else if (!Run.Json && !OsTerminalIsUtf8()) {
    Run.ConversionFrom = "ISO-8859-1";
    Run.Converting =
        OsOpenTextConversion(Run.ConversionFrom, Run.ConversionToTerminal, Run.Conversion) == 0;
  }
  Run.MapDirectory = std::move(Line.MapDirectory);
  Run.Files = std::move(Parsed.Operands);
  if (Run.Shared) Run.Code.Files.reserve(Run.Files.size());
  // Buffers of the size a run needs, once: a collection of thousands of
  // files then allocates nothing large again.
  Run.Out.reserve(2 * OutputChunk);
  Run.Bytes.reserve(std::size_t{1} << 16);
  if (Run.MapDirectory) LearnInputs(Run);
  if (Run.MapDirectory && !PrepareMapDirectory(Run)) Run.MapDirectory.reset();
  TTally Tally;
  DescribeAll(Run, Tally);
  if (Run.MapDirectory && Run.Files.size() > 1 && Run.OutputError == 0) WriteIndex(Run);
  if (Run.Files.size() > 1 && !Run.Json && Run.OutputError == 0)
    Run.Out += JoinText({Summary(Tally, Run.Files.size()), LineEnd});
  if (Run.Shared && Run.OutputError == 0) Share(Run);
  if (Run.Converting) OsCloseTextConversion(Run.Conversion);
  Flush(Run);
  // As cat does, a run whose output nobody reads any more ends at once,
  // without a message.
  if (Run.BrokenPipe) return FailureStatus;
  if (Run.OutputError != 0) return OutputFailure(Run.OutputError);
  return Run.Failed ? FailureStatus : 0;
}

}  // namespace

int main(int argc, char** argv) {
  PrepareProcess();
  try {
    return RunCommandLine(argc, argv);
  } catch (const std::bad_alloc&) {
    // Nothing more may be allocated: the line goes out in two pieces.
    (void)WriteAll(StderrFd, "korvex-info: out of memory", TLocation::InfoMessageLine);
    (void)WriteAll(StderrFd, LineEnd, TLocation::InfoMessageLine);
    return FailureStatus;
  }
}
