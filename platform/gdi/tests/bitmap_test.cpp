#include "platform/gdi/bitmap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gdi_pictures.h"

namespace gdi = platform::gdi;
using gdi_test::bitmap_of;
using gdi_test::padding_is_clear;
using gdi_test::Picture;
using gdi_test::picture_of;

namespace {

std::vector<uint8_t> bytes_of(const gdi::Bitmap& bitmap) { return {bitmap.bits().begin(), bitmap.bits().end()}; }

}  // namespace

TEST(GdiBitmap, RowsAreWholeSixteenBitWords) {
  const struct {
    int width;
    int stride;
  } cases[] = {{1, 2}, {8, 2}, {16, 2}, {17, 4}, {32, 4}, {33, 6}, {384, 48}, {400, 50}, {420, 54}};
  for (const auto& c : cases) {
    auto bitmap = gdi::Bitmap::create(c.width, 3);
    ASSERT_TRUE(bitmap) << c.width;
    EXPECT_EQ(bitmap->stride(), c.stride) << c.width;
    EXPECT_EQ(bitmap->bits().size(), static_cast<size_t>(c.stride) * 3) << c.width;
  }
}

TEST(GdiBitmap, SidesThatAreNotPositiveGiveNoBitmap) {
  EXPECT_FALSE(gdi::Bitmap::create(0, 1));
  EXPECT_FALSE(gdi::Bitmap::create(1, 0));
  EXPECT_FALSE(gdi::Bitmap::create(-5, 5));
  EXPECT_FALSE(gdi::Bitmap::create(5, -5));
}

struct FillCase {
  const char* name;
  int width;
  std::vector<uint8_t> black_row;  // a new bitmap, and one inverted from white
  std::vector<uint8_t> white_row;  // filled white, and inverted from black
};
void PrintTo(const FillCase& row, std::ostream* os) { *os << row.name; }

class GdiBitmapFill : public ::testing::TestWithParam<FillCase> {};

TEST_P(GdiBitmapFill, PaddingBitsStayClear) {
  const FillCase& c = GetParam();
  auto bitmap = gdi::Bitmap::create(c.width, 2);
  ASSERT_TRUE(bitmap);
  auto rows = [](const std::vector<uint8_t>& row) {
    std::vector<uint8_t> both(row);
    both.insert(both.end(), row.begin(), row.end());
    return both;
  };
  EXPECT_EQ(bytes_of(*bitmap), rows(c.black_row)) << "new";
  bitmap->fill_white();
  EXPECT_EQ(bytes_of(*bitmap), rows(c.white_row)) << "filled white";
  bitmap->invert();
  EXPECT_EQ(bytes_of(*bitmap), rows(c.black_row)) << "inverted once";
  bitmap->invert();
  EXPECT_EQ(bytes_of(*bitmap), rows(c.white_row)) << "inverted twice";
}

