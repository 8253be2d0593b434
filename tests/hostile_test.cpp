// The tool in a hostile environment: closed standard streams, signals that
// would kill it, a console write cut short, FIFOs and devices where files
// are expected, a case-insensitive file system, a failure part-way through,
// and a file too short for its header. Each row runs the tool once, end to
// end, and checks its status, its last console line, every file afterwards
// and that the input is unchanged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/run.h"
#include "ay_builder.h"
#include "descriptor_model.h"
#include "e2e_harness.h"
#include "io/checked_file.h"

namespace {

std::string Report(int Code, TLocation Where) { return FormatRunError(Code, Where) + "\r\n"; }

// The first Count CR LF lines of Text.
std::string FirstLines(const std::string& Text, int Count) {
  std::size_t End = 0;
  for (int I = 0; I < Count; ++I) End = Text.find("\r\n", End) + 2;
  return Text.substr(0, End);
}

// Two songs of two blocks, the second song's first block the same as the
// first song's: tun_0_1.BIN, tun_0_2.BIN and tun_1_2.BIN.
TAySpec TypicalFields() {
  TAySpec Fields;
  Fields.Author = "Ann Example";
  Fields.Misc = "Demo";
  TSongSpec First;
  First.Name = "Intro";
  First.Init = 0x8000;
  First.Blocks = {{.Address = 0x8000, .Bytes = Pattern(40)},
                  {.Address = 0x9000, .Bytes = Pattern(9, 7)}};
  TSongSpec Second;
  Second.Name = "Coda";
  Second.Blocks = {{.Address = 0x4000, .SameBytesAs = TBlockRef{0, 0}},
                   {.Address = 0xA000, .Bytes = Pattern(17, 3)}};
  Fields.Songs = {First, Second};
  return Fields;
}

// The typical file with a first song title of 200 KB: more than a pipe holds.
// The title goes behind everything else, where pointers still reach it.
TBytes LongTitleFile() {
  TAyImage Image = BuildAy(TypicalFields());
  const auto Title = static_cast<long>(Image.Bytes.size());
  Image.Bytes.insert(Image.Bytes.end(), 200 * 1024, 'n');
  Image.Bytes.push_back(0);
  PointAt(Image.Bytes, Image.Layout.Songs[0].Entry, Title);
  return Image.Bytes;
}

// The typical file whose last block's offset points before the file start.
TBytes LateBadOffsetFile() {
  TAyImage Image = BuildAy(TypicalFields());
  PointAt(Image.Bytes, Image.Layout.Songs[1].BlockEntries[1] + 4, -1);
  return Image.Bytes;
}

// The typical file padded with zeros to whole 512-byte sectors, the size a
// loop device gives it.
TBytes SectorPaddedFile() {
  TBytes Bytes = BuildAy(TypicalFields()).Bytes;
  Bytes.resize((Bytes.size() + 511) / 512 * 512, 0);
  return Bytes;
}

std::string FindSystemTool(const std::string& Name) {
  for (const char* Dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) {
    const std::string Path = std::string(Dir) + "/" + Name;
    if (access(Path.c_str(), X_OK) == 0) return Path;
  }
  return "";
}

// Runs a system tool as set-up, outside any test wrapper.
TRunResult RunSystemTool(const std::string& Path, const std::vector<std::string>& Args,
                         bool KeepStdout = false) {
  TRunOptions Options;
  Options.Unwrapped = true;
  if (!KeepStdout) Options.StdoutPath = "/dev/null";  // a daemon keeps no pipe open
  return RunProgram(Path, "/", Args, Options);
}

// Where and how one row runs, and what it holds until the row is done.
struct TScene {
  std::string Dir;                // where the tool runs
  std::string Input = "tune.ay";  // the argument, the input's name in Dir
  TRunOptions Options;
  std::string Skip;                         // why the row cannot run here
  std::function<void()> BeforeLooking;      // e.g. a remount, so that the disk is seen
  std::vector<std::shared_ptr<void>> Held;  // released last acquired first
  ~TScene() {
    while (!Held.empty()) Held.pop_back();
  }
};

std::shared_ptr<void> OnRelease(std::function<void()> Release) {
  return std::shared_ptr<void>(nullptr, [Release](void*) { Release(); });
}

// A loop device over Image; the empty string and Scene.Skip set when there
// is none to be had here.
std::string AttachLoopDevice(TScene& Scene, const std::string& Image, bool ReadOnly) {
  const std::string Losetup = FindSystemTool("losetup");
  if (geteuid() != 0) {
    Scene.Skip = "loop devices need root";
  } else if (Losetup.empty() || access("/dev/loop-control", F_OK) != 0) {
    Scene.Skip = "no loop devices here (losetup or /dev/loop-control missing)";
  }
  if (!Scene.Skip.empty()) return "";
  std::vector<std::string> Args = {"--find", "--show"};
  if (ReadOnly) Args.push_back("--read-only");
  Args.push_back(Image);
  const TRunResult Attached = RunSystemTool(Losetup, Args, true);
  if (Attached.ExitStatus != 0 || Attached.Stdout.empty()) {
    Scene.Skip = "losetup could not attach a loop device";
    return "";
  }
  const std::string Device = Attached.Stdout.substr(0, Attached.Stdout.find('\n'));
  Scene.Held.push_back(OnRelease([Losetup, Device] { RunSystemTool(Losetup, {"-d", Device}); }));
  return Device;
}

// Scene.Dir becomes the root of a fresh exFAT file system, mounted through
// FUSE from a loop device, holding the input as Scene.Input.
void MountExfat(TScene& Scene, const TBytes& Input, const std::string& Scratch) {
  const std::string Mkfs = FindSystemTool("mkfs.exfat");
  const std::string Mount = FindSystemTool("mount.exfat-fuse");
  const std::string Umount = FindSystemTool("umount");
  if (access("/dev/fuse", F_OK) != 0) {
    Scene.Skip = "no FUSE here (/dev/fuse missing)";
    return;
  }
  if (Mkfs.empty() || Mount.empty() || Umount.empty()) {
    Scene.Skip = "mkfs.exfat or mount.exfat-fuse missing (packages exfatprogs, exfat-fuse)";
    return;
  }
  const std::string Image = Scratch + "/exfat.img";
  WriteFile(Scratch, "exfat.img", std::string());
  ASSERT_EQ(truncate(Image.c_str(), 16 << 20), 0);
  ASSERT_EQ(RunSystemTool(Mkfs, {Image}).ExitStatus, 0);
  const std::string Device = AttachLoopDevice(Scene, Image, false);
  if (Device.empty()) return;
  MakeDir(Scratch, "mnt");
  const std::string Root = Scratch + "/mnt";
  if (RunSystemTool(Mount, {Device, Root}).ExitStatus != 0) {
    Scene.Skip = "mount.exfat-fuse could not mount (FUSE not usable here)";
    return;
  }
  auto Mounted = std::make_shared<bool>(true);
  Scene.Held.push_back(OnRelease([Umount, Root, Mounted] {
    if (*Mounted) RunSystemTool(Umount, {Root});
  }));
  // The kernel caches each spelling of a name on its own: only a fresh mount
  // shows what is on the disk.
  Scene.BeforeLooking = [Umount, Mount, Device, Root, Mounted] {
    *Mounted = RunSystemTool(Umount, {Root}).ExitStatus != 0;
    ASSERT_FALSE(*Mounted) << "umount " << Root;
    *Mounted = RunSystemTool(Mount, {Device, Root}).ExitStatus == 0;
    ASSERT_TRUE(*Mounted) << "remount " << Root;
  };
  Scene.Dir = Root;
  WriteFile(Root, Scene.Input, Input);
}

// How a file is expected to look after the run.
enum class TKept {
  AsBefore,  // as it was before the run: the input, a link, a FIFO
  Clean,     // as the clean run of the reference input writes it
  Empty,
  Lines,  // the clean run's descriptor, its first Lines lines only
};

struct TFile {
  std::string Name;
  TKept Kept;
  int Lines = 0;
};

struct TRow {
  const char* What;
  const char* WineSkip = nullptr;  // why the row cannot exist under Windows, or null
  const TBytes& Input;
  // Sets up the scene in a scratch directory; the input is then written as
  // Scene.Input into Scene.Dir unless Prepare put something there.
  std::function<void(TScene&, const std::string& Scratch, const TBytes& Input)> Prepare;
  int Status;
  // The last console line; null where the console cannot be seen (closed,
  // or its reader gone). A status of 0 checks the whole console.
  std::optional<std::string> Last;
  std::vector<TFile> Files;
  const TBytes* Reference = nullptr;  // the input of the clean run, when not Input
  // Why the row cannot run under a test wrapper (valgrind), which shares the
  // tool's process and needs what the row takes away; null where it can.
  const char* WrapperSkip = nullptr;
};

struct TCleanRun {
  std::string Stdout;
  TTree Tree;
};

TCleanRun CleanRunOf(const TBytes& Input) {
  TScratchDir Dir;
  WriteFile(Dir.Path, "tune.ay", Input);
  const TRunResult Result = RunKorvex(Dir.Path, {"tune.ay"});
  EXPECT_EQ(Result.ExitStatus, 0);
  return {Result.Stdout, ReadTree(Dir.Path)};
}

// Shows a file's bytes only while they are few: the inputs hold 200 KB titles.
std::string Shown(const std::string& Bytes) {
  return Bytes.size() <= 2000 ? "\"" + Bytes + "\"" : std::to_string(Bytes.size()) + " bytes";
}

void ExpectTree(const TTree& Actual, const TTree& Expected) {
  for (const auto& [Name, Bytes] : Expected) {
    const auto Found = Actual.find(Name);
    if (Found == Actual.end()) {
      ADD_FAILURE() << Name << " is missing";
    } else {
      EXPECT_TRUE(Found->second == Bytes)
          << Name << " holds " << Shown(Found->second) << ", not " << Shown(Bytes);
    }
  }
  for (const auto& [Name, Bytes] : Actual)
    EXPECT_TRUE(Expected.contains(Name)) << "unexpected " << Name << ": " << Shown(Bytes);
}

TEST(E2eHostile, EveryCaseGetsTheSoundResult) {
  const TBytes Typical = BuildAy(TypicalFields()).Bytes;
  const TBytes LongTitle = LongTitleFile();
  const TBytes LateBadOffset = LateBadOffsetFile();
  const TBytes SectorPadded = SectorPaddedFile();
  const TBytes TenBytes = {'Z', 'X', 'A', 'Y', 'E', 'M', 'U', 'L', 0, 0};
  const auto Plain = [](TScene&, const std::string&, const TBytes&) {};
  // Windows reports a write to a pipe without a reader as EINVAL.
  const int BrokenPipe = UnderWine() ? EINVAL : EPIPE;
  const auto OnExfat = [](const char* Input) {
    return [Input](TScene& S, const std::string& Scratch, const TBytes& Bytes) {
      S.Input = Input;
      MountExfat(S, Bytes, Scratch);
    };
  };

  // Lines of the typical descriptor: 5 header lines; per song NewSong, Name
  // and 7 values, then CodeName and CodeAddress per block.
  const TRow Rows[] = {
      {"stdin and stdout closed (korvex tune.ay <&- >&-): the console is a read-only "
       "/dev/null and its first line fails",
       "wine itself cannot start a process whose standard descriptors are closed",
       Typical,
       [](TScene& S, const std::string&, const TBytes&) {
         S.Options.CloseStdin = S.Options.CloseStdout = true;
       },
       EBADF,
       std::nullopt,
       {{"tune.ay", TKept::AsBefore}, {"tune.INI", TKept::Empty}}},
      {.What = "stdin, stdout and stderr closed",
       .WineSkip = "wine itself cannot start a process whose standard descriptors are closed",
       .Input = Typical,
       .Prepare =
           [](TScene& S, const std::string&, const TBytes&) {
             S.Options.CloseStdin = S.Options.CloseStdout = S.Options.CloseStderr = true;
           },
       .Status = EBADF,
       .Last = std::nullopt,
       .Files = {{"tune.ay", TKept::AsBefore}, {"tune.INI", TKept::Empty}},
       .WrapperSkip = "the wrapper needs a standard error of its own"},
      {"stdout a pipe whose reader has gone, SIGPIPE at its default: EPIPE, not a death",
       nullptr,
       Typical,
       [](TScene& S, const std::string&, const TBytes&) {
         S.Options.StdoutReaderGone = S.Options.DefaultSignals = true;
       },
       BrokenPipe,
       std::nullopt,
       {{"tune.ay", TKept::AsBefore}, {"tune.INI", TKept::Empty}}},
      {.What = "a file size limit of 0, SIGXFSZ at its default: EFBIG and its report, not a death",
       .WineSkip = "Windows has no file size limit (RLIMIT_FSIZE)",
       .Input = Typical,
       .Prepare =
           [](TScene& S, const std::string&, const TBytes&) {
             S.Options.FileSizeLimit = 0;
             S.Options.DefaultSignals = true;
           },
       .Status = EFBIG,
       .Last = Report(EFBIG, TLocation::WriteBlockFile),
       .Files = {{"tune.ay", TKept::AsBefore},
                 {"tune.INI", TKept::Empty},
                 {"tun_0_1.BIN", TKept::Empty}},
       .WrapperSkip = "the wrapper's own writes meet the limit of 0 first"},
      {"a 200 KB title into a pipe, the run stopped and continued while it writes: the rest "
       "of the line follows",
       nullptr,
       LongTitle,
       [](TScene& S, const std::string&, const TBytes&) { S.Options.StopWhenStdoutFull = true; },
       0,
       "",
       {{"tune.ay", TKept::AsBefore},
        {"tune.INI", TKept::Clean},
        {"tun_0_1.BIN", TKept::Clean},
        {"tun_0_2.BIN", TKept::Clean},
        {"tun_1_2.BIN", TKept::Clean}}},
      {"stdout read to its first line only (korvex tune.ay | head -1): the descriptor keeps "
       "the lines written so far",
       nullptr,
       LongTitle,
       [](TScene& S, const std::string&, const TBytes&) {
         S.Options.StdoutReadLimit = std::string("Author: Ann Example\r\n").size();
         S.Options.DefaultSignals = true;
       },
       BrokenPipe,
       "Author: Ann Example\r\n",
       {{"tune.ay", TKept::AsBefore}, {"tune.INI", TKept::Lines, 5}}},
      {"a FIFO without a reader where a block file goes: ENXIO at once",
       "Windows has no named pipes in the file system",
       Typical,
       [](TScene& S, const std::string&, const TBytes&) {
         ASSERT_EQ(mkfifo((S.Dir + "/tun_0_2.BIN").c_str(), 0600), 0);
       },
       ENXIO,
       Report(ENXIO, TLocation::CreateBlockFile),
       {{"tune.ay", TKept::AsBefore},
        {"tune.INI", TKept::Lines, 16},
        {"tun_0_1.BIN", TKept::Clean},
        {"tun_0_2.BIN", TKept::AsBefore}}},
      {"a FIFO without a reader as the descriptor",
       "Windows has no named pipes in the file system",
       Typical,
       [](TScene& S, const std::string&, const TBytes&) {
         ASSERT_EQ(mkfifo((S.Dir + "/tune.INI").c_str(), 0600), 0);
       },
       ENXIO,
       Report(ENXIO, TLocation::CreateDescriptorFile),
       {{"tune.ay", TKept::AsBefore}, {"tune.INI", TKept::AsBefore}}},
      {"/dev/null through a symlink as a block file is refused, as any link at an output "
       "name: ELOOP",
       "symbolic links made on Linux are not Windows links",
       Typical,
       [](TScene& S, const std::string&, const TBytes&) {
         MakeSymlink(S.Dir, "tun_0_2.BIN", "/dev/null");
       },
       ELOOP,
       Report(ELOOP, TLocation::CreateBlockFile),
       {{"tune.ay", TKept::AsBefore},
        {"tune.INI", TKept::Lines, 16},
        {"tun_0_1.BIN", TKept::Clean},
        {"tun_0_2.BIN", TKept::AsBefore}}},
      {"a device like /dev/null named directly as a block file keeps working",
       nullptr,
       Typical,
       [](TScene& S, const std::string&, const TBytes&) {
         if (geteuid() != 0) {
           S.Skip = "device nodes need root";
           return;
         }
         MakeDeviceLike(S.Dir, "tun_0_2.BIN", "/dev/null");
       },
       0,
       "",
       {{"tune.ay", TKept::AsBefore},
        {"tune.INI", TKept::Clean},
        {"tun_0_1.BIN", TKept::Clean},
        {"tun_0_2.BIN", TKept::AsBefore},
        {"tun_1_2.BIN", TKept::Clean}}},
      {"a block device as the input: the results of a regular file with the same bytes",
       "Windows has no block devices",
       SectorPadded,
       [](TScene& S, const std::string& Scratch, const TBytes& Bytes) {
         WriteFile(Scratch, "device.img", Bytes);
         const std::string Device = AttachLoopDevice(S, Scratch + "/device.img", true);
         if (!Device.empty()) MakeSymlink(S.Dir, "tune.ay", Device);
       },
       0,
       "",
       {{"tune.ay", TKept::AsBefore},
        {"tune.INI", TKept::Clean},
        {"tun_0_1.BIN", TKept::Clean},
        {"tun_0_2.BIN", TKept::Clean},
        {"tun_1_2.BIN", TKept::Clean}}},
      {"an input x.ini, whose descriptor x.INI differs only in case, is refused",
       nullptr,
       Typical,
       [](TScene& S, const std::string&, const TBytes&) { S.Input = "x.ini"; },
       InputClashStatus,
       "Error: Output file x.INI is the input file\r\n",
       {{"x.ini", TKept::AsBefore}}},
      {"exFAT through FUSE: an input x.ini is not overwritten by x.INI",
       "the exFAT mount is made on the build machine",
       Typical,
       OnExfat("x.ini"),
       InputClashStatus,
       "Error: Output file x.INI is the input file\r\n",
       {{"x.ini", TKept::AsBefore}}},
      {"exFAT through FUSE: an input tun_0_1.bin is not overwritten by tun_0_1.BIN",
       "the exFAT mount is made on the build machine",
       Typical,
       OnExfat("tun_0_1.bin"),
       InputClashStatus,
       "Error: Output file tun_0_1.BIN is the input file\r\n",
       {{"tun_0_1.bin", TKept::AsBefore}}},
      {"a later block's offset before the file start: EINVAL, and the descriptor keeps the "
       "lines before it",
       nullptr,
       LateBadOffset,
       Plain,
       EINVAL,
       Report(EINVAL, TLocation::SeekBlockBytes),
       {{"tune.ay", TKept::AsBefore},
        {"tune.INI", TKept::Lines, 29},
        {"tun_0_1.BIN", TKept::Clean},
        {"tun_0_2.BIN", TKept::Clean}},
       &Typical},
      {"a file shorter than its 20-byte header: the report with 100, not a rejection",
       nullptr,
       TenBytes,
       Plain,
       ShortReadCode,
       Report(ShortReadCode, TLocation::ReadHeader),
       {{"tune.ay", TKept::AsBefore}}},
  };
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.What);
    if (UnderWine() && Row.WineSkip != nullptr) {
      std::cout << "[ SKIPPED  ] under wine: " << Row.What << ": " << Row.WineSkip << "\n";
      continue;
    }
    const char* Wrapper = std::getenv("KORVEX_TEST_WRAPPER");
    if (!UnderWine() && Wrapper != nullptr && *Wrapper != '\0' && Row.WrapperSkip != nullptr) {
      std::cout << "[ SKIPPED  ] under " << Wrapper << ": " << Row.What << ": " << Row.WrapperSkip
                << "\n";
      continue;
    }
    bool NeedsClean = Row.Status == 0;
    for (const TFile& File : Row.Files)
      NeedsClean |= File.Kept == TKept::Clean || File.Kept == TKept::Lines;
    const TCleanRun Clean = NeedsClean
                                ? CleanRunOf(Row.Reference != nullptr ? *Row.Reference : Row.Input)
                                : TCleanRun{};
    TScratchDir Scratch;
    MakeDir(Scratch.Path, "run");
    TScene Scene;
    Scene.Dir = Scratch.Path + "/run";
    Row.Prepare(Scene, Scratch.Path, Row.Input);
    if (Scene.Skip.empty()) {
      struct stat Existing;
      if (lstat((Scene.Dir + "/" + Scene.Input).c_str(), &Existing) != 0)
        WriteFile(Scene.Dir, Scene.Input, Row.Input);
    }
    if (HasFatalFailure()) return;
    if (!Scene.Skip.empty()) {
      std::cout << "[ SKIPPED  ] " << Row.What << ": " << Scene.Skip << "\n";
      continue;
    }
    const TTree Before = ReadTree(Scene.Dir);

