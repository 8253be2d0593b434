// korvex-info's memory map through a real renderer: rsvg-convert (Debian
// librsvg2-bin) draws the SVG as PNG, python3's zlib unpacks the pixels, and
// the blocks, the overlap and the ticks must be where their addresses put
// them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "ay_builder.h"
#include "e2e_harness.h"
#include "info/info.h"

namespace {

// PNG (8-bit RGB or RGBA, not interlaced) to its width, height and RGBA
// bytes, in python3 with zlib.
const char* const PngDecoder = R"(
import sys, zlib, struct
def rgba(path):
    data = open(path, 'rb').read()
    assert data[:8] == b'\x89PNG\r\n\x1a\n'
    pos, idat = 8, b''
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            width, height, depth, colour, _, _, interlace = struct.unpack('>IIBBBBB', body)
            assert depth == 8 and colour in (2, 6) and interlace == 0
        elif kind == b'IDAT':
            idat += body
        pos += 12 + length
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    out, previous = bytearray(), bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1: line[i] = (line[i] + left) & 255
            elif kind == 2: line[i] = (line[i] + up) & 255
            elif kind == 3: line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        for x in range(width):
            pixel = line[x * channels:(x + 1) * channels]
            out += pixel if channels == 4 else pixel + b'\xff'
        previous = line
    return width, height, bytes(out)
)";

// The PNG of argv[1] as "WIDTH HEIGHT\n" and its RGBA bytes.
const char* const PngToRgba = R"(
width, height, pixels = rgba(sys.argv[1])
sys.stdout.buffer.write(b'%d %d\n' % (width, height) + pixels)
)";

// The drawn map as pixels: rows from the top, four bytes each, with no padding between rows.
// PngDecoder fills in an alpha byte of 255 for images that have none, so the stride is Width * 4
// in both cases.
struct TImage {
  int Width = 0;
  int Height = 0;
  std::string Rgba;

  // The colour of the pixel that holds the point, without its alpha. Coordinates are cut to whole
  // pixels, not rounded: in an image 100 wide, (2.9, 1.2) is pixel 2 of row 1, at byte (1 * 100 +
  // 2) * 4 = 408.
  std::array<int, 3> At(double X, double Y) const {
    const int Px = static_cast<int>(X);
    const int Py = static_cast<int>(Y);
    const std::size_t I = (static_cast<std::size_t>(Py) * Width + Px) * 4;
    // The casts keep bytes above 127 positive where char is signed: 0xE8 must read as 232, not
    // -24. at() throws past the last pixel, but an X beyond Width would read from the next row.
    return {static_cast<unsigned char>(Rgba.at(I)), static_cast<unsigned char>(Rgba.at(I + 1)),
            static_cast<unsigned char>(Rgba.at(I + 2))};
  }
};

// Takes "#" and six hex digits; the pairs start at 1, 3 and 5, so "#4c78a8" gives 76, 120, 168.
std::array<int, 3> Colour(std::string_view Hex) {
  auto Byte = [Hex](std::size_t At) {
    return std::stoi(std::string(Hex.substr(At, 2)), nullptr, 16);
  };
  return {Byte(1), Byte(3), Byte(5)};
}

// Allows each channel to be off by up to 10. That still tells the page (255) from the empty bar
// (#e8e8e8, 232), which are the closest of the expected colours, 23 apart.
bool Near(const std::array<int, 3>& A, const std::array<int, 3>& B) {
  for (int I = 0; I < 3; ++I)
    if (std::abs(A[I] - B[I]) > 10) return false;
  return true;
}

std::string Shown(const std::array<int, 3>& C) {
  return std::to_string(C[0]) + "," + std::to_string(C[1]) + "," + std::to_string(C[2]);
}

