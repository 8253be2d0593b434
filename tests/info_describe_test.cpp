// korvex-info's description of builder files, in process: every finding and
// every kind of damage from a file made for it, and the values of a file
// with shared blocks, cuts and a zero Init against where the builder put
// them.
#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <sstream>
#include <tuple>

#include "ay_builder.h"
#include "info/info.h"

namespace {

// The view borrows the vector's storage and copies nothing, so it stays valid until the vector is
// resized or destroyed.
std::string_view View(const TBytes& Bytes) {
  return {reinterpret_cast<const char*>(Bytes.data()), Bytes.size()};
}

// Callers pass bytes held in a named object and leave them unchanged while they read the result,
// because the description is made from a borrowed view.
TAyInfo Describe(const TBytes& Bytes) { return DescribeAy(View(Bytes)); }

// One line for comparison: level, song, block, text. Songs count from 0 and blocks from 1. A -1 as
// block means the finding is about no single block, and a -1 as song means it concerns the file as
// a whole, as in "warning -1 -1 FirstSong 1 is beyond the last song, 0".
std::string Shown(const TFinding& Finding) {
  std::ostringstream Text;
  // A level that is neither Damaged nor Warning is shown as "note", so a further level would need
  // its own branch here to be told apart.
  Text << (Finding.Level == TLevel::Damaged   ? "damaged"
           : Finding.Level == TLevel::Warning ? "warning"
                                              : "note")
       << " " << Finding.Song << " " << Finding.Block << " " << FindingText(Finding.Words);
  return Text.str();
}

// Every finding as the renderings have it: a shared table's for each song.
std::vector<std::string> Shown(const TAyInfo& Info) {
  std::vector<std::string> Lines;
  // The cursor carries the position from call to call. The view is filled anew by each successful
  // call, so it is turned into a string before the next one.
  TFindingCursor Cursor;
  TFindingView Finding;
  while (NextFinding(Info, Cursor, Finding))
    Lines.push_back(Shown(TFinding{Finding.Level, Finding.Song, Finding.Block, Finding.Words}));
  return Lines;
}

// A text's bytes, or "(not read)".
std::string Text(const TAyInfo& Info, const std::optional<TInfoText>& Text) {
  // An empty text that was read gives "", which stays distinct from a text that could not be
  // reached.
  const std::optional<std::string_view> Bytes = TextOf(Info, Text);
  return Bytes ? std::string(*Bytes) : "(not read)";
}

std::span<const TInfoBlock> Blocks(const TAyInfo& Info, std::size_t Song) {
  // at() throws for a song number out of range, so a wrong number fails the test instead of
  // reading past the vector. The span owns nothing: Info must outlive it.
  return BlocksOf(Info, Info.Songs.at(Song));
}

// One song with one block of 16 bytes at #8000; INIT and INTERRUPT inside it.
// Texts are of even size with their zero bytes, so every structure lies at
// an even offset: the file has no finding at all.
TAySpec CleanSpec() {
  // With these sizes the song data lies at 36, the entry points at 50, the block table at 56 and
  // the block's 16 bytes at 64, in a file of 80 bytes. Many expected texts in the cases quote
  // positions that follow from this, so a longer text or another block here changes them.
  TAySpec Fields;
  Fields.Author = "abc";
  Fields.Misc = "x";
  TSongSpec Song;
  Song.Name = "tunes";
  Song.Stack = 0xF000;
  Song.Init = 0x8000;
  // Inside the block's range #8000-#800F, so neither INIT nor INTERRUPT gives a finding unless a
  // case moves them or makes the block unreadable.
  Song.Interrupt = 0x8004;
  Song.Blocks = {{0x8000, Pattern(16)}};
  Fields.Songs = {Song};
  return Fields;
}

// Bytes appended at the end of the file; their position.
std::size_t Append(TBytes& Bytes, const TBytes& More) {
  // Taken before the insertion, when the size is still the position of the first new byte. More
  // must not be Bytes itself, since inserting a vector's own range into it is undefined.
  const std::size_t At = Bytes.size();
  Bytes.insert(Bytes.end(), More.begin(), More.end());
  return At;
}

// Fields edits the specification before the file is built, so the builder lays out a consistent
// file around the change. Damage edits the finished bytes and can use the layout's positions. An
// empty function is skipped, and empty Findings mean that no finding may appear. One case fills
// the members by position, so their order matters.
struct TCase {
  std::string Label;
  std::function<void(TAySpec&)> Fields = {};
  std::function<void(TAyImage&)> Damage = {};
  std::vector<std::string> Findings = {};  // level, song, block and text of each, in order
};

// The clean file's one block as a table entry at its end, pointing at the
// block's bytes; what follows it is the case's to add.
std::size_t AppendEntry(TAyImage& Image, std::uint16_t Address, std::uint16_t Length) {
  // Six bytes: address, length and offset pointer, two bytes each. Appending moves nothing that
  // came before, so the positions in Layout still hold afterwards.
  const std::size_t Entry = Append(Image.Bytes, TBytes(6, 0));
  PutWord(Image.Bytes, Entry, Address);
  PutWord(Image.Bytes, Entry + 2, Length);
  // The target is a position in the file. What is stored depends on where the pointer itself lies,
  // so an existing entry's pointer word could not simply be copied here.
  PointAt(Image.Bytes, Entry + 4, static_cast<long>(Image.Layout.Songs[0].BlockBytes[0]));
  return Entry;
}

const std::vector<TCase>& Cases() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<TCase> All = {
      {.Label = "clean"},
      // Warnings.
      {.Label = "INIT outside every block",
       .Fields = [](TAySpec& S) { S.Songs[0].Init = 0x9000; },
       .Findings = {"warning 0 -1 INIT #9000 lies outside every block of the song"}},
      {.Label = "INIT at the first byte past the block",
       .Fields = [](TAySpec& S) { S.Songs[0].Init = 0x8010; },
       .Findings = {"warning 0 -1 INIT #8010 lies outside every block of the song"}},
      {.Label = "zero INIT takes the first block's address",
       .Fields = [](TAySpec& S) { S.Songs[0].Init = 0; }},
      {.Label = "blocks overlapping in memory",
       .Fields =
           [](TAySpec& S) {
             // This block covers #7FF8-#8007 and the first one #8000-#800F, so they meet in
             // #8000-#8007. The finding carries the later block's number, 2, although that block
             // starts lower in memory.
             S.Songs[0].Blocks.push_back({0x7FF8, Pattern(16)});
             // A third block apart from both shows that just the overlapping pair is named.
             S.Songs[0].Blocks.push_back({0x9000, Pattern(8)});
           },
       .Findings = {"warning 0 2 blocks 1 and 2 overlap in memory at #8000-#8007"}},
      {.Label = "blocks touching without overlap",
       .Fields =
           [](TAySpec& S) {
             // The first block's last byte is #800F, so a block that starts at #8010 shares no
             // address with it.
             S.Songs[0].Blocks.push_back({0x8010, Pattern(16)});
           }},
      {.Label = "FirstSong beyond the last song",
       .Fields = [](TAySpec& S) { S.FirstSong = 1; },
       .Findings = {"warning -1 -1 FirstSong 1 is beyond the last song, 0"}},
      {.Label = "block cut by the end of the address space",
       .Fields =
           [](TAySpec& S) {
             // #FFF8 plus 16 bytes would reach #10008: 8 bytes fit and 8 are cut. INIT and
             // INTERRUPT move along with the block, INTERRUPT to the last address that exists, so
             // that the cut stays the one finding.
             S.Songs[0].Blocks[0].Address = 0xFFF8;
             S.Songs[0].Init = 0xFFF8;
             S.Songs[0].Interrupt = 0xFFFF;
           },
       .Findings =
           {"warning 0 1 the block is cut short: 8 bytes lie past the end of the address space"}},
      {.Label = "block ending exactly at the end of the address space",
       .Fields =
           [](TAySpec& S) {
             // #FFF0 plus 16 is exactly #10000, so the last byte lies at #FFFF and nothing is cut.
             S.Songs[0].Blocks[0].Address = 0xFFF0;
             S.Songs[0].Init = 0xFFF0;
             S.Songs[0].Interrupt = 0xFFFF;
           }},
      {.Label = "block cut by the end of the file",
       .Damage = [](TAyImage& I) { Truncate(I.Bytes, I.Bytes.size() - 6); },
       .Findings = {"warning 0 1 the block is cut short: 6 bytes lie past the end of the file"}},
      {"block cut by both ends",
       [](TAySpec& S) {
         // The two cuts are taken in order. From #FFFC only 4 of the 16 bytes fit in the address
         // space, so 12 are lost there. The file then holds 2 of the block's bytes, so 2 of those
         // 4 are missing. The file's loss is counted within what the first cut left, not as 14.
         S.Songs[0].Blocks[0].Address = 0xFFFC;
         S.Songs[0].Init = 0xFFFC;
         S.Songs[0].Interrupt = 0xFFFC;
       },
       [](TAyImage& I) { Truncate(I.Bytes, I.Bytes.size() - 14); },
       {"warning 0 1 the block is cut short: 12 bytes lie past the end of the address space "
        "and 2 bytes past the end of the file"}},
      {.Label = "player pointer not 0",
       .Damage = [](TAyImage& I) { PutWord(I.Bytes, 10, 0x0123); },
       .Findings = {"warning -1 -1 the player pointer is #0123, not 0; korvex ignores the player "
                    "it names"}},
      {.Label = "song data at an odd offset",
       .Fields = [](TAySpec& S) { S.Songs[0].Name = "tune"; },
       .Findings =
           {"warning 0 -1 the song data lies at the odd offset 35, which some players cannot read",
            "warning 0 -1 the entry-point record lies at the odd offset 49, which some players "
            "cannot "
            "read",
            "warning 0 -1 the block table lies at the odd offset 55, which some players cannot "
            "read"}},
      {.Label = "a split of more than 1,000 block files",
       .Fields =
           [](TAySpec& S) {
             // The clean block goes, and 1001 blocks of one byte follow at successive addresses,
             // so none overlap. The pattern's seed wraps after 256 blocks, yet 1001 files are
             // expected: blocks count as the same by place and length, not by content.
             S.Songs[0].Blocks.clear();
             for (int B = 0; B < 1001; ++B)
               S.Songs[0].Blocks.push_back({static_cast<std::uint16_t>(0x8000 + B),
                                            Pattern(1, static_cast<std::uint8_t>(B))});
             S.Songs[0].Interrupt = 0x8001;
           },
       .Findings =
           {"warning -1 -1 a split would write 1001 block files, 1001 bytes (0.0 MiB) in all"}},
      // Notes.
      {.Label = "INTERRUPT 0",
       .Fields = [](TAySpec& S) { S.Songs[0].Interrupt = 0; },
       .Findings = {"note 0 -1 INTERRUPT is 0: the player's own routine"}},
      {.Label = "INTERRUPT outside every block",
       .Fields = [](TAySpec& S) { S.Songs[0].Interrupt = 0x0038; },
       .Findings = {"note 0 -1 INTERRUPT #0038 lies outside every block (often a ROM routine)"}},
      // Damage, each kind.
      {.Label = "author pointer before the start",
       .Damage = [](TAyImage& I) { PointAt(I.Bytes, AuthorPointerPos, -5); },
       .Findings =
           {"damaged -1 -1 the author text pointer leads before the start of the file (to -5)"}},
      {.Label = "misc pointer past the end",
       .Damage =
           [](TAyImage& I) { PointAt(I.Bytes, MiscPointerPos, static_cast<long>(I.Bytes.size())); },
       .Findings =
           {"damaged -1 -1 the misc text pointer leads past the end of the file (to 80, of 80 "
            "bytes)"}},
      {.Label = "author text without its zero byte",
       .Damage =
           [](TAyImage& I) {
             // Position 77 is three bytes before the end, inside the block's bytes. The case needs
             // those last three bytes to be nonzero, since a zero among them would end the text.
             PointAt(I.Bytes, AuthorPointerPos, static_cast<long>(I.Bytes.size()) - 3);
           },
       .Findings =
           {"damaged -1 -1 the author text at 77 runs off the end of the file (no zero byte ends "
            "it)"}},
      {.Label = "name without its zero byte",
       .Damage =
           [](TAyImage& I) {
             // The first word of a song's entry points to its name. It now leads to the last byte,
             // 79, which is inside the file, so the pointer itself is accepted and the missing
             // zero byte is what gets reported.
             PointAt(I.Bytes, I.Layout.Songs[0].Entry, static_cast<long>(I.Bytes.size()) - 1);
           },
       .Findings =
           {"damaged 0 -1 the name at 79 runs off the end of the file (no zero byte ends it)"}},
      {.Label = "song table pointer 0",
       .Damage = [](TAyImage& I) { PutWord(I.Bytes, 18, 0); },
       .Findings = {"damaged -1 -1 the song table pointer is 0, where the song table must be"}},
      {.Label = "song table shorter than its count",
       .Damage =
           [](TAyImage& I) {
             // The one entry again at the very end, the count now 2.
             const std::size_t Entry = Append(I.Bytes, TBytes(4, 0));
             // Both pointers are written afresh for the new place, since the stored distance
             // depends on where the pointer lies. They lead to the old name and data, so song 0 is
             // still read in full and gives no finding of its own.
             PointAt(I.Bytes, Entry, static_cast<long>(I.Layout.Songs[0].Name));
             PointAt(I.Bytes, Entry + 2, static_cast<long>(I.Layout.Songs[0].Data));
             PointAt(I.Bytes, SongTablePointerPos, static_cast<long>(Entry));
             // The header stores the index of the last song, so 1 stands for two songs. Two
             // entries take 8 bytes and the file has 4 left from the table on, which is why 1 of 2
             // is reported.
             I.Bytes[LastSongIndexPos] = 1;
           },
       .Findings =
           {"damaged -1 -1 the song table holds 1 of its 2 entries before the end of the file"}},
      {.Label = "song table running off the end",
       .Damage =
           [](TAyImage& I) {
             // The table starts at 78 with 2 bytes left, less than one entry of 4. The finding is
             // therefore about the table as a whole, not about a number of entries held.
             PointAt(I.Bytes, SongTablePointerPos, static_cast<long>(I.Bytes.size()) - 2);
           },
       .Findings =
           {"damaged -1 -1 the song table at 78 runs off the end of the file (4 bytes, 2 left)"}},
      {.Label = "song data pointer 0",
       .Damage = [](TAyImage& I) { PutWord(I.Bytes, I.Layout.Songs[0].Entry + 2, 0); },
       .Findings = {"damaged 0 -1 the song data pointer is 0, where the song data must be"}},
      {.Label = "song data pointer before the start",
       .Damage = [](TAyImage& I) { PointAt(I.Bytes, I.Layout.Songs[0].Entry + 2, -1); },
       .Findings =
           {"damaged 0 -1 the song data pointer leads before the start of the file (to -1)"}},
      {.Label = "entry points running off the end",
       .Damage =
           [](TAyImage& I) {
             // The word at offset 10 of the song data points to the entry points and the one at
             // offset 12 to the block table. The record needs 6 bytes and starts at 76, so 4 are
             // left.
             PointAt(I.Bytes, I.Layout.Songs[0].Data + 10, static_cast<long>(I.Bytes.size()) - 4);
           },
       .Findings =
           {"damaged 0 -1 the entry-point record at 76 runs off the end of the file (6 bytes, 4 "
            "left)"}},
      {.Label = "entry points pointer 0",
       .Damage = [](TAyImage& I) { PutWord(I.Bytes, I.Layout.Songs[0].Data + 10, 0); },
       .Findings = {"damaged 0 -1 the entry-point record pointer is 0, where the entry-point "
                    "record must be"}},
      {.Label = "block table pointer past the end",
       .Damage =
           [](TAyImage& I) {
             // 80 plus 10 gives the 90 in the text. Just this pointer finding is expected: INIT is
             // not reported as outside every block when there is no table to compare it with.
             PointAt(I.Bytes, I.Layout.Songs[0].Data + 12, static_cast<long>(I.Bytes.size()) + 10);
           },
       .Findings =
           {"damaged 0 -1 the block table pointer leads past the end of the file (to 90, of 80 "
            "bytes)"}},
      {.Label = "block table without its zero address",
       .Damage =
           [](TAyImage& I) {
             // The new table is one whole entry, and the file ends right after it. The block is
             // still read and holds INIT and INTERRUPT, so the lacking end of the table is the one
             // finding.
             const std::size_t Entry = AppendEntry(I, 0x8000, 16);
             PointAt(I.Bytes, I.Layout.Songs[0].Data + 12, static_cast<long>(Entry));
           },
       .Findings =
           {"damaged 0 -1 the block table runs off the end of the file after 1 block, with no zero "
            "address to end it"}},
      {.Label = "block table entry cut in the middle",
       .Damage =
           [](TAyImage& I) {
             const std::size_t Entry = AppendEntry(I, 0x8000, 16);
             // These two bytes are the address #9000, high byte first. It is not zero, so it does
             // not end the table but opens a second entry, whose length and pointer are missing.
             // The finding therefore names block 2.
             Append(I.Bytes, {0x90, 0x00});
             PointAt(I.Bytes, I.Layout.Songs[0].Data + 12, static_cast<long>(Entry));
           },
       .Findings =
           {"damaged 0 2 the block table runs off the end of the file in the entry of block 2"}},
      {.Label = "block bytes before the start",
       .Fields = [](TAySpec& S) { S.Songs[0].Blocks[0].OffsetTarget = -10; },
       .Findings = {"damaged 0 1 the offset pointer leads before the start of the file (to -10)",
                    "warning 0 -1 INIT #8000 lies outside every block of the song",
                    "note 0 -1 INTERRUPT #8004 lies outside every block (often a ROM routine)"}},
      {.Label = "block bytes past the end",
       .Fields = [](TAySpec& S) { S.Songs[0].Blocks[0].OffsetTarget = 100; },
       .Findings =
           {"damaged 0 1 the offset pointer leads past the end of the file (to 100, of 64 bytes)",
            "warning 0 -1 INIT #8000 lies outside every block of the song",
            "note 0 -1 INTERRUPT #8004 lies outside every block (often a ROM routine)"}},
      {.Label = "block offset pointer 0",
       .Fields = [](TAySpec& S) { S.Songs[0].Blocks[0].StoredPointer = 0; },
       .Findings = {"damaged 0 1 the offset pointer is 0, where the block's bytes must be",
                    "warning 0 -1 INIT #8000 lies outside every block of the song",
                    "note 0 -1 INTERRUPT #8004 lies outside every block (often a ROM routine)"}},
      {.Label = "header cut short",
       .Damage = [](TAyImage& I) { Truncate(I.Bytes, 12); },
       .Findings = {"damaged -1 -1 the header runs off the end of the file (12 of 20 bytes)"}},
      {.Label = "header cut inside its type",
       .Damage = [](TAyImage& I) { Truncate(I.Bytes, 7); },
       .Findings = {"damaged -1 -1 the header runs off the end of the file (7 of 20 bytes)"}},
      {.Label = "header cut after its file id",
       .Damage = [](TAyImage& I) { Truncate(I.Bytes, 4); },
       .Findings = {"damaged -1 -1 the header runs off the end of the file (4 of 20 bytes)"}},
      {.Label = "header of another type cut short",
       .Damage =
           [](TAyImage& I) {
             // The type takes bytes 4 to 7, after the four bytes of the file id.
             std::copy_n("AMAD", 4, I.Bytes.begin() + 4);
             // Ten bytes keep the type whole, so both the type and the short header are reported.
             // In the case cut to 7 bytes the type is incomplete, and only the header is.
             Truncate(I.Bytes, 10);
           },
       .Findings = {"warning -1 -1 an AY file of another type than Z80 emulation (EMUL); korvex "
                    "takes apart "
                    "only that type",
                    "damaged -1 -1 the header runs off the end of the file (10 of 20 bytes)"}},
      {.Label = "another AY type",
       .Damage = [](TAyImage& I) { std::copy_n("AMAD", 4, I.Bytes.begin() + 4); },
       .Findings = {"warning -1 -1 an AY file of another type than Z80 emulation (EMUL); korvex "
                    "takes apart "
                    "only that type"}},
      // Texts that korvex writes on one line of its descriptor.
      {.Label = "a CR in the name",
       .Fields = [](TAySpec& S) { S.Songs[0].Name = "tu\rne"; },
       .Findings = {"warning 0 -1 the name holds a CR or LF byte: in the descriptor that korvex "
                    "writes, what "
                    "follows it would be read as keys"}},
      {.Label = "an LF in the author text",
       .Fields = [](TAySpec& S) { S.Author = "a\nc"; },
       .Findings =
           {"warning -1 -1 the author text holds a CR or LF byte: in the descriptor that korvex "
            "writes, what follows it would be read as keys"}},
      {.Label = "a CR in the misc text",
       .Fields = [](TAySpec& S) { S.Misc.assign(1, '\r'); },
       .Findings =
           {"warning -1 -1 the misc text holds a CR or LF byte: in the descriptor that korvex "
            "writes, what follows it would be read as keys"}},
      {.Label = "a name that ends before the CR of a longer text",
       .Damage =
           [](TAyImage& I) {
             // The author "abc" becomes "a\rbc": the name points at its "bc".
             I.Bytes[I.Layout.Author] = 'a';
             I.Bytes[I.Layout.Author + 1] = '\r';
             I.Bytes[I.Layout.Author + 2] = 'b';
             // The name starts one byte after the CR and shares the rest of the author's text up
             // to the same zero byte. The CR belongs to the author text alone, so a check that
             // went by the region in the file instead of by each text's own start would wrongly
             // report the name too.
             PointAt(I.Bytes, I.Layout.Songs[0].Entry, static_cast<long>(I.Layout.Author) + 2);
           },
       .Findings =
           {"warning -1 -1 the author text holds a CR or LF byte: in the descriptor that korvex "
            "writes, what follows it would be read as keys"}},
  };
  return All;
}