    const TRunResult Result = RunKorvex(Scene.Dir, {Scene.Input}, Scene.Options);

    EXPECT_EQ(Result.Signal, 0);
    EXPECT_EQ(Result.ExitStatus, Row.Status);
    if (Row.Status == 0) {
      EXPECT_EQ(Result.Stdout, Clean.Stdout);
    } else if (Row.Last) {
      EXPECT_EQ(LastLine(Result.Stdout), *Row.Last);
    } else {
      EXPECT_EQ(Result.Stdout, "");
    }
    if (Scene.BeforeLooking) Scene.BeforeLooking();
    if (HasFatalFailure()) return;
    TTree Expected;
    for (const TFile& File : Row.Files) {
      switch (File.Kept) {
        case TKept::AsBefore:
          Expected[File.Name] = Before.at(File.Name);
          break;
        case TKept::Clean:
          Expected[File.Name] = Clean.Tree.at(File.Name);
          break;
        case TKept::Empty:
          Expected[File.Name] = "";
          break;
        case TKept::Lines:
          Expected[File.Name] = FirstLines(Clean.Tree.at(File.Name), File.Lines);
          break;
      }
    }
    ExpectTree(ReadTree(Scene.Dir), Expected);
    EXPECT_TRUE(ReadFile(Scene.Dir, Scene.Input) == AsString(Row.Input)) << "the input changed";
  }
}

