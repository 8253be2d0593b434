// Plays an AY file with libgme and writes what it plays: every track in
// turn, each for the same number of seconds, as 16-bit signed stereo samples
// in the machine's byte order, on standard output.
//
//   korvex_render FILE SECONDS [RATE]
//
// One file per process: libgme 0.6.3 reads memory it has already freed, so
// a render must not share a process with another (or with a test). Errors
// from libgme go to standard error with exit status 1; a bad command line
// gives 2.
#include <gme/gme.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

constexpr int DefaultRate = 44100;
constexpr int Channels = 2;
constexpr int ChunkFrames = 4096;

bool ParseCount(std::string_view Text, int& Value) {
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value);
  return Error == std::errc() && End == Text.data() + Text.size() && Value > 0;
}

bool ReadWholeFile(const char* Name, std::vector<char>& Bytes) {
  std::FILE* File = std::fopen(Name, "rb");
  if (File == nullptr) return false;
  char Chunk[65536];
  std::size_t Got = 0;
  while ((Got = std::fread(Chunk, 1, sizeof Chunk, File)) > 0)
    Bytes.insert(Bytes.end(), Chunk, Chunk + Got);
  const bool Failed = std::ferror(File) != 0;
  return std::fclose(File) == 0 && !Failed;
}

int Fail(const char* Name, const char* What) {
  std::fprintf(stderr, "korvex_render: %s: %s\n", Name, What);
  return 1;
}

// Renders every track of Emu for Frames stereo frames each onto Out.
const char* RenderTracks(Music_Emu* Emu, long Frames, std::FILE* Out) {
  std::vector<short> Samples(static_cast<std::size_t>(ChunkFrames) * Channels);
  for (int Track = 0; Track < gme_track_count(Emu); ++Track) {
    if (const char* Error = gme_start_track(Emu, Track)) return Error;
    for (long Left = Frames; Left > 0;) {
      const int Now = Left < ChunkFrames ? static_cast<int>(Left) : ChunkFrames;
      if (const char* Error = gme_play(Emu, Now * Channels, Samples.data())) return Error;
      const std::size_t Count = static_cast<std::size_t>(Now) * Channels;
      if (std::fwrite(Samples.data(), sizeof(short), Count, Out) != Count)
        return std::strerror(errno);
      Left -= Now;
    }
  }
  return nullptr;
}

}  // namespace

int main(int Argc, char** Argv) {
  int Seconds = 0;
  int Rate = DefaultRate;
  if ((Argc != 3 && Argc != 4) || !ParseCount(Argv[2], Seconds) ||
      (Argc == 4 && !ParseCount(Argv[3], Rate))) {
    std::fprintf(stderr, "usage: korvex_render FILE SECONDS [RATE]\n");
    return 2;
  }
  const char* Name = Argv[1];
  // libgme plays from this buffer without a copy of its own, so it lives
  // until gme_delete.
  std::vector<char> Bytes;
  if (!ReadWholeFile(Name, Bytes)) return Fail(Name, std::strerror(errno));

  Music_Emu* Emu = nullptr;
  if (const char* Error = gme_open_data(Bytes.data(), static_cast<long>(Bytes.size()), &Emu, Rate))
    return Fail(Name, Error);
  // Silence is part of what is compared: a track must not end early because
  // it went quiet.
  gme_ignore_silence(Emu, 1);
  const char* Error = RenderTracks(Emu, static_cast<long>(Seconds) * Rate, stdout);
  gme_delete(Emu);
  if (Error == nullptr && std::fflush(stdout) != 0) Error = std::strerror(errno);
  return Error != nullptr ? Fail(Name, Error) : 0;
}
