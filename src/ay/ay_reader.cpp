#include "ay/ay_reader.h"

#include <cstring>
#include <new>
#include <unordered_map>

namespace {

using TWordBytes = std::array<unsigned char, 2>;

TWordBytes ReadWordBytes(TAyModel& Model, TLocation Where) {
  TWordBytes Bytes;
  ReadExactly(Model.AyFile, Bytes.data(), Bytes.size(), Where);
  return Bytes;
}

std::uint16_t ReadWord(TAyModel& Model, TLocation Where) {
  return SwapWord(ReadWordBytes(Model, Where));
}

// The target of a relative pointer whose field starts at FieldPosition.
std::int64_t PointerTarget(std::int64_t FieldPosition, const TWordBytes& Pointer) {
  return FieldPosition + SwapOffset(Pointer);
}

std::string ReadTextAt(TAyModel& Model, std::int64_t Position, TLocation SeekWhere,
                       TLocation ReadWhere) {
  SetPosition(Model.AyFile, Position, SeekWhere);
  return ReadText(Model, ReadWhere);
}

// Song table entry, 4 bytes.
struct TSongEntry {
  TWordBytes NamePointer;
  TWordBytes DataPointer;
};

// Song data record, 14 bytes.
struct TSongData {
  std::array<unsigned char, 4> Unused;
  TWordBytes SongLength;
  TWordBytes FadeLength;
  std::uint8_t HiReg;
  std::uint8_t LoReg;
  TWordBytes PointsPointer;
  TWordBytes BlocksPointer;
};
static_assert(sizeof(TSongEntry) == 4 && sizeof(TSongData) == 14);

// Entry-point record, 6 bytes.
struct TPoints {
  TWordBytes Stack;
  TWordBytes Init;
  TWordBytes Interrupt;
};
static_assert(sizeof(TPoints) == 6);

// Appends one block, applying the address cut and the file cut.
void ReadBlockEntry(TAyModel& Model, TBlockList& List, std::uint16_t Address) {
  std::uint16_t Length = ReadWord(Model, TLocation::ReadBlockLength);
  if (Address + std::int64_t{Length} > AddressSpaceSize)
    Length = static_cast<std::uint16_t>(AddressSpaceSize - Address);

  const TWordBytes OffsetPointer = ReadWordBytes(Model, TLocation::ReadBlockOffset);
  const std::int64_t Offset = PointerTarget(GetPosition(Model.AyFile) - 2, OffsetPointer);
  const std::int64_t FileSize = GetSize(Model.AyFile);
  // Taken modulo 65,536: an offset past the end of the file gets a length
  // of the wrapped difference, and reading it fails later.
  if (FileSize < Offset + Length) Length = static_cast<std::uint16_t>(FileSize - Offset);

  try {
    List.Addresses.push_back(Address);
    List.Lengths.push_back(Length);
    List.Offsets.push_back(Offset);
  } catch (const std::bad_alloc&) {
    RunError(OutOfMemoryCode, TLocation::BlockListMemory);
  }
}

void ReadBlockTable(TAyModel& Model, TBlockList& List) {
  for (std::uint16_t Address = ReadWord(Model, TLocation::ReadBlockAddress); Address != 0;
       Address = ReadWord(Model, TLocation::ReadBlockAddress))
    ReadBlockEntry(Model, List, Address);
}

// Where each block table read so far starts, and its entry in BlockLists.
using TTablesRead = std::unordered_map<std::int64_t, std::uint32_t>;

// Reads the table at the current position, Table, into a list of its own,
// unless an earlier song read it already: a file of many songs sharing one
// long table costs one pass over it and one list.
void ReadOrShareBlockTable(TAyModel& Model, TSong& Song, std::int64_t Table, TTablesRead& Tables) {
  bool IsNew = false;
  try {
    const auto Found =
        Tables.try_emplace(Table, static_cast<std::uint32_t>(Model.BlockLists.size()));
    Song.BlockList = Found.first->second;
    IsNew = Found.second;
    if (IsNew) Model.BlockLists.emplace_back();
  } catch (const std::bad_alloc&) {
    RunError(OutOfMemoryCode, TLocation::BlockListMemory);
  }
  if (IsNew) ReadBlockTable(Model, Model.BlockLists[Song.BlockList]);
}

void ReadSong(TAyModel& Model, TTablesRead& Tables) {
  TInputFile& File = Model.AyFile;
  TSongEntry Entry;
  ReadExactly(File, &Entry, sizeof Entry, TLocation::ReadSongTableEntry);
  const std::int64_t EntryEnd = GetPosition(File);

  std::string Name = ReadTextAt(Model, PointerTarget(EntryEnd - 4, Entry.NamePointer),
                                TLocation::SeekSongName, TLocation::ReadSongName);

  SetPosition(File, PointerTarget(EntryEnd - 2, Entry.DataPointer), TLocation::SeekSongData);
  TSongData Data;
  ReadExactly(File, &Data, sizeof Data, TLocation::ReadSongData);
  const std::int64_t DataEnd = GetPosition(File);

  SetPosition(File, PointerTarget(DataEnd - 4, Data.PointsPointer), TLocation::SeekPoints);
  TPoints Points;
  ReadExactly(File, &Points, sizeof Points, TLocation::ReadPoints);

  TSong Song;
  Song.Stack = SwapWord(Points.Stack);
  Song.Init = SwapWord(Points.Init);
  Song.Interrupt = SwapWord(Points.Interrupt);
  Song.HiReg = Data.HiReg;
  Song.LoReg = Data.LoReg;
  Song.SongLength = SwapWord(Data.SongLength);
  Song.FadeLength = SwapWord(Data.FadeLength);

  const std::int64_t Table = PointerTarget(DataEnd - 2, Data.BlocksPointer);
  SetPosition(File, Table, TLocation::SeekBlockTable);
  ReadOrShareBlockTable(Model, Song, Table, Tables);
  ApplyDefaultInit(Song, BlocksOf(Model, Song));

  try {
    Model.SongNames.push_back(std::move(Name));
    Model.Songs.push_back(std::move(Song));
  } catch (const std::bad_alloc&) {
    RunError(OutOfMemoryCode, TLocation::SongListMemory);
  }
  SetPosition(File, EntryEnd, TLocation::SeekNextSongTableEntry);
}

bool Reject(TAyModel& Model, std::string_view Message, TLocation LineWhere) {
  WriteConsoleLine(Message, LineWhere);
  CloseInput(Model.AyFile, TLocation::CloseRejectedAyFile);
  return false;
}

}  // namespace

