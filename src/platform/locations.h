// Every checked operation of the run has its own fixed number. A run-time
// error report prints it as eight hexadecimal digits, so a report names the
// failing operation the same way in every build and on every platform.
// Numbers are never reused or renumbered; new sites take new numbers. The
// position and size queries (0x20C, 0x211, 0x218, 0x219) answer from the
// open file's record and can no longer fail; their numbers stay retired.
#pragma once

#include <cstdint>

enum class TLocation : std::uint32_t {
  // Run and console (1xx).
  UsageLine1 = 0x101,
  UsageLine2 = 0x102,
  AuthorLine = 0x103,
  MiscLine = 0x104,
  RefusalLine = 0x105,
  CloseDescriptorFile = 0x106,
  CloseAyFile = 0x107,
  RunMemory = 0x108,

  // AY reader (2xx).
  OpenAyFile = 0x201,
  ReadHeader = 0x202,
  RejectNotAyLine = 0x203,
  RejectNotEmulLine = 0x204,
  CloseRejectedAyFile = 0x205,
  SeekAuthorText = 0x206,
  ReadAuthorText = 0x207,
  SeekMiscText = 0x208,
  ReadMiscText = 0x209,
  SeekSongTable = 0x20A,
  ReadSongTableEntry = 0x20B,
  GetSongTableEntryEnd = 0x20C,
  SeekSongName = 0x20D,
  ReadSongName = 0x20E,
  SeekSongData = 0x20F,
  ReadSongData = 0x210,
  GetSongDataEnd = 0x211,
  SeekPoints = 0x212,
  ReadPoints = 0x213,
  SeekBlockTable = 0x214,
  ReadBlockAddress = 0x215,
  ReadBlockLength = 0x216,
  ReadBlockOffset = 0x217,
  GetBlockOffsetEnd = 0x218,
  GetAyFileSize = 0x219,
  SeekNextSongTableEntry = 0x21A,
  TextMemory = 0x21B,
  SongListMemory = 0x21C,
  BlockListMemory = 0x21D,

  // Output (3xx).
  CreateDescriptorFile = 0x301,
  WriteDescriptorLine = 0x302,
  SongTitleLine = 0x303,
  SeekBlockBytes = 0x304,
  ReadBlockBytes = 0x305,
  CreateBlockFile = 0x306,
  WriteBlockFile = 0x307,
  CloseBlockFile = 0x308,
  WrittenBlocksMemory = 0x309,
  DescriptorMemory = 0x30A,

  // Packer (4xx).
  PackOpenDescriptor = 0x401,
  PackDescriptorInfo = 0x402,
  PackReadDescriptor = 0x403,
  PackCloseDescriptor = 0x404,
  PackOpenBlockFile = 0x405,
  PackBlockFileInfo = 0x406,
  PackReadBlockFile = 0x407,
  PackCloseBlockFile = 0x408,
  PackCreateTemporary = 0x409,
  PackWriteOutput = 0x40A,
  PackSyncOutput = 0x40B,
  PackCloseOutput = 0x40C,
  PackRenameOutput = 0x40D,
  PackMessageLine = 0x40E,
  PackStandardOutput = 0x40F,
  PackResolveBlockDirectory = 0x410,
  PackResolveBlockFile = 0x411,
  PackOpenResolvedBlockFile = 0x412,
  PackOutputPermissions = 0x413,
  PackSyncOutputDirectory = 0x414,
  PackReadStandardInput = 0x415,
  PackWriteStandardOutput = 0x416,
  PackStandardInputInfo = 0x417,
  PackStandardOutputInfo = 0x418,

  // korvex-info (5xx).
  InfoOpenFile = 0x501,
  InfoFileInfo = 0x502,
  InfoReadFile = 0x503,
  InfoCloseFile = 0x504,
  InfoCreateMap = 0x505,
  InfoWriteMap = 0x506,
  InfoCloseMap = 0x507,
  InfoRenameMap = 0x508,
  InfoStandardOutput = 0x509,
  InfoMessageLine = 0x50A,
  InfoIdentifyFile = 0x510,  // a FILE opened to learn its identity, before any map
  InfoStandardInputInfo = 0x511,
  InfoReadStandardInput = 0x512,
  InfoMakeMapDirectory = 0x520,
  InfoOpenMap = 0x521,  // an existing map read, to be left as it is when unchanged
  InfoMapInfo = 0x522,
  InfoReadMap = 0x523,
  InfoCloseReadMap = 0x524,
  InfoCreateIndex = 0x525,
  InfoWriteIndex = 0x526,
  InfoCloseIndex = 0x527,
  InfoRenameIndex = 0x528,

  // korvex-unpack (6xx); the splits themselves report korvex's own numbers.
  UnpackListDirectory = 0x601,
  UnpackMakeDirectory = 0x602,
  UnpackMakeTemporary = 0x603,
  UnpackRename = 0x604,
  UnpackMessageLine = 0x605,
  UnpackStandardOutput = 0x606,
  UnpackResolveName = 0x607,
  UnpackOpenFailed = 0x608,  // a file that failed, read again to say why
  UnpackFailedInfo = 0x609,
  UnpackReadFailed = 0x60A,
  UnpackCloseFailed = 0x60B,
};