TEST(InfoDescribe, EveryFindingFromAFileMadeForIt) {
  for (const TCase& Case : Cases()) {
    // A fresh specification for each case, so no case sees another's changes.
    TAySpec Fields = CleanSpec();
    if (Case.Fields) Case.Fields(Fields);
    TAyImage Image = BuildAy(Fields);
    if (Case.Damage) Case.Damage(Image);
    const TAyInfo Info = Describe(Image.Bytes);
    // The whole list is compared, order included, so an extra, missing or moved finding fails the
    // case. The label says which one.
    EXPECT_EQ(Shown(Info), Case.Findings) << Case.Label;
    // The song and the rest of the file are read on after damage.
    if (Case.Label.rfind("block", 0) == 0) {
      // Cases whose label begins with "block" take this extra check, so the label's wording
      // selects it. Such a case must keep one song and the clean name and author. ASSERT leaves
      // the whole test when it fails, so the later cases would not run.
      ASSERT_EQ(Info.Songs.size(), 1u) << Case.Label;
      EXPECT_EQ(Text(Info, Info.Songs[0].Name), "tunes") << Case.Label;
      EXPECT_EQ(Text(Info, Info.Author), "abc") << Case.Label;
    }
  }
}

// The empty input and "ZXA" are too short for the four-byte file id, and the lower-case "zxay"
// shows that case matters even with a full header's length behind it. Compare the case cut to 4
// bytes: there the id is complete, so the file counts as a damaged AY file.
TEST(InfoDescribe, NotAnAyFile) {
  for (const std::string& Bytes :
       {std::string(), std::string("ZXA"), std::string("zxayEMUL") + std::string(20, '\0'),
        std::string("PK\3\4 not an AY file at all")}) {
    const TAyInfo Info = DescribeAy(Bytes);
    EXPECT_EQ(Info.Type, TAyType::NotAy) << Bytes;
    EXPECT_TRUE(Shown(Info).empty()) << Bytes;
    EXPECT_FALSE(Info.HasHeader);
  }
}

