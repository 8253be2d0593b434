/*
 * Computes SHA-256 hashes of bytes held in memory, for one message or for two side by side, and
 * writes a hash out as hexadecimal digits. A message's running state is eight words in a TState: a
 * block function takes in whole 64-byte blocks, then Finish takes in what is left with the padding
 * and reads the hash out of the words. Blocks and BlocksTwo choose between the processor's SHA
 * instructions and portable code, and both ways give the same hash. Nothing is shared between
 * calls but constant tables and the remembered answer whether the instructions exist.
 */
#include "describe/sha256.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define KORVEX_SHA_INSTRUCTIONS 1
#endif

namespace {

constexpr std::uint32_t RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::size_t BlockSize = 64;

// Bits must lie from 1 to 31: with 0 the left shift would be by 32, which is undefined for a
// 32-bit word. The callers here pass constants from 2 to 25.
std::uint32_t Rotate(std::uint32_t Value, int Bits) {
  return (Value >> Bits) | (Value << (32 - Bits));
}

std::uint32_t BigEndianWord(const std::uint8_t* Bytes) {
  // Each byte is widened before its shift, since a plain uint8_t would become a signed int and a
  // byte of 0x80 or more would not fit it after a shift by 24. The bytes 61 62 63 80 give
  // 0x61626380 whatever the machine's byte order, and Bytes needs no alignment.
  return std::uint32_t{Bytes[0]} << 24 | std::uint32_t{Bytes[1]} << 16 |
         std::uint32_t{Bytes[2]} << 8 | std::uint32_t{Bytes[3]};
}

// Takes Blocks whole blocks into State, which is left as it was when Blocks is 0. All sums wrap at
// 32 bits, as SHA-256 requires, so the words must stay unsigned.
void PlainBlocks(std::uint32_t State[8], const std::uint8_t* Data, std::size_t Blocks) {
  for (; Blocks > 0; --Blocks, Data += BlockSize) {
    std::uint32_t W[64];
    for (std::size_t T = 0; T < 16; ++T) W[T] = BigEndianWord(Data + 4 * T);
    for (int T = 16; T < 64; ++T) {
      const std::uint32_t S0 = Rotate(W[T - 15], 7) ^ Rotate(W[T - 15], 18) ^ (W[T - 15] >> 3);
      const std::uint32_t S1 = Rotate(W[T - 2], 17) ^ Rotate(W[T - 2], 19) ^ (W[T - 2] >> 10);
      W[T] = W[T - 16] + S0 + W[T - 7] + S1;
    }
    std::uint32_t A = State[0], B = State[1], C = State[2], D = State[3];
    std::uint32_t E = State[4], F = State[5], G = State[6], H = State[7];
    for (int T = 0; T < 64; ++T) {
      const std::uint32_t T1 = H + (Rotate(E, 6) ^ Rotate(E, 11) ^ Rotate(E, 25)) +
                               ((E & F) ^ (~E & G)) + RoundConstants[T] + W[T];
      const std::uint32_t T2 =
          (Rotate(A, 2) ^ Rotate(A, 13) ^ Rotate(A, 22)) + ((A & B) ^ (A & C) ^ (B & C));
      // The order matters: each variable is copied on before it is overwritten, and T1 and T2 were
      // taken from the old values.
      H = G;
      G = F;
      F = E;
      E = D + T1;
      D = C;
      C = B;
      B = A;
      A = T1 + T2;
    }
    State[0] += A;
    State[1] += B;
    State[2] += C;
    State[3] += D;
    State[4] += E;
    State[5] += F;
    State[6] += G;
    State[7] += H;
  }
}

#ifdef KORVEX_SHA_INSTRUCTIONS
// The state is held as ABEF and CDGH, as the instructions take it; the
// message in groups of four words, each group made from the four before.
struct TLane {
  __m128i Abef;
  __m128i Cdgh;
};

// State holds A to H in memory order. The shuffles give B A D C and H G F E, lowest word first;
// joining their halves gives F E B A and H G D C, which is ABEF and CDGH read from the highest
// word down.
__attribute__((target("sha,sse4.1"), always_inline)) inline TLane LoadLane(
    const std::uint32_t State[8]) {
  const __m128i Low =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(State)), 0xB1);
  const __m128i High =
      _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(State + 4)), 0x1B);
  return {_mm_alignr_epi8(Low, High, 8), _mm_blend_epi16(High, Low, 0xF0)};
}

