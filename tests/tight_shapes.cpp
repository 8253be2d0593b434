/*
 * Makes test models from lists of block sizes and turns them into files. SongsOf fills a shape's
 * descriptor and its block bytes side by side, so that song S and entry B index both; ExactFill
 * and OneLongTable then add an order of parts, while the compilation shapes have none. SplitOf
 * renders a shape as named files. ArrangedAy lays out the order in two passes, offsets first and
 * bytes after, and relies on SpaceOf for the room that each part takes.
 */
#include "tight_shapes.h"

#include <algorithm>
#include <stdexcept>

namespace {

constexpr const char* Prefix = "tig";
constexpr std::uint16_t LoadAddress = 0x4000;

long Even(long Size) { return Size + (Size & 1); }

// Distinct bytes for every block, so that no two share their bytes.
TBytes BlockBytes(std::size_t Size, std::uint32_t Seed) {
  TBytes Bytes(Size);
  // The multiplier is odd, so different seeds give different starting states modulo 2^32.
  std::uint32_t State = Seed * 2654435761u + 1;
  for (std::uint8_t& Byte : Bytes) {
    State = State * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat soonest: the lowest
    // one merely alternates.
    Byte = static_cast<std::uint8_t>(State >> 24);
  }
  return Bytes;
}

// Songs of the block sizes given, each with its own name and entry points.
TTightShape SongsOf(const std::vector<std::vector<std::size_t>>& Sizes) {
  TTightShape Shape;
  Shape.Descriptor = {"tight", "shape", 0, 0, 3, {}};
  // Runs on across songs, so that blocks of equal size in different songs still get seeds of their
  // own.
  std::uint32_t Seed = 0;
  for (std::size_t S = 0; S < Sizes.size(); ++S) {
    TSection Section;
    // Built by appends, not assigned or joined with +, which g++ 12 takes
    // for an overlapping copy.
    Section.Name.push_back('s');
    Section.Name += std::to_string(S);
    Section.Stack = 0xFFFF;
    // All blocks load at one address, so the song number keeps the entry points apart: 0x4000,
    // 0x4001 and so on.
    Section.Init = LoadAddress + static_cast<unsigned>(S);
    Section.SongLength = 100;
    Section.FadeLength = 10;
    std::vector<TBytes> Blocks;
    for (std::size_t B = 0; B < Sizes[S].size(); ++B) {
      Section.Codes.push_back({CodeFileName(Prefix, S, B + 1), LoadAddress});
      Blocks.push_back(BlockBytes(Sizes[S][B], ++Seed));
    }
    Shape.Descriptor.Songs.push_back(Section);
    Shape.Blocks.push_back(Blocks);
  }
  return Shape;
}

std::vector<TPart> StructuresOf(const TTightShape& Shape) {
  // Tables and blocks are left for the caller to append, as their place is what the shapes differ
  // in. For two songs the parts here take 20 + 8 + 6 + 6 bytes and 24 for each song, 88 in all.
  std::vector<TPart> Order = {
      {TPartKind::Header}, {TPartKind::SongTable}, {TPartKind::Author}, {TPartKind::Misc}};
  for (std::size_t S = 0; S < Shape.Blocks.size(); ++S) {
    Order.push_back({TPartKind::Name, S});
    Order.push_back({TPartKind::Data, S});
    Order.push_back({TPartKind::Points, S});
  }
  return Order;
}

// One byte more for the closing zero, then rounded up: "s0" needs 3 bytes and so takes 4.
long TextSpace(const std::string& Text) { return Even(static_cast<long>(Text.size()) + 1); }

long SpaceOf(const TTightShape& Shape, const TPart& Part) {
  const TDescriptor& D = Shape.Descriptor;
  switch (Part.Kind) {
    case TPartKind::Header:
      return 20;
    case TPartKind::SongTable:
      return 4 * static_cast<long>(D.Songs.size());
    case TPartKind::Author:
      return TextSpace(D.Author);
    case TPartKind::Misc:
      return TextSpace(D.Misc);
    case TPartKind::Name:
      return TextSpace(D.Songs[Part.Song].Name);
    case TPartKind::Data:
      return 14;
    case TPartKind::Points:
      return 6;
    case TPartKind::Table:
      // Six bytes an entry and a zero word that ends the table: two blocks take 14 bytes.
      return 6 * static_cast<long>(Shape.Blocks[Part.Song].size()) + 2;
    case TPartKind::Block:
      break;
  }
  // A pad byte after an odd block keeps the next part on an even offset; the table still gives the
  // unpadded length.
  return Even(static_cast<long>(Shape.Blocks[Part.Song][Part.Block].size()));
}

void PutText(TBytes& Bytes, long At, const std::string& Text) {
  for (std::size_t K = 0; K < Text.size(); ++K)
    Bytes[static_cast<std::size_t>(At) + K] = static_cast<std::uint8_t>(Text[K]);
}

}  // namespace