void ApplyDefaultInit(TSong& Song, const TBlockList& Blocks) {
  if (Song.Init == 0 && !Blocks.Addresses.empty()) Song.Init = Blocks.Addresses[0];
}

std::uint16_t SwapWord(const std::array<unsigned char, 2>& Bytes) {
  return static_cast<std::uint16_t>((Bytes[0] << 8) | Bytes[1]);
}

std::int16_t SwapOffset(const std::array<unsigned char, 2>& Bytes) {
  return static_cast<std::int16_t>(SwapWord(Bytes));
}

std::string ReadText(TAyModel& Model, TLocation Where) {
  std::string Text;
  try {
    for (unsigned char Byte = ReadByte(Model.AyFile, Where); Byte != 0;
         Byte = ReadByte(Model.AyFile, Where))
      Text.push_back(static_cast<char>(Byte));
  } catch (const std::bad_alloc&) {
    RunError(OutOfMemoryCode, TLocation::TextMemory);
  }
  return Text;
}

bool ReadAyFile(TAyModel& Model, const std::string& FileName) {
  TInputFile& File = Model.AyFile;
  OpenInput(File, FileName, TLocation::OpenAyFile);
  TAyHeader& Header = Model.Header;
  ReadExactly(File, &Header, sizeof Header, TLocation::ReadHeader);

  if (std::memcmp(Header.FileId.data(), "ZXAY", 4) != 0)
    return Reject(Model, "Error: Not .AY file", TLocation::RejectNotAyLine);
  if (std::memcmp(Header.TypeId.data(), "EMUL", 4) != 0)
    return Reject(Model, "Error: Not Z80 emulation .AY file", TLocation::RejectNotEmulLine);

  Model.AuthorText = ReadTextAt(Model, PointerTarget(12, Header.AuthorPointer),
                                TLocation::SeekAuthorText, TLocation::ReadAuthorText);
  Model.MiscText = ReadTextAt(Model, PointerTarget(14, Header.MiscPointer), TLocation::SeekMiscText,
                              TLocation::ReadMiscText);

  SetPosition(File, PointerTarget(18, Header.SongTablePointer), TLocation::SeekSongTable);
  TTablesRead Tables;
  for (int Song = 0; Song <= Header.LastSongIndex; ++Song) ReadSong(Model, Tables);
  return true;
}