// Links at the names the run creates, as a bundle from a stranger may hold
// them beside the input: each is refused with ELOOP when its file would be
// created, like any create that fails, and what it leads to is never written
// nor created. The input itself may be a link. Every row runs in run/, beside
// outside/, which holds victim.txt, real.ay (the input's bytes) and dir/;
// nothing there changes.
TEST(E2eHostile, LinksAtOutputNamesAreNeverFollowed) {
  const TBytes Typical = BuildAy(TypicalFields()).Bytes;
  const TCleanRun Clean = CleanRunOf(Typical);
  // The number of ELOOP in the Windows C library.
  const int Loop = UnderWine() ? 114 : ELOOP;
  const char* const Followed = "wine takes a link to a file, or to nothing, for what it leads to";
  struct TLinkRow {
    const char* What;
    const char* WineSkip;
    std::string Name;    // the link in run/
    std::string Target;  // what it leads to, from run/
    bool Absolute;       // the link holds Target as an absolute name
    int Status;
    TLocation Where;           // of the report, when Status is not 0
    int ConsoleLines;          // of the clean run's console, before the report
    std::vector<TFile> Files;  // in run/ afterwards, besides the input and the link
  } const Rows[] = {
      {"a block file name a relative link to a file outside, as an unpacked archive holds it",
       Followed,
       "tun_0_2.BIN",
       "../outside/victim.txt",
       false,
       Loop,
       TLocation::CreateBlockFile,
       3,
       {{"tune.INI", TKept::Lines, 16}, {"tun_0_1.BIN", TKept::Clean}}},
      {"the descriptor name an absolute link to a file outside",
       Followed,
       "tune.INI",
       "../outside/victim.txt",
       true,
       Loop,
       TLocation::CreateDescriptorFile,
       0,
       {}},
      {"the descriptor name a dangling link: nothing is created where it leads",
       Followed,
       "tune.INI",
       "../outside/new.INI",
       false,
       Loop,
       TLocation::CreateDescriptorFile,
       0,
       {}},
      {"the descriptor name a dangling link into a missing directory",
       Followed,
       "tune.INI",
       "../outside/missing/tune.INI",
       false,
       Loop,
       TLocation::CreateDescriptorFile,
       0,
       {}},
      {"the first block file name a dangling link",
       Followed,
       "tun_0_1.BIN",
       "../outside/new.BIN",
       false,
       Loop,
       TLocation::CreateBlockFile,
       3,
       {{"tune.INI", TKept::Lines, 14}}},
      {"the descriptor name a link to a directory",
       nullptr,
       "tune.INI",
       "../outside/dir",
       false,
       Loop,
       TLocation::CreateDescriptorFile,
       0,
       {}},
      {"the last block file name a link to a directory",
       nullptr,
       "tun_1_2.BIN",
       "../outside/dir",
       false,
       Loop,
       TLocation::CreateBlockFile,
       4,
       {{"tune.INI", TKept::Lines, 29},
        {"tun_0_1.BIN", TKept::Clean},
        {"tun_0_2.BIN", TKept::Clean}}},
      {"a link at the name of a shared block, whose file is never created, stays unused",
       nullptr,
       "tun_1_1.BIN",
       "../outside/victim.txt",
       false,
       0,
       TLocation::CreateBlockFile,
       0,
       {{"tune.INI", TKept::Clean},
        {"tun_0_1.BIN", TKept::Clean},
        {"tun_0_2.BIN", TKept::Clean},
        {"tun_1_2.BIN", TKept::Clean}}},
      {"the input a link to a file outside: read as it always was",
       nullptr,
       "tune.ay",
       "../outside/real.ay",
       false,
       0,
       TLocation::OpenAyFile,
       0,
       {{"tune.INI", TKept::Clean},
        {"tun_0_1.BIN", TKept::Clean},
        {"tun_0_2.BIN", TKept::Clean},
        {"tun_1_2.BIN", TKept::Clean}}},
  };
  for (const TLinkRow& Row : Rows) {
    SCOPED_TRACE(Row.What);
    if (UnderWine() && Row.WineSkip != nullptr) {
      std::cout << "[ SKIPPED  ] under wine: " << Row.What << ": " << Row.WineSkip << "\n";
      continue;
    }
    TScratchDir Scratch;
    MakeDir(Scratch.Path, "run");
    MakeDir(Scratch.Path, "outside/dir");
    const std::string Run = Scratch.Path + "/run";
    const std::string Outside = Scratch.Path + "/outside";
    WriteFile(Outside, "victim.txt", std::string("precious\n"));
    WriteFile(Outside, "real.ay", Typical);
    WriteFile(Outside, "dir/inside.txt", std::string("inside\n"));
    if (Row.Name != "tune.ay") WriteFile(Run, "tune.ay", Typical);
    MakeSymlink(Run, Row.Name, Row.Absolute ? Run + "/" + Row.Target : Row.Target);
    const TTree Before = ReadTree(Run);
    const TTree OutsideBefore = ReadTree(Outside);

    const TRunResult Result = RunKorvex(Run, {"tune.ay"});

    EXPECT_EQ(Result.Signal, 0);
    EXPECT_EQ(Result.ExitStatus, Row.Status);
    EXPECT_EQ(Result.Stdout, Row.Status == 0 ? Clean.Stdout
                                             : FirstLines(Clean.Stdout, Row.ConsoleLines) +
                                                   Report(Row.Status, Row.Where));
    TTree Expected = Before;
    for (const TFile& File : Row.Files)
      Expected[File.Name] = File.Kept == TKept::Lines
                                ? FirstLines(Clean.Tree.at(File.Name), File.Lines)
                                : Clean.Tree.at(File.Name);
    ExpectTree(ReadTree(Run), Expected);
    EXPECT_TRUE(ReadTree(Outside) == OutsideBefore) << "the files outside changed";
  }
}

