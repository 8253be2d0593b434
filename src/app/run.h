// The run: the command line, the names derived from it, and the fixed order
// of reading, writing and closing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The status of a run that refuses to write over its own input: not a
// run-time error, since it is decided before any output exists, and the
// number the system's conventions give to an output file that cannot be
// created (EX_CANTCREAT).
inline constexpr int InputClashStatus = 73;

struct TRunNames {
  std::string BaseName;    // the argument up to its last dot
  std::string NamePrefix;  // the first three bytes of BaseName
};

// The arguments after the program name that count: empty ones are skipped.
std::vector<std::string_view> FileArguments(int ArgumentCount, const char* const* Arguments);

// Empty when the argument has no dot after its first byte.
std::optional<TRunNames> DeriveNames(std::string_view Argument);

// The whole run; returns the exit status.
int Run(int ArgumentCount, const char* const* Arguments);
