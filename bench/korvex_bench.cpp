// In-process timings of the pieces a run is made of: reading an input that
// sits in the page cache, finding written blocks, and writing a descriptor.
// Whole-process figures come from run_bench.py.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ay/ay_reader.h"
#include "bench_input.h"
#include "io/checked_file.h"
#include "output/output.h"

namespace {

std::string ScratchPath(const std::string& Name) {
  const char* Dir = std::getenv("TMPDIR");
  return std::string(Dir && *Dir ? Dir : "/tmp") + "/korvex_bench_" + std::to_string(getpid()) +
         "_" + Name;
}

// Writes Bytes to a scratch file and reads it once, so that it sits in the
// page cache; removed when the value goes out of scope.
struct TCachedFile {
  std::string Path;
  explicit TCachedFile(const std::string& Name, const TBytes& Bytes) : Path(ScratchPath(Name)) {
    WriteBytes(Path, Bytes);
  }
  ~TCachedFile() { std::remove(Path.c_str()); }
};

// The whole reader over one case's input: header, texts, song table, every
// song's records and block table.
void BM_ReadAyFile(benchmark::State& State, const char* Case) {
  const TCachedFile File(Case, MakeBenchInput(Case, "bench.ay").Bytes);
  std::int64_t Entries = 0;
  for (auto _ : State) {
    TAyModel Model;
    ReadAyFile(Model, File.Path);
    Entries = 0;
    for (const TSong& Song : Model.Songs) Entries += BlocksOf(Model, Song).Addresses.size();
    CloseInput(Model.AyFile, TLocation::CloseAyFile);
    benchmark::DoNotOptimize(Model.Songs.data());
  }
  State.counters["entries"] = static_cast<double>(Entries);
  State.SetItemsProcessed(State.iterations() * Entries);
}
BENCHMARK_CAPTURE(BM_ReadAyFile, typical, "typical")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadAyFile, songs, "songs")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadAyFile, shared10000, "shared10000")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadAyFile, shared20000, "shared20000")->Unit(benchmark::kMillisecond);

// A 16 MiB file read through the checked file: 6-byte pieces in order (a
// block table), single bytes (a text), and 8 KiB pieces at scattered
// positions (block bytes).
void BM_ReadLargeFile(benchmark::State& State) {
  const std::size_t Size = 16 << 20;
  const std::size_t Piece = static_cast<std::size_t>(State.range(0));
  const TCachedFile File("large", Pattern(Size));
  unsigned char Buffer[8192];
  for (auto _ : State) {
    TInputFile In;
    OpenInput(In, File.Path, false, TLocation::OpenAyFile);
    if (Piece == 8192) {
      for (std::size_t K = 0; K < Size / Piece; ++K) {
        SetPosition(In, static_cast<std::int64_t>((K * 7919 % (Size / Piece)) * Piece),
                    TLocation::SeekBlockBytes);
        ReadExactly(In, Buffer, Piece, TLocation::ReadBlockBytes);
      }
    } else if (Piece == 1) {
      for (std::size_t K = 0; K < Size; ++K) Buffer[0] ^= ReadByte(In, TLocation::ReadSongName);
    } else {
      for (std::size_t K = 0; K + Piece <= Size; K += Piece)
        ReadExactly(In, Buffer, Piece, TLocation::ReadBlockAddress);
    }
    benchmark::DoNotOptimize(Buffer[0]);
    CloseInput(In, TLocation::CloseAyFile);
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * Size));
}
BENCHMARK(BM_ReadLargeFile)->Arg(1)->Arg(6)->Arg(8192)->Unit(benchmark::kMillisecond);

// Count distinct blocks in one song, the way a shared table holds them.
TAyModel ModelOf(int Songs, int Count) {
  TAyModel Model;
  TBlockList& List = Model.BlockLists.emplace_back();
  for (int J = 0; J < Count; ++J) {
    List.Addresses.push_back(static_cast<std::uint16_t>(0x4000 + J % 0x8000));
    List.Lengths.push_back(static_cast<std::uint16_t>(32 + (J % 8) * 32));
    List.Offsets.push_back(10000 + 6 * J);
  }
  TSong Song;
  for (int I = 0; I < Songs; ++I) {
    std::string Name = "Tune number " + std::to_string(I);
    Model.SongNames.push_back({static_cast<std::uint32_t>(Model.Texts.size()), Name.size()});
    Model.Texts.push_back(std::move(Name));
    Model.Songs.push_back(Song);
  }
  return Model;
}

// Planning the block files of 256 songs sharing one table, then FindBlock
// over every written block and as many misses.
void BM_PlanBlockFiles(benchmark::State& State) {
  const TAyModel Model = ModelOf(256, static_cast<int>(State.range(0)));
  for (auto _ : State) {
    TOutput Output;
    Output.NamePrefix = "ben";
    PlanBlockFiles(Output, Model);
    benchmark::DoNotOptimize(Output.BlockFilesOfList.data());
  }
  State.SetItemsProcessed(State.iterations() * 256 * State.range(0));
}
BENCHMARK(BM_PlanBlockFiles)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_FindBlock(benchmark::State& State) {
  const int Count = static_cast<int>(State.range(0));
  const TAyModel Model = ModelOf(1, Count);
  TOutput Output;
  Output.NamePrefix = "ben";
  PlanBlockFiles(Output, Model);
  const TBlockList& List = Model.BlockLists[0];
  for (auto _ : State)
    for (int J = 0; J < Count; ++J) {
      benchmark::DoNotOptimize(FindBlock(Output, List.Offsets[J], List.Lengths[J]));
      benchmark::DoNotOptimize(FindBlock(Output, List.Offsets[J] + 1, List.Lengths[J]));
    }
  State.SetItemsProcessed(State.iterations() * 2 * Count);
}
BENCHMARK(BM_FindBlock)->Arg(1000)->Arg(20000)->Arg(200000);

// The descriptor of 256 songs sharing one table of N blocks whose files
// exist already, so only lines are written: to /dev/null (the formatting
// alone) and to a file (formatting and the page cache).
void BM_WriteDescriptor(benchmark::State& State, bool ToFile) {
  TAyModel Model = ModelOf(256, static_cast<int>(State.range(0)));
  const std::string Path = ToFile ? ScratchPath("descriptor.INI") : "/dev/null";
  for (auto _ : State) {
    State.PauseTiming();
    TOutput Output;
    Output.NamePrefix = "ben";
    PlanBlockFiles(Output, Model);
    Output.FilesCreated = static_cast<std::uint32_t>(Output.WrittenBlocks.size());
    State.ResumeTiming();
    CreateOutput(Output.DescriptorFile, Path, true, TLocation::CreateDescriptorFile);
    WriteDescriptorHeader(Output, Model);
    for (int Song = 0; Song < static_cast<int>(Model.Songs.size()); ++Song) {
      WriteDescriptorLine(Output, "NewSong");
      WriteKeyLine(Output, NameKey, TextOf(Model, Model.SongNames[static_cast<std::size_t>(Song)]));
      WriteSongSection(Output, Model, Song);
    }
    FlushLines(Output.DescriptorFile, TLocation::WriteDescriptorLine);
    CloseOutput(Output.DescriptorFile, TLocation::CloseDescriptorFile);
  }
  if (ToFile) std::remove(Path.c_str());
  State.SetItemsProcessed(State.iterations() * 256 * State.range(0));
}
BENCHMARK_CAPTURE(BM_WriteDescriptor, null, false)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteDescriptor, file, true)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
