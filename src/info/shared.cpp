// Code shared across the files of a run: the blocks whose bytes occur in
// more than one file, the files that are byte for byte the same, and the
// files whose every block another file holds too.
#include <algorithm>
#include <cstring>
#include <tuple>

#include "cli/shown.h"
#include "info/info.h"
#include "info/output.h"
#include "text/bytes.h"
#include "text/json.h"

namespace {

// A file's bytes in a few cycles a word: equal files are found among those
// of equal size and sum, and then compared byte for byte.
std::uint64_t QuickSum(std::string_view Bytes) {
  // The size seeds the sum, so inputs of unequal length start from different values. Words are
  // read in the machine's own byte order, so sums compare only with sums made on the same kind of
  // machine.
  std::uint64_t Sum = 0x9E3779B97F4A7C15ULL ^ Bytes.size();
  std::size_t At = 0;
  for (; At + 8 <= Bytes.size(); At += 8) {
    std::uint64_t Word;
    // Copied rather than read through a pointer, since the bytes need not be aligned for a 64-bit
    // word.
    std::memcpy(&Word, Bytes.data() + At, 8);
    Sum = (Sum ^ Word) * 0xFF51AFD7ED558CCDULL;
    Sum ^= Sum >> 29;
  }
  // The last zero to seven bytes, one at a time. The cast keeps a byte of 0x80 or more from being
  // sign-extended over the whole word.
  for (; At < Bytes.size(); ++At)
    Sum = (Sum ^ static_cast<unsigned char>(Bytes[At])) * 0xC4CEB9FE1A85EC53ULL;
  return Sum;
}

// Adds one holder to the file's record of a block, in runs of songs; the
// block's runs are the last of Runs.
void Hold(std::vector<TSharedRun>& Runs, TSharedHolders& Holders, int Song, int Block,
          std::uint16_t Address) {
  // With no run of its own yet, the block must not look at the last of Runs: that one belongs to
  // the block before it, or does not exist.
  if (Holders.Count != 0) {
    TSharedRun& Last = Runs.back();
    // Songs 0, 1 and 2 with the bytes as block 3 at one address become a single run 0 to 2. A song
    // holding them twice breaks this up: song 0 blocks 1 and 2, then song 1 blocks 1 and 2, give
    // four runs.
    if (Last.Block == Block && Last.Address == Address && Last.LastSong + 1 == Song) {
      Last.LastSong = Song;
      return;
    }
  }
  // More counts holders, not runs. As the test above comes first, a holder that continues the last
  // run is still taken in when the list is full.
  if (Holders.Count == MaxSharedRuns) {
    ++Holders.More;
    return;
  }
  Runs.push_back({Song, Song, Block, Address});
  ++Holders.Count;
}

// A holder's runs, in the list they are in.
std::span<const TSharedRun> RunsOf(const std::vector<TSharedRun>& Runs,
                                   const TSharedHolders& Holders) {
  return std::span<const TSharedRun>(Runs).subspan(Holders.First, Holders.Count);
}

void AppendHash(TInfoOutput& Out, const TSha256& Hash) {
  const std::array<char, 64> Digits = Sha256Hex(Hash);
  Out += std::string_view(Digits.data(), Digits.size());
}

void AppendRun(TInfoOutput& Out, const TSharedRun& Run) {
  Out += Run.FirstSong == Run.LastSong ? "song " : "songs ";
  AppendDecimal(Out, static_cast<std::uint64_t>(Run.FirstSong));
  if (Run.LastSong != Run.FirstSong) {
    // Two songs are listed and longer runs are spanned: "songs 3, 4" but "songs 3-7".
    Out += Run.LastSong == Run.FirstSong + 1 ? ", " : "-";
    AppendDecimal(Out, static_cast<std::uint64_t>(Run.LastSong));
  }
  Out += " block ";
  AppendDecimal(Out, static_cast<std::uint64_t>(Run.Block));
  Out += " at ";
  AppendHex(Out, Run.Address);
}

void AppendJsonRun(TInfoOutput& Out, const TSharedRun& Run) {
  Out += "{\"songs\":[";
  // JSON spells out every song of the run, so 3 to 6 becomes [3,4,5,6].
  for (int Song = Run.FirstSong; Song <= Run.LastSong; ++Song) {
    if (Song > Run.FirstSong) Out += ',';
    AppendDecimal(Out, static_cast<std::uint64_t>(Song));
  }
  Out += "],\"block\":";
  AppendDecimal(Out, static_cast<std::uint64_t>(Run.Block));
  Out += ",\"address\":";
  AppendDecimal(Out, Run.Address);
  Out += '}';
}

// The shared blocks, largest first, and those of one length by hash.
std::vector<const TSharedBlock*> SharedBlocks(const TSharedCode& Code) {
  std::vector<const TSharedBlock*> Blocks;
  for (const auto& [Hash, Block] : Code.Blocks)
    if (Block.Files.size() > 1) Blocks.push_back(&Block);
  std::sort(Blocks.begin(), Blocks.end(), [](const TSharedBlock* A, const TSharedBlock* B) {
    // The lengths are swapped between the sides, which puts the larger first. Hashes are unique
    // among the blocks, so the order is total and does not depend on how the map is walked.
    return std::tie(B->Length, A->Hash) < std::tie(A->Length, B->Hash);
  });
  return Blocks;
}

// For each file whose blocks another file all holds: the file and those
// others, files identical to it left out. The others are sought among the
// holders of the file's least held block, and each is looked up in the
// holders of the rest, which are in the order of the run.
std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> AllShared(
    const TSharedCode& Code, const std::vector<std::vector<std::uint32_t>>& Identical) {
  std::vector<std::uint32_t> Twin(Code.Files.size());
  for (std::uint32_t F = 0; F < Twin.size(); ++F) Twin[F] = F;
  for (const std::vector<std::uint32_t>& Group : Identical)
    for (const std::uint32_t F : Group) Twin[F] = Group.front();
  const auto Holds = [](const TSharedBlock& Block, std::uint32_t File) {
    // The binary search needs Files in ascending file index, which AddShared keeps by appending
    // each new file at the end.
    const auto At = std::lower_bound(
        Block.Files.begin(), Block.Files.end(), File,
        [](const TSharedFiles& Each, std::uint32_t Wanted) { return Each.File < Wanted; });
    return At != Block.Files.end() && At->File == File;
  };
  std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> Found;
  for (std::uint32_t F = 0; F < Code.Files.size(); ++F) {
    const std::vector<const TSharedBlock*>& Own = Code.Files[F].Blocks;
    // A file without blocks has no least held one to look at, and would otherwise count as held by
    // everyone.
    if (Own.empty()) continue;
    // A file that holds all of them is among the holders of each, so the shortest list is enough
    // to search. With blocks held by 40, 12 and 3 files, only those 3 are tried.
    const TSharedBlock* Least =
        *std::min_element(Own.begin(), Own.end(), [](const TSharedBlock* A, const TSharedBlock* B) {
          return A->Files.size() < B->Files.size();
        });
    // A single holder is this file itself, so no other can have all its blocks.
    if (Least->Files.size() < 2) continue;
    std::vector<std::uint32_t> Others;
    for (const TSharedFiles& Holder : Least->Files) {
      // This passes over the file itself too, being its own twin.
      if (Twin[Holder.File] == Twin[F]) continue;
      if (std::all_of(Own.begin(), Own.end(),
                      [&](const TSharedBlock* Block) { return Holds(*Block, Holder.File); }))
        Others.push_back(Holder.File);
    }
    // The relation goes one way: a file with block X is listed as in one with X and Y, but not the
    // reverse. Different files with the same set of blocks are each listed under the other.
    if (!Others.empty()) Found.emplace_back(F, std::move(Others));
  }
  return Found;
}

}  // namespace