TEST(InfoMap, RendersWithBlocksAndTicksWhereTheyBelong) {
  TAySpec Fields;
  TSongSpec One;
  One.Name = "first";
  One.Stack = 0xF000;
  One.Init = 0x8100;
  One.Interrupt = 0x0038;
  // These cover 0x8000-0x9FFF, 0xB000-0xBFFF and 0xB800-0xC7FF, so the last two overlap in
  // 0xB800-0xBFFF and 0xA000-0xAFFF stays empty. The points probed below are chosen from these
  // ranges and must move with them.
  One.Blocks = {{0x8000, Pattern(0x2000)}, {0xB000, Pattern(0x1000)}, {0xB800, Pattern(0x1000)}};
  TSongSpec Two;
  Two.Name = "second";
  Two.Stack = 0x6000;
  Two.Init = 0xC010;
  Two.Interrupt = 0xC300;
  Two.Blocks = {{0xC000, Pattern(0x400)}};
  Fields.Songs = {One, Two};
  const TAyImage Ay = BuildAy(Fields);
  // The string from AsString lives until the end of this statement, which spans the RenderSvg
  // call; a description kept for longer needs its bytes kept too.
  const std::string Svg = RenderSvg("map.ay", DescribeAy(AsString(Ay.Bytes)));

  TScratchDir Dir;
  WriteFile(Dir.Path, "map.svg", Svg);
  // The decoder has to come first: PngToRgba calls its rgba function and relies on its import of
  // sys.
  WriteFile(Dir.Path, "png.py", std::string(PngDecoder) + PngToRgba);
  TRunOptions Options;
  Options.Unwrapped = true;
  Options.CaptureStderr = true;
  const TRunResult Render = RunProgram("/usr/bin/rsvg-convert", Dir.Path,
                                       {"-f", "png", "-o", "map.png", "map.svg"}, Options);
  // A fatal check, since without the PNG nothing after it can run; the message names the package
  // that provides the tool.
  ASSERT_EQ(Render.ExitStatus, 0) << "rsvg-convert (librsvg2-bin): " << Render.Stderr;
  const TRunResult Pixels =
      RunProgram("/usr/bin/python3", Dir.Path, {"png.py", "map.png"}, Options);
  ASSERT_EQ(Pixels.ExitStatus, 0) << Pixels.Stderr;
  TImage Image;
  // Only the first newline ends the header. Pixel bytes can hold the value 10 as well, so the
  // output must not be split into lines.
  const std::size_t Header = Pixels.Stdout.find('\n');
  ASSERT_NE(Header, std::string::npos);
  std::sscanf(Pixels.Stdout.substr(0, Header).c_str(), "%d %d", &Image.Width, &Image.Height);
  Image.Rgba = Pixels.Stdout.substr(Header + 1);
  // Four bytes for each pixel, no more and no fewer. At computes its index from Width, so this has
  // to hold before any point is probed.
  ASSERT_EQ(Image.Rgba.size(), static_cast<std::size_t>(Image.Width) * Image.Height * 4);
  // The picture is as many pixels wide as the map has units, so the positions that MapX gives can
  // be used as pixel columns without scaling.
  EXPECT_EQ(Image.Width, MapLeft + MapWidth + MapRight);

  // A height inside the bar of a song, 4.5 units below its top edge. Songs count from 0 and each
  // takes one MapRowHeight.
  const auto Bar = [](int Song) { return MapTop + Song * MapRowHeight + MapBarTop + 4.5; };
  // Just above the bar, where the ticks stick out and blocks do not reach. A tick probed inside
  // the bar could be confused with the block behind it.
  const auto AboveBar = [](int Song) { return MapTop + Song * MapRowHeight + MapBarTop - 1.5; };
  const auto Tick = [](std::uint32_t Address) { return MapX(Address); };
  // One probe: What names it in a failure, X and Y are map units, and Hex views a string literal,
  // so it stays valid.
  struct TPoint {
    std::string What;
    double X, Y;
    std::string_view Hex;
  };
  // Probes lie well away from block edges, where smoothing could mix two colours: 0x7F80 and
  // 0x9F80 are each 128 bytes from an end of block 1. Song 1 is probed at 0x8400 too, to show that
  // blocks of song 0 do not reach its row.
  const std::vector<TPoint> Points = {
      {"song 0 block 1", MapX(0x8400), Bar(0), "#4c78a8"},
      {"song 0 block 1 near its end", MapX(0x9F80), Bar(0), "#4c78a8"},
      {"song 0 before block 1", MapX(0x7F80), Bar(0), "#e8e8e8"},
      {"song 0 between blocks", MapX(0xA800), Bar(0), "#e8e8e8"},
      {"song 0 block 2 alone", MapX(0xB400), Bar(0), "#4c78a8"},
      {"song 0 overlap of blocks 2 and 3", MapX(0xBC00), Bar(0), "#e45756"},
      {"song 0 block 3 alone", MapX(0xC400), Bar(0), "#4c78a8"},
      {"song 0 after block 3", MapX(0xCC00), Bar(0), "#e8e8e8"},
      {"song 0 Stack tick", Tick(0xF000), AboveBar(0), "#2ca02c"},
      {"song 0 INIT tick", Tick(0x8100), AboveBar(0), "#ff7f0e"},
      {"song 0 INTERRUPT tick", Tick(0x0038), AboveBar(0), "#9467bd"},
      {"song 0 no tick", MapX(0x4000) + 6, AboveBar(0), "#ffffff"},
      {"song 1 block 1", MapX(0xC100), Bar(1), "#4c78a8"},
      {"song 1 where song 0 has a block", MapX(0x8400), Bar(1), "#e8e8e8"},
      {"song 1 Stack tick", Tick(0x6000), AboveBar(1), "#2ca02c"},
      {"song 1 INIT tick", Tick(0xC010), AboveBar(1), "#ff7f0e"},
      {"song 1 INTERRUPT tick", Tick(0xC300), AboveBar(1), "#9467bd"},
  };
  for (const TPoint& Point : Points) {
    const std::array<int, 3> Got = Image.At(Point.X, Point.Y);
    // Not fatal, so one run reports each point that is off, with the colour found there.
    EXPECT_TRUE(Near(Got, Colour(Point.Hex))) << Point.What << " at " << Point.X << "," << Point.Y
                                              << ": " << Shown(Got) << " not " << Point.Hex;
  }
  // The scale's mark at #8000, dark on white.
  const std::array<int, 3> Mark = Image.At(MapX(0x8000), MapTop - 3);
  // Smoothing may lighten a thin line, so this asks only for a red channel under 200, which
  // neither the white page (255) nor the grey of an empty bar (232) meets.
  EXPECT_LT(Mark[0], 200) << Shown(Mark);
  EXPECT_EQ(Svg.find("<script"), std::string::npos);
  EXPECT_EQ(Svg.find("@font-face"), std::string::npos);
  // The brackets on both sides make "#8000" the entire text of its element, not a part of a longer
  // label.
  EXPECT_NE(Svg.find(">#8000</text>"), std::string::npos);
}

