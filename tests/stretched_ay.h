// Valid AY files whose pointer chain reaches about as far as the format
// lets it: the song table near offset 32,785, the song data of the later
// songs near 65,550, their block tables near 98,300 and blocks starting up
// to 131,000 and running on past it. Every byte between lies in a referenced
// block: the room before each structure is filled, so a packer must use the
// reach in both directions to place it all again.
//
// Songs come in two tiers. The first tier's song data lies just before the
// song table and its block tables just after it, with blocks on both sides;
// the second tier's song data lies at the far end of the song table's reach,
// its tables at the far end of that, and its blocks around them.
#pragma once

#include <cstdint>
#include <vector>

#include "ay_builder.h"

// A song that plays: its code and data blocks, loaded as its first two
// blocks, and its entry points. The generator's own blocks load at 0x100
// and stay below 0x7F00.
struct TSoundSong {
  TBlockSpec Code;
  TBlockSpec Data;
  std::uint16_t Stack = 0;
  std::uint16_t Init = 0;
  std::uint16_t Interrupt = 0;
};

// The file for Seed; with Sounds, one song for each. Each seed gives one
// file, the same every time.
TBytes StretchedAy(std::uint32_t Seed, const std::vector<TSoundSong>& Sounds = {});
