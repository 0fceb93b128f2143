// The bitmap pieces by themselves: loading a file, scaling it into the station's raster, the dot
// columns, the adjacent dots, the slot download packets and the raster row blocks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "opos/opos.h"
#include "opos/pos_printer.h"
#include "sim/testing/bmp_files.h"
#include "so/TqPrtSO/graphics/print_bitmap.h"
#include "so/TqPrtSO/settings/map_mode.h"

namespace opos::tqprtso {
namespace {

using sim::testing::ColourBmp;
using sim::testing::Drawn;
using sim::testing::MonochromeBmp;
using sim::testing::Picture;
using sim::testing::WriteBytes;

class BitmapFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ =
        std::filesystem::path(::testing::TempDir()) / ("tqprtso_bitmaps_" + std::to_string(::getpid()) + "_" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string File(const std::string& name, const std::string& bytes) {
    const std::string path = (folder_ / name).string();
    WriteBytes(path, bytes);
    return path;
  }
  // The raster's dots as a picture: '#' where a bit is set.
  static Picture Dots(const std::vector<uint8_t>& raster, const BitmapInfo& info) {
    Picture rows;
    for (int y = 0; y < info.Height; ++y) {
      std::string row;
      for (int x = 0; x < info.Width; ++x) {
        const uint8_t byte = raster[static_cast<std::size_t>(y * info.WidthBytes + x / 8)];
        row += (byte & (0x80 >> (x % 8))) ? '#' : '.';
      }
      rows.push_back(row);
    }
    return rows;
  }
  BitmapResult Convert(const std::string& path, int32_t width, int32_t alignment, BitmapInfo& info,
                       std::vector<uint8_t>& raster, int32_t mode = kBitmapForSlot, int32_t kind = kThermal) {
    return DoTqBMPConvert({path, width, alignment, mode, kind, ptr::kMapDots}, info, raster);
  }

  std::filesystem::path folder_;
};

constexpr BitmapResult kOk{};
constexpr BitmapResult kBadFormat{kExtended, ptr::kExtBadFormat};

// ---- Loading -------------------------------------------------------------------------------------

TEST_F(BitmapFiles, AMonochromeFileLoadsUprightAtItsOwnWidth) {
  const Picture picture{"#...#", ".#.#.", "..#.."};
  std::optional<platform::gdi::Bitmap> bitmap;
  BitmapInfo info;
  ASSERT_EQ(LoadBmpFile(File("v.bmp", MonochromeBmp(picture)), bitmap, info), kOk);
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(info.Width, 5);
  EXPECT_EQ(info.Height, 3);
  EXPECT_EQ(info.WidthBytes, 2);
  EXPECT_EQ(bitmap->pixel(0, 0), platform::gdi::Pixel::kBlack) << "the top row is the first";
  EXPECT_EQ(bitmap->pixel(2, 2), platform::gdi::Pixel::kBlack);
  EXPECT_EQ(bitmap->pixel(2, 0), platform::gdi::Pixel::kWhite);
}

struct LoadCase {
  const char* name;
  std::string bytes;  // empty: no file at all
  BitmapResult result;
};
std::ostream& operator<<(std::ostream& o, const LoadCase& c) { return o << c.name; }

std::string Truncated() {
  std::string f = MonochromeBmp(Picture(40, std::string(64, '#')));
  f.resize(f.size() - 9);
  return f;
}
std::string LyingImageSize() {
  std::string f = MonochromeBmp(Picture(4, std::string(8, '#')));
  f[34] = '\xff';  // an image size beyond the file
  f[35] = '\xff';
  return f;
}
std::string LyingHeight() {
  std::string f = MonochromeBmp(Picture(4, std::string(8, '#')));
  f[22] = '\x00';  // 0x7FFF0000 rows in a file of four
  f[24] = '\xff';
  f[25] = '\x7f';
  return f;
}
std::string LyingOffset() {
  std::string f = MonochromeBmp(Picture(4, std::string(8, '#')));
  f[10] = '\xf0';
  f[11] = '\xff';
  f[12] = '\xff';
  f[13] = '\x7f';
  return f;
}
std::string OnePaletteColour() {
  std::string f = MonochromeBmp(Picture(2, std::string(8, '#')));
  f[58] = f[54];  // both entries black
  f[59] = f[55];
  f[60] = f[56];
  return f;
}

class BitmapLoading : public BitmapFiles, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(BitmapLoading, RefusesWhatIsNoUsableMonochromeBitmap) {
  const LoadCase& c = GetParam();
  const std::string path = c.bytes.empty() ? (folder_ / "missing.bmp").string() : File("f.bmp", c.bytes);
  std::optional<platform::gdi::Bitmap> bitmap;
  BitmapInfo info;
  EXPECT_EQ(LoadBmpFile(path, bitmap, info), c.result);
  EXPECT_FALSE(bitmap);
  std::vector<uint8_t> raster;
  BitmapInfo station{400, 25, 0};
  EXPECT_EQ(
      DoTqBMPConvert({path, ptr::kBmAsIs, ptr::kAlignLeft, kBitmapForSlot, kThermal, ptr::kMapDots}, station, raster),
      c.result);
}

INSTANTIATE_TEST_SUITE_P(Rows, BitmapLoading,
                         ::testing::Values(LoadCase{"MissingFile", "", {kNoExist, 0}},
                                           LoadCase{"TwentyFourBits", ColourBmp(4, 4), kBadFormat},
                                           LoadCase{"NotABitmap", "GIF89a-and-more-bytes", kBadFormat},
                                           LoadCase{"Truncated", Truncated(), kBadFormat},
                                           LoadCase{"ImageSizeBeyondTheFile", LyingImageSize(), kBadFormat},
                                           LoadCase{"MoreRowsThanTheFileHolds", LyingHeight(), kBadFormat},
                                           LoadCase{"BitsOffsetBeyondTheFile", LyingOffset(), kBadFormat},
                                           LoadCase{"TwoEqualPaletteEntries", OnePaletteColour(), kBadFormat}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(BitmapFiles, AnyChangedHeaderByteGivesAResultAndARasterOfItsSize) {
  // Every byte of the headers and the palette set to each of a few telling values: the conversion
  // answers, and a raster it makes is exactly as big as it says.
  const std::string good = MonochromeBmp(Drawn(37, 11, [](int x, int y) { return (x ^ y) & 1; }));
  for (std::size_t at = 0; at < 62; ++at) {
    for (const int value : {0x00, 0x01, 0x02, 0x7F, 0x80, 0xFF}) {
      std::string bytes = good;
      bytes[at] = static_cast<char>(value);
      const std::string path = File("changed.bmp", bytes);
      for (const int32_t kind : {kThermal, kDotImpact}) {
        for (const int32_t width : {ptr::kBmAsIs, 200}) {
          SCOPED_TRACE(testing::Message()
                       << "byte " << at << " = " << value << ", kind " << kind << ", width " << width);
          BitmapInfo info{300, 6, 0};
          std::vector<uint8_t> raster;
          const BitmapResult r = Convert(path, width, ptr::kAlignCenter, info, raster, kBitmapForPrint, kind);
          const bool known = r == kOk || r == kBadFormat || r == BitmapResult{kExtended, ptr::kExtTooBig} ||
                             r == BitmapResult{kFailure, 0};
          EXPECT_TRUE(known) << r.Code << "/" << r.Extended;
          if (r == kOk) {
            EXPECT_EQ(raster.size(), static_cast<std::size_t>(info.WidthBytes) * static_cast<std::size_t>(info.Height));
          }
        }
      }
    }
  }
}

// ---- Conversion into the station's raster --------------------------------------------------------

TEST_F(BitmapFiles, BothPalettesGiveTheSameRaster) {
  const Picture picture = Drawn(21, 7, [](int x, int y) { return (x + y) % 3 == 0; });
  BitmapInfo a{64, 25, 0}, b{64, 25, 0};
  std::vector<uint8_t> ra, rb;
  ASSERT_EQ(Convert(File("bw.bmp", MonochromeBmp(picture, false)), ptr::kBmAsIs, ptr::kAlignLeft, a, ra), kOk);
  ASSERT_EQ(Convert(File("wb.bmp", MonochromeBmp(picture, true)), ptr::kBmAsIs, ptr::kAlignLeft, b, rb), kOk);
  EXPECT_EQ(ra, rb);
  const Picture dots = Dots(ra, a);
  for (int y = 0; y < 7; ++y)
    EXPECT_EQ(dots[static_cast<std::size_t>(y)].substr(0, 21), picture[static_cast<std::size_t>(y)]);
}

TEST_F(BitmapFiles, AThermalBitmapAsItIsKeepsItsTop255Rows) {
  // Rows 250 to 299 are black: only 250 to 254 survive.
  const std::string path = File("tall.bmp", MonochromeBmp(Drawn(16, 300, [](int, int y) { return y >= 250; })));
  BitmapInfo info{360, 25, 0};
  std::vector<uint8_t> raster;
  ASSERT_EQ(Convert(path, ptr::kBmAsIs, ptr::kAlignLeft, info, raster), kOk);
  EXPECT_EQ(info.Width, 360);
  EXPECT_EQ(info.Height, 255);
  EXPECT_EQ(info.WidthBytes, 46);
  ASSERT_EQ(raster.size(), 46u * 255);
  const Picture dots = Dots(raster, info);
  EXPECT_EQ(dots[249], std::string(360, '.'));
  EXPECT_EQ(dots[250], std::string(16, '#') + std::string(344, '.'));
  EXPECT_EQ(dots[254], dots[250]);
}

struct SizeCase {
  const char* name;
  int32_t kind;
  int32_t mode;
  int source_width, source_height;
  int32_t width;  // dots or kBmAsIs
  int32_t line_width, initial;
  BitmapResult result;
  int raster_width = 0, raster_height = 0;
};
std::ostream& operator<<(std::ostream& o, const SizeCase& c) { return o << c.name; }

class BitmapSizes : public BitmapFiles, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(BitmapSizes, GiveTheRasterItsHeight) {
  const SizeCase& c = GetParam();
  const std::string path =
      File("s.bmp", MonochromeBmp(Drawn(c.source_width, c.source_height, [](int, int) { return true; })));
  BitmapInfo info{c.line_width, c.initial, 0};
  std::vector<uint8_t> raster;
  ASSERT_EQ(Convert(path, c.width, ptr::kAlignLeft, info, raster, c.mode, c.kind), c.result);
  if (c.result != kOk) return;
  EXPECT_EQ(info.Width, c.raster_width);
  EXPECT_EQ(info.Height, c.raster_height);
  EXPECT_EQ(raster.size(), static_cast<std::size_t>(info.WidthBytes) * static_cast<std::size_t>(info.Height));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BitmapSizes,
    ::testing::Values(
        SizeCase{"AsIsNotHigherThanTheFirstHeight", kThermal, kBitmapForSlot, 40, 10, ptr::kBmAsIs, 360, 25, kOk, 360,
                 25},
        SizeCase{"AsIsThermalRoundsUpToFive", kThermal, kBitmapForSlot, 40, 26, ptr::kBmAsIs, 360, 25, kOk, 360, 30},
        SizeCase{"AsIsWiderThanTheStation",
                 kThermal,
                 kBitmapForSlot,
                 361,
                 10,
                 ptr::kBmAsIs,
                 360,
                 25,
                 {kExtended, ptr::kExtTooBig}},
        SizeCase{"AsIsAsWideAsTheStation", kThermal, kBitmapForSlot, 360, 10, ptr::kBmAsIs, 360, 25, kOk, 360, 25},
        SizeCase{"DotSlotIsCutAt48", kDotImpact, kBitmapForSlot, 40, 60, ptr::kBmAsIs, 400, 48, kOk, 400, 48},
        SizeCase{"DotPrintRoundsUpToSix", kDotImpact, kBitmapForPrint, 40, 7, ptr::kBmAsIs, 400, 6, kOk, 400, 12},
        SizeCase{"DotPrintHasNoHeightLimit", kDotImpact, kBitmapForPrint, 40, 1000, ptr::kBmAsIs, 400, 6, kOk, 400,
                 1002},
        SizeCase{"DotLineOf300IsARasterOf400", kDotImpact, kBitmapForPrint, 40, 6, ptr::kBmAsIs, 300, 6, kOk, 400, 6},
        SizeCase{"ScaledToTwiceTheWidthIsTwiceAsHigh", kThermal, kBitmapForSlot, 20, 20, 40, 360, 25, kOk, 360, 40},
        SizeCase{"ScaledWiderThanTheStationIsHeldAtItsWidth", kThermal, kBitmapForSlot, 20, 20, 720, 360, 25, kOk, 360,
                 255},
        SizeCase{"ScaledPastTheThermalLimit", kThermal, kBitmapForSlot, 10, 10, 300, 360, 25, kOk, 360, 255},
        SizeCase{"ScaledBelowTheFirstHeight", kThermal, kBitmapForSlot, 40, 10, 20, 360, 25, kOk, 360, 25},
        // One pixel wide and a thousand high, scaled to 400 dots: 400000 rows of 50 bytes. The
        // file is four kilobytes; the raster is refused, not allocated.
        SizeCase{"AScaleThatWouldNeedGigabytes", kDotImpact, kBitmapForPrint, 1, 1000, 400, 400, 6, {kFailure, 0}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(BitmapFiles, AScaledBitmapPastTheLimitUsesOnlyTheSourceRowsThatFit) {
  // 10 x 100 scaled to 100 dots would be 1000 rows high: the 255 rows of the limit hold the top
  // 25 source rows (10.2 raster rows each), of which row 24 is black and row 25 is not used.
  const std::string path = File("t.bmp", MonochromeBmp(Drawn(10, 100, [](int, int y) { return y == 24 || y == 25; })));
  BitmapInfo info{360, 25, 0};
  std::vector<uint8_t> raster;
  ASSERT_EQ(Convert(path, 100, ptr::kAlignLeft, info, raster), kOk);
  ASSERT_EQ(info.Height, 255);
  const Picture dots = Dots(raster, info);
  EXPECT_EQ(dots[243], std::string(360, '.'));
  EXPECT_EQ(dots[244], std::string(100, '#') + std::string(260, '.'));
  EXPECT_EQ(dots[254], dots[244]);
}

TEST_F(BitmapFiles, ShrinkingKeepsTheDarkPixels) {
  // A one-pixel line in every fourth column survives a shrink to a quarter of the width.
  const std::string path = File("lines.bmp", MonochromeBmp(Drawn(64, 8, [](int x, int) { return x % 4 == 1; })));
  BitmapInfo info{64, 2, 0};
  std::vector<uint8_t> raster;
  ASSERT_EQ(Convert(path, 16, ptr::kAlignLeft, info, raster, kBitmapForPrint, kDotImpact), kOk);
  ASSERT_EQ(info.Height, 2);
  const Picture dots = Dots(raster, info);
  EXPECT_EQ(dots[0], std::string(16, '#') + std::string(48, '.'));
  EXPECT_EQ(dots[1], dots[0]);
}

struct PlaceCase {
  const char* name;
  int32_t alignment;
  BitmapResult result;
  int x = 0;
};
std::ostream& operator<<(std::ostream& o, const PlaceCase& c) { return o << c.name; }

class BitmapPlacing : public BitmapFiles, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(BitmapPlacing, PutsTheBitmapWhereTheAlignmentSays) {
  const PlaceCase& c = GetParam();
  const std::string path = File("p.bmp", MonochromeBmp(Drawn(10, 3, [](int, int) { return true; })));
  BitmapInfo info{100, 6, 0};
  std::vector<uint8_t> raster;
  ASSERT_EQ(Convert(path, ptr::kBmAsIs, c.alignment, info, raster, kBitmapForPrint, kDotImpact), c.result);
  if (c.result != kOk) return;
  EXPECT_EQ(Dots(raster, info)[0], std::string(static_cast<std::size_t>(c.x), '.') + std::string(10, '#') +
                                       std::string(static_cast<std::size_t>(90 - c.x), '.'));
}

INSTANTIATE_TEST_SUITE_P(Rows, BitmapPlacing,
                         ::testing::Values(PlaceCase{"Left", ptr::kAlignLeft, kOk, 0},
                                           PlaceCase{"Centre", ptr::kAlignCenter, kOk, 45},
                                           PlaceCase{"Right", ptr::kAlignRight, kOk, 90},
                                           PlaceCase{"AtAPosition", 7, kOk, 7},
                                           PlaceCase{"AtTheLastPositionThatFits", 90, kOk, 90},
                                           PlaceCase{"PastTheRightEdge", 91, {kIllegal, 0}},
                                           PlaceCase{"AnotherNegativeValue", -4, {kIllegal, 0}}),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- Dot columns ---------------------------------------------------------------------------------

TEST(DotColumns, EightDotBandsHaveTheTopRowInBitZero) {
  // 3 columns, 10 rows: column 0 has rows 0 and 9, column 2 row 7.
  const int32_t width = 3, height = 10;
  std::vector<uint8_t> raster(2 * height, 0);
  raster[0 * 2] |= 0x80;
  raster[9 * 2] |= 0x80;
  raster[7 * 2] |= 0x20;
  std::vector<uint8_t> out;
  ASSERT_EQ(RasterToColumns(width, height, kEightDotBands, raster, out), kSuccess);
  EXPECT_EQ(out, (std::vector<uint8_t>{0x01, 0x00, 0x80, 0x02, 0x00, 0x00}));
}

TEST(DotColumns, SixDotBandsHaveTheTopRowInBitOne) {
  // 17 columns (two words a row), 7 rows: column 16 has rows 0, 5 and 6.
  const int32_t width = 17, height = 7;
  std::vector<uint8_t> raster(4 * height, 0);
  for (int y : {0, 5, 6}) raster[static_cast<std::size_t>(y * 4 + 2)] |= 0x80;
  std::vector<uint8_t> out;
  ASSERT_EQ(RasterToColumns(width, height, kSixDotBands, raster, out), kSuccess);
  ASSERT_EQ(out.size(), 34u);
  EXPECT_EQ(out[16], 0x02 | 0x40);
  EXPECT_EQ(out[17 + 16], 0x02) << "the second band's top row";
  for (std::size_t x = 0; x < 16; ++x) EXPECT_EQ(out[x], 0);
}

TEST(DotColumns, RefuseAnotherModeAndAShortRaster) {
  std::vector<uint8_t> raster(2 * 6, 0xFF), out;
  EXPECT_EQ(RasterToColumns(16, 6, 2, raster, out), kFailure);
  EXPECT_EQ(RasterToColumns(16, 7, kSixDotBands, raster, out), kFailure);
}

TEST(DotColumns, RemovingAdjacentDotsLeavesEverySecondDotOfASolidLine) {
  std::vector<uint8_t> bands{0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x7E, 0x7E, 0x7E};
  RemoveAdjacentDots(3, 3, bands);
  EXPECT_EQ(bands, (std::vector<uint8_t>{0x02, 0x00, 0x02, 0x02, 0x00, 0x02, 0x7E, 0x00, 0x7E}))
      << "each band starts afresh";
}

TEST(DotColumns, RemovingAdjacentDotsComparesWithTheReducedColumn) {
  std::vector<uint8_t> band{0x03, 0x01, 0x03, 0x06};
  RemoveAdjacentDots(4, 1, band);
  EXPECT_EQ(band, (std::vector<uint8_t>{0x03, 0x00, 0x03, 0x04}));
}

// ---- Packets -------------------------------------------------------------------------------------

TEST(BitmapDownload, ThermalPacketsCarry240BytesAndTheSlot) {
  std::vector<uint8_t> data(500);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  BitmapPackets packets;
  ASSERT_EQ(BitmapDownloadPackets(kThermal, 2, data, {360, 300, 46}, packets), kSuccess);
  ASSERT_EQ(packets.size(), 3u);
  const uint8_t sizes[] = {240, 240, 20};
  const uint8_t commands[] = {0xC8, 0xC8, 0xD0};
  std::vector<uint8_t> joined;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& p = packets[i];
    SCOPED_TRACE(i);
    ASSERT_EQ(p.size(), sizes[i] + 7u);
    EXPECT_EQ(p[0], sizes[i] + 6);
    EXPECT_EQ(p[2], commands[i]);
    EXPECT_EQ(p[3], sizes[i] + 2);
    EXPECT_EQ(p[4], 2 * 64 + i + 1);
    EXPECT_EQ(p[5], 300 & 0xFF) << "the height's low byte";
    joined.insert(joined.end(), p.begin() + 6, p.end() - 1);
  }
  EXPECT_EQ(joined, data);
}

TEST(BitmapDownload, DotImpactPacketsCarry200BytesAndTheBands) {
  std::vector<uint8_t> data(3200, 0x55);
  BitmapPackets packets;
  ASSERT_EQ(BitmapDownloadPackets(kDotImpact, 1, data, {400, 48, 50}, packets), kSuccess);
  ASSERT_EQ(packets.size(), 16u);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    EXPECT_EQ(packets[i][2], 0xD0);
    EXPECT_EQ(packets[i][4], i + 1);
    EXPECT_EQ(packets[i][5], 8);
  }
}

TEST(BitmapDownload, MoreThanASlotTakesIsRefused) {
  BitmapPackets packets;
  EXPECT_EQ(BitmapDownloadPackets(kThermal, 0, std::vector<uint8_t>(51 * 240), {384, 255, 48}, packets), kSuccess);
  EXPECT_EQ(packets.size(), 51u);
  packets.clear();
  EXPECT_EQ(BitmapDownloadPackets(kThermal, 0, std::vector<uint8_t>(51 * 240 + 1), {400, 255, 50}, packets), kFailure);
  EXPECT_EQ(BitmapDownloadPackets(kDotImpact, 1, std::vector<uint8_t>(16 * 200 + 1), {400, 48, 50}, packets), kFailure);
  EXPECT_TRUE(packets.empty());
}

TEST(RasterRows, AreBlocksOfTheLineWidthEndedByTheEndBlock) {
  const std::vector<uint8_t> data{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  BitmapPackets list;
  ASSERT_EQ(AppendRasterRows(0x81, data, 4, list), kSuccess);
  EXPECT_EQ(list, (BitmapPackets{{0, 0x81, 1, 2, 3, 4}, {0, 0x81, 5, 6, 7, 8}, {0, 0x81, 9, 10, 0, 0}, {0, 0}}));
  EXPECT_EQ(RasterRowWidth(300), 400);
  EXPECT_EQ(RasterRowWidth(360), 360);
}

}  // namespace
}  // namespace opos::tqprtso