// Damage in one song leaves the others as they are.
TEST(InfoDescribe, DamageInOneSongLeavesTheOthers) {
  TAySpec Fields = CleanSpec();
  Fields.Songs.push_back(Fields.Songs[0]);
  Fields.Songs.push_back(Fields.Songs[0]);
  // As long as "tunes", so the structures stay at even offsets and no warning joins the expected
  // finding.
  Fields.Songs[2].Name = "third";
  TAyImage Image = BuildAy(Fields);
  // Offset 12 of the song data is the block table pointer. The entry-point pointer next to it is
  // untouched, so the song loses its blocks and keeps its points.
  PointAt(Image.Bytes, Image.Layout.Songs[1].Data + 12, -2);
  const TAyInfo Info = Describe(Image.Bytes);
  ASSERT_EQ(Info.Songs.size(), 3u);
  EXPECT_EQ(Shown(Info),
            std::vector<std::string>{
                "damaged 1 -1 the block table pointer leads before the start of the file (to -2)"});
  EXPECT_FALSE(Info.Songs[1].HasBlocks);
  EXPECT_TRUE(Info.Songs[1].HasPoints);
  EXPECT_EQ(Text(Info, Info.Songs[2].Name), "third");
  ASSERT_EQ(Blocks(Info, 2).size(), 1u);
  EXPECT_EQ(Blocks(Info, 2)[0].Offset,
            static_cast<std::int64_t>(Image.Layout.Songs[2].BlockBytes[0]));
}