// The leading bytes of a SHA-256 are already evenly spread, so they serve as the table key without
// further mixing.
std::size_t THashKey::operator()(const TSha256& Hash) const {
  std::size_t Key;
  std::memcpy(&Key, Hash.data(), sizeof Key);
  return Key;
}

// Works from one file's Info alone and touches no shared record. Its file-local run offsets become
// offsets into the whole run's list in AddShared.
TSharedOfFile ListShared(const TAyInfo& Info) {
  TSharedOfFile File;
  File.Size = Info.FileSize;
  File.Sum = QuickSum(Info.Bytes);
  // Every holding of a block with bytes, in song and table order; those of
  // one hash then come together, still in that order, by a stable sort.
  struct THolding {
    // Points into Info's tables, so sorting and comparing copy no digests; it is used only while
    // Info is at hand.
    const TSha256* Hash;
    std::uint16_t Length;
    int Song;
    int Block;  // from 1
    std::uint16_t Address;
  };
  std::vector<THolding> Holdings;
  for (std::size_t S = 0; S < Info.Songs.size(); ++S) {
    const TInfoSong& Song = Info.Songs[S];
    const std::span<const TInfoBlock> Blocks = BlocksOf(Info, Song);
    for (std::size_t B = 0; B < Blocks.size(); ++B) {
      const TInfoBlock& Block = Blocks[B];
      // Blocks without bytes would all be equal and make unrelated files seem to share code.
      if (!Block.Readable || Block.Length == 0) continue;
      Holdings.push_back({&Info.Tables[static_cast<std::size_t>(Song.Table)].Hashes[Song.First + B],
                          Block.Length, static_cast<int>(S), static_cast<int>(B) + 1,
                          Block.Address});
    }
  }
  std::vector<std::uint32_t> Order(Holdings.size());
  for (std::uint32_t H = 0; H < Order.size(); ++H) Order[H] = H;
  // Stability matters twice: Hold joins only songs that arrive in ascending order, and the first
  // entry of each hash must be its earliest holding.
  std::stable_sort(Order.begin(), Order.end(), [&Holdings](std::uint32_t A, std::uint32_t B) {
    return *Holdings[A].Hash < *Holdings[B].Hash;
  });
  // Each hash's first holding, to put the blocks in the order first held.
  std::vector<std::pair<std::uint32_t, std::size_t>> Firsts;
  for (std::size_t Run = 0, Next = 0; Run < Order.size(); Run = Next) {
    const THolding& First = Holdings[Order[Run]];
    TSharedOfFile::TBlock Block{*First.Hash, First.Length, {}};
    // Set before the first Hold, so that First and Count together mark out this block's stretch of
    // Runs.
    Block.Holders.First = static_cast<std::uint32_t>(File.Runs.size());
    // Starts at Run itself, so the first holding is held too and Next always moves on.
    for (Next = Run; Next < Order.size() && *Holdings[Order[Next]].Hash == *First.Hash; ++Next) {
      const THolding& Each = Holdings[Order[Next]];
      Hold(File.Runs, Block.Holders, Each.Song, Each.Block, Each.Address);
    }
    Firsts.emplace_back(Order[Run], File.Blocks.size());
    File.Blocks.push_back(std::move(Block));
  }
  // Holdings with hashes 9, 4, 9 sort to the order 1, 0, 2, giving the pairs (1, 0) and (0, 1).
  // Sorted by holding, the block of hash 9 comes first again.
  std::sort(Firsts.begin(), Firsts.end());
  std::vector<TSharedOfFile::TBlock> InOrder;
  InOrder.reserve(Firsts.size());
  // Only the blocks move. Runs stays in hash order, and each block's First still points to its own
  // stretch.
  for (const auto& [Holding, Block] : Firsts) InOrder.push_back(std::move(File.Blocks[Block]));
  File.Blocks = std::move(InOrder);
  return File;
}

