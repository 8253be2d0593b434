// The run: the command line, the names derived from it, and the fixed order
// of reading, writing and closing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