std::map<std::string, std::string> SplitOf(const TTightShape& Shape) {
  std::map<std::string, std::string> Split;
  Split[std::string(Prefix) + ".INI"] = RenderDescriptor(Shape.Descriptor);
  for (std::size_t S = 0; S < Shape.Blocks.size(); ++S)
    for (std::size_t B = 0; B < Shape.Blocks[S].size(); ++B)
      Split[Shape.Descriptor.Songs[S].Codes[B].Name] = AsString(Shape.Blocks[S][B]);
  return Split;
}

TBytes ArrangedAy(const TTightShape& Shape) {
  const TDescriptor& D = Shape.Descriptor;
  const std::size_t Songs = D.Songs.size();
  long SongTable = 0, Author = 0, Misc = 0, Size = 0;
  std::vector<long> Name(Songs), Data(Songs), Points(Songs), Table(Songs);
  std::vector<std::vector<long>> Block(Songs);
  for (std::size_t S = 0; S < Songs; ++S) Block[S].resize(Shape.Blocks[S].size());
  // Pointers lead forwards and backwards, so every offset must be known before the first one is
  // written. Order has to name each part once: one left out keeps offset 0, inside the header.
  for (const TPart& Part : Shape.Order) {
    const long At = Size;
    Size += SpaceOf(Shape, Part);
    switch (Part.Kind) {
      case TPartKind::Header:
        if (At != 0) throw std::logic_error("the header comes first");
        break;
      case TPartKind::SongTable:
        SongTable = At;
        break;
      case TPartKind::Author:
        Author = At;
        break;
      case TPartKind::Misc:
        Misc = At;
        break;
      case TPartKind::Name:
        Name[Part.Song] = At;
        break;
      case TPartKind::Data:
        Data[Part.Song] = At;
        break;
      case TPartKind::Points:
        Points[Part.Song] = At;
        break;
      case TPartKind::Table:
        Table[Part.Song] = At;
        break;
      case TPartKind::Block:
        Block[Part.Song][Part.Block] = At;
        break;
    }
  }
  // The zeros stay as the end of each text, the padding and the word that ends each block table;
  // nothing below writes them.
  TBytes Bytes(static_cast<std::size_t>(Size), 0);
  const std::string Ids = "ZXAYEMUL";
  PutText(Bytes, 0, Ids);
  Bytes[FileVersionPos] = static_cast<std::uint8_t>(D.FileVersion);
  Bytes[PlayerVersionPos] = static_cast<std::uint8_t>(D.PlayerVersion);
  // An index, not a count: two songs give 1. The byte can serve 1 to 256 songs.
  Bytes[LastSongIndexPos] = static_cast<std::uint8_t>(Songs - 1);
  Bytes[FirstSongPos] = static_cast<std::uint8_t>(D.FirstSong);
  PointAt(Bytes, AuthorPointerPos, Author);
  PointAt(Bytes, MiscPointerPos, Misc);
  PointAt(Bytes, SongTablePointerPos, SongTable);
  PutText(Bytes, Author, D.Author);
  PutText(Bytes, Misc, D.Misc);
  for (std::size_t S = 0; S < Songs; ++S) {
    const TSection& Song = D.Songs[S];
    const auto U = [](long At) { return static_cast<std::size_t>(At); };
    const long Entry = SongTable + 4 * static_cast<long>(S);
    PointAt(Bytes, U(Entry), Name[S]);
    PointAt(Bytes, U(Entry + 2), Data[S]);
    PutText(Bytes, Name[S], Song.Name);
    PutWord(Bytes, U(Data[S]), 0x0001);  // the channel bytes 0, 1, 2, 3
    PutWord(Bytes, U(Data[S] + 2), 0x0203);
    PutWord(Bytes, U(Data[S] + 4), static_cast<std::uint16_t>(Song.SongLength));
    PutWord(Bytes, U(Data[S] + 6), static_cast<std::uint16_t>(Song.FadeLength));
    Bytes[U(Data[S] + 8)] = static_cast<std::uint8_t>(Song.HiReg);
    Bytes[U(Data[S] + 9)] = static_cast<std::uint8_t>(Song.LoReg);
    PointAt(Bytes, U(Data[S] + 10), Points[S]);
    PointAt(Bytes, U(Data[S] + 12), Table[S]);
    PutWord(Bytes, U(Points[S]), static_cast<std::uint16_t>(Song.Stack));
    PutWord(Bytes, U(Points[S] + 2), static_cast<std::uint16_t>(Song.Init));
    PutWord(Bytes, U(Points[S] + 4), static_cast<std::uint16_t>(Song.Interrupt));
    for (std::size_t B = 0; B < Shape.Blocks[S].size(); ++B) {
      const long Field = Table[S] + 6 * static_cast<long>(B);
      const TBytes& Bytes_ = Shape.Blocks[S][B];
      PutWord(Bytes, U(Field), static_cast<std::uint16_t>(Song.Codes[B].Address));
      PutWord(Bytes, U(Field + 2), static_cast<std::uint16_t>(Bytes_.size()));
      // A pointer counts from its own field, here 4 bytes into the entry, not from the start of
      // the table.
      PointAt(Bytes, U(Field + 4), Block[S][B]);
      std::copy(Bytes_.begin(), Bytes_.end(), Bytes.begin() + Block[S][B]);
    }
  }
  return Bytes;
}

