// Writes the seed corpus of the packer's fuzz target into the directory
// given as the argument: descriptors as korvex writes them and as people
// edit them, each followed by the bytes of its blocks (see fuzz_pack.cpp).
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "ay_builder.h"

namespace {

struct TSeed {
  const char* Name;
  std::string Descriptor;
  std::vector<std::string> Blocks;
};

std::string Framed(const TSeed& Seed) {
  std::string Bytes = Seed.Descriptor;
  Bytes += '\0';
  for (const std::string& Block : Seed.Blocks) {
    const std::size_t Size = Block.size();
    Bytes += static_cast<char>(Size >> 16 & 0xFF);
    Bytes += static_cast<char>(Size >> 8 & 0xFF);
    Bytes += static_cast<char>(Size & 0xFF);
    Bytes += Block;
  }
  return Bytes;
}

std::string Song(const std::string& Name, const std::string& Blocks, const char* End = "\r\n") {
  const std::string E = End;
  return "NewSong" + E + "Name=" + Name + E + "Stack=65535" + E + "INIT=32768" + E +
         "INTERRUPT=32774" + E + "HiReg=0" + E + "LoReg=0" + E + "SongLength=6000" + E +
         "FadeLength=250" + E + Blocks;
}

std::string Block(const std::string& Name, unsigned Address) {
  return "CodeName=" + Name + "\r\nCodeAddress=" + std::to_string(Address) + "\r\n";
}

const std::string Header =
    "Author=Ann Example\r\nMisc=Seed\r\nFirstSong=0\r\nFileVersion=0\r\nPlayerVersion=3\r\n";

std::vector<TSeed> Seeds() {
  std::vector<TSeed> All;
  All.push_back(
      {"one-song", Header + Song("One", Block("tun_0_1.BIN", 32768)), {std::string(40, '\x11')}});
  All.push_back({"shared",
                 Header + Song("One", Block("tun_0_1.BIN", 32768) + Block("tun_0_2.BIN", 36864)) +
                     Song("Two", Block("tun_0_1.BIN", 16384) + Block("tun_1_2.BIN", 40960)),
                 {std::string(40, '\x01'), std::string(9, '\x07'), std::string(17, '\x03')}});
  All.push_back({"empty-blocks",
                 Header + Song("E", Block("tun_0_1.BIN", 4096) + Block("tun_0_2.BIN", 8192) +
                                        Block("tun_0_3.BIN", 65535)),
                 {"", "", "x"}});
  // Texts with line ends of their own, a line end of LF alone, hexadecimal
  // numbers with blanks, keys in other letter cases.
  All.push_back({"joined",
                 "Author=  two\r\nlines  \r\nmisc=a=b\nFIRSTSONG= 0x01 \r\nFileVersion=#0A\r\n" +
                     Song("x\r\ny\nz", Block("tun_0_1.BIN", 0xFF00), "\n") + Song("", ""),
                 {std::string(256, '\x7F')}});
  std::string Many = Header;
  for (int I = 0; I < 256; ++I) {
    // Appended: g++ 12 at -O3 misreads "S" + std::to_string(I) (-Wrestrict).
    std::string Name = "S";
    Name += std::to_string(I);
    Many += Song(Name, Block("tun_0_1.BIN", 0x8000 + I));
  }
  All.push_back({"256-songs", Many, {"abc"}});
  // A block of 65,535 bytes at the lowest address, and one that does not fit.
  All.push_back(
      {"largest", Header + Song("L", Block("tun_0_1.BIN", 1)), {std::string(65535, '\x55')}});
  All.push_back(
      {"too-large", Header + Song("L", Block("tun_0_1.BIN", 2)), {std::string(65535, '\x55')}});
  return All;
}

}  // namespace

int main(int ArgumentCount, char** Arguments) {
  if (ArgumentCount != 2) {
    std::fprintf(stderr, "usage: korvex_pack_fuzz_seeds DIRECTORY\n");
    return 2;
  }
  try {
    for (const TSeed& Seed : Seeds())
      WriteBytes(std::string(Arguments[1]) + "/" + Seed.Name, Framed(Seed));
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "korvex_pack_fuzz_seeds: %s\n", Error.what());
    return 1;
  }
  return 0;
}
