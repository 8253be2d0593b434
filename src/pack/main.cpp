// korvex-pack: the command line, and the policy above the packer's run:
// warnings and the error on standard error, exit 1 on any failure, 2 for a
// bad command line.
#include <new>

#include "cli/options.h"
#include "cli/shown.h"
#include "pack/pack.h"
#include "platform/platform.h"
#include "text/bytes.h"

namespace {

// Turns the command line into a TPackRequest, runs PackFiles and reports the outcome as text and
// an exit status. Run parses into TCommandLine, answers help, version and usage errors early, and
// only then fills the request. Text for either stream ends up in WriteText; WriteLine and PrintOut
// sit on top of it for messages and for standard output. main wraps Run so that running out of
// memory also ends in a message and a status.
constexpr int FailureStatus = 1;
constexpr int UsageStatus = 2;

// Written with LF; WithLineEnds gives them the platform's line ends.
constexpr std::string_view Usage =
    "Usage: korvex-pack [-f|--force] [-P|--absolute-names] [-C DIR|--directory DIR]\n"
    "                   [-n|--check] [--author TEXT] [--misc TEXT] DESCRIPTOR... OUTPUT\n";

constexpr std::string_view TryHelp = "Try 'korvex-pack --help' for more information.\n";

// Starts with two more indented forms of the command, so it has to be printed directly after
// Usage.
constexpr std::string_view HelpBody =
    "       korvex-pack -h|--help\n"
    "       korvex-pack -V|--version\n"
    "\n"
    "Packs a descriptor written by korvex, and the block files that its CodeName\n"
    "lines name, back into an AY file of the Z80-emulation type, OUTPUT. Several\n"
    "descriptors make one compilation, their songs in order, with the first\n"
    "one's header. A descriptor's block files are read from the directory it is\n"
    "in, and only from there (-C names another). A DESCRIPTOR of - is read from\n"
    "standard input, its block files from the current directory; an OUTPUT of -\n"
    "is written to standard output (never to a terminal, nor to a file read).\n"
    "\n"
    "Options:\n"
    "  -f, --force          replace OUTPUT when it exists (only ever a regular\n"
    "                       file, never a symbolic link)\n"
    "  -P, --absolute-names allow block file names that are absolute, hold '..'\n"
    "                       or lead out of DIR through a symbolic link\n"
    "  -C, --directory DIR  read every descriptor's block files relative to DIR\n"
    "  -n, --check          read, check and lay out everything, write nothing,\n"
    "                       and print a summary line\n"
    "      --author TEXT    a compilation's author (default: the first's)\n"
    "      --misc TEXT      a compilation's misc text (default: the first's)\n"
    "  -h, --help           print this help and exit\n"
    "  -V, --version        print the version and exit\n"
    "\n"
    "Success prints nothing. Errors and warnings go to standard error.\n"
    "Exit status: 0 success, 1 failure, 2 bad command line.\n";

// Writes all of Text; false when the system refused.
bool WriteText(int Fd, std::string_view Text) {
  while (!Text.empty()) {
    std::size_t Written = 0;
    const TLocation Where =
        Fd == StdoutFd ? TLocation::PackStandardOutput : TLocation::PackMessageLine;
    // A write may take only part of the text: of 100 bytes, 60 may go now and 40 on the next pass.
    // Zero bytes without an error counts as a refusal, since the loop would otherwise never end.
    if (OsWrite(Fd, Text.data(), Text.size(), Written, Where) != 0 || Written == 0) return false;
    Text.remove_prefix(Written);
  }
  return true;
}

// One line on standard error.
void WriteLine(std::string_view Line) {
  (void)WriteText(StderrFd, JoinText({Shown(Line), OsLineEnd}));
}

void WriteMessage(const TPackMessage& Message) { WriteLine(FormatPackMessage(Message)); }

// Standard output carries --help, --version and the --check summary.
int PrintOut(std::string_view Text) {
  // Help that cannot be written is a failure too, so a caller reading the output through a pipe or
  // file learns of it from the status.
  if (WriteText(StdoutFd, Text)) return 0;
  WriteLine("korvex-pack: standard output: cannot write");
  return FailureStatus;
}

// Problem comes without the program's name or a line end; both are added here.
int BadCommandLine(const std::string& Problem) {
  WriteLine(JoinText({"korvex-pack: ", Problem}));
  (void)WriteText(StderrFd, WithLineEnds(JoinText({Usage, TryHelp})));
  return UsageStatus;
}

// What the options set.
struct TCommandLine {
  // The optionals keep an option not given apart from one given an empty value. Author and Misc
  // are passed on in that form.
  std::optional<std::string> Directory;
  std::optional<std::string> Author;
  std::optional<std::string> Misc;
  bool Force = false;
  bool AbsoluteNames = false;
  bool Check = false;
  bool Help = false;
  bool Version = false;
};

// Each row names either a bool member to set or, after a nullptr, a string member to receive the
// value. A 0 in place of the letter leaves the option with its long name only.
constexpr TOption<TCommandLine> Options[] = {
    {'f', "force", &TCommandLine::Force},
    {'P', "absolute-names", &TCommandLine::AbsoluteNames},
    {'C', "directory", nullptr, &TCommandLine::Directory, "directory"},
    {0, "author", nullptr, &TCommandLine::Author, "text", true},
    {0, "misc", nullptr, &TCommandLine::Misc, "text", true},
    {'n', "check", &TCommandLine::Check},
    {'h', "help", &TCommandLine::Help},
    {'V', "version", &TCommandLine::Version},
};

int Run(int ArgumentCount, char** Arguments) {
  TCommandLine Line;
  const TParsedLine Parsed =
      ParseOptions(ArgumentCount, Arguments, std::span<const TOption<TCommandLine>>(Options), Line);
  // The order decides which wins: a parsing problem beats --help, and --help beats --version. All
  // three come before the operand count, so --help needs no operands.
  if (!Parsed.Problem.empty()) return BadCommandLine(Parsed.Problem);
  if (Line.Help) return PrintOut(WithLineEnds(JoinText({Usage, HelpBody})));
  if (Line.Version) return PrintOut(JoinText({"korvex-pack " KORVEX_VERSION, OsLineEnd}));
  if (Parsed.Operands.size() < 2) return BadCommandLine("DESCRIPTOR and OUTPUT are needed");
  for (std::size_t I = 0; I + 1 < Parsed.Operands.size(); ++I)
    if (Parsed.Operands[I].empty()) return BadCommandLine("a DESCRIPTOR operand is empty");
  if (Parsed.Operands.back().empty()) return BadCommandLine("the OUTPUT operand is empty");
  TPackRequest Request;
  Request.Descriptors.assign(Parsed.Operands.begin(), Parsed.Operands.end() - 1);
  Request.Output = Parsed.Operands.back();
  // Not given becomes empty, which the request reads as the directory of each descriptor.
  Request.Directory = Line.Directory.value_or("");
  Request.Force = Line.Force;
  Request.Check = Line.Check;
  Request.AbsoluteNames = Line.AbsoluteNames;
  Request.Texts = {Line.Author, Line.Misc};

  std::vector<TPackMessage> Warnings;
  TPackSummary Summary;
  const std::optional<TPackMessage> Problem = PackFiles(Request, Warnings, Summary);
  // Warnings go out before the error and also when the run failed, so what was noticed on the way
  // is not lost.
  for (const TPackMessage& Warning : Warnings) WriteMessage(Warning);
  if (Problem) {
    WriteMessage(*Problem);
    return FailureStatus;
  }
  if (!Request.Check) return 0;
  // A compilation is reported under the name it is written to.
  const bool Joined = Request.Descriptors.size() > 1;
  const std::string& Named = Joined ? Request.Output : Request.Descriptors.front();
  // Only "-" is replaced. Two descriptors with output "-" give "standard output", a single
  // descriptor "-" gives "standard input", and a real name stays as it is.
  const std::string Name = Named != "-" ? Named : Joined ? "standard output" : "standard input";
  return PrintOut(JoinText({Shown(Name), ": ", Counted(Summary.Songs, "song", "songs"), ", ",
                            Counted(Summary.Blocks, "distinct block", "distinct blocks"), ", ",
                            Counted(Summary.Size, "byte", "bytes"), OsLineEnd}));
}

}  // namespace

int main(int argc, char** argv) {
  PrepareProcess();
  try {
    // When an allocation fails inside Run, its locals are destroyed before the handler starts.
    // Other exception types are not caught here.
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Nothing more may be allocated: the line goes out in two pieces.
    (void)WriteText(StderrFd, "korvex-pack: out of memory");
    (void)WriteText(StderrFd, OsLineEnd);
    return FailureStatus;
  }
}
