/*
 * Decides which files to take apart and where to, does it for one file at a time, and words the
 * outcome. ListInputs comes first and sees all inputs together; an input it cannot accept stays in
 * the list with a refusal, so that it is still reported in its place. UnpackOne then works from
 * one item, building the result in a temporary directory beside the target and renaming it into
 * place. It changes neither item nor request, and the list holds no two accepted items with
 * clashing directories, which calls running at once depend on. UnpackMessage and UnpackJson turn
 * item and outcome into text.
 */
#include "unpack/unpack.h"

#include <algorithm>
#include <map>
#include <new>
#include <optional>

#include "describe/describe.h"
#include "io/checked_file.h"
#include "platform/file_shell.h"
#include "platform/platform.h"
#include "text/bytes.h"
#include "text/json.h"

namespace {

// A failed file is read again to say why, as korvex-info would: up to the
// size korvex-info reads.
constexpr TWholeFileRead FailedReading = {.Open = TLocation::UnpackOpenFailed,
                                          .Info = TLocation::UnpackFailedInfo,
                                          .Read = TLocation::UnpackReadFailed,
                                          .Close = TLocation::UnpackCloseFailed,
                                          .Limit = std::size_t{64} * 1024 * 1024,
                                          .What = "a description",
                                          .NotRegular = "is not a regular file"};

constexpr std::string_view NotEmulation = "not an AY file of the Z80-emulation type";

// Something must stand before the ending: "a.AY" passes, ".ay" alone does not.
bool EndsWithAy(std::string_view Name) {
  return Name.size() > 3 && EqualIgnoringAsciiCase(Name.substr(Name.size() - 3), ".ay");
}

// The key two outputs clash under: a file system may ignore case, so the
// same directory on one is never two on another.
std::string ClashKey(std::string_view Out) {
  std::string Key;
  Key.reserve(Out.size());
  // "Out/Song" and "out/song" both give "out/song". Only ASCII letters are folded.
  for (char C : Out) Key += IsNameSeparator(C) ? '/' : LowerAscii(C);
  return Key;
}

// What the functions that build the list pass along. Both are references, so it must not outlive
// the ListInputs call that makes it.
struct TLister {
  const TUnpackRequest& Request;
  TUnpackList& List;
};

// Below is the path between the operand and the file, empty for a file named directly. It is
// repeated under the output directory, so that files of one name from different folders stay
// apart.
void AddFile(TLister& Lister, const std::string& File, const std::string& Below) {
  TUnpackItem Item;
  Item.File = File;
  const std::optional<TRunNames> Names = DeriveNames(LastPartOf(File));
  // As a directory name, "." or ".." would mean the output directory itself or the one above it.
  if (!Names || Names->BaseName == "." || Names->BaseName == "..") {
    Item.Refusal = "has no name to take apart into: korvex needs a dot after its first byte";
  } else {
    Item.Names = *Names;
    Item.Out = NameInDirectory(NameInDirectory(Lister.Request.OutputDirectory, Below),
                               Item.Names.BaseName);
  }
  Lister.List.Items.push_back(std::move(Item));
}

// Adds an input that gets no output directory: Out stays empty, which UnpackJson writes as null.
void Refuse(TLister& Lister, const std::string& File, std::string Refusal) {
  TUnpackItem Item;
  Item.File = File;
  Item.Refusal = std::move(Refusal);
  Lister.List.Items.push_back(std::move(Item));
}

// Every AY file under Directory, by name; Below is Directory's path under
// the operand. Links are not followed: they may lead anywhere.
void Walk(TLister& Lister, const std::string& Directory, const std::string& Below) {
  std::vector<TDirectoryEntry> Entries;
  if (int Code = OsListDirectory(Directory, Entries, TLocation::UnpackListDirectory)) {
    // An unreadable directory becomes a failed input of its own, and the walk goes on with its
    // neighbours.
    Refuse(Lister, Directory, FailureText("cannot read the directory", Code));
    return;
  }
  // The order of the list decides which of two clashing inputs keeps its directory, so it must not
  // hang on the order the system lists names in.
  std::sort(Entries.begin(), Entries.end(),
            [](const TDirectoryEntry& A, const TDirectoryEntry& B) { return A.Name < B.Name; });
  for (const TDirectoryEntry& Entry : Entries) {
    // A link is neither a directory nor a regular file here.
    const std::string Path = NameInDirectory(Directory, Entry.Name);
    // Directory and Below grow by the same name, which keeps the output's folders in step with the
    // input's.
    if (Entry.Directory)
      Walk(Lister, Path, NameInDirectory(Below, Entry.Name));
    else if (Entry.Regular && EndsWithAy(Entry.Name))
      AddFile(Lister, Path, Below);
  }
}

// Each later input whose directory is an earlier one's, or lies inside or
// around it, names the earlier one: the earlier one's directory is kept.
void FindClashes(TUnpackList& List) {
  // The sorted order matters. With "out/a/x" taken, a search from "out/a/" lands right on it,
  // while a search from "out/a" could stop first at "out/a-b", a mere neighbour, since '-' sorts
  // before '/'.
  std::map<std::string, std::size_t> Taken;  // by ClashKey
  for (std::size_t I = 0; I < List.Items.size(); ++I) {
    TUnpackItem& Item = List.Items[I];
    // A refused input will write nothing, so it claims no directory.
    if (!Item.Refusal.empty()) continue;
    const std::string Key = ClashKey(Item.Out);
    std::optional<std::size_t> Earlier;
    // The first of three searches, for the same directory, one inside it and one around it; a hit
    // makes the later ones idle.
    if (const auto Same = Taken.find(Key); Same != Taken.end()) Earlier = Same->second;
    // An earlier directory inside this one comes right after Key + "/".
    if (const auto Inside = Taken.lower_bound(Key + "/");
        !Earlier && Inside != Taken.end() && Inside->first.starts_with(Key + "/"))
      Earlier = Inside->second;
    // Tries each directory above Key, from the top down: for "out/a/b" these are "out" and
    // "out/a".
    for (std::size_t Cut = Key.find('/'); !Earlier && Cut != std::string::npos;
         Cut = Key.find('/', Cut + 1))
      if (const auto Around = Taken.find(Key.substr(0, Cut)); Around != Taken.end())
        Earlier = Around->second;
    if (Earlier) {
      Item.Refusal = JoinText(
          {"its directory ", Item.Out, " clashes with that of ", List.Items[*Earlier].File});
      // Not entered in Taken, so later inputs are compared only with directories that will really
      // be made.
      continue;
    }
    Taken.emplace(Key, I);
  }
}

// With -f, a directory that is replaced whole must hold no input, nor be one.
void KeepInputs(TUnpackList& List) {
  std::vector<std::string> Inputs;  // resolved, once one directory would be replaced
  bool Resolved = false;
  for (TUnpackItem& Item : List.Items) {
    TFileInfo Existing;
    // Where nothing stands at Out, nothing would be replaced, and there is nothing to protect.
    if (!Item.Refusal.empty() || OsLinkInfo(Item.Out, Existing) != 0) continue;
    // Resolving every input costs system calls, so it waits for the first output that exists and
    // is then done once.
    if (!Resolved) {
      // Refused inputs count too: their files must not vanish with a replaced directory either.
      for (const TUnpackItem& Input : List.Items) {
        std::string Full;
        if (OsResolveName(Input.File, Full, TLocation::UnpackResolveName) == 0)
          Inputs.push_back(ClashKey(Full));
      }
      Resolved = true;
    }
    std::string Full;
    if (OsResolveName(Item.Out, Full, TLocation::UnpackResolveName) != 0) continue;
    const std::string Key = ClashKey(Full);
    for (const std::string& Input : Inputs) {
      // The added "/" keeps neighbours apart: "/d/ab" does not lie in "/d/a", while "/d/a/x.ay"
      // does.
      if (Input == Key || Input.starts_with(Key + "/")) {
        Item.Refusal =
            JoinText({"its directory ", Item.Out, " holds an input or is one; not replaced"});
        break;
      }
    }
  }
}

// The directories between the output directory and Out's, made where they
// are missing; a link or a file among them is refused, since what it leads
// to is not what the user named.
bool MakeParents(const TUnpackItem& Item, const TUnpackRequest& Request, TUnpackOutcome& Outcome) {
  const std::string Parent = DirectoryPartOf(Item.Out);
  // Acts only at separators beyond the output directory. With "out" as that directory and
  // "out/a/b/" as Parent, the steps are "out/a" and then "out/a/b".
  for (std::size_t At = Request.OutputDirectory.size(); At < Parent.size(); ++At) {
    if (!IsNameSeparator(Parent[At]) || At == 0 || IsNameSeparator(Parent[At - 1])) continue;
    const std::string Step = Parent.substr(0, At);
    // The output directory itself is left alone: links along it are accepted, unlike those below
    // it.
    if (Step.size() <= Request.OutputDirectory.size()) continue;
    TFileInfo Info;
    int Code = OsLinkInfo(Step, Info);
    if (Code != 0) {
      Code = OsMakeDirectory(Step, TLocation::UnpackMakeDirectory);
      if (Code == 0) continue;
      // Another worker may have made the same parent since the first look, so a second look
      // decides whether it will do.
      if (Code == EEXIST) Code = OsLinkInfo(Step, Info);
    }
    if (Code != 0 || Info.Link || !Info.Directory) {
      Outcome.Named = Step;
      // Stays 0 for a link or a file, and then UnpackMessage adds no system error text.
      Outcome.Code = Code;
      Outcome.Doing = Code != 0   ? "cannot make the directory"
                      : Info.Link ? "is a symbolic link, not followed"
                                  : "is not a directory";
      return false;
    }
  }
  return true;
}

// For failures outside SplitAyFile: Doing is set, and UnpackMessage takes that text before it
// looks at the split's own result. A Code of 0 means there is no system error to add.
TUnpackOutcome Failure(std::string Named, std::string_view Doing, int Code) {
  TUnpackOutcome Outcome;
  Outcome.Status = TUnpackStatus::Failed;
  Outcome.Named = std::move(Named);
  Outcome.Doing = std::string(Doing);
  Outcome.Code = Code;
  return Outcome;
}

// Why the file ended before korvex's reads did, in the description's words:
// not an AY file (one shorter than its header), or its first finding of
// damage, "cut short: song S, block B: text".
std::string ShortReadOf(const std::string& File) {
  constexpr std::string_view Unknown = "cut short: a part of it runs past the end of the file";
  TFileInfo Info;
  std::string Bytes;
  std::size_t Had = 0;
  // When the second reading fails too, the general wording is used, since the file was already
  // known to be too short.
  if (!ReadWholeFile(File, FailedReading, Info, Bytes, Had).empty()) return std::string(Unknown);
  // Only the first Had bytes are described, the ones the reading reports as its own.
  const TAyInfo Described = DescribeAy(std::string_view(Bytes).substr(0, Had));
  if (Described.Type != TAyType::Emulation) return std::string(NotEmulation);
  TFindingCursor Cursor;
  TFindingView Finding;
  while (NextFinding(Described, Cursor, Finding)) {
    // Lesser findings are passed over, as they do not explain why the file ended early.
    if (Finding.Level != TLevel::Damaged) continue;
    std::string Text;
    // A negative number means that the finding belongs to no song, or below to no block, and that
    // part is left out: "cut short: block 1: ...".
    if (Finding.Song >= 0) Text = JoinText({"song ", Decimal(static_cast<unsigned>(Finding.Song))});
    if (Finding.Block >= 0)
      Text = JoinText({Text, Text.empty() ? "" : ", ", "block ",
                       Decimal(static_cast<unsigned>(Finding.Block))});
    return JoinText({"cut short: ", Text, Text.empty() ? "" : ": ", FindingText(Finding.Words)});
  }
  return std::string(Unknown);
}

// Why korvex's run failed, in korvex-unpack's words.
std::string SplitFailure(const TUnpackItem& Item, const TSplitResult& Split) {
  // These codes are korvex's own and not the system's, so they get their words here and must not
  // reach FailureText.
  if (Split.Code == OutOfMemoryCode) return "out of memory";
  if (Split.Code == ShortReadCode) return ShortReadOf(Item.File);
  // korvex's own numbers say which file the step was about.
  const auto Where = static_cast<std::uint32_t>(Split.Where);
  // Decides between the two wordings: a location in this range or one of the three named ones
  // counts as reading, everything else as writing.
  const bool Reading = (Where >= 0x200 && Where < 0x300) || Split.Where == TLocation::CloseAyFile ||
                       Split.Where == TLocation::SeekBlockBytes ||
                       Split.Where == TLocation::ReadBlockBytes;
  if (Split.Code == ShortWriteCode)
    return "cannot write: the system stored fewer bytes than asked for";
  return FailureText(Reading ? CannotRead : CannotWrite, Split.Code);
}

}  // namespace