// The values as korvex takes them: a zero Init replaced, lengths after both
// cuts, the offset where the bytes lie, blocks of the same offset and length
// shared across songs; texts as their bytes.
TEST(InfoDescribe, ValuesAsKorvexReadsThem) {
  TAySpec Fields;
  Fields.FileVersion = 3;
  Fields.PlayerVersion = 7;
  Fields.FirstSong = 1;
  // The length is given so that the four bytes are taken exactly. A control byte and one above 127
  // must come back unconverted.
  Fields.Author = std::string("A\x01\xE9\x7F", 4);
  Fields.Misc = "misc";
  TSongSpec One;
  One.Name = "one";
  One.SongLength = 3001;
  One.FadeLength = 150;
  One.HiReg = 0x12;
  One.LoReg = 0x34;
  One.Stack = 0xFFF0;
  // Zero asks for the first block's address: InitUsed becomes #4000, while Init keeps the 0 that
  // the file holds.
  One.Init = 0;
  One.Interrupt = 0;
  // From #FF00 only 256 bytes remain below #10000, so the second block loses 44 of its 300.
  One.Blocks = {{0x4000, Pattern(100)}, {0xFF00, Pattern(300, 7)}};
  TSongSpec Two;
  Two.Name = "two";
  Two.Init = 0x1234;
  Two.Interrupt = 0x6000;
  // The references count songs and blocks from 0, so {0, 0} is song 0's first block. Both entries
  // use its bytes: the first with all 100 of them, the second with a length of 50.
  Two.Blocks = {{0x6000, {}, {}, {}, TBlockRef{0, 0}},
                {0x7000, {}, 50, {}, TBlockRef{0, 0}},
                {0x8000, Pattern(40)}};
  Fields.Songs = {One, Two};
  TAyImage Image = BuildAy(Fields);
  Truncate(Image.Bytes, Image.Bytes.size() - 15);  // the last block loses 15 bytes
  const TAyInfo Info = Describe(Image.Bytes);

  EXPECT_EQ(Info.Type, TAyType::Emulation);
  EXPECT_EQ(Info.FileVersion, 3);
  EXPECT_EQ(Info.PlayerVersion, 7);
  EXPECT_EQ(Info.FirstSong, 1);
  EXPECT_EQ(Info.SongCount, 2);
  EXPECT_EQ(Text(Info, Info.Author), Fields.Author);
  ASSERT_EQ(Info.Songs.size(), 2u);
  const TInfoSong& S0 = Info.Songs[0];
  EXPECT_EQ(Text(Info, S0.Name), "one");
  EXPECT_EQ(S0.SongLength, 3001);
  EXPECT_EQ(S0.FadeLength, 150);
  EXPECT_EQ(S0.HiReg, 0x12);
  EXPECT_EQ(S0.LoReg, 0x34);
  EXPECT_EQ(S0.Stack, 0xFFF0);
  EXPECT_EQ(S0.Init, 0);
  EXPECT_EQ(S0.InitUsed, 0x4000);
  ASSERT_EQ(Blocks(Info, 0).size(), 2u);
  EXPECT_EQ(Blocks(Info, 0)[1].StoredLength, 300);
  // Length is what remains after the cut, while StoredLength keeps the table's 300. The two differ
  // by AddressCut: 300 - 44 = 256.
  EXPECT_EQ(Blocks(Info, 0)[1].Length, 256);
  EXPECT_EQ(Blocks(Info, 0)[1].AddressCut, 44);
  EXPECT_EQ(Blocks(Info, 0)[1].Offset,
            static_cast<std::int64_t>(Image.Layout.Songs[0].BlockBytes[1]));
  const TInfoSong& S1 = Info.Songs[1];
  // INIT lies outside the song's blocks here and is still used as it stands. Just a zero is
  // replaced.
  EXPECT_EQ(S1.InitUsed, 0x1234);
  ASSERT_EQ(Blocks(Info, 1).size(), 3u);
  // The same offset and length: korvex's one file.
  EXPECT_EQ(SharedWith(Info, 1, 0).Song, 0);
  // SharedWith takes the block as an index from 0 and answers with a number from 1, so this 1 is
  // song 0's first block. A Song of -1 means that no earlier block has the same bytes.
  EXPECT_EQ(SharedWith(Info, 1, 0).Block, 1);
  // The same offset, another length: a file of its own.
  EXPECT_EQ(SharedWith(Info, 1, 1).Song, -1);
  EXPECT_EQ(Blocks(Info, 1)[1].Length, 50);
  EXPECT_EQ(Blocks(Info, 1)[2].Length, 25);
  EXPECT_EQ(Blocks(Info, 1)[2].FileCut, 15);
  // Five blocks give four files, because song 1's first block repeats song 0's: 100 + 256 + 50 +
  // 25 bytes. The sum uses the lengths after both cuts.
  EXPECT_EQ(Info.SplitFiles, 4u);
  EXPECT_EQ(Info.SplitBytes, 100u + 256 + 50 + 25);
}

