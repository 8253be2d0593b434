// Everything the run writes: the descriptor file and the block files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ay/ay_reader.h"
#include "format/descriptor_format.h"
#include "io/checked_file.h"

// One block file of the run.
struct TBlock {
  std::int64_t Offset = 0;  // absolute position of the block's bytes in the AY file
  std::uint16_t Length = 0;
  std::string Name;
  bool MayWait = false;  // Name is something other than a regular file: see CreateOutput
};

struct TOutput {
  std::string NamePrefix;
  // What every file's name is joined to: "" (the names as they stand,
  // relative to the current directory), or a directory and its separator.
  // The descriptor's CodeName lines never hold it.
  std::string Directory;
  TOutputFile DescriptorFile;
  TOutputFile BlockFile;           // the block file being written, for the clean-up after a failure
  bool DescriptorMayWait = false;  // as TBlock::MayWait
  // In the order the files are created; no two entries share both Offset
  // and Length, so a block met again names the file written for it before.
  std::vector<TBlock> WrittenBlocks;
  // For every block of every block list, in table order: its entry in
  // WrittenBlocks.
  std::vector<std::vector<std::uint32_t>> BlockFilesOfList;
  std::uint32_t FilesCreated = 0;
  std::uint64_t BlockBytes = 0;  // in the block files written
  // Offset and Length to the first entry of WrittenBlocks holding them.
  std::unordered_map<std::uint64_t, std::uint32_t> BlockIndex;
};

std::string DescriptorName(const std::string& BaseName);

void CreateDescriptor(TOutput& Output, const std::string& BaseName);
void WriteDescriptorHeader(TOutput& Output, const TAyModel& Model);
void WriteDescriptorLine(TOutput& Output, std::string_view Line);
// The key's spelling, "=" and the value; numbers in plain decimal.
void WriteKeyLine(TOutput& Output, TDescriptorKeyIndex Key, std::string_view Value);
void WriteNumberLine(TOutput& Output, TDescriptorKeyIndex Key, unsigned Value);

// The first written block with this offset and length, or null.
const TBlock* FindBlock(const TOutput& Output, std::int64_t Offset, std::uint16_t Length);

// Settles which blocks get a file of their own and their names, before
// anything is written, so the run can check every name it will create.
void PlanBlockFiles(TOutput& Output, const TAyModel& Model);

// Name in Output.Directory, made in Scratch only when there is one, so that
// korvex's own run allocates nothing for it.
const std::string& OutputPath(const TOutput& Output, const std::string& Name, std::string& Scratch);

// Title lines, song sections and new block files for every song, in order.
void WriteSongs(TOutput& Output, TAyModel& Model);
// One song's lines after its name, and its new block files: WriteSongs's
// step per song, and on its own the benchmark's measure of descriptor lines.
void WriteSongSection(TOutput& Output, TAyModel& Model, int Song);
