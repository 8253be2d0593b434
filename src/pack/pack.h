// The packer: a descriptor and its block files in, an AY file of the
// Z80-emulation type out.
//
// ReadDescriptorText and LayOutAyFile work on bytes in memory and never end
// the process; PackFiles does the whole run on files through the platform
// layer. A failure is one TPackMessage, warnings are a list of them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "format/ay_format.h"

// One line on standard error, without its line end: "korvex-pack: ",
// then File, ":" and Line when a line is at fault, then ": " and Text.
struct TPackMessage {
  std::string File;
  std::uint32_t Line = 0;  // 0: the file as a whole
  std::string Text;
};

// One CodeName/CodeAddress pair of a song.
struct TPackBlockUse {
  std::uint32_t Block = 0;  // index into TPackModel::BlockNames
  std::uint16_t Address = 0;
  std::uint32_t NameLine = 0;
  std::uint32_t AddressLine = 0;
};

struct TPackSong {
  std::string Name;
  // Stack, Init, Interrupt, HiReg, LoReg, SongLength and FadeLength as the
  // descriptor gives them (a key not given is 0); BlockList is the reader's
  // and stays 0.
  TSong Values;
  std::vector<TPackBlockUse> Blocks;
  std::uint32_t Line = 0;    // its NewSong line
  std::uint32_t Source = 0;  // in a compilation: the descriptor it comes from
};

// A descriptor as read: header values, songs, and every distinct block
// file name in the order of its first CodeName line.
struct TPackModel {
  std::string FileName;  // the descriptor, as messages name it
  std::string Author;
  std::string Misc;
  // FirstSong, FileVersion and PlayerVersion; the rest is the layout's.
  TAyHeader Header{};
  std::vector<TPackSong> Songs;  // 1 to MaxSongs
  std::vector<std::string> BlockNames;
  std::vector<std::uint32_t> BlockNameLines;  // the first CodeName line of each
  // A compilation's descriptors, and the one each block name comes from;
  // both empty for a single descriptor.
  std::vector<std::string> Sources;
  std::vector<std::uint32_t> BlockSources;
};

// The descriptor that a song's or a block's lines belong to, as messages
// name it.
const std::string& SourceOf(const TPackModel& Model, std::uint32_t Source);

// An allocator that leaves the elements a vector grows by as they come
// instead of zero-filling them. The descriptor is read whole into such a
// vector: it runs to 64 MiB, and zeros that the read then replaces cost a
// page fault and a pass over memory for every 4 KiB.
template <typename T>
struct TUnfilledAllocator : std::allocator<T> {
  TUnfilledAllocator() = default;
  template <typename U>
  explicit TUnfilledAllocator(const TUnfilledAllocator<U>& /*Other*/) noexcept {}
  // The names the standard library calls to make each element.
  template <typename U>
  void construct(U* Where) noexcept {  // NOLINT(readability-identifier-naming)
    ::new (static_cast<void*>(Where)) U;
  }
  template <typename U, typename... TArgs>
  void construct(U* Where, TArgs&&... Args) {  // NOLINT(readability-identifier-naming)
    ::new (static_cast<void*>(Where)) U(std::forward<TArgs>(Args)...);
  }
};

using TUnfilledBytes = std::vector<char, TUnfilledAllocator<char>>;

// "korvex-pack: FILE:LINE: TEXT" or "korvex-pack: FILE: TEXT".
std::string FormatPackMessage(const TPackMessage& Message);

// Parses a descriptor. A UTF-8 byte-order mark at the start is skipped;
// lines end with CR LF, LF or CR; keys are matched ignoring case, with blanks
// allowed around them. A line "WORD=..." with WORD of letters and digits is
// always a key line, and an unknown WORD an error; any other line after a
// text line continues the text, joined with the line end between them, and
// gives a warning.
// Returns the first error; Model is then incomplete.
std::optional<TPackMessage> ReadDescriptorText(std::string_view Bytes, const std::string& FileName,
                                               TPackModel& Model,
                                               std::vector<TPackMessage>& Warnings);

