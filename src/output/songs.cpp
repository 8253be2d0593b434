#include <new>

#include "output/output.h"
#include "text/bytes.h"

namespace {

// Writes the block's bytes into a new file of its own straight from the AY
// file's read window: a copy through a 64 KiB image of the address space
// would touch a fresh page of memory for every 4 KiB of blocks, and the image
// holds nothing else a block file is made from.
void WriteBlockFile(TOutput& Output, TAyModel& Model, const TBlock& Block, std::uint16_t Address) {
  SetPosition(Model.AyFile, Block.Offset, TLocation::SeekBlockBytes);
  // A block whose offset lies within the file always fits the address
  // space; one that does not fit starts past the end of the file, where a
  // read finds no bytes at all.
  if (Address + std::int64_t{Block.Length} > AddressSpaceSize)
    RunError(ShortReadCode, TLocation::ReadBlockBytes);
  const unsigned char* Bytes = ReadInPlace(Model.AyFile, Block.Length, TLocation::ReadBlockBytes);

  TOutputFile& File = Output.BlockFile;
  std::string Scratch;
  CreateOutput(File, OutputPath(Output, Block.Name, Scratch), Block.MayWait,
               TLocation::CreateBlockFile);
  WriteExactly(File, Bytes, Block.Length, TLocation::WriteBlockFile);
  CloseOutput(File, TLocation::CloseBlockFile);
  Output.BlockBytes += Block.Length;
}

void WriteSongTitle(TConsole& Console, int Song, std::string_view Name) {
  if (!Console.Shown) return;
  std::string Line = "Song #";
  AppendDecimal(Line, static_cast<std::uint64_t>(Song));
  Line += " Title: ";
  Line += Name;
  WriteConsoleLine(Console, Line, TLocation::SongTitleLine);
}

}  // namespace

const TBlock* FindBlock(const TOutput& Output, std::int64_t Offset, std::uint16_t Length) {
  auto Found = Output.BlockIndex.find(BlockKey(Offset, Length));
  return Found == Output.BlockIndex.end() ? nullptr : &Output.WrittenBlocks[Found->second];
}

void PlanBlockFiles(TOutput& Output, const TAyModel& Model) {
  try {
    Output.WrittenBlocks.clear();
    Output.BlockIndex.clear();
    Output.BlockFilesOfList.assign(Model.BlockLists.size(), {});
    std::vector<bool> Planned(Model.BlockLists.size(), false);
    for (std::size_t Song = 0; Song < Model.Songs.size(); ++Song) {
      const TSong& S = Model.Songs[Song];
      // A shared list was planned with the first song that has it.
      if (Planned[S.BlockList]) continue;
      Planned[S.BlockList] = true;
      const TBlockList& List = BlocksOf(Model, S);
      std::vector<std::uint32_t>& Files = Output.BlockFilesOfList[S.BlockList];
      Files.reserve(List.Addresses.size());
      for (std::size_t J = 0; J < List.Addresses.size(); ++J) {
        if (const TBlock* Known = FindBlock(Output, List.Offsets[J], List.Lengths[J])) {
          Files.push_back(static_cast<std::uint32_t>(Known - Output.WrittenBlocks.data()));
          continue;
        }
        const auto Next = static_cast<std::uint32_t>(Output.WrittenBlocks.size());
        Output.WrittenBlocks.push_back(
            {List.Offsets[J], List.Lengths[J],
             BlockFileName(Output.NamePrefix, static_cast<int>(Song), static_cast<int>(J) + 1)});
        Output.BlockIndex.emplace(BlockKey(List.Offsets[J], List.Lengths[J]), Next);
        Files.push_back(Next);
      }
    }
  } catch (const std::bad_alloc&) {
    RunError(OutOfMemoryCode, TLocation::WrittenBlocksMemory);
  }
}

void WriteSongSection(TOutput& Output, TAyModel& Model, int Song) {
  const TSong& S = Model.Songs[static_cast<std::size_t>(Song)];
  for (const TDescriptorKey& Key : DescriptorKeys)
    if (IsSongNumber(Key))
      WriteNumberLine(Output, static_cast<TDescriptorKeyIndex>(IndexOfKey(Key)),
                      SongNumber(Key, S));
  const TBlockList& List = BlocksOf(Model, S);
  const std::vector<std::uint32_t>& Files = Output.BlockFilesOfList[S.BlockList];
  for (std::size_t J = 0; J < List.Addresses.size(); ++J) {
    const TBlock& Block = Output.WrittenBlocks[Files[J]];
    // Files are created in the order their blocks first appear, so an entry
    // not yet created is the next one.
    if (Files[J] == Output.FilesCreated) {
      WriteBlockFile(Output, Model, Block, List.Addresses[J]);
      ++Output.FilesCreated;
    }
    WriteKeyLine(Output, CodeNameKey, Block.Name);
    WriteNumberLine(Output, CodeAddressKey, List.Addresses[J]);
  }
}

void WriteSongs(TOutput& Output, TAyModel& Model) {
  Output.FilesCreated = 0;
  for (std::size_t Song = 0; Song < Model.Songs.size(); ++Song) {
    const std::string_view Name = TextOf(Model, Model.SongNames[Song]);
    WriteSongTitle(Model.Console, static_cast<int>(Song), Name);
    WriteDescriptorLine(Output, NewSongLine);
    WriteKeyLine(Output, NameKey, Name);
    WriteSongSection(Output, Model, static_cast<int>(Song));
  }
}