TUnpackList ListInputs(const TUnpackRequest& Request) {
  TUnpackList List;
  TLister Lister{Request, List};
  for (const std::string& Operand : Request.Operands) {
    TFileInfo Info;
    if (int Code = OsNameInfo(Operand, Info)) {
      Refuse(Lister, Operand, FailureText(CannotRead, Code));
    } else if (Info.Directory) {
      if (Request.Recursive)
        Walk(Lister, Operand, "");
      else
        Refuse(Lister, Operand, "is a directory (-r takes the AY files under it)");
    } else if (Info.Regular) {
      // A file named directly is taken whatever its ending; EndsWithAy filters only what Walk
      // finds.
      AddFile(Lister, Operand, "");
    } else {
      Refuse(Lister, Operand, std::string(FailedReading.NotRegular));
    }
  }
  // Runs before KeepInputs, which passes over the inputs refused here.
  FindClashes(List);
  // Without -f an existing directory is skipped by UnpackOne, so no input can be lost.
  if (Request.Force) KeepInputs(List);
  return List;
}

TUnpackOutcome UnpackOne(const TUnpackItem& Item, const TUnpackRequest& Request) {
  TUnpackOutcome Outcome;
  if (!Item.Refusal.empty()) {
    // The status is enough, since UnpackMessage reads the reason from the item.
    Outcome.Status = TUnpackStatus::Failed;
    return Outcome;
  }
  if (!MakeParents(Item, Request, Outcome)) {
    Outcome.Status = TUnpackStatus::Failed;
    return Outcome;
  }
  TFileInfo Existing;
  // Looks at the name itself and not through a link, so that the next line can refuse a link even
  // with -f.
  const bool Exists = OsLinkInfo(Item.Out, Existing) == 0;
  if (Exists && Existing.Link) return Failure(Item.Out, "is a symbolic link, never replaced", 0);
  if (Exists && !Request.Force) {
    Outcome.Status = TUnpackStatus::Skipped;
    Outcome.Named = Item.Out;
    Outcome.Doing = "exists (-f replaces it)";
    return Outcome;
  }
  // Reached only with -f, which replaces directories but not a file of that name.
  if (Exists && !Existing.Directory) return Failure(Item.Out, "exists and is not a directory", 0);

  std::string Temporary;
  // Made beside the target, so that the renames below stay within one directory and need no
  // copying.
  if (int Code = OsMakeDirectoryBeside(Item.Out, ".tmp", Temporary, TLocation::UnpackMakeTemporary))
    return Failure(Item.Out, "cannot make a directory beside", Code);
  TSplitRequest Split;
  Split.Input = Item.File;
  Split.Names = Item.Names;
  Split.Directory = NameInDirectory(Temporary, "");
  // Makes sure that the path ends in a separator.
  if (Split.Directory.empty() || !IsNameSeparator(Split.Directory.back())) Split.Directory += '/';
  Split.Console = false;
  Split.OpenWithoutWaiting = true;
  Outcome.Split = SplitAyFile(Split);
  if (Outcome.Split.End != TSplitEnd::Split) {
    // The half-made directory goes, while the reason stays in Outcome.Split, where UnpackMessage
    // finds it.
    OsRemoveTree(Temporary);
    Outcome.Status = TUnpackStatus::Failed;
    return Outcome;
  }

  if (!Exists) {
    if (int Code = OsRenameNoReplace(Temporary, Item.Out, TLocation::UnpackRename)) {
      OsRemoveTree(Temporary);
      // Something took the name while the file was being split. It is treated just as if it had
      // been there at the first look, and is not overwritten.
      if (Code == EEXIST) {
        Outcome.Status = TUnpackStatus::Skipped;
        Outcome.Named = Item.Out;
        Outcome.Doing = "exists (-f replaces it)";
        return Outcome;
      }
      return Failure(Item.Out, "cannot rename into place", Code);
    }
    return Outcome;
  }
  // The old directory steps aside under a name of the run's own, the new
  // one takes its place, and only then is the old one removed.
  const std::string Old = Temporary.substr(0, Temporary.size() - 4) + ".old";
  // Old is Temporary with its last four characters, ".tmp", changed to ".old". If this rename
  // fails, the old directory still stands under its own name and only the new one is dropped.
  if (int Code = OsRenameNoReplace(Item.Out, Old, TLocation::UnpackRename)) {
    OsRemoveTree(Temporary);
    return Failure(Item.Out, "cannot move aside", Code);
  }
  // For a moment nothing stands at Out. If the new directory cannot move in, the old one is put
  // back before the temporary one is removed.
  if (int Code = OsRenameNoReplace(Temporary, Item.Out, TLocation::UnpackRename)) {
    (void)OsRenameNoReplace(Old, Item.Out, TLocation::UnpackRename);
    OsRemoveTree(Temporary);
    return Failure(Item.Out, "cannot rename into place", Code);
  }
  // Only now is the old content given up, with the new directory already in place.
  OsRemoveTree(Old);
  return Outcome;
}

