// Benchmark inputs: an AY file of one named case, made by the project's own
// layout code, and the plan of everything a run of the tool writes for it.
#pragma once

#include <cstddef>
#include <string>

#include "ay_builder.h"

struct TBenchInput {
  TBytes Bytes;
  std::string Plan;
};

// Size bytes of a pattern that differs with Seed: the contents of generated
// blocks.
TBytes BenchBytes(std::size_t Size, std::size_t Seed);

// Case is "typical", "songs" or "sharedN"; AyName is the name the tool will
// be given, which fixes the names of its outputs.
TBenchInput MakeBenchInput(const std::string& Case, const std::string& AyName);