// The error for block file Block of Size bytes, when that is more than a
// block can hold.
std::optional<TPackMessage> CheckBlockSize(const TPackModel& Model, std::size_t Block,
                                           std::size_t Size);

// The most bytes of distinct blocks that any layout of the model can place:
// the farthest a chain of pointers reaches, plus one block's length. Block
// files whose sizes add up past it are refused before they are read.
std::size_t MostBlockBytes(const TPackModel& Model);

// Texts that replace the first descriptor's in a compilation.
struct TJoinTexts {
  std::optional<std::string> Author;
  std::optional<std::string> Misc;
};

// Joins the descriptors' models, with the bytes of their block files
// (Bytes[S][B] for Models[S].BlockNames[B]), into one model of a
// compilation: songs in order; Author, Misc, FileVersion and FirstSong from
// the first, unless Texts replaces them; the highest PlayerVersion. Blocks
// with equal bytes from different descriptors become one; within one
// descriptor every name keeps its own. A warning for each descriptor whose
// author differs, unless Texts gives the author. An error when the songs
// number more than MaxSongs. Models and Bytes are taken apart.
std::optional<TPackMessage> JoinModels(std::vector<TPackModel>& Models,
                                       std::vector<std::vector<std::string>>& Bytes,
                                       const TJoinTexts& Texts, TPackModel& Joined,
                                       std::vector<std::string>& JoinedBytes,
                                       std::vector<TPackMessage>& Warnings);

// How a refusal of the layout begins: a bound proves that no layout exists,
// or the search ran out of its budget without finding one (one may exist).
inline constexpr std::string_view NoLayoutExists = "no layout exists: ";
inline constexpr std::string_view NoLayoutFound = "no layout found within the search's budget: ";

// Builds the AY file from the model and the bytes of every distinct block
// (BlockBytes[I] for Model.BlockNames[I]). Deterministic; every relative
// pointer is verified to reach its target before the bytes are returned.
// An error says which block does not fit (more than 65,535 bytes, or past
// the end of the address space where a song loads it), which bound no layout
// meets, or, after a search that found none, the part last out of reach;
// AyBytes is then empty.
std::optional<TPackMessage> LayOutAyFile(const TPackModel& Model,
                                         const std::vector<std::string>& BlockBytes,
                                         std::string& AyBytes);

struct TPackRequest {
  // One, or several for a compilation; "-": standard input.
  std::vector<std::string> Descriptors;
  std::string Output;  // "-": standard output
  // Block file names are relative to it; empty: to the directory of their
  // descriptor (the current one for standard input).
  std::string Directory;
  bool Force = false;  // replace an existing Output
  bool Check = false;  // everything but writing Output
  // Block file names may be absolute, hold "..", or lead out of Directory
  // through a symbolic link.
  bool AbsoluteNames = false;
  TJoinTexts Texts;  // a compilation's own author and misc texts
};

struct TPackSummary {
  std::size_t Songs = 0;
  std::size_t Blocks = 0;  // distinct block files
  std::size_t Size = 0;    // bytes of the AY file
};

// The whole run on files: reads the descriptor and its block files (regular
// files only, each opened without waiting and its size taken before it is
// read), lays out the AY file, refuses an Output that is one of the files
// read, that is not a regular file or is a link, or that exists without
// Force, then writes a temporary file of a random name beside Output,
// flushes it to disk and renames it to Output (without Force, only while
// no Output exists), then flushes the directory. On any failure, and on
// SIGINT, SIGTERM and SIGHUP, nothing is left behind and an existing Output
// is unchanged. An Output of "-" is written to standard output, unless that
// is a terminal or one of the files read.
std::optional<TPackMessage> PackFiles(const TPackRequest& Request,
                                      std::vector<TPackMessage>& Warnings, TPackSummary& Summary);
