// How many files a companion works on at once: the value of its --jobs
// option, or by default one a processor.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "text/bytes.h"

inline constexpr unsigned MostJobs = 256;

// A count of jobs from 1 to MostJobs, in plain decimal digits.
inline std::optional<unsigned> ParseJobs(std::string_view Text) {
  if (Text.empty() || Text.size() > 4) return std::nullopt;
  unsigned Value = 0;
  for (const char C : Text) {
    if (C < '0' || C > '9') return std::nullopt;
    Value = Value * 10 + static_cast<unsigned>(C - '0');
  }
  if (Value == 0 || Value > MostJobs) return std::nullopt;
  return Value;
}

// One job a processor, as far as the system tells how many it has, and at
// most AtMost.
inline unsigned DefaultJobs(unsigned AtMost = MostJobs) {
  return std::clamp(std::thread::hardware_concurrency(), 1U, std::min(AtMost, MostJobs));
}

// "option -j needs a number from 1 to 256, not 0", the option as Spelled.
inline std::string JobsProblem(std::string_view Spelled, std::string_view Given) {
  return JoinText(
      {"option ", Spelled, " needs a number from 1 to ", Decimal(MostJobs), ", not ", Given});
}