// The checks every map passes, in python3: the SVG parsed as XML (lxml, which
// refuses what is not well-formed), every <use> placed where it points, then
//   every block at least MapMinBlockWidth wide, inside the bar, with a
//   tooltip; no label box covering another or a bar;
// and, drawn by rsvg-convert, the pixel at each block's middle is not the
// bar's nor the ROM's nor the page's. Prints a line "error: ..." for each
// fault, then "row ROW blocks N numbers M" for each row that has blocks.
// Arguments: the SVG, then the geometry of info.h.
const char* const MapChecker = R"(
import subprocess
from lxml import etree
NS = '{http://www.w3.org/2000/svg}'
LINK = '{http://www.w3.org/1999/xlink}href'
svg = sys.argv[1]
MIN, TOP, ROW, LEFT, WIDTH, BARTOP, BARH = (float(a) for a in sys.argv[2:9])
root = etree.parse(svg).getroot()
groups = {g.get('id'): g for g in root.iter(NS + 'g')}
items = []
def walk(node, dy):
    for el in node:
        if el.tag == NS + 'defs':
            continue
        if el.tag == NS + 'use':
            walk(groups[(el.get('href') or el.get(LINK))[1:]], dy + float(el.get('y', '0')))
        elif el.tag == NS + 'g':
            walk(el, dy)
        else:
            items.append((el, dy))