INSTANTIATE_TEST_SUITE_P(Gdi, GdiBitmapFill,
                         ::testing::Values(FillCase{"FiveWide", 5, {0x00, 0x00}, {0xF8, 0x00}},
                                           FillCase{"EightWide", 8, {0x00, 0x00}, {0xFF, 0x00}},
                                           FillCase{"SixteenWide", 16, {0x00, 0x00}, {0xFF, 0xFF}},
                                           FillCase{"TwentyWide", 20, {0, 0, 0, 0}, {0xFF, 0xFF, 0xF0, 0x00}}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(GdiBitmap, PixelsAreMostSignificantBitFirstAndTopRowFirst) {
  auto bitmap = gdi::Bitmap::create(20, 2);
  ASSERT_TRUE(bitmap);
  bitmap->fill_white();
  bitmap->set_pixel(0, 0, gdi::Pixel::kBlack);
  bitmap->set_pixel(9, 1, gdi::Pixel::kBlack);
  bitmap->set_pixel(19, 1, gdi::Pixel::kBlack);
  EXPECT_EQ(bytes_of(*bitmap), (std::vector<uint8_t>{0x7F, 0xFF, 0xF0, 0x00, 0xFF, 0xBF, 0xE0, 0x00}));
  EXPECT_EQ(bitmap->pixel(0, 0), gdi::Pixel::kBlack);
  EXPECT_EQ(bitmap->pixel(1, 0), gdi::Pixel::kWhite);
  EXPECT_EQ(bitmap->pixel(19, 1), gdi::Pixel::kBlack);
}

TEST(GdiBitmap, OutsideTheBitmapReadsWhiteAndWritesNothing) {
  auto bitmap = gdi::Bitmap::create(4, 2);
  ASSERT_TRUE(bitmap);
  const auto before = bytes_of(*bitmap);
  for (auto [x, y] : {std::pair{-1, 0}, {4, 0}, {0, -1}, {0, 2}, {100000, 100000}}) {
    EXPECT_EQ(bitmap->pixel(x, y), gdi::Pixel::kWhite) << x << "," << y;
    bitmap->set_pixel(x, y, gdi::Pixel::kWhite);
  }
  EXPECT_EQ(bytes_of(*bitmap), before);
}

TEST(GdiBitmap, AWrittenRowKeepsItsPaddingClear) {
  auto bitmap = gdi::Bitmap::create(12, 2);
  ASSERT_TRUE(bitmap);
  const uint8_t row[] = {0xA5, 0xFF, 0xFF, 0xFF};  // longer than a row
  bitmap->write_row(1, row);
  bitmap->write_row(2, row);  // outside: ignored
  EXPECT_EQ(bytes_of(*bitmap), (std::vector<uint8_t>{0x00, 0x00, 0xA5, 0xF0}));
  const uint8_t short_row[] = {0xFF};
  bitmap->write_row(0, short_row);
  EXPECT_EQ(bytes_of(*bitmap), (std::vector<uint8_t>{0xFF, 0x00, 0xA5, 0xF0}));
}

struct StretchCase {
  const char* name;
  Picture source;
  gdi::Rect from;
  gdi::Rect to;
  int width;  // of the target, which starts white
  int height;
  Picture expected;
};
void PrintTo(const StretchCase& row, std::ostream* os) { *os << row.name; }

class GdiBitmapStretch : public ::testing::TestWithParam<StretchCase> {};

TEST_P(GdiBitmapStretch, DarkWins) {
  const StretchCase& c = GetParam();
  const gdi::Bitmap source = bitmap_of(c.source);
  auto target = gdi::Bitmap::create(c.width, c.height);
  ASSERT_TRUE(target);
  target->fill_white();
  ASSERT_TRUE(target->stretch_from(source, c.from, c.to));
  EXPECT_EQ(picture_of(*target), c.expected);
  EXPECT_TRUE(padding_is_clear(*target));
}

INSTANTIATE_TEST_SUITE_P(
    Gdi, GdiBitmapStretch,
    ::testing::Values(
        StretchCase{
            "SameSizeCopies", {"#..#", ".##.", "#..."}, {0, 0, 4, 3}, {0, 0, 4, 3}, 4, 3, {"#..#", ".##.", "#..."}},
        StretchCase{"HalvingKeepsAThinLineInEitherColumn",
                    {".#..#...", ".#..#...", ".#..#...", ".#..#..."},
                    {0, 0, 8, 4},
                    {0, 0, 4, 2},
                    4,
                    2,
                    {"#.#.", "#.#."}},
        StretchCase{"HalvingKeepsAThinRowAndALoneDot",
                    {"........", "########", "........", "........", "........", "......#."},
                    {0, 0, 8, 6},
                    {0, 0, 4, 3},
                    4,
                    3,
                    {"####", "....", "...#"}},
        StretchCase{"ThreeToTwoDarkensEveryOverlappedPixel",
                    {".#.", "...", "..."},
                    {0, 0, 3, 3},
                    {0, 0, 2, 2},
                    2,
                    2,
                    {"##", ".."}},
        StretchCase{
            "DoublingRepeatsPixels", {"#.", ".#"}, {0, 0, 2, 2}, {0, 0, 4, 4}, 4, 4, {"##..", "##..", "..##", "..##"}},
        StretchCase{"WideningByHalfDarkensTheShared", {"#."}, {0, 0, 2, 1}, {0, 0, 3, 1}, 3, 1, {"##."}},
        StretchCase{"PlacedAtAPositionLeavesTheRestAlone",
                    {"##", "##"},
                    {0, 0, 2, 2},
                    {3, 1, 2, 2},
                    6,
                    4,
                    {"......", "...##.", "...##.", "......"}},
        StretchCase{"ClippedAtTheEdges",
                    {"#.#.", ".#.#", "#.#.", ".#.#"},
                    {0, 0, 4, 4},
                    {-1, 2, 4, 4},
                    3,
                    4,
                    {"...", "...", ".#.", "#.#"}},
        StretchCase{
            "OnlyThePartAskedForIsRead", {"####", "#..#", "####"}, {1, 1, 2, 2}, {0, 0, 4, 2}, 4, 2, {"....", "####"}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(GdiBitmap, StretchRefusesPartsOutsideTheSourceAndEmptyParts) {
  const gdi::Bitmap source = bitmap_of({"##", "##"});
  auto target = gdi::Bitmap::create(4, 4);
  ASSERT_TRUE(target);
  target->fill_white();
  const struct {
    const char* name;
    gdi::Rect from;
    gdi::Rect to;
  } cases[] = {
      {"source part too wide", {0, 0, 3, 2}, {0, 0, 2, 2}},    {"source part too high", {0, 1, 2, 2}, {0, 0, 2, 2}},
      {"source part left of it", {-1, 0, 2, 2}, {0, 0, 2, 2}}, {"empty source part", {0, 0, 0, 2}, {0, 0, 2, 2}},
      {"empty target part", {0, 0, 2, 2}, {0, 0, 2, 0}},       {"negative target part", {0, 0, 2, 2}, {0, 0, -2, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(target->stretch_from(source, c.from, c.to)) << c.name;
  }
  EXPECT_FALSE(target->stretch_from(*target, {0, 0, 2, 2}, {2, 2, 2, 2})) << "onto itself";
  EXPECT_EQ(picture_of(*target), (Picture{"....", "....", "....", "...."}));
}

TEST(GdiBitmap, ATargetPartOutsideTheBitmapDrawsNothing) {
  const gdi::Bitmap source = bitmap_of({"#"});
  auto target = gdi::Bitmap::create(2, 2);
  ASSERT_TRUE(target);
  target->fill_white();
  EXPECT_TRUE(target->stretch_from(source, {0, 0, 1, 1}, {5, 0, 1, 1}));
  EXPECT_TRUE(target->stretch_from(source, {0, 0, 1, 1}, {0, -3, 2, 2}));
  EXPECT_EQ(picture_of(*target), (Picture{"..", ".."}));
}

// White fill, stretch, invert, read: what a printer does to get dots.
TEST(GdiBitmap, InvertedAfterDrawingASetBitIsADot) {
  const gdi::Bitmap source = bitmap_of({"#.#.", "....", "..##", "...."});
  auto raster = gdi::Bitmap::create(18, 2);
  ASSERT_TRUE(raster);
  raster->fill_white();
  ASSERT_TRUE(raster->stretch_from(source, {0, 0, 4, 4}, {16, 0, 2, 2}));
  raster->invert();
  EXPECT_EQ(bytes_of(*raster), (std::vector<uint8_t>{0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x40, 0x00}));
}
