#include "platform/gdi/bmp_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gdi_pictures.h"

namespace gdi = platform::gdi;
using gdi::BmpResult;
using gdi_test::padding_is_clear;
using gdi_test::Picture;
using gdi_test::picture_of;

namespace platform::gdi {
void PrintTo(BmpResult result, std::ostream* os) {
  static const char* const names[] = {"kOk",      "kCannotOpen", "kNoMemory",      "kShortRead",
                                      "kNotBmp",  "kBadHeader",  "kNotMonochrome", "kCompressed",
                                      "kBadSize", "kBadPalette", "kBadImageBounds"};
  *os << names[static_cast<int>(result)];
}
}  // namespace platform::gdi

namespace {

using File = std::vector<uint8_t>;

constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;

// Offsets of the header fields.
constexpr size_t kBitsOffset = 10;
constexpr size_t kHeaderSize = 14;
constexpr size_t kWidth = 18;
constexpr size_t kHeight = 22;
constexpr size_t kPlanes = 26;
constexpr size_t kDepth = 28;
constexpr size_t kCompression = 30;
constexpr size_t kImageSize = 34;
constexpr size_t kColours = 46;

void put16(File& file, size_t at, uint32_t value) {
  file[at] = static_cast<uint8_t>(value);
  file[at + 1] = static_cast<uint8_t>(value >> 8);
}
void put32(File& file, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) file[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// A one-bit file as a writer lays it out.
struct Bmp {
  Picture rows;  // top row first: '#' black
  bool top_down = false;
  std::vector<uint32_t> palette = {kBlack, kWhite};  // 0xRRGGBB
  uint32_t header_size = 40;
  uint32_t colours = 0;  // the palette-count field
  bool image_size_given = true;
  size_t slack = 0;  // bytes after the image, counted in the image size when it is given
  size_t gap = 0;    // bytes between the palette and the bits
};

File encode(const Bmp& bmp) {
  const auto width = static_cast<uint32_t>(bmp.rows.at(0).size());
  const auto height = static_cast<uint32_t>(bmp.rows.size());
  const uint32_t stride = (width + 31) / 32 * 4;
  const size_t palette_at = 14 + bmp.header_size;
  const size_t bits_at = palette_at + 4 * bmp.palette.size() + bmp.gap;
  File file(bits_at + stride * height + bmp.slack, 0);
  file[0] = 'B';
  file[1] = 'M';
  put32(file, 2, static_cast<uint32_t>(file.size()));
  put32(file, kBitsOffset, static_cast<uint32_t>(bits_at));
  put32(file, kHeaderSize, bmp.header_size);
  put32(file, kWidth, width);
  put32(file, kHeight, bmp.top_down ? static_cast<uint32_t>(-static_cast<int32_t>(height)) : height);
  put16(file, kPlanes, 1);
  put16(file, kDepth, 1);
  put32(file, kImageSize, bmp.image_size_given ? static_cast<uint32_t>(stride * height + bmp.slack) : 0);
  put32(file, kColours, bmp.colours);
  for (size_t i = 0; i < bmp.palette.size(); ++i) {
    const uint32_t rgb = bmp.palette[i];
    file[palette_at + 4 * i] = static_cast<uint8_t>(rgb);  // blue, green, red, reserved
    file[palette_at + 4 * i + 1] = static_cast<uint8_t>(rgb >> 8);
    file[palette_at + 4 * i + 2] = static_cast<uint8_t>(rgb >> 16);
  }
  const uint8_t black_bit = bmp.palette.at(0) == kBlack ? 0 : 1;
  for (uint32_t r = 0; r < height; ++r) {
    const std::string& row = bmp.rows[bmp.top_down ? r : height - 1 - r];
    uint8_t* out = file.data() + bits_at + r * stride;
    // The padding past the width holds junk, as files from the field do.
    for (uint32_t i = 0; i < stride; ++i) out[i] = 0x5A;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t bit = row[x] == '#' ? black_bit : static_cast<uint8_t>(1 - black_bit);
      const auto mask = static_cast<uint8_t>(0x80 >> (x % 8));
      out[x / 8] = static_cast<uint8_t>(bit ? out[x / 8] | mask : out[x / 8] & ~mask);
    }
  }
  return file;
}

const Picture kArrow = {
    "....##....",
    "...####...",
    "#.#.##.#.#",
};

struct GoodCase {
  const char* name;
  Bmp bmp;
};
void PrintTo(const GoodCase& row, std::ostream* os) { *os << row.name; }

class GdiBmpGood : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GdiBmpGood, ReadsUpright) {
  const GoodCase& c = GetParam();
  const auto read = gdi::read_bmp(encode(c.bmp));
  ASSERT_EQ(read.result, BmpResult::kOk);
  ASSERT_TRUE(read.bitmap);
  EXPECT_EQ(picture_of(*read.bitmap), c.bmp.rows);
  EXPECT_TRUE(padding_is_clear(*read.bitmap));
}