walk(root, 0.0)
errors, labels, blocks = [], [], []
def row_of(y):
    return int((y - TOP) // ROW)
for el, dy in items:
    kind = el.get('class')
    if el.tag != NS + 'rect' or not kind:
        continue
    x, y, w, h = (float(el.get(k)) for k in ('x', 'y', 'width', 'height'))
    y += dy
    if kind == 'label':
        labels.append((x, y, w, h))
    elif kind == 'block':
        blocks.append((x, y, w, h))
        title = el.find(NS + 'title')
        if title is None or not title.text:
            errors.append('a block at %g,%g without a tooltip' % (x, y))
        if w < MIN - 1e-9:
            errors.append('a block at %g,%g is %g wide' % (x, y, w))
        if x < LEFT - 1e-9 or x + w > LEFT + WIDTH + 1e-9:
            errors.append('a block at %g,%g past the bar' % (x, y))
labels.sort()
numbers = {}
for i, (x, y, w, h) in enumerate(labels):
    bar = TOP + row_of(y) * ROW + BARTOP
    if y < bar + BARH and bar < y + h:
        errors.append('a label at %g,%g over the bar' % (x, y))
    if y >= bar + BARH:
        numbers[row_of(y)] = numbers.get(row_of(y), 0) + 1
    for X, Y, W, H in labels[i + 1:]:
        if X >= x + w:
            break
        if Y < y + h and y < Y + H:
            errors.append('labels at %g,%g and %g,%g cover one another' % (x, y, X, Y))
subprocess.run(['/usr/bin/rsvg-convert', '-f', 'png', '-o', svg + '.png', svg], check=True)
width, height, pixels = rgba(svg + '.png')
background = [(0xe8, 0xe8, 0xe8), (0xcf, 0xc8, 0xb8), (0xff, 0xff, 0xff)]
counts = {}
for x, y, w, h in blocks:
    px, py = int(x + w / 2), int(y + h / 2)
    at = (py * width + px) * 4
    pixel = tuple(pixels[at:at + 3])
    if any(all(abs(a - b) <= 12 for a, b in zip(pixel, c)) for c in background):
        errors.append('the block at %g,%g is not seen: %s' % (x, y, pixel))
    counts[row_of(y)] = counts.get(row_of(y), 0) + 1
for e in errors:
    print('error: ' + e)
for r in sorted(counts):
    print('row %d blocks %d numbers %d' % (r, counts[r], numbers.get(r, 0)))
)";

// What MapChecker finds in Svg: its error lines, and its rows.
struct TMapCheck {
  // Lines as printed, with their "error: " in front.
  std::vector<std::string> Errors;
  std::vector<std::string> Rows;
  // The checker's stderr. A map that is not well-formed shows up here and not in Errors, because
  // lxml raises an exception that ends the script.
  std::string Failure;  // when the checker itself failed
};

// Writes the map and the joined script into a scratch directory, runs it there and sorts what it
// prints. Callers must look at Failure as well: a script that died early may have printed no error
// line, and empty Errors alone would look like a good map.
TMapCheck CheckMap(const std::string& Svg) {
  TScratchDir Dir;
  WriteFile(Dir.Path, "map.svg", Svg);
  // MapChecker uses sys and rgba without defining them; both come from PngDecoder in front of it.
  WriteFile(Dir.Path, "check.py", std::string(PngDecoder) + MapChecker);
  TRunOptions Options;
  Options.Unwrapped = true;
  Options.CaptureStderr = true;
  std::vector<std::string> Args = {"check.py", "map.svg"};
  // The order is that of the script's unpacking of argv[2:9] into MIN, TOP, ROW, LEFT, WIDTH,
  // BARTOP and BARH. A value added or moved here must be added or moved there as well.
  for (const int Value :
       {MapMinBlockWidth, MapTop, MapRowHeight, MapLeft, MapWidth, MapBarTop, MapBarHeight})
    Args.push_back(std::to_string(Value));
  const TRunResult Run = RunProgram("/usr/bin/python3", Dir.Path, Args, Options);
  TMapCheck Check;
  if (Run.ExitStatus != 0) Check.Failure = Run.Stderr;
  std::istringstream Lines(Run.Stdout);
  for (std::string Line; std::getline(Lines, Line);)
    (Line.starts_with("error: ") ? Check.Errors : Check.Rows).push_back(Line);
  return Check;
}

// "row R blocks N numbers M" for each song's row that draws blocks: every
// readable block that holds bytes is drawn once, and numbered, and so is
// each whose bytes the file lacks, on their outline.
std::vector<std::string> ExpectedRows(const TAyInfo& Info) {
  std::vector<std::string> Rows;
  // The song's index is its row number, matching the row that the checker works out from a block's
  // y.
  for (std::size_t S = 0; S < Info.Songs.size(); ++S) {
    std::size_t Blocks = 0;
    std::size_t Numbers = 0;
    for (const TInfoBlock& Block : BlocksOf(Info, Info.Songs[S])) {
      // Each condition adds 0 or 1. A song with two readable blocks and one unreadable, none of
      // them empty, gives "blocks 2 numbers 3"; empty blocks count for neither.
      Blocks += Block.Readable && Block.Length != 0;
      Numbers += Block.Length != 0;
    }
    // The checker prints only rows in which it saw a block drawn, so a song without one must give
    // no line here either, even if it has numbers.
    if (Blocks != 0)
      Rows.push_back("row " + std::to_string(S) + " blocks " + std::to_string(Blocks) +
                     " numbers " + std::to_string(Numbers));
  }
  return Rows;
}

