// korvex-info's memory map through a real renderer: rsvg-convert (Debian
// librsvg2-bin) draws the SVG as PNG, python3's zlib unpacks the pixels, and
// the blocks, the overlap and the ticks must be where their addresses put
// them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ay_builder.h"
#include "e2e_harness.h"
#include "info/info.h"

namespace {

// PNG (8-bit RGB or RGBA, not interlaced) to "WIDTH HEIGHT\n" and RGBA bytes.
const char* const PngToRgba = R"(
import sys, zlib, struct
data = open(sys.argv[1], 'rb').read()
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
sys.stdout.buffer.write(b'%d %d\n' % (width, height) + bytes(out))
)";

struct TImage {
  int Width = 0;
  int Height = 0;
  std::string Rgba;

  std::array<int, 3> At(double X, double Y) const {
    const int Px = static_cast<int>(X);
    const int Py = static_cast<int>(Y);
    const std::size_t I = (static_cast<std::size_t>(Py) * Width + Px) * 4;
    return {static_cast<unsigned char>(Rgba.at(I)), static_cast<unsigned char>(Rgba.at(I + 1)),
            static_cast<unsigned char>(Rgba.at(I + 2))};
  }
};

std::array<int, 3> Colour(std::string_view Hex) {
  auto Byte = [Hex](std::size_t At) {
    return std::stoi(std::string(Hex.substr(At, 2)), nullptr, 16);
  };
  return {Byte(1), Byte(3), Byte(5)};
}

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
  One.Blocks = {{0x8000, Pattern(0x2000)}, {0xB000, Pattern(0x1000)}, {0xB800, Pattern(0x1000)}};
  TSongSpec Two;
  Two.Name = "second";
  Two.Stack = 0x6000;
  Two.Init = 0xC010;
  Two.Interrupt = 0xC300;
  Two.Blocks = {{0xC000, Pattern(0x400)}};
  Fields.Songs = {One, Two};
  const TAyImage Ay = BuildAy(Fields);
  const std::string Svg = RenderSvg("map.ay", DescribeAy(AsString(Ay.Bytes)));

  TScratchDir Dir;
  WriteFile(Dir.Path, "map.svg", Svg);
  WriteFile(Dir.Path, "png.py", std::string(PngToRgba));
  TRunOptions Options;
  Options.Unwrapped = true;
  Options.CaptureStderr = true;
  const TRunResult Render = RunProgram("/usr/bin/rsvg-convert", Dir.Path,
                                       {"-f", "png", "-o", "map.png", "map.svg"}, Options);
  ASSERT_EQ(Render.ExitStatus, 0) << "rsvg-convert (librsvg2-bin): " << Render.Stderr;
  const TRunResult Pixels =
      RunProgram("/usr/bin/python3", Dir.Path, {"png.py", "map.png"}, Options);
  ASSERT_EQ(Pixels.ExitStatus, 0) << Pixels.Stderr;
  TImage Image;
  const std::size_t Header = Pixels.Stdout.find('\n');
  ASSERT_NE(Header, std::string::npos);
  std::sscanf(Pixels.Stdout.substr(0, Header).c_str(), "%d %d", &Image.Width, &Image.Height);
  Image.Rgba = Pixels.Stdout.substr(Header + 1);
  ASSERT_EQ(Image.Rgba.size(), static_cast<std::size_t>(Image.Width) * Image.Height * 4);
  EXPECT_EQ(Image.Width, MapLeft + MapWidth + MapRight);

  const auto Bar = [](int Song) { return MapTop + Song * MapRowHeight + MapBarTop + 4.5; };
  const auto AboveBar = [](int Song) { return MapTop + Song * MapRowHeight + MapBarTop - 1.5; };
  const auto Tick = [](std::uint32_t Address) { return MapX(Address); };
  struct TPoint {
    std::string What;
    double X, Y;
    std::string_view Hex;
  };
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
    EXPECT_TRUE(Near(Got, Colour(Point.Hex))) << Point.What << " at " << Point.X << "," << Point.Y
                                              << ": " << Shown(Got) << " not " << Point.Hex;
  }
  // The scale's mark at #8000, dark on white.
  const std::array<int, 3> Mark = Image.At(MapX(0x8000), MapTop - 3);
  EXPECT_LT(Mark[0], 200) << Shown(Mark);
  EXPECT_EQ(Svg.find("<script"), std::string::npos);
  EXPECT_EQ(Svg.find("@font-face"), std::string::npos);
  EXPECT_NE(Svg.find(">#8000</text>"), std::string::npos);
}

}  // namespace
