// Checking a layout and writing the AY file's bytes.
#include <algorithm>
#include <cstring>

#include "pack/layout_parts.h"

namespace layout {
namespace {

// Tests a placement of the file's parts and turns it into the file's bytes. A placement gives one
// byte offset for each graph item; PlacesOf splits it by kind, so that the n-th item of a kind
// goes with the n-th entry of the matching list in TParts. The writers copy each record to its
// offset in a buffer that WriteAyFile has already sized. They rely on the graph and TParts listing
// each kind in the same order, and test no reach themselves, so EveryPointerReaches belongs before
// them.
struct TPlaces {
  std::int64_t SongTable = 0;
  std::vector<std::int64_t> Texts, Points, Tables, Data, Blocks;
  std::int64_t Size = 0;
};

TPlaces PlacesOf(const TGraph& G, const std::vector<std::int64_t>& Place) {
  TPlaces P;
  P.SongTable = Place[SongTableItem];
  for (std::uint32_t Item = 0; Item < G.Kind.size(); ++Item) {
    // The file ends where its farthest item ends, whatever order the items stand in: offset 40
    // with space 6 makes at least 46 bytes.
    P.Size = std::max(P.Size, Place[Item] + G.Space[Item]);
    switch (G.Kind[Item]) {
      case TKind::Text:
        P.Texts.push_back(Place[Item]);
        break;
      case TKind::Data:
        P.Data.push_back(Place[Item]);
        break;
      case TKind::Points:
        P.Points.push_back(Place[Item]);
        break;
      case TKind::Table:
        P.Tables.push_back(Place[Item]);
        break;
      case TKind::Block:
        P.Blocks.push_back(Place[Item]);
        break;
      case TKind::Header:
      case TKind::SongTable:
        break;
    }
  }
  return P;
}

}  // namespace

bool EveryPointerReaches(const TGraph& G, const std::vector<std::int64_t>& Place,
                         const std::vector<std::uint32_t>& Order) {
  for (const TPointer& P : G.Pointers)
    if (!PointerReaches(Place[P.Parent] + P.Field, Place[P.Child])) return false;
  // With an item left out, the walk below would not notice. An item listed twice fails there if it
  // takes space, because At has moved on.
  if (Order.size() != G.Kind.size()) return false;
  std::int64_t At = 0;
  for (std::uint32_t Item : Order) {
    // Items must follow one another without gap or overlap, each at an even offset. Spaces 20, 7
    // and 4 fail at the third item, which would start at 27; an odd space is fine only at the very
    // end.
    if (Place[Item] != At || (At & 1) != 0) return false;
    At += G.Space[Item];
  }
  return true;
}

// Keeps the graph's own item order. Place and Order are overwritten even when the result is false.
bool PlacePlainly(const TGraph& G, std::vector<std::int64_t>& Place,
                  std::vector<std::uint32_t>& Order) {
  Place.assign(G.Kind.size(), 0);
  Order.resize(G.Kind.size());
  std::int64_t At = 0;
  for (std::uint32_t Item = 0; Item < G.Kind.size(); ++Item) {
    Order[Item] = Item;
    Place[Item] = At;
    At += G.Space[Item];
  }
  return EveryPointerReaches(G, Place, Order);
}

namespace {

// Copies without a bounds test: Bytes must already reach past At plus the source's size.
void PutBytes(std::string& Bytes, std::int64_t At, std::string_view Source) {
  std::memcpy(Bytes.data() + At, Source.data(), Source.size());
}

// The record's memory goes out as it is, so TRecord must be trivially copyable and laid out
// exactly as in the file.
template <typename TRecord>
void PutRecord(std::string& Bytes, std::int64_t At, const TRecord& Record) {
  std::memcpy(Bytes.data() + At, &Record, sizeof Record);
}

void WriteHeader(std::string& Bytes, const TPackModel& Model, const TParts& Parts,
                 const TPlaces& Places) {
  TAyHeader Header{};
  std::memcpy(Header.FileId.data(), AyFileId.data(), AyFileId.size());
  std::memcpy(Header.TypeId.data(), EmulationTypeId.data(), EmulationTypeId.size());
  Header.FileVersion = Model.Header.FileVersion;
  Header.PlayerVersion = Model.Header.PlayerVersion;
  Header.AuthorPointer = PointerBytes(AuthorPointerField, Places.Texts[Parts.AuthorText]);
  Header.MiscPointer = PointerBytes(MiscPointerField, Places.Texts[Parts.MiscText]);
  // The header holds the last index, not the count: 3 songs give 2. An empty model would wrap to
  // 255.
  Header.LastSongIndex = static_cast<std::uint8_t>(Model.Songs.size() - 1);
  Header.FirstSong = Model.Header.FirstSong;
  Header.SongTablePointer = PointerBytes(SongTablePointerField, Places.SongTable);
  PutRecord(Bytes, 0, Header);
}

void WriteStructures(std::string& Bytes, const TPackModel& Model, const TParts& Parts,
                     const TPlaces& Places, const std::vector<std::string>& BlockBytes) {
  WriteHeader(Bytes, Model, Parts, Places);
  for (std::size_t S = 0; S < Model.Songs.size(); ++S) {
    const std::int64_t At = Places.SongTable + SongEntrySize * static_cast<std::int64_t>(S);
    PutRecord(Bytes, At,
              TSongEntry{PointerBytes(At + NamePointerField, Places.Texts[Parts.SongName[S]]),
                         PointerBytes(At + DataPointerField, Places.Data[Parts.SongData[S]])});
  }
  for (std::size_t D = 0; D < Parts.Data.size(); ++D) {
    const TSongValues& Values = Parts.Data[D];
    const std::int64_t At = Places.Data[D];
    PutRecord(Bytes, At,
              TSongData{{0, 1, 2, 3},  // the channel bytes every known player expects
                        WordBytes(Values.SongLength),
                        WordBytes(Values.FadeLength),
                        Values.HiReg,
                        Values.LoReg,
                        PointerBytes(At + PointsPointerField, Places.Points[Values.Points]),
                        PointerBytes(At + BlocksPointerField, Places.Tables[Values.Table])});
  }
  for (std::size_t P = 0; P < Parts.Points.size(); ++P) {
    const TPointValues& Values = Parts.Points[P];
    PutRecord(
        Bytes, Places.Points[P],
        TPoints{WordBytes(Values.Stack), WordBytes(Values.Init), WordBytes(Values.Interrupt)});
  }
  for (std::size_t T = 0; T < Parts.Texts.size(); ++T)
    PutBytes(Bytes, Places.Texts[T], Parts.Texts[T]);
  for (std::size_t T = 0; T < Parts.Tables.size(); ++T) {
    std::int64_t At = Places.Tables[T];
    for (const TTableEntry& Entry : Parts.Tables[T]) {
      // The length field has 16 bits: 65535 still fits, 65536 would become 0, so larger blocks
      // must be refused earlier.
      const auto Length = static_cast<std::uint16_t>(BlockBytes[Entry.Block].size());
      PutRecord(Bytes, At,
                TBlockEntry{WordBytes(Entry.Address), WordBytes(Length),
                            PointerBytes(At + OffsetPointerField, Places.Blocks[Entry.Block])});
      At += BlockEntrySize;
    }
  }
  for (std::size_t B = 0; B < BlockBytes.size(); ++B)
    PutBytes(Bytes, Places.Blocks[B], BlockBytes[B]);
}

}  // namespace

void WriteAyFile(const TPackModel& Model, const TParts& Parts, const TGraph& G,
                 const std::vector<std::string>& BlockBytes, const std::vector<std::int64_t>& Place,
                 std::string& AyBytes) {
  const TPlaces Places = PlacesOf(G, Place);
  // Bytes that no record covers, such as space left after a table's last entry, stay zero.
  AyBytes.assign(static_cast<std::size_t>(Places.Size), '\0');
  WriteStructures(AyBytes, Model, Parts, Places, BlockBytes);
}

}  // namespace layout