// 256 song names that start at different places in one text of 4 MiB and
// all end at its one zero byte: a file of 4 MiB whose names come to 1 GiB.
// Texts that end at the same zero byte are held as one copy, so the run
// stays within 64 MiB, as the peak-RSS helper measures it (outside any test
// wrapper), whether the longest name comes first and every later one lies
// within it, or the shortest comes first and every later one starts before
// it. The descriptor goes into a FIFO that the test drains and counts, the
// console into /dev/null: 2 GiB that no test needs on a disk.
TEST(E2eHostile, NamesIntoOneLongTextStayWithinTheMemoryBound) {
  if (UnderWine()) GTEST_SKIP() << "the peak-RSS helper measures a Linux process";
  constexpr std::size_t TextSize = std::size_t{4} << 20;
  constexpr std::size_t BoundKiB = 64 * 1024;
  constexpr int Songs = 256;
  constexpr std::size_t Step = 100;  // between starts: all within a pointer's reach
  for (const bool LongestFirst : {true, false}) {
    SCOPED_TRACE(LongestFirst ? "the longest name first" : "the shortest name first");
    TAySpec Fields;
    Fields.Author = "Ann Example";
    TSongSpec First;
    First.Init = 0x8000;
    First.Blocks = {{.Address = 0x8000, .Bytes = Pattern(4)}};
    Fields.Songs = {First};
    for (int Song = 1; Song < Songs; ++Song) Fields.Songs.push_back({.DataOf = 0});
    Fields.Trailer = Pattern(TextSize, 1);
    for (std::uint8_t& Byte : Fields.Trailer) Byte = static_cast<std::uint8_t>('a' + Byte % 26);
    Fields.Trailer.push_back(0);
    TAyImage Image = BuildAy(Fields);
    std::uint64_t NameBytes = 0;
    for (int Song = 0; Song < Songs; ++Song) {
      const std::size_t Start =
          Step * static_cast<std::size_t>(LongestFirst ? Song : Songs - 1 - Song);
      PointAt(Image.Bytes, Image.Layout.Songs[static_cast<std::size_t>(Song)].Entry,
              static_cast<long>(Image.Layout.Trailer + Start));
      NameBytes += TextSize - Start;
    }
    TDescriptor Model = Describe(Fields);  // with the names left empty
    for (TSection& Section : Model.Songs) Section.Codes = {{"tun_0_1.BIN", 0x8000}};

    TScratchDir Dir;
    WriteFile(Dir.Path, "tune.ay", Image.Bytes);
    const std::string Fifo = Dir.Path + "/tune.INI";
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    const int Fd = open(Fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(Fd, 0);
    (void)fcntl(Fd, F_SETFL, 0);
    std::uint64_t Received = 0;
    std::thread Reader([Fd, &Received] {
      std::vector<char> Chunk(1 << 16);
      pollfd Wait = {Fd, POLLIN, 0};
      // A minute at the most, should the run never open the FIFO.
      while (poll(&Wait, 1, 60000) > 0) {
        const ssize_t Got = read(Fd, Chunk.data(), Chunk.size());
        if (Got > 0) {
          Received += static_cast<std::uint64_t>(Got);
        } else if (Got == 0 || errno != EINTR) {
          break;  // the run closed it
        }
      }
    });
    std::size_t PeakKiB = 0;
    const TRunResult Result = RunMeasuringPeak(Dir.Path, {KorvexBinary(), "tune.ay"}, PeakKiB);
    Reader.join();
    close(Fd);

    EXPECT_EQ(Result.ExitStatus, 0);
    EXPECT_EQ(Received, RenderDescriptor(Model).size() + NameBytes);
    EXPECT_EQ(ReadFile(Dir.Path, "tun_0_1.BIN"), AsString(Pattern(4)));
    EXPECT_GT(PeakKiB, 0u) << Result.Stderr;
    EXPECT_LE(PeakKiB, BoundKiB) << "peak resident memory in KiB";
  }
}

// A FIFO that a reader drains slowly, through a pipe buffer far smaller
// than the block, where a block file goes: the block's writes wait for the
// reader, as they do for any file, and every byte arrives.
TEST(E2eHostile, AFifoWithASlowReaderWhereABlockFileGoesGetsEveryByte) {
  if (UnderWine()) GTEST_SKIP() << "Windows has no named pipes in the file system";
  TScratchDir Dir;
  TAySpec Fields;
  TSongSpec Song;
  Song.Blocks = {{.Address = 0x1000, .Bytes = TBytes(60000, 0x5A)}};
  Fields.Songs = {Song};
  WriteFile(Dir.Path, "tune.ay", BuildAy(Fields).Bytes);
  const std::string Fifo = Dir.Path + "/tun_0_1.BIN";
  ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
  std::string Received;
  std::thread Reader([&] {
    const int Fd = open(Fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (Fd < 0) return;
    (void)fcntl(Fd, F_SETFL, 0);
    (void)fcntl(Fd, F_SETPIPE_SZ, 4096);
    char Chunk[1024];
    // Ten seconds at the most, should the run never write.
    for (int Turn = 0; Turn < 50000; ++Turn) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      const ssize_t Got = read(Fd, Chunk, sizeof Chunk);
      if (Got > 0) {
        Received.append(Chunk, static_cast<std::size_t>(Got));
        continue;
      }
      // No writer yet, or the writer is done.
      if (Got == 0 && Received.size() >= 60000) break;
      if (Got < 0 && errno != EINTR) break;
    }
    close(Fd);
  });
  const TRunResult Run = RunKorvex(Dir.Path, {"tune.ay"});
  Reader.join();
  EXPECT_EQ(Run.ExitStatus, 0) << Run.Stdout;
  EXPECT_EQ(Received.size(), 60000u);
  EXPECT_TRUE(Received == std::string(60000, '\x5A'));
}

}  // namespace
