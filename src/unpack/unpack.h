// korvex-unpack's work: the list of AY files a command line names, each
// one's directory, and each file taken apart into it by korvex's splitter
// (app/split.h) in process. A directory appears whole or not at all: it is
// written under a temporary name beside it and renamed into place.
//
// Nothing here prints or ends the process; the messages are made from the
// outcomes on the calling thread, in the order of the list, so that the
// output is the same however many files are taken apart at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/split.h"

struct TUnpackRequest {
  std::vector<std::string> Operands;  // files, and with Recursive directories
  std::string OutputDirectory;        // "": the current directory
  bool Recursive = false;
  bool Force = false;  // an existing directory is replaced whole
};

// One input: the file, as named or found under an operand, and its directory.
struct TUnpackItem {
  std::string File;
  std::string Out;
  TRunNames Names;
  // Why the file is not taken apart, known from the list alone ("" when it
  // is taken): a clash names the earlier input.
  std::string Refusal;
};

// The inputs in order, every directory operand walked in name order, and
// the problems of operands that name nothing to take ("x: cannot read: No
// such file or directory"), each after the file's name. Links found while
// walking are never followed.
struct TUnpackList {
  std::vector<TUnpackItem> Items;
  std::vector<std::string> Problems;
};
TUnpackList ListInputs(const TUnpackRequest& Request);

enum class TUnpackStatus : std::uint8_t { Split, Failed, Skipped };

// What became of one input. The words of a failure are made later, on the
// calling thread (UnpackMessage), from what the outcome holds.
struct TUnpackOutcome {
  TUnpackStatus Status = TUnpackStatus::Split;
  TSplitResult Split;
  std::string Doing;  // a step of korvex-unpack's own that failed, and its error number
  int Code = 0;
  std::string Named;  // the name that step was about, when it is not the file
};

// Takes Item apart into its directory; safe on many threads at once.
TUnpackOutcome UnpackOne(const TUnpackItem& Item, const TUnpackRequest& Request);

// The reason for a failure or a skip, after "FILE: "; "" for a split.
std::string UnpackMessage(const TUnpackItem& Item, const TUnpackOutcome& Outcome);

// The JSON Lines object of one input, without its line end.
std::string UnpackJson(const TUnpackItem& Item, const TUnpackOutcome& Outcome,
                       std::string_view Message);