// A block whose offset is exactly the file's size has nothing left: length
// 0, all of it cut, and korvex writes an empty file for it.
TEST(InfoDescribe, BlockAtTheEndOfTheFile) {
  TAySpec Fields = CleanSpec();
  TAyImage Image = BuildAy(Fields);
  // The block's bytes come last in the file, so cutting at their start leaves every structure
  // whole and the offset equal to the new size. For a block that position still counts as
  // readable, while a text pointer to the file's size is reported as past the end.
  Truncate(Image.Bytes, Image.Layout.Songs[0].BlockBytes[0]);
  const TAyInfo Info = Describe(Image.Bytes);
  ASSERT_EQ(Blocks(Info, 0).size(), 1u);
  const TInfoBlock& Block = Blocks(Info, 0)[0];
  EXPECT_TRUE(Block.Readable);
  EXPECT_EQ(Block.Length, 0);
  EXPECT_EQ(Block.FileCut, 16);
  // A readable block of length 0 still counts as a file.
  EXPECT_EQ(Info.SplitFiles, 1u);
}

// A block none of whose bytes can be read keeps the length its table
// gives it (within the address space), all of it cut; none of it counts in
// the split.
TEST(InfoDescribe, UnreadableBlocksKeepTheirTablesLength) {
  struct TUnreadable {
    std::string Label;
    std::function<void(TBlockSpec&)> Block;
    // The expected length after the address cut alone. FileCut must equal it, since the file
    // supplies none of those bytes.
    std::uint16_t Length;
    std::uint16_t AddressCut;
  };
  const std::vector<TUnreadable> Rows = {
      {"bytes before the start", [](TBlockSpec& B) { B.OffsetTarget = -10; }, 16, 0},
      {"bytes past the end", [](TBlockSpec& B) { B.OffsetTarget = 100; }, 16, 0},
      {"offset pointer 0", [](TBlockSpec& B) { B.StoredPointer = 0; }, 16, 0},
      {"past the end and past the address space",
       [](TBlockSpec& B) {
         // Both limits at once: 8 of the 16 bytes fit from #FFF8, so AddressCut is 8, and the
         // remaining 8 are both Length and FileCut.
         B.OffsetTarget = 100;
         B.Address = 0xFFF8;
       },
       8, 8},
  };
  for (const TUnreadable& Row : Rows) {
    TAySpec Fields = CleanSpec();
    Row.Block(Fields.Songs[0].Blocks[0]);
    // Kept in a variable of its own because the image is a temporary, and the description is made
    // from a view of these bytes.
    const TBytes Bytes = BuildAy(Fields).Bytes;
    const TAyInfo Info = Describe(Bytes);
    ASSERT_EQ(Blocks(Info, 0).size(), 1u) << Row.Label;
    const TInfoBlock& Block = Blocks(Info, 0)[0];
    EXPECT_FALSE(Block.Readable) << Row.Label;
    EXPECT_EQ(Block.StoredLength, 16) << Row.Label;
    EXPECT_EQ(Block.Length, Row.Length) << Row.Label;
    EXPECT_EQ(Block.AddressCut, Row.AddressCut) << Row.Label;
    EXPECT_EQ(Block.FileCut, Row.Length) << Row.Label;
    EXPECT_EQ(Info.SplitFiles, 0u) << Row.Label;
    EXPECT_EQ(Info.SplitBytes, 0u) << Row.Label;
  }
}

