// korvex's whole run inside the fuzzing process, for every fuzz target: the
// run happens in a directory of its own, its console lines are caught, and
// what it wrote is read back and removed.
//
// The sources are compiled with KORVEX_RUN_ERROR_THROWS, so a run-time error
// unwinds back here as TRunEnded instead of ending the process: the fuzzer
// keeps its coverage and goes on with the next input, and the unwinding
// frees what the run allocated, so the leak checker still sees real leaks.
// The descriptors a failed run leaves open are closed here.
#pragma once

#include <map>
#include <string>
#include <string_view>

struct TSplit {
  bool Accepted = false;  // status 0, a descriptor written: no rejection, no run-time error
  int Status = 0;         // Run's status, or the run-time error's code
  std::string Console;
  std::map<std::string, std::string> Files;  // every file the run wrote, by name
};

// A scratch directory under TMPDIR (or /tmp) with the subdirectory Name,
// made once per process; its path. Aborts when it cannot be made.
std::string ScratchDirectory(const std::string& Name);

// Runs korvex on Bytes, saved as InputName in Dir (which must be empty), and
// empties Dir again.
TSplit SplitInProcess(const std::string& Dir, const std::string& InputName, std::string_view Bytes);

// Writes Bytes to Path, replacing it; aborts on failure.
void SaveFile(const std::string& Path, std::string_view Bytes);
