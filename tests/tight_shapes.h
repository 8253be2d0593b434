// Models whose parts fill the reach of the relative pointers almost to the
// byte: the shapes a packer must still lay out. Each shape is given as its
// split (a descriptor and the bytes of its block files, as korvex would
// write them for "tig.ay"), and where a layout is easy to see, also as an AY
// file laid out part by part in a hand-made order, which shows that a layout
// exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ay_builder.h"
#include "descriptor_model.h"

// One part of a hand-made order.
enum class TPartKind : std::uint8_t {
  Header,
  SongTable,
  Author,
  Misc,
  Name,
  Data,
  Points,
  Table,
  Block
};

struct TPart {
  TPartKind Kind;
  std::size_t Song = 0;
  std::size_t Block = 0;
};

struct TTightShape {
  TDescriptor Descriptor;                   // block files named as korvex names them
  std::vector<std::vector<TBytes>> Blocks;  // per song, per entry
  std::vector<TPart> Order;                 // empty: no hand-made layout
};

// The descriptor's text and every block file, by file name: the split.
std::map<std::string, std::string> SplitOf(const TTightShape& Shape);

// The AY file of Shape's Order: the parts one after the other from offset
// 0, each on an even offset. Throws where a pointer of that order does not
// reach its target.
TBytes ArrangedAy(const TTightShape& Shape);

// Two songs of two blocks whose block bytes add up to Total: with the
// structures before them the file fills 32 KiB, and the plain order of the
// parts reaches.
TTightShape ExactFill(std::size_t Total);

// One song with one table of Blocks blocks of Size bytes: the first half
// lies before the table, the rest after it, each within reach of its entry.
// Songs of one block of each of Beside's sizes follow it, their tables and
// blocks right after the structures.
TTightShape OneLongTable(std::size_t Blocks, std::size_t Size = 2,
                         const std::vector<std::size_t>& Beside = {});

// Songs of one block of Size bytes each, every song with its own name and
// entry points; no hand-made order.
TTightShape OneBlockSongs(std::size_t Songs, std::size_t Size);

// The blocks of a compilation of songs of one block each, of mixed sizes as
// real tunes have them, then one long block of 16 KiB: Total bytes in all.
std::vector<std::size_t> CompilationSizes(std::size_t Total);

// The songs of CompilationSizes(Total), one block each, in the order of
// Order's indices into it; no hand-made order.
TTightShape Compilation(std::size_t Total, const std::vector<std::size_t>& Order);
