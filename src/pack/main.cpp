// korvex-pack: the command line, and the policy above the packer's run:
// warnings and the error on standard error, exit 1 on any failure, 2 for a
// bad command line.
#include <new>

#include "io/platform.h"
#include "pack/pack.h"

#ifdef _WIN32
// MinGW's start-up code expands wildcards in the command line unless the
// program defines this as 0; names must reach the run as typed.
extern "C" {
int _dowildcard = 0;
}
#endif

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

struct TCommandLine {
  TPackRequest Request;
  bool Help = false;
  bool Version = false;
  std::vector<std::string> Operands;
  std::string Problem;  // empty when the command line is sound
};

// Options in the usual forms: -f -n bundled (-fn), -C DIR or -CDIR,
// --directory DIR or --directory=DIR, and "--" before operands that begin
// with "-".
TCommandLine ParseCommandLine(int ArgumentCount, char** Arguments) {
  TCommandLine Line;
  bool OptionsEnd = false;
  for (int I = 1; I < ArgumentCount && Line.Problem.empty(); ++I) {
    const std::string_view Argument = Arguments[I];
    if (OptionsEnd || Argument.size() < 2 || Argument[0] != '-') {
      Line.Operands.emplace_back(Argument);
    } else if (Argument == "--") {
      OptionsEnd = true;
    } else if (Argument.substr(0, 2) == "--") {
      const std::size_t Equals = Argument.find('=');
      const std::string_view Name = Argument.substr(0, Equals);
      if (Name == "--directory") {
        if (Equals != std::string_view::npos) {
          Line.Request.Directory = std::string(Argument.substr(Equals + 1));
        } else if (I + 1 < ArgumentCount) {
          Line.Request.Directory = Arguments[++I];
        } else {
          Line.Problem = "option --directory needs a directory";
        }
      } else if (Equals != std::string_view::npos) {
        Line.Problem = JoinText({"option ", Name, " takes no value"});
      } else if (Name == "--force") {
        Line.Request.Force = true;
      } else if (Name == "--check") {
        Line.Request.Check = true;
      } else if (Name == "--help") {
        Line.Help = true;
      } else if (Name == "--version") {
        Line.Version = true;
      } else {
        Line.Problem = JoinText({"unknown option ", Argument});
      }
    } else {
      for (std::size_t K = 1; K < Argument.size() && Line.Problem.empty(); ++K) {
        const char Letter = Argument[K];
        if (Letter == 'f') {
          Line.Request.Force = true;
        } else if (Letter == 'n') {
          Line.Request.Check = true;
        } else if (Letter == 'h') {
          Line.Help = true;
        } else if (Letter == 'V') {
          Line.Version = true;
        } else if (Letter == 'C') {
          if (K + 1 < Argument.size()) {
            Line.Request.Directory = std::string(Argument.substr(K + 1));
          } else if (I + 1 < ArgumentCount) {
            Line.Request.Directory = Arguments[++I];
          } else {
            Line.Problem = "option -C needs a directory";
          }
          break;
        } else {
          Line.Problem = JoinText({"unknown option -", std::string_view(&Letter, 1)});
        }
      }
    }
  }
  return Line;
}

int Run(int ArgumentCount, char** Arguments) {
  TCommandLine Line = ParseCommandLine(ArgumentCount, Arguments);
  if (!Line.Problem.empty()) return BadCommandLine(Line.Problem);
  if (Line.Help) return PrintOut(Help);
  if (Line.Version) return PrintOut("korvex-pack " KORVEX_VERSION "\r\n");
  if (Line.Operands.size() != 2)
    return BadCommandLine(Line.Operands.size() < 2 ? "DESCRIPTOR and OUTPUT are needed"
                                                   : "too many operands");
  Line.Request.Descriptor = Line.Operands[0];
  Line.Request.Output = Line.Operands[1];

  std::vector<TPackMessage> Warnings;
  TPackSummary Summary;
  const std::optional<TPackMessage> Problem = PackFiles(Line.Request, Warnings, Summary);
  for (const TPackMessage& Warning : Warnings) WriteMessage(Warning);
  if (Problem) {
    WriteMessage(*Problem);
    return FailureStatus;
  }
  if (!Line.Request.Check) return 0;
  return PrintOut(JoinText({Line.Request.Descriptor, ": ", Counted(Summary.Songs, "song", "songs"),
                            ", ", Counted(Summary.Blocks, "distinct block", "distinct blocks"),
                            ", ", Counted(Summary.Size, "byte", "bytes"), "\r\n"}));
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
