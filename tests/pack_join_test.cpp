// Joining descriptors into a compilation: songs in order, the first
// descriptor's header, equal bytes from different descriptors stored once
// and never merged within one, and the song limit.
#include <gtest/gtest.h>

#include "pack/pack.h"

namespace {

// One input of Join. Bytes must run parallel to the block names that the reader finds in
// Descriptor: a name used by several songs has one entry, not one a use.
struct TSource {
  std::string Descriptor;
  std::vector<std::string> Bytes;  // per distinct block name, in order of first use
};

// What JoinModels gave back for one call. Warnings are already formatted, so that a test can
// compare whole message lines.
struct TJoined {
  std::optional<TPackMessage> Error;
  TPackModel Model;
  std::vector<std::string> Bytes;
  std::vector<std::string> Warnings;
};

std::string Descriptor(std::string_view Author, unsigned PlayerVersion, std::string_view Songs) {
  return "Author=" + std::string(Author) + "\r\nMisc=m\r\nFirstSong=0\r\nFileVersion=1\r\n" +
         "PlayerVersion=" + std::to_string(PlayerVersion) + "\r\n" + std::string(Songs);
}

// Blocks load from 0x8000 on in steps of 0x100, in the order given: {"x", "y"} gives 32768 and
// 33024. Without blocks the song has only its name.
std::string Song(std::string_view Name, std::initializer_list<std::string_view> Blocks) {
  std::string Text = "NewSong\r\nName=" + std::string(Name) + "\r\n";
  unsigned Address = 0x8000;
  for (std::string_view Block : Blocks) {
    Text +=
        "CodeName=" + std::string(Block) + "\r\nCodeAddress=" + std::to_string(Address) + "\r\n";
    Address += 0x100;
  }
  return Text;
}

// Parses each source under the name d0.INI, d1.INI and so on, the names that messages then carry,
// and joins the results. A source that does not parse, or whose Bytes do not match its block
// names, fails the calling test here, but the join still runs.
TJoined Join(const std::vector<TSource>& Sources, const TJoinTexts& Texts = {}) {
  std::vector<TPackModel> Models(Sources.size());
  std::vector<std::vector<std::string>> Bytes;
  std::vector<TPackMessage> Found;
  for (std::size_t S = 0; S < Sources.size(); ++S) {
    std::string Name = "d";
    Name += std::to_string(S);
    Name += ".INI";
    const std::optional<TPackMessage> Problem =
        ReadDescriptorText(Sources[S].Descriptor, Name, Models[S], Found);
    EXPECT_FALSE(Problem) << FormatPackMessage(*Problem);
    EXPECT_EQ(Models[S].BlockNames.size(), Sources[S].Bytes.size());
    Bytes.push_back(Sources[S].Bytes);
  }
  // Drops what the parsing reported, so that Warnings holds only what the join itself adds.
  Found.clear();
  TJoined Result;
  Result.Error = JoinModels(Models, Bytes, Texts, Result.Model, Result.Bytes, Found);
  for (const TPackMessage& Warning : Found) Result.Warnings.push_back(FormatPackMessage(Warning));
  return Result;
}

// The joined block of each use, song by song.
std::vector<std::vector<std::uint32_t>> Uses(const TPackModel& Model) {
  std::vector<std::vector<std::uint32_t>> All;
  for (const TPackSong& Song : Model.Songs) {
    All.emplace_back();
    for (const TPackBlockUse& Use : Song.Blocks) All.back().push_back(Use.Block);
  }
  return All;
}

TEST(PackJoin, SongsInOrderWithTheFirstHeaderAndTheHighestPlayerVersion) {
  const TJoined J = Join({{Descriptor("Ann", 1, Song("a0", {"x"}) + Song("a1", {"y"})), {"X", "Y"}},
                          {Descriptor("Ann", 3, Song("b0", {"x"})), {"Z"}}});
  ASSERT_FALSE(J.Error);
  ASSERT_EQ(J.Model.Songs.size(), 3u);
  EXPECT_EQ(J.Model.Songs[0].Name, "a0");
  EXPECT_EQ(J.Model.Songs[2].Name, "b0");
  // Source counts descriptors from 0, so the third song, the only one of the second descriptor,
  // has 1.
  EXPECT_EQ(J.Model.Songs[2].Source, 1u);
  EXPECT_EQ(SourceOf(J.Model, J.Model.Songs[2].Source), "d1.INI");
  EXPECT_EQ(J.Model.Author, "Ann");
  EXPECT_EQ(J.Model.Header.FileVersion, 1);
  EXPECT_EQ(J.Model.Header.PlayerVersion, 3);
  // The same name in two descriptors with other bytes is two blocks.
  EXPECT_EQ(J.Bytes, (std::vector<std::string>{"X", "Y", "Z"}));
  EXPECT_TRUE(J.Warnings.empty());
}

TEST(PackJoin, EqualBytesAreSharedAcrossDescriptorsButNeverWithinOne) {
  const TJoined J =
      Join({{Descriptor("A", 0, Song("a", {"p", "q"})), {"same", "same"}},
            {Descriptor("A", 0, Song("b", {"r", "s", "t"})), {"same", "same", "same"}},
            {Descriptor("A", 0, Song("c", {"u", "v"})), {"", ""}}});
  ASSERT_FALSE(J.Error);
  // Descriptor 1's first two names take descriptor 0's two blocks; its
  // third needs one of its own. Equal empty blocks stay apart within one.
  EXPECT_EQ(Uses(J.Model), (std::vector<std::vector<std::uint32_t>>{{0, 1}, {0, 1, 2}, {3, 4}}));
  // A shared block keeps the descriptor that brought it first: blocks 0 and 1 belong to descriptor
  // 0 though descriptor 1 uses them too, and only block 2 is descriptor 1's own.
  EXPECT_EQ(J.Model.BlockSources, (std::vector<std::uint32_t>{0, 0, 1, 2, 2}));
}

TEST(PackJoin, DifferentAuthorsWarnUnlessTheAuthorIsGiven) {
  const std::vector<TSource> Sources = {{Descriptor("Ann", 0, Song("a", {"x"})), {"1"}},
                                        {Descriptor("Bob", 0, Song("b", {"x"})), {"2"}}};
  const TJoined Warned = Join(Sources);
  EXPECT_EQ(Warned.Model.Author, "Ann");
  EXPECT_EQ(Warned.Warnings,
            (std::vector<std::string>{"korvex-pack: d1.INI: warning: its author differs from that "
                                      "of d0.INI; the compilation keeps the first (--author sets "
                                      "another)"}));
  // A given author replaces both descriptors' authors, so their difference no longer matters and
  // no warning is due.
  const TJoined Given = Join(Sources, TJoinTexts{"Various", "Joined"});
  EXPECT_EQ(Given.Model.Author, "Various");
  EXPECT_EQ(Given.Model.Misc, "Joined");
  EXPECT_TRUE(Given.Warnings.empty());
}

TEST(PackJoin, MoreThan256SongsInAllAreRefusedWithTheCount) {
  std::string Songs;
  // 200 songs are within the limit for one descriptor, so only the sum of the two, 400, can cause
  // the refusal. All of them use the one name x, hence the single entry in Bytes.
  for (int S = 0; S < 200; ++S) Songs += Song("s", {"x"});
  const TJoined J = Join({{Descriptor("A", 0, Songs), {"1"}}, {Descriptor("A", 0, Songs), {"1"}}});
  ASSERT_TRUE(J.Error);
  EXPECT_EQ(FormatPackMessage(*J.Error),
            "korvex-pack: d0.INI: the descriptors hold 400 songs; an AY file holds at most 256");
}

TEST(PackJoin, ALayoutErrorNamesTheDescriptorAndLineItComesFrom) {
  // Song b's block, from the second descriptor, runs past address 65535.
  TJoined J =
      Join({{Descriptor("A", 0, Song("a", {"x"})), {"1"}},
            {Descriptor("A", 0, "NewSong\r\nCodeName=y\r\nCodeAddress=65535\r\n"), {"two"}}});
  // The join accepts the block although it does not fit its address; the layout below is what
  // refuses it.
  ASSERT_FALSE(J.Error);
  std::string Bytes;
  const std::optional<TPackMessage> Problem = LayOutAyFile(J.Model, J.Bytes, Bytes);
  ASSERT_TRUE(Problem);
  EXPECT_EQ(FormatPackMessage(*Problem),
            "korvex-pack: d1.INI:8: CodeAddress: y (3 bytes) at 65535 runs past address 65535");
}

}  // namespace
