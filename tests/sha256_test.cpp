// The content hash: the published test vectors, and every length around
// the block size against the plain code. (The corpus's blocks are checked
// against sha256sum in info_cli_test.cpp.)
#include <gtest/gtest.h>

#include <string>

#include "describe/sha256.h"

namespace {

std::string Hex(const TSha256& Hash) {
  const std::array<char, 64> Text = Sha256Hex(Hash);
  return std::string(Text.data(), Text.size());
}

TEST(Sha256, KnownVectors) {
  const struct {
    std::string Label;
    std::string Bytes;
    std::string Hash;
  } Rows[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks of padding", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& Row : Rows) {
    EXPECT_EQ(Hex(Sha256(Row.Bytes)), Row.Hash) << Row.Label;
    EXPECT_EQ(Hex(PlainSha256(Row.Bytes)), Row.Hash) << Row.Label;
  }
}

// Where the processor has SHA instructions they hash, and the plain code
// must agree with them at every length, each tail and padding included.
TEST(Sha256, InstructionsAgreeWithThePlainCode) {
  std::string Bytes;
  for (std::size_t Size = 0; Size <= 1100; ++Size) {
    EXPECT_EQ(Hex(Sha256(Bytes)), Hex(PlainSha256(Bytes))) << Size;
    Bytes += static_cast<char>(Size * 131 + 7);
  }
}

}  // namespace