// Undoes LoadLane: the shuffles give A B E F and G H C D, lowest word first, and the blend and the
// shift gather A to D and E to H.
__attribute__((target("sha,sse4.1"), always_inline)) inline void StoreLane(const TLane& Lane,
                                                                           std::uint32_t State[8]) {
  const __m128i Feba = _mm_shuffle_epi32(Lane.Abef, 0x1B);
  const __m128i Dchg = _mm_shuffle_epi32(Lane.Cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(State), _mm_blend_epi16(Feba, Dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(State + 4), _mm_alignr_epi8(Dchg, Feba, 8));
}

// One block of each of N messages, their rounds interleaved: a round waits
// for the one before it, and another message's round fills the wait.
template <std::size_t N>
__attribute__((target("sha,sse4.1"), always_inline)) inline void CompressLanes(
    TLane (&Lanes)[N], const std::uint8_t* const (&Data)[N]) {
  // Reverses the bytes within each 32-bit word, as the message's words are big-endian and the
  // processor loads little-endian ones.
  const __m128i ByteOrder = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  TLane Before[N];
  // The loop of groups is unrolled, so that they stay in registers instead
  // of going through memory at every round.
  __m128i Message[N][4];
  for (std::size_t L = 0; L < N; ++L) Before[L] = Lanes[L];
#pragma GCC unroll 16
  for (std::size_t Group = 0; Group < 16; ++Group) {
    const __m128i Constants =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(RoundConstants + 4 * Group));
    for (std::size_t L = 0; L < N; ++L) {
      __m128i& Words = Message[L][Group % 4];
      if (Group < 4) {
        Words = _mm_shuffle_epi8(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(Data[L] + 16 * Group)), ByteOrder);
      } else {
        // Message is a ring of four groups, and Words still holds the group made four steps ago.
        // For group 4 (W[16] to W[19]) that is W[0] to W[3]: msg1 adds the S0 terms of W[1] to
        // W[4], the shift across the last two groups supplies W[9] to W[12], and msg2 adds the S1
        // terms, the last two of which need the W[16] and W[17] it has just made.
        const __m128i& Last = Message[L][(Group + 3) % 4];
        const __m128i& BeforeLast = Message[L][(Group + 2) % 4];
        Words = _mm_sha256msg2_epu32(
            _mm_add_epi32(_mm_sha256msg1_epu32(Words, Message[L][(Group + 1) % 4]),
                          _mm_alignr_epi8(Last, BeforeLast, 4)),
            Last);
      }
      __m128i Sum = _mm_add_epi32(Words, Constants);
      // Does two rounds with the two low words of Sum and returns the new ABEF, while the old ABEF
      // is by definition the new CDGH. The two fields thus trade roles here, and the second call
      // below trades them back, so their names hold again after every group.
      Lanes[L].Cdgh = _mm_sha256rnds2_epu32(Lanes[L].Cdgh, Lanes[L].Abef, Sum);
      // Brings the two high words down, where the next two rounds look for them.
      Sum = _mm_shuffle_epi32(Sum, 0x0E);
      Lanes[L].Abef = _mm_sha256rnds2_epu32(Lanes[L].Abef, Lanes[L].Cdgh, Sum);
    }
  }
  for (std::size_t L = 0; L < N; ++L) {
    Lanes[L].Abef = _mm_add_epi32(Lanes[L].Abef, Before[L].Abef);
    Lanes[L].Cdgh = _mm_add_epi32(Lanes[L].Cdgh, Before[L].Cdgh);
  }
}

