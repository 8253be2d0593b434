// korvex-unpack: the command line, the threads that take the files apart,
// the progress line, the messages and the summary.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "cli/jobs.h"
#include "cli/options.h"
#include "cli/shown.h"
#include "platform/file_shell.h"
#include "platform/platform.h"
#include "text/bytes.h"
#include "unpack/unpack.h"

namespace {

constexpr int FailureStatus = 1;
constexpr int UsageStatus = 2;
// The progress line is rewritten at most ten times a second.
constexpr auto ProgressPeriod = std::chrono::milliseconds(100);

// Written with LF; WithLineEnds gives them the platform's line ends.
constexpr std::string_view Usage =
    "Usage: korvex-unpack [-o DIR|--output DIR] [-r|--recursive] [-f|--force]\n"
    "                     [-j N|--jobs N] [-q|--quiet] [--json] FILE|DIR...\n";

constexpr std::string_view TryHelp = "Try 'korvex-unpack --help' for more information.\n";

constexpr std::string_view HelpBody =
    "       korvex-unpack -h|--help\n"
    "       korvex-unpack -V|--version\n"
    "\n"
    "Takes AY files of the Z80-emulation type apart, each FILE NAME.EXT into a\n"
    "directory of its own, DIR/NAME, holding what korvex writes when run inside\n"
    "it on a copy of the file: the descriptor NAME.INI and the block files.\n"
    "Each directory appears whole or not at all. A file that fails is named\n"
    "with the reason, and the run goes on.\n"
    "\n"
    "Options:\n"
    "  -o, --output DIR  put the directories in DIR (made when missing; default:\n"
    "                    the current directory)\n"
    "  -r, --recursive   take every file whose name ends in .ay (any case) under\n"
    "                    each DIR operand, keeping its folders below DIR; links\n"
    "                    found there are not followed\n"
    "  -f, --force       replace an existing directory whole (never one that\n"
    "                    holds an input)\n"
    "  -j, --jobs N      take N files apart at once (default: one per processor)\n"
    "  -q, --quiet       no progress line and no summary\n"
    "      --json        one JSON object a line per input on standard output:\n"
    "                    file, out, status, songs, block_files, bytes, error\n"
    "  -h, --help        print this help and exit\n"
    "  -V, --version     print the version and exit\n"
    "\n"
    "Messages, the progress line (on a terminal) and the summary go to standard\n"
    "error. Exit status: 0 success, 1 a file failed, 2 bad command line.\n";

// True when the whole text went out. The descriptor also chooses the location that OsWriteAll is
// given for the write.
bool WriteText(int Fd, std::string_view Text) {
  const TLocation Where =
      Fd == StdoutFd ? TLocation::UnpackStandardOutput : TLocation::UnpackMessageLine;
  return OsWriteAll(Fd, Text.data(), Text.size(), Where) == 0;
}

// The line and its end go out in one write, and a failure is ignored: standard error is where it
// would have been told.
void WriteLine(std::string_view Line) {
  (void)WriteText(StderrFd, JoinText({Shown(Line), OsLineEnd}));
}

// Returns the exit status, so that Run can end with a call to it.
int BadCommandLine(const std::string& Problem) {
  WriteLine(JoinText({"korvex-unpack: ", Problem}));
  (void)WriteText(StderrFd, WithLineEnds(JoinText({Usage, TryHelp})));
  return UsageStatus;
}

int PrintOut(std::string_view Text) {
  if (WriteText(StdoutFd, Text)) return 0;
  WriteLine("korvex-unpack: standard output: cannot write");
  return FailureStatus;
}

// What ParseOptions fills in. The two optional texts tell an option that was not given from one
// given with a value; Jobs stays text until ParseJobs has judged it, so that the message can quote
// it.
struct TCommandLine {
  std::optional<std::string> Output;
  std::optional<std::string> Jobs;
  bool Recursive = false;
  bool Force = false;
  bool Quiet = false;
  bool Json = false;
  bool Help = false;
  bool Version = false;
};

// Each row ties an option to the member it sets: a flag names a bool in the third place, an option
// with a value leaves nullptr there and names its text and what the value is. A 0 stands where
// there is no short letter.
constexpr TOption<TCommandLine> Options[] = {
    {'o', "output", nullptr, &TCommandLine::Output, "directory"},
    {'r', "recursive", &TCommandLine::Recursive},
    {'f', "force", &TCommandLine::Force},
    {'j', "jobs", nullptr, &TCommandLine::Jobs, "number"},
    {'q', "quiet", &TCommandLine::Quiet},
    {0, "json", &TCommandLine::Json},
    {'h', "help", &TCommandLine::Help},
    {'V', "version", &TCommandLine::Version},
};

// Makes Directory and every missing directory above it; the user named it,
// so a link along it is followed.
std::string MakeOutputDirectory(const std::string& Directory) {
  // At is the length of the part looked at: "out/a/b" gives the steps "out", "out/a" and
  // "out/a/b", each made before the one below it. The result is empty on success, otherwise the
  // problem.
  for (std::size_t At = 1; At <= Directory.size(); ++At) {
    if (At < Directory.size() && !IsNameSeparator(Directory[At])) continue;
    // Passes over the root's own separator, doubled ones and one at the end, which would name no
    // new step.
    if (IsNameSeparator(Directory[At - 1])) continue;
    const std::string Step = Directory.substr(0, At);
    TFileInfo Info;
    if (OsNameInfo(Step, Info) == 0 && Info.Directory) continue;
    const int Code = OsMakeDirectory(Step, TLocation::UnpackMakeDirectory);
    // Another process may make the directory between the look and the attempt, so an existing name
    // is an error only when it is no directory.
    if (Code != 0 && !(Code == EEXIST && OsNameInfo(Step, Info) == 0 && Info.Directory))
      return JoinText({Step, ": ",
                       Code == EEXIST ? std::string("is not a directory")
                                      : FailureText("cannot make the directory", Code)});
  }
  return {};
}

// The inputs, the outcomes as the workers finish them, and the count that
// the progress line shows.
struct TWork {
  // Request and List are references to Run's own variables, which must outlive the threads; they
  // are only read while the workers run.
  const TUnpackRequest& Request;
  const TUnpackList& List;
  // Sized before the first thread starts and never resized, so each worker can fill the slot of
  // its own input.
  std::vector<TUnpackOutcome> Outcomes;
  std::vector<char> Done;  // guarded by Lock
  // Hands out the inputs: the atomic increment gives each index to one worker only.
  std::atomic<std::size_t> Next{0};
  std::mutex Lock;
  std::condition_variable Finished;  // an input done, or a worker idle
  bool Stop = false;                 // guarded by Lock, as Busy is
  unsigned Busy = 0;                 // workers inside a file
  std::atomic<bool> Ending{false};   // every input reported: no more waiting for signals
};

// Takes inputs until the list or the run ends. Several run at once on the same TWork, and each
// leaves its result in Outcomes for Run to report.
void Worker(TWork& Work) {
  for (;;) {
    {
      const std::lock_guard<std::mutex> Guard(Work.Lock);
      if (Work.Stop) return;
      // Counted under the same lock that Stop was read under, and before an index is taken.
      // Otherwise StopWaiter could see Busy at 0 while a worker was about to start a file.
      ++Work.Busy;
    }
    const std::size_t I = Work.Next++;
    if (I >= Work.List.Items.size()) {
      const std::lock_guard<std::mutex> Guard(Work.Lock);
      --Work.Busy;
      // StopWaiter may be waiting for Busy to reach 0, which this worker may just have brought
      // about.
      Work.Finished.notify_all();
      return;
    }
    TUnpackOutcome Outcome;
    try {
      Outcome = UnpackOne(Work.List.Items[I], Work.Request);
    } catch (const std::bad_alloc&) {
      // An exception that left the thread's function would end the whole process; here it costs
      // one file, and the worker goes on.
      Outcome = TUnpackOutcome{};
      Outcome.Status = TUnpackStatus::Failed;
      Outcome.Doing = "out of memory";
    }
    {
      const std::lock_guard<std::mutex> Guard(Work.Lock);
      // The outcome and its flag change under one lock. Once Run has seen Done[I] under that lock,
      // it can read the outcome without it, as no worker touches the slot again.
      Work.Outcomes[I] = std::move(Outcome);
      Work.Done[I] = 1;
      --Work.Busy;
    }
    Work.Finished.notify_all();
  }
}

// A stop signal ends the run between files: no worker takes another, and
// once each file being taken apart has appeared whole or been removed, the
// process ends as the signal would have ended it, wherever the reporting
// thread stands (a write to a full pipe included).
void StopWaiter(TWork& Work) {
  // Short waits, so that the end of the run waits little for this thread.
  constexpr int Poll = 5;
  int Signal = 0;
  while (!Work.Ending && Signal == 0) Signal = OsWaitStopSignal(Poll);
  // Every input was reported before a signal came, so there is nothing to end.
  if (Signal == 0) return;
  std::unique_lock<std::mutex> Guard(Work.Lock);
  Work.Stop = true;
  // The wait gives up the lock, so that workers still inside a file can store their outcomes and
  // lower Busy.
  Work.Finished.wait(Guard, [&Work] { return Work.Busy == 0; });
  OsEndBySignal(Signal);
}

// Kept by Run's thread alone, so it needs no lock. The first three add up to the number of inputs
// reported.
struct TTally {
  std::uint64_t Split = 0;
  std::uint64_t Failed = 0;
  std::uint64_t Skipped = 0;
  std::uint64_t Bytes = 0;
};

// The progress line on a terminal: rewritten in place, and wiped before any
// other line is written.
struct TProgress {
  bool Shown = false;
  // 0 means that no line stands, and then Wipe writes nothing.
  std::size_t Width = 0;  // of the line standing now
};

void Wipe(TProgress& Progress) {
  if (Progress.Width == 0) return;
  (void)WriteText(StderrFd, JoinText({"\r", std::string(Progress.Width, ' '), "\r"}));
  Progress.Width = 0;
}

void Redraw(TProgress& Progress, const TTally& Tally, std::size_t Total) {
  const std::string Line =
      JoinText({"korvex-unpack: ", Decimal(Tally.Split + Tally.Failed + Tally.Skipped), " of ",
                Counted(Total, "file", "files"), " done, ", Decimal(Tally.Failed), " failed, ",
                Counted(Tally.Bytes, "byte", "bytes"), " written"});
  // Blanks cover what a longer line left behind: going from "0 bytes" to "1 byte" with the rest
  // unchanged needs one.
  const std::size_t Pad = Progress.Width > Line.size() ? Progress.Width - Line.size() : 0;
  (void)WriteText(StderrFd, JoinText({"\r", Line, std::string(Pad, ' ')}));
  Progress.Width = Line.size();
}

// The messages and the JSON line of one finished input.
void Report(const TCommandLine& Line, TProgress& Progress, TTally& Tally, bool& OutputFailed,
            const TUnpackItem& Item, const TUnpackOutcome& Outcome) {
  // Made once, for both the message line and the JSON object, so that the two agree.
  const std::string Message = UnpackMessage(Item, Outcome);
  if (Outcome.Status == TUnpackStatus::Split) {
    ++Tally.Split;
    Tally.Bytes += Outcome.Split.Bytes;
  } else {
    ++(Outcome.Status == TUnpackStatus::Failed ? Tally.Failed : Tally.Skipped);
  }
  if (!Message.empty()) {
    // The message would otherwise be written on the end of the progress line. Run draws that line
    // again later.
    Wipe(Progress);
    WriteLine(JoinText({"korvex-unpack: ", Item.File, ": ", Message}));
  }
  // After one failed write no more JSON is tried, but the files are still taken apart and messages
  // still appear; Run tells of the failure once, at the end.
  if (Line.Json && !OutputFailed)
    OutputFailed = !WriteText(StdoutFd, JoinText({UnpackJson(Item, Outcome, Message), OsLineEnd}));
}

int Run(int ArgumentCount, char** Arguments) {
  TCommandLine Line;
  const TParsedLine Parsed =
      ParseOptions(ArgumentCount, Arguments, std::span<const TOption<TCommandLine>>(Options), Line);
  // A bad option wins over --help, and --help wins over --version and over missing operands, which
  // are looked at only afterwards.
  if (!Parsed.Problem.empty()) return BadCommandLine(Parsed.Problem);
  if (Line.Help) return PrintOut(WithLineEnds(JoinText({Usage, HelpBody})));
  if (Line.Version) return PrintOut(JoinText({"korvex-unpack " KORVEX_VERSION, OsLineEnd}));
  if (Parsed.Operands.empty()) return BadCommandLine("a FILE or DIR is needed");
  for (const std::string& Operand : Parsed.Operands)
    if (Operand.empty()) return BadCommandLine("an operand is empty");
  unsigned Jobs = DefaultJobs();
  if (Line.Jobs) {
    const std::optional<unsigned> Given = ParseJobs(*Line.Jobs);
    if (!Given) return BadCommandLine(JobsProblem("-j", *Line.Jobs));
    Jobs = *Given;
  }

  TUnpackRequest Request;
  Request.Operands = Parsed.Operands;
  Request.OutputDirectory = Line.Output.value_or("");
  Request.Recursive = Line.Recursive;
  Request.Force = Line.Force;

  // Held from here on, for StopWaiter alone.
  OsHoldStopSignals();
  const TUnpackList List = ListInputs(Request);
  if (!Request.OutputDirectory.empty()) {
    // No thread has started yet, so the run can simply return here.
    if (const std::string Problem = MakeOutputDirectory(Request.OutputDirectory);
        !Problem.empty()) {
      WriteLine(JoinText({"korvex-unpack: ", Problem}));
      return FailureStatus;
    }
  }

  // The values follow the order of TWork's fields, so a field added there needs its place here
  // too.
  TWork Work{Request, List, {}, {}, {}, {}, {}, false, 0, {}};
  Work.Outcomes.resize(List.Items.size());
  Work.Done.assign(List.Items.size(), 0);
  TProgress Progress;
  Progress.Shown = !Line.Quiet && OsIsTerminal(StderrFd);
  TTally Tally;
  bool OutputFailed = false;
  std::vector<std::thread> Threads;
  const std::size_t Total = List.Items.size();
  // Never more threads than inputs: 8 jobs for 3 files start 3, and an empty list starts none.
  for (unsigned I = 0; I < std::min<std::size_t>(Jobs, Total); ++I)
    Threads.emplace_back(Worker, std::ref(Work));

  std::thread Waiter(StopWaiter, std::ref(Work));
  // Set one period back, so that the first finished file is drawn at once.
  auto LastDrawn = std::chrono::steady_clock::now() - ProgressPeriod;
  bool Behind = false;  // the line shows less than has been reported
  // Reports in the order of the list, whatever order the workers finish in. When inputs 1 and 2
  // are done before 0, nothing is reported until 0 is done, and then all three are. Reported is
  // the next index due.
  for (std::size_t Reported = 0; Reported < Total;) {
    std::vector<std::size_t> Ready;
    {
      std::unique_lock<std::mutex> Guard(Work.Lock);
      // The time limit wakes this thread even when no file finishes, so that a redraw put off for
      // coming too soon is still made.
      Work.Finished.wait_for(Guard, ProgressPeriod, [&] { return Work.Done[Reported] != 0; });
      while (Reported < Total && Work.Done[Reported] != 0) Ready.push_back(Reported++);
    }
    // Done outside the lock, so that a slow terminal or pipe does not hold up the workers.
    for (std::size_t I : Ready)
      Report(Line, Progress, Tally, OutputFailed, List.Items[I], Work.Outcomes[I]);
    Behind = Behind || !Ready.empty();
    const auto Now = std::chrono::steady_clock::now();
    if (Progress.Shown && Behind && Now - LastDrawn >= ProgressPeriod) {
      Redraw(Progress, Tally, Total);
      LastDrawn = Now;
      Behind = false;
    }
  }
  for (std::thread& Thread : Threads) Thread.join();
  // Must come before the join: without it StopWaiter would go on waiting for a signal and the join
  // would not return.
  Work.Ending = true;
  Waiter.join();
  Wipe(Progress);

  if (!Line.Quiet) {
    const std::string Into = Request.OutputDirectory.empty()
                                 ? std::string("./")
                                 : NameInDirectory(Request.OutputDirectory, "");
    // Two of three files done in the current directory read "3 files: 2 taken apart into ./, 1
    // failed".
    std::string Summary =
        JoinText({Counted(Total, "file", "files"), ": ", Decimal(Tally.Split), " taken apart into ",
                  Into, ", ", Decimal(Tally.Failed), " failed"});
    if (Tally.Skipped != 0) Summary = JoinText({Summary, ", ", Decimal(Tally.Skipped), " skipped"});
    WriteLine(Summary);
  }
  if (OutputFailed) {
    WriteLine("korvex-unpack: standard output: cannot write");
    return FailureStatus;
  }
  // Skipped inputs are no failure: a run that finds every directory already there ends with 0.
  return Tally.Failed != 0 ? FailureStatus : 0;
}

}  // namespace

int main(int argc, char** argv) {
  PrepareProcess();
  // The handler writes fixed texts in two calls, because JoinText would allocate again just when
  // memory has run out.
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    (void)WriteText(StderrFd, "korvex-unpack: out of memory");
    (void)WriteText(StderrFd, OsLineEnd);
    return FailureStatus;
  }
}