// Songs that point to one block table share it, as korvex reads it once:
// one copy, its findings said of each song in turn, every block of a later
// song sharing the first song's bytes.
TEST(InfoDescribe, SongsThatShareATableOrATextHoldItOnce) {
  TAySpec Fields = CleanSpec();
  // This block covers #8008-#8017 and the first #8000-#800F, which gives the overlap #8008-#800F.
  Fields.Songs[0].Blocks.push_back({0x8008, Pattern(16)});  // overlaps block 1
  Fields.Songs[0].Interrupt = 0;
  for (int S = 1; S < 3; ++S) {
    TSongSpec Song = Fields.Songs[0];
    // The copy brings song 0's INIT and INTERRUPT along. Its own blocks are dropped because
    // BlocksOf takes the table of song 0 instead.
    Song.Blocks.clear();
    Song.BlocksOf = 0;
    Song.Name = "other";
    Fields.Songs.push_back(Song);
  }
  TAyImage Image = BuildAy(Fields);
  // Song 2's name is the end of song 0's: "nes".
  PointAt(Image.Bytes, Image.Layout.Songs[2].Entry,
          static_cast<long>(Image.Layout.Songs[0].Name) + 2);
  const TAyInfo Info = Describe(Image.Bytes);
  ASSERT_EQ(Info.Songs.size(), 3u);
  ASSERT_EQ(Info.Tables.size(), 1u);
  // Songs is the number of songs that use the table, and FirstSong the index of the first of them.
  EXPECT_EQ(Info.Tables[0].Songs, 3);
  EXPECT_EQ(Info.Tables[0].FirstSong, 0);
  EXPECT_EQ(Shown(Info),
            (std::vector<std::string>{"warning 0 2 blocks 1 and 2 overlap in memory at #8008-#800F",
                                      "note 0 -1 INTERRUPT is 0: the player's own routine",
                                      "warning 1 2 blocks 1 and 2 overlap in memory at #8008-#800F",
                                      "note 1 -1 INTERRUPT is 0: the player's own routine",
                                      "warning 2 2 blocks 1 and 2 overlap in memory at #8008-#800F",
                                      "note 2 -1 INTERRUPT is 0: the player's own routine"}));
  for (int S = 0; S < 3; ++S) {
    EXPECT_EQ(Blocks(Info, static_cast<std::size_t>(S)).size(), 2u);
    EXPECT_EQ(Info.Songs[static_cast<std::size_t>(S)].InitUsed, 0x8000);
  }
  EXPECT_EQ(SharedWith(Info, 0, 1).Song, -1);
  // Index 1 in song 2 is the table's second block, which song 0 held first, hence song 0 and block
  // number 2. Song 0 itself has no earlier holder and gives -1.
  EXPECT_EQ(SharedWith(Info, 2, 1).Song, 0);
  EXPECT_EQ(SharedWith(Info, 2, 1).Block, 2);
  EXPECT_EQ(Info.SplitFiles, 2u);
  // Two blocks of 16 bytes, counted once although three songs use them.
  EXPECT_EQ(Info.SplitBytes, 32u);
  EXPECT_EQ(Text(Info, Info.Songs[0].Name), "tunes");
  EXPECT_EQ(Text(Info, Info.Songs[1].Name), "other");
  EXPECT_EQ(Text(Info, Info.Songs[2].Name), "nes");
}