__attribute__((target("sha,sse4.1"))) void ShaInstructionBlocks(std::uint32_t State[8],
                                                                const std::uint8_t* Data,
                                                                std::size_t Blocks) {
  TLane Lanes[1] = {LoadLane(State)};
  for (; Blocks > 0; --Blocks, Data += BlockSize) {
    const std::uint8_t* const Each[1] = {Data};
    CompressLanes(Lanes, Each);
  }
  StoreLane(Lanes[0], State);
}

__attribute__((target("sha,sse4.1"))) void ShaInstructionBlocksTwo(std::uint32_t First[8],
                                                                   const std::uint8_t* FirstData,
                                                                   std::uint32_t Second[8],
                                                                   const std::uint8_t* SecondData,
                                                                   std::size_t Blocks) {
  TLane Lanes[2] = {LoadLane(First), LoadLane(Second)};
  for (; Blocks > 0; --Blocks, FirstData += BlockSize, SecondData += BlockSize) {
    const std::uint8_t* const Each[2] = {FirstData, SecondData};
    CompressLanes(Lanes, Each);
  }
  StoreLane(Lanes[0], First);
  StoreLane(Lanes[1], Second);
}

// SSSE3 is asked for as well, because the byte shuffle and _mm_alignr_epi8 belong to it. Leaf 7
// reports the SHA bit; a processor without that leaf makes the call return 0 and counts as having
// no SHA instructions.
bool HasShaInstructions() {
  unsigned A = 0, B = 0, C = 0, D = 0;
  if (__get_cpuid(1, &A, &B, &C, &D) == 0 || (C & bit_SSE4_1) == 0 || (C & bit_SSSE3) == 0)
    return false;
  if (__get_cpuid_count(7, 0, &A, &B, &C, &D) == 0) return false;
  return (B & bit_SHA) != 0;
}

// The processor is asked once, at the first call; the static keeps the answer, and C++ makes its
// initialization safe between threads.
bool Instructions() {
  static const bool There = HasShaInstructions();
  return There;
}

void Blocks(std::uint32_t State[8], const std::uint8_t* Data, std::size_t Count) {
  if (Instructions()) {
    ShaInstructionBlocks(State, Data, Count);
  } else {
    PlainBlocks(State, Data, Count);
  }
}

// Takes in Count blocks of each message, so both must hold at least that many. Without the
// instructions there is nothing to gain from interleaving, and the two run one after the other.
void BlocksTwo(std::uint32_t First[8], const std::uint8_t* FirstData, std::uint32_t Second[8],
               const std::uint8_t* SecondData, std::size_t Count) {
  if (Instructions()) {
    ShaInstructionBlocksTwo(First, FirstData, Second, SecondData, Count);
  } else {
    PlainBlocks(First, FirstData, Count);
    PlainBlocks(Second, SecondData, Count);
  }
}
#else
void Blocks(std::uint32_t State[8], const std::uint8_t* Data, std::size_t Count) {
  PlainBlocks(State, Data, Count);
}

void BlocksTwo(std::uint32_t First[8], const std::uint8_t* FirstData, std::uint32_t Second[8],
               const std::uint8_t* SecondData, std::size_t Count) {
  PlainBlocks(First, FirstData, Count);
  PlainBlocks(Second, SecondData, Count);
}
#endif

using TBlocks = void (*)(std::uint32_t State[8], const std::uint8_t* Data, std::size_t Count);

