// The files that the fault sweeps of korvex and of its splitter in process
// (tests/unpack_core_test.cpp) both run: each reaches every kind of
// operation and every place where memory is asked for.
#pragma once

#include "ay_builder.h"

// The typical run: two songs of two blocks, the second song's first block
// the same as the first song's first block.
TAyImage SharedBlockFile();
// Twelve songs: some share names, data or block tables, some have no blocks.
TAyImage ManySongsFile();
// A block of length zero between two others.
TAyImage ZeroLengthBlockFile();
