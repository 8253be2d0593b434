// A real player's view of korvex-pack: libgme, through korvex_render, plays
// each file in a process of its own, every track for the same time, and the
// 16-bit samples of a file and of its parts packed again are compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ay_builder.h"
#include "e2e_harness.h"
#include "stretched_ay.h"

namespace {

namespace fs = std::filesystem;

constexpr int RenderSeconds = 10;
constexpr int RenderRate = 44100;
constexpr std::size_t BytesPerSecond =
    static_cast<std::size_t>(RenderRate) * 2 * sizeof(std::int16_t);
constexpr std::size_t BytesPerTrack = BytesPerSecond * RenderSeconds;

#ifdef KORVEX_RENDER
const char* const RenderBinary = KORVEX_RENDER;
#else
const char* const RenderBinary = nullptr;
#endif

// A missing player fails the tests that need it: they never pass without one.
constexpr const char* NoPlayer =
    "korvex_render was not built: libgme was not found (Debian: apt-get install libgme-dev)";

// The PCM of every track of Dir/Name, one track after the other.
std::string Render(const std::string& Dir, const std::string& Name) {
  TRunOptions Options;
  Options.Unwrapped = true;
  const TRunResult Result =
      RunProgram(RenderBinary, Dir,
                 {Name, std::to_string(RenderSeconds), std::to_string(RenderRate)}, Options);
  EXPECT_EQ(Result.ExitStatus, 0) << "korvex_render " << Name << " (signal " << Result.Signal
                                  << ")";
  EXPECT_TRUE(!Result.Stdout.empty() && Result.Stdout.size() % BytesPerTrack == 0)
      << Name << ": " << Result.Stdout.size() << " bytes of PCM";
  return Result.Stdout;
}

std::size_t TrackCount(const std::string& Pcm) { return Pcm.size() / BytesPerTrack; }

std::string_view Track(const std::string& Pcm, std::size_t Index) {
  return std::string_view(Pcm).substr(Index * BytesPerTrack, BytesPerTrack);
}

// The tracks that hold only zero samples.
std::vector<std::size_t> SilentTracks(const std::string& Pcm) {
  std::vector<std::size_t> Silent;
  for (std::size_t Index = 0; Index < TrackCount(Pcm); ++Index) {
    const std::string_view Samples = Track(Pcm, Index);
    if (std::all_of(Samples.begin(), Samples.end(), [](char Byte) { return Byte == 0; }))
      Silent.push_back(Index);
  }
  return Silent;
}

// Equal PCM, or a failure that names the first track and time that differ.
void ExpectSamePcm(const std::string& Expected, const std::string& Actual,
                   const std::string& What) {
  ASSERT_EQ(TrackCount(Actual), TrackCount(Expected)) << What << ": number of tracks";
  for (std::size_t Index = 0; Index < TrackCount(Expected); ++Index) {
    const std::string_view Want = Track(Expected, Index);
    const std::string_view Got = Track(Actual, Index);
    if (Want == Got) continue;
    // Megabytes of samples say nothing: the place says where to look.
    const auto Where = std::mismatch(Want.begin(), Want.end(), Got.begin()).first - Want.begin();
    ADD_FAILURE() << What << ", track " << Index << ": first difference after "
                  << static_cast<double>(Where) / BytesPerSecond << " s";
    return;
  }
}

// The same file rendered twice, each time in a fresh process: the PCM of
// both, after checking that they agree and that every track makes a sound.
std::string RenderChecked(const std::string& Dir, const std::string& Name) {
  const std::string First = Render(Dir, Name);
  const std::string Second = Render(Dir, Name);
  ExpectSamePcm(First, Second, Name + " rendered twice");
  EXPECT_EQ(SilentTracks(First), std::vector<std::size_t>{}) << Name << ": silent tracks";
  return First;
}

// Z80 code for the builder's songs. Init sets up tone A of the sound chip;
// the interrupt adds the byte at Data + 1 to the byte at Data each frame and
// plays the sum as tone A's fine period, so the sound depends on the code
// and data blocks, their addresses and the entry points.
TBytes SoundRegister(std::uint8_t Register, std::uint8_t Value) {
  return {0x01, 0xFD,     0xFF,  // LD BC,#FFFD  (register select port)
          0x3E, Register,        // LD A,Register
          0xED, 0x79,            // OUT (C),A
          0x06, 0xBF,            // LD B,#BF     (data port #BFFD)
          0x3E, Value,           // LD A,Value
          0xED, 0x79};           // OUT (C),A
}

TBytes InitCode(std::uint8_t Coarse) {
  TBytes Code;
  for (const TBytes& Part :
       {SoundRegister(7, 0x3E), SoundRegister(8, 15), SoundRegister(1, Coarse)})
    Code.insert(Code.end(), Part.begin(), Part.end());
  Code.push_back(0xC9);  // RET
  return Code;
}

TBytes InterruptCode(std::uint16_t Data) {
  const auto Low = [](unsigned Word) { return static_cast<std::uint8_t>(Word & 0xFF); };
  const auto High = [](unsigned Word) { return static_cast<std::uint8_t>(Word >> 8); };
  const unsigned Step = Data + 1u;
  return {0x3A, Low(Data), High(Data),  // LD A,(Data)
          0x21, Low(Step), High(Step),  // LD HL,Data+1
          0x86,                         // ADD A,(HL)
          0x32, Low(Data), High(Data),  // LD (Data),A
          0x5F,                         // LD E,A
          0x01, 0xFD,      0xFF,        // LD BC,#FFFD
          0xAF,                         // XOR A        (register 0)
          0xED, 0x79,                   // OUT (C),A
          0x06, 0xBF,                   // LD B,#BF
          0xED, 0x59,                   // OUT (C),E
          0xC9};                        // RET
}

constexpr std::uint16_t CodeAddress = 0x8000;

// A song whose code block is at CodeAddress and whose two data bytes (start,
// step) are at Data.
TSongSpec SweepSong(std::string Name, std::uint8_t Coarse, std::uint16_t Data,
                    TBytes StartAndStep) {
  TBytes Code = InitCode(Coarse);
  const auto Interrupt = static_cast<std::uint16_t>(CodeAddress + Code.size());
  const TBytes Play = InterruptCode(Data);
  Code.insert(Code.end(), Play.begin(), Play.end());
  TSongSpec Song;
  Song.Name = std::move(Name);
  Song.SongLength = 500;
  Song.FadeLength = 50;
  Song.Stack = 0xC000;
  Song.Init = CodeAddress;
  Song.Interrupt = Interrupt;
  Song.Blocks = {{.Address = CodeAddress, .Bytes = std::move(Code)},
                 {.Address = Data, .Bytes = std::move(StartAndStep)}};
  return Song;
}

TAySpec OneSong(TSongSpec Song) {
  TAySpec Fields;
  Fields.Author = "A";
  Fields.Misc = "M";
  Fields.Songs = {std::move(Song)};
  return Fields;
}

struct TBuilderCase {
  const char* Name;
  TAySpec Fields;
};

std::vector<TBuilderCase> BuilderCases() {
  std::vector<TBuilderCase> Cases;
  // One song, two blocks.
  Cases.push_back({"one.ay", OneSong(SweepSong("s", 1, 0x9000, {0x20, 3}))});
  {
    // Three songs share the code block; each has its own data, the second
    // at another address.
    TAySpec Fields = OneSong(SweepSong("a", 1, 0x9000, {0x20, 3}));
    Fields.FirstSong = 1;
    Fields.Songs.push_back(SweepSong("b", 2, 0xA000, {0x80, 0xFD}));
    Fields.Songs.push_back(SweepSong("c", 0, 0x9000, {0x10, 7}));
    Fields.Songs[1].Blocks[0] = {.Address = CodeAddress, .SameBytesAs = TBlockRef{0, 0}};
    Fields.Songs[2].Blocks[0] = {.Address = CodeAddress, .SameBytesAs = TBlockRef{0, 0}};
    Fields.Songs[1].Interrupt = Fields.Songs[0].Interrupt;
    Cases.push_back({"shared.ay", Fields});
  }
  {
    // Init 0 starts at the first block; a zero-length block sits between.
    TAySpec Fields = OneSong(SweepSong("z", 3, 0x9000, {0x40, 1}));
    Fields.Songs[0].Init = 0;
    Fields.Songs[0].Blocks.insert(Fields.Songs[0].Blocks.begin() + 1,
                                  TBlockSpec{.Address = 0x7000});
    Cases.push_back({"init0.ay", Fields});
  }
  {
    // The data block runs past address 65,535 and is cut there.
    TAySpec Fields = OneSong(SweepSong("top", 1, 0xFFFE, {0x30, 5, 0xAA, 0xBB}));
    Cases.push_back({"addrcut.ay", Fields});
  }
  {
    // The last block's length runs past the end of the file.
    TAySpec Fields = OneSong(SweepSong("end", 2, 0x9000, {0x50, 9}));
    Fields.Songs[0].Blocks[1].Length = 300;
    Cases.push_back({"filecut.ay", Fields});
  }
  return Cases;
}

// Takes Dir/Name apart with korvex in a directory of its own, packs the
// parts again and plays both: the original twice (the same each time, and,
// if it Sounds, no track silent), the packed file once, which must sound the
// same.
void ExpectPackedPlaysTheSame(const std::string& Dir, const std::string& Name, bool Sounds = true) {
  const std::string Parts = "parts-" + Name;
  const std::string Packed = "packed-" + Name;
  MakeDir(Dir, Parts);
  WriteFile(Dir + "/" + Parts, Name, ReadFile(Dir, Name));
  const TRunResult Split = RunKorvex(Dir + "/" + Parts, {Name});
  ASSERT_EQ(Split.ExitStatus, 0) << Split.Stdout;
  const std::string Descriptor = Name.substr(0, Name.rfind('.')) + ".INI";
  const TRunResult Pack = RunPack(Dir + "/" + Parts, {Descriptor, "../" + Packed});
  ASSERT_EQ(Pack.ExitStatus, 0) << Pack.Stderr;
  ExpectSamePcm(Sounds ? RenderChecked(Dir, Name) : Render(Dir, Name), Render(Dir, Packed),
                Name + " packed again");
}

TEST(Player, BuilderFilesPlayTheSameWhenPacked) {
  if (RenderBinary == nullptr) GTEST_FAIL() << NoPlayer;
  TScratchDir Scratch;
  for (const TBuilderCase& Case : BuilderCases()) {
    SCOPED_TRACE(Case.Name);
    WriteFile(Scratch.Path, Case.Name, BuildAy(Case.Fields).Bytes);
    ExpectPackedPlaysTheSame(Scratch.Path, Case.Name);
  }
}

TEST(Player, StretchedFilesPlayTheSameWhenPacked) {
  if (RenderBinary == nullptr) GTEST_FAIL() << NoPlayer;
  // Songs that play, in files whose pointer chain reaches as far as the
  // format lets it.
  std::vector<TSoundSong> Sounds;
  for (std::uint8_t S = 0; S < 3; ++S) {
    const TSongSpec Song = SweepSong("", static_cast<std::uint8_t>(S + 1),
                                     static_cast<std::uint16_t>(0x9000 + 0x100 * S),
                                     {static_cast<std::uint8_t>(0x20 + S), 3});
    Sounds.push_back({Song.Blocks[0], Song.Blocks[1], Song.Stack, Song.Init, Song.Interrupt});
  }
  TScratchDir Scratch;
  for (std::uint32_t Seed = 0; Seed < 3; ++Seed) {
    const std::string Name = "far" + std::to_string(Seed) + ".ay";
    SCOPED_TRACE(Name);
    WriteFile(Scratch.Path, Name, StretchedAy(Seed, Sounds));
    ExpectPackedPlaysTheSame(Scratch.Path, Name);
  }
}

TEST(Player, CorpusFilesPlayTheSameWhenPacked) {
  if (RenderBinary == nullptr) GTEST_FAIL() << NoPlayer;
  const TCorpus Corpus = FindCorpus();
  if (Corpus.Files.empty()) GTEST_SKIP() << NoCorpus(Corpus);
  TScratchDir Scratch;
  for (const fs::path& File : Corpus.Files) {
    const std::string Name = File.filename().string();
    SCOPED_TRACE(Name);
    WriteFile(Scratch.Path, Name, ReadFile(File.parent_path().string(), Name));
    ExpectPackedPlaysTheSame(Scratch.Path, Name);
  }
}

// The tight files that hold no sound of their own (their blocks are not
// code), played all the same: a packed file that the player took otherwise
// would still differ.
TEST(Player, TightFilesPlayTheSameWhenPacked) {
  if (RenderBinary == nullptr) GTEST_FAIL() << NoPlayer;
  const std::vector<fs::path> Files = TightFiles();
  if (Files.empty()) GTEST_SKIP() << "no tight file in " << KORVEX_TIGHT_DIR;
  TScratchDir Scratch;
  for (const fs::path& File : Files) {
    const std::string Name = File.filename().string();
    SCOPED_TRACE(Name);
    WriteFile(Scratch.Path, Name, ReadFile(File.parent_path().string(), Name));
    ExpectPackedPlaysTheSame(Scratch.Path, Name, false);
  }
}

// Splits each file in a directory of its own (so their block files have
// the same names), packs them all into one compilation, and plays it: its
// tracks are the sources' tracks, one file after the other.
//
// libgme plays a few tracks (a sample player whose interrupt is a routine
// of the missing ROM) differently once the file grows, whatever the bytes
// that make it grow: zeros appended show it. So each source is played also
// with zeros appended up to the compilation's size; a track that sounds
// different that way cannot be judged by size-blind comparison and is left
// out, and every other track must sound as in the compilation.
void ExpectCompilationPlaysAsItsSources(const std::string& Dir,
                                        const std::vector<std::string>& Names) {
  std::vector<std::string> Args;
  for (const std::string& Name : Names) {
    const std::string Parts = "parts-" + Name;
    MakeDir(Dir, Parts);
    WriteFile(Dir + "/" + Parts, Name, ReadFile(Dir, Name));
    const TRunResult Split = RunKorvex(Dir + "/" + Parts, {Name});
    ASSERT_EQ(Split.ExitStatus, 0) << Split.Stdout;
    Args.push_back(Parts + "/" + Name.substr(0, Name.rfind('.')) + ".INI");
  }
  Args.push_back("compilation.ay");
  const TRunResult Pack = RunPack(Dir, Args);
  ASSERT_EQ(Pack.ExitStatus, 0) << Pack.Stderr;
  const std::size_t Size = ReadFile(Dir, "compilation.ay").size();
  const std::string Got = Render(Dir, "compilation.ay");
  std::string Want;
  std::size_t Judged = 0;
  for (const std::string& Name : Names) {
    const std::string Original = RenderChecked(Dir, Name);
    std::string Bytes = ReadFile(Dir, Name);
    Bytes.resize(std::max(Bytes.size(), Size), '\0');
    WriteFile(Dir, "sized-" + Name, Bytes);
    const std::string Sized = Render(Dir, "sized-" + Name);
    for (std::size_t T = 0; T < TrackCount(Original); ++T) {
      const std::size_t Index = TrackCount(Want);
      const bool SizeBlind = Track(Original, T) == Track(Sized, T);
      Judged += SizeBlind ? 1 : 0;
      Want += SizeBlind || Index >= TrackCount(Got) ? Track(Original, T) : Track(Got, Index);
    }
  }
  ExpectSamePcm(Want, Got, "the compilation");
  // The judge must still have something to judge.
  EXPECT_GE(Judged * 4, TrackCount(Want) * 3) << Judged << " of " << TrackCount(Want);
}

TEST(Player, ACompilationOfBuilderFilesPlaysAsItsSources) {
  if (RenderBinary == nullptr) GTEST_FAIL() << NoPlayer;
  TScratchDir Scratch;
  std::vector<std::string> Names;
  for (const TBuilderCase& Case : BuilderCases()) {
    WriteFile(Scratch.Path, Case.Name, BuildAy(Case.Fields).Bytes);
    Names.emplace_back(Case.Name);
  }
  ExpectCompilationPlaysAsItsSources(Scratch.Path, Names);
}

// The corpus in groups of three, in name order: real files' block files
// share their names (the first three bytes of the file name), and the
// groups reach past 64 KB of blocks.
TEST(Player, CompilationsOfCorpusFilesPlayAsTheirSources) {
  if (RenderBinary == nullptr) GTEST_FAIL() << NoPlayer;
  const TCorpus Corpus = FindCorpus();
  if (Corpus.Files.empty()) GTEST_SKIP() << NoCorpus(Corpus);
  for (std::size_t First = 0; First < Corpus.Files.size(); First += 3) {
    TScratchDir Scratch;
    std::vector<std::string> Names;
    for (std::size_t F = First; F < std::min(First + 3, Corpus.Files.size()); ++F) {
      const std::string Name = Corpus.Files[F].filename().string();
      WriteFile(Scratch.Path, Name, ReadFile(Corpus.Files[F].parent_path().string(), Name));
      Names.push_back(Name);
    }
    SCOPED_TRACE(Names.front());
    ExpectCompilationPlaysAsItsSources(Scratch.Path, Names);
  }
}

}  // namespace