// One text instead of a list, so that a failed comparison shows the lines themselves; an empty
// list gives "".
std::string Joined(const std::vector<std::string>& Lines) {
  std::string Text;
  for (const std::string& Line : Lines) Text += Line + "\n";
  return Text;
}

// Some scopes below declare a local named Bytes, which hides this function from there on.
TBytes Bytes(std::size_t Count) { return Pattern(Count); }

// One case of the table: Fields is built into a file, File is the name handed to RenderSvg, and
// Label names the case in a failure.
struct TMapRow {
  std::string Label;
  std::string File;  // the name the map is drawn for
  TAySpec Fields;
};

// The points are positional, in the order Stack, Init, Interrupt, which is not the order the row
// labels use: SongOf(..., 0x8004, 0x8000, 0x8002) puts Stack at 0x8004 and Init at 0x8000.
TSongSpec SongOf(std::vector<TBlockSpec> Blocks, std::uint16_t Stack = 0xF000,
                 std::uint16_t Init = 0, std::uint16_t Interrupt = 0x38) {
  TSongSpec Song;
  Song.Name = "song";
  Song.Stack = Stack;
  Song.Init = Init;
  Song.Interrupt = Interrupt;
  Song.Blocks = std::move(Blocks);
  return Song;
}

TAySpec FileOf(std::vector<TSongSpec> Songs) {
  TAySpec Fields;
  Fields.Songs = std::move(Songs);
  return Fields;
}

// The shapes that real files have and that maps once hid: each row's map is
// well-formed, every block seen and numbered, no label over another, on
// names and texts of every kind.
TEST(InfoMap, EveryBlockSeenAndNoLabelCoversAnother) {
  std::string LongName(300, 'n');
  // The 22 bytes of the literal replace the first 24, leaving a name of 298 bytes that holds
  // markup, control bytes and 0xFF and 0xFE, which no UTF-8 text contains.
  LongName.replace(0, 24, "A & B <C> \"D\" \x01\x1b[2J\xff\xfe ");
  const std::vector<TMapRow> Rows = {
      {"13- and 37-byte blocks beside a large one", "small.ay",
       FileOf({SongOf({{0x8000, Bytes(0x2000)}, {0xA100, Bytes(13)}, {0xA140, Bytes(37)}})})},
      {"INIT, INTERRUPT and Stack a few bytes apart", "points.ay",
       FileOf({SongOf({{0x8000, Bytes(0x100)}}, 0x8004, 0x8000, 0x8002)})},
      {"INIT, INTERRUPT and Stack at one address, at the end of the space", "end.ay",
       FileOf({SongOf({{0xFF00, Bytes(0x100)}}, 0xFFFF, 0xFFFF, 0xFFFF)})},
      {"a 37-byte overlap", "overlap.ay",
       FileOf({SongOf({{0x8000, Bytes(0x400)}, {0x8400 - 37, Bytes(0x200)}})})},
      {"a 13-byte block inside a large one", "inside.ay",
       FileOf({SongOf({{0x8000, Bytes(0x1000)}, {0x8800, Bytes(13)}})})},
      {"twelve 13-byte blocks side by side", "row.ay", FileOf({SongOf([] {
         std::vector<TBlockSpec> Blocks;
         // Starts are 16 apart, from 0x9000 to 0x90B0, so each 13-byte block is followed by a gap
         // of three bytes: neighbours never touch, yet they sit far closer than their number
         // labels need.
         for (std::uint16_t B = 0; B < 12; ++B)
           Blocks.push_back({static_cast<std::uint16_t>(0x9000 + B * 16), Bytes(13)});
         return Blocks;
       }())})},
      {"a block at the end of the space and one in the ROM", "edges.ay",
       FileOf({SongOf({{0xFFF0, Bytes(16)}, {0x0100, Bytes(37)}})})},
      {"bytes cut by the end of the space and of the file", "cut.ay",
       FileOf({SongOf({{0xFF00, Bytes(0x100), 0x180},
                       {0x6000, {}, 0x40, {}, {}, {}, std::int16_t{0x7FF0}}})})},
      {"a long name of markup, control bytes and bytes of no UTF-8", "a&b<c>\"\x01\xff.ay",
       [&] {
         TAySpec Fields = FileOf({SongOf({{0x8000, Bytes(13)}})});
         Fields.Songs[0].Name = LongName;
         // Ends in 0xC3, which opens a two-byte UTF-8 sequence that never gets its second byte.
         Fields.Author = "&<>\x7f\xc3";
         return Fields;
       }()},
      {"songs that share a table and songs that share bytes", "shared.ay",
       [] {
         TAySpec Fields = FileOf({SongOf({{0x8000, Bytes(0x100)}, {0xC000, Bytes(37)}})});
         TSongSpec Same;
         Same.Name = "same table";
         Same.BlocksOf = 0;
         Fields.Songs.push_back(Same);
         // This block brings no bytes of its own, only a TBlockRef, and loads at 0x9000 rather
         // than at 0x8000 or 0xC000 as in the first song.
         TSongSpec Bytes = SongOf({{0x9000, {}, {}, {}, TBlockRef{0, 0}}});
         Fields.Songs.push_back(Bytes);
         return Fields;
       }()},
  };
  for (const TMapRow& Row : Rows) {
    const std::string Bytes = AsString(BuildAy(Row.Fields).Bytes);  // the description's texts
    const TAyInfo Info = DescribeAy(Bytes);
    // The third argument is the first three bytes of the name; for the name with markup that is
    // "a&b", so the piece needs escaping just as the whole does.
    const TMapCheck Check = CheckMap(RenderSvg(Row.File, Info, Row.File.substr(0, 3)));
    EXPECT_EQ(Check.Failure, "") << Row.Label;
    EXPECT_EQ(Joined(Check.Errors), "") << Row.Label;
    // Guards against a map that has no errors because it draws too little: a block left out raises
    // no error in the checker, but it changes its row's counts.
    EXPECT_EQ(Joined(Check.Rows), Joined(ExpectedRows(Info))) << Row.Label;
  }
}

