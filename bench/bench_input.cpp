// Benchmark inputs and the plans the baseline follows.
//
// CASE is "typical" (3 songs, 6 blocks), "songs" (256 songs of 8 distinct
// blocks of up to 8 KiB each) or "sharedN" (256 songs that all point at one
// block table of N distinct blocks). Relative pointers reach only 32 KiB
// either way, so every structure sits close to what points at it: big
// cases keep the song table, the song records and the block tables in the
// first few KiB and let the block entries point into a pool right behind
// them (or, for one long shared table, at the table's own bytes).
//
// The plan lists, in the order the tool produces them, everything a run
// writes: the console bytes, each block file (name, offset, length), and the
// descriptor as literal segments plus block lists whose lines
// "CodeName=NAME" and "CodeAddress=N" are to be formatted per entry:
//
//   korvex-plan 1
//   descriptor NAME
//   console BYTES          followed by BYTES raw bytes and a newline
//   file OFFSET LENGTH NAME
//   text BYTES             a literal descriptor segment, as console
//   list COUNT             followed by COUNT lines "FILEINDEX ADDRESS"
//   repeat LISTINDEX       the lines of that list, once more
//   end
#include "bench_input.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct TBenchBlock {
  std::uint16_t Address;
  std::size_t Offset;
  std::uint16_t Length;
};

struct TBenchSong {
  std::string Name;
  std::uint16_t Stack, Init, Interrupt, SongLength, FadeLength;
  std::uint8_t HiReg, LoReg;
  int Table;  // index into the block tables
};

struct TBenchFile {
  std::string Author = "Bench Composer";
  std::string Misc = "Made for timing runs";
  std::uint8_t FileVersion = 3, PlayerVersion = 1, FirstSong = 0;
  std::vector<TBenchSong> Songs;
  std::vector<std::vector<TBenchBlock>> Tables;
};

std::size_t Append(TBytes& Bytes, std::size_t Size) {
  const std::size_t Start = Bytes.size();
  Bytes.resize(Start + Size, 0);
  return Start;
}

std::size_t AppendText(TBytes& Bytes, const std::string& Text) {
  const std::size_t Start = Bytes.size();
  Bytes.insert(Bytes.end(), Text.begin(), Text.end());
  Bytes.push_back(0);
  return Start;
}

void Fill(TBytes& Bytes, std::size_t Size, unsigned Seed) {
  const std::size_t Start = Append(Bytes, Size);
  for (std::size_t I = 0; I < Size; ++I)
    Bytes[Start + I] = static_cast<std::uint8_t>((I * 131 + Seed * 7 + (I >> 8)) & 0xFF);
}

// Header, song table, texts, song records and entry points, then the block
// tables; blocks get their offsets from Place once the tables stand.
template <typename TPlace>
TBytes LayOut(TBenchFile& File, TPlace Place) {
  TBytes Bytes(20, 0);
  const std::string Ids = "ZXAYEMUL";
  for (std::size_t I = 0; I < Ids.size(); ++I) Bytes[I] = static_cast<std::uint8_t>(Ids[I]);
  Bytes[FileVersionPos] = File.FileVersion;
  Bytes[PlayerVersionPos] = File.PlayerVersion;
  Bytes[LastSongIndexPos] = static_cast<std::uint8_t>(File.Songs.size() - 1);
  Bytes[FirstSongPos] = File.FirstSong;
  const std::size_t SongTable = Append(Bytes, 4 * File.Songs.size());
  PointAt(Bytes, SongTablePointerPos, static_cast<long>(SongTable));
  PointAt(Bytes, AuthorPointerPos, static_cast<long>(AppendText(Bytes, File.Author)));
  PointAt(Bytes, MiscPointerPos, static_cast<long>(AppendText(Bytes, File.Misc)));

  std::vector<std::size_t> DataRecords;
  for (std::size_t I = 0; I < File.Songs.size(); ++I) {
    const TBenchSong& S = File.Songs[I];
    PointAt(Bytes, SongTable + 4 * I, static_cast<long>(AppendText(Bytes, S.Name)));
    const std::size_t Data = Append(Bytes, 14);
    const std::size_t Points = Append(Bytes, 6);
    PointAt(Bytes, SongTable + 4 * I + 2, static_cast<long>(Data));
    PutWord(Bytes, Data + 4, S.SongLength);
    PutWord(Bytes, Data + 6, S.FadeLength);
    Bytes[Data + 8] = S.HiReg;
    Bytes[Data + 9] = S.LoReg;
    PointAt(Bytes, Data + 10, static_cast<long>(Points));
    PutWord(Bytes, Points, S.Stack);
    PutWord(Bytes, Points + 2, S.Init);
    PutWord(Bytes, Points + 4, S.Interrupt);
    DataRecords.push_back(Data);
  }
  std::vector<std::size_t> TableStarts;
  for (const auto& Table : File.Tables) {
    TableStarts.push_back(Append(Bytes, 6 * Table.size()));
    Append(Bytes, 2);
  }
  for (std::size_t I = 0; I < File.Songs.size(); ++I)
    PointAt(Bytes, DataRecords[I] + 12,
            static_cast<long>(TableStarts[static_cast<std::size_t>(File.Songs[I].Table)]));
  Place(Bytes, File, TableStarts);
  for (std::size_t T = 0; T < File.Tables.size(); ++T)
    for (std::size_t J = 0; J < File.Tables[T].size(); ++J) {
      const TBenchBlock& B = File.Tables[T][J];
      const std::size_t Entry = TableStarts[T] + 6 * J;
      PutWord(Bytes, Entry, B.Address);
      PutWord(Bytes, Entry + 2, B.Length);
      PointAt(Bytes, Entry + 4, static_cast<long>(B.Offset));
      if (B.Offset + B.Length > Bytes.size()) throw std::logic_error("a block runs past the end");
    }
  return Bytes;
}