// Call it once per file, in the order of the run: the index given here is the file's identity in
// every list, and the holders' order rests on it.
void AddShared(TSharedCode& Code, std::string_view Name, TSharedOfFile&& File) {
  const auto Index = static_cast<std::uint32_t>(Code.Files.size());
  TSharedFile& Record = Code.Files.emplace_back();
  Record.Name = std::string(Name);
  Record.Size = File.Size;
  Record.Sum = File.Sum;
  Record.Blocks.reserve(File.Blocks.size());
  // Taken before the file's runs are appended: with 10 runs already there, a block whose First was
  // 2 finds its runs at 12.
  const auto Offset = static_cast<std::uint32_t>(Code.Runs.size());
  Code.Runs.insert(Code.Runs.end(), File.Runs.begin(), File.Runs.end());
  for (const TSharedOfFile::TBlock& Block : File.Blocks) {
    TSharedBlock& Shared = Code.Blocks[Block.Hash];
    // No files yet means the lookup above has just made the entry, so its hash and length are
    // filled in once, by the first holder.
    if (Shared.Files.empty()) {
      Shared.Hash = Block.Hash;
      Shared.Length = Block.Length;
    }
    TSharedHolders Holders = Block.Holders;
    Holders.First += Offset;
    Shared.Files.push_back({Index, Holders});
    // The pointer is kept across later additions, so Blocks must be a map that leaves its elements
    // in place as it grows.
    Record.Blocks.push_back(&Shared);
  }
}