// The same three checks as in the table test, for a file that exists as bytes. Info is used only
// while Bytes, the caller's string, is alive.
void ExpectGoodMap(const std::string& File, const std::string& Bytes) {
  const TAyInfo Info = DescribeAy(Bytes);
  const TMapCheck Check = CheckMap(RenderSvg(File, Info, File.substr(0, 3)));
  EXPECT_EQ(Check.Failure, "") << File;
  EXPECT_EQ(Joined(Check.Errors), "") << File;
  EXPECT_EQ(Joined(Check.Rows), Joined(ExpectedRows(Info))) << File;
}

// The same on the real files of the shared corpus, when there is one, and
// on the compilation of real11 to real13 (47 songs), split by korvex and
// packed again by korvex-pack.
TEST(InfoMap, CorpusMapsShowEveryBlock) {
  const TCorpus Corpus = FindCorpus();
  // A machine without the corpus skips the test and says why, instead of failing.
  if (Corpus.Files.empty()) GTEST_SKIP() << NoCorpus(Corpus);
  for (const std::filesystem::path& Path : Corpus.Files) {
    const std::string File = Path.filename().string();
    ExpectGoodMap(File, ReadFile(Corpus.Dir.string(), File));
  }
  TScratchDir Dir;
  std::vector<std::string> Descriptors;
  for (const std::string Name : {"real11", "real12", "real13"}) {
    // Skips only the compilation part: the maps of the corpus files have been checked by now, and
    // their failures still count.
    if (!std::filesystem::exists(Corpus.Dir / (Name + ".ay"))) GTEST_SKIP() << Name << " missing";
    MakeDir(Dir.Path, Name);
    // Each file gets a directory of its own, so that what korvex writes while splitting one does
    // not mix with the others.
    WriteFile(Dir.Path + "/" + Name, Name + ".ay", ReadFile(Corpus.Dir.string(), Name + ".ay"));
    const TRunResult Split = RunKorvex(Dir.Path + "/" + Name, {Name + ".ay"});
    ASSERT_EQ(Split.ExitStatus, 0) << Name;
    // Relative to Dir.Path, where RunPack runs, as in "real11/real11.INI".
    Descriptors.push_back(Name + "/" + Name + ".INI");
  }
  // The file to write is named last, after the three descriptors; it is read back below.
  Descriptors.push_back("compilation.ay");
  const TRunResult Pack = RunPack(Dir.Path, Descriptors);
  ASSERT_EQ(Pack.ExitStatus, 0) << Pack.Stderr;
  ExpectGoodMap("compilation.ay", ReadFile(Dir.Path, "compilation.ay"));
}

}  // namespace
