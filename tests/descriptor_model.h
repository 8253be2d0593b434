// What a run of the tool should write, as a model: the descriptor's header
// values and one section per song with its block entries. The expected
// descriptor and console text of every test, the benchmark plans and the
// packer's round trips are rendered from it, so the format is written down
// once on the test side.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ay_builder.h"
#include "platform/locations.h"

// One CodeName=/CodeAddress= pair.
struct TCode {
  std::string Name;
  unsigned Address = 0;
};

// One song's lines, values as the tool prints them (Init after its default).
struct TSection {
  std::string Name = {};
  unsigned Stack = 0, Init = 0, Interrupt = 0, HiReg = 0, LoReg = 0;
  unsigned SongLength = 0, FadeLength = 0;
  std::vector<TCode> Codes = {};
};

struct TDescriptor {
  std::string Author = {};
  std::string Misc = {};
  unsigned FirstSong = 0, FileVersion = 0, PlayerVersion = 0;
  std::vector<TSection> Songs = {};
};

// Each item followed by CR LF.
std::string Lines(std::initializer_list<std::string_view> Items);

// The five header lines.
std::string RenderHeader(const TDescriptor& Descriptor);
// "NewSong" to "FadeLength=", without the block entries.
std::string RenderSongHead(const TSection& Song);
std::string RenderCode(const TCode& Code);
std::string RenderSection(const TSection& Song);
std::string RenderDescriptor(const TDescriptor& Descriptor);

// The console of a complete run: author, misc and one title line per song.
std::string RenderConsole(const TDescriptor& Descriptor);

// A block file's name: prefix, "_", song number, "_", block number, ".BIN".
std::string CodeFileName(std::string_view Prefix, std::size_t Song, std::size_t Block);

// The run-time error report line, CR LF included.
std::string ReportLine(int Code, TLocation Where);

inline const std::string UsageText = "    Usage:\r\n  korvex [ayfilename]\r\n";

// The texts and values of Fields as stored (a zero Init stays zero), names
// and records shared by NameOf and DataOf resolved; no block entries. Tests
// add the entries and the corrections they expect.
TDescriptor Describe(const TAySpec& Fields);