// Looks for the reason where it was first set: the refusal from the listing, then a step of
// UnpackOne, then the split itself. An empty result means success, and both Report and UnpackJson
// count on that.
std::string UnpackMessage(const TUnpackItem& Item, const TUnpackOutcome& Outcome) {
  if (!Item.Refusal.empty()) return Item.Refusal;
  if (!Outcome.Doing.empty())
    return JoinText({Outcome.Named, Outcome.Named.empty() ? "" : " ", Outcome.Doing,
                     Outcome.Code != 0 ? ": " : "",
                     Outcome.Code != 0 ? OsErrorText(Outcome.Code) : std::string()});
  switch (Outcome.Split.End) {
    case TSplitEnd::Split:
      return {};
    case TSplitEnd::NotAy:
    case TSplitEnd::OtherType:
      return std::string(NotEmulation);
    case TSplitEnd::InputClash:
      return JoinText({"korvex would refuse it: its output file ", Outcome.Split.Clash,
                       " would have the file's own name"});
    case TSplitEnd::Failed:
      break;
  }
  // Can read the input file again, by way of ShortReadOf, so it may take a while and speaks of the
  // file as it is now.
  return SplitFailure(Item, Outcome.Split);
}

// Writes the same keys in the same order for every input, with null where there is no value, so
// that a reader need not test for missing ones. The line end is left to the caller.
std::string UnpackJson(const TUnpackItem& Item, const TUnpackOutcome& Outcome,
                       std::string_view Message) {
  const bool Split = Outcome.Status == TUnpackStatus::Split;
  std::string Line = "{\"file\":";
  AppendJsonText(Line, Item.File);
  Line += ",\"out\":";
  // Empty only for inputs refused before they got a directory; one refused for a clash still shows
  // the directory it would have had.
  if (Item.Out.empty())
    Line += "null";
  else
    AppendJsonText(Line, Item.Out);
  Line += ",\"status\":";
  Line += Split                                     ? "\"split\""
          : Outcome.Status == TUnpackStatus::Failed ? "\"failed\""
                                                    : "\"skipped\"";
  // Counts are written only for a file taken apart. After a failure they could be partial, and a 0
  // would look like a real count.
  const auto Number = [&Line, Split](std::string_view Key, std::uint64_t Value) {
    Line += ",\"";
    Line += Key;
    Line += "\":";
    if (Split)
      AppendDecimal(Line, Value);
    else
      Line += "null";
  };
  Number("songs", Outcome.Split.Songs);
  Number("block_files", Outcome.Split.BlockFiles);
  Number("bytes", Outcome.Split.Bytes);
  Line += ",\"error\":";
  if (Message.empty())
    Line += "null";
  else
    AppendJsonText(Line, Message);
  Line += '}';
  return Line;
}