// Starts with SHA-256's initial hash value, so every message needs a TState of its own. Finish
// mixes the padding into it, after which it can take no more of the message.
struct TState {
  std::uint32_t Words[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
};

const std::uint8_t* DataOf(std::string_view Bytes) {
  return reinterpret_cast<const std::uint8_t*>(Bytes.data());
}

// The hash of Bytes whose first Done whole blocks are in State already.
TSha256 Finish(TBlocks Blocks, TState& State, std::string_view Bytes, std::size_t Done) {
  const std::uint8_t* const Data = DataOf(Bytes);
  const std::size_t Whole = Bytes.size() / BlockSize;
  Blocks(State.Words, Data + Done * BlockSize, Whole - Done);
  // The rest, the 0x80 byte, zeros and the length in bits: one block or two.
  std::uint8_t Tail[2 * BlockSize] = {};
  const std::size_t Rest = Bytes.size() % BlockSize;
  // The test keeps memcpy from being given the null pointer that an empty string_view may hold.
  if (Rest != 0) std::memcpy(Tail, Data + Whole * BlockSize, Rest);
  Tail[Rest] = 0x80;
  // The 0x80 byte and the eight length bytes need 9 bytes after the rest. A rest of 55 just fills
  // one block (55 + 9 = 64); a rest of 56 needs a second, with the length in bytes 120 to 127 of
  // Tail.
  const std::size_t TailSize = Rest + 9 <= BlockSize ? BlockSize : 2 * BlockSize;
  const std::uint64_t Bits = std::uint64_t{Bytes.size()} * 8;
  // Writes the length big-endian from the end backwards: its lowest byte goes last.
  for (int I = 0; I < 8; ++I)
    Tail[TailSize - 1 - static_cast<std::size_t>(I)] = static_cast<std::uint8_t>(Bits >> (8 * I));
  Blocks(State.Words, Tail, TailSize / BlockSize);
  TSha256 Hash;
  for (std::size_t I = 0; I < 8; ++I)
    for (std::size_t B = 0; B < 4; ++B)
      Hash[4 * I + B] = static_cast<std::uint8_t>(State.Words[I] >> (24 - 8 * B));
  return Hash;
}

TSha256 HashWith(TBlocks Blocks, std::string_view Bytes) {
  TState State;
  return Finish(Blocks, State, Bytes, 0);
}

}  // namespace

TSha256 Sha256(std::string_view Bytes) { return HashWith(Blocks, Bytes); }

// Always takes the portable code, even where the instructions exist, and gives the same hash as
// Sha256.
TSha256 PlainSha256(std::string_view Bytes) { return HashWith(PlainBlocks, Bytes); }

// Only the blocks that both messages have go through together; Finish does the remainder of each
// alone. For 200 and 100 bytes Together is 1: the first has two whole blocks and 8 bytes to go,
// the second just its 36 last bytes.
void Sha256Two(std::string_view First, std::string_view Second, TSha256& FirstHash,
               TSha256& SecondHash) {
  TState FirstState, SecondState;
  const std::size_t Together = std::min(First.size(), Second.size()) / BlockSize;
  BlocksTwo(FirstState.Words, DataOf(First), SecondState.Words, DataOf(Second), Together);
  FirstHash = Finish(Blocks, FirstState, First, Together);
  SecondHash = Finish(Blocks, SecondState, Second, Together);
}

namespace {

// Both digits of each byte, so that a byte is one copy of two.
constexpr std::array<char, 512> HexPairs = [] {
  constexpr char Digits[] = "0123456789abcdef";
  std::array<char, 512> Pairs{};
  for (std::size_t Byte = 0; Byte < 256; ++Byte) {
    Pairs[2 * Byte] = Digits[Byte >> 4];
    Pairs[2 * Byte + 1] = Digits[Byte & 0xF];
  }
  return Pairs;
}();

}  // namespace

// The text is exactly 64 lowercase digits with no zero byte after them, so it must be used with
// its size. A byte 0xAB copies the pair at 342, "ab".
std::array<char, 64> Sha256Hex(const TSha256& Hash) {
  std::array<char, 64> Text;
  for (std::size_t I = 0; I < Hash.size(); ++I)
    std::memcpy(Text.data() + 2 * I, HexPairs.data() + 2 * std::size_t{Hash[I]}, 2);
  return Text;
}
