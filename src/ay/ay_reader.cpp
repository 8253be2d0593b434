#include "ay/ay_reader.h"

#include <cstring>
#include <new>
#include <unordered_map>

namespace {

TWordBytes ReadWordBytes(TAyModel& Model, TLocation Where) {
  TWordBytes Bytes;
  ReadExactly(Model.AyFile, Bytes.data(), Bytes.size(), Where);
  return Bytes;
}

std::uint16_t ReadWord(TAyModel& Model, TLocation Where) {
  return SwapWord(ReadWordBytes(Model, Where));
}

std::string ReadTextAt(TAyModel& Model, std::int64_t Position, TLocation SeekWhere,
                       TLocation ReadWhere) {
  SetPosition(Model.AyFile, Position, SeekWhere);
  return ReadText(Model, ReadWhere);
}

// Appends one block, applying the address cut and the file cut.
void ReadBlockEntry(TAyModel& Model, TBlockList& List, std::uint16_t Address) {
  std::uint16_t Length = ReadWord(Model, TLocation::ReadBlockLength);
  if (Address + std::int64_t{Length} > AddressSpaceSize)
    Length = static_cast<std::uint16_t>(AddressSpaceSize - Address);

  const TWordBytes OffsetPointer = ReadWordBytes(Model, TLocation::ReadBlockOffset);
  const std::int64_t Offset =
      PointerTarget(GetPosition(Model.AyFile) - BlockEntrySize + OffsetPointerField, OffsetPointer);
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

  const std::int64_t EntryStart = EntryEnd - SongEntrySize;

  std::string Name =
      ReadTextAt(Model, PointerTarget(EntryStart + NamePointerField, Entry.NamePointer),
                 TLocation::SeekSongName, TLocation::ReadSongName);

  SetPosition(File, PointerTarget(EntryStart + DataPointerField, Entry.DataPointer),
              TLocation::SeekSongData);
  TSongData Data;
  ReadExactly(File, &Data, sizeof Data, TLocation::ReadSongData);
  const std::int64_t DataStart = GetPosition(File) - SongDataSize;

  SetPosition(File, PointerTarget(DataStart + PointsPointerField, Data.PointsPointer),
              TLocation::SeekPoints);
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

  const std::int64_t Table = PointerTarget(DataStart + BlocksPointerField, Data.BlocksPointer);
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

  Model.AuthorText = ReadTextAt(Model, PointerTarget(AuthorPointerField, Header.AuthorPointer),
                                TLocation::SeekAuthorText, TLocation::ReadAuthorText);
  Model.MiscText = ReadTextAt(Model, PointerTarget(MiscPointerField, Header.MiscPointer),
                              TLocation::SeekMiscText, TLocation::ReadMiscText);

  SetPosition(File, PointerTarget(SongTablePointerField, Header.SongTablePointer),
              TLocation::SeekSongTable);
  TTablesRead Tables;
  for (int Song = 0; Song <= Header.LastSongIndex; ++Song) ReadSong(Model, Tables);
  return true;
}