TBenchSong MakeSong(int I, int Table) {
  return {"Tune number " + std::to_string(I),
          static_cast<std::uint16_t>(0xF000 - I),
          static_cast<std::uint16_t>(0x8000 + I),
          static_cast<std::uint16_t>(0x8100 + I),
          static_cast<std::uint16_t>(3000 + I),
          static_cast<std::uint16_t>(150),
          static_cast<std::uint8_t>(I & 0xFF),
          static_cast<std::uint8_t>((I * 3) & 0xFF),
          Table};
}

// 3 songs of 2 blocks, about 16 KiB: a block's bytes follow the tables.
TBytes Typical(TBenchFile& File) {
  for (int I = 0; I < 3; ++I) {
    File.Songs.push_back(MakeSong(I, I));
    File.Tables.push_back({{0x8000, 0, 3000}, {0xC000, 0, 2200}});
  }
  return LayOut(File, [](TBytes& Bytes, TBenchFile& F, const std::vector<std::size_t>&) {
    unsigned Seed = 0;
    for (auto& Table : F.Tables)
      for (TBenchBlock& B : Table) {
        B.Offset = Bytes.size();
        Fill(Bytes, B.Length, ++Seed);
      }
  });
}

// 256 songs of 8 blocks each, all distinct: the offsets step through a
// pool behind the tables, the lengths run from 8 KiB down to 4.5 KiB.
TBytes Songs(TBenchFile& File) {
  for (int I = 0; I < 256; ++I) {
    File.Songs.push_back(MakeSong(I, I));
    std::vector<TBenchBlock> Table;
    for (int J = 0; J < 8; ++J)
      Table.push_back({static_cast<std::uint16_t>(0x4000 + J * 0x1000), 0,
                       static_cast<std::uint16_t>(8192 - J * 512)});
    File.Tables.push_back(Table);
  }
  return LayOut(File, [](TBytes& Bytes, TBenchFile& F, const std::vector<std::size_t>&) {
    const std::size_t Pool = Bytes.size();
    Fill(Bytes, 16 * 1024 + 8192, 5);
    std::size_t K = 0;
    for (auto& Table : F.Tables)
      for (TBenchBlock& B : Table) B.Offset = Pool + 8 * K++;
  });
}

// 256 songs sharing one table of Count blocks; each entry's block starts at
// the entry itself, so every offset is distinct and within reach.
TBytes Shared(TBenchFile& File, int Count) {
  for (int I = 0; I < 256; ++I) File.Songs.push_back(MakeSong(I, 0));
  std::vector<TBenchBlock> Table;
  for (int J = 0; J < Count; ++J)
    Table.push_back({static_cast<std::uint16_t>(0x4000 + (J * 7) % 0x8000), 0,
                     static_cast<std::uint16_t>(32 + (J % 8) * 32)});
  File.Tables.push_back(Table);
  return LayOut(File, [](TBytes& Bytes, TBenchFile& F, const std::vector<std::size_t>& Starts) {
    for (std::size_t J = 0; J < F.Tables[0].size(); ++J) F.Tables[0][J].Offset = Starts[0] + 6 * J;
    Fill(Bytes, 512, 9);
  });
}

