// korvex-pack: the command line, and the policy above the packer's run:
// warnings and the error on standard error, exit 1 on any failure, 2 for a
// bad command line.
#include <new>

#include "cli/options.h"
#include "pack/pack.h"
#include "platform/platform.h"

namespace {

constexpr int FailureStatus = 1;
constexpr int UsageStatus = 2;

constexpr std::string_view ShortUsage =
    "Usage: korvex-pack [-f|--force] [-C DIR|--directory DIR] [-n|--check] DESCRIPTOR OUTPUT\r\n"
    "Try 'korvex-pack --help' for more information.\r\n";

constexpr std::string_view Help =
    "Usage: korvex-pack [-f|--force] [-C DIR|--directory DIR] [-n|--check] DESCRIPTOR OUTPUT\r\n"
    "       korvex-pack -h|--help\r\n"
    "       korvex-pack -V|--version\r\n"
    "\r\n"
    "Packs a descriptor written by korvex, and the block files that its CodeName\r\n"
    "lines name, back into an AY file of the Z80-emulation type, OUTPUT.\r\n"
    "\r\n"
    "Options:\r\n"
    "  -f, --force          replace OUTPUT when it exists\r\n"
    "  -C, --directory DIR  read the block files relative to DIR (default: the\r\n"
    "                       current directory, where korvex writes them)\r\n"
    "  -n, --check          read, check and lay out everything, write nothing,\r\n"
    "                       and print a summary line\r\n"
    "  -h, --help           print this help and exit\r\n"
    "  -V, --version        print the version and exit\r\n"
    "\r\n"
    "Success prints nothing. Errors and warnings go to standard error.\r\n"
    "Exit status: 0 success, 1 failure, 2 bad command line.\r\n";

// Writes all of Text; false when the system refused.
bool WriteText(int Fd, std::string_view Text) {
  while (!Text.empty()) {
    std::size_t Written = 0;
    const TLocation Where =
        Fd == StdoutFd ? TLocation::PackStandardOutput : TLocation::PackMessageLine;
    if (OsWrite(Fd, Text.data(), Text.size(), Written, Where) != 0 || Written == 0) return false;
    Text.remove_prefix(Written);
  }
  return true;
}

void WriteMessage(const TPackMessage& Message) {
  (void)WriteText(StderrFd, JoinText({FormatPackMessage(Message), "\r\n"}));
}

// Standard output carries --help, --version and the --check summary.
int PrintOut(std::string_view Text) {
  if (WriteText(StdoutFd, Text)) return 0;
  (void)WriteText(StderrFd, "korvex-pack: standard output: cannot write\r\n");
  return FailureStatus;
}

int BadCommandLine(const std::string& Problem) {
  (void)WriteText(StderrFd, JoinText({"korvex-pack: ", Problem, "\r\n"}));
  (void)WriteText(StderrFd, ShortUsage);
  return UsageStatus;
}

std::string Counted(std::size_t Count, std::string_view One, std::string_view Many) {
  return JoinText({std::to_string(Count), " ", Count == 1 ? One : Many});
}

// What the options set.
struct TCommandLine {
  std::string Directory;
  bool Force = false;
  bool Check = false;
  bool Help = false;
  bool Version = false;
};

constexpr TOption<TCommandLine> Options[] = {
    {'f', "force", &TCommandLine::Force},
    {'C', "directory", nullptr, &TCommandLine::Directory, "directory"},
    {'n', "check", &TCommandLine::Check},
    {'h', "help", &TCommandLine::Help},
    {'V', "version", &TCommandLine::Version},
};

int Run(int ArgumentCount, char** Arguments) {
  TCommandLine Line;
  const TParsedLine Parsed =
      ParseOptions(ArgumentCount, Arguments, std::span<const TOption<TCommandLine>>(Options), Line);
  if (!Parsed.Problem.empty()) return BadCommandLine(Parsed.Problem);
  if (Line.Help) return PrintOut(Help);
  if (Line.Version) return PrintOut("korvex-pack " KORVEX_VERSION "\r\n");
  if (Parsed.Operands.size() != 2)
    return BadCommandLine(Parsed.Operands.size() < 2 ? "DESCRIPTOR and OUTPUT are needed"
                                                     : "too many operands");
  const TPackRequest Request{Parsed.Operands[0], Parsed.Operands[1], Line.Directory, Line.Force,
                             Line.Check};

  std::vector<TPackMessage> Warnings;
  TPackSummary Summary;
  const std::optional<TPackMessage> Problem = PackFiles(Request, Warnings, Summary);
  for (const TPackMessage& Warning : Warnings) WriteMessage(Warning);
  if (Problem) {
    WriteMessage(*Problem);
    return FailureStatus;
  }
  if (!Request.Check) return 0;
  return PrintOut(JoinText({Request.Descriptor, ": ", Counted(Summary.Songs, "song", "songs"), ", ",
                            Counted(Summary.Blocks, "distinct block", "distinct blocks"), ", ",
                            Counted(Summary.Size, "byte", "bytes"), "\r\n"}));
}

}  // namespace

int main(int argc, char** argv) {
  PrepareProcess();
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    (void)WriteText(StderrFd, "korvex-pack: out of memory\r\n");
    return FailureStatus;
  }
}