TTightShape ExactFill(std::size_t Total) {
  // Total must be at least 4, or Quarter - 1 wraps round. For 4000 the blocks are 1001, 999, 1000
  // and 1000 bytes, and padding makes that 4002.
  const std::size_t Quarter = Total / 4;
  TTightShape Shape = SongsOf({{Quarter + 1, Quarter - 1}, {Quarter, Total - 3 * Quarter}});
  Shape.Order = StructuresOf(Shape);
  for (std::size_t S = 0; S < 2; ++S) Shape.Order.push_back({TPartKind::Table, S});
  for (std::size_t S = 0; S < 2; ++S)
    for (std::size_t B = 0; B < 2; ++B) Shape.Order.push_back({TPartKind::Block, S, B});
  return Shape;
}

TTightShape OneLongTable(std::size_t Blocks, std::size_t Size,
                         const std::vector<std::size_t>& Beside) {
  std::vector<std::vector<std::size_t>> Songs = {std::vector<std::size_t>(Blocks, Size)};
  for (std::size_t Other : Beside) Songs.push_back({Other});
  TTightShape Shape = SongsOf(Songs);
  Shape.Order = StructuresOf(Shape);
  for (std::size_t S = 1; S < Songs.size(); ++S) {
    Shape.Order.push_back({TPartKind::Table, S});
    Shape.Order.push_back({TPartKind::Block, S, 0});
  }
  // Entry J reaches back to 32,764 - 6 J bytes before the table and on to
  // 32,771 + 6 J - 6 Blocks - 2 bytes past its end: the blocks packed on
  // either side of it reach when the table lies in the middle, for the
  // shapes the tests make.
  const std::size_t Before = Blocks / 2;
  // With four blocks of 2 bytes, blocks 0 and 1 end at the table's start and 2 and 3 follow its 26
  // bytes; entry 2's field, 16 bytes in, points 10 bytes on.
  for (std::size_t B = 0; B < Before; ++B) Shape.Order.push_back({TPartKind::Block, 0, B});
  Shape.Order.push_back({TPartKind::Table, 0});
  for (std::size_t B = Before; B < Blocks; ++B) Shape.Order.push_back({TPartKind::Block, 0, B});
  return Shape;
}

std::vector<std::size_t> CompilationSizes(std::size_t Total) {
  constexpr std::size_t Last = 16384;
  std::vector<std::size_t> Sizes;
  std::size_t Sum = 0;
  // Total must be at least Last, since the differences are unsigned.
  for (std::size_t S = 0; Sum < Total - Last; ++S) {
    const std::size_t Mixed[] = {700 + 37 * (S % 29), 1900 + 71 * (S % 31), 4300 + 113 * (S % 37)};
    std::size_t Size = std::min(Mixed[S % 3], Total - Last - Sum);
    // A rest under 200 bytes joins this block instead of making a tiny one. With 2800 bytes to
    // fill, 700 come first, then 1971 would leave 129, so the block takes all 2100 and the loop
    // ends.
    if (Total - Last - Sum - Size < 200) Size = Total - Last - Sum;
    Sum += Size;
    Sizes.push_back(Size);
  }
  Sizes.push_back(Last);
  return Sizes;
}

TTightShape Compilation(std::size_t Total, const std::vector<std::size_t>& Order) {
  const std::vector<std::size_t> Sizes = CompilationSizes(Total);
  std::vector<std::vector<std::size_t>> Songs;
  for (std::size_t Index : Order) Songs.push_back({Sizes.at(Index)});
  return SongsOf(Songs);
}

TTightShape OneBlockSongs(std::size_t Count, std::size_t Size) {
  // The inner braces make a list of one size, where parentheses would make Size zeros.
  return SongsOf(std::vector<std::vector<std::size_t>>(Count, std::vector<std::size_t>{Size}));
}