void AddLine(std::string& Text, const std::string& Line) { Text += Line + "\r\n"; }

void AddText(std::string& Plan, const std::string& Keyword, const std::string& Bytes) {
  Plan += Keyword + " " + std::to_string(Bytes.size()) + "\n" + Bytes + "\n";
}

// What the tool writes for File when it is run on AyName: the block files
// in order of first appearance, named after the song and block that
// introduce them; the same table shared by several songs repeats its lines.
std::string MakePlan(const TBenchFile& File, const std::string& AyName) {
  const std::string Base = AyName.substr(0, AyName.rfind('.'));
  const std::string Prefix = Base.substr(0, 3);
  std::string Plan = "korvex-plan 1\ndescriptor " + Base + ".INI\n";

  std::string Console;
  AddLine(Console, "Author: " + File.Author);
  AddLine(Console, "Misc: " + File.Misc);
  for (std::size_t I = 0; I < File.Songs.size(); ++I)
    AddLine(Console, "Song #" + std::to_string(I) + " Title: " + File.Songs[I].Name);
  AddText(Plan, "console", Console);

  // Each table's blocks get their files where the table is first met; the
  // generated tables never repeat an offset and length.
  std::vector<int> FirstFile(File.Tables.size(), -1);
  int Files = 0;
  for (std::size_t I = 0; I < File.Songs.size(); ++I) {
    const auto T = static_cast<std::size_t>(File.Songs[I].Table);
    if (FirstFile[T] >= 0) continue;
    FirstFile[T] = Files;
    for (std::size_t J = 0; J < File.Tables[T].size(); ++J, ++Files) {
      const TBenchBlock& B = File.Tables[T][J];
      Plan += "file " + std::to_string(B.Offset) + " " + std::to_string(B.Length) + " " + Prefix +
              "_" + std::to_string(I) + "_" + std::to_string(J + 1) + ".BIN\n";
    }
  }

  std::string Text;
  AddLine(Text, "Author=" + File.Author);
  AddLine(Text, "Misc=" + File.Misc);
  AddLine(Text, "FirstSong=" + std::to_string(File.FirstSong));
  AddLine(Text, "FileVersion=" + std::to_string(File.FileVersion));
  AddLine(Text, "PlayerVersion=" + std::to_string(File.PlayerVersion));
  std::vector<int> ListOf(File.Tables.size(), -1);
  int Lists = 0;
  for (const TBenchSong& S : File.Songs) {
    AddLine(Text, "NewSong");
    AddLine(Text, "Name=" + S.Name);
    AddLine(Text, "Stack=" + std::to_string(S.Stack));
    AddLine(Text, "INIT=" + std::to_string(S.Init));
    AddLine(Text, "INTERRUPT=" + std::to_string(S.Interrupt));
    AddLine(Text, "HiReg=" + std::to_string(S.HiReg));
    AddLine(Text, "LoReg=" + std::to_string(S.LoReg));
    AddLine(Text, "SongLength=" + std::to_string(S.SongLength));
    AddLine(Text, "FadeLength=" + std::to_string(S.FadeLength));
    AddText(Plan, "text", Text);
    Text.clear();
    const auto T = static_cast<std::size_t>(S.Table);
    if (ListOf[T] >= 0) {
      Plan += "repeat " + std::to_string(ListOf[T]) + "\n";
      continue;
    }
    ListOf[T] = Lists++;
    Plan += "list " + std::to_string(File.Tables[T].size()) + "\n";
    for (std::size_t J = 0; J < File.Tables[T].size(); ++J)
      Plan += std::to_string(FirstFile[T] + static_cast<int>(J)) + " " +
              std::to_string(File.Tables[T][J].Address) + "\n";
  }
  return Plan + "end\n";
}

}  // namespace

TBenchInput MakeBenchInput(const std::string& Case, const std::string& AyName) {
  TBenchFile File;
  TBenchInput Input;
  if (Case == "typical") {
    Input.Bytes = Typical(File);
  } else if (Case == "songs") {
    Input.Bytes = Songs(File);
  } else if (Case.rfind("shared", 0) == 0) {
    Input.Bytes = Shared(File, std::atoi(Case.c_str() + 6));
  } else {
    throw std::invalid_argument("unknown case " + Case);
  }
  Input.Plan = MakePlan(File, AyName);
  return Input;
}
