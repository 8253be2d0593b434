/*
 * Renders the expected descriptor and console texts from a TDescriptor, and builds such a model
 * from the fields of a test AY file. The rendering functions nest: RenderDescriptor joins
 * RenderHeader and one RenderSection per song, which in turn joins RenderSongHead and RenderCode.
 * Their lines go through the two Put helpers, which end each line with CR LF. Describe leaves
 * Codes empty, so a caller adds the block entries before rendering a complete descriptor.
 */
#include "descriptor_model.h"

#include <cstdio>

namespace {

void Put(std::string& Text, std::string_view Key, unsigned Value) {
  Text += Key;
  Text += std::to_string(Value);
  Text += "\r\n";
}

void Put(std::string& Text, std::string_view Key, std::string_view Value) {
  Text += Key;
  Text += Value;
  Text += "\r\n";
}

}  // namespace

std::string Lines(std::initializer_list<std::string_view> Items) {
  std::string Text;
  // The item is passed as the key with an empty value, so the line is the item alone and its CR
  // LF.
  for (std::string_view Item : Items) Put(Text, Item, "");
  return Text;
}

std::string RenderHeader(const TDescriptor& D) {
  std::string Text;
  Put(Text, "Author=", D.Author);
  Put(Text, "Misc=", D.Misc);
  Put(Text, "FirstSong=", D.FirstSong);
  Put(Text, "FileVersion=", D.FileVersion);
  Put(Text, "PlayerVersion=", D.PlayerVersion);
  return Text;
}

std::string RenderSongHead(const TSection& S) {
  std::string Text = "NewSong\r\n";
  Put(Text, "Name=", S.Name);
  Put(Text, "Stack=", S.Stack);
  Put(Text, "INIT=", S.Init);
  Put(Text, "INTERRUPT=", S.Interrupt);
  Put(Text, "HiReg=", S.HiReg);
  Put(Text, "LoReg=", S.LoReg);
  Put(Text, "SongLength=", S.SongLength);
  Put(Text, "FadeLength=", S.FadeLength);
  return Text;
}

std::string RenderCode(const TCode& Code) {
  std::string Text;
  Put(Text, "CodeName=", Code.Name);
  Put(Text, "CodeAddress=", Code.Address);
  return Text;
}

std::string RenderSection(const TSection& S) {
  std::string Text = RenderSongHead(S);
  for (const TCode& Code : S.Codes) Text += RenderCode(Code);
  return Text;
}

std::string RenderDescriptor(const TDescriptor& D) {
  std::string Text = RenderHeader(D);
  for (const TSection& S : D.Songs) Text += RenderSection(S);
  return Text;
}

std::string RenderConsole(const TDescriptor& D) {
  std::string Text;
  Put(Text, "Author: ", D.Author);
  Put(Text, "Misc: ", D.Misc);
  for (std::size_t I = 0; I < D.Songs.size(); ++I)
    Put(Text, "Song #" + std::to_string(I) + " Title: ", D.Songs[I].Name);
  return Text;
}

std::string CodeFileName(std::string_view Prefix, std::size_t Song, std::size_t Block) {
  std::string Name(Prefix);
  Name += '_';
  Name += std::to_string(Song);
  Name += '_';
  Name += std::to_string(Block);
  Name += ".BIN";
  return Name;
}

std::string ReportLine(int Code, TLocation Where) {
  char Line[64];
  // The code is padded to at least four columns and the location to eight upper-case hex digits:
  // code 2 at 0x201 gives "Runtime error   2 at 00000201".
  std::snprintf(Line, sizeof Line, "Runtime error%4d at %08X\r\n", Code,
                static_cast<unsigned>(Where));
  return Line;
}

TDescriptor Describe(const TAySpec& Fields) {
  TDescriptor D;
  D.Author = Fields.Author;
  D.Misc = Fields.Misc;
  D.FirstSong = Fields.FirstSong;
  D.FileVersion = Fields.FileVersion;
  D.PlayerVersion = Fields.PlayerVersion;
  for (const TSongSpec& Song : Fields.Songs) {
    // Follows NameOf from song to song until a negative index marks the one that holds its own
    // name. The indices must not form a circle, or the loop would not end.
    const TSongSpec* Named = &Song;
    while (Named->NameOf >= 0) Named = &Fields.Songs[static_cast<std::size_t>(Named->NameOf)];
    const TSongSpec* Record = &Song;
    while (Record->DataOf >= 0) Record = &Fields.Songs[static_cast<std::size_t>(Record->DataOf)];
    // Name and data record are resolved separately, so a song can take its title from one song and
    // its registers and lengths from another.
    const TSongSpec& Data = *Record;
    TSection S;
    S.Name = Named->Name;
    S.Stack = Data.Stack;
    S.Init = Data.Init;
    S.Interrupt = Data.Interrupt;
    S.HiReg = Data.HiReg;
    S.LoReg = Data.LoReg;
    S.SongLength = Data.SongLength;
    S.FadeLength = Data.FadeLength;
    D.Songs.push_back(S);
  }
  return D;
}
