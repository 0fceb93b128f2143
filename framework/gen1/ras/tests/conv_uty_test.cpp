#include "framework/gen1/ras/conv_uty.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ostream>
#include <string>

namespace opos::gen1 {
namespace {

using platform::com::BStr;

// Table rows print as their names.
template <class Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

struct TextCase {
  const char* name;
  std::string text;
  int32_t mode;
  std::string bytes;
};

class ConvUtyStringToBytesTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ConvUtyStringToBytesTest, ConvertsTheLeadingRun) {
  const TextCase& c = GetParam();
  EXPECT_EQ(CConvUty().StringToBytes(c.text, c.mode), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ConvUtyStringToBytesTest,
    ::testing::Values(
        TextCase{"NibbleColonOne", ":1", 1, Bytes({0xA1})}, TextCase{"NibbleColonQuestion", ":?", 1, Bytes({0xAF})},
        TextCase{"NibbleRunEndsBeforeAPair", "1G2", 1, ""},
        TextCase{"NibbleOddLastIgnored", "12345", 1, Bytes({0x12, 0x34})},
        TextCase{"NibbleStopsAtInvalid", "0102@304", 1, Bytes({0x01, 0x02})}, TextCase{"NibbleEmpty", "", 1, ""},
        TextCase{"DecimalLastDigitIgnored", "2551", 2, Bytes({255})},
        TextCase{"DecimalKeptToEightBits", "300", 2, Bytes({44})},
        TextCase{"DecimalBlankCountsAsZero", " 65", 2, Bytes({65})}, TextCase{"DecimalShortGroupIgnored", "06", 2, ""},
        TextCase{"DecimalStopsAtInvalid", "001002x003", 2, Bytes({1, 2})},
        TextCase{"DecimalNineNineNine", "999", 2, Bytes({999 & 0xFF})}, TextCase{"NoneCopies", "AB:?", 0, "AB:?"},
        TextCase{"NoneKeepsZeroBytes", std::string("A\0B", 3), 0, std::string("A\0B", 3)},
        TextCase{"UnknownModeIsNone", "12", 7, "12"}),
    [](const auto& row) { return std::string(row.param.name); });

struct BytesCase {
  const char* name;
  std::string bytes;
  int32_t mode;
  std::string text;
};

class ConvUtyBytesToStringTest : public ::testing::TestWithParam<BytesCase> {};

TEST_P(ConvUtyBytesToStringTest, WritesEachByte) {
  const BytesCase& c = GetParam();
  EXPECT_EQ(CConvUty().BytesToString(c.bytes, c.mode), c.text);
}

INSTANTIATE_TEST_SUITE_P(Rows, ConvUtyBytesToStringTest,
                         ::testing::Values(BytesCase{"NibbleZeroAndFF", Bytes({0x00, 0xFF}), 1, "00??"},
                                           BytesCase{"DecimalZeroAndFF", Bytes({0x00, 0xFF}), 2, "000255"},
                                           BytesCase{"NibbleA1", Bytes({0xA1, 0x5C}), 1, ":15<"},
                                           BytesCase{"DecimalLeadingZeros", Bytes({7, 42}), 2, "007042"},
                                           BytesCase{"NoneKeepsZero", Bytes({'A', 0, 'B'}), 0, std::string("A\0B", 3)},
                                           BytesCase{"NothingIsEmpty", "", 1, ""}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(CConvUtyTest, DefaultModeIsNoneAndMinusOneUsesTheObjectsMode) {
  CConvUty conv;
  EXPECT_EQ(conv.mode, 0);
  EXPECT_EQ(conv.BytesToString(Bytes({0xA1})), Bytes({0xA1}));
  conv.mode = 1;
  EXPECT_EQ(conv.BytesToString(Bytes({0xA1}), -1), ":1");
  EXPECT_EQ(conv.StringToBytes(":1"), Bytes({0xA1}));
  conv.mode = 2;
  EXPECT_EQ(conv.BytesToString(Bytes({0xA1})), "161");
  EXPECT_EQ(conv.BytesToString(Bytes({0xA1}), 0), Bytes({0xA1}));  // an explicit mode wins
}

TEST(CConvUtyTest, EmptyOrMissingWideStringGivesNothingInEveryMode) {
  const CConvUty conv;
  const BStr empty;
  for (int32_t mode : {0, 1, 2, -1}) {
    EXPECT_EQ(conv.BstrToBytes(&empty, mode), "") << mode;
    EXPECT_EQ(conv.BstrToBytes(nullptr, mode), "") << mode;
    EXPECT_TRUE(conv.BytesToBstr("", mode).empty()) << mode;
  }
}

class CConvUtyCodePageTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("OPOS_CODEPAGE"); }
};

TEST_F(CConvUtyCodePageTest, WideStringToBytesCharacterByCharacter) {
  setenv("OPOS_CODEPAGE", "1252", 1);
  const CConvUty conv;
  // Binary units survive; a character the page lacks still takes one byte; the euro sign is 0x80.
  const BStr wide = {u'A', 0x00, 0xE9, 0xFF, 0x4E00, 0x20AC};
  EXPECT_EQ(conv.BstrToBytes(&wide, 0), Bytes({'A', 0, 0xE9, 0xFF, '?', 0x80}));
  const BStr nibble = u":1:?1G";
  EXPECT_EQ(conv.BstrToBytes(&nibble, 1), Bytes({0xA1, 0xAF}));
  const BStr decimal = u"255 65";
  EXPECT_EQ(conv.BstrToBytes(&decimal, 2), Bytes({255, 65}));
}

TEST_F(CConvUtyCodePageTest, DoubleBytePageGivesBothBytesOfACharacter) {
  setenv("OPOS_CODEPAGE", "932", 1);
  const CConvUty conv;
  const BStr hiragana_a = {0x3042};
  EXPECT_EQ(conv.BstrToBytes(&hiragana_a, 0), Bytes({0x82, 0xA0}));
  EXPECT_EQ(conv.BytesToBstr(Bytes({0x82, 0xA0}), 0), hiragana_a);
}

TEST_F(CConvUtyCodePageTest, BytesToWideStringAndBack) {
  setenv("OPOS_CODEPAGE", "1252", 1);
  const CConvUty conv;
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (int32_t mode : {0, 1, 2}) {
    const BStr wide = conv.BytesToBstr(all, mode);
    EXPECT_EQ(wide.size(), all.size() * (mode == 0 ? 1 : mode == 1 ? 2 : 3)) << mode;
    EXPECT_EQ(conv.BstrToBytes(&wide, mode), all) << mode;
  }
  EXPECT_EQ(conv.BytesToBstr(Bytes({0x00, 0xFF}), 1), u"00??");
}

}  // namespace
}  // namespace opos::gen1
