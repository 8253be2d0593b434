// korvex's splitter: one AY file taken apart into its descriptor and block
// files, as a procedure that hands its outcome to the caller. korvex runs it
// once on its argument; korvex-unpack runs it on many files at once, each
// into a directory of its own, on several threads: it holds no state but
// the request's and its own.
#pragma once

#include <cstdint>
#include <string>

#include "app/run.h"
#include "platform/locations.h"

struct TSplitRequest {
  std::string Input;  // the AY file's name, as it is opened
  TRunNames Names;    // what the descriptor and the block files are named from
  // "": the files are created under their names as they stand, relative to
  // the current directory, and no name may be the input file itself
  // (korvex). Else a directory, its separator included, that holds nothing
  // yet: the input is elsewhere, and a name refused is one that would be the
  // input's own, ignoring case, were the input a copy in that directory.
  std::string Directory;
  bool Console = true;  // korvex's console lines on standard output
  // The input is opened without waiting (see OpenInput).
  bool OpenWithoutWaiting = false;
};

enum class TSplitEnd : std::uint8_t {
  Split,       // the descriptor and every block file written
  NotAy,       // "Error: Not .AY file": nothing written
  OtherType,   // "Error: Not Z80 emulation .AY file": nothing written
  InputClash,  // an output would be the input: nothing written
  Failed,      // a run-time error, Code at Where; what was written stays
};

struct TSplitResult {
  TSplitEnd End = TSplitEnd::Split;
  int Code = 0;
  TLocation Where{};
  std::string Clash;  // InputClash: the name that would be the input
  std::uint32_t Songs = 0;
  std::uint32_t BlockFiles = 0;
  std::uint64_t Bytes = 0;  // written to the descriptor and the block files
};

// The whole split. When it fails, the descriptor's lines written before the
// failure are saved and every file it opened is closed.
TSplitResult SplitAyFile(const TSplitRequest& Request);