Bmp arrow() { return Bmp{.rows = kArrow}; }
Bmp with(Bmp bmp, const std::function<void(Bmp&)>& change) {
  change(bmp);
  return bmp;
}

INSTANTIATE_TEST_SUITE_P(
    Gdi, GdiBmpGood,
    ::testing::Values(GoodCase{"BlackThenWhite", arrow()},
                      GoodCase{"WhiteThenBlack", with(arrow(),
                                                      [](Bmp& b) {
                                                        b.palette = {kWhite, kBlack};
                                                      })},
                      GoodCase{"WhiteIsAnyOtherColour", with(arrow(),
                                                             [](Bmp& b) {
                                                               b.palette = {0x336699, kBlack};
                                                             })},
                      GoodCase{"TopDown", with(arrow(), [](Bmp& b) { b.top_down = true; })},
                      GoodCase{"TopDownWhiteThenBlack", with(arrow(),
                                                             [](Bmp& b) {
                                                               b.top_down = true;
                                                               b.palette = {kWhite, kBlack};
                                                             })},
                      GoodCase{"NoImageSize", with(arrow(), [](Bmp& b) { b.image_size_given = false; })},
                      GoodCase{"NoImageSizeAndBytesAfterTheRows", with(arrow(),
                                                                       [](Bmp& b) {
                                                                         b.image_size_given = false;
                                                                         b.slack = 7;
                                                                       })},
                      GoodCase{"ImageSizeLargerThanTheRows", with(arrow(), [](Bmp& b) { b.slack = 6; })},
                      GoodCase{"VersionFiveHeader", with(arrow(), [](Bmp& b) { b.header_size = 124; })},
                      GoodCase{"TwoColoursCounted", with(arrow(), [](Bmp& b) { b.colours = 2; })},
                      GoodCase{"FourColoursCounted", with(arrow(),
                                                          [](Bmp& b) {
                                                            b.colours = 4;
                                                            b.palette = {kBlack, kWhite, 0x123456, 0x654321};
                                                          })},
                      GoodCase{"GapBeforeTheBits", with(arrow(), [](Bmp& b) { b.gap = 5; })},
                      GoodCase{"OnePixel", Bmp{.rows = {"#"}}},
                      GoodCase{"ThirtyThreeWide",
                               Bmp{.rows = {std::string(32, '.') + "#", "#" + std::string(32, '.')}}},
                      GoodCase{"SixteenWide", Bmp{.rows = {"#..............#", ".##############."}}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(GdiBmp, BothPalettesGiveTheSameBits) {
  const auto black_first = gdi::read_bmp(encode(arrow()));
  const auto white_first = gdi::read_bmp(encode(with(arrow(), [](Bmp& b) { b.palette = {kWhite, kBlack}; })));
  ASSERT_TRUE(black_first);
  ASSERT_TRUE(white_first);
  EXPECT_EQ(std::vector<uint8_t>(black_first.bitmap->bits().begin(), black_first.bitmap->bits().end()),
            std::vector<uint8_t>(white_first.bitmap->bits().begin(), white_first.bitmap->bits().end()));
  EXPECT_EQ(black_first.bitmap->width(), 10);
  EXPECT_EQ(black_first.bitmap->height(), 3);
}

TEST(GdiBmp, ColourFilesAreRefused) {
  // A 2 x 2 file of 24 bits per pixel: no palette, rows of 8 bytes.
  File file(14 + 40 + 16, 0);
  file[0] = 'B';
  file[1] = 'M';
  put32(file, 2, static_cast<uint32_t>(file.size()));
  put32(file, kBitsOffset, 54);
  put32(file, kHeaderSize, 40);
  put32(file, kWidth, 2);
  put32(file, kHeight, 2);
  put16(file, kPlanes, 1);
  put16(file, kDepth, 24);
  put32(file, kImageSize, 16);
  for (uint32_t depth : {24, 4, 8, 16, 32}) {
    put16(file, kDepth, depth);
    const auto read = gdi::read_bmp(file);
    EXPECT_EQ(read.result, BmpResult::kNotMonochrome) << depth;
    EXPECT_FALSE(read.bitmap) << depth;
  }
}

struct BadCase {
  const char* name;
  std::function<void(File&)> lie;
  BmpResult result;
};
void PrintTo(const BadCase& row, std::ostream* os) { *os << row.name; }

class GdiBmpBad : public ::testing::TestWithParam<BadCase> {};

// The arrow file is 62 bytes of headers and palette and 3 rows of 4 bytes.
TEST_P(GdiBmpBad, IsRefused) {
  const BadCase& c = GetParam();
  File file = encode(arrow());
  ASSERT_EQ(file.size(), 74u);
  c.lie(file);
  const auto read = gdi::read_bmp(file);
  EXPECT_EQ(read.result, c.result);
  EXPECT_FALSE(read.bitmap);
  EXPECT_TRUE(gdi::is_format_error(read.result));
}

BadCase field(const char* name, size_t at, uint32_t value, BmpResult result) {
  return {name, [=](File& f) { put32(f, at, value); }, result};
}
BadCase cut(const char* name, size_t size, BmpResult result) {
  return {name, [=](File& f) { f.resize(size); }, result};
}

INSTANTIATE_TEST_SUITE_P(
    Gdi, GdiBmpBad,
    ::testing::Values(
        BadCase{"NoSignature", [](File& f) { f[1] = 'A'; }, BmpResult::kNotBmp}, cut("Empty", 0, BmpResult::kNotBmp),
        cut("CutInTheFileHeader", 10, BmpResult::kBadHeader), cut("CutInTheInfoHeader", 40, BmpResult::kBadHeader),
        cut("CutInThePalette", 58, BmpResult::kBadHeader), field("CoreHeader", kHeaderSize, 12, BmpResult::kBadHeader),
        field("HeaderLongerThanTheFile", kHeaderSize, 61, BmpResult::kBadHeader),
        field("HeaderSizeAtItsLargest", kHeaderSize, 0xFFFFFFFF, BmpResult::kBadHeader),
        BadCase{"TwoPlanes", [](File& f) { put16(f, kPlanes, 2); }, BmpResult::kNotMonochrome},
        BadCase{"NoPlanes", [](File& f) { put16(f, kPlanes, 0); }, BmpResult::kNotMonochrome},
        BadCase{"NoDepth", [](File& f) { put16(f, kDepth, 0); }, BmpResult::kNotMonochrome},
        field("RunLengthCompressed", kCompression, 1, BmpResult::kCompressed),
        field("BitFields", kCompression, 3, BmpResult::kCompressed), field("ZeroWidth", kWidth, 0, BmpResult::kBadSize),
        field("NegativeWidth", kWidth, static_cast<uint32_t>(-10), BmpResult::kBadSize),
        field("ZeroHeight", kHeight, 0, BmpResult::kBadSize),
        field("LowestHeight", kHeight, 0x80000000u, BmpResult::kBadSize),
        field("OneColour", kColours, 1, BmpResult::kBadPalette),
        field("PaletteOverlapsTheBits", kColours, 3, BmpResult::kBadHeader),
        field("PaletteCountPastTheFile", kColours, 0x40000000, BmpResult::kBadHeader),
        field("PaletteCountAtItsLargest", kColours, 0xFFFFFFFF, BmpResult::kBadHeader),
        BadCase{"EqualEntries", [](File& f) { put32(f, 58, 0); }, BmpResult::kBadPalette},
        BadCase{"EqualEntriesInAnotherReserved", [](File& f) { put32(f, 58, 0xFF000000); }, BmpResult::kBadPalette},
        BadCase{"NoBlackEntry",
                [](File& f) {
                  put32(f, 54, 0x00FF0000);
                  put32(f, 58, 0x000000FF);
                },
                BmpResult::kBadPalette},
        field("BitsInTheFileHeader", kBitsOffset, 0, BmpResult::kBadHeader),
        field("BitsInTheInfoHeader", kBitsOffset, 14, BmpResult::kBadHeader),
        field("BitsInThePalette", kBitsOffset, 58, BmpResult::kBadHeader),
        field("BitsPastTheFile", kBitsOffset, 1000, BmpResult::kBadImageBounds),
        field("BitsAtItsLargest", kBitsOffset, 0xFFFFFFFF, BmpResult::kBadImageBounds),
        field("ImageSizePastTheFile", kImageSize, 13, BmpResult::kBadImageBounds),
        field("ImageSizeAtItsLargest", kImageSize, 0xFFFFFFFF, BmpResult::kBadImageBounds),
        field("ImageSizeBelowTheRows", kImageSize, 11, BmpResult::kBadImageBounds),
        BadCase{"NoImageSizeAndNoBits",
                [](File& f) {
                  put32(f, kImageSize, 0);
                  f.resize(62);
                },
                BmpResult::kBadImageBounds},
        cut("CutInTheRows", 70, BmpResult::kBadImageBounds),
        BadCase{"NoImageSizeAndCutInTheRows",
                [](File& f) {
                  put32(f, kImageSize, 0);
                  f.resize(70);
                },
                BmpResult::kBadImageBounds},
        field("WidthPastTheRows", kWidth, 33, BmpResult::kBadImageBounds),
        field("WidthAtItsLargest", kWidth, 0x7FFFFFFF, BmpResult::kBadImageBounds),
        field("HeightPastTheImage", kHeight, 4, BmpResult::kBadImageBounds),
        field("TopDownHeightPastTheImage", kHeight, static_cast<uint32_t>(-4), BmpResult::kBadImageBounds),
        field("HeightAtItsLargest", kHeight, 0x7FFFFFFF, BmpResult::kBadImageBounds)),
    [](const auto& row) { return std::string(row.param.name); });

TEST(GdiBmp, ResultsThatMeanABadFile) {
  EXPECT_FALSE(gdi::is_format_error(BmpResult::kOk));
  EXPECT_FALSE(gdi::is_format_error(BmpResult::kCannotOpen));
  EXPECT_FALSE(gdi::is_format_error(BmpResult::kNoMemory));
  for (BmpResult r :
       {BmpResult::kShortRead, BmpResult::kNotBmp, BmpResult::kBadHeader, BmpResult::kNotMonochrome,
        BmpResult::kCompressed, BmpResult::kBadSize, BmpResult::kBadPalette, BmpResult::kBadImageBounds}) {
    EXPECT_TRUE(gdi::is_format_error(r)) << ::testing::PrintToString(r);
  }
}

class GdiBmpFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir_template = ::testing::TempDir() + "gdi_bmp_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template.data()), nullptr);
    dir_ = dir_template;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const File& bytes) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(GdiBmpFile, AFileOnDiskReadsAsItsBytes) {
  const auto read = gdi::read_bmp_file(write("arrow.bmp", encode(arrow())));
  ASSERT_EQ(read.result, BmpResult::kOk);
  EXPECT_EQ(picture_of(*read.bitmap), kArrow);
}

TEST_F(GdiBmpFile, WhatCannotBeOpenedAsAFileIsReportedSo) {
  EXPECT_EQ(gdi::read_bmp_file((dir_ / "missing.bmp").string()).result, BmpResult::kCannotOpen);
  EXPECT_EQ(gdi::read_bmp_file(dir_.string()).result, BmpResult::kCannotOpen);
  EXPECT_EQ(gdi::read_bmp_file("").result, BmpResult::kCannotOpen);
  // A FIFO nobody writes to must not hold the reader.
  const std::string fifo = (dir_ / "fifo.bmp").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(gdi::read_bmp_file(fifo).result, BmpResult::kCannotOpen);
}

TEST_F(GdiBmpFile, AnEmptyOrCutFileIsABadFile) {
  EXPECT_EQ(gdi::read_bmp_file(write("empty.bmp", {})).result, BmpResult::kNotBmp);
  File cut = encode(arrow());
  cut.resize(30);
  EXPECT_EQ(gdi::read_bmp_file(write("cut.bmp", cut)).result, BmpResult::kBadHeader);
}

// The kept inputs: the fuzzer's seeds, and any input that once broke the reader, under a name
// that says what it holds.
struct KeptInput {
  const char* file;
  BmpResult result;
  int width;
  int height;
};

TEST(GdiBmpKeptInputs, ReadAsTheyDid) {
  const KeptInput cases[] = {
      {"bottom-up-10x3.bmp", BmpResult::kOk, 10, 3},
      {"white-first-33x2.bmp", BmpResult::kOk, 33, 2},
      {"top-down-8x4.bmp", BmpResult::kOk, 8, 4},
      {"no-image-size-16x2.bmp", BmpResult::kOk, 16, 2},
      {"v5-header-5x5.bmp", BmpResult::kOk, 5, 5},
      {"two-colours-counted-3x1.bmp", BmpResult::kOk, 3, 1},
      {"colour-24bit-2x2.bmp", BmpResult::kNotMonochrome, 0, 0},
  };
  const std::filesystem::path dir(OPOS_BMP_INPUTS_DIR);
  std::vector<std::string> listed;
  for (const auto& c : cases) {
    listed.push_back(c.file);
    const auto read = gdi::read_bmp_file((dir / c.file).string());
    EXPECT_EQ(read.result, c.result) << c.file;
    ASSERT_EQ(static_cast<bool>(read.bitmap), c.result == BmpResult::kOk) << c.file;
    if (read.bitmap) {
      EXPECT_EQ(read.bitmap->width(), c.width) << c.file;
      EXPECT_EQ(read.bitmap->height(), c.height) << c.file;
      EXPECT_TRUE(padding_is_clear(*read.bitmap)) << c.file;
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name << " is not in the table";
  }
}

}  // namespace
