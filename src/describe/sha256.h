// SHA-256 (FIPS 180-4) of bytes in memory: the content hash that names a
// block's bytes across files. Where the processor has its SHA instructions
// (x86-64), they do the rounds; elsewhere plain code does, with the same
// result.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

using TSha256 = std::array<std::uint8_t, 32>;

TSha256 Sha256(std::string_view Bytes);
// The same from the plain code alone, whatever the processor, so that the
// two can be checked against each other.
TSha256 PlainSha256(std::string_view Bytes);
// The hashes of two byte strings at once, the rounds of one in the waits of
// the other's: where the SHA instructions do them, about 1.4 times as fast
// as one after the other.
void Sha256Two(std::string_view First, std::string_view Second, TSha256& FirstHash,
               TSha256& SecondHash);

// The hash as 64 lower-case hexadecimal digits, as sha256sum writes it.
std::array<char, 64> Sha256Hex(const TSha256& Hash);
