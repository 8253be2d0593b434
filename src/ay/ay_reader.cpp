#include "ay/ay_reader.h"

#include <cstring>
#include <iterator>
#include <limits>
#include <map>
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

// Where each text held in TAyModel::Texts starts, and its entry there. Held
// texts never overlap: two texts that share a byte share the zero byte that
// ends them, and only the longer is held.
using TTextsRead = std::map<std::int64_t, std::uint32_t>;

// Reads the text at Position. A text that starts within a held one is its
// end and needs no read; one that runs into a held text is read up to there,
// and the held text then starts where it starts. The position is left
// anywhere: every caller sets its own next.
TText ReadTextAt(TAyModel& Model, TTextsRead& Texts, std::int64_t Position, TLocation SeekWhere,
                 TLocation ReadWhere) {
  SetPosition(Model.AyFile, Position, SeekWhere);
  const auto Next = Texts.upper_bound(Position);
  if (Next != Texts.begin()) {
    const auto& [Start, Held] = *std::prev(Next);
    const std::int64_t ZeroAt = Start + static_cast<std::int64_t>(Model.Texts[Held].size());
    if (Position <= ZeroAt) return {Held, static_cast<std::size_t>(ZeroAt - Position)};
  }
  std::int64_t Before =
      Next == Texts.end() ? std::numeric_limits<std::int64_t>::max() : Next->first - Position;
  try {
    std::string Text;
    for (;;) {
      if (Before-- == 0) {
        // The rest is the held text at Next.
        const std::uint32_t Held = Next->second;
        Text += Model.Texts[Held];
        Model.Texts[Held].swap(Text);
        Texts.erase(Next);
        Texts.emplace(Position, Held);
        return {Held, Model.Texts[Held].size()};
      }
      const unsigned char Byte = ReadByte(Model.AyFile, ReadWhere);
      if (Byte == 0) break;
      Text.push_back(static_cast<char>(Byte));
    }
    const auto Held = static_cast<std::uint32_t>(Model.Texts.size());
    const std::size_t Length = Text.size();
    Model.Texts.push_back(std::move(Text));
    Texts.emplace(Position, Held);
    return {Held, Length};
  } catch (const std::bad_alloc&) {
    RunError(OutOfMemoryCode, TLocation::TextMemory);
  }
}

// Appends one block, cut as CutBlock says.
void ReadBlockEntry(TAyModel& Model, TBlockList& List, std::uint16_t Address) {
  const std::uint16_t Length = ReadWord(Model, TLocation::ReadBlockLength);
  const TWordBytes OffsetPointer = ReadWordBytes(Model, TLocation::ReadBlockOffset);
  const std::int64_t Offset =
      PointerTarget(GetPosition(Model.AyFile) - BlockEntrySize + OffsetPointerField, OffsetPointer);
  const TBlockCut Cut = CutBlock(Address, Length, Offset, GetSize(Model.AyFile));

  try {
    List.Addresses.push_back(Address);
    List.Lengths.push_back(Cut.Held);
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

// The structures met so far, that songs reaching them again share.
struct TRead {
  TTablesRead Tables;
  TTextsRead Texts;
};

void ReadSong(TAyModel& Model, TRead& Read) {
  TInputFile& File = Model.AyFile;
  TSongEntry Entry;
  ReadExactly(File, &Entry, sizeof Entry, TLocation::ReadSongTableEntry);
  const std::int64_t EntryEnd = GetPosition(File);

  const std::int64_t EntryStart = EntryEnd - SongEntrySize;

  const TText Name =
      ReadTextAt(Model, Read.Texts, PointerTarget(EntryStart + NamePointerField, Entry.NamePointer),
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
  ReadOrShareBlockTable(Model, Song, Table, Read.Tables);
  const TBlockList& Blocks = BlocksOf(Model, Song);
  Song.Init = SongInit(Song.Init, Blocks.Addresses.empty() ? 0 : Blocks.Addresses[0]);

  try {
    Model.SongNames.push_back(Name);
    Model.Songs.push_back(std::move(Song));
  } catch (const std::bad_alloc&) {
    RunError(OutOfMemoryCode, TLocation::SongListMemory);
  }
  SetPosition(File, EntryEnd, TLocation::SeekNextSongTableEntry);
}

bool Reject(TAyModel& Model, std::string_view Message, TLocation LineWhere) {
  WriteConsoleLine(Model.Console, Message, LineWhere);
  CloseInput(Model.AyFile, TLocation::CloseRejectedAyFile);
  return false;
}

}  // namespace

bool ReadAyFile(TAyModel& Model, const std::string& FileName) {
  TInputFile& File = Model.AyFile;
  OpenInput(File, FileName, Model.OpenWithoutWaiting, TLocation::OpenAyFile);
  TAyHeader& Header = Model.Header;
  ReadExactly(File, &Header, sizeof Header, TLocation::ReadHeader);

  if (std::memcmp(Header.FileId.data(), AyFileId.data(), AyFileId.size()) != 0)
    return Reject(Model, "Error: Not .AY file", TLocation::RejectNotAyLine);
  if (std::memcmp(Header.TypeId.data(), EmulationTypeId.data(), EmulationTypeId.size()) != 0)
    return Reject(Model, "Error: Not Z80 emulation .AY file", TLocation::RejectNotEmulLine);

  TRead Read;
  Model.AuthorText =
      ReadTextAt(Model, Read.Texts, PointerTarget(AuthorPointerField, Header.AuthorPointer),
                 TLocation::SeekAuthorText, TLocation::ReadAuthorText);
  Model.MiscText =
      ReadTextAt(Model, Read.Texts, PointerTarget(MiscPointerField, Header.MiscPointer),
                 TLocation::SeekMiscText, TLocation::ReadMiscText);

  SetPosition(File, PointerTarget(SongTablePointerField, Header.SongTablePointer),
              TLocation::SeekSongTable);
  for (int Song = 0; Song <= Header.LastSongIndex; ++Song) ReadSong(Model, Read);
  return true;
}
