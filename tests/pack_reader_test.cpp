// The packer's descriptor reader: what korvex writes reads back, text lines
// join, keys ignore case, and every malformed line gives its exact message.
#include <gtest/gtest.h>

#include "pack/pack.h"

namespace {

// Feeds descriptor texts held in memory to ReadDescriptorText and checks the model it fills, its
// warnings and the exact wording of its errors. Read gathers the results of one call in a TRead,
// and ErrorOf and WarningsOf turn messages into strings, so one comparison covers file name, line
// number and wording. Larger groups of inputs stand in tables that pair a text with the message it
// must give. Many expectations are line numbers, so a line added to a text shifts the numbers
// expected after it. The tests share only Header and the helpers, and can run in any order.
struct TRead {
  // Empty when the text was accepted. Warnings do not set it: a descriptor can read well and still
  // have some.
  std::optional<TPackMessage> Error;
  TPackModel Model;
  std::vector<TPackMessage> Warnings;
};

// The fixed name "t.INI" is only a label for the messages, which is why the expected strings begin
// with "korvex-pack: t.INI". Each call starts from a fresh model and an empty warning list, so
// nothing carries over between two reads in one test.
TRead Read(std::string_view Text) {
  TRead Result;
  Result.Error = ReadDescriptorText(Text, "t.INI", Result.Model, Result.Warnings);
  return Result;
}

std::string ErrorOf(std::string_view Text) {
  const TRead Result = Read(Text);
  return Result.Error ? FormatPackMessage(*Result.Error) : "(no error)";
}

// Keeps the order in which the reader reported the warnings, so the tests that compare whole lists
// check that order too.
std::vector<std::string> WarningsOf(const TRead& Result) {
  std::vector<std::string> Lines;
  for (const TPackMessage& Warning : Result.Warnings) Lines.push_back(FormatPackMessage(Warning));
  return Lines;
}

constexpr std::string_view Header =
    "Author=A\r\nMisc=M\r\nFirstSong=0\r\nFileVersion=3\r\nPlayerVersion=1\r\n";

TEST(PackReader, ReadsWhatKorvexWrites) {
  const TRead Result = Read(std::string(Header) +
                            "NewSong\r\nName=Intro\r\nStack=61440\r\nINIT=32768\r\n"
                            "INTERRUPT=32771\r\nHiReg=1\r\nLoReg=2\r\nSongLength=9000\r\n"
                            "FadeLength=150\r\nCodeName=tun_0_1.BIN\r\nCodeAddress=32768\r\n"
                            "CodeName=tun_0_2.BIN\r\nCodeAddress=49152\r\n"
                            "NewSong\r\nName=Outro\r\nStack=0\r\nINIT=16384\r\nINTERRUPT=0\r\n"
                            "HiReg=0\r\nLoReg=0\r\nSongLength=0\r\nFadeLength=0\r\n"
                            "CodeName=tun_0_1.BIN\r\nCodeAddress=16384\r\n");
  // The message is formatted only when the assertion fails, that is, when Error holds a value, so
  // the dereference after << never meets an empty optional. The same pattern recurs below.
  ASSERT_FALSE(Result.Error) << FormatPackMessage(*Result.Error);
  const TPackModel& M = Result.Model;
  EXPECT_EQ(M.Author, "A");
  EXPECT_EQ(M.Misc, "M");
  EXPECT_EQ(M.Header.FileVersion, 3);
  EXPECT_EQ(M.Header.PlayerVersion, 1);
  ASSERT_EQ(M.Songs.size(), 2u);
  const TSong& V = M.Songs[0].Values;
  EXPECT_EQ(M.Songs[0].Name, "Intro");
  EXPECT_EQ(V.Stack, 61440);
  EXPECT_EQ(V.Init, 32768);
  EXPECT_EQ(V.Interrupt, 32771);
  EXPECT_EQ(V.HiReg, 1);
  EXPECT_EQ(V.LoReg, 2);
  EXPECT_EQ(V.SongLength, 9000);
  EXPECT_EQ(V.FadeLength, 150);
  EXPECT_EQ(M.Songs[0].Blocks.size(), 2u);
  // One name used twice is one block, each song with its own address.
  EXPECT_EQ(M.BlockNames, (std::vector<std::string>{"tun_0_1.BIN", "tun_0_2.BIN"}));
  EXPECT_EQ(M.BlockNameLines, (std::vector<std::uint32_t>{15, 17}));
  ASSERT_EQ(M.Songs[1].Blocks.size(), 1u);
  // Block is an index into BlockNames. Both songs refer to entry 0, which the first places at
  // 32768 and the second at 16384, so the address belongs to the song's reference and not to the
  // block.
  EXPECT_EQ(M.Songs[1].Blocks[0].Block, 0u);
  EXPECT_EQ(M.Songs[1].Blocks[0].Address, 16384);
  EXPECT_EQ(M.Songs[1].Blocks[0].NameLine, 28u);
  EXPECT_EQ(M.Songs[1].Blocks[0].AddressLine, 29u);
  EXPECT_EQ(M.Songs[1].Line, 19u);
  EXPECT_TRUE(Result.Warnings.empty());
}

// Leaves out most keys and the final line end on purpose: an absent text reads as empty, an absent
// number as zero, and the last line counts although nothing ends it.
TEST(PackReader, KeysIgnoreCaseMissingValuesAreZeroAndLfAloneEndsALine) {
  const TRead Result = Read(
      "author=x \nFIRSTSONG=#1\nnewsong\nname= padded \ninit=0x10\n"
      "codename=b.bin\ncodeaddress= 7 \nNEWSONG\nCODENAME=b.bin\n"
      "CodeAddress=1");
  ASSERT_FALSE(Result.Error) << FormatPackMessage(*Result.Error);
  const TPackModel& M = Result.Model;
  EXPECT_EQ(M.Author, "x ");  // texts keep their blanks
  EXPECT_EQ(M.Misc, "");
  EXPECT_EQ(M.Header.FirstSong, 1);
  ASSERT_EQ(M.Songs.size(), 2u);
  EXPECT_EQ(M.Songs[0].Name, " padded ");
  // Numbers may be decimal, or hexadecimal after "0x" or "#": 0x10 is 16.
  EXPECT_EQ(M.Songs[0].Values.Init, 16);
  EXPECT_EQ(M.Songs[0].Values.Stack, 0);
  // Blanks around a number are dropped, unlike those in the name checked above, which belong to
  // the text.
  EXPECT_EQ(M.Songs[0].Blocks[0].Address, 7);
  EXPECT_EQ(M.Songs[1].Name, "");
  EXPECT_EQ(M.Songs[1].Blocks[0].Address, 1);
  EXPECT_EQ(M.BlockNames.size(), 1u);
}

TEST(PackReader, TextsKeepEqualsSignsHighBytesAndTheirOwnLineEnds) {
  // A name holding CR LF, then LF alone, then a lone CR, and ending in LF:
  // korvex writes it unchanged, so the reader joins the lines back, each
  // with the line end it had.
  const TRead Result = Read(std::string(Header) +
                            "NewSong\r\nName=a=b\xE9\r\nsecond\nthird\rx\n\r\n"
                            "Stack=1\r\nCodeName=n\r\nCodeAddress=1\r\n");
  ASSERT_FALSE(Result.Error) << FormatPackMessage(*Result.Error);
  // The line end between two joined lines becomes part of the name, but the one that closes the
  // last joined line does not. Here "x" ends in LF and is followed by an empty line ended by CR
  // LF: the empty line joins, which brings in the LF before it, and its own CR LF is dropped.
  EXPECT_EQ(Result.Model.Songs[0].Name, "a=b\xE9\r\nsecond\nthird\rx\n");
  EXPECT_EQ(Result.Model.Songs[0].Values.Stack, 1);
  EXPECT_EQ(Result.Model.Songs[0].Blocks[0].NameLine, 13u);
  EXPECT_EQ(WarningsOf(Result),
            (std::vector<std::string>{
                "korvex-pack: t.INI:8: warning: line joined to the Name text of line 7",
                "korvex-pack: t.INI:9: warning: line joined to the Name text of line 7",
                "korvex-pack: t.INI:10: warning: line joined to the Name text of line 7",
                "korvex-pack: t.INI:11: warning: line joined to the Name text of line 7"}));
}

// Songs are numbered from 0, so with two songs the last is 1 and FirstSong 2 is too high. Both
// findings are warnings that point at the line responsible: the FirstSong line, and the NewSong
// line of the song without blocks.
TEST(PackReader, WarnsOfFirstSongBeyondTheLastAndOfSongsWithoutBlocks) {
  const TRead Result = Read("FirstSong=2\r\nNewSong\r\nNewSong\r\nCodeName=a\r\nCodeAddress=1\r\n");
  ASSERT_FALSE(Result.Error);
  EXPECT_EQ(WarningsOf(Result),
            (std::vector<std::string>{
                "korvex-pack: t.INI:1: warning: FirstSong 2 is beyond the last song, 1",
                "korvex-pack: t.INI:2: warning: song 0 has no blocks; players will not play it"}));
}

TEST(PackReader, NumbersInRangeAndOutOfIt) {
  struct TCase {
    std::string_view Line;
    std::string_view Error;  // empty: accepted
    // Compared only when Error is empty; the rejected cases leave it at 0.
    unsigned Value;
  };
  // The cases stand on both sides of each limit: 255 and 256 for a byte, 65535 and 65536 for a
  // word. Leading zeros do not count towards the size, so a long run of them before a 1 is still
  // 1. A value that is empty or all blanks gives "no number", while a prefix without digits, a
  // sign or stray characters give "not a number".
  const TCase Cases[] = {
      {"HiReg=255", "", 255},
      {"HiReg=0xff", "", 255},
      {"HiReg=#FF", "", 255},
      {"HiReg=\t 0007 \t", "", 7},
      {"Stack=65535", "", 65535},
      {"Stack=0X0", "", 0},
      {"HiReg=256", "HiReg: '256' is out of range (0 to 255)", 0},
      {"Stack=65536", "Stack: '65536' is out of range (0 to 65535)", 0},
      {"SongLength=#10000", "SongLength: '#10000' is out of range (0 to 65535)", 0},
      // Far too many digits: an error, never a wrapped value.
      {"FadeLength=99999999999999999999999999999999",
       "FadeLength: '999999999999999999999999...' is out of range (0 to 65535)", 0},
      {"INIT=000000000000000000000000000000000001", "", 1},
      // 2^64 + 5, 2^64 + 1 and 2^64 + 7: wrapped around 64 bits they would
      // be 5, 1 and 7.
      {"Stack=18446744073709551621", "Stack: '18446744073709551621' is out of range (0 to 65535)",
       0},
      {"HiReg=18446744073709551617", "HiReg: '18446744073709551617' is out of range (0 to 255)", 0},
      {"SongLength=0x10000000000000007",
       "SongLength: '0x10000000000000007' is out of range (0 to 65535)", 0},
      {"LoReg=-1", "LoReg: '-1' is not a number", 0},
      {"LoReg=+1", "LoReg: '+1' is not a number", 0},
      {"Stack=1 2", "Stack: '1 2' is not a number", 0},
      {"Stack=12a", "Stack: '12a' is not a number", 0},
      {"Stack=0x", "Stack: '0x' is not a number", 0},
      {"Stack=#", "Stack: '#' is not a number", 0},
      {"Stack=1e3", "Stack: '1e3' is not a number", 0},
      {"Stack=", "Stack: no number", 0},
      {"Stack=  ", "Stack: no number", 0},
  };
  for (const TCase& Case : Cases) {
    const TRead Result =
        Read("NewSong\r\n" + std::string(Case.Line) + "\r\nCodeName=a\r\nCodeAddress=1\r\n");
    if (Case.Error.empty()) {
      ASSERT_FALSE(Result.Error) << Case.Line << ": " << FormatPackMessage(*Result.Error);
      const TSong& V = Result.Model.Songs[0].Values;
      // An accepted case sets one of these three fields and the others stay 0, so the sum is the
      // value read: "HiReg=0xff" gives 255 + 0 + 0. An accepted case for another key would need
      // its field added here.
      EXPECT_EQ(V.HiReg + V.Stack + V.Init, Case.Value) << Case.Line;
    } else {
      ASSERT_TRUE(Result.Error) << Case.Line;
      EXPECT_EQ(FormatPackMessage(*Result.Error),
                "korvex-pack: t.INI:2: " + std::string(Case.Error));
    }
  }
}

// CodeAddress starts at 1 where Stack and the other word values start at 0, so its message states
// a different lower bound.
TEST(PackReader, HeaderBytesAndCodeAddressRanges) {
  EXPECT_EQ(ErrorOf("FileVersion=256\r\nNewSong\r\n"),
            "korvex-pack: t.INI:1: FileVersion: '256' is out of range (0 to 255)");
  EXPECT_EQ(ErrorOf("FirstSong=256\r\nNewSong\r\n"),
            "korvex-pack: t.INI:1: FirstSong: '256' is out of range (0 to 255)");
  EXPECT_EQ(ErrorOf("NewSong\r\nCodeName=a\r\nCodeAddress=0\r\n"),
            "korvex-pack: t.INI:3: CodeAddress: '0' is out of range (1 to 65535)");
  EXPECT_EQ(ErrorOf("NewSong\r\nCodeName=a\r\nCodeAddress=65536\r\n"),
            "korvex-pack: t.INI:3: CodeAddress: '65536' is out of range (1 to 65535)");
}

TEST(PackReader, MalformedDescriptors) {
  struct TCase {
    // A std::string rather than a view of a literal, because cases are built by concatenation and
    // one holds zero bytes.
    std::string Text;
    std::string_view Error;
  };
  const std::string Song = "NewSong\r\nCodeName=a\r\nCodeAddress=1\r\n";
  // Faults of the whole text, such as no song at all, carry no line number. A CodeName left
  // without its address is reported at the CodeName line, not where the next line or the end of
  // the text shows it. Messages use the key's standard spelling whatever case was typed, so
  // "misc=b" is reported as Misc, while an unknown key is quoted as written. The binary case
  // passes its length, 10, since its zero bytes would otherwise end the string early.
  const TCase Cases[] = {
      {"", "korvex-pack: t.INI: the descriptor is empty"},
      {std::string(Header), "korvex-pack: t.INI: no song (no NewSong line)"},
      {std::string("\x7F"
                   "ELF\x02\x01\x01\0\0\0",
                   10),
       "korvex-pack: t.INI:1: a zero byte, which no descriptor line holds"},
      {"\x89PNG\r\n", "korvex-pack: t.INI:1: not a descriptor line (KEY=value or NewSong)"},
      {Song + "Colour=red\r\n", "korvex-pack: t.INI:4: unknown key 'Colour'"},
      {"Stack=1\r\n" + Song, "korvex-pack: t.INI:1: Stack before the first NewSong"},
      {"CodeName=a\r\n" + Song, "korvex-pack: t.INI:1: CodeName before the first NewSong"},
      {Song + "Author=x\r\n", "korvex-pack: t.INI:4: header key Author after the first NewSong"},
      {"Misc=a\r\nmisc=b\r\n" + Song, "korvex-pack: t.INI:2: Misc given twice (first on line 1)"},
      {Song + "Stack=1\r\nSTACK=1\r\n",
       "korvex-pack: t.INI:5: Stack given twice (first on line 4)"},
      {Song + "Name=a\r\nName=b\r\n", "korvex-pack: t.INI:5: Name given twice (first on line 4)"},
      {"NewSong\r\nCodeName=a\r\n",
       "korvex-pack: t.INI:2: CodeName without a CodeAddress after it"},
      {"NewSong\r\nCodeName=a\r\nNewSong\r\n",
       "korvex-pack: t.INI:2: CodeName without a CodeAddress after it"},
      {"NewSong\r\nCodeName=a\r\nCodeName=b\r\nCodeAddress=1\r\n",
       "korvex-pack: t.INI:2: CodeName without a CodeAddress after it"},
      {"NewSong\r\nCodeName=a\r\nStack=1\r\nCodeAddress=1\r\n",
       "korvex-pack: t.INI:2: CodeName without a CodeAddress after it"},
      {Song + "CodeAddress=2\r\n",
       "korvex-pack: t.INI:4: CodeAddress without a CodeName before it"},
      {"NewSong\r\nCodeName=\r\nCodeAddress=1\r\n", "korvex-pack: t.INI:2: CodeName: no file name"},
      // A line after a number line does not join anything.
      {Song + "Stack=1\r\nmore\r\n",
       "korvex-pack: t.INI:5: not a descriptor line (KEY=value or NewSong)"},
      {Song + "NewSong \r\n", "korvex-pack: t.INI:4: not a descriptor line (KEY=value or NewSong)"},
  };
  for (const TCase& Case : Cases) EXPECT_EQ(ErrorOf(Case.Text), Case.Error) << Case.Text;
}

// What a descriptor written by hand holds beyond what korvex writes: a
// byte-order mark, blanks around keys, lines ended by CR alone. Each case
// reads as the plain lines below it, with the same line numbers.
TEST(PackReader, HandWrittenDescriptorsReadAsKorvexs) {
  // Six lines, and each variant below keeps them on the same numbers, whichever line ends it uses.
  const std::string Plain =
      "Author=A\r\nNewSong\r\nName=T\r\nSongLength=4470\r\nCodeName=a.bin\r\nCodeAddress=1\r\n";
  const std::string Cases[] = {
      "\xEF\xBB\xBF" + Plain,
      "Author=A\r\nNewSong\r\nName=T\r\n SongLength = 4470\r\nCodeName=a.bin\r\nCodeAddress=1\r\n",
      "\tAuthor\t=A\r\nNewSong\r\nName =T\r\nSongLength\t= 4470 \r\ncodename=a.bin\r\n"
      "  CODEADDRESS  =  1\r\n",
      "Author=A\rNewSong\rName=T\rSongLength=4470\rCodeName=a.bin\rCodeAddress=1",
      "Author=A\nNewSong\r\nName=T\rSongLength=4470\nCodeName=a.bin\r\nCodeAddress=1\r",
  };
  const TRead Want = Read(Plain);
  ASSERT_FALSE(Want.Error);
  for (const std::string& Text : Cases) {
    const TRead Got = Read(Text);
    ASSERT_FALSE(Got.Error) << Text << ": " << FormatPackMessage(*Got.Error);
    EXPECT_EQ(Got.Model.Author, "A") << Text;
    ASSERT_EQ(Got.Model.Songs.size(), 1u) << Text;
    EXPECT_EQ(Got.Model.Songs[0].Values.SongLength, 4470) << Text;
    EXPECT_EQ(Got.Model.BlockNames, Want.Model.BlockNames) << Text;
    EXPECT_EQ(Got.Model.BlockNameLines, Want.Model.BlockNameLines) << Text;
    // Would differ from 6 if a CR LF counted as two line ends, or if a lone CR or LF were not
    // taken as one.
    EXPECT_EQ(Got.Model.Songs[0].Blocks[0].AddressLine, 6u) << Text;
    EXPECT_TRUE(Got.Warnings.empty()) << Text;
  }
  // A text keeps the bytes after its "=" as they are, blanks included; so
  // does a block name, which may begin with a blank.
  const TRead Raw =
      Read("Author = A \r\nNewSong\r\nName\t=\t T\r\nCodeName = a\r\nCodeAddress=1\r\n");
  ASSERT_FALSE(Raw.Error) << FormatPackMessage(*Raw.Error);
  EXPECT_EQ(Raw.Model.Author, " A ");
  EXPECT_EQ(Raw.Model.Songs[0].Name, "\t T");
  EXPECT_EQ(Raw.Model.BlockNames, (std::vector<std::string>{" a"}));
  // Only a mark at the very start is skipped; CR CR LF is two line ends.
  EXPECT_EQ(ErrorOf("\xEF\xBB\xBF\xEF\xBB\xBFNewSong\r\n"),
            "korvex-pack: t.INI:1: not a descriptor line (KEY=value or NewSong)");
  // A lone mark is not an empty descriptor: the text has bytes, so the complaint is about the
  // missing song.
  EXPECT_EQ(ErrorOf("\xEF\xBB\xBF"), "korvex-pack: t.INI: no song (no NewSong line)");
  EXPECT_EQ(ErrorOf("NewSong\r\r\nColour=red\r\n"), "korvex-pack: t.INI:3: unknown key 'Colour'");
}

// A line "WORD=..." is a key line even after a text: a mistyped key is an
// error, never a silent part of the text. Other lines still join.
TEST(PackReader, WordEqualsLinesAreNeverJoinedToAText) {
  struct TCase {
    std::string_view After;  // the line after "Name=Title"
    std::string_view Error;  // empty: joined to the name
  };
  // What makes a line a key line is a single word of ASCII letters or digits before the "=", with
  // blanks around it allowed; "2" is enough. A dot or blank inside, nothing before the "=", a byte
  // outside ASCII or no "=" at all leaves the line as text, which joins the name.
  const TCase Cases[] = {
      {"Stak=5", "korvex-pack: t.INI:3: unknown key 'Stak'"},
      {" Stak = 5", "korvex-pack: t.INI:3: unknown key 'Stak'"},
      {"Part2=x", "korvex-pack: t.INI:3: unknown key 'Part2'"},
      {"Nome=x", "korvex-pack: t.INI:3: unknown key 'Nome'"},
      {"CodeAdress=1", "korvex-pack: t.INI:3: unknown key 'CodeAdress'"},
      {"2=x", "korvex-pack: t.INI:3: unknown key '2'"},
      {"Stack =5", ""},  // a known key: read, not joined
      {"Vol. 2=x", "joined"},
      {"a b=c", "joined"},
      {"=x", "joined"},
      {"Stak", "joined"},
      {"\xC3\xA9t\xC3\xA9=x", "joined"},
  };
  for (const TCase& Case : Cases) {
    const TRead Result = Read("NewSong\r\nName=Title\r\n" + std::string(Case.After) +
                              "\r\nCodeName=a\r\nCodeAddress=1\r\n");
    // Error has three uses here. Empty means the line was read as a known key and the name stays
    // "Title"; "joined" means the line became part of the name; anything else is the exact message
    // expected.
    if (Case.Error.empty() || Case.Error == "joined") {
      ASSERT_FALSE(Result.Error) << Case.After << ": " << FormatPackMessage(*Result.Error);
      const bool Joined = !Case.Error.empty();
      // The CR LF that ended the Name line comes back between the two parts, so "Stak" gives
      // "Title", CR LF, "Stak".
      EXPECT_EQ(Result.Model.Songs[0].Name,
                Joined ? "Title\r\n" + std::string(Case.After) : std::string("Title"))
          << Case.After;
      EXPECT_EQ(Result.Warnings.size(), Joined ? 1u : 0u) << Case.After;
    } else {
      EXPECT_EQ(ErrorOf("NewSong\r\nName=Title\r\n" + std::string(Case.After) + "\r\n"),
                Case.Error);
    }
  }
}

// A tab counts as a blank. Only the end of the name is refused: the second case also begins with a
// blank, which the message shows but does not object to.
TEST(PackReader, ABlockNameEndingInABlankIsRefused) {
  EXPECT_EQ(ErrorOf("NewSong\r\nCodeName=a.bin \r\nCodeAddress=1\r\n"),
            "korvex-pack: t.INI:2: CodeName: 'a.bin ' ends with a blank");
  EXPECT_EQ(ErrorOf("NewSong\r\nName=x\r\nCodeName= a.bin\t\r\nCodeAddress=1\r\n"),
            "korvex-pack: t.INI:3: CodeName: ' a.bin\t' ends with a blank");
  // A long name is shown by its end, where the blank is.
  EXPECT_EQ(ErrorOf("NewSong\r\nCodeName=" + std::string(40, 'n') + ".bin \r\nCodeAddress=1\r\n"),
            "korvex-pack: t.INI:2: CodeName: '...nnnnnnnnnnnnnnnnnnn.bin ' ends with a blank");
}

// Names are found again wherever they were first given, in any order, and
// each keeps the line it first appeared on.
TEST(PackReader, BlockNamesInAnyOrderAreOneBlockEach) {
  std::string Text;
  // Numbers of the block names, one row per song. The first row must run from 0 upwards, because
  // the checks below rely on each name's index being its number. The fourth row uses 2 twice,
  // which must give two references to one block, and brings in 5, a name not seen before.
  const std::vector<int> Orders[] = {
      {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}, {4, 3, 2, 1, 0}, {2, 2, 0, 5, 1}, {3, 4, 0, 1, 2}};
  for (const std::vector<int>& Order : Orders) {
    Text += "NewSong\r\n";
    for (int B : Order) Text += "CodeName=n" + std::to_string(B) + "\r\nCodeAddress=1\r\n";
  }
  const TRead Result = Read(Text);
  ASSERT_FALSE(Result.Error) << FormatPackMessage(*Result.Error);
  const TPackModel& M = Result.Model;
  EXPECT_EQ(M.BlockNames, (std::vector<std::string>{"n0", "n1", "n2", "n3", "n4", "n5"}));
  EXPECT_EQ(M.BlockNameLines, (std::vector<std::uint32_t>{2, 4, 6, 8, 10, 41}));
  for (std::size_t S = 0; S < 5; ++S)
    for (std::size_t J = 0; J < 5; ++J)
      EXPECT_EQ(M.Songs[S].Blocks[J].Block, static_cast<std::uint32_t>(Orders[S][J])) << S << J;
}

// The block lines korvex writes are read by a shortcut when enough bytes
// follow them; each case reads the same with and without bytes after it.
TEST(PackReader, BlockLinesReadTheSameWhereverTheyStand) {
  struct TCase {
    std::string Text;
    std::string_view Error;  // empty: accepted
  };
  // The large addresses would look valid if they wrapped: 4294967297 is 2^32 + 1 and would become
  // 1 in 32 bits, and 100000 would become 34464 in 16. Other cases fix which error wins: an
  // address of 0 without a CodeName is reported as out of range, and a name that ends in a blank
  // is reported as such although its address is missing too.
  const TCase Cases[] = {
      {"NewSong\r\nCodeName=a\r\nCodeAddress=1\r\n", ""},
      {"NewSong\r\nName=x\r\nCODENAME=a\r\ncodeaddress=00001\r\n", ""},
      {"NewSong\r\nCodeName=a\rCodeAddress=7 \n", ""},
      {"NewSong\r\nCodeName=a\r\nCodeAddress=#FFFF\r\n", ""},
      {"NewSong\r\nCodeName=" + std::string(30, 'n') + "\r\nCodeAddress=65535\r\n", ""},
      {"CodeName=a\r\nNewSong\r\n", "korvex-pack: t.INI:1: CodeName before the first NewSong"},
      {"CodeAddress=1\r\nNewSong\r\n",
       "korvex-pack: t.INI:1: CodeAddress before the first NewSong"},
      {"NewSong\r\nCodeAddress=1\r\n",
       "korvex-pack: t.INI:2: CodeAddress without a CodeName before it"},
      {"NewSong\r\nCodeAddress=0\r\n",
       "korvex-pack: t.INI:2: CodeAddress: '0' is out of range (1 to 65535)"},
      {"NewSong\r\nCodeName=a\r\nCodeName=b\r\n",
       "korvex-pack: t.INI:2: CodeName without a CodeAddress after it"},
      {"NewSong\r\nCodeName=a\r\nCodeAddress=65536\r\n",
       "korvex-pack: t.INI:3: CodeAddress: '65536' is out of range (1 to 65535)"},
      {"NewSong\r\nCodeName=a\r\nCodeAddress=0\r\n",
       "korvex-pack: t.INI:3: CodeAddress: '0' is out of range (1 to 65535)"},
      {"NewSong\r\nCodeName=a\r\nCodeAddress=4294967297\r\n",
       "korvex-pack: t.INI:3: CodeAddress: '4294967297' is out of range (1 to 65535)"},
      {"NewSong\r\nCodeName=a\r\nCodeAddress=100000\r\n",
       "korvex-pack: t.INI:3: CodeAddress: '100000' is out of range (1 to 65535)"},
      {"NewSong\r\nCodeName=a\r\nCodeAddress=12a\r\n",
       "korvex-pack: t.INI:3: CodeAddress: '12a' is not a number"},
      {"NewSong\r\nCodeName=a\r\nCodeAddress=\r\n", "korvex-pack: t.INI:3: CodeAddress: no number"},
      {std::string("NewSong\r\nCodeName=a\0b\r\n", 22),
       "korvex-pack: t.INI:2: a zero byte, which no descriptor line holds"},
      {std::string("NewSong\r\nCodeName=a\r\nCodeAddress=1\0\r\n", 38),
       "korvex-pack: t.INI:3: a zero byte, which no descriptor line holds"},
      {"NewSong\r\nCodeName=a \r\n", "korvex-pack: t.INI:2: CodeName: 'a ' ends with a blank"},
      {"NewSong\r\nCodeName=\r\n", "korvex-pack: t.INI:2: CodeName: no file name"},
  };
  // Empty lines change nothing here, since the accepted cases end in a number line, which they
  // cannot join. They only put 40 more bytes after the block lines.
  const std::string Tail(40, '\n');
  for (const TCase& Case : Cases) {
    const TRead Short = Read(Case.Text);
    const TRead Long = Read(Case.Text + Tail);
    // Both reads must give the same outcome, so an error found with bytes following has to match,
    // in wording and line, the one found at the end of the text.
    for (const TRead* Result : {&Short, &Long}) {
      if (Case.Error.empty()) {
        ASSERT_FALSE(Result->Error) << Case.Text << ": " << FormatPackMessage(*Result->Error);
      } else {
        ASSERT_TRUE(Result->Error) << Case.Text;
        EXPECT_EQ(FormatPackMessage(*Result->Error), Case.Error);
      }
    }
    // Only accepted cases have a model worth comparing. Songs[0] exists by then, because a failed
    // assertion above leaves the test and a text without a song is an error.
    if (Case.Error.empty()) {
      const TPackSong& A = Short.Model.Songs[0];
      const TPackSong& B = Long.Model.Songs[0];
      EXPECT_EQ(Short.Model.BlockNames, Long.Model.BlockNames) << Case.Text;
      ASSERT_EQ(A.Blocks.size(), 1u) << Case.Text;
      ASSERT_EQ(B.Blocks.size(), 1u) << Case.Text;
      EXPECT_EQ(A.Blocks[0].Address, B.Blocks[0].Address) << Case.Text;
      EXPECT_EQ(A.Blocks[0].AddressLine, B.Blocks[0].AddressLine) << Case.Text;
    }
  }
}

// The limit matches FirstSong, whose range of 0 to 255 can name each of 256 songs.
TEST(PackReader, OneToTwoHundredFiftySixSongs) {
  std::string Text;
  for (int I = 0; I < 256; ++I) Text += "NewSong\r\nCodeName=a\r\nCodeAddress=1\r\n";
  const TRead Most = Read(Text);
  ASSERT_FALSE(Most.Error);
  EXPECT_EQ(Most.Model.Songs.size(), 256u);
  EXPECT_EQ(ErrorOf(Text + "NewSong\r\n"), "korvex-pack: t.INI:769: more than 256 songs");
}

}  // namespace