void GatherShared(TSharedCode& Code, std::string_view Name, const TAyInfo& Info) {
  AddShared(Code, Name, ListShared(Info));
}

// Equal size and sum only suggest equality; the caller must still compare the bytes before
// treating a group as identical.
std::vector<std::vector<std::uint32_t>> IdenticalCandidates(const TSharedCode& Code) {
  std::vector<std::uint32_t> Order(Code.Files.size());
  for (std::uint32_t F = 0; F < Order.size(); ++F) Order[F] = F;
  const auto Key = [&Code](std::uint32_t F) {
    return std::tie(Code.Files[F].Size, Code.Files[F].Sum);
  };
  // Stable, so that the files of a group stay in the order of the run.
  std::stable_sort(Order.begin(), Order.end(),
                   [&](std::uint32_t A, std::uint32_t B) { return Key(A) < Key(B); });
  std::vector<std::vector<std::uint32_t>> Groups;
  for (std::size_t Run = 0, Next = 0; Run < Order.size(); Run = Next) {
    for (Next = Run + 1; Next < Order.size() && Key(Order[Next]) == Key(Order[Run]);) ++Next;
    // A file alone with its size and sum has no possible twin and forms no group.
    if (Next - Run > 1)
      Groups.emplace_back(Order.begin() + static_cast<std::ptrdiff_t>(Run),
                          Order.begin() + static_cast<std::ptrdiff_t>(Next));
  }
  return Groups;
}