// Songs that point at different entries of one table hold suffixes of it:
// one copy, and each song has the findings of its own suffix, numbered as it
// numbers its blocks; what lies before its first entry is not said of it.
TEST(InfoDescribe, SongsThatPointIntoOneTableHaveTheirSuffixesFindings) {
  TAySpec Fields;
  Fields.Author = "a";  // every structure at an even offset
  // With the block table at the very end, cutting the last two bytes removes just the zero address
  // that ends it.
  Fields.TablesLast = true;
  TSongSpec First;
  First.Name = "tune";
  // #8003 lies in blocks 1, 2 and 4, so each suffix used below has a readable block that holds it.
  // No song then gets an INIT or INTERRUPT finding.
  First.Init = 0x8003;
  First.Interrupt = 0x8003;
  // Each block's bytes lie in its own entry; the third's pointer is 0.
  for (const auto& [Address, Length, Pointer] :
       {std::tuple{0x8000, 4, -4}, {0x8002, 4, -4}, {0x8000, 4, 0}, {0x8003, 2, -4}})
    First.Blocks.push_back({static_cast<std::uint16_t>(Address),
                            {},
                            static_cast<std::uint16_t>(Length),
                            {},
                            {},
                            {},
                            static_cast<std::int16_t>(Pointer)});
  Fields.Songs = {First};
  for (int S = 1; S < 4; ++S) {
    TSongSpec Song;
    Song.Init = 0x8003;
    Song.Interrupt = 0x8003;
    Song.NameOf = 0;
    Song.BlocksOf = 0;
    Fields.Songs.push_back(Song);
  }
  TAyImage Image = BuildAy(Fields);
  // The builder has pointed every song at the start of this table. Entries are 6 bytes long, so
  // adding 6 times an entry's index gives the start of a suffix: index 3 is the fourth block.
  const std::size_t Table = Image.Layout.Songs[0].BlockTable;
  // Songs 1 and 3 start at block 2, song 2 at block 4.
  for (const auto& [Song, Entry] : {std::pair{1, 1}, {2, 3}, {3, 1}})
    PointAt(Image.Bytes, Image.Layout.Songs[static_cast<std::size_t>(Song)].Data + 12,
            static_cast<long>(Table + 6 * static_cast<std::size_t>(Entry)));
  // No zero address ends the table.
  Truncate(Image.Bytes, Image.Bytes.size() - 2);
  const TAyInfo Info = Describe(Image.Bytes);
  // Three different starting points still give one stored table, since each suffix lies inside the
  // longest one.
  ASSERT_EQ(Info.Tables.size(), 1u);
  EXPECT_EQ(Info.Tables[0].Blocks.size(), 4u);
  EXPECT_EQ(Info.Tables[0].Songs, 4);
  // Blocks 1, 2 and 4 cover #8000-#8003, #8002-#8005 and #8003-#8004. Block 4 also meets block 1,
  // at #8003, but one overlap is expected for it, with block 2. Song 1 starts at block 2, so the
  // pair 2 and 4 becomes its 1 and 3, and the overlap of 1 and 2 is not said of it. Block 3 cannot
  // be read and takes part in no overlap.
  const char* const Expected[] = {
      "damaged 0 3 the offset pointer is 0, where the block's bytes must be",
      "damaged 0 -1 the block table runs off the end of the file after 4 "
      "blocks, with no zero address to end it",
      "warning 0 2 blocks 1 and 2 overlap in memory at #8002-#8003",
      "warning 0 4 blocks 2 and 4 overlap in memory at #8003-#8004",
      "damaged 1 2 the offset pointer is 0, where the block's bytes must be",
      "damaged 1 -1 the block table runs off the end of the file after 3 "
      "blocks, with no zero address to end it",
      "warning 1 3 blocks 1 and 3 overlap in memory at #8003-#8004",
      "damaged 2 -1 the block table runs off the end of the file after 1 "
      "block, with no zero address to end it",
      "damaged 3 2 the offset pointer is 0, where the block's bytes must be",
      "damaged 3 -1 the block table runs off the end of the file after 3 "
      "blocks, with no zero address to end it",
      "warning 3 3 blocks 1 and 3 overlap in memory at #8003-#8004"};
  EXPECT_EQ(Shown(Info), std::vector<std::string>(std::begin(Expected), std::end(Expected)));
  EXPECT_EQ(Blocks(Info, 1).size(), 3u);
  EXPECT_EQ(Blocks(Info, 2).size(), 1u);
  EXPECT_EQ(Blocks(Info, 2)[0].Address, 0x8003);
  // Each block is the first song's that holds it.
  EXPECT_EQ(SharedWith(Info, 0, 1).Song, -1);
  EXPECT_EQ(SharedWith(Info, 1, 0).Song, 0);
  EXPECT_EQ(SharedWith(Info, 1, 0).Block, 2);
  EXPECT_EQ(SharedWith(Info, 2, 0).Song, 0);
  EXPECT_EQ(SharedWith(Info, 2, 0).Block, 4);
  // Song 1 holds this block too, but the answer names the first song that does. The number 4 is
  // counted as song 0 counts, not as song 3 does.
  EXPECT_EQ(SharedWith(Info, 3, 2).Song, 0);
  EXPECT_EQ(SharedWith(Info, 3, 2).Block, 4);
  EXPECT_EQ(SharedWith(Info, 1, 1).Song, -1);  // not readable
  // Blocks 1, 2 and 4 are a file each. The unreadable block 3 adds none, and the other songs
  // repeat what song 0 already has.
  EXPECT_EQ(Info.SplitFiles, 3u);
}

}  // namespace