// Identical must hold confirmed groups, none of them empty: they are printed as given, and they
// also decide which files are left out of the lists of full holders.
void RenderShared(std::string& Out, const TSharedCode& Code,
                  const std::vector<std::vector<std::uint32_t>>& Identical, bool Json,
                  std::string_view LineEnd) {
  const auto Names = [&Code](std::uint32_t File) -> std::string_view {
    return Code.Files[File].Name;
  };
  TInfoOutput Output(Out);
  const std::vector<const TSharedBlock*> Blocks = SharedBlocks(Code);
  const auto Others = AllShared(Code, Identical);
  if (Json) {
    Output += "{\"shared_blocks\":[";
    for (std::size_t B = 0; B < Blocks.size(); ++B) {
      if (B > 0) Output += ',';
      Output += "{\"sha256\":\"";
      AppendHash(Output, Blocks[B]->Hash);
      Output += "\",\"length\":";
      AppendDecimal(Output, Blocks[B]->Length);
      Output += ",\"files\":[";
      for (std::size_t F = 0; F < Blocks[B]->Files.size(); ++F) {
        const TSharedFiles& Holder = Blocks[B]->Files[F];
        if (F > 0) Output += ',';
        Output += "{\"file\":";
        AppendJsonText(Output, Names(Holder.File));
        Output += ",\"holders\":[";
        const std::span<const TSharedRun> Runs = RunsOf(Code.Runs, Holder.Holders);
        for (std::size_t R = 0; R < Runs.size(); ++R) {
          if (R > 0) Output += ',';
          AppendJsonRun(Output, Runs[R]);
        }
        // Written even when zero, so each record has the same fields; the text form leaves it out.
        Output += "],\"more_holders\":";
        AppendDecimal(Output, Holder.Holders.More);
        Output += '}';
      }
      Output += "]}";
    }
    // A list of the files' names.
    const auto AppendNames = [&](const std::vector<std::uint32_t>& Files) {
      Output += '[';
      for (std::size_t F = 0; F < Files.size(); ++F) {
        if (F > 0) Output += ',';
        AppendJsonText(Output, Names(Files[F]));
      }
      Output += ']';
    };
    Output += "],\"identical_files\":[";
    for (std::size_t G = 0; G < Identical.size(); ++G) {
      if (G > 0) Output += ',';
      AppendNames(Identical[G]);
    }
    Output += "],\"blocks_all_shared\":[";
    for (std::size_t A = 0; A < Others.size(); ++A) {
      if (A > 0) Output += ',';
      Output += "{\"file\":";
      AppendJsonText(Output, Names(Others[A].first));
      Output += ",\"in\":";
      AppendNames(Others[A].second);
      Output += '}';
    }
    Output += "]}";
    // The whole JSON object is one line, with the line end only after its closing brace.
    Output += LineEnd;
    Output.Flush();
    return;
  }
  // Each of the three text sections keeps its heading when empty and says "none" there.
  Output += Blocks.empty() ? "Shared blocks: none" : "Shared blocks, largest first:";
  Output += LineEnd;
  for (const TSharedBlock* Block : Blocks) {
    Output += "  ";
    AppendDecimal(Output, Block->Length);
    Output += Block->Length == 1 ? " byte, sha256 " : " bytes, sha256 ";
    AppendHash(Output, Block->Hash);
    Output += ':';
    Output += LineEnd;
    for (const TSharedFiles& Holder : Block->Files) {
      Output += "    ";
      AppendShown(Output, Names(Holder.File));
      Output += ": ";
      const std::span<const TSharedRun> Runs = RunsOf(Code.Runs, Holder.Holders);
      for (std::size_t R = 0; R < Runs.size(); ++R) {
        if (R > 0) Output += "; ";
        AppendRun(Output, Runs[R]);
      }
      // Holders are counted in More only once the run list is full, so there is always a run
      // before this "; ".
      if (Holder.Holders.More != 0) {
        Output += "; and ";
        AppendDecimal(Output, Holder.Holders.More);
        Output += " more";
      }
      Output += LineEnd;
    }
  }
  Output += Identical.empty() ? "Identical files: none" : "Identical files:";
  Output += LineEnd;
  for (const std::vector<std::uint32_t>& Group : Identical) {
    Output += "  ";
    for (std::size_t F = 0; F < Group.size(); ++F) {
      if (F > 0) Output += ", ";
      AppendShown(Output, Names(Group[F]));
    }
    Output += LineEnd;
  }
  Output += Others.empty() ? "Files whose blocks another file all holds: none"
                           : "Files whose blocks another file all holds:";
  Output += LineEnd;
  for (const auto& [File, In] : Others) {
    Output += "  ";
    AppendShown(Output, Names(File));
    Output += ": in ";
    for (std::size_t F = 0; F < In.size(); ++F) {
      if (F > 0) Output += ", ";
      AppendShown(Output, Names(In[F]));
    }
    Output += LineEnd;
  }
  Output.Flush();
}
